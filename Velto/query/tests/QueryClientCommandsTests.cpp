// A script runs as the engine's own client runs it, through the real session: MySQL's
// executable comments are sent, a MariaDB text reads its quotes by the session's sql_mode,
// and the mysql client's, the sqlite3 shell's, the mongo shell's and redis-cli's own commands
// stop a run before anything is sent, naming their line. MongoDB against the scripted peer on
// loopback (MongoClient/tests/MongoPeer.h).

#include "MongoClient/tests/MongoPeer.h"
#include "Velto/query/tests/QueryTestSupport.h"

#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// The sql_mode part of a session's modes; its version is the server's.
SQLModes quoteModes(SQLModes m) {
    return SQLModes{m.noBackslashEscapes, m.ansiQuotes};
}

#define VELTO_REQUIRE_MARIADB_SESSION(var, ...)                                                    \
    auto var = ::velto::test::mariadbSession(__VA_ARGS__);                                         \
    if (!var) {                                                                                    \
        if (::velto::test::inCI()) {                                                               \
            FAIL() << "VELTO_TEST_MARIADB_* is not set: the test server did not start";            \
        }                                                                                          \
        GTEST_SKIP() << "VELTO_TEST_MARIADB_* is not set; run scripts/test-servers start";         \
    }

#define VELTO_REQUIRE_REDIS_SESSION(var)                                                           \
    auto var = ::velto::test::redisSession();                                                      \
    if (!var) {                                                                                    \
        if (::velto::test::inCI()) {                                                               \
            FAIL() << "VELTO_TEST_REDIS_* is not set: the test server did not start";              \
        }                                                                                          \
        GTEST_SKIP() << "VELTO_TEST_REDIS_* is not set; run scripts/test-servers start";           \
    }

QString kinds(const QueryEditorModel& model) {
    return statusNames(model.runs()).join(' ');
}

// Runs the whole text in a new tab and gives the statuses.
QString runAll(const std::shared_ptr<DatabaseSession>& session, const QString& text) {
    Tab tab = makeTab(session, text);
    tab->run(true);
    if (tab->isRunning()) {
        awaitRun(*tab.model);
    }
    return kinds(*tab.model);
}

enum class Way { runAll, runStatement, explain };

// What one way of running a text at a caret (or a selection) left: the refusal's message, or
// the statuses of what ran.
struct Outcome {
    QString refusal;
    QString kinds;
};

Outcome runWay(const std::shared_ptr<DatabaseSession>& session, const QString& text, Way way,
               qsizetype from, qsizetype to) {
    Tab tab = makeTab(session, text);
    tab.select(from, to);
    switch (way) {
    case Way::runAll:
        tab->run(true);
        break;
    case Way::runStatement:
        tab->run(false);
        break;
    case Way::explain:
        tab->explain(false);
        break;
    }
    if (tab->isRunning()) {
        awaitRun(*tab.model);
    }
    Outcome outcome{QString(), kinds(*tab.model)};
    if (tab->runs().size() == 1 && tab->runs()[0]->sql().isEmpty() &&
        tab->runs()[0]->status().error) {
        outcome.refusal = tab->runs()[0]->status().error->message;
    }
    return outcome;
}

// Where the last line of a text begins, and a caret a little inside it.
qsizetype lastLine(const QString& text) {
    return text.lastIndexOf(u'\n', text.size() - 2) + 1;
}

QString clientRefusal(const char* client, int line, const QString& command) {
    return QString::fromUtf8("Line %1 holds the %2 command “%3”. %2 commands aren’t run here, so "
                             "nothing was run.")
        .arg(line)
        .arg(QString::fromUtf8(client))
        .arg(command);
}

QString movesRefusal(int line, const QString& command) {
    return QString::fromUtf8("Line %1 holds “%2”, which moves the statements after it to another "
                             "database, so nothing was run. Select it with the statement, or use "
                             "Run All, to run them together.")
        .arg(line)
        .arg(command);
}

} // namespace

