/*
 * Checks how connections are imported from environment files, PostgreSQL password and service
 * files, and TablePlus property lists. Most tests feed in a small text mixing good and bad
 * entries, assert the number of candidates, then check fields by index, so the order of the input
 * lines matters. The size checks use ASSERT because the indexing after them would otherwise run
 * past the end. Each candidate joins a profile with a password kept apart from it and an origin
 * text for the user.
 */
#include "VeltoCore/connectionstrings/ConnectionImporters.h"

#include "VeltoCore/connectionstrings/ConnectionString.h"
#include "VeltoCore/connectionstrings/ProfileFromConnection.h"
#include "VeltoCore/connectionstrings/tests/PropertyListFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velto {
namespace {

using SSLMode = PGConnectionConfig::SSLMode;
using Dictionary = PropertyList::Dictionary;

// Five of the lines become candidates: DATABASE_URL, QUOTED, SPACED, WINDOWS and NOQUERY. The rest
// must vanish without an error: comments, a URL with no variable name, schemes not taken here,
// mismatched or lone quotes, and port 0.
TEST(ConnectionImportersTest, EnvFile) {
    const QString text = QStringLiteral("# DATABASE_URL=postgres://commented/out\n"
                                        "export DATABASE_URL='postgres://h/db'\n"
                                        "REDIS_URL=redis://cache\n"
                                        "MSSQL_URL=sqlserver://x\n"
                                        "postgres://only/a/url\n"
                                        "\n"
                                        "QUOTED=\"mysql://u:p%40ss@m/shop\"\n"
                                        "MIXED=\"postgres://h/db'\n"
                                        "SINGLE=\"\n"
                                        "BAD=postgres://h:0/db\n"
                                        " \t SPACED  =  MongoDB://u:pw@prod-mongo/app  \r\n"
                                        "WINDOWS=postgresql://w/d\r\n"
                                        "NOQUERY=postgres://h/x?a=b=c");
    const auto candidates = ConnectionImporters::fromText(text, QStringLiteral(".env"));
    ASSERT_EQ(candidates.size(), 5u);

    const auto& first = candidates[0];
    EXPECT_EQ(first.profile.name, "DATABASE_URL (.env)");
    EXPECT_EQ(first.origin, ".env DATABASE_URL");
    EXPECT_EQ(first.profile.host, "h");
    EXPECT_EQ(first.profile.database, "db");
    // A URL without a password gives no password at all, which is different from an empty one.
    EXPECT_EQ(first.password, std::nullopt);
    EXPECT_EQ(first.duplicateOf, std::nullopt);
    EXPECT_FALSE(first.duplicateIsSaved);

    EXPECT_EQ(candidates[1].profile.name, "QUOTED (.env)");
    EXPECT_EQ(candidates[1].profile.engine(), DatabaseEngine::mysql);
    // Percent escapes are decoded after the quotes are removed: "p%40ss" becomes "p@ss".
    EXPECT_EQ(candidates[1].password, "p@ss");

    EXPECT_EQ(candidates[2].profile.name, "SPACED (.env)");
    EXPECT_EQ(candidates[2].origin, ".env SPACED");
    // The scheme is matched without regard to case, and the blanks around the name and the value
    // are gone.
    EXPECT_EQ(candidates[2].profile.engine(), DatabaseEngine::mongodb);
    EXPECT_EQ(candidates[2].profile.database, "app");
    // Nothing in the line states an environment; it is guessed from the host "prod-mongo".
    EXPECT_EQ(candidates[2].profile.environment, ConnectionEnvironment::production);
    EXPECT_EQ(candidates[2].password, "pw");

    // A file with Windows line ends must not read as one line, nor keep the CR.
    EXPECT_EQ(candidates[3].profile.name, "WINDOWS (.env)");
    EXPECT_EQ(candidates[3].profile.database, "d");

    // Only the first "=" of a query item separates name and value, so "a=b=c" keeps "b=c" whole.
    EXPECT_EQ(candidates[4].profile.extraParameters.value("a"), "b=c");
}

// Runs each rejected form alone, so a failure names its line through the trace instead of shifting
// a count. The cases include an unclosed IPv6 bracket, an empty value and a commented-out
// assignment.
TEST(ConnectionImportersTest, EnvFileSkipsWhatIsNotAConnectionURL) {
    for (const char* line :
         {"A=redis://cache", "A=sqlserver://db1", "postgres://h/db", "A=\"", "A=\"postgres://h/db'",
          "A=postgres://[::1/db", "A=", "#A=postgres://h"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(ConnectionImporters::fromText(QString::fromUtf8(line), "x").empty());
    }
}

TEST(ConnectionImportersTest, PasswordFile) {
    const QString text = QStringLiteral("# host:port:database:user:password\n"
                                        "\n"
                                        "db1:5432:*:alice:secret\n"
                                        "*:*:*:*:pw\n"
                                        "a:b:c:d\n"
                                        "a:1:c:d:e:f\n"
                                        "h\\:x:*:app:*:p\\:w\\\\d\n"
                                        "  local:+6000:db:u:*  \n"
                                        "h:abc:db:u:pw\\");
    const auto candidates = ConnectionImporters::fromPgpass(text, QStringLiteral(".pgpass"));
    ASSERT_EQ(candidates.size(), 4u);

    // Any database connects to the user's own: the name said "db1/postgres".
    EXPECT_EQ(candidates[0].profile.name, "db1/alice");
    // The line number counts comments, blank lines and rejected lines, so it matches what an
    // editor shows.
    EXPECT_EQ(candidates[0].origin, ".pgpass line 3");
    EXPECT_EQ(candidates[0].password, "secret");
    EXPECT_EQ(candidates[0].profile.host, "db1");
    EXPECT_EQ(candidates[0].profile.port, 5432);
    EXPECT_EQ(candidates[0].profile.user, "alice");
    EXPECT_EQ(candidates[0].profile.database, "alice"); // left to the profile defaults
    // PostgreSQL leaves engineValue unset, as the TablePlus import does for its PostgreSQL entry.
    EXPECT_EQ(candidates[0].profile.engineValue, std::nullopt);

    // The escaped colon belongs to the host: "h\:x" is one field, read as "h:x".
    EXPECT_EQ(candidates[1].profile.name, "h:x/app");
    EXPECT_EQ(candidates[1].origin, ".pgpass line 7");
    EXPECT_EQ(candidates[1].profile.host, "h:x");
    // A wildcard user becomes an empty user, not the text "*".
    EXPECT_EQ(candidates[1].profile.user, "");
    EXPECT_EQ(candidates[1].profile.database, "app");
    // Both escapes are undone in the password: "\:" gives ":" and "\\" gives one backslash.
    EXPECT_EQ(candidates[1].password, "p:w\\d");

    // A leading plus sign is accepted, so "+6000" reads as 6000, and the blanks around the line
    // are trimmed.
    EXPECT_EQ(candidates[2].profile.port, 6000);
    EXPECT_EQ(candidates[2].password, "*"); // no wildcard in the password field
    // The bare host name "local" does not lead to the local environment.
    EXPECT_EQ(candidates[2].profile.environment, ConnectionEnvironment::none);

    EXPECT_EQ(candidates[3].profile.port, 5432); // "abc" is no port
    EXPECT_EQ(candidates[3].password, "pw");     // a final backslash is dropped
    EXPECT_EQ(candidates[3].origin, ".pgpass line 9");
}

// Splitting and unescaping happen in one pass, so an escaped separator never splits.
TEST(ConnectionImportersTest, SplitEscaped) {
    // A trailing separator still opens a last, empty field.
    EXPECT_EQ(ConnectionImporters::splitEscaped("a:b\\:c:", u':'), (QStringList{"a", "b:c", ""}));
    // Empty input gives one empty field, not an empty list.
    EXPECT_EQ(ConnectionImporters::splitEscaped("", u':'), QStringList{""});
    // The first pair of backslashes is one literal backslash, so the colon after it does split. A
    // backslash before an ordinary character vanishes, as does one at the very end.
    EXPECT_EQ(ConnectionImporters::splitEscaped("\\\\:\\x\\", u':'), (QStringList{"\\", "x"}));
}

// Of the five sections, three become candidates: "empty" has no settings and "bad" has port 0.
// Lines without "=" and both comment styles are skipped without ending the section.
TEST(ConnectionImportersTest, ServiceFile) {
    const QString text = QStringLiteral("user=before-any-section\n"
                                        "[reporting]\n"
                                        "host=rep.example.com\n"
                                        "  dbname = sales  \n"
                                        "; comment\n"
                                        "# comment\n"
                                        "a line without equals\n"
                                        "[empty]\n"
                                        "[quoted]\n"
                                        "host=h\n"
                                        "password=it's a \\ test\n"
                                        "application_name=x\n"
                                        "[bad]\n"
                                        "port=0\n"
                                        "[last]\n"
                                        "host=prod-db\n"
                                        "service=other");
    const auto candidates =
        ConnectionImporters::fromPgService(text, QStringLiteral("pg_service.conf"));
    ASSERT_EQ(candidates.size(), 3u);

    EXPECT_EQ(candidates[0].profile.name, "reporting");
    EXPECT_EQ(candidates[0].origin, "pg_service.conf [reporting]");
    EXPECT_EQ(candidates[0].profile.host, "rep.example.com");
    EXPECT_EQ(candidates[0].profile.database, "sales");
    // The section name becomes the profile name only; the settings are copied in, so the profile
    // does not refer back to the service.
    EXPECT_EQ(candidates[0].profile.service, std::nullopt);
    EXPECT_EQ(candidates[0].profile.user, ""); // the pair before the first section is dropped
    EXPECT_EQ(candidates[0].password, std::nullopt);

    EXPECT_EQ(candidates[1].profile.name, "quoted");
    // Values are taken literally: the quote and the backslash have no special meaning, unlike in
    // the password file.
    EXPECT_EQ(candidates[1].password, "it's a \\ test");
    // The application_name setting is not carried over as an extra parameter.
    EXPECT_TRUE(candidates[1].profile.extraParameters.isEmpty());

    EXPECT_EQ(candidates[2].profile.name, "last");
    // A service setting inside a section is not followed or kept.
    EXPECT_EQ(candidates[2].profile.service, std::nullopt);
    EXPECT_EQ(candidates[2].profile.environment, ConnectionEnvironment::production);
}

// Two candidates count as the same connection when their targets match; the differing passwords
// "a" and "b" do not keep them apart, and the host's letter case is ignored.
TEST(ConnectionImportersTest, MarkDuplicates) {
    const QString pgpass =
        QStringLiteral("db1:5432:app:alice:a\nDB1:5432:app:alice:b\nother:5432:app:alice:c");
    const auto found = ConnectionImporters::fromPgpass(pgpass, "p");
    ASSERT_EQ(found.size(), 3u);

    const auto withinList = ConnectionImporters::markDuplicates(found, {});
    ASSERT_EQ(withinList.size(), 3u);
    // The first of a group stays unmarked, so one of them remains to be imported.
    EXPECT_EQ(withinList[0].duplicateOf, std::nullopt);
    EXPECT_EQ(withinList[1].duplicateOf, "db1/app");
    EXPECT_FALSE(withinList[1].duplicateIsSaved);
    EXPECT_EQ(withinList[2].duplicateOf, std::nullopt);
    // Marking fills in the duplicate fields and leaves the profile itself unchanged.
    EXPECT_EQ(withinList[1].profile, found[1].profile);

    const auto unrelated = apply(ConnectionString::parse("postgres://x/y"), QStringLiteral("X"),
                                 ConnectionEnvironment::none);
    // The URL gives no port, yet it must match the lines with 5432, so the comparison relies on
    // the default being filled in.
    const auto saved = apply(ConnectionString::parse("postgres://alice@db1/app"),
                             QStringLiteral("Saved app"), ConnectionEnvironment::none);
    const auto marked = ConnectionImporters::markDuplicates(found, {unrelated, saved});
    EXPECT_EQ(marked[0].duplicateOf, "Saved app");
    EXPECT_TRUE(marked[0].duplicateIsSaved);
    // This entry repeats both the first candidate and the saved profile; the saved one takes
    // precedence and gives the name. The unrelated profile comes first in the list to show that
    // the search goes on past it.
    EXPECT_EQ(marked[1].duplicateOf, "Saved app");
    EXPECT_TRUE(marked[1].duplicateIsSaved);
    EXPECT_EQ(marked[2].duplicateOf, std::nullopt);
    EXPECT_FALSE(marked[2].duplicateIsSaved);
}

// Written by hand in the form TablePlus saves (an XML property list of dictionaries).
const char tablePlusXML[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<array>
	<dict>
		<key>ConnectionName</key><string>Warehouse</string>
		<key>Driver</key><string>POSTGRESQL</string>
		<key>DatabaseHost</key><string>db1</string>
		<key>DatabasePort</key><string>6543</string>
		<key>DatabaseUser</key><string>u</string>
		<key>DatabaseName</key><string>d</string>
		<key>tLSMode</key><integer>7</integer>
		<key>isOverSSH</key><true/>
		<key>ServerAddress</key><string>bastion</string>
		<key>ServerUser</key><string>   </string>
		<key>isUsePrivateKey</key><true/>
		<key>ServerPrivateKeyName</key><string>velto_no_such_key_7d1e</string>
	</dict>
	<dict>
		<key>ConnectionName</key><string>Wrong driver</string>
		<key>Driver</key><string>postgres</string>
	</dict>
	<dict>
		<key>ConnectionName</key><string>Shop</string>
		<key>Driver</key><string>MariaDB</string>
		<key>DatabaseHost</key><string>shop.internal</string>
		<key>DatabasePort</key><integer>3307</integer>
		<key>isUseSocket</key><true/>
		<key>DatabaseSocket</key><string>/run/mysqld/mysqld.sock</string>
		<key>TlsKeyPaths</key><array><string>/k.pem</string><string></string><string>/ca.pem</string><string>/extra</string></array>
		<key>tLSMode</key><integer>5</integer>
		<key>Enviroment</key><string>Testing</string>
	</dict>
	<dict>
		<key>Driver</key><string>SQLite</string>
		<key>DatabasePath</key><string>  </string>
	</dict>
	<dict>
		<key>Driver</key><string>Redis</string>
		<key>DatabaseHost</key><string> </string>
		<key>DatabasePort</key><string>x</string>
		<key>isOverSSH</key><true/>
	</dict>
	<dict>
		<key>ConnectionName</key><string>No driver</string>
	</dict>
	<dict>
		<key>Driver</key><string>SQLite</string>
		<key>DatabasePath</key><string>~/data/app.db</string>
		<key>Enviroment</key><string>production</string>
	</dict>
	<dict>
		<key>Driver</key><string>Microsoft SQL Server</string>
		<key>DatabaseHost</key><string>sales.database.windows.net</string>
		<key>isOverSSH</key><integer>1</integer>
		<key>TlsKeyPaths</key><array><string>/k.pem</string><integer>1</integer></array>
	</dict>
</array>
</plist>
)";

// Five of the eight dictionaries survive. The ones dropped have an unknown driver ("postgres"), no
// driver, or an SQLite path that is blank. Driver names match in any letter case.
TEST(ConnectionImportersTest, TablePlusXML) {
    const auto candidates =
        ConnectionImporters::candidatesFromPropertyList(QByteArray(tablePlusXML));
    ASSERT_EQ(candidates.size(), 5u);

    const auto& pg = candidates[0];
    EXPECT_EQ(pg.profile.name, "Warehouse");
    EXPECT_EQ(pg.profile.engineValue, std::nullopt);
    EXPECT_EQ(pg.profile.host, "db1");
    // The port is saved as a string here and as an integer in the "Shop" entry; both forms must be
    // read.
    EXPECT_EQ(pg.profile.port, 6543);
    EXPECT_EQ(pg.profile.user, "u");
    EXPECT_EQ(pg.profile.database, "d");
    EXPECT_EQ(pg.profile.sslMode, SSLMode::verifyFull); // tLSMode 7 is no mode: the default
    // The list holds no password, so the profile has to ask for it.
    EXPECT_EQ(pg.profile.passwordStorage, PasswordStorage::askEveryTime);
    EXPECT_EQ(pg.password, std::nullopt);
    ASSERT_TRUE(pg.profile.ssh);
    EXPECT_EQ(pg.profile.ssh->host, "bastion");
    // The entry has no ServerPort, so the usual SSH port is used.
    EXPECT_EQ(pg.profile.ssh->port, 22);
    EXPECT_FALSE(pg.profile.ssh->user.isEmpty()); // the login name of this computer's user
    // The named key file does not exist, so no path is stored; the origin text below asks the user
    // to choose one instead.
    EXPECT_EQ(pg.profile.ssh->identityFile, std::nullopt);
    EXPECT_TRUE(pg.profile.ssh->acceptNewHostKeys);
    EXPECT_EQ(pg.origin, "TablePlus · choose the SSH key “velto_no_such_key_7d1e” in Velto · "
                         "through SSH bastion");

    const auto& shop = candidates[1];
    EXPECT_EQ(shop.profile.engine(), DatabaseEngine::mysql);
    // With a socket in use, its path takes the place of the host "shop.internal", while the port
    // is kept.
    EXPECT_EQ(shop.profile.host, "/run/mysqld/mysqld.sock");
    EXPECT_EQ(shop.profile.port, 3307);
    // TlsKeyPaths is read by position: key, certificate, root certificate. The empty second string
    // means no certificate, and the fourth is ignored.
    EXPECT_EQ(shop.profile.sslKeyPath, "/k.pem");
    EXPECT_EQ(shop.profile.sslCertPath, std::nullopt);
    EXPECT_EQ(shop.profile.sslRootCertPath, "/ca.pem");
    EXPECT_EQ(shop.profile.sslMode, SSLMode::verifyFull);
    EXPECT_EQ(shop.profile.environment, ConnectionEnvironment::staging);
    EXPECT_EQ(shop.origin, "TablePlus");
    EXPECT_EQ(shop.profile.ssh, std::nullopt);

    const auto& redis = candidates[2];
    EXPECT_EQ(redis.profile.engine(), DatabaseEngine::redis);
    // A blank host falls back to "localhost", and the unreadable port "x" to the engine's default.
    EXPECT_EQ(redis.profile.host, "localhost");
    EXPECT_EQ(redis.profile.port, 6379);
    EXPECT_EQ(redis.profile.name, "");
    // No environment is given, so it is guessed from the fallback host.
    EXPECT_EQ(redis.profile.environment, ConnectionEnvironment::local);
    EXPECT_EQ(redis.profile.passwordStorage, PasswordStorage::askEveryTime);
    // SSH is switched on but no server address is given, so no tunnel is built; the user is told
    // in the origin text.
    EXPECT_EQ(redis.origin, "TablePlus · uses an SSH tunnel (configure in Velto)");
    EXPECT_EQ(redis.profile.ssh, std::nullopt);

    const auto& file = candidates[3];
    EXPECT_EQ(file.profile.engine(), DatabaseEngine::sqlite);
    // The leading "~" is expanded on import, so the stored path is absolute.
    EXPECT_EQ(file.profile.filePath, QDir::homePath() + "/data/app.db");
    EXPECT_EQ(file.profile.name, "");
    EXPECT_EQ(file.profile.environment, ConnectionEnvironment::production);
    // A database file needs no password, so nothing is asked, unlike for the server engines above.
    EXPECT_EQ(file.profile.passwordStorage, PasswordStorage::none);
    EXPECT_EQ(file.origin, "TablePlus");

    const auto& azure = candidates[4];
    EXPECT_EQ(azure.profile.engine(), DatabaseEngine::mssql);
    EXPECT_EQ(azure.profile.sslMode, SSLMode::verifyFull);
    // One element that is not text voids the whole TlsKeyPaths array, even though the first path
    // is a valid string.
    EXPECT_EQ(azure.profile.sslKeyPath, std::nullopt);
    EXPECT_EQ(azure.profile.ssh, std::nullopt); // 1 is not the Boolean true
    EXPECT_EQ(azure.origin, "TablePlus");
}

// Binary lists go through the same call as XML ones, so the importer must find the format by
// itself. The accented name checks that text beyond ASCII survives the binary form.
TEST(ConnectionImportersTest, TablePlusBinary) {
    // The binary fixture of the property-list tests.
    const QByteArray bytes = fixtures::binaryConnections;
    const auto candidates = ConnectionImporters::candidatesFromPropertyList(bytes);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].profile.name, "Reports");
    EXPECT_EQ(candidates[0].profile.host, "reporting.example.com");
    EXPECT_EQ(candidates[0].profile.port, 5433);
    EXPECT_EQ(candidates[0].profile.sslMode, SSLMode::verifyCA);
    ASSERT_TRUE(candidates[0].profile.ssh);
    EXPECT_EQ(candidates[0].profile.ssh->port, 2222);
    EXPECT_EQ(candidates[0].profile.ssh->user, "ops");
    EXPECT_EQ(candidates[0].origin, "TablePlus · through SSH bastion");
    EXPECT_EQ(candidates[1].profile.name, "Café");
    EXPECT_EQ(candidates[1].profile.environment, ConnectionEnvironment::local);
}

