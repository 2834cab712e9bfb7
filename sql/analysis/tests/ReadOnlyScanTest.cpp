// What each engine's read-only mode lets through, refused by the lock before anything is
// sent; and the harmless texts that name a read-only setting, which must run.

#include "sql/analysis/StatementClassifier.h"
#include "sql/analysis/TSQLScan.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

// One row of the refusal tables, shared by the MySQL, SQLite, PostgreSQL and T-SQL tests below,
// each of which passes the text to its own engine's check.
struct Case {
    const char* name;
    const char* text;
    const char* what; // the refused kind; nullptr: allowed
};

// Builds the full message, so a row needs only the kind. For nullptr it returns an empty string,
// which equals what value_or(QString()) yields when nothing is refused. The null test has to come
// first, since a std::string can't be made from a null pointer.
std::string refusalOf(const char* what) {
    return what ? "This connection is read-only: " + std::string(what) +
                      " isn’t allowed. Unlock it in the toolbar to make changes."
                : std::string();
}

} // namespace

// A locked MariaDB window sent SET GLOBAL, KILL, SHUTDOWN, SELECT … INTO OUTFILE and XA
// COMMIT: the server's read-only transactions guard table contents only.
TEST(ReadOnlyScan, MySQLRefusesWhatReadOnlyTransactionsLetThrough) {
    // The refused kind is a normal form, not the typed text: SET @@global.x, SET PERSIST and SET
    // PERSIST_ONLY all come back as SET GLOBAL, and START ALL SLAVES as START SLAVES. The
    // forbidden statement may also sit inside another one: after a semicolon, behind SET STATEMENT
    // … FOR, in the string of PREPARE or EXECUTE IMMEDIATE, or in a compound block. The allowed
    // rows use the same words where they command nothing: in a string, in a plain comment, as a
    // column name, or as a global that is only read on the right of a SET.
    const Case cases[] = {
        {"set global", "SET GLOBAL max_connections = 153;", "SET GLOBAL"},
        {"set global among session settings", "set sql_mode = '', global max_connections = 1",
         "SET GLOBAL"},
        {"set @@global", "SET @@global.max_connections = 153", "SET GLOBAL"},
        {"set persist", "set persist max_connections = 10", "SET GLOBAL"},
        {"set persist_only", "SET PERSIST_ONLY max_connections = 10", "SET GLOBAL"},
        {"kill", "KILL 159;", "KILL"},
        {"kill query", "kill query 159", "KILL"},
        {"shutdown", "SHUTDOWN;", "SHUTDOWN"},
        {"shutdown in an executable comment", "/*!50000 SHUTDOWN */", "SHUTDOWN"},
        {"into outfile", "SELECT email, balance FROM users INTO OUTFILE '/tmp/u.txt'",
         "SELECT … INTO OUTFILE"},
        {"into outfile before from", "select * into outfile '/tmp/x' from t",
         "SELECT … INTO OUTFILE"},
        {"into dumpfile", "select 0x41 into dumpfile '/tmp/x'", "SELECT … INTO DUMPFILE"},
        {"xa commit", "xa commit 'x1';", "XA COMMIT"},
        {"xa rollback", "XA ROLLBACK 'x1'", "XA ROLLBACK"},
        {"flush", "FLUSH TABLES", "FLUSH"},
        {"flush privileges", "flush privileges", "FLUSH"},
        {"reset master", "RESET MASTER", "RESET"},
        {"reset query cache", "reset query cache", "RESET"},
        {"purge", "PURGE BINARY LOGS BEFORE NOW()", "PURGE"},
        {"install plugin", "INSTALL PLUGIN example SONAME 'ha_example'", "INSTALL"},
        {"install soname", "install soname 'ha_example'", "INSTALL"},
        {"uninstall", "UNINSTALL PLUGIN example", "UNINSTALL"},
        {"change master", "CHANGE MASTER TO MASTER_HOST = 'h'", "CHANGE MASTER"},
        {"change replication source", "CHANGE REPLICATION SOURCE TO SOURCE_HOST = 'h'",
         "CHANGE REPLICATION"},
        {"start slave", "START SLAVE", "START SLAVE"},
        {"stop replica", "stop replica", "STOP REPLICA"},
        {"start all slaves", "START ALL SLAVES", "START SLAVES"},
        {"binlog", "BINLOG 'AAAA'", "BINLOG"},
        {"analyze table", "ANALYZE TABLE t", "ANALYZE TABLE"},
        {"after another statement", "select 1; kill 5", "KILL"},
        {"in set statement", "SET STATEMENT max_statement_time = 1 FOR KILL 5", "KILL"},
        {"prepared", "PREPARE s FROM 'SET GLOBAL max_connections = 1'", "SET GLOBAL"},
        {"execute immediate", "EXECUTE IMMEDIATE 'shutdown'", "SHUTDOWN"},
        {"in a compound statement", "BEGIN NOT ATOMIC SET GLOBAL max_connections = 5; END",
         "SET GLOBAL"},
        {"select", "SELECT 1", nullptr},
        {"session setting", "SET SESSION sql_mode = 'ANSI'", nullptr},
        {"set a user variable from a global", "SET @n = @@global.max_connections", nullptr},
        {"reading a global", "select @@global.max_connections", nullptr},
        {"into a variable", "SELECT 1 INTO @x", nullptr},
        {"a string that says kill", "select 'kill 5'", nullptr},
        {"analyze select runs a select", "ANALYZE SELECT 1", nullptr},
        {"xa recover reads", "XA RECOVER", nullptr},
        {"a column named flush", "select flush from t", nullptr},
        {"a comment that says shutdown", "select 1 /* shutdown */", nullptr},
    };
    // The trace adds the row's name to a failure, which would otherwise give just the line shared
    // by the whole table.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The check returns an optional message: no value means the text may run.
        const auto got = StatementClassifier::readOnlyRefusalMySQL(QString::fromUtf8(c.text));
        EXPECT_EQ(got.value_or(QString()).toStdString(), refusalOf(c.what));
    }
}