// The mysql client's \u and `use` without a semicolon were sent to the server as SQL, or
// passed over above the caret: the DROP below ran in the window's database while the client
// worked in the other one.
TEST(QueryClientCommands, TheMysqlClientsOwnCommandsStopTheRunBeforeAnythingIsSent) {
    VELTO_REQUIRE_MARIADB_SESSION(session);
    const QString staging = uniqueName("velto_qc_staging");
    const QString table = uniqueName("velto_qc_dup");
    ASSERT_EQ(runAll(session, "create database " + staging + ";\ncreate table " + table +
                                  " (n int);\ncreate table " + staging + "." + table + " (n int)"),
              "done done done");
    const QString drop = "drop table " + table + ";";
    struct Row {
        const char* name;
        QString text;
        Way way;
        int line; // 0: no refusal, the run goes ahead
        QString command;
    };
    const Row rows[] = {
        {"\\u above the caret", "\\u " + staging + "\nselect 1;\n" + drop, Way::runStatement, 1,
         "\\u " + staging},
        {"use without a semicolon above the caret", "use " + staging + "\nselect 1;\n" + drop,
         Way::runStatement, 1, "use " + staging},
        {"\\u on Explain", "\\u " + staging + "\nselect 1;\n" + drop, Way::explain, 1,
         "\\u " + staging},
        {"\\u after a statement on its line", "select 1; \\u " + staging + "\n" + drop,
         Way::runStatement, 1, "\\u " + staging},
        {"Run All over \\u", "\\u " + staging + "\nselect 1", Way::runAll, 1, "\\u " + staging},
        {"Run All over a reconnect", "select 1;\nconnect\nselect 2;", Way::runAll, 2, "connect"},
        {"Run All over a sourced file", "select 1;\n\\. other.sql\n", Way::runAll, 2,
         "\\. other.sql"},
        {"use with its semicolon is SQL", "use " + staging + ";\nselect 1;", Way::runAll, 0, {}},
        {"a \\u in a string is no command", "select '\\\\u x';", Way::runAll, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const qsizetype caret = lastLine(row.text) + 2;
        const Outcome outcome = runWay(session, row.text, row.way, caret, caret);
        if (row.line == 0) {
            EXPECT_TRUE(outcome.refusal.isEmpty()) << outcome.refusal.toStdString();
            EXPECT_FALSE(outcome.kinds.contains("failed")) << outcome.kinds.toStdString();
            continue;
        }
        EXPECT_EQ(outcome.refusal, clientRefusal("mysql client", row.line, row.command));
    }
    EXPECT_EQ(scalar(*session, "select count(*) from information_schema.tables where "
                               "table_name = '" +
                                   table + "'"),
              "2")
        << "neither table was dropped";
    EXPECT_EQ(
        runAll(session, "use velto_test;\ndrop database " + staging + ";\ndrop table " + table),
        "done done done");
    session->disconnect();
}

// MySQL's executable comments were never sent: a statement of them was dropped as a comment
// (`/*!40000 use staging */` left the window in its database; `/*!40014 SET @x=5 */` alone sent
// nothing and said nothing), and a dump's trailing PARTITION BY was cut off its CREATE TABLE.
TEST(QueryClientCommands, ExecutableCommentsAreSentAsTheMariadbClientSendsThem) {
    VELTO_REQUIRE_MARIADB_SESSION(session);
    const QString staging = uniqueName("velto_qc_staging");
    const QString table = uniqueName("velto_qc_part");
    ASSERT_EQ(runAll(session, "create database " + staging), "done");

    Tab moved = makeTab(session, "/*!40000 use " + staging + " */;\nselect database();");
    moved->run(true);
    awaitRun(*moved.model);
    ASSERT_EQ(kinds(*moved.model), "done done");
    EXPECT_EQ(moved->runs()[1]->valueText(0, 0), staging);
    EXPECT_EQ(moved->runs()[0]->classification().verb, "USE");
    EXPECT_EQ(runAll(session, "use velto_test"), "done");

    const QString set = "/*!40014 SET @x=5 */;";
    Tab alone = makeTab(session, set);
    alone.select(3, 3);
    alone->run(false);
    awaitRun(*alone.model);
    ASSERT_EQ(kinds(*alone.model), "done") << "sent, counted and shown";
    EXPECT_EQ(alone->runs()[0]->sql(), "/*!40014 SET @x=5 */");
    EXPECT_EQ(alone->runs()[0]->classification().verb, "SET");
    EXPECT_EQ(alone->runs()[0]->chipTitle(), "SET");
    Tab read = makeTab(session, "select @x");
    read->run(true);
    awaitRun(*read.model);
    EXPECT_EQ(read->runs()[0]->valueText(0, 0), "5");

    EXPECT_EQ(runAll(session, "create table " + table +
                                  " (id int) /*!50100 PARTITION BY HASH (id) PARTITIONS 4 */;"),
              "done");
    EXPECT_EQ(scalar(*session, "select count(*) from information_schema.partitions where "
                               "table_schema = 'velto_test' and table_name = '" +
                                   table + "'"),
              "4");
    EXPECT_EQ(runAll(session, "drop table " + table + ";\ndrop database " + staging), "done done");
    session->disconnect();

    // What reads a statement's kind reads what the comment holds: a production window asks.
    VELTO_REQUIRE_MARIADB_SESSION(production, ConnectionEnvironment::production);
    Tab drop = makeTab(production, "/*!40000 DROP TABLE " + table + " */;");
    drop->run(true);
    ASSERT_TRUE(drop->pendingConfirmation());
    EXPECT_EQ(drop->pendingConfirmation()->reasons,
              QStringList{"DROP permanently removes the table and its data."});
    production->disconnect();
}

// With NO_BACKSLASH_ESCAPES set, 'a\' ends at its second quote, but the app read the three
// lines as one statement and sent them as one text; the server, with multi-statements on, ran
// the DELETE hidden in it with no question on a production window.
TEST(QueryClientCommands, AMariadbTextReadsItsQuotesByTheSessionsSqlMode) {
    VELTO_REQUIRE_MARIADB_SESSION(session, ConnectionEnvironment::production);
    const QString table = uniqueName("velto_qc_dup");
    ASSERT_EQ(runAll(session, "create table " + table + " (n int);\ninsert into " + table +
                                  " values (1), (2)"),
              "done done");
    const QString hidden = "select 'a\\';\ndelete from " + table + ";\nselect 'b';";
    EXPECT_EQ(runAll(session, "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'"), "done");
    EXPECT_EQ(quoteModes(session->sqlModes()), (SQLModes{true, false}))
        << "as the server's reply says";

    Tab asked = makeTab(session, hidden);
    asked->run(true);
    ASSERT_TRUE(asked->pendingConfirmation()) << "the DELETE is asked about";
    EXPECT_EQ(asked->pendingConfirmation()->reasons,
              QStringList{"DELETE without WHERE removes every row."});
    asked->setPendingConfirmation(std::nullopt);

    // A text the app read as one statement goes with multi-statements off: the server refuses
    // what it reads as several.
    const auto sendWhole = [](std::shared_ptr<DatabaseSession> s,
                              QString text) -> QCoro::Task<std::optional<PGError>> {
        try {
            QueryStream stream = s->queryStream(text, std::nullopt, 100);
            while (auto event = co_await stream.next()) {
            }
        } catch (const PGError& error) {
            co_return error;
        }
        co_return std::nullopt;
    };
    const std::optional<PGError> refused = runTask(sendWhole(session, hidden));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, PGError::Kind::server);
    EXPECT_EQ(scalar(*session, "select count(*) from " + table), "2");

    // A statement that changes the sql_mode in the same run: what follows was read the old way,
    // so it is not run where it reads otherwise now, and runs where it reads alike.
    EXPECT_EQ(runAll(session, "SET SESSION sql_mode = DEFAULT"), "done");
    EXPECT_EQ(quoteModes(session->sqlModes()), SQLModes{});
    EXPECT_EQ(runAll(session, "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES';\nselect 'plain';\n"
                              "SET SESSION sql_mode = DEFAULT;\nselect 'a\\\\b';"),
              "done done done done");
    Tab stale = makeTab(session, "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES';\n" + hidden);
    stale->run(true);
    awaitRun(*stale.model);
    ASSERT_EQ(kinds(*stale.model), "done failed");
    EXPECT_EQ(stale->runs()[1]->status().error->message,
              QString::fromUtf8("A statement before this one changed how the session reads "
                                "quotes (its sql_mode), so this statement and those after it "
                                "weren’t run. Run them again to read them the new way."));
    EXPECT_EQ(scalar(*session, "select count(*) from " + table), "2");

    EXPECT_EQ(runAll(session, "SET SESSION sql_mode = 'ANSI_QUOTES'"), "done");
    EXPECT_EQ(quoteModes(session->sqlModes()), (SQLModes{false, true}));
    session->disconnect();
    VELTO_REQUIRE_MARIADB_SESSION(cleanup);
    EXPECT_EQ(runAll(cleanup, "drop table " + table), "done");
    cleanup->disconnect();
}

