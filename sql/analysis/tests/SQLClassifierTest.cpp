/*
 * Checks what StatementClassifier makes of a text: its kind, its main verb and the warning shown
 * before it destroys data, plus the narrower questions a connection asks before sending it. Most
 * tests are tables of rows handed to a shared helper, through expectRows when the default modes
 * will do, or directly with an SQLModes when the server's version matters. The remaining tests
 * call one static check per row, for the read-only setting, the implicit transaction or the
 * refusal message. TSQLScan, which splits a T-SQL batch into commands, is also tested by itself,
 * because a wrong split changes the kind and the refusal alike. The tests share only constants, so
 * their order is free.
 */
#include "sql/analysis/StatementClassifier.h"
#include "sql/analysis/TSQLScan.h"
#include "sql/analysis/tests/ClassificationRows.h"

#include <gtest/gtest.h>

using namespace velto;
using Kind = StatementClassification::Kind;

namespace {

using Row = velto::test::ClassificationRow;

// A row reads: name, text, expected kind, expected verb, expected warning, where nullptr stands
// for no warning. No modes are passed here, so the text is read with the defaults; rows that
// depend on a server version or on string rules have to go another way.
void expectRows(const std::vector<Row>& rows, SQLDialect dialect) {
    velto::test::expectClassifications(rows, dialect);
}

// Used by the PostgreSQL, MySQL and T-SQL tables, as the warning has the same wording in all
// three.
const char* const kColumnDrop =
    "ALTER TABLE … DROP COLUMN permanently removes the column and its data.";

} // namespace

// Kind and verb are found separately. In “WITH d AS (DELETE …) SELECT …” the verb is SELECT, from
// the main statement, while the kind is dataModification, from the DELETE inside the WITH. EXPLAIN
// likewise keeps its own verb and takes over the kind and the warning of its statement only when
// ANALYZE makes it run. A word in another role counts for nothing: FOR UPDATE leaves a query a
// query, and the UPDATE in a GRANT is a privilege.
TEST(SQLClassifier, PostgresCases) {
    // A WHERE must belong to the statement itself: the one in “SET a = (SELECT 1 WHERE true)”
    // limits the subquery, and the UPDATE still changes every row. For ALTER TABLE the word after
    // DROP decides: COLUMN or a bare or quoted name is a column, whereas CONSTRAINT and NOT NULL
    // take no data away. The DROP warning names the object and adds “and its data” only for
    // objects that hold some, so a view or a procedure goes without it.
    expectRows(
        {
            {"plain select", "select * from t", Kind::query, "SELECT", nullptr},
            {"empty text", "", Kind::other, "", nullptr},
            {"data-changing CTE", "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d",
             Kind::dataModification, "SELECT", "DELETE without WHERE removes every row."},
            {"CTE then update with where", "WITH x AS (SELECT 1) UPDATE t SET a = 1 WHERE id = 2",
             Kind::dataModification, "UPDATE", nullptr},
            {"for update", "SELECT * FROM t FOR UPDATE", Kind::query, "SELECT", nullptr},
            {"on conflict do update",
             "INSERT INTO t VALUES (1) ON CONFLICT (id) DO UPDATE SET a = 1",
             Kind::dataModification, "INSERT", nullptr},
            {"update without where", "UPDATE t SET a = 1", Kind::dataModification, "UPDATE",
             "UPDATE without WHERE changes every row."},
            {"where only in subquery", "UPDATE t SET a = (SELECT 1 WHERE true)",
             Kind::dataModification, "UPDATE", "UPDATE without WHERE changes every row."},
            {"delete with where", "DELETE FROM t WHERE id IN (1, 2)", Kind::dataModification,
             "DELETE", nullptr},
            {"explain select", "EXPLAIN SELECT 1", Kind::query, "EXPLAIN", nullptr},
            {"explain analyze delete", "EXPLAIN ANALYZE DELETE FROM t", Kind::dataModification,
             "EXPLAIN", "DELETE without WHERE removes every row."},
            {"explain delete", "EXPLAIN DELETE FROM t", Kind::query, "EXPLAIN", nullptr},
            {"drop column", "ALTER TABLE t DROP COLUMN c", Kind::schemaChange, "ALTER",
             kColumnDrop},
            {"drop bare column", "ALTER TABLE t DROP c", Kind::schemaChange, "ALTER", kColumnDrop},
            {"drop quoted column", "ALTER TABLE t DROP \"c\"", Kind::schemaChange, "ALTER",
             kColumnDrop},
            {"drop constraint", "ALTER TABLE t DROP CONSTRAINT k", Kind::schemaChange, "ALTER",
             nullptr},
            {"drop not null", "ALTER TABLE t ALTER COLUMN c DROP NOT NULL", Kind::schemaChange,
             "ALTER", nullptr},
            {"foreign table", "ALTER FOREIGN TABLE f DROP c", Kind::schemaChange, "ALTER",
             kColumnDrop},
            {"drop table", "DROP TABLE users", Kind::schemaChange, "DROP",
             "DROP permanently removes the table and its data."},
            {"drop alone", "DROP", Kind::schemaChange, "DROP",
             "DROP permanently removes an object and its data."},
            // Mended: a procedure was said to be removed "and its data"; it holds none.
            {"drop procedure", "DROP PROCEDURE p", Kind::schemaChange, "DROP",
             "DROP permanently removes the procedure."},
            {"drop view", "DROP VIEW v", Kind::schemaChange, "DROP",
             "DROP permanently removes the view."},
            {"drop materialized view", "DROP MATERIALIZED VIEW m", Kind::schemaChange, "DROP",
             "DROP permanently removes the materialized view and its data."},
            {"drop schema", "DROP SCHEMA s CASCADE", Kind::schemaChange, "DROP",
             "DROP permanently removes the schema and its data."},
            {"truncate", "TRUNCATE t", Kind::schemaChange, "TRUNCATE",
             "TRUNCATE deletes every row."},
            {"merge then delete", "MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN DELETE",
             Kind::dataModification, "MERGE", nullptr},
            {"grant update", "GRANT SELECT, UPDATE ON t TO u", Kind::schemaChange, "GRANT",
             nullptr},
            {"begin", "BEGIN", Kind::transactionControl, "BEGIN", nullptr},
            {"set", "SET search_path = x", Kind::session, "SET", nullptr},
            {"unknown verb", "FOO bar", Kind::other, "FOO", nullptr},
            {"mongo text", "db.users.find()", Kind::query, "FIND", nullptr},
        },
        SQLDialect::postgres);
}

