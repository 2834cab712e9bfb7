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
    // Either the parsed result or the exact message of the failure.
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
            const auto& message = std::get<QString>(row.expected);
            try {
                const auto parsed = ConnectionString::parse(row.input);
                ADD_FAILURE() << "expected the failure " << message.toStdString() << ", got "
                              << testing::PrintToString(parsed);
            } catch (const ConnectionStringError& error) {
                EXPECT_EQ(error.message(), message);
                EXPECT_STREQ(error.what(), message.toUtf8().constData());
            }
        }
    }
}

const QString notAConnectionString = QStringLiteral(
    "Not a connection string. Expected postgres://…, mysql://…, mongodb://…, sqlserver://…, "
    "redis://… or host=… dbname=…");

const QString passwordMessage =
    QStringLiteral("The password has a % that isn’t a valid escape (write a % sign as %25)");

QString portMessage(const char* piece) {
    return QStringLiteral("“%1” isn’t a port: use a number from 1 to 65535").arg(piece);
}

QString percentMessage(const char* piece) {
    return QStringLiteral("“%1” has a % that isn’t a valid escape (write a % sign as %25)")
        .arg(piece);
}

TEST(ConnectionStringTest, PostgresURLs) {
    runCases({
        {"whole URL, trimmed",
         "  postgresql://alice@db1:6543/sales?sslmode=verify-full&application_name=x  ",
         ParsedConnection{.host = "db1",
                          .port = 6543,
                          .user = "alice",
                          .database = "sales",
                          .sslMode = SSLMode::verifyFull,
                          .parameters = Params{{"application_name", "x"}}}},
        {"scheme in capitals keeps host and database as written", "POSTGRES://H/d",
         ParsedConnection{.host = "H", .database = "d"}},
        {"mixed-case scheme, line breaks around", "\n\tPostgreSQL://h\r\n",
         ParsedConnection{.host = "h"}},
        {"password holds a colon and an encoded at sign", "postgres://bob:pa:ss%40word@host/db",
         ParsedConnection{
             .host = "host", .user = "bob", .password = "pa:ss@word", .database = "db"}},
        {"empty password is present", "postgres://bob:@host",
         ParsedConnection{.host = "host", .user = "bob", .password = ""}},
        {"empty user information still gives an empty user", "postgres://@host",
         ParsedConnection{.host = "host", .user = ""}},
        {"last at sign separates the user", "postgres://a@b@host/db",
         ParsedConnection{.host = "host", .user = "a@b", .database = "db"}},
        {"at sign in the query ends the user information", "postgres://host/db?x=a@b",
         ParsedConnection{.host = "b", .user = "host/db?x=a"}},
        {"only the first of several hosts", "postgres://h1:5432,h2:5433/db",
         ParsedConnection{.host = "h1", .port = 5432, .database = "db"}},
        {"empty first host of a list", "postgres://,h2/db", ParsedConnection{.database = "db"}},
        {"IPv6 host with port", "postgres://[::1]:6000/db",
         ParsedConnection{.host = "::1", .port = 6000, .database = "db"}},
        {"IPv6 host without port", "postgres://[fe80::1%25en0]/db",
         ParsedConnection{.host = "fe80::1%25en0", .database = "db"}},
        {"empty port", "postgres://host:/db", ParsedConnection{.host = "host", .database = "db"}},
        {"lowest port", "postgres://host:1", ParsedConnection{.host = "host", .port = 1}},
        {"highest port", "postgres://host:65535", ParsedConnection{.host = "host", .port = 65535}},
        {"port with a plus sign", "postgres://host:+5433",
         ParsedConnection{.host = "host", .port = 5433}},
        {"host percent-decoded", "postgres://my%2Dhost/db",
         ParsedConnection{.host = "my-host", .database = "db"}},
        {"plus sign stays in the path", "postgres://host/a+b",
         ParsedConnection{.host = "host", .database = "a+b"}},
        {"UTF-8 escapes", "postgres://host/caf%C3%A9",
         ParsedConnection{.host = "host", .database = "café"}},
        {"slash inside the database name", "postgres://host/a/b",
         ParsedConnection{.host = "host", .database = "a/b"}},
        {"no host at all", "postgres:///db", ParsedConnection{.database = "db"}},
        {"query without a path", "postgres://host?dbname=x",
         ParsedConnection{.host = "host", .database = "x"}},
        {"sslmode in any letter case", "postgres://host/db?sslmode=Require",
         ParsedConnection{.host = "host", .database = "db", .sslMode = SSLMode::require}},
        {"ssl=on", "postgres://host/db?ssl=on",
         ParsedConnection{.host = "host", .database = "db", .sslMode = SSLMode::require}},
        {"ssl=off changes nothing", "postgres://host/db?ssl=off",
         ParsedConnection{.host = "host", .database = "db"}},
        {"empty query pieces skipped, value-less key", "postgres://host/db?&&a=1&b",
         ParsedConnection{
             .host = "host", .database = "db", .parameters = Params{{"a", "1"}, {"b", ""}}}},
        {"query keywords override the URL, last one wins",
         "postgres://u@h/d?user=v&host=x,y&port=,7&dbname=e&dbname=f&service=s&sslrootcert=r"
         "&sslcert=c&sslkey=k&password=p%20w",
         ParsedConnection{.host = "x",
                          .port = 7,
                          .user = "v",
                          .password = "p w",
                          .database = "f",
                          .sslRootCert = "r",
                          .sslCert = "c",
                          .sslKey = "k",
                          .service = "s"}},
        {"encoded query key", "postgres://h?a%3Db=c%26d",
         ParsedConnection{.host = "h", .parameters = Params{{"a=b", "c&d"}}}},
    });
}

