/*
 * Checks how connection profiles, folders and their small value types turn stored JSON into fields
 * and back, and how a profile describes itself, compares with another and becomes connection
 * settings for libpq. Many tests start from a builder, either a complete JSON object or a filled
 * profile, then change a field or two and ask again. A recurring point is the difference between
 * an absent optional and one that holds false, zero or empty text, because the two are written and
 * compared differently. No server is contacted and no database file is opened; the paths are plain
 * text.
 */
#include "VeltoCore/connections/ConnectionFolder.h"
#include "VeltoCore/connections/ConnectionProfile.h"
#include "VeltoCore/jsonfields/ConnectionReadError.h"

#include <QDir>
#include <QSet>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velto;
using json = nlohmann::json;

namespace {

// Each call parses a fresh object, so a test can spoil one key without affecting the next. It
// holds all the keys that reading insists on and leaves the optional ones out. The id is in lower
// case, which lets the read test see that writing turns it into upper case.
json minimalProfile() {
    return json::parse(R"({
        "id": "0f8fad5b-d9cb-469f-a165-70867728950e",
        "name": "Orders",
        "environment": "staging",
        "host": "db.example.com",
        "port": 5432,
        "user": "app",
        "database": "orders",
        "sslMode": "verify-full",
        "extraParameters": {"connect_timeout": "5"},
        "passwordStorage": "keychain",
        "createdAt": "2024-03-01T12:30:45Z"
    })");
}

// Two calls give different ids and creation times, so tests that need equal profiles copy one
// instead of calling twice. The current time carries milliseconds, which the JSON form drops; a
// test that compares a profile after a round trip must first set a whole-second date.
ConnectionProfile pgProfile() {
    ConnectionProfile p;
    p.id = QUuid::createUuid();
    p.host = "h";
    p.port = 5432;
    p.user = "u";
    p.database = "d";
    p.createdAt = QDateTime::currentDateTimeUtc();
    return p;
}

// The values are given by position. The fourth is an optional text and stays absent here, so a
// tunnel without it is what the subtitle and comparison tests see.
SSHTunnelConfig bastion() {
    return SSHTunnelConfig{"bastion", 22, "jump", std::nullopt, false};
}

} // namespace

TEST(ConnectionEnvironment, TextsAndGuess) {
    EXPECT_EQ(ConnectionEnvironment(ConnectionEnvironment::none).title(), "No tag");
    EXPECT_EQ(ConnectionEnvironment(ConnectionEnvironment::none).badge(), "");
    EXPECT_EQ(ConnectionEnvironment(ConnectionEnvironment::development).badge(), "DEV");
    EXPECT_EQ(ConnectionEnvironment(ConnectionEnvironment::production).badge(), "PROD");
    EXPECT_TRUE(ConnectionEnvironment(ConnectionEnvironment::production).isProduction());
    EXPECT_FALSE(ConnectionEnvironment(ConnectionEnvironment::staging).isProduction());

    // The rows also fix the order in which the rules win. "dev-prod" contains both words and must
    // come out as production, since guessing too low would hide a production server. An absent or
    // empty host means local, letter case is ignored, and a name or address without a known word
    // gets no tag.
    struct Row {
        const char* name;
        std::optional<QString> host;
        ConnectionEnvironment expected;
    } rows[] = {
        {"absent", std::nullopt, ConnectionEnvironment::local},
        {"empty", QString(""), ConnectionEnvironment::local},
        {"localhost upper case", QString("LocalHost"), ConnectionEnvironment::local},
        {"ipv6 loopback", QString("::1"), ConnectionEnvironment::local},
        {"socket path", QString("/var/run/postgresql"), ConnectionEnvironment::local},
        {"dot local", QString("mac.local"), ConnectionEnvironment::local},
        {"prod", QString("db.PROD.example"), ConnectionEnvironment::production},
        {"prod beats dev", QString("dev-prod"), ConnectionEnvironment::production},
        {"staging", QString("stage1"), ConnectionEnvironment::staging},
        {"dev", QString("devbox"), ConnectionEnvironment::development},
        {"test", QString("test-db"), ConnectionEnvironment::development},
        {"bare address", QString("10.0.0.7"), ConnectionEnvironment::none},
        {"plain name", QString("db.example.com"), ConnectionEnvironment::none},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ConnectionEnvironment::guess(row.host), row.expected);
    }
}

