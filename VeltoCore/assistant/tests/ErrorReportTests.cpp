#include "VeltoCore/assistant/ErrorReport.h"

#include "MySQLClient/tests/MySQLTestSupport.h"
#include "PGClient/tests/PGTestSupport.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

PGError serverError(QString message, std::optional<QString> sqlState,
                    std::optional<QString> detail = std::nullopt,
                    std::optional<QString> context = std::nullopt) {
    PGError error(PGError::Kind::server, std::move(message));
    error.sqlState = std::move(sqlState);
    error.detail = std::move(detail);
    error.context = std::move(context);
    error.hint = QStringLiteral("A hint with \"quotes\".");
    error.position = 17;
    return error;
}

TEST(ErrorReport, PostgreSQLRuleBySQLStateClass) {
    struct Row {
        const char* name;
        PGError error;
        ErrorReport expected;
    };
    const QString hint = QStringLiteral("A hint with \"quotes\".");
    const Row rows[] = {
        {"data exception blanks the value and drops the detail",
         serverError(QStringLiteral("invalid input syntax for type integer: \"a\"\"b\""),
                     QStringLiteral("22P02"), QStringLiteral("d")),
         ErrorReport(QStringLiteral("invalid input syntax for type integer: \"…\""), std::nullopt,
                     hint, std::nullopt, QStringLiteral("22P02"), 17)},
        {"integrity keeps the message and blanks the context",
         serverError(QStringLiteral("duplicate key value violates unique constraint \"u_key\""),
                     QStringLiteral("23505"),
                     QStringLiteral("Key (email)=(a@b.org) already exists."),
                     QStringLiteral("SQL function \"f\" statement 1 with \"\"")),
         ErrorReport(QStringLiteral("duplicate key value violates unique constraint \"u_key\""),
                     std::nullopt, hint,
                     QStringLiteral("SQL function \"…\" statement 1 with \"…\""),
                     QStringLiteral("23505"), 17)},
        {"COPY context of another class",
         serverError(QStringLiteral("extra data after last expected column"),
                     QStringLiteral("22P04"), std::nullopt,
                     QStringLiteral("COPY t, line 1: \"1,\"\"x\"\",2\"")),
         ErrorReport(QStringLiteral("extra data after last expected column"), std::nullopt, hint,
                     QStringLiteral("COPY t, line 1: \"…\""), QStringLiteral("22P04"), 17)},
        {"COPY context of class 42 keeps message and detail",
         serverError(QStringLiteral("column \"x\" does not exist"), QStringLiteral("42703"),
                     QStringLiteral("d \"v\""), QStringLiteral("COPY t, line 2, column a: \"v\"")),
         ErrorReport(QStringLiteral("column \"x\" does not exist"), QStringLiteral("d \"v\""), hint,
                     QStringLiteral("COPY t, line 2, column a: \"…\""), QStringLiteral("42703"),
                     17)},
        {"other class keeps everything",
         serverError(QStringLiteral("relation \"users\" does not exist"), QStringLiteral("42P01"),
                     QStringLiteral("d \"v\""), QStringLiteral("PL/pgSQL function \"g\"")),
         ErrorReport(QStringLiteral("relation \"users\" does not exist"), QStringLiteral("d \"v\""),
                     hint, QStringLiteral("PL/pgSQL function \"g\""), QStringLiteral("42P01"), 17)},
        {"no SQLSTATE is another class",
         serverError(QStringLiteral("boom \"x\""), std::nullopt, QStringLiteral("\"y\"")),
         ErrorReport(QStringLiteral("boom \"x\""), QStringLiteral("\"y\""), hint, std::nullopt,
                     std::nullopt, 17)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ErrorReport(row.error), row.expected);
    }
    EXPECT_EQ(ErrorReport::blankDoubleQuoted(QStringLiteral("a \"\" b")), u"a \"…\" b");
}

