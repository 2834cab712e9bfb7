// The MySQL/MariaDB and SQL Server role set-up against a scripted connection: exactly the
// statements each role sends, in order, and how failures end set-up. (SQL Server has no
// server here; these are the statements its row sends, checked by text.)

#include "VeltoCore/catalog/tests/ScriptedConnection.h"
#include "VeltoCore/session/SessionSetup.h"

#include "testsupport/RunTask.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Runs SessionSetup::applySettings once per row of a table and compares the connection's recorded
// statements, and any PGError thrown, with what the row expects. Each row holds both the inputs
// (engine, role, time-out, startup SQL, dry run) and the server's behaviour, given as the exact
// statements it refuses. A refused statement is answered with an error whose text starts with this
// prefix and ends with the statement, so a failure message shows which statement caused it. A
// separate test covers a time-out too large to convert, where nothing may reach the connection.
const QString kRejected = QStringLiteral("rejected");

// Rows fill this by position, so a new field belongs at the end, or every row has to change with
// it.
struct SetupCase {
    const char* name;
    DatabaseEngine engine;
    SessionSetup::Role role;
    // In seconds: 30 is expected as 30000 in max_execution_time and as 30 in max_statement_time.
    std::optional<int64_t> timeout;
    // Expected in `sent` with its outer whitespace trimmed and inner line breaks kept, as one
    // statement; text that is blank after trimming sends nothing.
    std::optional<QString> startupSQL;
    bool dryRun;
    // Matched against the whole statement text, so a listed statement is refused each time it is
    // sent. In the last SQL Server row this makes the closing statement fail, and the clean-up
    // attempt that repeats it fail too.
    QStringList rejected; ///< statements the server refuses
    // Includes the refused statements, since an attempt counts as sent.
    QStringList sent;
    // Empty when set-up is expected to succeed.
    std::optional<QString> failure; ///< the message set-up fails with
};

const SetupCase kCases[] = {
    {"MySQL primary takes max_execution_time in milliseconds",
     DatabaseEngine::mysql,
     SessionSetup::Role::primary,
     30,
     std::nullopt,
     false,
     {},
     {"SET SESSION max_execution_time = 30000"},
     std::nullopt},
    {"MariaDB primary falls back to max_statement_time in seconds",
     DatabaseEngine::mysql,
     SessionSetup::Role::primary,
     30,
     QStringLiteral("  SET @a = 1;\nSET @b = 2  \n"),
     false,
     {"SET SESSION max_execution_time = 30000"},
     {"SET SESSION max_execution_time = 30000", "SET SESSION max_statement_time = 30",
      "SET @a = 1;\nSET @b = 2"},
     std::nullopt},
    {"both time-out forms rejected: the second error, unwrapped, and no startup SQL",
     DatabaseEngine::mysql,
     SessionSetup::Role::primary,
     30,
     QStringLiteral("SET @a = 1"),
     false,
     {"SET SESSION max_execution_time = 30000", "SET SESSION max_statement_time = 30"},
     {"SET SESSION max_execution_time = 30000", "SET SESSION max_statement_time = 30"},
     QStringLiteral("rejected: SET SESSION max_statement_time = 30")},
    {"MySQL time-out of 0 or less sends nothing",
     DatabaseEngine::mysql,
     SessionSetup::Role::primary,
     0,
     QStringLiteral(" \n "),
     false,
     {},
     {},
     std::nullopt},
    {"MySQL meta gets the lock wait only",
     DatabaseEngine::mysql,
     SessionSetup::Role::meta,
     30,
     QStringLiteral("SET @a = 1"),
     false,
     {},
     {"SET SESSION lock_wait_timeout = 5"},
     std::nullopt},
    {"MySQL background gets the startup SQL but no time-out",
     DatabaseEngine::mysql,
     SessionSetup::Role::background,
     30,
     QStringLiteral("SET @a = 1"),
     false,
     {},
     {"SET @a = 1"},
     std::nullopt},
    {"MySQL dry run frames the startup SQL after the time-out",
     DatabaseEngine::mysql,
     SessionSetup::Role::primary,
     5,
     QStringLiteral("SET @a = 1"),
     true,
     {},
     {"SET SESSION max_execution_time = 5000", "START TRANSACTION", "SET @a = 1", "ROLLBACK"},
     std::nullopt},
    {"MySQL failing startup SQL in a dry run rolls back once more",
     DatabaseEngine::mysql,
     SessionSetup::Role::primary,
     std::nullopt,
     QStringLiteral("SET @a = 1"),
     true,
     {"SET @a = 1"},
     {"START TRANSACTION", "SET @a = 1", "ROLLBACK"},
     QStringLiteral("The connection’s startup SQL failed: rejected: SET @a = 1")},
    {"SQL Server meta gets the lock time-out only",
     DatabaseEngine::mssql,
     SessionSetup::Role::meta,
     30,
     QStringLiteral("SET NOCOUNT ON"),
     false,
     {},
     {"SET LOCK_TIMEOUT 5000"},
     std::nullopt},
    {"SQL Server primary sends no statement time-out",
     DatabaseEngine::mssql,
     SessionSetup::Role::primary,
     30,
     QStringLiteral("\nSET NOCOUNT ON\n"),
     false,
     {},
     {"SET NOCOUNT ON"},
     std::nullopt},
    {"SQL Server dry run frames the startup SQL",
     DatabaseEngine::mssql,
     SessionSetup::Role::background,
     std::nullopt,
     QStringLiteral("SET NOCOUNT ON"),
     true,
     {},
     {"BEGIN TRANSACTION", "SET NOCOUNT ON", "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"},
     std::nullopt},
    {"SQL Server failing closing statement fails the dry run as startup SQL",
     DatabaseEngine::mssql,
     SessionSetup::Role::primary,
     std::nullopt,
     QStringLiteral("SET NOCOUNT ON"),
     true,
     {"IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"},
     {"BEGIN TRANSACTION", "SET NOCOUNT ON", "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION",
      "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"},
     QStringLiteral("The connection’s startup SQL failed: rejected: IF @@TRANCOUNT > 0 "
                    "ROLLBACK TRANSACTION")},
};

} // namespace