// A .open above the caret was passed over: the DROP below ran in the window's file while the
// sqlite3 shell drops the other file's table.
TEST(QueryClientCommands, TheSqliteShellsDotCommandsStopTheRun) {
    QTemporaryDir dir;
    const QString a = dir.filePath("a.db");
    const QString b = dir.filePath("b.db");
    auto other = sqliteSession(b);
    ASSERT_EQ(runAll(other, "create table dup_test (n int)"), "done");
    other->disconnect();
    auto session = sqliteSession(a);
    ASSERT_EQ(runAll(session, "create table dup_test (n int); insert into dup_test values (1)"),
              "done done");
    const QString text = ".open " + b + "\nselect 1;\ndrop table dup_test;";
    const qsizetype caret = lastLine(text) + 2;
    EXPECT_EQ(runWay(session, text, Way::runStatement, caret, caret).refusal,
              clientRefusal("sqlite3 shell", 1, ".open " + b));
    EXPECT_EQ(runWay(session, text, Way::runStatement, lastLine(text), text.size()).refusal,
              clientRefusal("sqlite3 shell", 1, ".open " + b))
        << "a selection below it";
    EXPECT_EQ(runWay(session, text, Way::runAll, 0, 0).refusal,
              clientRefusal("sqlite3 shell", 1, ".open " + b));
    EXPECT_EQ(runWay(session, "select 1;\n.headers on\nselect 2;", Way::runAll, 0, 0).refusal,
              clientRefusal("sqlite3 shell", 2, ".headers on"));
    EXPECT_EQ(scalar(*session, "select count(*) from dup_test"), "1");
    session->disconnect();
}