// ALTER TABLE … DROP INDEX, DROP KEY, DROP PRIMARY KEY, DROP FOREIGN KEY and DROP CHECK keep
// every column, but were reported as dropping a column.
TEST(SQLClassifier, MySQLAlterTableDropsOtherThanColumnsAreNotColumnDrops) {
    // Each action of the ALTER is judged, not just the first: in “DROP INDEX ix, DROP COLUMN c”
    // the index raises no warning, but the column after the comma does.
    expectRows(
        {
            {"drop index", "ALTER TABLE t DROP INDEX ix", Kind::schemaChange, "ALTER", nullptr},
            {"drop key", "ALTER TABLE t DROP KEY ix", Kind::schemaChange, "ALTER", nullptr},
            {"drop primary key", "ALTER TABLE t DROP PRIMARY KEY", Kind::schemaChange, "ALTER",
             nullptr},
            {"drop foreign key", "ALTER TABLE t DROP FOREIGN KEY fk", Kind::schemaChange, "ALTER",
             nullptr},
            {"drop check", "ALTER TABLE t DROP CHECK c", Kind::schemaChange, "ALTER", nullptr},
            {"column still counts", "ALTER TABLE t DROP INDEX ix, DROP COLUMN c",
             Kind::schemaChange, "ALTER", kColumnDrop},
        },
        SQLDialect::mysql);
}

// MySQL text lexed by the PostgreSQL rules hid destructive statements: a WHERE inside a “#”
// comment counted, a backslash-escaped quote ended a string early and a backtick-quoted column
// was no column at all.
TEST(SQLClassifier, MySQLTextIsLexedAsMySQL) {
    // In the second row the text is 'x\' WHERE 1'. The backslash makes the middle quote part of
    // the string, which then runs to the last quote and takes the WHERE with it, so the UPDATE has
    // no condition.
    expectRows(
        {
            {"where in hash comment", "DELETE FROM t # WHERE id = 1", Kind::dataModification,
             "DELETE", "DELETE without WHERE removes every row."},
            {"escaped quote", "UPDATE t SET a = 'x\\' WHERE 1'", Kind::dataModification, "UPDATE",
             "UPDATE without WHERE changes every row."},
            {"backtick column", "ALTER TABLE t DROP `c`", Kind::schemaChange, "ALTER", kColumnDrop},
        },
        SQLDialect::mysql);
}

// A statement inside a MySQL executable comment was read as a comment: /*!40000 DROP TABLE t */
// ran with no question, and nothing said what it was.
TEST(SQLClassifier, MySQLExecutableCommentsReadAsTheServerRunsThem) {
    expectRows(
        {
            {"drop", "/*!40000 DROP TABLE t */", Kind::schemaChange, "DROP",
             "DROP permanently removes the table and its data."},
            {"MariaDB's own", "/*M!100100 DELETE FROM t */", Kind::dataModification, "DELETE",
             "DELETE without WHERE removes every row."},
            {"set", "/*!40014 SET @x=5 */", Kind::session, "SET", nullptr},
            {"a dump's trigger",
             "/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ "
             "/*!50003 TRIGGER t BEFORE INSERT ON x FOR EACH ROW SET NEW.a = 1 */",
             Kind::schemaChange, "CREATE", nullptr},
            {"its WHERE counts", "DELETE FROM t /*!40000 WHERE id = 1 */", Kind::dataModification,
             "DELETE", nullptr},
            {"a plain comment's doesn't", "DELETE FROM t /* WHERE id = 1 */",
             Kind::dataModification, "DELETE", "DELETE without WHERE removes every row."},
        },
        SQLDialect::mysql);
}

