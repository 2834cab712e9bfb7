// The run lists that Run, Explain and Explain Analyze make for each engine, on sessions that
// never connected: every statement then fails with "Not connected", which leaves the lists,
// their texts and their flags to look at without a server of that engine.

#include "Velto/query/tests/QueryTestSupport.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Each test puts a session and a text into a tab, starts it with run or explain, waits with
// awaitRun and then compares the runs it left. The table tests use sessions built here from a
// profile alone, with no connect call, so whole plans can be compared as text through shape. The
// last three tests need a live PostgreSQL or MariaDB server, because they look at a run in
// progress, at bound values and sorting, and at a choice that follows the server's version.
std::shared_ptr<DatabaseSession> unconnected(DatabaseEngine engine) {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.setEngine(engine);
    return DatabaseSession::create(profile, PGConnectionConfig());
}

// Flattens the list to one line per run, so a whole plan compares in one check. The tags come in a
// fixed order, hidden, after failure, then open or close, and expected strings must keep it, as in
// "2 ROLLBACK [hidden] [after failure] [close]".
QStringList shape(const QueryEditorModel& model) {
    QStringList lines;
    for (const StatementRunRef& run : model.runs()) {
        QString line = QString::number(run->index()) + " " + run->sql();
        if (run->isHidden()) {
            line += " [hidden]";
        }
        if (run->runsAfterFailure()) {
            line += " [after failure]";
        }
        // Framing is optional: a run between the opening and closing ones carries none and gets no
        // tag.
        if (run->framing()) {
            line += *run->framing() == StatementRun::Framing::open ? " [open]" : " [close]";
        }
        lines << line;
    }
    return lines;
}

} // namespace

