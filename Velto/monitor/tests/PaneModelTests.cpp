// The statement statistics and Redis nodes models: recorded SQL Server and MySQL results,
// overlapping reads, the filter and selection; then the local PostgreSQL (with and
// without pg_stat_statements), MariaDB, Redis and Redis Cluster servers.

#include "Velto/monitor/ActivityMonitorModel.h"
#include "Velto/monitor/RedisNodesModel.h"
#include "Velto/monitor/StatementStatsModel.h"
#include "Velto/monitor/tests/PaneTestSupport.h"
#include "VeltoCore/monitor/RedisMonitor.h"

#include "PGClient/PGConnection.h"
#include "VeltoCore/catalog/tests/ResultBuilder.h"
#include "VeltoCore/monitor/MSSQLMonitor.h"
#include "VeltoCore/monitor/MySQLMonitor.h"
#include "VeltoCore/monitor/tests/RecordedRunner.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

QString s(const char* text) {
    return QString::fromUtf8(text);
}

// id, query, calls, total, mean, rows, logical reads, physical reads, database, share.
QList<Cell> planRow(const char* id, const char* query, const char* calls = "4") {
    // Ten cells in the column order above, numbers as text as a server would send them. The
    // figures agree for the default four calls: 10.5 ms in total over 4 calls is a mean of 2.625.
    // Rows made here differ by id and query, which is what the tests compare.
    return {s(id),  s(query), s(calls), s("10.5"), s("2.625"),
            s("8"), s("100"), s("30"),  s("shop"), s("0.5")};
}

PGStatementResult planCache(const QList<QList<Cell>>& rows) {
    // The 10 is the number of columns and must match the cells planRow makes.
    return result(10, rows);
}

// Counts from the moment it is built, so earlier changes are left out. The lambda keeps a pointer
// to this object, which therefore must stay where it is while the model can still emit.
struct Signals {
    int changed = 0;
    explicit Signals(StatementStatsModel& model) {
        QObject::connect(&model, &StatementStatsModel::changed, [this] { ++changed; });
    }
};

// The SQLSTATE is set apart from the message because the model picks its explanation by the state.
PGError serverError(const char* message, const char* state) {
    PGError error(PGError::Kind::server, s(message));
    error.sqlState = s(state);
    return error;
}

// Runs the event loop for the whole time given. Used before checking that nothing happened, so
// that a read started by mistake has time to show up.
void settle(std::chrono::milliseconds time = 50ms) {
    spinUntil([] { return false; }, time);
}

} // namespace

TEST(MillisecondsText, Table) {
    const struct {
        double milliseconds;
        // The precision falls as the value grows: two decimals for 0.5, one for 12.34, one again
        // in seconds from 1000 ms on. Longer times use two units: 90000 ms is 90 s, so 1m 30s, and
        // 7200000 ms is 120 minutes, so 2h 0m.
        const char* text;
    } rows[] = {{0.5, "0.50 ms"}, {12.34, "12.3 ms"}, {999.9, "999.9 ms"},
                {1000, "1.0 s"},  {90000, "1m 30s"},  {7200000, "2h 0m"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.milliseconds);
        EXPECT_EQ(millisecondsText(row.milliseconds), s(row.text));
    }
}