// A locked SQLite window changed the file's journal mode and ran checkpoints: query_only
// lets both through, and both write the file.
TEST(ReadOnlyScan, SQLiteRefusesThePragmasThatWriteTheFile) {
    const Case cases[] = {
        {"journal mode", "PRAGMA journal_mode = WAL;", "PRAGMA journal_mode"},
        {"journal mode, schema", "pragma main.journal_mode=delete", "PRAGMA journal_mode"},
        {"journal mode, quoted", "PRAGMA \"journal_mode\" = 'wal'", "PRAGMA journal_mode"},
        {"journal mode, call form", "PRAGMA journal_mode(WAL)", "PRAGMA journal_mode"},
        {"checkpoint", "PRAGMA wal_checkpoint", "PRAGMA wal_checkpoint"},
        {"checkpoint truncate", "pragma wal_checkpoint(TRUNCATE)", "PRAGMA wal_checkpoint"},
        {"after another statement", "select 1; PRAGMA journal_mode = off", "PRAGMA journal_mode"},
        {"reading the journal mode", "PRAGMA journal_mode", nullptr},
        {"table info", "PRAGMA table_info(t)", nullptr},
        {"user version, refused by SQLite itself", "PRAGMA user_version = 7", nullptr},
        {"a string", "select 'PRAGMA journal_mode = WAL'", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = StatementClassifier::readOnlyRefusalSQLite(QString::fromUtf8(c.text));
        // Both sides are compared as std::string, so a mismatch prints as readable text;
        // toStdString gives UTF-8, which keeps the apostrophe in “isn’t” intact.
        EXPECT_EQ(got.value_or(QString()).toStdString(), refusalOf(c.what));
    }
}

// A locked PostgreSQL window committed and rolled back other sessions' prepared work, ended
// other sessions and deleted rows through dblink: the mode lets all of it through.
TEST(ReadOnlyScan, PostgresRefusesWhatTheModeLetsThrough) {
    // Functions are reported by bare name, so pg_catalog.pg_cancel_backend reads as
    // pg_cancel_backend, and ANALYSE is reported as ANALYZE. DO bodies are read too, and so is the
    // string given to EXECUTE in one, where ''p1'' is a quoted 'p1' one level down. For dblink the
    // SQL argument decides: a literal SELECT passes and a literal DELETE is refused. 'sel' || 'ect
    // 1' is refused as well, although it would come out as a SELECT, because the statement is put
    // together only at run time.
    const Case cases[] = {
        {"commit prepared", "commit prepared 'p77';", "COMMIT PREPARED"},
        {"rollback prepared", "ROLLBACK PREPARED 'p78'", "ROLLBACK PREPARED"},
        {"terminate", "select pg_terminate_backend(6932);", "pg_terminate_backend"},
        {"cancel", "SELECT pg_catalog.pg_cancel_backend(6932)", "pg_cancel_backend"},
        {"reload", "select pg_reload_conf()", "pg_reload_conf"},
        {"rotate", "select pg_rotate_logfile()", "pg_rotate_logfile"},
        {"stat reset", "select pg_stat_reset()", "pg_stat_reset"},
        {"replication slot", "select pg_create_logical_replication_slot('s', 'test_decoding')",
         "pg_create_logical_replication_slot"},
        {"notify function", "select pg_notify('jobs', 'run')", "pg_notify"},
        {"checkpoint", "CHECKPOINT", "CHECKPOINT"},
        {"vacuum", "vacuum full t", "VACUUM"},
        {"analyze", "ANALYZE t", "ANALYZE"},
        {"analyse", "analyse", "ANALYZE"},
        {"cluster", "cluster t using t_i", "CLUSTER"},
        {"reindex", "REINDEX TABLE t", "REINDEX"},
        {"notify", "NOTIFY jobs, 'run'", "NOTIFY"},
        {"checkpoint in a DO body", "do $$ begin checkpoint; end $$", "CHECKPOINT"},
        {"commit prepared in EXECUTE's string",
         "do $$ begin execute 'commit prepared ''p1'''; end $$", "COMMIT PREPARED"},
        {"dblink_exec", "select dblink_exec('dbname=shop', 'delete from t where id = 3')",
         "dblink_exec"},
        {"dblink with a delete",
         "select * from dblink('c', 'delete from t returning id') as x(i int)", "dblink"},
        {"dblink with sql built at run time",
         "select * from dblink('c', 'sel' || 'ect 1') as x(i int)", "dblink"},
        {"dblink_send_query", "select dblink_send_query('c', 'update t set a = 1')",
         "dblink_send_query"},
        {"dblink_open with an update", "select dblink_open('c', 'cur', 'update t set a = 1')",
         "dblink_open"},
        {"dblink that reads", "select * from dblink('dbname=shop', 'select id from t') as x(i int)",
         nullptr},
        {"dblink that reads, with a flag",
         "select * from dblink('c', 'select 1', false) as x(i int)", nullptr},
        {"dblink_connect", "select dblink_connect('c', 'dbname=shop')", nullptr},
        {"explain analyze", "EXPLAIN ANALYZE SELECT 1", nullptr},
        {"explain with options", "explain (analyze, buffers) select 1", nullptr},
        {"advisory lock", "select pg_advisory_lock(1)", nullptr},
        {"listen", "LISTEN jobs", nullptr},
        {"a column named vacuum", "select vacuum from t", nullptr},
        {"prepare transaction", "PREPARE TRANSACTION 'p1'", nullptr},
        {"commit", "COMMIT", nullptr},
    };
    // Rows are independent of each other: the check is a static call on one text, so they can be
    // added or reordered freely.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = StatementClassifier::readOnlyRefusalPostgres(QString::fromUtf8(c.text));
        EXPECT_EQ(got.value_or(QString()).toStdString(), refusalOf(c.what));
    }
}