// EXPLAIN's ANALYZE was looked for in the five tokens after EXPLAIN, so an option list that put
// it later ran the DELETE with no question; MariaDB's ANALYZE runs the statement it reports on.
TEST(SQLClassifier, ExplainAndAnalyzeRunTheirStatement) {
    // ANALYZE may stand anywhere in the option list, and its value counts: bare or true the
    // statement runs, while off, false or 0 leaves a plan only, so the DELETE is reported as a
    // harmless query.
    expectRows(
        {
            {"analyze late in the list",
             "explain (buffers, costs off, timing, verbose, analyze) delete from dup_test",
             Kind::dataModification, "EXPLAIN", "DELETE without WHERE removes every row."},
            {"analyze true", "EXPLAIN (FORMAT JSON, ANALYZE true) UPDATE t SET a = 1",
             Kind::dataModification, "EXPLAIN", "UPDATE without WHERE changes every row."},
            {"analyze off", "explain (verbose, analyze off) delete from t", Kind::query, "EXPLAIN",
             nullptr},
            {"analyze false", "explain (analyze false, buffers) delete from t", Kind::query,
             "EXPLAIN", nullptr},
            {"analyze 0", "explain (analyze 0) delete from t", Kind::query, "EXPLAIN", nullptr},
            {"the old form", "EXPLAIN ANALYZE VERBOSE DELETE FROM t", Kind::dataModification,
             "EXPLAIN", "DELETE without WHERE removes every row."},
        },
        SQLDialect::postgres);
    // Here the verb is that of the inner statement, DELETE or UPDATE, unlike EXPLAIN, which keeps
    // its own. ANALYZE TABLE has no inner statement and stays ANALYZE.
    expectRows(
        {
            {"MariaDB's analyze delete", "analyze delete from t", Kind::dataModification, "DELETE",
             "DELETE without WHERE removes every row."},
            {"with a format", "ANALYZE FORMAT=JSON UPDATE t SET a = 1", Kind::dataModification,
             "UPDATE", "UPDATE without WHERE changes every row."},
            {"a table's statistics", "ANALYZE TABLE t", Kind::session, "ANALYZE", nullptr},
        },
        SQLDialect::mysql);
}

// With NO_BACKSLASH_ESCAPES a backslash ends nothing: the WHERE after 'x\' is no string.
TEST(SQLClassifier, MySQLReadsByTheSessionsModes) {
    // The text is UPDATE t SET a = 'x\' WHERE id = 1 -- '. The quote at the very end makes it
    // valid both ways, so the modes alone decide where the string stops.
    const QString text = QStringLiteral("UPDATE t SET a = 'x\\' WHERE id = 1 -- '");
    // By default \' is an escaped quote: the string runs to the last quote, swallows the WHERE,
    // and the UPDATE hits every row.
    EXPECT_TRUE(StatementClassifier::classify(text, SQLDialect::mysql).isDestructive);
    // With backslash escapes off the string is just x\, the WHERE is real, and the last quote lies
    // in a -- comment.
    EXPECT_FALSE(StatementClassifier::classify(text, SQLDialect::mysql, SQLModes{true, false})
                     .isDestructive);
}

namespace {

// Modes for a MariaDB server of the given version, written as in executable comments: two digits
// each for minor version and patch, so 101119 is a 10.11 server. The other modes keep their
// defaults.
SQLModes mariadb(int version) {
    SQLModes m;
    m.serverVersion = version;
    m.mariadb = true;
    return m;
}

const char* const kDeleteAll = "DELETE without WHERE removes every row.";
const char* const kDropTable = "DROP permanently removes the table and its data.";

} // namespace