// A `use other` above the caret was passed over and the delete below ran in the window's
// database; the mongo shell runs it in `other`. Run All runs the use first, as the shell does.
TEST(QueryClientCommands, TheMongoShellsUseAboveTheCaretStopsTheStatement) {
    MongoPeer peer(QJsonObject{
        {"collections", QJsonObject{{"app.c", QJsonArray{QJsonObject{{"_id", 1}}}},
                                    {"other.c", QJsonArray{QJsonObject{{"_id", 1}}}}}}});
    auto session = mongoPeerSession(peer.port(), QStringLiteral("app"));
    const QString text = "use other\ndb.c.find()\ndb.c.deleteOne({_id: 1})";
    const qsizetype caret = lastLine(text) + 2;
    EXPECT_EQ(runWay(session, text, Way::runStatement, caret, caret).refusal,
              movesRefusal(1, "use other"));
    EXPECT_EQ(runWay(session, text, Way::runStatement, lastLine(text), text.size()).refusal,
              movesRefusal(1, "use other"));
    EXPECT_TRUE(peer.commands("delete").isEmpty()) << "nothing was sent";

    const QString assigned = "db = db.getSiblingDB('other')\ndb.c.deleteOne({_id: 1})";
    EXPECT_EQ(runWay(session, assigned, Way::runAll, 0, 0).refusal,
              QString::fromUtf8("Line 1 holds the mongo shell command “db = "
                                "db.getSiblingDB('other')”. Only db.…, show and use run here, so "
                                "nothing was run."));
    EXPECT_TRUE(peer.commands("delete").isEmpty());

    EXPECT_EQ(runWay(session, text, Way::runAll, 0, 0).kinds, "done done done");
    const QList<QJsonObject> deletes = peer.commands("delete");
    ASSERT_EQ(deletes.size(), 1);
    EXPECT_EQ(deletes[0].value("db").toString(), "other");
    session->disconnect();
}

