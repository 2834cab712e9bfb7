/*
 * Checks how host text and connection settings are read and printed, with no server involved. The
 * host test runs a table through the parser and the printer; the settings test checks the defaults
 * and that the debug text hides the password.
 */
#include "MongoClient/connection/MongoConfig.h"

#include <gtest/gtest.h>

using namespace velto;

TEST(MongoHost, ParseAndDescription) {
    struct Row {
        const char* name;
        QString text;
        std::optional<MongoHost> host;
        QString description;
    };
    // A missing or unreadable port becomes 27017, so "db:abc" gives port 27017. Brackets are
    // stripped from the stored host and written back by the description, since an IPv6 host has
    // colons of its own.
    const Row rows[] = {
        {"bare name", "db.example.net", MongoHost{"db.example.net", 27017}, "db.example.net:27017"},
        {"with port", "db:27018", MongoHost{"db", 27018}, "db:27018"},
        {"non-numeric port", "db:abc", MongoHost{"db", 27017}, "db:27017"},
        {"plus sign", "db:+27019", MongoHost{"db", 27019}, "db:27019"},
        {"bracketed v6", "[::1]:27019", MongoHost{"::1", 27019}, "[::1]:27019"},
        {"bracket without port", "[::1]", MongoHost{"::1", 27017}, "[::1]:27017"},
        {"bracket, no colon", "[::1]x", MongoHost{"::1", 27017}, "[::1]:27017"},
        {"leading colon dropped", ":db", MongoHost{"db", 27017}, "db:27017"},
        {"empty", "", std::nullopt, {}},
        {"colons only", "::", std::nullopt, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto host = MongoHost::parse(row.text);
        EXPECT_EQ(host, row.host);
        if (host) {
            EXPECT_EQ(host->description(), row.description);
        }
    }
}

TEST(MongoConfig, DefaultsAndAPasswordThatIsNeverPrinted) {
    // The "app" argument is the database, so appName still holds its default, "Velto".
    MongoConfig config =
        MongoConfig::make({{"db", 27017}}, std::nullopt, QString("ann"), QString("s3cr3t-pw"),
                          std::nullopt, "app", WireTLSMode::required);
    EXPECT_EQ(config.connectTimeout, std::chrono::seconds(10));
    EXPECT_EQ(config.appName, "Velto");
    EXPECT_FALSE(config.directConnection);
    EXPECT_FALSE(config.authMechanism);
    const QString text = config.debugText();
    EXPECT_FALSE(text.contains("s3cr3t-pw")) << qPrintable(text);
    EXPECT_TRUE(text.contains("password: <hidden>"));
    EXPECT_TRUE(text.contains("db:27017"));
}
