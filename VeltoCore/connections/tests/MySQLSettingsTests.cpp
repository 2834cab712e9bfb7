// Profile settings to the MySQL client's settings.

#include "VeltoCore/connections/MySQLSettings.h"

#include <gtest/gtest.h>

using namespace velto;
using SSL = PGConnectionConfig::SSLMode;

// A missing user becomes an empty string, while a missing password or database stays nullopt. No
// TLS mode means preferred, not disabled.
TEST(MySQLSettings, DefaultsForAnEmptyProfile) {
    const MySQLConfig c = mysqlConfig(PGConnectionConfig{});
    EXPECT_EQ(c.host, "localhost");
    EXPECT_FALSE(c.address);
    EXPECT_EQ(c.port, 3306);
    EXPECT_EQ(c.user, "");
    EXPECT_FALSE(c.password);
    EXPECT_FALSE(c.database);
    EXPECT_EQ(c.tls, WireTLSMode::preferred);
    EXPECT_EQ(c.connectTimeout, std::chrono::seconds(15));
    EXPECT_FALSE(c.allowPublicKeyRetrieval);
}

TEST(MySQLSettings, FieldsAndTLSModes) {
    PGConnectionConfig pg;
    pg.host = QStringLiteral("db.example");
    pg.port = 3307;
    pg.user = QStringLiteral("ann");
    pg.password = QStringLiteral("pw");
    pg.database = QStringLiteral("");
    pg.sslRootCert = QStringLiteral("/ca.pem");
    pg.sslCert = QStringLiteral("/c.pem");
    pg.sslKey = QStringLiteral("/k.pem");
    // Set next to the separate fields to show that it does not override the host, port or user.
    pg.connectionString = QStringLiteral("ignored");
    const MySQLConfig c = mysqlConfig(pg);
    EXPECT_EQ(c.host, "db.example");
    EXPECT_EQ(c.port, 3307);
    EXPECT_EQ(c.user, "ann");
    EXPECT_EQ(c.password, "pw");
    EXPECT_FALSE(c.database) << "an empty database is none";
    EXPECT_EQ(c.caFile, "/ca.pem");
    EXPECT_EQ(c.certificateFile, "/c.pem");
    EXPECT_EQ(c.keyFile, "/k.pem");

    struct Row {
        std::optional<SSL> mode;
        WireTLSMode tls;
    } rows[] = {
        {SSL::disable, WireTLSMode::disabled},  {SSL::allow, WireTLSMode::preferred},
        {SSL::prefer, WireTLSMode::preferred},  {SSL::require, WireTLSMode::required},
        {SSL::verifyCA, WireTLSMode::verifyCA}, {SSL::verifyFull, WireTLSMode::verifyIdentity},
        {std::nullopt, WireTLSMode::preferred}};
    for (const Row& row : rows) {
        // The number 99 only marks the row without a mode in the failure output.
        SCOPED_TRACE(int(row.mode.value_or(SSL(99))));
        // The filled profile is reused; only the mode changes from row to row.
        pg.sslMode = row.mode;
        EXPECT_EQ(mysqlConfig(pg).tls, row.tls);
    }
}

TEST(MySQLSettings, PublicKeyRetrievalOnlyWhenAskedExactly) {
    PGConnectionConfig pg;
    for (const char* value : {"TRUE", "1", "yes", ""}) {
        SCOPED_TRACE(value);
        // Inserting under an existing key replaces its value, so each pass tests exactly one
        // spelling.
        pg.extraParameters.insert(QStringLiteral("allowPublicKeyRetrieval"), value);
        EXPECT_FALSE(mysqlConfig(pg).allowPublicKeyRetrieval);
    }
    // Accepting a server's key over a plain connection means taking it on trust, so only this
    // exact spelling turns it on.
    pg.extraParameters.insert(QStringLiteral("allowPublicKeyRetrieval"), QStringLiteral("true"));
    EXPECT_TRUE(mysqlConfig(pg).allowPublicKeyRetrieval);
}