// A SELECT 5 above the caret was passed over: db 0's key was deleted where redis-cli deletes
// db 5's.
TEST(QueryClientCommands, ARedisSelectAboveTheCaretStopsTheCommand) {
    VELTO_REQUIRE_REDIS_SESSION(session);
    const QString key = uniqueName("velto_qc_twin");
    ASSERT_EQ(runAll(session, "SET " + key + " zero"), "done");
    const QString text = "SELECT 5\nGET " + key + "\nDEL " + key;
    const qsizetype caret = lastLine(text) + 2;
    // Refused before anything was sent: the refusal is the run's one entry.
    EXPECT_EQ(runWay(session, text, Way::runStatement, caret, caret).refusal,
              movesRefusal(1, "SELECT 5"));
    EXPECT_EQ(runWay(session, text, Way::runStatement, lastLine(text), text.size()).refusal,
              movesRefusal(1, "SELECT 5"));
    // A SELECT at the caret runs alone alike, whatever stands above it.
    const QString again = text + "\nSELECT 0";
    EXPECT_EQ(runWay(session, again, Way::runStatement, again.size(), again.size()).kinds, "done");
    EXPECT_EQ(runAll(session, "DEL " + key), "done");
    session->disconnect();
}

namespace {

// What a run of the whole text on a production window asked, or "" when it asked nothing; the
// question is answered no.
QString asked(const std::shared_ptr<DatabaseSession>& session, const QString& text) {
    Tab tab = makeTab(session, text);
    tab->run(true);
    if (!tab->pendingConfirmation()) {
        if (tab->isRunning()) {
            awaitRun(*tab.model);
        }
        return QString();
    }
    const QString reasons = tab->pendingConfirmation()->reasons.join(u' ');
    tab->setPendingConfirmation(std::nullopt);
    return reasons;
}

} // namespace

// A DELETE behind a versioned executable comment, SET STATEMENT … FOR and CREATE OR REPLACE ran
// on a production MariaDB window (10.11) with no question; a DROP in a comment the server skips
// was asked about, and a mariadb-dump's sandbox line read "ENABLE" on its chip.
TEST(QueryClientCommands, AMariadbStatementIsAskedAboutAsTheServerRunsIt) {
    VELTO_REQUIRE_MARIADB_SESSION(session);
    VELTO_REQUIRE_MARIADB_SESSION(production, ConnectionEnvironment::production);
    const QString table = uniqueName("velto_qc_dup");
    ASSERT_EQ(runAll(session, "create table " + table + " (id int);\ninsert into " + table +
                                  " values (1), (2), (3)"),
              "done done");
    const QString deleteAll = "DELETE without WHERE removes every row.";
    EXPECT_EQ(asked(production, "delete from " + table + " /*M!999999 where id = 1 */;"),
              deleteAll);
    EXPECT_EQ(asked(production, "delete from " + table + " /*!110000 where id = 1 */;"), deleteAll);
    // The client ends the first statement at the semicolon in the comment, and the server
    // refuses what is left of the comment: nothing reads "SELECT", and no DROP is sent.
    Tab split = makeTab(production, "/*M!999999 select 1 from dual; */ drop table " + table + ";");
    split->run(true);
    EXPECT_FALSE(split->pendingConfirmation());
    awaitRun(*split.model);
    EXPECT_EQ(kinds(*split.model), "failed skipped");
    EXPECT_NE(split->runs()[0]->classification().verb, "SELECT");
    EXPECT_EQ(
        asked(production, "set statement max_statement_time=100 for delete from " + table + ";"),
        deleteAll);
    EXPECT_EQ(asked(production, "create or replace table " + table + " (id int);"),
              "CREATE OR REPLACE first drops the table of that name and its data.");
    EXPECT_EQ(asked(production, "/*M!999999 drop table " + table + " */ select 1;"), "")
        << "the server never runs the DROP";
    EXPECT_EQ(scalar(*production, "select count(*) from " + table), "3");

    // A mariadb-dump's first lines: its sandbox line joins the statement after it.
    Tab dump = makeTab(production, "/*M!999999\\- enable the sandbox mode */\n"
                                   "/*!40101 SET @velto_qc=1 */;");
    dump->run(true);
    awaitRun(*dump.model);
    ASSERT_EQ(kinds(*dump.model), "done");
    EXPECT_EQ(dump->runs()[0]->classification().verb, "SET");
    EXPECT_EQ(dump->runs()[0]->chipTitle(), "SET");
    production->disconnect();
    EXPECT_EQ(runAll(session, "drop table " + table), "done");
    session->disconnect();
}