TEST(ConnectionStringTest, URLFailures) {
    runCases({
        {"IPv6 without closing bracket", "postgres://[::1/db",
         QStringLiteral("The host’s IPv6 address has no closing “]”")},
        {"port 0", "postgres://host:0/db", portMessage("0")},
        {"port 65536", "postgres://host:65536/db", portMessage("65536")},
        {"negative port", "postgres://host:-5/db", portMessage("-5")},
        {"port that is no number", "postgres://host:abc/db", portMessage("abc")},
        {"port after an IPv6 host", "postgres://[::1]:x", portMessage("x")},
        {"port in the query", "postgres://host?port=99999", portMessage("99999")},
        {"bad escape in the path", "postgres://host/db%zz", percentMessage("db%zz")},
        {"escape cut short", "postgres://host/db%4", percentMessage("db%4")},
        {"escape that is not UTF-8", "postgres://host/%C3%28", percentMessage("%C3%28")},
        {"bad escape in the user", "postgres://u%zz@host", percentMessage("u%zz")},
        // The password is not echoed in the message, unlike every other piece.
        {"bad escape in the password", "postgres://u:s3cr%zz@host", passwordMessage},
        {"bad escape in a password keyword", "postgres://host?PASSWORD=s3cr%zz", passwordMessage},
        {"bad escape in a query key", "postgres://host?%zz=1", percentMessage("%zz")},
        {"bad escape in a query value", "postgres://host?a=%g1", percentMessage("%g1")},
        {"bad sslmode", "postgres://host/db?sslmode=on",
         QStringLiteral("“on” isn’t an sslmode: use disable, allow, prefer, require, verify-ca or "
                        "verify-full")},
    });
}