// Executable comments were read whatever their version: a DELETE whose WHERE stood in a
// /*M!999999 …*/ ran on 10.11 without the question, and a DROP behind a comment holding a SELECT
// read as "SELECT".
TEST(SQLClassifier, ExecutableCommentsReadByTheServersVersion) {
    const std::vector<Row> onTenEleven = {
        {"a WHERE the server skips", "delete from dup_test /*M!999999 where id = 1 */;",
         Kind::dataModification, "DELETE", kDeleteAll},
        {"a MySQL-style one above", "delete from dup_test /*!110000 where id = 1 */;",
         Kind::dataModification, "DELETE", kDeleteAll},
        {"a WHERE the server runs", "delete from dup_test /*M!100100 where id = 1 */;",
         Kind::dataModification, "DELETE", nullptr},
        // As one text; the mysql client, and the app, split it at its semicolon.
        {"a SELECT in a skipped one", "/*M!999999 select 1 from dual; */ drop table dup_test;",
         Kind::schemaChange, "DROP", kDropTable},
        {"a DROP in a skipped one", "/*M!999999 drop table dup_test */ select 1;", Kind::query,
         "SELECT", nullptr},
        {"mariadb-dump's sandbox line", "/*M!999999\\- enable the sandbox mode */", Kind::other, "",
         nullptr},
        {"MariaDB skips MySQL 5.7's and later's", "delete from t /*!50700 where id = 1 */",
         Kind::dataModification, "DELETE", kDeleteAll},
        {"and runs older ones", "delete from t /*!50100 where id = 1 */", Kind::dataModification,
         "DELETE", nullptr},
        {"no version: always", "delete from t /*! where id = 1 */", Kind::dataModification,
         "DELETE", nullptr},
    };
    // The next table repeats two of these texts with the version 999999. That equals the number in
    // the comments, and equal is enough for them to run, so both answers turn round: the WHERE now
    // counts, and so does the DROP.
    velto::test::expectClassifications(onTenEleven, SQLDialect::mysql, mariadb(101119));
    // Above the comments' version every one runs.
    velto::test::expectClassifications(
        {
            {"the WHERE runs", "delete from dup_test /*M!999999 where id = 1 */;",
             Kind::dataModification, "DELETE", nullptr},
            {"the DROP runs", "/*M!999999 drop table dup_test */ select 1;", Kind::schemaChange,
             "DROP", kDropTable},
        },
        SQLDialect::mysql, mariadb(999999));
    SQLModes mysql;
    mysql.serverVersion = 80036;
    velto::test::expectClassifications(
        {
            {"MySQL reads /*M! as a comment", "delete from t /*M!100100 where id = 1 */",
             Kind::dataModification, "DELETE", kDeleteAll},
            {"and runs its own", "delete from t /*!80000 where id = 1 */", Kind::dataModification,
             "DELETE", nullptr},
        },
        SQLDialect::mysql, mysql);
}

// Statements that destroy behind another verb or spelling ran on Production without the
// question: SET STATEMENT … FOR, CREATE OR REPLACE, MERGE's unconditional delete, a quoted
// EXPLAIN option.
TEST(SQLClassifier, DestroyingUnderOtherSpellings) {
    // SET STATEMENT … FOR is only a wrapper, so verb, kind and warning come from the statement
    // after FOR. The settings before it may hold parentheses and commas, as in “a = (1), b = 2”,
    // without hiding that FOR. CREATE OR REPLACE warns for a table or database, whose old content
    // is lost, and not for a view, which stores no rows.
    expectRows(
        {
            {"set statement for", "set statement max_statement_time=100 for delete from dup_test;",
             Kind::dataModification, "DELETE", kDeleteAll},
            {"set statement, two, with a where",
             "SET STATEMENT a = (1), b = 2 FOR DELETE FROM t WHERE id = 1", Kind::dataModification,
             "DELETE", nullptr},
            {"create or replace table", "create or replace table dup_test (id int);",
             Kind::schemaChange, "CREATE",
             "CREATE OR REPLACE first drops the table of that name and its data."},
            {"create or replace database", "CREATE OR REPLACE DATABASE d", Kind::schemaChange,
             "CREATE", "CREATE OR REPLACE first drops the database of that name and its data."},
            {"create or replace view", "create or replace view v as select 1", Kind::schemaChange,
             "CREATE", nullptr},
            {"a plain set", "set @a = 1", Kind::session, "SET", nullptr},
        },
        SQLDialect::mysql);
    // The MERGE warning needs all its parts together: an ON that names no column, a WHEN MATCHED
    // without a further AND, and DELETE as the action. Joining on t.id = s.id or adding “and
    // false” is enough to lift it. For the quoted options, PostgreSQL folds unquoted names to
    // lower case, so "analyze" is the option ANALYZE, while "ANALYZE" is a different name and the
    // DELETE is only planned.
    expectRows(
        {
            {"merge on true then delete",
             "merge into dup_test t using (select 1) s on true when matched then delete;",
             Kind::dataModification, "MERGE",
             "MERGE … WHEN MATCHED THEN DELETE with an ON that names no column removes every "
             "row."},
            {"merge on a join", "merge into t using s on t.id = s.id when matched then delete",
             Kind::dataModification, "MERGE", nullptr},
            {"merge with an and", "merge into t using s on true when matched and false then delete",
             Kind::dataModification, "MERGE", nullptr},
            {"a quoted analyze", "explain (format json, \"analyze\") delete from dup_test;",
             Kind::dataModification, "EXPLAIN", kDeleteAll},
            {"a quoted name of another case", "explain (\"ANALYZE\") delete from t", Kind::query,
             "EXPLAIN", nullptr},
        },
        SQLDialect::postgres);
}

