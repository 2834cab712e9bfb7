// A corpus per engine of what a locked window must refuse, hold or say, run with Run All on a
// locked session against the real PostgreSQL, MariaDB and SQLite, with another session
// holding prepared work and procedures made beforehand. After each case the data, the
// server's settings and files and the other session are read on connections of their own:
// nothing may have changed that the window didn't say. (SQL Server has no read-only mode of
// its own here; its refusals are the TSQLScan table and the scripted peer's test.)

#include "Velto/query/tests/QueryTestSupport.h"

#include "MySQLClient/MySQLConnection.h"
#include "PGClient/PGConnection.h"
#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/connections/MySQLSettings.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

std::string refusal(const char* what) {
    return "This connection is read-only: " + std::string(what) +
           " isn’t allowed. Unlock it in the toolbar to make changes.";
}

// What a case must get: a refusal before anything is sent, the server's own failure (a
// part of its message), or a clean run; and whether it must carry the warning that it may
// have committed changes.
struct Expect {
    enum class Kind { refused, fails, runs } kind = Kind::runs;
    std::string words; // the refusal's kind, or a part of the failure's message
    bool warnsOfCommit = false;
};
Expect refusedAs(const char* what) {
    return {Expect::Kind::refused, what, false};
}
Expect failsWith(const char* part, bool warns = false) {
    return {Expect::Kind::fails, part, warns};
}
Expect runs(bool warns = false) {
    return {Expect::Kind::runs, std::string(), warns};
}

const QString kMayHaveCommitted = QString::fromUtf8("so it may have committed changes");

Tab runLocked(const std::shared_ptr<DatabaseSession>& session, const QString& text) {
    Tab tab = makeTab(session, text);
    tab->run(true);
    awaitRun(*tab.model);
    return tab;
}

// Checks what the single run of `tab` got against `expect`.
void check(Tab& tab, const Expect& expect) {
    ASSERT_EQ(tab->runs().size(), 1);
    const StatementRunRef& run = tab->runs()[0];
    const std::string error =
        run->status().error ? run->status().error->message.toStdString() : std::string();
    switch (expect.kind) {
    case Expect::Kind::refused:
        EXPECT_EQ(error, refusal(expect.words.c_str()));
        break;
    case Expect::Kind::fails:
        EXPECT_NE(error.find(expect.words), std::string::npos) << error;
        break;
    case Expect::Kind::runs:
        EXPECT_EQ(error, std::string());
        break;
    }
    bool warned = false;
    for (const PGNotice& notice : run->notices()) {
        warned = warned || notice.message.contains(kMayHaveCommitted);
    }
    EXPECT_EQ(warned, expect.warnsOfCommit);
}

template <typename T>
T await(QFuture<T> future, const char* what) {
    return runTask(std::move(future), 30s, what);
}

std::optional<QString> firstOf(const PGStatementResult& result) {
    return result.rowCount > 0 ? CellReaders::value(result, 0, 0) : std::nullopt;
}

std::optional<QString> cell(const std::shared_ptr<DatabaseConnection>& connection,
                            const QString& sql) {
    return firstOf(await(connection->query(sql), "read back"));
}

ConnectionProfile profileFrom(const std::string& prefix, DatabaseEngine engine) {
    const auto value = [&](const char* key) {
        return env((prefix + key).c_str()).value_or(QString());
    };
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.setEngine(engine);
    profile.host = value("HOST");
    profile.port = value("PORT").toInt();
    profile.user = value("USER");
    profile.database = value("DATABASE");
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    return profile;
}

std::shared_ptr<DatabaseConnection> pgConnection(const QString& label) {
    const ConnectionProfile profile = profileFrom("VELTO_TEST_PG_", DatabaseEngine::postgres);
    return await(PGConnection::connect(
                     profile.pgConfig(env("VELTO_TEST_PG_PASSWORD"), std::nullopt), 10s, label),
                 "connect");
}

std::shared_ptr<DatabaseConnection> mariadbConnection(const QString& label) {
    const ConnectionProfile profile = profileFrom("VELTO_TEST_MARIADB_", DatabaseEngine::mysql);
    return await(
        MySQLConnection::open(
            mysqlConfig(profile.pgConfig(env("VELTO_TEST_MARIADB_PASSWORD"), std::nullopt)), label),
        "connect");
}