// Raw values are the stored spelling, so they must match letter for letter: "grey" and "Red" give
// nothing instead of a nearest match. The size is asserted before back() is called, because back()
// on an empty list is undefined. Gray being last fixes the end of the list's order as well.
TEST(ConnectionColor, RawValuesAndTitles) {
    ASSERT_EQ(ConnectionColor::allCases().size(), 12u);
    EXPECT_EQ(ConnectionColor::allCases().back().rawValue(), "gray");
    EXPECT_EQ(ConnectionColor(ConnectionColor::gray).title(), "Gray");
    EXPECT_EQ(ConnectionColor(ConnectionColor::mint).title(), "Mint");
    EXPECT_EQ(ConnectionColor::fromRawValue("grey"), std::nullopt);
    EXPECT_EQ(ConnectionColor::fromRawValue("Red"), std::nullopt);
    EXPECT_EQ(PasswordStorage::fromRawValue("askEveryTime"), PasswordStorage::askEveryTime);
    EXPECT_EQ(PasswordStorage::fromRawValue("askeverytime"), std::nullopt);
}

TEST(ConnectionProfile, ReadsMinimalProfileAndWritesItBackExactly) {
    const json in = minimalProfile();
    const ConnectionProfile p = ConnectionProfile::fromJSON(in);
    EXPECT_EQ(p.id, QUuid("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_EQ(p.engine(), DatabaseEngine::postgres);
    // The engine falls back to postgres in the getter while the field itself stays absent. That is
    // what lets a profile without the key be written back without it.
    EXPECT_FALSE(p.engineValue);
    EXPECT_EQ(p.sslMode, ConnectionProfile::SSLMode::verifyFull);
    EXPECT_EQ(p.environment, ConnectionEnvironment::staging);
    EXPECT_EQ(p.createdAt, QDateTime(QDate(2024, 3, 1), QTime(12, 30, 45), Qt::UTC));
    EXPECT_FALSE(p.color);
    EXPECT_FALSE(p.ssh);
    EXPECT_FALSE(p.favorite);

    // Apart from the letter case of the id, the output must equal the input. An absent optional
    // written as null, or a default engine written out, would add a key and fail the comparison.
    json expected = in;
    expected["id"] = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    EXPECT_EQ(p.toJSON(), expected);
}

// Sets the optional fields so that each must survive both directions. Values that a careless truth
// test would drop are included: a read-only override of false and a statement timeout of -3. The
// non-ASCII parameter name and value check that text passes through UTF-8 unharmed.
TEST(ConnectionProfile, FullProfileRoundTrips) {
    ConnectionProfile p = pgProfile();
    p.name = "All";
    p.environment = ConnectionEnvironment::production;
    p.setEngine(DatabaseEngine::mysql);
    p.filePath = "/tmp/x";
    p.sslRootCertPath = "/ca.pem";
    p.sslCertPath = "/c.pem";
    p.sslKeyPath = "/k.pem";
    p.service = "svc";
    p.extraParameters = {{"a", "1"}, {"é", "ü"}};
    p.passwordStorage = PasswordStorage::askEveryTime;
    p.readOnlyOverride = false;
    p.manualCommit = true;
    p.ssh = SSHTunnelConfig{"b", 2222, "u", QString("~/.ssh/id"), true};
    p.statementTimeout = -3;
    p.searchPath = "public";
    p.startupSQL = "SET x = 1";
    // Whole seconds replace the builder's current time, because its milliseconds would be lost in
    // the JSON and the profile read back would then differ from this one.
    p.createdAt = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);
    p.lastConnectedAt = QDateTime(QDate(2021, 1, 2), QTime(3, 4, 5), Qt::UTC);
    p.folderID = QUuid::createUuid();
    p.color = ConnectionColor::teal;
    p.favorite = true;

    const json j = p.toJSON();
    EXPECT_EQ(ConnectionProfile::fromJSON(j), p);
    EXPECT_EQ(j["folderID"].get<std::string>(),
              p.folderID->toString(QUuid::WithoutBraces).toUpper().toStdString());
    EXPECT_EQ(j["createdAt"], "2020-01-02T03:04:05Z");
    EXPECT_EQ(j["engineValue"], "mysql");
    // Profiles that compare equal must hash equal, or a lookup in a QSet or QHash would miss them.
    EXPECT_EQ(qHash(ConnectionProfile::fromJSON(j)), qHash(p));
}

// The fraction is cut off, not rounded: 07:08:09.987 is written as 07:08:09 and not as 07:08:10.
TEST(ConnectionProfile, DatesLoseTheirFractionAndReadOffsets) {
    ConnectionProfile p = pgProfile();
    p.createdAt = QDateTime(QDate(2022, 5, 6), QTime(7, 8, 9, 987), Qt::UTC);
    EXPECT_EQ(p.toJSON()["createdAt"], "2022-05-06T07:08:09Z");

    json j = minimalProfile();
    // An offset is converted to the same instant: 14:30:45 at two hours ahead of UTC is 12:30:45
    // UTC.
    j["createdAt"] = "2024-03-01T14:30:45+02:00";
    EXPECT_EQ(ConnectionProfile::fromJSON(j).createdAt,
              QDateTime(QDate(2024, 3, 1), QTime(12, 30, 45), Qt::UTC));
}

// An explicit "postgres" and an absent key mean the same engine but are different stored values.
// Plain equality sees the difference, so that the key can be written back as it was read; the
// comparison of connection settings goes by the effective engine and does not.
TEST(ConnectionProfile, StoredPostgresEngineIsKeptButNotEqual) {
    json j = minimalProfile();
    j["engineValue"] = "postgres";
    const ConnectionProfile stored = ConnectionProfile::fromJSON(j);
    EXPECT_EQ(stored.engine(), DatabaseEngine::postgres);
    EXPECT_EQ(stored.toJSON()["engineValue"], "postgres");

    const ConnectionProfile plain = ConnectionProfile::fromJSON(minimalProfile());
    EXPECT_NE(stored, plain);
    EXPECT_TRUE(stored.hasSameConnectionSettings(plain));

    // Going through redis makes the second call a real change of engine. Setting postgres then
    // clears the stored value, so the key disappears from the output.
    ConnectionProfile changed = stored;
    changed.setEngine(DatabaseEngine::redis);
    changed.setEngine(DatabaseEngine::postgres);
    EXPECT_FALSE(changed.toJSON().contains("engineValue"));
}

// The mark has three stored states: absent, false and true. A false that was read is kept as read,
// but setting false through the method clears the field, so the key is no longer written.
TEST(ConnectionProfile, FavoriteFalseSurvivesUntilSet) {
    json j = minimalProfile();
    j["favorite"] = false;
    ConnectionProfile p = ConnectionProfile::fromJSON(j);
    EXPECT_FALSE(p.isFavorite());
    EXPECT_EQ(p.toJSON()["favorite"], false);
    p.setFavorite(false);
    EXPECT_FALSE(p.toJSON().contains("favorite"));
    p.setFavorite(true);
    EXPECT_EQ(p.toJSON()["favorite"], true);
}

// Each row breaks one thing in an otherwise valid object, so a throw can be put down to that
// change. The large port is 2^64 - 1, above the signed 64-bit maximum of 9223372036854775807, and
// must be refused instead of wrapping to -1. 31 February must be refused instead of rolling over
// into March.
TEST(ConnectionProfile, ReadFailures) {
    struct Row {
        const char* name;
        std::function<void(json&)> change;
    } rows[] = {
        {"no passwordStorage", [](json& j) { j.erase("passwordStorage"); }},
        {"no extraParameters", [](json& j) { j.erase("extraParameters"); }},
        {"no createdAt", [](json& j) { j.erase("createdAt"); }},
        {"null host", [](json& j) { j["host"] = nullptr; }},
        {"port as text", [](json& j) { j["port"] = "5432"; }},
        {"port fractional", [](json& j) { j["port"] = 5432.5; }},
        {"port beyond 64 bits", [](json& j) { j["port"] = 18446744073709551615ull; }},
        {"unknown engine", [](json& j) { j["engineValue"] = "oracle"; }},
        {"engine case name", [](json& j) { j["engineValue"] = "mssql"; }},
        {"unknown environment", [](json& j) { j["environment"] = "qa"; }},
        {"sslMode letter case", [](json& j) { j["sslMode"] = "Verify-Full"; }},
        {"unknown colour", [](json& j) { j["color"] = "grey"; }},
        {"extra parameter not text", [](json& j) { j["extraParameters"]["x"] = 1; }},
        {"id with braces", [](json& j) { j["id"] = "{0f8fad5b-d9cb-469f-a165-70867728950e}"; }},
        {"id short", [](json& j) { j["id"] = "0f8fad5b"; }},
        {"date with fraction", [](json& j) { j["createdAt"] = "2024-03-01T12:30:45.5Z"; }},
        {"date without zone", [](json& j) { j["createdAt"] = "2024-03-01T12:30:45"; }},
        {"date impossible", [](json& j) { j["createdAt"] = "2024-02-31T12:30:45Z"; }},
        {"favorite as number", [](json& j) { j["favorite"] = 1; }},
        {"ssh without host",
         [](json& j) {
             j["ssh"] = json::parse(R"({"port":22,"user":"u","acceptNewHostKeys":false})");
         }},
        {"not an object", [](json& j) { j = json::array(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        json j = minimalProfile();
        row.change(j);
        // The type matters: an exception of the JSON library that escaped unconverted, for
        // instance on a port given as text, would fail the row.
        EXPECT_THROW(ConnectionProfile::fromJSON(j), ConnectionReadError);
    }
}

// Null stands for absent on optional keys, whereas a null host is a read failure. A profile itself
// forgets keys it does not know; keeping them across a save is the store's work.
TEST(ConnectionProfile, NullAndUnknownKeysReadAsAbsent) {
    json j = minimalProfile();
    j["color"] = nullptr;
    j["ssh"] = nullptr;
    j["somethingNew"] = {1, 2, 3};
    const ConnectionProfile p = ConnectionProfile::fromJSON(j);
    EXPECT_FALSE(p.color);
    EXPECT_FALSE(p.ssh);
    EXPECT_FALSE(p.toJSON().contains("somethingNew"));
    EXPECT_FALSE(p.toJSON().contains("color"));
}

// The override decides when it is present, in both directions. Without it the environment decides:
// production opens read-only and staging does not. The reset is needed before the staging check,
// or the earlier false would answer for it.
TEST(ConnectionProfile, OpensReadOnly) {
    ConnectionProfile p = pgProfile();
    p.environment = ConnectionEnvironment::production;
    EXPECT_TRUE(p.opensReadOnly());
    p.readOnlyOverride = false;
    EXPECT_FALSE(p.opensReadOnly());
    p.environment = ConnectionEnvironment::staging;
    p.readOnlyOverride.reset();
    EXPECT_FALSE(p.opensReadOnly());
    p.readOnlyOverride = true;
    EXPECT_TRUE(p.opensReadOnly());
}

// The name wins, then the service, then user, host and database. An empty user takes its "@"
// along, but the slash stays without a database, giving "h/". An SQLite profile shows the last
// part of its path, or nothing without a path.
TEST(ConnectionProfile, DisplayName) {
    ConnectionProfile p = pgProfile();
    EXPECT_EQ(p.displayName(), "u@h/d");
    p.user.clear();
    p.database.clear();
    EXPECT_EQ(p.displayName(), "h/");
    p.user = "u";
    p.database = "d";
    p.service = "reporting";
    EXPECT_EQ(p.displayName(), "reporting");
    p.service = "";
    EXPECT_EQ(p.displayName(), "") << "a present, empty service still wins";
    p.name = "Named";
    EXPECT_EQ(p.displayName(), "Named");

    ConnectionProfile file = ConnectionProfile::sqliteFile("/data/app/main.db", "");
    EXPECT_EQ(file.displayName(), "main.db");
    file.filePath.reset();
    EXPECT_EQ(file.displayName(), "");
}

// The port appears when it differs from the engine's default: 5432 is left out here and 6543 is
// shown. For MongoDB it is also left out with a host list or with "srv" on, where one port does
// not describe the address. Unlike the display name, the subtitle drops the slash when there is no
// database.
TEST(ConnectionProfile, Subtitle) {
    ConnectionProfile p = pgProfile();
    EXPECT_EQ(p.subtitle(), "u@h/d");
    p.port = 6543;
    EXPECT_EQ(p.subtitle(), "u@h:6543/d");
    p.ssh = bastion();
    EXPECT_EQ(p.subtitle(), "u@h:6543/d via bastion");

    ConnectionProfile mongo = pgProfile();
    mongo.setEngine(DatabaseEngine::mongodb);
    mongo.host = "a,b";
    mongo.port = 27018;
    EXPECT_EQ(mongo.subtitle(), "u@a,b/d");
    mongo.host = "a";
    EXPECT_EQ(mongo.subtitle(), "u@a:27018/d");
    mongo.extraParameters["srv"] = "true";
    EXPECT_EQ(mongo.subtitle(), "u@a/d");

    ConnectionProfile redis = pgProfile();
    redis.setEngine(DatabaseEngine::redis);
    redis.port = 6379;
    redis.database.clear();
    EXPECT_EQ(redis.subtitle(), "u@h");

    // Here the host beats the service, the reverse of the display name: the service shows up while
    // the host is empty.
    ConnectionProfile svc = pgProfile();
    svc.host.clear();
    svc.service = "svc";
    EXPECT_EQ(svc.subtitle(), "service=svc");
    svc.host = "h";
    EXPECT_EQ(svc.subtitle(), "u@h/d");

    const ConnectionProfile file =
        ConnectionProfile::sqliteFile(QDir::homePath() + "/dbs/a.sqlite", "A");
    EXPECT_EQ(file.subtitle(), "~/dbs/a.sqlite");
}

TEST(ConnectionProfile, SqliteFileProfile) {
    const ConnectionProfile p = ConnectionProfile::sqliteFile("/x/y.db", "Y");
    EXPECT_FALSE(p.id.isNull());
    EXPECT_EQ(p.engine(), DatabaseEngine::sqlite);
    EXPECT_EQ(p.filePath, "/x/y.db");
    EXPECT_EQ(p.passwordStorage, PasswordStorage::none);
    EXPECT_EQ(p.sslMode, ConnectionProfile::SSLMode::prefer);
    EXPECT_EQ(p.port, 0);
    // The creation time is taken from the clock inside the call, so a few seconds of slack keep a
    // slow machine from failing the test.
    EXPECT_LE(qAbs(p.createdAt.secsTo(QDateTime::currentDateTimeUtc())), 5);
    EXPECT_FALSE(p.favorite || p.color || p.folderID || p.ssh || p.lastConnectedAt);
}

// With a service, the default port 5432 and the default mode "prefer" are left out, because
// explicit parameters take precedence over the service file in libpq and would hide what it says.
// The service field also replaces a "service" among the extra parameters.
TEST(ConnectionProfile, PgConfig) {
    ConnectionProfile p = pgProfile();
    p.service = "svc";
    p.extraParameters = {{"service", "other"}, {"connect_timeout", "3"}};
    auto c = p.pgConfig(QString("pw"), QString("/roots.pem"));
    EXPECT_FALSE(c.port);
    EXPECT_FALSE(c.sslMode);
    EXPECT_FALSE(c.connectionString);
    EXPECT_EQ(c.extraParameters.value("service"), "svc");
    EXPECT_EQ(c.extraParameters.value("connect_timeout"), "3");
    EXPECT_EQ(c.password, "pw");
    EXPECT_EQ(c.applicationName, "Velto");
    EXPECT_FALSE(c.sslRootCert) << "prefer does not verify";

    // The service is still set, yet a port and a mode that differ from the defaults are passed on.
    // The offered root file is used now because this mode verifies the server.
    p.port = 5433;
    p.sslMode = ConnectionProfile::SSLMode::verifyFull;
    c = p.pgConfig(std::nullopt, QString("/roots.pem"));
    EXPECT_EQ(c.port, 5433);
    EXPECT_EQ(c.sslMode, ConnectionProfile::SSLMode::verifyFull);
    EXPECT_EQ(c.sslRootCert, "/roots.pem");
    EXPECT_FALSE(c.password);

    p.sslRootCertPath = "/mine.pem";
    EXPECT_EQ(p.pgConfig(std::nullopt, QString("/roots.pem")).sslRootCert, "/mine.pem");

    // The profile's own certificate must go first, since it would win over the offered file and
    // say nothing about "require", which does not verify and so gets no root file.
    p.sslRootCertPath.reset();
    p.sslMode = ConnectionProfile::SSLMode::require;
    EXPECT_FALSE(p.pgConfig(std::nullopt, QString("/roots.pem")).sslRootCert);

    ConnectionProfile empty = pgProfile();
    empty.host.clear();
    empty.user.clear();
    empty.database.clear();
    // Empty texts become absent values. Without a service the default port and mode are spelled
    // out, the opposite of the case above.
    c = empty.pgConfig(std::nullopt, std::nullopt);
    EXPECT_FALSE(c.host || c.user || c.database);
    EXPECT_EQ(c.port, 5432);
    EXPECT_EQ(c.sslMode, ConnectionProfile::SSLMode::prefer);

    // A port beyond int used to wrap into a valid-looking port (4294972592 became 5296).
    empty.port = 4294972592;
    // 2^32 is 4294967296, and 5296 more gives this port, which is why its low 32 bits look
    // harmless. Clamping gives 2147483647 instead, far above 65535, the highest TCP port.
    EXPECT_EQ(empty.pgConfig(std::nullopt, std::nullopt).port, std::numeric_limits<int>::max());
}

// The two profiles come from separate calls, so their ids and creation times differ as well and
// must not count. The host is compared without letter case, but the user is compared exactly.
TEST(ConnectionProfile, IsSameDatabase) {
    const ConnectionProfile a = pgProfile();
    ConnectionProfile b = pgProfile();
    b.name = "other name";
    b.host = "H";
    b.sslMode = ConnectionProfile::SSLMode::disable;
    b.setEngine(DatabaseEngine::mysql);
    EXPECT_TRUE(a.isSameDatabase(b)) << "host case, names, TLS and engine do not count";
    b.user = "U";
    EXPECT_FALSE(a.isSameDatabase(b));

    // A tunnel makes another database of the same address, since "h" seen from the bastion may be
    // a different machine. Between two tunnels the host's letter case and the port are ignored,
    // while the user counts.
    ConnectionProfile tunnelled = a;
    tunnelled.ssh = bastion();
    EXPECT_FALSE(a.isSameDatabase(tunnelled));
    ConnectionProfile tunnelled2 = tunnelled;
    tunnelled2.ssh->host = "BASTION";
    tunnelled2.ssh->port = 2200;
    EXPECT_TRUE(tunnelled.isSameDatabase(tunnelled2));
    tunnelled2.ssh->user = "Jump";
    EXPECT_FALSE(tunnelled.isSameDatabase(tunnelled2));

    ConnectionProfile svc = a;
    svc.service = "s";
    EXPECT_FALSE(a.isSameDatabase(svc));

    // Both spellings come down to the same path: "~" expands to the home folder, "./" and "y/.."
    // cancel out and the trailing slashes go. Nothing is created on disk, so the comparison must
    // work on the text alone.
    const auto home = ConnectionProfile::sqliteFile("~/db/x.db", "");
    const auto expanded = ConnectionProfile::sqliteFile(QDir::homePath() + "/db/./y/../x.db//", "");
    EXPECT_TRUE(home.isSameDatabase(expanded));
    EXPECT_FALSE(home.isSameDatabase(a));
    EXPECT_FALSE(a.isSameDatabase(home));
    auto noPath = home;
    noPath.filePath.reset();
    EXPECT_FALSE(home.isSameDatabase(noPath));
    EXPECT_TRUE(noPath.isSameDatabase(noPath));
}

TEST(ConnectionProfile, HasSameConnectionSettingsIgnoresPresentation) {
    const ConnectionProfile a = pgProfile();
    ConnectionProfile b = a;
    b.id = QUuid::createUuid();
    b.name = "x";
    b.environment = ConnectionEnvironment::production;
    b.color = ConnectionColor::red;
    b.setFavorite(true);
    b.lastConnectedAt = QDateTime::currentDateTimeUtc();
    b.manualCommit = true;
    EXPECT_TRUE(a.hasSameConnectionSettings(b));
    b.extraParameters["k"] = "v";
    EXPECT_FALSE(a.hasSameConnectionSettings(b));
    // Copying again undoes the previous difference, so each check sees a single one. A timeout of
    // 0 counts as different from no timeout.
    b = a;
    b.ssh = bastion();
    EXPECT_FALSE(a.hasSameConnectionSettings(b));
    b = a;
    b.statementTimeout = 0;
    EXPECT_FALSE(a.hasSameConnectionSettings(b));
}

// All three keys are required, so a folder without "isExpanded" fails to read instead of taking a
// default. The id is read in either letter case.
TEST(ConnectionFolder, JsonForm) {
    ConnectionFolder f{QUuid::createUuid(), "Work", false};
    const json j = f.toJSON();
    EXPECT_EQ(j.size(), 3u);
    EXPECT_EQ(ConnectionFolder::fromJSON(j), f);
    json missing = j;
    missing.erase("isExpanded");
    EXPECT_THROW(ConnectionFolder::fromJSON(missing), ConnectionReadError);
    json lower = j;
    lower["id"] = f.id.toString(QUuid::WithoutBraces).toLower().toStdString();
    EXPECT_EQ(ConnectionFolder::fromJSON(lower), f);
}