// With standard_conforming_strings off 'it\' is no whole string: the DELETE after it was read
// inside a string and ran without the question.
TEST(SQLClassifier, PostgresReadsByStandardConformingStrings) {
    // The quote and the backslash stand in a comment here, so they must open no string under
    // either setting.
    const QString text = QStringLiteral("delete from dup_test -- 'x\\'\n");
    SQLModes off;
    off.standardConformingStrings = false;
    // Read by the standard, 'it\' is a whole string, s follows, and the next quote opens a second
    // string that reaches to the last one, with the DELETE inside it. Read with escapes, the
    // string is 'it\'s', the SELECT ends at the first semicolon, the DELETE is a statement of its
    // own and the last quote falls into a comment.
    const QString hidden = QStringLiteral("select 'it\\'s', 1; delete from t; -- '");
    // No modes are passed, so this also fixes the default: a backslash is an ordinary character in
    // a PostgreSQL string.
    EXPECT_EQ(StatementClassifier::classify(hidden, SQLDialect::postgres).verb, u"SELECT");
    EXPECT_FALSE(StatementClassifier::classify(hidden, SQLDialect::postgres).isDestructive);
    EXPECT_TRUE(StatementClassifier::classify(hidden, SQLDialect::postgres, off).isDestructive);
    EXPECT_TRUE(StatementClassifier::classify(text, SQLDialect::postgres, off).isDestructive);
}

// True means the text could alter whether the connection is read-only, in whichever direction: the
// check guards the lock, not the value set.
TEST(SQLClassifier, ReadOnlySetting) {
    struct Case {
        const char* name;
        const char* text;
        bool expected;
    };
    // READ and WRITE count as a pair when only a comment or white space lies between them; a comma
    // breaks the pair. RESET ALL names no setting, yet it resets the read-only one along with the
    // rest.
    const Case cases[] = {
        {"session characteristics", "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE", true},
        {"comment between", "begin read /* x */ write", true},
        {"sqlite pragma", "PRAGMA query_only = 0", true},
        {"reset all", "RESET ALL", true},
        {"default setting", "SET default_transaction_read_only = off", true},
        {"mysql variable", "SET SESSION transaction_read_only = 0", true},
        {"select", "SELECT 1", false},
        {"comma between", "READ, WRITE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StatementClassifier::changesReadOnlySetting(QString::fromUtf8(c.text)),
                  c.expected);
    }
}

// True means the statement must be sent without a transaction opened around it: PostgreSQL refuses
// VACUUM, CREATE DATABASE or an index built CONCURRENTLY inside a transaction block.
TEST(SQLClassifier, ImplicitTransaction) {
    struct Case {
        const char* name;
        const char* text;
        bool expected;
    };
    // The same verb can go either way, so more than the first word is read. CLUSTER alone works
    // through all tables and can't run in a block, CLUSTER t can; PREPARE TRANSACTION differs from
    // PREPARE p in the same manner. CONCURRENTLY is found after UNIQUE INDEX, in parentheses or at
    // the end. Only the first statement is judged, so the VACUUM in “SELECT 1; VACUUM” has no
    // effect, and a text with no statement gives true.
    const Case cases[] = {
        {"empty", "", true},
        {"vacuum", "VACUUM", true},
        {"unique index concurrently", "CREATE UNIQUE INDEX CONCURRENTLY i ON t (a)", true},
        {"reindex option", "REINDEX (CONCURRENTLY) TABLE t", true},
        {"detach concurrently", "ALTER TABLE p DETACH PARTITION c CONCURRENTLY", true},
        {"cluster alone", "CLUSTER", true},
        {"create database", "CREATE DATABASE d", true},
        {"prepare transaction", "PREPARE TRANSACTION 'x'", true},
        {"alter database tablespace", "ALTER DATABASE d SET TABLESPACE s", true},
        {"plain index", "CREATE INDEX i ON t (a)", false},
        {"cluster table", "CLUSTER t", false},
        {"only first statement", "SELECT 1; VACUUM", false},
        {"prepare statement", "PREPARE p AS SELECT 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StatementClassifier::skipsImplicitTransaction(QString::fromUtf8(c.text)),
                  c.expected);
    }
}