// The rows share one test, so SCOPED_TRACE names the row in a failure.
TEST(SessionSetupRows, SendsTheRoleStatementsOfMySQLAndSQLServer) {
    for (const SetupCase& row : kCases) {
        SCOPED_TRACE(row.name);
        // A fresh connection for each row, so `sent` starts empty and the list comparison below
        // covers this row alone.
        auto connection = std::make_shared<ScriptedConnection>();
        const QStringList rejected = row.rejected;
        // Captures the list by value, so the responder doesn't depend on the loop's local
        // variable.
        connection->responder = [rejected](const QString& sql) -> ScriptedConnection::Reply {
            if (rejected.contains(sql)) {
                return serverError("HY000", qUtf8Printable(kRejected + ": " + sql));
            }
            return QList<PGStatementResult>{PGStatementResult()};
        };
        ConnectionProfile profile;
        profile.setEngine(row.engine);
        profile.statementTimeout = row.timeout;
        profile.startupSQL = row.startupSQL;
        // Stays empty when set-up succeeds; an exception other than PGError isn't caught here and
        // fails the test.
        std::optional<PGError> failure;
        try {
            runTask(SessionSetup::applySettings(profile, connection, row.role, row.dryRun));
        } catch (const PGError& error) {
            failure = error;
        }
        // Compares order and count too, so an extra, missing or repeated statement fails the row.
        EXPECT_EQ(connection->sent, row.sent);
        // An ASSERT, because the code below dereferences row.failure once `failure` is set; a
        // mismatch ends the test and leaves the later rows unrun.
        ASSERT_EQ(failure.has_value(), row.failure.has_value())
            << (failure ? failure->message.toStdString() : std::string());
        if (failure) {
            EXPECT_EQ(failure->message, *row.failure);
            // Wrapped errors carry kind and message only; the time-out's error is unchanged.
            EXPECT_EQ(failure->sqlState.has_value() ? *failure->sqlState : QString(),
                      failure->message.startsWith("The connection") ? QString() : "HY000");
        }
    }
}

// The responder accepts every statement, so the expected error can't come from a refusal by the
// server.
TEST(SessionSetupRows, ATimeOutBeyondMillisecondsIsRefusedBeforeAnythingIsSent) {
    auto connection = std::make_shared<ScriptedConnection>();
    connection->responder = [](const QString&) -> ScriptedConnection::Reply {
        return QList<PGStatementResult>{PGStatementResult()};
    };
    ConnectionProfile profile;
    profile.setEngine(DatabaseEngine::mysql);
    // The smallest whole number of seconds that overflows int64_t in milliseconds:
    // 9223372036854775807 / 1000 + 1 is 9223372036854776, and a thousand times that is
    // 9223372036854776000, just above the maximum.
    profile.statementTimeout = std::numeric_limits<int64_t>::max() / 1000 + 1;
    EXPECT_THROW(runTask(SessionSetup::applySettings(profile, connection,
                                                     SessionSetup::Role::primary, false)),
                 PGError);
    EXPECT_TRUE(connection->sent.isEmpty());
}
