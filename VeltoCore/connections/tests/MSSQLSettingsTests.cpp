// The profile's SQL Server builder: host, instance and port rules, the TLS table and
// the extra parameters it reads.

#include "VeltoCore/connections/MSSQLSettings.h"

#include <gtest/gtest.h>

using namespace velto;
using SSLMode = PGConnectionConfig::SSLMode;

namespace {
// Sets just the fields the rows vary. The others keep their defaults, so a test that needs a user,
// password or TLS mode adds it afterwards.
PGConnectionConfig pg(std::optional<QString> host, std::optional<int> port,
                      QMap<QString, QString> extra = {}) {
    PGConnectionConfig config;
    config.host = std::move(host);
    config.port = port;
    config.extraParameters = std::move(extra);
    return config;
}
} // namespace

// The instance is whatever follows the backslash in the host, or else the "instance" parameter.
// Once there is an instance, port 1433 counts as not chosen, since it is SQL Server's default and
// a named instance usually listens elsewhere: "sql1\SQLEXPRESS" with 1433 gives no port, with 1500
// it keeps 1500.
TEST(MSSQLSettings, HostInstanceAndPort) {
    struct Row {
        const char* name;
        PGConnectionConfig input;
        QString host;
        // No instance and an empty instance are different results. An empty parameter gives
        // nullopt and leaves 1433 alone, while a trailing backslash gives an empty string and
        // still drops 1433.
        std::optional<QString> instance;
        std::optional<int> port;
    } rows[] = {
        {"instance in the host, port 1433 dropped", pg(QStringLiteral("sql1\\SQLEXPRESS"), 1433),
         QStringLiteral("sql1"), QStringLiteral("SQLEXPRESS"), std::nullopt},
        {"instance in the host keeps another port", pg(QStringLiteral("sql1\\SQLEXPRESS"), 1500),
         QStringLiteral("sql1"), QStringLiteral("SQLEXPRESS"), 1500},
        {"host's instance wins over the parameter",
         pg(QStringLiteral("sql1\\B"), std::nullopt,
            {{QStringLiteral("instance"), QStringLiteral("A")}}),
         QStringLiteral("sql1"), QStringLiteral("B"), std::nullopt},
        {"parameter instance, port 1433 dropped",
         pg(QStringLiteral("sql1"), 1433, {{QStringLiteral("instance"), QStringLiteral("A")}}),
         QStringLiteral("sql1"), QStringLiteral("A"), std::nullopt},
        {"empty instance parameter is none, 1433 stays",
         pg(QStringLiteral("sql1"), 1433, {{QStringLiteral("instance"), QString()}}),
         QStringLiteral("sql1"), std::nullopt, 1433},
        {"empty host is localhost", pg(QString(), std::nullopt), QStringLiteral("localhost"),
         std::nullopt, std::nullopt},
        {"empty part after the backslash is taken", pg(QStringLiteral("sql1\\"), 1433),
         QStringLiteral("sql1"), QString(), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const MSSQLConfig config = MSSQLSettings::mssqlConfig(row.input);
        EXPECT_EQ(config.host, row.host);
        EXPECT_EQ(config.instance, row.instance);
        EXPECT_EQ(config.port, row.port);
        // These three do not depend on the profile's host, instance or port, so they are checked
        // on every row.
        EXPECT_EQ(config.applicationName, QStringLiteral("Velto"));
        EXPECT_EQ(config.connectTimeout, std::chrono::seconds(15));
        EXPECT_FALSE(config.address);
    }
}

// A profile without a mode is treated like allow and prefer: TLS if the server offers it. From
// require upwards each mode has a counterpart of its own.
TEST(MSSQLSettings, TLSModes) {
    struct Row {
        std::optional<SSLMode> mode;
        WireTLSMode tls;
    } rows[] = {
        {std::nullopt, WireTLSMode::preferred},
        {SSLMode::disable, WireTLSMode::disabled},
        {SSLMode::allow, WireTLSMode::preferred},
        {SSLMode::prefer, WireTLSMode::preferred},
        {SSLMode::require, WireTLSMode::required},
        {SSLMode::verifyCA, WireTLSMode::verifyCA},
        {SSLMode::verifyFull, WireTLSMode::verifyIdentity},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.tls));
        EXPECT_EQ(MSSQLSettings::tlsMode(row.mode), row.tls);
    }
}

TEST(MSSQLSettings, CredentialsAndExtraParameters) {
    // "Strict" with a capital must still switch strict encryption on, so the value is not compared
    // letter for letter with a lower-case word.
    PGConnectionConfig input =
        pg(QStringLiteral("db"), 1433,
           {{QStringLiteral("encrypt"), QStringLiteral("Strict")},
            {QStringLiteral("applicationIntent"), QStringLiteral("ReadOnly")}});
    input.password = QStringLiteral("pw");
    // Set but empty, which differs from never set in an optional. The builder has to turn it into
    // no database at all.
    input.database = QString();
    input.sslRootCert = QStringLiteral("/ca.pem");
    MSSQLConfig config = MSSQLSettings::mssqlConfig(input);
    EXPECT_TRUE(config.strictEncryption);
    EXPECT_TRUE(config.readOnlyIntent);
    // The profile never set a user; the result is an empty string and not a missing value.
    EXPECT_EQ(config.user, QString());
    EXPECT_EQ(config.password, QStringLiteral("pw"));
    EXPECT_FALSE(config.database);
    EXPECT_EQ(config.caFile, QStringLiteral("/ca.pem"));

    // Replaces this one parameter and keeps applicationIntent. The value "true" asks for
    // encryption but not for the strict kind, so the flag must go back to false.
    input.extraParameters[QStringLiteral("encrypt")] = QStringLiteral("true");
    input.database = QStringLiteral("shop");
    config = MSSQLSettings::mssqlConfig(input);
    EXPECT_FALSE(config.strictEncryption);
    EXPECT_EQ(config.database, QStringLiteral("shop"));
}