TEST(ConnectionStringTest, MySQLURLs) {
    const QString sslModeMessage = QStringLiteral(
        "“strict” isn’t an ssl-mode: use DISABLED, PREFERRED, REQUIRED, VERIFY_CA or "
        "VERIFY_IDENTITY");
    runCases({
        {"ssl-mode is taken out of the parameters", "mysql://root@localhost/shop?ssl-mode=required",
         ParsedConnection{.host = "localhost",
                          .user = "root",
                          .database = "shop",
                          .sslMode = SSLMode::require,
                          .engine = DatabaseEngine::mysql}},
        {"mariadb scheme in capitals", "MARIADB://h:3307/db?ssl_mode=VERIFY_IDENTITY",
         ParsedConnection{.host = "h",
                          .port = 3307,
                          .database = "db",
                          .sslMode = SSLMode::verifyFull,
                          .engine = DatabaseEngine::mysql}},
        {"mysqlx scheme, ssl_mode wins over ssl-mode",
         "mysqlx://h?ssl_mode=DISABLED&ssl-mode=VERIFY_CA&charset=utf8",
         ParsedConnection{.host = "h",
                          .sslMode = SSLMode::disable,
                          .engine = DatabaseEngine::mysql,
                          .parameters = Params{{"charset", "utf8"}}}},
        {"preferred", "mysql://h?ssl-mode=Preferred",
         ParsedConnection{
             .host = "h", .sslMode = SSLMode::prefer, .engine = DatabaseEngine::mysql}},
        {"libpq keywords work too", "mysql://h?sslmode=verify-ca",
         ParsedConnection{
             .host = "h", .sslMode = SSLMode::verifyCA, .engine = DatabaseEngine::mysql}},
        {"bad ssl_mode", "mysql://h/db?ssl_mode=strict", sslModeMessage},
        // The keyword mapping takes "sslMode" (any case) before the MySQL step sees it.
        {"sslMode takes only libpq values", "mysql://h/db?sslMode=REQUIRED",
         QStringLiteral("“REQUIRED” isn’t an sslmode: use disable, allow, prefer, require, "
                        "verify-ca or verify-full")},
    });
}

TEST(ConnectionStringTest, MongoDBURLs) {
    const QString seedMessage =
        QStringLiteral("A mongodb+srv:// URL names one host, without a port");
    const QString needsHost = QStringLiteral("A MongoDB URL needs a host");
    runCases({
        {"seed list URL", "mongodb+srv://cluster0/app",
         ParsedConnection{.host = "cluster0",
                          .database = "app",
                          .sslMode = SSLMode::verifyFull,
                          .engine = DatabaseEngine::mongodb,
                          .parameters = Params{{"srv", "true"}}}},
        {"seed list URL, TLS off", "mongodb+srv://cluster0/app?tls=false",
         ParsedConnection{.host = "cluster0",
                          .database = "app",
                          .sslMode = SSLMode::disable,
                          .engine = DatabaseEngine::mongodb,
                          .parameters = Params{{"srv", "true"}}}},
        {"seed list URL, certificates not checked", "MongoDB+SRV://cluster0/app?tlsInsecure=true",
         ParsedConnection{.host = "cluster0",
                          .database = "app",
                          .sslMode = SSLMode::require,
                          .engine = DatabaseEngine::mongodb,
                          .parameters = Params{{"srv", "true"}}}},
        {"several hosts keep their ports, ; separates options too",
         "mongodb://h1:27017,h2:27018/app?replicaSet=rs0;authSource=admin&foo=1",
         ParsedConnection{.host = "h1:27017,h2:27018",
                          .database = "app",
                          .sslMode = SSLMode::disable,
                          .engine = DatabaseEngine::mongodb,
                          .parameters = Params{{"replicaSet", "rs0"}, {"authSource", "admin"}}}},
        {"one host with port and credentials", "mongodb://u:p%40ss@h:27018/db",
         ParsedConnection{.host = "h",
                          .port = 27018,
                          .user = "u",
                          .password = "p@ss",
                          .database = "db",
                          .sslMode = SSLMode::disable,
                          .engine = DatabaseEngine::mongodb}},
        {"bracketed host keeps its brackets", "mongodb://[::1]/",
         ParsedConnection{
             .host = "[::1]", .sslMode = SSLMode::disable, .engine = DatabaseEngine::mongodb}},
        {"bracketed host with port", "mongodb://[::1]:27019",
         ParsedConnection{.host = "[::1]",
                          .port = 27019,
                          .sslMode = SSLMode::disable,
                          .engine = DatabaseEngine::mongodb}},
        {"TLS options",
         "mongodb://h/?ssl=TRUE&tlsCAFile=/ca.pem&tlsCertificateKeyFile=/me.pem"
         "&authMechanism=SCRAM-SHA-256&directConnection=TRUE&appName=x",
         ParsedConnection{.host = "h",
                          .sslMode = SSLMode::verifyFull,
                          .sslRootCert = "/ca.pem",
                          .sslCert = "/me.pem",
                          .sslKey = "/me.pem",
                          .engine = DatabaseEngine::mongodb,
                          .parameters = Params{{"authMechanism", "SCRAM-SHA-256"},
                                               {"directConnection", "true"}}}},
        {"the last certificate-check key decides",
         "mongodb://h/?tls=true&tlsAllowInvalidCertificates=true&sslAllowInvalidCertificates=false",
         ParsedConnection{
             .host = "h", .sslMode = SSLMode::verifyFull, .engine = DatabaseEngine::mongodb}},
        {"seed list with a port", "mongodb+srv://a:27017/", seedMessage},
        {"seed list with two hosts", "mongodb+srv://a,b/", seedMessage},
        {"no host", "mongodb:///db", needsHost},
        {"only commas", "mongodb://,,/db", needsHost},
        {"bad host escape", "mongodb://h%zz/", percentMessage("h%zz")},
        {"bad password escape", "mongodb://u:p%@h/", passwordMessage},
        {"bad port", "mongodb://h:0/", portMessage("0")},
    });
}