// A locked SQL Server window sent "declare @a int select * into newt4 from t": the SELECT …
// INTO continued the DECLARE and was judged as a declaration.
TEST(ReadOnlyScan, TSQLRefusesSelectIntoAnywhereInABatch) {
    // The kind depends on where the SELECT stands. As a command of its own it is refused under its
    // verb, SELECT; as the continuation of a DECLARE or SET it is refused as SELECT … INTO. What
    // follows INTO matters just as much: #t is a temporary table and @t or @a a variable, and
    // neither changes the database, so those rows pass.
    const Case cases[] = {
        {"after a declaration", "declare @a int select * into newt4 from t", "SELECT … INTO"},
        {"after a set", "set @a = 1 select a into newt5 from t", "SELECT … INTO"},
        {"plain", "select * into newt6 from t", "SELECT"},
        {"in a later command", "print 'x'; select 1 as a into newt7", "SELECT"},
        {"into a temporary table", "declare @a int select * into #t from t", nullptr},
        {"into a variable", "declare @a int select @a = count(*) from t", nullptr},
        {"insert select", "declare @t table (a int) insert into @t select a from t", nullptr},
        {"a fetch into variables", "fetch next from c into @a", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // readOnlyRefusal, with no engine in its name, is the T-SQL check.
        const auto got = StatementClassifier::readOnlyRefusal(QString::fromUtf8(c.text));
        EXPECT_EQ(got.value_or(QString()).toStdString(), refusalOf(c.what));
    }
}

// A locked window refused SHOW default_transaction_read_only and any text with a string
// naming the setting, though neither changes it.
TEST(ReadOnlyScan, NamingAReadOnlySettingIsNoChange) {
    // Here the answer is yes or no rather than a message, so the table has a row type of its own.
    struct Setting {
        const char* name;
        const char* text;
        bool changes;
    };
    // A string that names the setting counts only where the statement around it could act on it:
    // in a set_config call, in an UPDATE of pg_settings, or as the text of a PREPARE. The same
    // name passed to current_setting or compared in a SELECT is a read. A harmless start clears
    // nothing that follows: in “show …; set … = off” the second statement still makes the answer
    // true.
    const Setting cases[] = {
        {"show", "SHOW default_transaction_read_only", false},
        {"show transaction_read_only", "show transaction_read_only;", false},
        {"mysql show", "SHOW VARIABLES LIKE 'tx_read_only'", false},
        {"current_setting", "select current_setting('default_transaction_read_only')", false},
        {"pg_settings", "select setting from pg_settings where name = 'transaction_read_only'",
         false},
        {"set_config", "SELECT set_config('default_transaction_read_only', 'off', false)", true},
        {"update pg_settings",
         "update pg_settings set setting = 'off' where name = 'default_transaction_read_only'",
         true},
        {"a statement after a show", "show transaction_read_only; set transaction_read_only = off",
         true},
        {"prepared text", "PREPARE s FROM 'SET SESSION tx_read_only = 0'", true},
        {"set", "SET default_transaction_read_only = off", true},
    };
    for (const Setting& c : cases) {
        SCOPED_TRACE(c.name);
        // No dialect is passed, so the PostgreSQL and MySQL spellings are recognised by the same
        // call.
        EXPECT_EQ(StatementClassifier::changesReadOnlySetting(QString::fromUtf8(c.text)),
                  c.changes);
    }
}

// The verbs by which a locked MariaDB connection runs server code inside a read-only
// transaction of its own: a CALL or EXECUTE behind an executable comment is one too.
TEST(ReadOnlyScan, ServerCodeIsToldByItsVerb) {
    // Reduces classify() to its verb, the one part this test is about. Verbs come back in upper
    // case however they were typed.
    const auto verb = [](const char* text) {
        return StatementClassifier::classify(QString::fromUtf8(text), SQLDialect::mysql).verb;
    };
    EXPECT_EQ(verb("call p_lift()"), "CALL");
    EXPECT_EQ(verb("EXECUTE s"), "EXECUTE");
    // The string is joined from two halves by the server, so the name tx_read_only never stands
    // whole in the text. A search for the setting would miss it; the verb EXECUTE is still there
    // to be seen.
    EXPECT_EQ(verb("execute immediate concat('set statement tx_', 'read_only=0 for insert "
                   "into t values (4)')"),
              "EXECUTE");
    EXPECT_EQ(verb("/*!50000 CALL p() */"), "CALL");
    // PREPARE keeps its own verb: it stores the text and does not run it.
    EXPECT_EQ(verb("PREPARE s FROM 'x'"), "PREPARE");
}