TEST(StatementStatsModel, SQLServerReadsThePlanCacheAndExplainsAMissingPermission) {
    StatementStatsModel model(offlinePaneSession(DatabaseEngine::mssql));
    // No value means that no read has answered yet, which is different from a server that has no
    // statistics.
    EXPECT_EQ(model.availability(), std::nullopt);
    EXPECT_EQ(model.order(), ServerStats::StatementOrder::totalTime);
    RecordedRunner recorded;
    recorded.answer(s("FROM totals"),
                    planCache({planRow("0x00000000000000FF", "SELECT * FROM Orders"),
                               planRow("0x0000000000000100", "UPDATE Lines SET n = 1")}));
    // From here the model's reads go to the recorded answers, so an offline session is enough.
    model.setRunner(recorded.runner());
    runTask(model.refresh());
    EXPECT_EQ(model.availability(),
              ServerStats::StatementsAvailability(ServerStats::Installed{s("sys")}));
    ASSERT_EQ(model.statements().size(), 2);
    // A single query ran, the one for the rows. Availability on this engine follows from that read
    // succeeding.
    EXPECT_EQ(recorded.ran->size(), 1) << "SQL Server has no probe";
    EXPECT_TRUE(recorded.ran->at(0).contains(s("TOP (200)")));
    EXPECT_EQ(model.lastError(), std::nullopt);
    ASSERT_TRUE(model.lastUpdated());
    // Kept to show below that failed reads leave the time of the last good one alone.
    const QDateTime updated = *model.lastUpdated();

    struct Row {
        // State 42501 puts the permission hint before the server's own message. Any other state
        // shows the server's message by itself.
        const char* name;
        PGError error;
        QString expected;
    } rows[] = {
        {"insufficient privilege", serverError("VIEW SERVER STATE denied.", "42501"),
         s("Reading the plan cache needs VIEW SERVER STATE (VIEW SERVER PERFORMANCE STATE from "
           "SQL Server 2022, VIEW DATABASE STATE on Azure SQL Database). VIEW SERVER STATE "
           "denied.")},
        {"another SQLSTATE", serverError("Invalid object name.", "42S02"),
         s("Invalid object name.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The earlier answer is registered for the same piece of SQL, so it is removed before the
        // failure takes its place.
        recorded.replies->clear();
        recorded.fail(s("FROM totals"), row.error);
        runTask(model.refresh());
        EXPECT_EQ(model.lastError(), row.expected);
        EXPECT_EQ(model.statements().size(), 2) << "a failed read keeps the rows";
        EXPECT_EQ(model.lastUpdated(), updated);
    }

    // The plan cache is not reset from here.
    const qsizetype ran = recorded.ran->size();
    // The call returns at once and any query would start later, so the number of queries is
    // compared only after the event loop has run.
    model.reset();
    settle();
    EXPECT_EQ(recorded.ran->size(), ran);
}

TEST(StatementStatsModel, PerformanceSchemaOffKeepsTheRowsAndClearsTheError) {
    StatementStatsModel model(offlinePaneSession(DatabaseEngine::mysql));
    RecordedRunner recorded;
    model.setRunner(recorded.runner());
    // Reset before any probe answered does nothing.
    model.reset();
    settle();
    EXPECT_TRUE(recorded.ran->isEmpty());

    // MySQL takes two queries: the probe of the setting, and the digest rows only if it is on.
    // Each answer is registered under a piece of the SQL it belongs to.
    recorded.answer(s("@@performance_schema"), cell(s("1")));
    // id, text, calls, total, mean, rows, examined, schema, share.
    recorded.answer(s("events_statements_summary_by_digest"),
                    result(9, {{s("shop:abc"), s("SELECT ?"), s("3"), s("1.5"), s("0.5"), s("3"),
                                s("300"), s("shop"), s("1")}}));
    runTask(model.refresh());
    ASSERT_EQ(model.availability(),
              ServerStats::StatementsAvailability(ServerStats::Installed{s("performance_schema")}))
        << (model.lastError() ? model.lastError()->toStdString() : "");
    ASSERT_EQ(model.statements().size(), 1);
    const QList<StatementStats> before = model.statements();

    // Both 0 and NULL must read as switched off. Each round first forces a failure, so that there
    // is an error for the successful probe to clear.
    for (const Cell& answer : {Cell(s("0")), null}) {
        SCOPED_TRACE(answer.value_or(s("NULL")).toStdString());
        recorded.replies->clear();
        recorded.fail(s("@@performance_schema"), PGError(PGError::Kind::server, s("gone")));
        runTask(model.refresh());
        ASSERT_EQ(model.lastError(), s("gone"));
        const std::optional<QDateTime> failedAt = model.lastUpdated();
        recorded.replies->clear();
        recorded.answer(s("@@performance_schema"), cell(answer));
        // Lets the clock move on by a few milliseconds, otherwise the new update time could equal
        // the old one and the comparison below would fail.
        settle(5ms);
        runTask(model.refresh());
        EXPECT_EQ(model.availability(),
                  ServerStats::StatementsAvailability(ServerStats::PerformanceSchemaOff{}));
        EXPECT_EQ(model.lastError(), std::nullopt);
        EXPECT_NE(model.lastUpdated(), failedAt);
        // Finding the schema switched off changes the availability but leaves the rows of the last
        // good read in place.
        EXPECT_EQ(model.statements(), before);
    }
}

TEST(StatementStatsModel, OnlyTheNewestOfOverlappingReadsWritesItsRows) {
    // Went wrong: an order change read beside the poller's read, and the slower, older
    // read put back the rows of the order the user had just left.
    StatementStatsModel model(offlinePaneSession(DatabaseEngine::mssql));
    const QString byTotal =
        MSSQLMonitor::statementsQuery(ServerStats::StatementOrder::totalTime, 200);
    auto slowTotalFastCalls = [byTotal](QString sql) -> QCoro::Task<PGStatementResult> {
        // Just the query for the total time order sleeps. The text has to match exactly, which is
        // why it is built by the same function with the same limit of 200.
        if (sql == byTotal) {
            co_await QCoro::sleepFor(300ms);
            co_return planCache({planRow("0x01", "SELECT total")});
        }
        co_return planCache({planRow("0x02", "SELECT calls")});
    };
    model.setRunner(slowTotalFastCalls);
    Signals seen(model);
    // The first read starts here and is left sleeping. The order change then starts a second one,
    // which answers at once, so the newer read finishes before the older.
    auto slow = model.refresh();
    model.setOrder(ServerStats::StatementOrder::calls);
    ASSERT_TRUE(spinUntil([&] { return !model.statements().isEmpty(); }, 2s));
    // Waits until the older read has come back as well. Without this the checks would run before
    // its late rows had a chance to replace the newer ones.
    runTask(std::move(slow));
    ASSERT_EQ(model.statements().size(), 1);
    EXPECT_EQ(model.statements()[0].query, s("SELECT calls"));

    // The same order again reads nothing.
    const int changes = seen.changed;
    model.setOrder(ServerStats::StatementOrder::calls);
    settle();
    EXPECT_EQ(seen.changed, changes);
}

TEST(StatementStatsModel, FilterAndSelectionOverTheLoadedRows) {
    StatementStatsModel model(offlinePaneSession(DatabaseEngine::mssql));
    RecordedRunner recorded;
    recorded.answer(s("FROM totals"),
                    planCache({planRow("0x01", "SELECT * FROM Orders"), planRow("0x02", "VACUUM"),
                               planRow("0x03", "select id from lines")}));
    model.setRunner(recorded.runner());
    runTask(model.refresh());
    // Asks the model afresh on each call, so it reflects the filter set just before.
    auto queries = [&] {
        QStringList texts;
        for (const StatementStats& row : model.visibleStatements()) {
            texts << row.query;
        }
        return texts;
    };
    // Matching ignores case, so select finds both spellings. The filter isn't trimmed either: a
    // single space matches the two queries that contain one and leaves out VACUUM.
    struct Row {
        const char* filter;
        QStringList queries;
    } rows[] = {
        {"", {s("SELECT * FROM Orders"), s("VACUUM"), s("select id from lines")}},
        {"select", {s("SELECT * FROM Orders"), s("select id from lines")}},
        {" ", {s("SELECT * FROM Orders"), s("select id from lines")}},
        {"nothing", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.filter);
        model.setFilter(s(row.filter));
        EXPECT_EQ(queries(), row.queries);
    }
    EXPECT_EQ(recorded.ran->size(), 1) << "filtering never reads";

    // The next read returns only row 0x01. The selection is kept by id and not pruned against the
    // rows, so 0x02 is still selected afterwards.
    model.setSelection({s("0x02")});
    recorded.replies->clear();
    recorded.answer(s("FROM totals"), planCache({planRow("0x01", "SELECT 1")}));
    runTask(model.refresh());
    EXPECT_EQ(model.selection(), QSet<QString>{s("0x02")}) << "a gone row's id stays selected";
}

TEST(StatementStatsModelLive, PostgresTopStatementsOrderAndReset) {
    VELTO_REQUIRE_POSTGRES(server);
    auto session = DatabaseSession::create(server.profile, server.config);
    runTask(session->connect(), 60s, "connect");
    // Runs one statement through the session first, so that the server has something to report.
    runTask(session->metaQuery(s("SELECT 4242 AS pane_statement"), std::nullopt));
    StatementStatsModel model(session);
    runTask(model.refresh(), 30s);
    // The message is built only if the check fails, and then there is an error to dereference.
    ASSERT_EQ(model.lastError(), std::nullopt) << model.lastError()->toStdString();
    ASSERT_TRUE(model.availability());
    ASSERT_TRUE(std::holds_alternative<ServerStats::Installed>(*model.availability()));
    ASSERT_FALSE(model.statements().isEmpty());
    EXPECT_LE(model.statements().size(), StatementStatsModel::rowLimit);

    model.setOrder(ServerStats::StatementOrder::calls);
    // Reading the old time after the order change is still in time: the new read needs the event
    // loop to receive its answer, and that first runs in the wait below.
    const std::optional<QDateTime> before = model.lastUpdated();
    ASSERT_TRUE(spinUntil([&] { return model.lastUpdated() != before; }, 10s));
    const QList<StatementStats> rows = model.statements();
    // The comparison is strict, so neighbours with equal call counts still pass as sorted in
    // descending order.
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                               [](const auto& a, const auto& b) { return a.calls > b.calls; }));

    // The ordinary user may not reset: the rows stay and the server's message shows.
    model.reset();
    // The reset runs in the background, so the test waits for its error to arrive. The rows are
    // compared with those of the last read to show that a refused reset doesn't clear them.
    ASSERT_TRUE(spinUntil([&] { return model.lastError().has_value(); }, 10s));
    EXPECT_TRUE(model.lastError()->contains(s("pg_stat_statements_reset")))
        << model.lastError()->toStdString();
    EXPECT_EQ(model.statements(), rows);
    // (A reset that succeeds, and the read after it, are in the view's recorded test: a
    // superuser session here would stand in the way of suites that end velto_test's backends.)
    session->disconnect();
}

