#include "PGClient/PGConnectionConfig.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

using Pairs = QList<QPair<QString, QString>>;

PGConnectionConfig named() {
    PGConnectionConfig c;
    c.applicationName = QStringLiteral("Velto");
    return c;
}

const Pairs kTail = {{"keepalives", "1"},
                     {"keepalives_idle", "60"},
                     {"keepalives_interval", "10"},
                     {"keepalives_count", "3"}};

} // namespace

TEST(PGConnectionConfig, OnlyTheApplicationName) {
    Pairs expected{{"application_name", "Velto"}, {"client_encoding", "UTF8"}};
    expected += kTail;
    EXPECT_EQ(named().conninfo(), expected);
}

TEST(PGConnectionConfig, ExtraParametersOverrideFieldsAndDropKeepAlives) {
    PGConnectionConfig c = named();
    c.sslMode = PGConnectionConfig::SSLMode::disable;
    c.extraParameters = {{"sslmode", "require"}, {"keepalives", "0"}};
    EXPECT_EQ(c.conninfo(), (Pairs{{"sslmode", "disable"},
                                   {"keepalives", "0"},
                                   {"sslmode", "require"},
                                   {"application_name", "Velto"},
                                   {"client_encoding", "UTF8"}}));
}

TEST(PGConnectionConfig, BuiltInKeepAliveWinsOverAnExtraOne) {
    PGConnectionConfig c = named();
    c.extraParameters = {{"keepalives_idle", "5"}};
    Pairs expected{
        {"keepalives_idle", "5"}, {"application_name", "Velto"}, {"client_encoding", "UTF8"}};
    expected += kTail;
    EXPECT_EQ(c.conninfo(), expected);
}

TEST(PGConnectionConfig, FieldOrderAndEmptyValues) {
    PGConnectionConfig c = named();
    c.connectionString = QStringLiteral("postgres://h/db");
    c.host = QString("");
    c.port = 5433;
    c.user = QStringLiteral("u");
    c.password = QStringLiteral("p");
    c.database = QStringLiteral("d");
    c.sslMode = PGConnectionConfig::SSLMode::verifyFull;
    c.sslRootCert = QStringLiteral("/ca");
    c.sslCert = QStringLiteral("/c");
    c.sslKey = QStringLiteral("/k");
    Pairs expected{{"dbname", "postgres://h/db"},
                   {"host", ""},
                   {"port", "5433"},
                   {"user", "u"},
                   {"password", "p"},
                   {"dbname", "d"},
                   {"sslmode", "verify-full"},
                   {"sslrootcert", "/ca"},
                   {"sslcert", "/c"},
                   {"sslkey", "/k"},
                   {"application_name", "Velto"},
                   {"client_encoding", "UTF8"}};
    expected += kTail;
    EXPECT_EQ(c.conninfo(), expected);
}

TEST(PGConnectionConfig, ConninfoTextLeavesOutPasswordAndConnectionString) {
    PGConnectionConfig c = named();
    c.connectionString = QStringLiteral("postgres://h/db");
    c.database = QStringLiteral("O'Brien\\x");
    c.password = QStringLiteral("secret");
    const QString text = c.conninfoText(QStringLiteral("Velto backup"));
    EXPECT_EQ(text, QStringLiteral("dbname='O\\'Brien\\\\x' application_name='Velto backup' "
                                   "client_encoding='UTF8' keepalives='1' keepalives_idle='60' "
                                   "keepalives_interval='10' keepalives_count='3'"));
    EXPECT_FALSE(text.contains("secret"));
}

TEST(PGConnectionConfig, ModesFromRawTexts) {
    for (auto mode : PGConnectionConfig::allSSLModes()) {
        EXPECT_EQ(PGConnectionConfig::sslModeFromRaw(PGConnectionConfig::rawValue(mode)), mode);
    }
    EXPECT_EQ(PGConnectionConfig::allSSLModes().size(), 6);
    EXPECT_EQ(PGConnectionConfig::sslModeFromRaw("Verify-Full"), std::nullopt);
}

TEST(PGConnectionConfig, JSONNeverWritesThePassword) {
    // What went wrong: the JSON form wrote the password in the clear.
    PGConnectionConfig c = named();
    c.host = QStringLiteral("db.example");
    c.port = 5432;
    c.password = QStringLiteral("hunter2");
    c.sslMode = PGConnectionConfig::SSLMode::verifyCA;
    c.extraParameters = {{"connect_timeout", "5"}};
    const nlohmann::json json = c.toJSON();
    EXPECT_FALSE(json.contains("password"));
    EXPECT_EQ(json.dump().find("hunter2"), std::string::npos);
    EXPECT_EQ(json["port"], 5432);
    EXPECT_EQ(json["sslMode"], "verify-ca");
    EXPECT_FALSE(json.contains("user")) << "absent fields are left out";
    PGConnectionConfig back = PGConnectionConfig::fromJSON(json);
    c.password.reset();
    EXPECT_EQ(back, c);
}

TEST(PGConnectionConfig, JSONReadingRules) {
    struct Row {
        const char* name;
        const char* json;
        bool ok;
    };
    const Row rows[] = {
        {"minimal", R"({"applicationName":"a","extraParameters":{}})", true},
        {"nulls read as absent", R"({"host":null,"applicationName":"a","extraParameters":{}})",
         true},
        {"no application name", R"({"extraParameters":{}})", false},
        {"no extra parameters", R"({"applicationName":"a"})", false},
        {"unknown mode", R"({"sslMode":"Verify-Full","applicationName":"a","extraParameters":{}})",
         false},
        {"port as text", R"({"port":"5432","applicationName":"a","extraParameters":{}})", false},
        {"port out of range", R"({"port":70000,"applicationName":"a","extraParameters":{}})",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto json = nlohmann::json::parse(row.json);
        if (row.ok) {
            EXPECT_NO_THROW(PGConnectionConfig::fromJSON(json));
        } else {
            EXPECT_THROW(PGConnectionConfig::fromJSON(json), std::invalid_argument);
        }
    }
}