// The root must be an array holding dictionaries only: a single stray string beside a valid
// dictionary empties the whole result. Unreadable bytes give the same empty list rather than an
// error.
TEST(ConnectionImportersTest, TablePlusRootMustBeAnArrayOfDictionaries) {
    for (const char* xml : {"<plist><dict/></plist>",
                            "<plist><array><dict><key>Driver</key>"
                            "<string>Redis</string></dict><string/>"
                            "</array></plist>",
                            "not a property list"}) {
        SCOPED_TRACE(xml);
        EXPECT_TRUE(ConnectionImporters::candidatesFromPropertyList(QByteArray(xml)).empty());
    }
    // A valid list without entries also gives an empty result, so callers cannot tell it from an
    // unreadable one.
    EXPECT_TRUE(ConnectionImporters::candidatesFromPropertyList("<plist><array/></plist>").empty());
}

// Points HOME at a temporary directory, so the lookups do not depend on the keys of whoever runs
// the test.
TEST(ConnectionImportersTest, TablePlusKeyFiles) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir(home.path()).mkpath(".ssh"));
    QFile key(home.path() + "/.ssh/id_work");
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    // The file stays empty: the lookup goes by its existence, not its content.
    key.close();
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());

    // A bare name is looked up in the .ssh directory of the home directory; a "~" path and an
    // absolute path must lead to the same file.
    EXPECT_EQ(ConnectionImporters::resolveKeyFile("id_work"), home.path() + "/.ssh/id_work");
    EXPECT_EQ(ConnectionImporters::resolveKeyFile("~/.ssh/id_work"), home.path() + "/.ssh/id_work");
    EXPECT_EQ(ConnectionImporters::resolveKeyFile(home.path() + "/.ssh/id_work"),
              home.path() + "/.ssh/id_work");
    EXPECT_EQ(ConnectionImporters::resolveKeyFile("id_other"), std::nullopt);

    // Built in memory instead of from XML, so candidateFromEntry is tested apart from the reader.
    const PropertyList entry{Dictionary{
        {"Driver", PropertyList{QStringLiteral("PostgreSQL")}},
        {"isOverSSH", PropertyList{true}},
        {"ServerAddress", PropertyList{QStringLiteral("jump")}},
        {"ServerPort", PropertyList{QStringLiteral("2200")}},
        {"ServerUser", PropertyList{QStringLiteral("me")}},
        {"isUsePrivateKey", PropertyList{true}},
        {"ServerPrivateKeyName", PropertyList{QStringLiteral("id_work")}},
    }};
    const auto candidate = ConnectionImporters::candidateFromEntry(entry);
    // Restored before the next ASSERT, because a failing ASSERT leaves the test at once and later
    // tests would inherit the temporary HOME. The candidate has to be made before this point, as
    // it resolves the key file.
    qputenv("HOME", oldHome);
    ASSERT_TRUE(candidate);
    ASSERT_TRUE(candidate->profile.ssh);
    EXPECT_EQ(candidate->profile.ssh->identityFile, home.path() + "/.ssh/id_work");
    EXPECT_EQ(candidate->profile.ssh->port, 2200);
    EXPECT_EQ(candidate->profile.ssh->user, "me");
    EXPECT_EQ(candidate->origin, "TablePlus · through SSH jump");
    // The entry names no database host, so the default applies even when connecting through a
    // tunnel.
    EXPECT_EQ(candidate->profile.host, "localhost");
}