TEST(ErrorReport, OtherEnginesBlankTheirOwnQuotingOfValues) {
    struct Row {
        const char* name;
        DatabaseEngine engine;
        PGError error;
        QString message;
    };
    const Row rows[] = {
        {"MariaDB duplicate entry", DatabaseEngine::mysql,
         serverError(QStringLiteral("Duplicate entry 'it''s@x.org' for key 'email'"),
                     QStringLiteral("23000")),
         QStringLiteral("Duplicate entry '…' for key '…'")},
        {"MySQL bad value of another class", DatabaseEngine::mysql,
         serverError(QStringLiteral("Incorrect integer value: 'abc' for column `n` at row 1"),
                     QStringLiteral("HY000")),
         QStringLiteral("Incorrect integer value: '…' for column `n` at row 1")},
        {"SQL Server duplicate key", DatabaseEngine::mssql,
         serverError(QStringLiteral("Cannot insert duplicate key row in object 'dbo.users' with "
                                    "unique index 'ux'. The duplicate key value is (a@b.org, 7)."),
                     QStringLiteral("23000")),
         QStringLiteral("Cannot insert duplicate key row in object '…' with unique index '…'. The "
                        "duplicate key value is (…).")},
        {"MongoDB duplicate key, any code", DatabaseEngine::mongodb,
         serverError(QStringLiteral("E11000 duplicate key error collection: app.users index: "
                                    "email_1 dup key: { email: \"a@b.org\" }"),
                     QStringLiteral("11000")),
         QStringLiteral("E11000 duplicate key error collection: app.users index: email_1 dup key: "
                        "{ … }")},
        {"MongoDB without a code", DatabaseEngine::mongodb,
         serverError(QStringLiteral("dup key: { _id: 1 }"), std::nullopt),
         QStringLiteral("dup key: { … }")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ErrorReport report(row.error, row.engine);
        EXPECT_EQ(report.message, row.message);
        EXPECT_EQ(report.hint, row.error.hint);
        EXPECT_EQ(report.position, 17);
    }
}

// Real servers' own wording, so the rules follow what they actually quote.
class ErrorReportServers : public ::testing::Test {};

TEST_F(ErrorReportServers, PostgreSQL15InvalidInputAndUniqueViolation) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    (void)host;
    auto connection = test::connectTo(*test::testServerConfig());
    const auto failure = [&](const QString& sql) {
        try {
            test::await(connection->queryAll(sql, std::nullopt));
        } catch (const PGError& error) {
            return error;
        }
        ADD_FAILURE() << "no error for " << sql.toStdString();
        return PGError();
    };
    const ErrorReport invalid(failure(QStringLiteral("SELECT 'ann@example.org'::integer")));
    EXPECT_EQ(invalid.message, u"invalid input syntax for type integer: \"…\"");
    EXPECT_EQ(invalid.sqlState, u"22P02");
    EXPECT_FALSE(invalid.message.contains(u"ann@"));

    test::await(
        connection->queryAll(QStringLiteral("CREATE TEMP TABLE report_people (email text UNIQUE);"
                                            "INSERT INTO report_people VALUES ('ann@example.org')"),
                             std::nullopt));
    const PGError raw =
        failure(QStringLiteral("INSERT INTO report_people VALUES ('ann@example.org')"));
    ASSERT_TRUE(raw.detail);
    EXPECT_TRUE(raw.detail->contains(u"Key (email)=(ann@example.org)"));
    const ErrorReport unique(raw);
    EXPECT_EQ(unique.sqlState, u"23505");
    EXPECT_EQ(unique.detail, std::nullopt);
    EXPECT_EQ(unique.message, raw.message);
    test::awaitDone(connection->close());
}

TEST_F(ErrorReportServers, MariaDBDuplicateEntryKeepsNoAddress) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_MARIADB_HOST");
    (void)host;
    using namespace std::chrono_literals;
    auto connection = test::wait(
        MySQLConnection::open(*test::serverConfig(test::Route::tcp), QStringLiteral("test")), 20s,
        "open");
    test::wait(connection->queryAll(
                   QStringLiteral("CREATE TEMPORARY TABLE report_people (email VARCHAR(80) "
                                  "UNIQUE)"),
                   std::nullopt),
               30s, "create");
    test::wait(
        connection->queryAll(QStringLiteral("INSERT INTO report_people VALUES ('ann@example.org')"),
                             std::nullopt),
        30s, "insert");
    PGError raw;
    try {
        test::wait(connection->queryAll(
                       QStringLiteral("INSERT INTO report_people VALUES ('ann@example.org')"),
                       std::nullopt),
                   30s, "insert again");
        FAIL() << "no duplicate";
    } catch (const PGError& error) {
        raw = error;
    }
    EXPECT_TRUE(raw.message.contains(u"ann@example.org")) << raw.message.toStdString();
    const ErrorReport report(raw, DatabaseEngine::mysql);
    EXPECT_FALSE(report.message.contains(u'@')) << report.message.toStdString();
    EXPECT_TRUE(report.message.startsWith(u"Duplicate entry '…'")) << report.message.toStdString();
    test::waitVoid(connection->close());
}

} // namespace
} // namespace velto