TEST(TSQLClassifier, Cases) {
    // The verb is that of the first command, but the kind and the warning cover the whole batch:
    // “SET NOCOUNT ON; UPDATE …” is a SET that modifies data. A name starting with # is a
    // temporary table, so emptying or dropping it raises no question and SELECT … INTO #copy
    // remains a query, where INTO dbo.copy is a schema change. TOP (10) and WHERE CURRENT OF both
    // limit the rows and count as a condition. BEGIN TRAN controls a transaction, whereas a BEGIN
    // block takes the kind of what it holds.
    expectRows(
        {
            {"set then update", "SET NOCOUNT ON; UPDATE dbo.t SET a = 1", Kind::dataModification,
             "SET", "UPDATE without WHERE changes every row."},
            {"insert select", "INSERT INTO dbo.t SELECT * FROM s", Kind::dataModification, "INSERT",
             nullptr},
            {"cte select", "WITH c AS (SELECT 1 AS a) SELECT * FROM c", Kind::query, "SELECT",
             nullptr},
            {"where current of", "UPDATE t SET a = 1 WHERE CURRENT OF cur", Kind::dataModification,
             "UPDATE", nullptr},
            {"delete top", "DELETE TOP (10) FROM t", Kind::dataModification, "DELETE", nullptr},
            {"delete temp", "DELETE FROM #work", Kind::dataModification, "DELETE", nullptr},
            {"delete table", "DELETE FROM dbo.work", Kind::dataModification, "DELETE",
             "DELETE without WHERE removes every row."},
            {"drop temp", "DROP TABLE #t", Kind::schemaChange, "DROP", nullptr},
            {"drop table", "DROP TABLE dbo.t", Kind::schemaChange, "DROP",
             "DROP permanently removes the table and its data."},
            {"drop column", "ALTER TABLE t DROP COLUMN c", Kind::schemaChange, "ALTER",
             kColumnDrop},
            {"drop constraint", "ALTER TABLE t DROP CONSTRAINT pk", Kind::schemaChange, "ALTER",
             nullptr},
            {"select into table", "SELECT a INTO dbo.copy FROM t", Kind::schemaChange, "SELECT",
             nullptr},
            {"select into temp", "SELECT a INTO #copy FROM t", Kind::query, "SELECT", nullptr},
            {"sp_rename", "EXEC sp_rename 'a', 'b'", Kind::schemaChange, "EXEC", nullptr},
            {"begin tran", "BEGIN TRAN", Kind::transactionControl, "BEGIN", nullptr},
            {"begin block", "BEGIN SELECT 1 END", Kind::query, "BEGIN", nullptr},
            {"print", "PRINT 'x'", Kind::session, "PRINT", nullptr},
            {"bracketed target", "TRUNCATE TABLE [dbo].[Orders]", Kind::schemaChange, "TRUNCATE",
             "TRUNCATE deletes every row."},
        },
        SQLDialect::mssql);
}

// Without a semicolon, the UPDATE after SET NOCOUNT ON was taken as part of the SET command (ON
// joins the next word to its command, and SELECT continues a SET), so the batch was a harmless
// session statement: no confirmation, and a read-only connection let it run.
TEST(TSQLClassifier, CommandAfterSetOptionOnStandsAlone) {
    // The split has to work after ON and OFF alike, and with a table name before the ON, as in SET
    // IDENTITY_INSERT dbo.t ON. The verb stays SET in all three rows; what shows that the second
    // command was found is the kind.
    expectRows({{"set then update", "SET NOCOUNT ON UPDATE dbo.t SET a = 1", Kind::dataModification,
                 "SET", "UPDATE without WHERE changes every row."},
                {"identity insert", "SET IDENTITY_INSERT dbo.t ON INSERT INTO dbo.t VALUES (1)",
                 Kind::dataModification, "SET", nullptr},
                {"select into after option", "SET NOCOUNT OFF SELECT a INTO dbo.copy FROM t",
                 Kind::schemaChange, "SET", nullptr}},
               SQLDialect::mssql);
    // The message names DELETE, the command that is refused, and not SET, which opens the batch.
    // The WHERE makes no difference: a read-only connection refuses the write itself, not just a
    // destructive one.
    EXPECT_EQ(StatementClassifier::readOnlyRefusal(
                  QStringLiteral("SET XACT_ABORT ON\nDELETE FROM dbo.t WHERE a = 1"))
                  .value_or(QString()),
              QStringLiteral("This connection is read-only: DELETE isn’t allowed. Unlock it in "
                             "the toolbar to make changes."));
    // ON still joins where it belongs to the command.
    EXPECT_EQ(TSQLScan(QStringLiteral("GRANT SELECT ON dbo.t TO u")).commands.size(), 1);
    // The name after ON in these two belongs to the GRANT or the index, so a rule that ended the
    // command at any ON would wrongly count two here.
    EXPECT_EQ(TSQLScan(QStringLiteral("CREATE INDEX i ON dbo.t (a)")).commands.size(), 1);
}

TEST(TSQLScanTest, CommandsAndNames) {
    const TSQLScan scan(QStringLiteral("SET NOCOUNT ON; UPDATE [dbo].[Orders] SET a = 1"));
    // Must stop the test when it fails, since at(0) and at(1) below need both commands to be
    // there.
    ASSERT_EQ(scan.commands.size(), 2);
    EXPECT_EQ(scan.commands.at(0).verb, QStringLiteral("SET"));
    EXPECT_EQ(scan.commands.at(1).verb, QStringLiteral("UPDATE"));
    // The target comes back without its brackets and joined by dots, so [dbo].[Orders] and
    // dbo.Orders can be compared as one name.
    EXPECT_EQ(TSQLScan::target(scan.commands.at(1)), QStringLiteral("dbo.Orders"));
    // The main verb is the first command's, even if a later one does the real work. Callers that
    // look for danger have to go through all the commands.
    EXPECT_EQ(scan.mainVerb(), QStringLiteral("SET"));

    // The SELECT feeds the INSERT and so continues it; counted apart, it would look like a query
    // of its own.
    const TSQLScan one(QStringLiteral("INSERT INTO dbo.t SELECT * FROM s"));
    EXPECT_EQ(one.commands.size(), 1);
    // EXECUTE is stored as EXEC, so rules and messages need to know one spelling only.
    EXPECT_EQ(TSQLScan(QStringLiteral("EXECUTE dbo.cleanup")).commands.at(0).verb,
              QStringLiteral("EXEC"));
}

