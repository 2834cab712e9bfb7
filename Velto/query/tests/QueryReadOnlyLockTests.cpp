// The read-only lock as a locked window's Run All meets it, through the real session: what
// the text says doesn't decide it. The real PostgreSQL, MariaDB and SQLite; SQL Server on the
// scripted TDS peer (tds_peer.py, written from [MS-TDS]), whose log shows what was sent.

#include "Velto/query/tests/QueryTestSupport.h"

#include "MSSQLClient/tests/TDSPeer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

const QString kLifted = QString::fromUtf8("turned off this connection’s read-only mode");

#define VELTO_REQUIRE_SESSION(var, make, what)                                                     \
    auto var = (make);                                                                             \
    if (!var) {                                                                                    \
        if (::velto::test::inCI()) {                                                               \
            FAIL() << what << " is not set: the test server did not start";                        \
        }                                                                                          \
        GTEST_SKIP() << what << " is not set; run scripts/test-servers start";                     \
    }

// Runs `text` with Run All on the locked session; the tab once the run is over.
Tab runLocked(const std::shared_ptr<DatabaseSession>& session, const QString& text) {
    Tab tab = makeTab(session, text);
    tab->run(true);
    awaitRun(*tab.model);
    return tab;
}

std::string errorOf(const StatementRunRef& run) {
    return run->status().error ? run->status().error->message.toStdString() : std::string();
}

void lock(DatabaseSession& session) {
    runTask(session.setReadOnly(true, 0s));
    ASSERT_TRUE(session.isReadOnly());
}

void unlock(DatabaseSession& session) {
    runTask(session.setReadOnly(false, 600s));
}

} // namespace