TEST(StatementStatsModelLive, PostgresDatabaseWithoutTheExtension) {
    VELTO_REQUIRE_POSTGRES(server);
    auto admin = await(PGConnection::connect(server.config, 10s, "pane-admin"), "admin");
    // The name is used unquoted in the SQL, where PostgreSQL folds it to lower case, but as it
    // stands when connecting. Lower case from the start makes both name the same database.
    const QString database = uniqueName("pane_nostats").toLower();
    await(admin->query(s("CREATE DATABASE ") + database), "create");
    ConnectionProfile profile = server.profile;
    // Profile and connection settings each carry a database name, so both are changed before the
    // session is made from them.
    profile.database = database;
    PGConnectionConfig config = server.config;
    config.database = database;
    {
        auto session = DatabaseSession::create(profile, config);
        runTask(session->connect(), 60s, "connect");
        StatementStatsModel model(session);
        runTask(model.refresh(), 30s);
        EXPECT_EQ(model.availability(),
                  ServerStats::StatementsAvailability(ServerStats::NotInstalled{true}));
        // A missing extension is an answer and not a failure: the availability says so, the update
        // time is set and no error shows.
        EXPECT_EQ(model.lastError(), std::nullopt);
        EXPECT_TRUE(model.lastUpdated());
        EXPECT_TRUE(model.statements().isEmpty());
        session->disconnect();
    }
    // Gives the closed session's connections a moment to go away. PostgreSQL refuses to drop a
    // database that others are using, and FORCE ends those that remain.
    spinUntil([] { return false; }, 200ms);
    await(admin->query(s("DROP DATABASE ") + database + s(" WITH (FORCE)")), "drop");
}