TEST(ConnectionStringTest, RedisURLs) {
    runCases({
        {"rediss with the default user", "rediss://default:secret@cache:6380/2",
         ParsedConnection{.host = "cache",
                          .port = 6380,
                          .password = "secret",
                          .database = "2",
                          .sslMode = SSLMode::verifyFull,
                          .engine = DatabaseEngine::redis}},
        {"rediss without certificate checks",
         "rediss://default:secret@cache:6380/2?ssl_cert_reqs=none",
         ParsedConnection{.host = "cache",
                          .port = 6380,
                          .password = "secret",
                          .database = "2",
                          .sslMode = SSLMode::require,
                          .engine = DatabaseEngine::redis}},
        {"negative database accepted", "redis://cache/-1",
         ParsedConnection{.host = "cache",
                          .database = "-1",
                          .sslMode = SSLMode::disable,
                          .engine = DatabaseEngine::redis}},
        {"password without user, TLS keywords overridden, parameters dropped",
         "REDIS://:pw@cache?sslmode=require&foo=bar",
         ParsedConnection{.host = "cache",
                          .password = "pw",
                          .sslMode = SSLMode::disable,
                          .engine = DatabaseEngine::redis}},
        {"valkeys is TLS", "valkeys://u@v/0",
         ParsedConnection{.host = "v",
                          .user = "u",
                          .database = "0",
                          .sslMode = SSLMode::verifyFull,
                          .engine = DatabaseEngine::redis}},
        {"valkey is not", "valkey://v",
         ParsedConnection{
             .host = "v", .sslMode = SSLMode::disable, .engine = DatabaseEngine::redis}},
        {"database that is no number", "redis://cache/abc",
         QStringLiteral("A Redis URL’s path is a database number (/0), not “abc”")},
    });
}

