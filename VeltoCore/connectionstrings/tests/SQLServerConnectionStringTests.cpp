#include "VeltoCore/connectionstrings/ConnectionString.h"

#include "VeltoCore/connectionstrings/tests/TestPrinting.h"

#include <gtest/gtest.h>

#include <variant>

namespace velto {
namespace {

using SSLMode = PGConnectionConfig::SSLMode;
using Params = QMap<QString, QString>;

struct Case {
    const char* name;
    QString input;
    std::variant<ParsedConnection, QString> expected;
};

void runCases(const std::vector<Case>& cases) {
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        if (const auto* expected = std::get_if<ParsedConnection>(&row.expected)) {
            try {
                EXPECT_EQ(ConnectionString::parse(row.input), *expected);
            } catch (const ConnectionStringError& error) {
                ADD_FAILURE() << "unexpected failure: " << error.what();
            }
        } else {
            try {
                const auto parsed = ConnectionString::parse(row.input);
                ADD_FAILURE() << "expected a failure, got " << testing::PrintToString(parsed);
            } catch (const ConnectionStringError& error) {
                EXPECT_EQ(error.message(), std::get<QString>(row.expected));
            }
        }
    }
}

ParsedConnection mssql(ParsedConnection p) {
    p.engine = DatabaseEngine::mssql;
    return p;
}

TEST(SQLServerConnectionStringTest, SettingTexts) {
    runCases({
        {"ADO.NET with tcp prefix, port and trusted certificate",
         "Server=tcp:db1,1433;Database=Sales;User ID=sa;Encrypt=True;TrustServerCertificate=True",
         mssql({.host = "db1",
                .port = 1433,
                .user = "sa",
                .database = "Sales",
                .sslMode = SSLMode::require})},
        {"certificate checked without the trust setting",
         "Server=tcp:db1,1433;Database=Sales;User ID=sa;Encrypt=True",
         mssql({.host = "db1",
                .port = 1433,
                .user = "sa",
                .database = "Sales",
                .sslMode = SSLMode::verifyFull})},
        {"local server, integrated security ignored",
         "Data Source=(local);Initial Catalog=Shop;Integrated Security=SSPI",
         mssql({.host = "localhost", .database = "Shop"})},
        {"dot is the local server", "Server=.;Database=d",
         mssql({.host = "localhost", .database = "d"})},
        {"(LocalDB) in capitals", "Address=(LocalDB);Database=d",
         mssql({.host = "localhost", .database = "d"})},
        {"ODBC braces across semicolons, doubled closing brace",
         "Driver={ODBC Driver 18 for SQL Server};Server=db1;UID=sa;Database={x;y}}z}",
         mssql({.host = "db1", .user = "sa", .database = "x;y}z"})},
        {"braces are literal without a driver entry", "Server=db1;Database={x}",
         mssql({.host = "db1", .database = "{x}"})},
        {"quoted values", "Server=db1;Password='it''s;secret';Uid=\"a\"\"b\"",
         mssql({.host = "db1", .user = "a\"b", .password = "it's;secret"})},
        {"unclosed quote takes the rest", "Server=db1;Password='abc;Database=x",
         mssql({.host = "db1", .password = "abc;Database=x"})},
        {"text after a closing quote is skipped", "Server=db1;Password='p' junk;Database=d",
         mssql({.host = "db1", .password = "p", .database = "d"})},
        {"strict encryption", "Server=db1;Encrypt=strict",
         mssql({.host = "db1",
                .sslMode = SSLMode::verifyFull,
                .parameters = Params{{"encrypt", "strict"}}})},
        {"strict and trusted", "Server=db1;Encrypt=Strict;TrustServerCertificate=1",
         mssql({.host = "db1",
                .sslMode = SSLMode::require,
                .parameters = Params{{"encrypt", "strict"}}})},
        {"optional encryption", "Server=db1;Encrypt=Optional",
         mssql({.host = "db1", .sslMode = SSLMode::prefer})},
        {"mandatory encryption", "Server=db1;Encrypt=mandatory",
         mssql({.host = "db1", .sslMode = SSLMode::verifyFull})},
        {"unknown encryption, trusted", "Server=db1;Encrypt=maybe;TrustServerCertificate=yes",
         mssql({.host = "db1", .sslMode = SSLMode::require})},
        {"the last Encrypt counts", "Server=db1;Encrypt=no;Encrypt=yes",
         mssql({.host = "db1", .sslMode = SSLMode::verifyFull})},
        {"port that is no number", "Server=db1;Port=abc", mssql({.host = "db1"})},
        {"port without range check", "Server=db1;Port=99999",
         mssql({.host = "db1", .port = 99999})},
        {"port after the comma is trimmed", "Server=db1, 1435 ;Database=d",
         mssql({.host = "db1", .port = 1435, .database = "d"})},
        {"port after the comma that is no number", "Server=db1,x;", mssql({.host = "db1"})},
        {"keys with spaces and letter case", "SERVER=db1;user id=u;Initial  Catalog=c;PWD=p",
         mssql({.host = "db1", .user = "u", .password = "p", .database = "c"})},
        {"instance and application intent",
         "Server=db1;InstanceName=SQLEXPRESS;ApplicationIntent=ReadOnly",
         mssql({.host = "db1",
                .parameters =
                    Params{{"instance", "SQLEXPRESS"}, {"applicationIntent", "ReadOnly"}}})},
        {"the first server key names the server", "Server=a;Addr=b;Database=d",
         mssql({.host = "a", .database = "d"})},
        {"network address", "Network Address=tcp:h,1;", mssql({.host = "h", .port = 1})},
        {"fragments without equals between semicolons are skipped",
         "junk;Server=db1;;more;Database=d", mssql({.host = "db1", .database = "d"})},
        {"values are trimmed of spaces, not line breaks", "Server=db1;Database= d\n ;",
         mssql({.host = "db1", .database = "d\n"})},
        {"no semicolon: a libpq keyword text", "Server=db1",
         ParsedConnection{.parameters = Params{{"Server", "db1"}}}},
        {"no server key: a libpq keyword text", "Database=Sales;User=sa",
         ParsedConnection{.database = "Sales;User=sa"}},
        {"DataSource without its space is no server key", "DataSource=h;x=1",
         ParsedConnection{.parameters = Params{{"DataSource", "h;x=1"}}}},
    });
}

TEST(SQLServerConnectionStringTest, URLs) {
    runCases({
        {"sqlserver path names the instance", "sqlserver://sa@db1:1433/SQLEXPRESS",
         mssql({.host = "db1",
                .port = 1433,
                .user = "sa",
                .parameters = Params{{"instance", "SQLEXPRESS"}}})},
        {"mssql path names the database", "mssql://sa@db1/Sales",
         mssql({.host = "db1", .user = "sa", .database = "Sales"})},
        {"instance and database", "sqlserver://db1/SQLEXPRESS/Sales",
         mssql({.host = "db1",
                .database = "Sales",
                .parameters = Params{{"instance", "SQLEXPRESS"}}})},
        {"further segments ignored, empty ones dropped", "MSSQL://db1//a//b/c",
         mssql({.host = "db1", .database = "b", .parameters = Params{{"instance", "a"}}})},
        {"JDBC properties",
         "jdbc:sqlserver://db1:1433;databaseName=Sales;encrypt=true;trustServerCertificate=false",
         mssql({.host = "db1", .port = 1433, .database = "Sales", .sslMode = SSLMode::verifyFull})},
        {"JDBC braces", "JDBC:SQLServer://db1;password={a;b}}c};user=u",
         mssql({.host = "db1", .user = "u", .password = "a;b}c"})},
        {"properties win over the path", "mssql://db1/Old;databaseName=New",
         mssql({.host = "db1", .database = "New"})},
        {"properties win over the path, instance kept", "sqlserver://db1/Old;databaseName=New",
         mssql({.host = "db1", .database = "New", .parameters = Params{{"instance", "Old"}}})},
        {"query settings", "sqlserver://db1?databaseName=Sales&applicationIntent=ReadOnly",
         mssql({.host = "db1",
                .database = "Sales",
                .parameters = Params{{"applicationIntent", "ReadOnly"}}})},
        {"query user through the keyword mapping", "sqlserver://db1?user=sa",
         mssql({.host = "db1", .user = "sa"})},
        {"query sslmode", "sqlserver://db1?sslmode=disable",
         mssql({.host = "db1", .sslMode = SSLMode::disable})},
        {"path before the query", "mssql://u:p%3B@db1:1500/Sales?encrypt=false",
         mssql({.host = "db1",
                .port = 1500,
                .user = "u",
                .password = "p;",
                .database = "Sales",
                .sslMode = SSLMode::prefer})},
        {"IPv6 host", "sqlserver://[::1]:1434", mssql({.host = "::1", .port = 1434})},
        {"decoded path segment", "mssql://db1/My%20DB",
         mssql({.host = "db1", .database = "My DB"})},
        {"bad path escape", "mssql://db1/%zz",
         QStringLiteral("“%zz” has a % that isn’t a valid escape (write a % sign as %25)")},
        {"bad password escape is not echoed", "mssql://db1?pwd=s3cr%zz",
         QStringLiteral("The password has a % that isn’t a valid escape (write a % sign as %25)")},
        {"bad password escape is not echoed", "mssql://db1?pwd=s3cr%zz",
         QStringLiteral("The password has a % that isn’t a valid escape (write a % sign as %25)")},
        {"bad port", "sqlserver://db1:70000",
         QStringLiteral("“70000” isn’t a port: use a number from 1 to 65535")},
        {"no closing bracket", "sqlserver://[::1",
         QStringLiteral("The host’s IPv6 address has no closing “]”")},
        {"bad sslmode", "mssql://db1?sslmode=yes",
         QStringLiteral("“yes” isn’t an sslmode: use disable, allow, prefer, require, verify-ca or "
                        "verify-full")},
    });
}

TEST(SQLServerConnectionStringTest, SettingPairs) {
    using Pairs = std::vector<SettingPair>;
    EXPECT_EQ(ConnectionString::settingPairs("a=1;b = 2 ;=3;c=", false),
              (Pairs{{"a", "1"}, {"b", "2"}, {"c", ""}}));
    EXPECT_EQ(ConnectionString::settingPairs("a={x;y}}};b=2", true),
              (Pairs{{"a", "x;y}"}, {"b", "2"}}));
    EXPECT_EQ(ConnectionString::settingPairs("a={x;y}", false), (Pairs{{"a", "{x"}}));
    EXPECT_EQ(ConnectionString::settingPairs("no pairs here; at all", false), Pairs{});
    EXPECT_EQ(ConnectionString::settingPairs("a='", false), (Pairs{{"a", ""}}));
    EXPECT_EQ(ConnectionString::settingPairs("\n key \r\n=v", false), (Pairs{{"key", "v"}}));
}

TEST(SQLServerConnectionStringTest, NotASettingText) {
    EXPECT_EQ(ConnectionString::parseSQLServerText("Server=db1"), std::nullopt);
    EXPECT_EQ(ConnectionString::parseSQLServerText("Database=a;User=b"), std::nullopt);
    EXPECT_EQ(ConnectionString::parseSQLServerText(";;;"), std::nullopt);
}

} // namespace
} // namespace velto