// A known tag decides the environment, in any letter case, and overrides what the host name
// suggests. An unknown tag is treated as if there were none. The key is spelled "Enviroment" in
// the lists, and lookups have to use that spelling.
TEST(ConnectionImportersTest, EntryEnvironment) {
    const struct {
        const char* tag;
        ConnectionEnvironment expected;
    } rows[] = {
        {"LOCAL", ConnectionEnvironment::local},
        {"dev", ConnectionEnvironment::development},
        {"Development", ConnectionEnvironment::development},
        {"testing", ConnectionEnvironment::staging},
        {"staging", ConnectionEnvironment::staging},
        {"Production", ConnectionEnvironment::production},
        {"other", ConnectionEnvironment::development}, // guessed from the host "dev-db"
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tag);
        const PropertyList entry{
            Dictionary{{"Enviroment", PropertyList{QString::fromUtf8(row.tag)}}}};
        EXPECT_EQ(ConnectionImporters::entryEnvironment(QStringLiteral("dev-db"), entry),
                  row.expected);
    }
    // With neither a host nor a tag, the entry counts as local.
    EXPECT_EQ(ConnectionImporters::entryEnvironment(std::nullopt, PropertyList{Dictionary{}}),
              ConnectionEnvironment::local);
}

// Compares only the end of the path, as the home directory in front of it differs between
// machines.
TEST(ConnectionImportersTest, TablePlusFileLocation) {
    EXPECT_TRUE(ConnectionImporters::tablePlusFileURL().endsWith(
        "/Library/Application Support/com.tinyapp.TablePlus/Data/Connections.plist"));
}

} // namespace
} // namespace velto