TEST(QueryPlanLists, ExplainPerEngine) {
    struct Row {
        const char* name;
        DatabaseEngine engine;
        QString text;
        bool analyse;
        QStringList runs;
    };
    // The user's statement has index 1 in each list. The hidden SQL Server helpers all have index
    // 0, while PostgreSQL's hidden ROLLBACK counts on to 2. The MySQL and SQLite rows ask for
    // analysis and still expect the plain form.
    const Row rows[] = {
        {"MongoDB: trailing semicolons go, the explain call is appended",
         DatabaseEngine::mongodb,
         "db.users.find({a: 1});;",
         false,
         {"1 db.users.find({a: 1}).explain('executionStats')"}},
        {"MongoDB: an explain already there runs as written",
         DatabaseEngine::mongodb,
         "db.users.find().explain()",
         true,
         {"1 db.users.find().explain()"}},
        {"MySQL without server facts",
         DatabaseEngine::mysql,
         "SELECT 1",
         true,
         {"1 EXPLAIN SELECT 1"}},
        {"SQLite", DatabaseEngine::sqlite, "SELECT 1", true, {"1 EXPLAIN QUERY PLAN SELECT 1"}},
        {"SQL Server",
         DatabaseEngine::mssql,
         "SELECT 1",
         false,
         {"0 SET SHOWPLAN_XML ON [hidden]", "1 SELECT 1",
          "0 SET SHOWPLAN_XML OFF [hidden] [after failure]"}},
        {"SQL Server with analysis",
         DatabaseEngine::mssql,
         "DELETE FROM t WHERE id = 1",
         true,
         {"0 BEGIN TRANSACTION [hidden] [open]", "0 SET STATISTICS XML ON [hidden]",
          "1 DELETE FROM t WHERE id = 1", "0 SET STATISTICS XML OFF [hidden] [after failure]",
          "0 ROLLBACK TRANSACTION [hidden] [after failure] [close]"}},
        {"PostgreSQL with analysis",
         DatabaseEngine::postgres,
         "SELECT 1",
         true,
         {"0 BEGIN [hidden] [open]", "1 EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) SELECT 1",
          "2 ROLLBACK [hidden] [after failure] [close]"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tab tab = makeTab(unconnected(row.engine), row.text);
        tab->explain(row.analyse);
        awaitRun(*tab.model);
        EXPECT_EQ(shape(*tab.model), row.runs);
        // Runs that carry no error are passed over, so this checks the message and not that each
        // run failed.
        for (const StatementRunRef& run : tab->runs()) {
            if (run->status().error) {
                EXPECT_EQ(run->status().error->message, "Not connected");
            }
        }
    }
}

// The plan is BEGIN, EXPLAIN, ROLLBACK, as in the table above. With no connection to hold it, all
// three runs count as failed, the closing ROLLBACK included, where the repeated batches below end
// as skipped.
TEST(QueryPlanLists, AnExclusiveListWithoutAPrimaryFailsAsAWhole) {
    Tab tab = makeTab(unconnected(DatabaseEngine::postgres), "UPDATE t SET a = 1");
    tab->explain(true);
    awaitRun(*tab.model);
    EXPECT_EQ(statusNames(tab->runs()), (QStringList{"failed", "failed", "failed"}));
    // Index 1 is the visible EXPLAIN; the selection must not rest on the hidden BEGIN at index 0.
    EXPECT_EQ(tab->selectedRun(), tab->runs()[1]);
    EXPECT_FALSE(tab->isRunning());
}

TEST(QueryPlanLists, SQLServerBatchesRepeatAtMostAThousandTimes) {
    struct Row {
        const char* name;
        QString text;
        // Both the length of the list and the index of its last run, as numbering starts at 1 and
        // nothing is hidden. "GO 3" gives three copies of SELECT 1 plus SELECT 2, so 4; "GO 0"
        // still leaves one run, which is then both first and last and so failed, not skipped.
        int runs;
    };
    const Row rows[] = {
        {"GO 3", "SELECT 1\nGO 3\nSELECT 2", 4},
        {"GO 0", "SELECT 1\nGO 0", 1},
        {"GO 5000", "SELECT 1\nGO 5000", 1000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tab tab = makeTab(unconnected(DatabaseEngine::mssql), row.text);
        tab->run(true);
        awaitRun(*tab.model);
        // Stops here on a wrong count, since the next lines index into the list.
        ASSERT_EQ(tab->runs().size(), row.runs);
        EXPECT_EQ(tab->runs().last()->index(), row.runs);
        EXPECT_EQ(tab->runs()[0]->status().error->message, "Not connected");
        // The later copies are skipped after the first failure.
        EXPECT_EQ(tab->runs().last()->status().kind, row.runs > 1
                                                         ? StatementRun::Status::Kind::skipped
                                                         : StatementRun::Status::Kind::failed);
    }
}

TEST(QueryPlanLists, RedisAndMongoDBTabsNeverAskForParameters) {
    for (const DatabaseEngine engine : {DatabaseEngine::redis, DatabaseEngine::mongodb}) {
        SCOPED_TRACE(engine.rawValue().toStdString());
        Tab tab = makeTab(unconnected(engine), "GET $1");
        tab->run(true);
        // Looked at straight after run, before waiting, which is when the PostgreSQL test below
        // finds its request for the same kind of placeholder.
        EXPECT_FALSE(tab->parameterRequest());
        awaitRun(*tab.model);
        ASSERT_EQ(tab->runs().size(), 1);
        EXPECT_FALSE(tab->runs()[0]->bound());
    }
}

TEST(QueryPlanLists, RunAndExplainDoNothingWhileRunning) {
    VELTO_REQUIRE_PG_SESSION(session);
    // The sleep keeps the first run busy while the next two calls are made; with a quick statement
    // they could start new runs.
    Tab tab = makeTab(session, "SELECT pg_sleep(0.2)");
    tab->run(true);
    const QList<StatementRunRef> runs = tab->runs();
    tab->run(true);
    tab->explain(false);
    EXPECT_EQ(tab->runs(), runs);
    awaitRun(*tab.model);
    session->disconnect();
}

TEST(QueryPlanLists, RerunTakesTheOldRunsPlaceWithItsValuesAndSort) {
    VELTO_REQUIRE_PG_SESSION(session);
    Tab tab = makeTab(session, "SELECT 1; SELECT n FROM generate_series(1, $1::int) n");
    tab->run(true);
    ASSERT_TRUE(tab->parameterRequest());
    // Only the second statement has a placeholder, yet the run waits for this answer before the
    // list is finished.
    tab->parameterRequest()->proceed({{"$1", QString("3")}});
    awaitRun(*tab.model);
    const StatementRunRef old = tab->runs()[1];
    // The false asks for descending order: the values 1, 2, 3 then start with 3, which the last
    // check reads.
    old->applySort({GridSort{"n", false}});
    tab->rerun(old);
    awaitRun(*tab.model);
    // Still two runs, so the new one replaced the old one and wasn't appended.
    ASSERT_EQ(tab->runs().size(), 2);
    const StatementRunRef fresh = tab->runs()[1];
    EXPECT_NE(fresh, old);
    EXPECT_EQ(tab->selectedRunID(), fresh->id());
    EXPECT_EQ(fresh->boundValues(), old->boundValues());
    EXPECT_EQ(fresh->sort(), old->sort());
    EXPECT_EQ(fresh->result().rowCount, 3);
    auto wait = [](QFuture<void> f) -> QCoro::Task<void> { co_await f; };
    // The sort has a future of its own, so the first row is read only once that is done.
    runTask(wait(fresh->sortFinished()));
    EXPECT_EQ(fresh->valueText(0, 0), "3");
    session->disconnect();
}

TEST(QueryPlanLists, MariaDBGetsTheClassicExplain) {
    auto session = mariadbSession();
    if (!session) {
        if (inCI()) {
            FAIL() << "VELTO_TEST_MARIADB_* is not set: the test server did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_MARIADB_* is not set; run scripts/test-servers start";
    }
    // The choice of EXPLAIN rests on what the server reported, so both facts are checked before
    // the plan is made.
    ASSERT_TRUE(session->info());
    ASSERT_TRUE(session->info()->serverVersionString.contains("MariaDB"));
    Tab tab = makeTab(session, "SELECT 1 FROM DUAL");
    tab->explain(true);
    awaitRun(*tab.model);
    ASSERT_EQ(tab->runs().size(), 1);
    EXPECT_EQ(tab->runs()[0]->sql(), "EXPLAIN SELECT 1 FROM DUAL");
    // The length of "EXPLAIN " with its space, which is where the user's own text begins.
    EXPECT_EQ(tab->runs()[0]->sqlPrefix(), 8);
    EXPECT_EQ(statusNames(tab->runs()), QStringList{"done"});
    EXPECT_GE(tab->runs()[0]->result().columns.size(), 2) << "the classic rows stay as they are";
    session->disconnect();
}
