// The profile's MongoDB builder: hosts and ports, SRV names and their TLS default, the
// database and authentication source, and the extra parameters it reads.

#include "VeltoCore/connections/MongoSettings.h"

#include <gtest/gtest.h>

using namespace velto;
using SSLMode = PGConnectionConfig::SSLMode;

namespace {
// Leaves the TLS mode, credentials and database unset; the tests below fill in what their rows
// need.
PGConnectionConfig pg(std::optional<QString> host, std::optional<int> port,
                      QMap<QString, QString> extra = {}) {
    PGConnectionConfig config;
    config.host = std::move(host);
    config.port = port;
    config.extraParameters = std::move(extra);
    return config;
}
} // namespace

TEST(MongoSettings, HostsAndPorts) {
    // The host text is split at commas, trimmed, and empty pieces are dropped. With profile port
    // 27020, "a:27018, b ,,c" gives a on its own 27018, and b and c on 27020. A piece with a colon
    // but no valid number gets 27017, not the profile's port. Colons inside brackets belong to the
    // IPv6 address.
    struct Row {
        const char* name;
        PGConnectionConfig input;
        // May be empty: text made only of commas and blanks yields no hosts, whereas a missing
        // host becomes localhost.
        QList<MongoHost> hosts;
    } rows[] = {
        {"pieces with and without ports",
         pg("a:27018, b ,,c", 27020),
         {{"a", 27018}, {"b", 27020}, {"c", 27020}}},
        {"a colon without a number is 27017", pg("h:abc", 27020), {{"h", 27017}}},
        {"IPv6 in brackets takes the profile's port", pg("[fd00::1]", 27021), {{"fd00::1", 27021}}},
        {"IPv6 with its own port", pg("[fd00::1]:27019", 27021), {{"fd00::1", 27019}}},
        {"no host is localhost", pg(std::nullopt, std::nullopt), {{"localhost", 27017}}},
        {"empty pieces only", pg(" , ", 1), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const MongoConfig config = MongoSettings::mongoConfig(row.input);
        EXPECT_EQ(config.hosts, row.hosts);
        EXPECT_FALSE(config.srvName);
        EXPECT_EQ(config.connectTimeout, std::chrono::seconds(10));
        EXPECT_EQ(config.appName, "Velto");
        EXPECT_FALSE(config.tunnelAddress);
    }
}

TEST(MongoSettings, SRVNamesAndTLS) {
    // An SRV name raises the default: with prefer or no mode it gives full verification, and only
    // an explicit disable keeps it plain. Without SRV, allow and prefer mean no TLS here, unlike
    // the SQL Server and MySQL builders, which map them to preferred. The srv value must be
    // exactly "true".
    struct Row {
        const char* name;
        QMap<QString, QString> extra;
        std::optional<SSLMode> mode;
        bool srv;
        WireTLSMode tls;
    } rows[] = {
        {"srv with prefer verifies",
         {{"srv", "true"}},
         SSLMode::prefer,
         true,
         WireTLSMode::verifyIdentity},
        {"srv without a mode verifies",
         {{"srv", "true"}},
         std::nullopt,
         true,
         WireTLSMode::verifyIdentity},
        {"srv with disable stays plain",
         {{"srv", "true"}},
         SSLMode::disable,
         true,
         WireTLSMode::disabled},
        {"TRUE is no SRV name", {{"srv", "TRUE"}}, SSLMode::prefer, false, WireTLSMode::disabled},
        {"plain hosts with allow", {}, SSLMode::allow, false, WireTLSMode::disabled},
        {"require", {}, SSLMode::require, false, WireTLSMode::required},
        {"verify-ca", {}, SSLMode::verifyCA, false, WireTLSMode::verifyCA},
        {"verify-full", {}, SSLMode::verifyFull, false, WireTLSMode::verifyIdentity},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PGConnectionConfig input = pg("cluster0.example.net", std::nullopt, row.extra);
        input.sslMode = row.mode;
        const MongoConfig config = MongoSettings::mongoConfig(input);
        EXPECT_EQ(config.srvName.has_value(), row.srv);
        // The name is only compared where one is expected; its absence in the other rows is
        // covered by the check above.
        if (row.srv) {
            EXPECT_EQ(config.srvName, "cluster0.example.net");
        }
        EXPECT_EQ(config.tls, row.tls);
        // The host list is filled even for an SRV name, with the default port. Code that reads the
        // config therefore has to look at srvName to tell the two cases apart.
        EXPECT_EQ(config.hosts, (QList<MongoHost>{{"cluster0.example.net", 27017}}));
    }
}

TEST(MongoSettings, DatabaseAuthenticationAndParameters) {
    // Without a database the builder picks "test" to work in and "admin" to authenticate against.
    // As soon as a database is named, the source is left unset unless the parameter gives one. A
    // parameter that is present but empty is passed on as an empty string, not as nullopt.
    struct Row {
        const char* name;
        std::optional<QString> database;
        QMap<QString, QString> extra;
        QString expectedDatabase;
        std::optional<QString> authSource;
    } rows[] = {
        {"no database", std::nullopt, {}, "test", "admin"},
        {"empty database", QString(), {}, "test", "admin"},
        {"a database", "shop", {}, "shop", std::nullopt},
        {"an empty authSource stays", "shop", {{"authSource", ""}}, "shop", QString()},
        {"authSource given", std::nullopt, {{"authSource", "users"}}, "test", "users"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PGConnectionConfig input = pg("db", std::nullopt, row.extra);
        input.database = row.database;
        const MongoConfig config = MongoSettings::mongoConfig(input);
        EXPECT_EQ(config.database, row.expectedDatabase);
        EXPECT_EQ(config.authSource, row.authSource);
    }

    PGConnectionConfig input =
        pg("db", std::nullopt,
           {{"authMechanism", "SCRAM-SHA-1"}, {"replicaSet", "rs0"}, {"directConnection", "true"}});
    // Set but empty, as a cleared form field would leave it. The password is still carried over
    // although there is no user.
    input.user = QString();
    input.password = "pw";
    input.sslRootCert = "/ca.pem";
    input.sslCert = "/c.pem";
    input.sslKey = "/k.pem";
    MongoConfig config = MongoSettings::mongoConfig(input);
    EXPECT_FALSE(config.user) << "an empty user is no user";
    EXPECT_EQ(config.password, "pw");
    EXPECT_EQ(config.authMechanism, "SCRAM-SHA-1");
    EXPECT_EQ(config.replicaSet, "rs0");
    EXPECT_TRUE(config.directConnection);
    EXPECT_EQ(config.caFile, "/ca.pem");
    EXPECT_EQ(config.certificateFile, "/c.pem");
    EXPECT_EQ(config.keyFile, "/k.pem");
    // The debug text may end up in logs, so it must not show the password. None of the other
    // values contains "pw", so a match could only come from there.
    EXPECT_FALSE(config.debugText().contains("pw"));

    // Assigns a whole new map, so the mechanism and replica set from before are gone and must read
    // as unset. "True" with a capital does not count as "true".
    input.extraParameters = {{"directConnection", "True"}};
    input.user = "alice";
    config = MongoSettings::mongoConfig(input);
    EXPECT_FALSE(config.directConnection);
    EXPECT_FALSE(config.authMechanism);
    EXPECT_FALSE(config.replicaSet);
    EXPECT_EQ(config.user, "alice");
}