// A `use staging;` with its semicolon above the caret, or one in an executable comment, was
// passed over: the DROP below dropped the window's table where the mariadb client drops
// staging's. It stops the statement below it as `SELECT n` does in Redis; the mysql client's \g
// and \d // (its semicolon and its DELIMITER) run.
TEST(QueryClientCommands, AUseAboveTheCaretStopsTheStatementBelowIt) {
    VELTO_REQUIRE_MARIADB_SESSION(session);
    const QString table = uniqueName("velto_qc_dup");
    ASSERT_EQ(runAll(session, "create table " + table + " (n int)"), "done");
    const QString drop = "drop table " + table + ";";
    for (const QString& use :
         {QStringLiteral("use velto_test;"), QStringLiteral("/*!40000 use velto_test */;")}) {
        SCOPED_TRACE(use.toStdString());
        const QString text = use + "\nselect 1;\n" + drop;
        const qsizetype caret = lastLine(text) + 2;
        const QString shown = use.chopped(1);
        EXPECT_EQ(runWay(session, text, Way::runStatement, caret, caret).refusal,
                  movesRefusal(1, shown));
        EXPECT_EQ(runWay(session, text, Way::runStatement, lastLine(text), text.size()).refusal,
                  movesRefusal(1, shown))
            << "a selection below it";
        EXPECT_EQ(runWay(session, text, Way::runStatement, 2, 2).kinds, "done")
            << "the use at the caret runs alone";
    }
    EXPECT_EQ(scalar(*session, "select count(*) from information_schema.tables where "
                               "table_name = '" +
                                   table + "'"),
              "1")
        << "nothing was dropped";

    EXPECT_EQ(runAll(session, "select 1 \\g\nselect 2\\g"), "done done");
    EXPECT_EQ(runAll(session, "\\d //\nselect 1 //\n\\d ;\nselect 3;"), "done done");
    EXPECT_EQ(runAll(session, drop), "done");
    session->disconnect();
}

// A Redis RESET above the caret was passed over: a window on db 5 deleted db 5's key where
// redis-cli, back on db 0, deletes db 0's; SWAPDB alike.
TEST(QueryClientCommands, ARedisResetOrSwapdbAboveTheCaretStopsTheCommand) {
    VELTO_REQUIRE_REDIS_SESSION(session);
    const QString key = uniqueName("velto_qc_twin");
    for (const QString& moves : {QStringLiteral("RESET"), QStringLiteral("SWAPDB 0 5")}) {
        SCOPED_TRACE(moves.toStdString());
        const QString text = moves + "\nDEL " + key;
        const qsizetype caret = lastLine(text) + 2;
        EXPECT_EQ(runWay(session, text, Way::runStatement, caret, caret).refusal,
                  movesRefusal(1, moves));
        EXPECT_EQ(runWay(session, text, Way::runStatement, lastLine(text), text.size()).refusal,
                  movesRefusal(1, moves));
    }
    session->disconnect();
}