// A locked PostgreSQL window ran `begin` / `set U&"transaction\005fread\005fonly" = off` /
// `insert` / `commit` with all four ✓ and the row written under "Read-only": the check in
// front compares the text with the settings' names, and the lock isn't put back inside an
// open block. The server's own mode is read after each statement now.
TEST(QueryReadOnlyLock, APostgresStatementThatTurnsTheModeOffStopsTheRun) {
    VELTO_REQUIRE_PG_SESSION(session);
    const QString table = uniqueName("velto_lock");
    runTask(
        session->queryOnPrimary("CREATE TABLE " + table + " (n int, label text)", std::nullopt));
    lock(*session);
    struct Row {
        const char* name;
        QString text;
        QStringList statuses;
        QString opening; // the statement the failure names, as it begins
        bool rolledBack;
    };
    const Row rows[] = {
        {"in a block, by a U& name",
         "begin;\nset U&\"transaction\\005fread\\005fonly\" = off;\ninsert into " + table +
             " values (50, 'bypass');\ncommit;",
         {"done", "failed", "skipped", "skipped"},
         QString::fromUtf8("“set U&\"transaction\\005fread\\005fonly\" = off”"),
         true},
        {"the default, by a name put together",
         "select set_config('default_transaction' || '_read_only', 'off', false);\ninsert into " +
             table + " values (51, 'bypass');",
         {"failed", "skipped"},
         QString::fromUtf8("“select set_config('default_transaction' || '_read_only',"),
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tab tab = runLocked(session, row.text);
        EXPECT_EQ(statusNames(tab->runs()), row.statuses);
        const StatementRunRef lifted = tab->runs()[row.statuses.indexOf("failed")];
        ASSERT_TRUE(lifted->status().error);
        EXPECT_EQ(lifted->status().error->kind, PGError::Kind::unsupported);
        const QString message = lifted->status().error->message;
        EXPECT_TRUE(message.startsWith(row.opening)) << message.toStdString();
        EXPECT_TRUE(message.contains(kLifted)) << message.toStdString();
        EXPECT_EQ(message.contains("The open transaction was rolled back"), row.rolledBack)
            << message.toStdString();
        EXPECT_EQ(scalar(*session, "SELECT count(*) FROM " + table), "0");
        EXPECT_TRUE(session->isReadOnly());
        EXPECT_EQ(session->transactionStatus(), PGTransactionStatus::idle);
        // The lock is in force again: the next statement can't write either.
        Tab after = runLocked(session, "insert into " + table + " values (52, 'later')");
        EXPECT_EQ(statusNames(after->runs()), QStringList{"failed"});
        EXPECT_EQ(after->runs()[0]->status().error->sqlState, QStringLiteral("25006"))
            << errorOf(after->runs()[0]);
    }
    unlock(*session);
    runTask(session->queryOnPrimary("DROP TABLE " + table, std::nullopt));
    session->disconnect();
}

// PostgreSQL's read-only mode lets large-object writes, COPY with a program or a server file
// and ALTER SYSTEM through: `select lo_unlink(<oid>)` deleted a large object under "You can’t
// change anything on this connection yet". The locked session refuses them itself.
TEST(QueryReadOnlyLock, PostgresWritesTheServersModeAllowsAreRefused) {
    VELTO_REQUIRE_PG_SESSION(session);
    const QString oid = scalar(*session, "SELECT lo_from_bytea(0, 'kept')").value_or(QString());
    ASSERT_FALSE(oid.isEmpty());
    lock(*session);
    struct Row {
        const char* name;
        QString text;
        const char* what;
    };
    const Row rows[] = {
        {"lo_unlink", "select lo_unlink(" + oid + ")", "lo_unlink"},
        {"lo_put", "select lo_put(" + oid + ", 0, 'x')", "lo_put"},
        {"lo_from_bytea", "select lo_from_bytea(0, 'new')", "lo_from_bytea"},
        {"lo_create in a DO block", "do $$ begin perform lo_create(0); end $$", "lo_create"},
        {"copy to a program", "copy (select 1) to program 'true'", "COPY … TO PROGRAM"},
        {"copy to a server file", "copy (select 1) to '/tmp/velto-lock.csv'",
         "COPY … TO a server file"},
        {"alter system", "alter system set work_mem = '8MB'", "ALTER SYSTEM"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tab tab = runLocked(session, row.text);
        EXPECT_EQ(statusNames(tab->runs()), QStringList{"failed"});
        EXPECT_EQ(errorOf(tab->runs()[0]),
                  "This connection is read-only: " + std::string(row.what) +
                      " isn’t allowed. Unlock it in the toolbar to make changes.");
    }
    EXPECT_EQ(scalar(*session, "SELECT convert_from(lo_get(" + oid + "), 'UTF8')"), "kept");
    unlock(*session);
    runTask(session->queryOnPrimary("SELECT lo_unlink(" + oid + ")", std::nullopt));
    session->disconnect();
}

// A locked MariaDB window ran `execute immediate concat('SET SESSION TRANSACTION READ ',
// 'WRITE')` ✓ and every later statement wrote under "Read-only": the lock was sent once. The
// server's session trackers now say, in each OK packet, what a statement changed.
TEST(QueryReadOnlyLock, AMariaDBStatementThatTurnsTheModeOffStopsTheRun) {
    VELTO_REQUIRE_SESSION(session, mariadbSession(), "VELTO_TEST_MARIADB_*");
    const QString table = uniqueName("velto_lock");
    runTask(session->queryOnPrimary("CREATE TABLE " + table + " (n int)", std::nullopt));
    lock(*session);
    struct Row {
        const char* name;
        QString lift;
        QStringList statuses;
        bool rolledBack;
        const char* says = nullptr; // the failure's words; none: the lift's
    };
    const Row rows[] = {
        {"the session's mode",
         "execute immediate concat('SET SESSION TRANSACTION READ ', 'WRITE')",
         {"failed", "skipped"},
         false},
        // EXECUTE runs inside a read-only transaction the window opens: the one it began
        // goes with that transaction's rollback, and nothing of the user's was open.
        {"a read-write transaction",
         "execute immediate 'start transaction read write'",
         {"failed", "skipped", "skipped"},
         false},
        // Inside that transaction the server refuses it itself.
        {"the next transaction's mode",
         "execute immediate 'set transaction read write'",
         {"failed", "skipped"},
         false,
         "Transaction characteristics can't be changed while a transaction is in progress"},
        {"a tracker switched off",
         "execute immediate concat('set session session_track_system', '_variables = ''''')",
         {"failed", "skipped"},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString text = row.lift + ";\ninsert into " + table + " values (1);";
        if (row.statuses.size() == 3) {
            text += "\ncommit;";
        }
        Tab tab = runLocked(session, text);
        EXPECT_EQ(statusNames(tab->runs()), row.statuses);
        const std::string message = errorOf(tab->runs()[0]);
        EXPECT_NE(message.find(row.says ? std::string(row.says) : kLifted.toStdString()),
                  std::string::npos)
            << message;
        EXPECT_EQ(message.find("The open transaction was rolled back") != std::string::npos,
                  row.rolledBack)
            << message;
        EXPECT_EQ(scalar(*session, "SELECT count(*) FROM " + table), "0");
        EXPECT_TRUE(session->isReadOnly());
        // For good: the window's later statements are refused by the server again.
        Tab after = runLocked(session, "insert into " + table + " values (2)");
        EXPECT_EQ(statusNames(after->runs()), QStringList{"failed"});
        EXPECT_NE(errorOf(after->runs()[0]).find("READ ONLY"), std::string::npos)
            << errorOf(after->runs()[0]);
    }
    // What the trackers report as a change they don't name is asked about, not taken as a lift.
    Tab harmless = runLocked(session, "set @velto_x = 1; select @velto_x");
    EXPECT_EQ(statusNames(harmless->runs()), (QStringList{"done", "done"}));
    unlock(*session);
    runTask(session->queryOnPrimary("DROP TABLE " + table, std::nullopt));
    session->disconnect();
}

// SQLite ends a comment at the first "*/", where the check in front reads a nested one to
// the last: `PRAGMA /* /* */ query_only = 0 /* */` turned the lock off. query_only is read
// back after each statement now.
TEST(QueryReadOnlyLock, ASQLiteStatementThatTurnsTheModeOffStopsTheRun) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto session = sqliteSession(dir.filePath("lock.sqlite"));
    ASSERT_EQ(session->state().kind, DatabaseSession::State::Kind::connected);
    runTask(session->queryOnPrimary("CREATE TABLE t (n int)", std::nullopt));
    lock(*session);
    Tab tab = runLocked(session, "begin;\nPRAGMA /* /* */ query_only = 0 /* */;\ninsert into t "
                                 "values (1);\ncommit;");
    EXPECT_EQ(statusNames(tab->runs()), (QStringList{"done", "failed", "skipped", "skipped"}));
    const std::string message = errorOf(tab->runs()[1]);
    EXPECT_NE(message.find(kLifted.toStdString()), std::string::npos) << message;
    EXPECT_NE(message.find("The open transaction was rolled back"), std::string::npos) << message;
    EXPECT_EQ(scalar(*session, "PRAGMA query_only"), "1");
    EXPECT_EQ(scalar(*session, "SELECT count(*) FROM t"), "0");
    EXPECT_EQ(session->transactionStatus(), PGTransactionStatus::idle);
    session->disconnect();
}

// A locked SQL Server window sent `p_delete_all;`, `dbo.p_purge @all = 1` and `sp_rename` as
// batches: a batch that begins with a procedure's name is a call, which the write check
// didn't see. SQL Server has no read-only mode here, so the check is the whole lock.
TEST(QueryReadOnlyLock, SQLServerCallsWithoutExecAreRefused) {
    QFile replies(QStringLiteral(VELTO_SOURCE_DIR
                                 "/VeltoCore/catalog/tests/data/mssql_catalog_replies.json"));
    ASSERT_TRUE(replies.open(QIODevice::ReadOnly));
    TDSPeer peer(QJsonObject{{"catalog", QJsonDocument::fromJson(replies.readAll()).array()},
                             {"database", "shop"}});
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("Locked SQL Server");
    profile.setEngine(DatabaseEngine::mssql);
    profile.host = QStringLiteral("127.0.0.1");
    profile.port = peer.port();
    profile.user = QStringLiteral("sa");
    profile.database = QStringLiteral("shop");
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    profile.readOnlyOverride = false;
    auto session = DatabaseSession::create(profile, profile.pgConfig("secret", std::nullopt));
    runTask(session->connect(), 30s, "connect");
    ASSERT_EQ(session->state().kind, DatabaseSession::State::Kind::connected);
    lock(*session);
    const QStringList refused = {"p_delete_all;", "dbo.p_purge @all = 1", "sp_rename 't', 't2';",
                                 "with x as (select 1 as a) select * into newt from x",
                                 // Sent: the SELECT … INTO continued the declaration.
                                 "declare @a int select * into newt4 from t"};
    for (const QString& text : refused) {
        SCOPED_TRACE(text.toStdString());
        Tab tab = runLocked(session, text);
        EXPECT_EQ(statusNames(tab->runs()), QStringList{"failed"});
        EXPECT_NE(errorOf(tab->runs()[0]).find("This connection is read-only: "), std::string::npos)
            << errorOf(tab->runs()[0]);
    }
    for (const QJsonObject& batch : peer.events(QStringLiteral("batch"))) {
        const QString sent = batch[QStringLiteral("text")].toString();
        for (const QString& text : refused) {
            EXPECT_FALSE(sent.contains(text.chopped(text.endsWith(u';') ? 1 : 0)))
                << sent.toStdString();
        }
    }
    session->disconnect();
}