TEST(ConnectionStringTest, KeywordTexts) {
    runCases({
        {"quoted value and escaped apostrophe",
         "host=db port=5433 dbname='my db' user=bob application_name=it\\'s",
         ParsedConnection{.host = "db",
                          .port = 5433,
                          .user = "bob",
                          .database = "my db",
                          .parameters = Params{{"application_name", "it's"}}}},
        {"spaces around the equals sign", "host = db", ParsedConnection{.host = "db"}},
        {"unknown keywords kept as written", "connect_timeout=5 target_session_attrs=read-write",
         ParsedConnection{.parameters = Params{{"connect_timeout", "5"},
                                               {"target_session_attrs", "read-write"}}}},
        {"keys in any letter case", "HOST=h DbName=d SSLMODE=VERIFY-FULL",
         ParsedConnection{.host = "h", .database = "d", .sslMode = SSLMode::verifyFull}},
        {"no white space needed after a closing quote", "host='a'port=5",
         ParsedConnection{.host = "a", .port = 5}},
        {"backslash escapes white space in an unquoted value", "password=a\\ b user=u",
         ParsedConnection{.user = "u", .password = "a b"}},
        {"backslash at the very end stays", "password=ab\\", ParsedConnection{.password = "ab\\"}},
        {"backslash inside quotes", "password='a\\\\b\\'c'",
         ParsedConnection{.password = "a\\b'c"}},
        {"empty values", "password='' user=''", ParsedConnection{.user = "", .password = ""}},
        {"white space after the equals sign is skipped, so the next pair is the value",
         "password= user=x", ParsedConnection{.password = "user=x"}},
        {"value empty at the end of the text", "user=", ParsedConnection{.user = ""}},
        {"line breaks and Unicode spaces separate pairs", "host=a\nport=5\u3000dbname=d",
         ParsedConnection{.host = "a", .port = 5, .database = "d"}},
        {"multi-host keywords take the first non-empty piece", "host=,h2,h3 port=,5433,5434",
         ParsedConnection{.host = "h2", .port = 5433}},
        {"host with only commas changes nothing", "host=h host=,,", ParsedConnection{.host = "h"}},
        {"the last keyword wins", "dbname=a database=b", ParsedConnection{.database = "b"}},
        {"service and certificates", "service=prod sslrootcert=/r sslcert=/c sslkey=/k",
         ParsedConnection{.sslRootCert = "/r", .sslCert = "/c", .sslKey = "/k", .service = "prod"}},
        {"no equals sign anywhere is no keyword text", "host db", notAConnectionString},
        {"key at the end of the text", "host=a port", QStringLiteral("Missing “=” after “port”")},
        {"unclosed quote", "dbname='abc",
         QStringLiteral("The quoted value of “dbname” has no closing quote")},
        {"escaped closing quote leaves it open", "dbname='abc\\'",
         QStringLiteral("The quoted value of “dbname” has no closing quote")},
        {"bad port", "port=x", portMessage("x")},
        {"words", "just some words", notAConnectionString},
        {"empty text", "", notAConnectionString},
        {"only white space", " \n\t ", notAConnectionString},
        {"unknown scheme", "oracle://h/db", notAConnectionString},
    });
}

TEST(ConnectionStringTest, NoMessageShowsAPieceOfThePassword) {
    // An unquoted password holding a space ended at the space, and the error about the
    // next word quoted the password's tail ("Missing “=” after “pw2”").
    const QString secret = QStringLiteral("pw2");
    const QString unquoted = QStringLiteral(
        "Missing “=” after the password: a password with spaces needs quotes (password='…')");
    struct Row {
        const char* name;
        QString text;
        QString message;
    };
    const Row rows[] = {
        {"tail at the end", "host=h password=pw1 pw2", unquoted},
        {"tail before other keywords", "host=h password=pw1 pw2 pw2 dbname=d", unquoted},
        {"pwd too", "pwd=pw1 pw2 host=h", unquoted},
        {"unclosed quoted password", "host=h password='pw1 pw2",
         QStringLiteral("The quoted value of “password” has no closing quote")},
        {"URL password with a bad escape", "postgres://u:pw1%zzpw2@h/d", passwordMessage},
        {"query password with a bad escape", "postgres://h/d?password=pw2%zz", passwordMessage},
        {"MongoDB password with a bad escape", "mongodb://u:pw2%zz@h/", passwordMessage},
        {"SQL Server password with a bad escape", "sqlserver://h?password=pw2%G0", passwordMessage},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            ConnectionString::parse(row.text);
            ADD_FAILURE() << "parsed";
        } catch (const ConnectionStringError& error) {
            EXPECT_EQ(error.message(), row.message);
            EXPECT_FALSE(error.message().contains(secret));
        }
    }
    // A quoted password ends at its quote: the next word's message names that word.
    try {
        ConnectionString::parse("password='pw1' stray");
        ADD_FAILURE() << "parsed";
    } catch (const ConnectionStringError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Missing “=” after “stray”"));
    }
}