// PostgreSQL with standard_conforming_strings off (a SET in the text, or the session's own
// setting): the app read 'it\' as a whole string and the next quote as opening one, which hid
// a \c above the caret (the DROP ran in the window's database) and a DELETE from the question.
// MERGE's unconditional delete and a quoted "analyze" ran on production unasked.
TEST(QueryClientCommands, APostgresTextReadsByStandardConformingStrings) {
    VELTO_REQUIRE_PG_SESSION(session);
    // A table of no database: were the DROP sent, it would fail and harm nothing.
    const QString text = "set standard_conforming_strings = off;\nselect 'it\\'s' as a;\n"
                         "\\c staging\nselect 1 as b; -- ' ;\ndrop table " +
                         uniqueName("velto_qc_none") + ";";
    const qsizetype caret = lastLine(text) + 2;
    EXPECT_EQ(runWay(session, text, Way::runStatement, caret, caret).refusal,
              clientRefusal("psql", 3, "\\c staging"));
    // The session's own setting, with no SET in the text.
    EXPECT_EQ(runAll(session, "set standard_conforming_strings = off"), "done");
    EXPECT_FALSE(session->sqlModes().standardConformingStrings) << "as the server reported it";
    const QString bare = text.mid(text.indexOf(u'\n') + 1);
    EXPECT_EQ(
        runWay(session, bare, Way::runStatement, lastLine(bare) + 2, lastLine(bare) + 2).refusal,
        clientRefusal("psql", 2, "\\c staging"));
    EXPECT_EQ(runAll(session, "reset standard_conforming_strings"), "done");
    EXPECT_TRUE(session->sqlModes().standardConformingStrings);

    // A psql line that only prints, right above the statement at the caret, changes nothing.
    const QString echo = "\\echo x\nselect 2;";
    EXPECT_EQ(runWay(session, echo, Way::runStatement, echo.size() - 2, echo.size() - 2).kinds,
              "done");
    session->disconnect();

    VELTO_REQUIRE_PG_SESSION(production, ConnectionEnvironment::production);
    const QString table = uniqueName("velto_qc_dup");
    EXPECT_EQ(asked(production, "set standard_conforming_strings = off;\nselect 'it\\'s' as a;\n"
                                "delete from " +
                                    table + ";\nselect 1 as b; -- ' ;"),
              "DELETE without WHERE removes every row.");
    EXPECT_EQ(asked(production, "merge into " + table +
                                    " t using (select 1) s on true when matched then delete;"),
              "MERGE … WHEN MATCHED THEN DELETE with an ON that names no column removes every "
              "row.");
    EXPECT_EQ(asked(production, "explain (format json, \"analyze\") delete from " + table + ";"),
              "DELETE without WHERE removes every row.");
    production->disconnect();
}

// A pg_dump with COPY data was refused naming one of its rows ("Line 4 holds the psql command
// “\\”"): the block that can't run is the COPY … FROM stdin above them.
TEST(QueryClientCommands, APgDumpsCopyIsRefusedNamingTheCopyLine) {
    VELTO_REQUIRE_PG_SESSION(session);
    const QString text = "select 1;\nCOPY public.t (n, v) FROM stdin;\n1\tplain\n2\tback\\\\slash\n"
                         "\\.\nselect 2;\n";
    EXPECT_EQ(runWay(session, text, Way::runAll, 0, 0).refusal,
              QString::fromUtf8("Line 2 holds “COPY public.t (n, v) FROM stdin”, whose rows psql "
                                "sends from the lines after it. COPY from stdin isn’t run here, "
                                "so nothing was run."));
    session->disconnect();
}