TEST(StatementStatsModelLive, MariaDBDigests) {
    auto maybe = mariaDBPaneSession();
    if (!maybe) {
        // A missing server fails the test in CI, where it is expected to run, and only skips it
        // elsewhere. Otherwise a server that did not start would go unnoticed.
        if (inCI()) {
            FAIL() << "VELTO_TEST_MARIADB_* is not set: the test server did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_MARIADB_* is not set";
    }
    auto session = *maybe;
    runTask(session->connect(), 60s, "connect");
    runTask(session->metaQuery(s("SELECT 4242 AS pane_digest"), std::nullopt));
    StatementStatsModel model(session);
    runTask(model.refresh(), 30s);
    ASSERT_EQ(model.lastError(), std::nullopt) << model.lastError()->toStdString();
    EXPECT_EQ(model.availability(),
              ServerStats::StatementsAvailability(ServerStats::Installed{s("performance_schema")}));
    ASSERT_FALSE(model.statements().isEmpty());
    // The digest rows carry the number of rows examined, so the optional must be filled for this
    // engine.
    EXPECT_TRUE(model.statements()[0].rowsExamined.has_value());
    session->disconnect();
}

// ---- Redis nodes ----

namespace {

// One counter per signal, because the model announces rows, error and update time apart from each
// other and the tests check that one changes without the rest.
struct NodeSignals {
    int nodes = 0, lastError = 0, lastUpdated = 0;
    explicit NodeSignals(RedisNodesModel& model) {
        QObject::connect(&model, &RedisNodesModel::nodesChanged, [this] { ++nodes; });
        QObject::connect(&model, &RedisNodesModel::lastErrorChanged, [this] { ++lastError; });
        QObject::connect(&model, &RedisNodesModel::lastUpdatedChanged, [this] { ++lastUpdated; });
    }
};

RedisNodeActivity node(const char* address, const char* role, const char* link = "connected") {
    RedisNodeActivity n{s(address)};
    n.role = s(role);
    n.link = s(link);
    return n;
}

} // namespace

TEST(RedisNodesModel, CountsReachedNodeAndQuietSetters) {
    RedisNodesModel model(offlinePaneSession(DatabaseEngine::redis));
    EXPECT_TRUE(model.nodes().isEmpty());
    EXPECT_EQ(model.lastError(), std::nullopt);
    EXPECT_EQ(model.lastUpdated(), std::nullopt);
    EXPECT_FALSE(model.isPaused());
    EXPECT_TRUE(model.selection().isEmpty());
    // The address comes from the node marked as reached, so without nodes there is none.
    EXPECT_EQ(model.reachedAddress(), std::nullopt);

    NodeSignals seen(model);
    RedisNodeActivity reached = node("10.0.0.5:7001", "replica", "failing");
    reached.isReached = true;
    const QList<RedisNodeActivity> nodes = {node("10.0.0.5:7000", "primary"), reached,
                                            node("10.0.0.5:7002", "primary", "failed")};
    // Roles and links are counted separately. The failed node 7002 is still a primary, which makes
    // two primaries, and failing and failed both count as failing, which makes two of those with
    // the replica 7001.
    model.setNodes(nodes);
    model.setNodes(nodes);
    EXPECT_EQ(seen.nodes, 1) << "equal rows, field for field, notify nobody";
    EXPECT_EQ(model.primaryCount(), 2);
    EXPECT_EQ(model.replicaCount(), 1);
    EXPECT_EQ(model.failingCount(), 2);
    EXPECT_EQ(model.reachedAddress(), s("10.0.0.5:7001"));
}

TEST(RedisNodesModel, PollHooksFollowPauseAndTheModelsLife) {
    auto model = std::make_unique<RedisNodesModel>(offlinePaneSession(DatabaseEngine::redis));
    // The poll hooks get this weak pointer instead of the model itself. Qt sets it to null when
    // the model is deleted, so hooks that outlive the model can notice it.
    QPointer<RedisNodesModel> weak(model.get());
    const auto skip = RedisNodesModel::shouldSkipPoll(weak);
    const auto step = RedisNodesModel::pollStep(weak);
    EXPECT_FALSE(skip());
    model->setPaused(true);
    EXPECT_TRUE(skip());
    model->setPaused(false);
    // While the model lives, a step does a real refresh, which the offline session answers with an
    // error.
    runTask(step());
    EXPECT_EQ(model->lastError(), s("Not connected")) << "no meta connection";
    // This is the unique_ptr's reset and deletes the model. Both hooks are then called once more
    // with a null pointer behind them.
    model.reset();
    EXPECT_TRUE(skip()) << "a gone model counts as paused";
    runTask(step()); // returns without reading
}

TEST(RedisNodesModel, RepeatedFailuresNotifyOnceAndKeepTheRows) {
    RedisNodesModel model(offlinePaneSession(DatabaseEngine::redis));
    // The node decides which error shows. With no nodes the same offline refresh reports Not
    // connected, as in the test above; with at least one it reports that nothing answered.
    model.setNodes({node("10.0.0.5:7000", "primary")});
    NodeSignals seen(model);
    runTask(model.refresh());
    runTask(model.refresh());
    // Once it had nodes, a connection gone with all of them is the cluster not answering.
    EXPECT_EQ(model.lastError(), RedisMonitor::nothingAnsweredMessage());
    // The second refresh fails with the same message, and setting an equal error sends no signal.
    EXPECT_EQ(seen.lastError, 1);
    EXPECT_EQ(seen.nodes, 0);
    EXPECT_EQ(model.nodes().size(), 1);
    // Both refreshes failed, and only a successful read sets the time. Setting the nodes by hand
    // doesn't count as one.
    EXPECT_EQ(model.lastUpdated(), std::nullopt);
}

TEST(RedisNodesModelLive, AStandaloneServerFillsOneNode) {
    auto session = redisPaneSession(s("VELTO_TEST_REDIS"));
    if (!session) {
        if (inCI()) {
            FAIL() << "VELTO_TEST_REDIS_* is not set: the test server did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_REDIS_* is not set";
    }
    runTask(session->connect(), 60s, "connect");
    RedisNodesModel model(session);
    NodeSignals seen(model);
    runTask(model.refresh(), 30s);
    ASSERT_EQ(model.lastError(), std::nullopt) << model.lastError()->toStdString();
    ASSERT_EQ(model.nodes().size(), 1);
    EXPECT_EQ(model.nodes()[0].role, s("primary"));
    EXPECT_EQ(model.nodes()[0].link, s("connected"));
    EXPECT_TRUE(model.nodes()[0].clients.has_value());
    EXPECT_EQ(model.failingCount(), 0);
    EXPECT_TRUE(model.lastUpdated());
    // The error was empty before and is empty after, so clearing it changes nothing and sends no
    // signal.
    EXPECT_EQ(seen.lastError, 0) << "a success with no error before says nothing of it";
    EXPECT_FALSE(session->redisCluster());
    session->disconnect();
}

TEST(RedisNodesModelLive, TheClusterListsItsSixNodesWithTheirIDs) {
    auto session = redisPaneSession(s("VELTO_TEST_REDIS_CLUSTER"));
    if (!session) {
        if (inCI()) {
            FAIL() << "VELTO_TEST_REDIS_CLUSTER_* is not set: the cluster did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_REDIS_CLUSTER_* is not set";
    }
    runTask(session->connect(), 60s, "connect");
    RedisNodesModel model(session);
    runTask(model.refresh(), 30s);
    ASSERT_EQ(model.lastError(), std::nullopt) << model.lastError()->toStdString();
    ASSERT_EQ(model.nodes().size(), 6);
    EXPECT_EQ(model.primaryCount(), 3);
    EXPECT_EQ(model.replicaCount(), 3);
    EXPECT_EQ(model.failingCount(), 0);
    // The model reports the address as host and port joined by a colon, so the profile's two
    // fields are put together the same way for the comparison.
    const QString seed = session->profile().host + u':' + QString::number(session->profile().port);
    EXPECT_EQ(model.reachedAddress(), seed);
    int64_t served = 0;
    for (const RedisNodeActivity& n : model.nodes()) {
        SCOPED_TRACE(n.address.toStdString());
        // A Redis Cluster node ID is 40 hexadecimal characters long.
        EXPECT_EQ(n.nodeID.size(), 40);
        // Only primaries add their slots, so a replica can't count its primary's range a second
        // time.
        served += n.role == u"primary" ? n.slotCount() : 0;
    }
    // Redis Cluster divides its keys over 16384 hash slots. The three primaries together must
    // cover them all, so a node with a wrongly read slot range shows up in the sum.
    EXPECT_EQ(served, 16384);
    session->disconnect();
}