TEST(ConnectionStringTest, ParseKeyValuesIsAlwaysPostgres) {
    EXPECT_EQ(ConnectionString::parseKeyValues("Server=db1"),
              (ParsedConnection{.parameters = Params{{"Server", "db1"}}}));
    EXPECT_EQ(ConnectionString::parseKeyValues(""), ParsedConnection{});
    try {
        ConnectionString::parseKeyValues("host db");
        ADD_FAILURE() << "parsed";
    } catch (const ConnectionStringError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Missing “=” after “host”"));
    }
}

TEST(ConnectionStringTest, ParsePort) {
    struct Row {
        const char* name;
        QString piece;
        std::optional<int> port;
        bool fails;
    };
    const Row rows[] = {
        {"empty", "", std::nullopt, false},
        {"lowest", "1", 1, false},
        {"highest", "65535", 65535, false},
        {"plus", "+80", 80, false},
        {"leading zeros", "0080", 80, false},
        {"zero", "0", std::nullopt, true},
        {"too high", "65536", std::nullopt, true},
        {"minus", "-1", std::nullopt, true},
        {"not trimmed", " 80", std::nullopt, true},
        {"sign only", "+", std::nullopt, true},
        {"huge", "99999999999999999999999", std::nullopt, true},
        {"non-ASCII digits", "٨٠", std::nullopt, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.fails) {
            EXPECT_THROW(ConnectionString::parsePort(row.piece), ConnectionStringError);
        } else {
            EXPECT_EQ(ConnectionString::parsePort(row.piece), row.port);
        }
    }
}

TEST(ConnectionStringTest, PercentDecoded) {
    EXPECT_EQ(ConnectionString::percentDecoded("a%20b+c"), "a b+c");
    EXPECT_EQ(ConnectionString::percentDecoded("%e2%80%9c"), "“");
    EXPECT_EQ(ConnectionString::percentDecoded("%25"), "%");
    // A byte-order mark is a character like any other here.
    EXPECT_EQ(ConnectionString::percentDecoded("%EF%BB%BFx"), QString(QChar(0xFEFF)) + u'x');
    EXPECT_EQ(ConnectionString::percentDecoded("%00"), QString(QChar(0)));
    for (const char* bad : {"%", "%2", "%zz", "%C3", "%FF", "%ED%A0%80", "%C0%AF"}) {
        SCOPED_TRACE(bad);
        try {
            ConnectionString::percentDecoded(bad);
            ADD_FAILURE() << "decoded";
        } catch (const ConnectionStringError& error) {
            EXPECT_EQ(error.message(), percentMessage(bad));
        }
    }
}

TEST(ConnectionStringTest, ErrorsCompareByMessage) {
    EXPECT_EQ(ConnectionStringError("a"), ConnectionStringError("a"));
    EXPECT_FALSE(ConnectionStringError("a") == ConnectionStringError("b"));
}

TEST(ConnectionStringTest, EqualValuesHashEqual) {
    const auto a = ConnectionString::parse("postgres://u@h:5/d?x=1");
    const auto b = ConnectionString::parse("host=h port=5 user=u dbname=d x=1");
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    auto c = b;
    c.engine = DatabaseEngine::mysql;
    EXPECT_NE(a, c);
    auto d = b;
    d.password = QString();
    EXPECT_NE(a, d); // an empty password is present, not absent
}

} // namespace
} // namespace velto