// A sqlite3 .dump of a database with a virtual table writes PRAGMA writable_schema=ON and an
// INSERT into sqlite_schema, which the app's connection refuses: the dump ran half-way and left
// its transaction open. It is refused before anything is sent; SQLite's [names] run as written.
TEST(QueryClientCommands, ASqliteDumpThatWritesTheSchemaIsRefusedBeforeAnythingIsSent) {
    QTemporaryDir dir;
    const QString source = dir.filePath("source.db");
    QProcess shell;
    shell.start("sqlite3", {source});
    ASSERT_TRUE(shell.waitForStarted());
    shell.write("create virtual table notes using fts5(body);\n"
                "insert into notes values ('a;b');\ncreate table [odd;name] (x, [y;z] text);\n"
                "insert into [odd;name] values (1, 'q');\n.dump\n");
    shell.closeWriteChannel();
    ASSERT_TRUE(shell.waitForFinished(30000));
    const QString dumped = QString::fromUtf8(shell.readAllStandardOutput());
    ASSERT_TRUE(dumped.contains("PRAGMA writable_schema=ON;")) << dumped.toStdString();

    auto session = sqliteSession(dir.filePath("target.db"));
    const Outcome outcome = runWay(session, dumped, Way::runAll, 0, 0);
    const qsizetype at = dumped.indexOf("PRAGMA writable_schema=ON;");
    const int line = int(QStringView(dumped).first(at).count(u'\n')) + 1;
    EXPECT_EQ(outcome.refusal,
              QString::fromUtf8("Line %1 holds “PRAGMA writable_schema=ON”, which writes "
                                "SQLite’s schema table itself, as a dump of a virtual table "
                                "does. This connection doesn’t allow that, so nothing was run: "
                                "restore such a dump with the sqlite3 shell.")
                  .arg(line));
    EXPECT_EQ(scalar(*session, "select count(*) from sqlite_schema"), "0") << "nothing was sent";

    EXPECT_EQ(runAll(session, "create table [odd;name] (x, [y;z] text);\n"
                              "insert into [odd;name] values (1, 'q');\n"
                              "select 1 as [a;b], \"c;d\" as e;"),
              "done done done");
    EXPECT_EQ(scalar(*session, "select [y;z] from [odd;name]"), "q");
    // A caret inside such a name runs its statement, not the text after the semicolon.
    const QString named = "select 1 as [a;b], 2 as c;";
    Tab caret = makeTab(session, named);
    caret.select(14, 14);
    caret->run(false);
    awaitRun(*caret.model);
    ASSERT_EQ(kinds(*caret.model), "done");
    EXPECT_EQ(caret->runs()[0]->sql(), named.chopped(1));
    session->disconnect();
}

// A file's byte that isn't text is kept as itself (ClientCore/WireText), but MongoDB's wire
// carries only text: the run stops before anything is sent, naming the byte's first line.
TEST(QueryClientCommands, BytesThatAreNotTextStopARunWhereTheWireTakesOnlyText) {
    MongoPeer peer(QJsonObject{{"collections", QJsonObject{{"app.c", QJsonArray{}}}}});
    auto session = mongoPeerSession(peer.port(), QStringLiteral("app"));
    const QString text = QStringLiteral("db.c.find()\ndb.c.insertOne({a: 'x") + QChar(0xDCFF) +
                         QStringLiteral("'})\ndb.c.insertOne({a: '") + QChar(0xDC80) +
                         QStringLiteral("'})");
    const qsizetype finds = peer.commands("find").size(); // the session's own, connecting
    EXPECT_EQ(runWay(session, text, Way::runAll, 0, 0).refusal,
              QString::fromUtf8("Line 2 holds bytes that aren’t text in the file’s encoding, and "
                                "MongoDB takes only text, so nothing was run."));
    EXPECT_EQ(peer.commands("find").size(), finds) << "nothing was sent";
    EXPECT_TRUE(peer.commands("insert").isEmpty());
    // Run Statement takes only its own statement: the first line runs, the second doesn't.
    EXPECT_EQ(runWay(session, text, Way::runStatement, 3, 3).kinds, "done");
    EXPECT_EQ(peer.commands("find").size(), finds + 1);
    const qsizetype second = text.indexOf(u'\n') + 3;
    EXPECT_EQ(runWay(session, text, Way::runStatement, second, second).refusal,
              QString::fromUtf8("Line 2 holds bytes that aren’t text in the file’s encoding, and "
                                "MongoDB takes only text, so nothing was run."));
    EXPECT_TRUE(peer.commands("insert").isEmpty());
    session->disconnect();
}