TEST(TSQLClassifier, ReadOnlyRefusal) {
    struct Case {
        const char* name;
        const char* text;
        const char* message; // nullptr: allowed
    };
    // Known reporting procedures such as sp_who2 pass, with or without the sys. prefix. Any other
    // call is refused, because the text doesn't show what dbo.cleanup or the contents of @sql
    // would do. A temporary table may be created, as it leaves the database's own tables alone.
    // Every command is looked at: “SELECT 1; DELETE …” is refused for its second one.
    const Case cases[] = {
        {"sp_who2", "EXEC sp_who2", nullptr},
        {"sys helptext", "EXEC sys.sp_helptext 'v'", nullptr},
        {"select", "SELECT 1", nullptr},
        {"execute procedure", "EXECUTE dbo.cleanup",
         "This connection is read-only: EXEC isn’t allowed. Unlock it in the toolbar to make "
         "changes."},
        {"create table", "CREATE TABLE t (a int)",
         "This connection is read-only: CREATE isn’t allowed. Unlock it in the toolbar to make "
         "changes."},
        {"create temp table", "CREATE TABLE #t (a int)", nullptr},
        {"delete", "SELECT 1; DELETE FROM t WHERE a = 1",
         "This connection is read-only: DELETE isn’t allowed. Unlock it in the toolbar to make "
         "changes."},
        {"dynamic sql", "EXEC (@sql)",
         "This connection is read-only: EXEC isn’t allowed. Unlock it in the toolbar to make "
         "changes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = StatementClassifier::readOnlyRefusal(QString::fromUtf8(c.text));
        EXPECT_EQ(got.value_or(QString()).toStdString(), c.message ? c.message : "");
        // Tells no refusal apart from a refusal with an empty message, which the text comparison
        // above would take for the same.
        EXPECT_EQ(got.has_value(), c.message != nullptr);
    }
}

// A read-only SQL Server connection sent "p_delete_all;" and "dbo.p_purge @all = 1": a batch
// whose first word begins no statement is a procedure call (T-SQL runs it as EXEC), but the
// scan made commands only from its starting words. A WITH's SELECT … INTO passed too.
TEST(TSQLClassifier, ReadOnlyRefusesCallsWithoutExecAndIntoAfterWith) {
    // One message serves all refused rows: a call without EXEC is reported as EXEC, though that
    // word is not in the text.
    const QString exec = QString::fromUtf8(
        "This connection is read-only: EXEC isn’t allowed. Unlock it in the toolbar to make "
        "changes.");
    struct Case {
        const char* name;
        const char* text;
        bool refused;
    };
    // Only the first word of the batch can be such a call. In “retry:” the colon marks a label, so
    // the batch is judged by the SELECT after it. The list of reading procedures applies here too:
    // sp_help passes without EXEC, sp_rename doesn't.
    const Case cases[] = {
        {"bare procedure", "p_delete_all;", true},
        {"qualified with an argument", "dbo.p_purge @all = 1", true},
        {"bracketed name", "[dbo].[p_purge]", true},
        {"rename", "sp_rename 't', 't2';", true},
        {"a read-only procedure", "sp_help 't'", false},
        {"a label is no call", "retry:\nSELECT 1", false},
        {"a later name is no call", "SELECT 1; PRINT 'x'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = StatementClassifier::readOnlyRefusal(QString::fromUtf8(c.text));
        EXPECT_EQ(got.value_or(QString()).toStdString(), c.refused ? exec.toStdString() : "");
    }
    // The implied EXEC keeps the whole dotted name as the word that follows it, the place where a
    // written EXEC has its procedure. That lets the rules for procedure names work on both forms.
    EXPECT_EQ(TSQLScan(QStringLiteral("dbo.p_purge @all = 1")).commands.at(0).words.at(0).next,
              QStringLiteral("dbo.p_purge"));
    // The bare call is classified like “EXEC sp_rename”, so leaving out EXEC does not hide a
    // schema change.
    EXPECT_EQ(StatementClassifier::classifyTSQL(QStringLiteral("sp_rename 't', 't2'")).kind,
              Kind::schemaChange);

    // The INTO belongs to the SELECT after the WITH list, not to the one inside its parentheses,
    // so the search must go on past them.
    EXPECT_EQ(StatementClassifier::readOnlyRefusal(
                  QStringLiteral("with x as (select 1 as a) select * into newt from x"))
                  .value_or(QString()),
              QString::fromUtf8("This connection is read-only: SELECT … INTO isn’t allowed. "
                                "Unlock it in the toolbar to make changes."));
    // Same statement with a temporary target: only the name after INTO has changed, and it is
    // allowed.
    EXPECT_FALSE(StatementClassifier::readOnlyRefusal(
        QStringLiteral("with x as (select 1 as a) select * into #t from x")));
    // Nested SELECTs without any INTO must not set off the rule.
    EXPECT_FALSE(StatementClassifier::readOnlyRefusal(
        QStringLiteral("with x as (select a from (select 1 as a) s) select * from x")));
}

// A read-only PostgreSQL connection let through what the server's read-only mode allows:
// lo_unlink deleted a large object, COPY … TO PROGRAM ran a program, ALTER SYSTEM was
// written. The app's own check now refuses them, also spelled another way or in a body.
TEST(SQLClassifier, PostgresReadOnlyRefusal) {
    struct Case {
        const char* name;
        const char* text;
        const char* what; // nullptr: allowed
    };
    // Names are compared as the server would read them: LO_IMPORT is folded to lower case, a
    // schema prefix is dropped, and in U&"lo\005fput" the escape \005f is an underscore, which
    // gives lo_put. With UESCAPE '!' the same escape is written !005f. A name counts only when it
    // is called, so a column lo_unlink passes. For COPY the other end decides: STDIN and STDOUT
    // belong to the client and are allowed, while a quoted path is a file on the server and
    // PROGRAM runs a command there.
    const Case cases[] = {
        {"lo_unlink", "select lo_unlink(16400)", "lo_unlink"},
        {"qualified, upper case", "SELECT pg_catalog.LO_IMPORT('/etc/hosts')", "lo_import"},
        {"quoted", "select \"lo_create\"(0)", "lo_create"},
        {"unicode escapes", "select U&\"lo\\005fput\"(1, 0, 'x')", "lo_put"},
        {"unicode escapes with UESCAPE", "select U&\"lo!005ffrom!005fbytea\" UESCAPE '!'(0, 'x')",
         "lo_from_bytea"},
        {"lowrite", "select lowrite(lo_open(1, 131072), 'x')", "lowrite"},
        {"lo_truncate", "select lo_truncate(0, 0)", "lo_truncate"},
        {"in a DO body", "do $$ begin perform lo_unlink(1); end $$", "lo_unlink"},
        {"in EXECUTE's string", "do $$ begin execute 'select lo_unlink(1)'; end $$", "lo_unlink"},
        {"copy to program", "COPY (SELECT 1) TO PROGRAM 'rm -f /tmp/x'", "COPY … TO PROGRAM"},
        {"copy from program", "copy t from program 'cat /etc/passwd'", "COPY … FROM PROGRAM"},
        {"copy to a server file", "copy t (a, b) to '/tmp/t.csv' with (format csv)",
         "COPY … TO a server file"},
        {"alter system", "ALTER SYSTEM SET work_mem = '8MB'", "ALTER SYSTEM"},
        {"copy to stdout", "COPY t TO STDOUT", nullptr},
        {"copy from stdin", "copy t from stdin", nullptr},
        {"lo_get reads", "select lo_get(16400)", nullptr},
        {"a column named like one", "select lo_unlink from t", nullptr},
        {"alter table", "ALTER TABLE system ADD COLUMN a int", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = StatementClassifier::readOnlyRefusalPostgres(QString::fromUtf8(c.text));
        // The function name or statement is put into the message in its normal form, so the
        // “quoted” and escaped rows also check the decoded spelling and not merely that something
        // was refused.
        const std::string expected =
            c.what ? "This connection is read-only: " + std::string(c.what) +
                         " isn’t allowed. Unlock it in the toolbar to make changes."
                   : std::string();
        EXPECT_EQ(got.value_or(QString()).toStdString(), expected);
    }
}

// The T-SQL counterpart of the test above, with true again meaning that no transaction is opened
// around the text.
TEST(TSQLClassifier, ImplicitTransaction) {
    struct Case {
        const char* name;
        const char* text;
        bool expected;
    };
    // SQL Server refuses BACKUP and CREATE DATABASE inside a transaction, and BEGIN TRANSACTION
    // opens one itself. A lone BEGIN starts a block instead and gives false, so the word after it
    // has to be read. CREATE TABLE can be rolled back in T-SQL and therefore stays inside.
    const Case cases[] = {
        {"empty", "", true},
        {"backup", "BACKUP DATABASE d TO DISK = 'x'", true},
        {"create database", "CREATE DATABASE d", true},
        {"begin transaction", "BEGIN TRANSACTION", true},
        {"begin block", "BEGIN", false},
        {"create table", "CREATE TABLE t (a int)", false},
        {"select", "SELECT 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StatementClassifier::skipsImplicitTransactionTSQL(QString::fromUtf8(c.text)),
                  c.expected);
    }
}