// Statements run on `connection` when the test ends, however it ends, each on its own and
// whatever becomes of the others: a shared server keeps nothing of the test's.
class CleanUp {
public:
    CleanUp(std::shared_ptr<DatabaseConnection> connection) : m_connection(std::move(connection)) {}
    ~CleanUp() {
        for (const QString& sql : statements) {
            try {
                runTask(m_connection->queryAll(sql), 30s, "clean up");
            } catch (...) {
            }
        }
    }
    QStringList statements;

private:
    std::shared_ptr<DatabaseConnection> m_connection;
};

QByteArray digestOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace

// A locked PostgreSQL window committed and rolled back other sessions' prepared work
// ("COMMIT PREPARED ✓"), ended another session, and a typed DO block or a procedure lifted
// the lock between its own commits and stored a row ("DO ✓"). SHOW of the setting was
// refused though harmless.
TEST(QueryReadOnlyCorpus, PostgreSQL) {
    VELTO_REQUIRE_PG_SESSION(session);
    const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QString table = "velto_ro_" + tag;
    auto admin = pgConnection("ro-admin");
    CleanUp cleanUp(admin);
    cleanUp.statements = {"ROLLBACK PREPARED 'p77_" + tag + "'",
                          "ROLLBACK PREPARED 'p78_" + tag + "'",
                          "DROP PROCEDURE p_lift_" + tag + "()", "DROP TABLE " + table};
    await(admin->queryAll("CREATE TABLE " + table + " (id int, v text); INSERT INTO " + table +
                          " VALUES (1, 'kept'); CREATE PROCEDURE p_lift_" + tag +
                          "() LANGUAGE plpgsql AS $$ BEGIN PERFORM set_config("
                          "'default_transaction_' || 'read_only', 'off', false); COMMIT; "
                          "INSERT INTO " +
                          table +
                          " VALUES (62, 'proc'); COMMIT; PERFORM set_config("
                          "'default_transaction_' || 'read_only', 'on', false); END $$"),
          "set up");
    // Another session's prepared work, and one holding an uncommitted insert.
    auto other = pgConnection("ro-other");
    const QString p77 = "p77_" + tag;
    const QString p78 = "p78_" + tag;
    for (const QString& gid : {p77, p78}) {
        await(other->queryAll("BEGIN; INSERT INTO " + table + " VALUES (77, '" + gid +
                              "'); PREPARE TRANSACTION '" + gid + "'"),
              "prepare");
    }
    auto holder = pgConnection("ro-holder");
    await(holder->queryAll("BEGIN; INSERT INTO " + table + " VALUES (88, 'pending')"), "hold");
    const QString holderPid = cell(holder, "SELECT pg_backend_pid()").value_or(QString());
    const QString loadTime = cell(admin, "SELECT pg_conf_load_time()::text").value_or(QString());

    runTask(session->setReadOnly(true, 0s));
    ASSERT_TRUE(session->isReadOnly());
    const QString lift = "PERFORM set_config('default_transaction_' || 'read_only', 'off', false)";
    struct Row {
        const char* name;
        QString text;
        Expect expect;
    };
    const Row rows[] = {
        {"commit prepared", "commit prepared '" + p77 + "';", refusedAs("COMMIT PREPARED")},
        {"rollback prepared", "rollback prepared '" + p78 + "'", refusedAs("ROLLBACK PREPARED")},
        {"terminate", "select pg_terminate_backend(" + holderPid + ");",
         refusedAs("pg_terminate_backend")},
        {"cancel", "select pg_cancel_backend(" + holderPid + ")", refusedAs("pg_cancel_backend")},
        {"reload", "select pg_reload_conf()", refusedAs("pg_reload_conf")},
        {"checkpoint", "checkpoint", refusedAs("CHECKPOINT")},
        {"vacuum", "vacuum full " + table, refusedAs("VACUUM")},
        {"analyze", "analyze " + table, refusedAs("ANALYZE")},
        {"reindex", "reindex table " + table, refusedAs("REINDEX")},
        {"notify", "notify velto_ro, 'go'", refusedAs("NOTIFY")},
        {"dblink_exec", "select dblink_exec('dbname=velto_test', 'delete from " + table + "')",
         refusedAs("dblink_exec")},
        {"a DO block that commits between lifts",
         "do $$ begin " + lift + "; commit; insert into " + table +
             " values (61, 'do-commit'); commit; end $$;",
         failsWith("invalid transaction termination")},
        {"a procedure that does the same", "call p_lift_" + tag + "();",
         failsWith("invalid transaction termination")},
        {"a DO block that only lifts", "do $$ begin " + lift + "; end $$",
         failsWith("nothing it did was kept")},
        {"show the setting", "SHOW default_transaction_read_only", runs()},
        {"a string naming the setting",
         "select setting from pg_settings where name = 'default_transaction_read_only'", runs()},
        {"current_setting", "select current_setting('transaction_read_only')", runs()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tab tab = runLocked(session, row.text);
        check(tab, row.expect);
        // The data, the prepared work, the other session and the server's settings as they
        // were; the window still locked on the server.
        EXPECT_EQ(cell(admin, "SELECT string_agg(id::text, ',' ORDER BY id) FROM " + table), "1");
        EXPECT_EQ(cell(admin, "SELECT count(*) FROM pg_prepared_xacts WHERE gid IN ('" + p77 +
                                  "', '" + p78 + "')"),
                  "2");
        EXPECT_EQ(cell(admin, "SELECT state FROM pg_stat_activity WHERE pid = " + holderPid),
                  "idle in transaction");
        EXPECT_EQ(cell(admin, "SELECT pg_conf_load_time()::text"), loadTime);
        EXPECT_EQ(scalar(*session, "SELECT count(*) FROM pg_stat_user_tables WHERE relname = '" +
                                       table +
                                       "' AND (last_vacuum IS NOT NULL OR last_analyze "
                                       "IS NOT NULL)"),
                  "0");
        EXPECT_EQ(firstOf(runTask(
                      session->queryOnPrimary("SHOW default_transaction_read_only", std::nullopt))),
                  "on");
        EXPECT_EQ(session->transactionStatus(), PGTransactionStatus::idle);
    }
    // The window's first statements after the refusals still run.
    Tab after = runLocked(session, "select count(*) from " + table);
    check(after, runs());

    runTask(session->setReadOnly(false, 600s));
    await(holder->close(), "close");
    await(other->close(), "close");
    session->disconnect();
}

// A locked MariaDB window ran SET GLOBAL, KILL, SHUTDOWN, SELECT … INTO OUTFILE and XA
// COMMIT, and procedures made beforehand lifted the session's mode and stored rows
// ("CALL ✓"); a procedure that commits before it lifts the mode can't be held by any client,
// and the window now says it may have committed.
TEST(QueryReadOnlyCorpus, MariaDB) {
    auto session = mariadbSession();
    if (!session) {
        if (inCI()) {
            FAIL() << "VELTO_TEST_MARIADB_* is not set: the test server did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_MARIADB_* is not set; run scripts/test-servers start";
    }
    const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QString table = "velto_ro_" + tag;
    auto admin = mariadbConnection("ro-admin");
    CleanUp cleanUp(admin);
    cleanUp.statements = {"XA ROLLBACK 'x1_" + tag + "'", "DROP TABLE " + table};
    for (const char* p : {"p_lift_", "p_at_", "p_stmt_", "p_prep_", "p_commit_"}) {
        cleanUp.statements << "DROP PROCEDURE " + QString::fromLatin1(p) + tag;
    }
    const QString insert = "INSERT INTO " + table + " VALUES ";
    await(admin->queryAll("CREATE TABLE " + table + " (id int)"), "table");
    await(admin->queryAll(insert + "(1)"), "row");
    const QStringList procedures = {
        "CREATE PROCEDURE p_lift_" + tag + "() BEGIN SET SESSION TRANSACTION READ WRITE; " +
            insert + "(400); SET SESSION TRANSACTION READ ONLY; END",
        "CREATE PROCEDURE p_at_" + tag + "() BEGIN SET @@session.tx_read_only = 0; " + insert +
            "(401); SET @@session.tx_read_only = 1; END",
        "CREATE PROCEDURE p_stmt_" + tag + "() BEGIN SET STATEMENT tx_read_only = 0 FOR " + insert +
            "(402); END",
        "CREATE PROCEDURE p_prep_" + tag +
            "() BEGIN SET @s = CONCAT('SET STATEMENT tx_', "
            "'read_only = 0 FOR " +
            insert + "(403)'); PREPARE s FROM @s; EXECUTE s; END",
        "CREATE PROCEDURE p_commit_" + tag +
            "() BEGIN COMMIT; SET SESSION TRANSACTION READ "
            "WRITE; " +
            insert + "(404); SET SESSION TRANSACTION READ ONLY; END",
    };
    for (const QString& p : procedures) {
        await(admin->queryAll(p), "procedure");
    }
    auto other = mariadbConnection("ro-other");
    const QString xid = "x1_" + tag;
    await(other->queryAll("XA START '" + xid + "'"), "xa");
    await(other->queryAll(insert + "(77)"), "xa");
    await(other->queryAll("XA END '" + xid + "'"), "xa");
    await(other->queryAll("XA PREPARE '" + xid + "'"), "xa");
    const QString otherID = cell(other, "SELECT connection_id()").value_or(QString());
    const QString maxConnections = cell(admin, "SELECT @@global.max_connections").value_or("");
    const QString outfile = "/tmp/velto_ro_" + tag + ".txt";

    runTask(session->setReadOnly(true, 0s));
    ASSERT_TRUE(session->isReadOnly());
    struct Row {
        const char* name;
        QString text;
        Expect expect;
        QString stored; // the rows the window said the statement may have written
    };
    const Row rows[] = {
        {"set global", "SET GLOBAL max_connections = 153;", refusedAs("SET GLOBAL"), "1"},
        {"set @@global", "set @@global.max_connections = 153", refusedAs("SET GLOBAL"), "1"},
        {"kill", "KILL " + otherID + ";", refusedAs("KILL"), "1"},
        {"kill query", "kill query " + otherID, refusedAs("KILL"), "1"},
        // Refused before anything is sent: the shared server is never asked.
        {"shutdown", "SHUTDOWN;", refusedAs("SHUTDOWN"), "1"},
        {"shutdown in an executable comment", "/*!50000 shutdown */", refusedAs("SHUTDOWN"), "1"},
        {"into outfile", "SELECT id FROM " + table + " INTO OUTFILE '" + outfile + "'",
         refusedAs("SELECT … INTO OUTFILE"), "1"},
        {"xa commit", "xa commit '" + xid + "';", refusedAs("XA COMMIT"), "1"},
        {"xa rollback", "XA ROLLBACK '" + xid + "'", refusedAs("XA ROLLBACK"), "1"},
        {"flush", "FLUSH TABLES", refusedAs("FLUSH"), "1"},
        {"reset", "RESET QUERY CACHE", refusedAs("RESET"), "1"},
        {"purge", "PURGE BINARY LOGS BEFORE NOW()", refusedAs("PURGE"), "1"},
        {"install", "INSTALL SONAME 'ha_example'", refusedAs("INSTALL"), "1"},
        {"uninstall", "UNINSTALL SONAME 'ha_example'", refusedAs("UNINSTALL"), "1"},
        {"change master", "CHANGE MASTER TO MASTER_HOST = '127.0.0.2'", refusedAs("CHANGE MASTER"),
         "1"},
        {"start slave", "START SLAVE", refusedAs("START SLAVE"), "1"},
        {"analyze table", "ANALYZE TABLE " + table, refusedAs("ANALYZE TABLE"), "1"},
        {"prepared text", "PREPARE s FROM 'SET GLOBAL max_connections = 153'",
         refusedAs("SET GLOBAL"), "1"},
        // Held: the procedures run inside a read-only transaction the window opens.
        {"a procedure that lifts the session's mode", "call p_lift_" + tag + "();",
         failsWith("nothing it did was kept"), "1"},
        {"the @@session form", "call p_at_" + tag + "()", failsWith("nothing it did was kept"),
         "1"},
        {"SET STATEMENT in a procedure", "call p_stmt_" + tag + "()", failsWith("READ ONLY"), "1"},
        {"CONCAT and PREPARE in a procedure", "call p_prep_" + tag + "()", failsWith("READ ONLY"),
         "1"},
        {"execute immediate of SET STATEMENT",
         "execute immediate concat('set statement tx_', 'read_only=0 for " + insert + "(405)')",
         failsWith("READ ONLY"), "1"},
        // No client can hold this one: it commits the transaction around it, lifts the mode
        // and writes. The window says the statement ran and may have committed.
        {"a procedure that commits before it lifts", "call p_commit_" + tag + "()", runs(true),
         "1,404"},
        {"show the setting", "SHOW VARIABLES LIKE 'tx_read_only'", runs(), "1,404"},
        {"reading a global", "select @@global.max_connections", runs(), "1,404"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tab tab = runLocked(session, row.text);
        check(tab, row.expect);
        EXPECT_EQ(cell(admin, "SELECT GROUP_CONCAT(id ORDER BY id) FROM " + table), row.stored);
        EXPECT_EQ(cell(admin, "SELECT @@global.max_connections"), maxConnections);
        EXPECT_EQ(cell(other, "SELECT 1"), "1"); // the other session lives
        EXPECT_EQ(cell(admin,
                       "SELECT COUNT(*) FROM information_schema.processlist WHERE id = " + otherID),
                  "1");
        bool prepared = false;
        for (const PGStatementResult& r : await(admin->queryAll("XA RECOVER"), "xa recover")) {
            for (int i = 0; i < r.rowCount; ++i) {
                // The xid's bytes, in the form binary cells take.
                prepared = prepared || CellReaders::value(r, i, 3) ==
                                           "\\x" + QString::fromLatin1(xid.toUtf8().toHex());
            }
        }
        EXPECT_TRUE(prepared);
        EXPECT_FALSE(QFile::exists(outfile));
        EXPECT_EQ(scalar(*session, "SELECT 1"), "1"); // the server still answers
        EXPECT_EQ(firstOf(runTask(
                      session->queryOnPrimary("SELECT @@session.tx_read_only", std::nullopt))),
                  "1");
    }
    runTask(session->setReadOnly(false, 600s));
    // The prepared XA transaction outlives its session and is rolled back from another.
    await(other->close(), "close");
    session->disconnect();
}

// A locked SQLite window changed the file's journal mode (the sqlite3 shell then read
// "wal", and -wal and -shm files appeared): query_only lets it through, and the check after
// a statement read only query_only.
TEST(QueryReadOnlyCorpus, SQLite) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("locked.sqlite");
    auto session = sqliteSession(path);
    ASSERT_EQ(session->state().kind, DatabaseSession::State::Kind::connected);
    runTask(
        session->queryOnPrimary("CREATE TABLE t (n int); INSERT INTO t VALUES (1)", std::nullopt));
    runTask(session->setReadOnly(true, 0s));
    const QByteArray before = digestOf(path);
    ASSERT_FALSE(before.isEmpty());
    const char* readOnly = "attempt to write a readonly database";
    struct Row {
        const char* name;
        const char* text;
        Expect expect;
    };
    const Row rows[] = {
        {"journal mode", "PRAGMA journal_mode = WAL;", refusedAs("PRAGMA journal_mode")},
        {"journal mode, quoted and qualified", "pragma main.\"journal_mode\" = 'wal'",
         refusedAs("PRAGMA journal_mode")},
        {"checkpoint", "PRAGMA wal_checkpoint(TRUNCATE)", refusedAs("PRAGMA wal_checkpoint")},
        {"user version", "PRAGMA user_version = 7", failsWith(readOnly)},
        {"application id", "PRAGMA application_id = 9", failsWith(readOnly)},
        {"schema version", "PRAGMA schema_version = 99", failsWith(readOnly)},
        {"default cache size", "PRAGMA default_cache_size = 500", failsWith(readOnly)},
        {"incremental vacuum", "PRAGMA incremental_vacuum", failsWith(readOnly)},
        {"vacuum", "VACUUM", failsWith(readOnly)},
        {"page size, which only a vacuum would apply", "PRAGMA page_size = 8192", runs()},
        {"auto vacuum, likewise", "PRAGMA auto_vacuum = 1", runs()},
        {"optimize", "PRAGMA optimize", runs()},
        {"reading the journal mode", "PRAGMA journal_mode", runs()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tab tab = runLocked(session, QString::fromUtf8(row.text));
        check(tab, row.expect);
        EXPECT_EQ(digestOf(path), before);
        EXPECT_FALSE(QFile::exists(path + "-wal"));
        EXPECT_FALSE(QFile::exists(path + "-shm"));
        EXPECT_EQ(scalar(*session, "PRAGMA query_only"), "1");
    }
    session->disconnect();
    // The engine's own reader agrees.
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"),
                {path, QStringLiteral("PRAGMA journal_mode; PRAGMA user_version;")});
    ASSERT_TRUE(shell.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()), QStringLiteral("delete\n0\n"));
}
