// The activity monitor model: visible rows, counts, the unanswered summary and the
// duration texts from set rows; polling, pausing, failures and the PostgreSQL actions
// against the local server.

#include "Velto/monitor/ActivityMonitorModel.h"

#include "PGClient/PGConnection.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

QString s(const char* text) {
    return QString::fromUtf8(text);
}

// Sets only the fields the tests filter and count by; a test adds user, query, blockers or
// durations itself, so those left alone keep their defaults.
BackendActivity row(int32_t pid, const char* state, const char* type = "client backend") {
    BackendActivity b;
    b.pid = pid;
    b.state = s(state);
    b.backendType = s(type);
    return b;
}

// A session that is created but never connected: the tests need no server, and a read through it
// fails with "Not connected".
std::shared_ptr<DatabaseSession> offlineSession() {
    ConnectionProfile profile;
    profile.name = s("offline");
    return DatabaseSession::create(profile, profile.pgConfig(std::nullopt, std::nullopt));
}

} // namespace

TEST(DurationText, Table) {
    const struct {
        std::optional<double> seconds;
        const char* text;
    } rows[] = {{std::nullopt, ""}, {0.2504, "250 ms"}, {12.34, "12.3 s"}, {125.9, "2m 5s"},
                {3725, "1h 2m"},    {90061, "25h 1m"},  {0, "0 ms"},       {0.9999, "999 ms"},
                {1, "1.0 s"},       {59.96, "60.0 s"},  {60, "1m 0s"},     {3599.9, "59m 59s"},
                {3600, "1h 0m"},    {-0.5, "-500 ms"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(durationText(r.seconds), s(r.text));
    }
}

// Each row stands for one rule: a plain idle session, an idle one that is blocked, a server
// process without a state, and three sessions with work or a transaction open.
TEST(ActivityMonitorModel, VisibleRowsFilterAndCounts) {
    ActivityMonitorModel model(offlineSession());
    BackendActivity idle = row(1, "idle");
    BackendActivity blockedIdle = row(2, "idle");
    blockedIdle.blockedBy = {5};
    BackendActivity worker = row(3, "", "autovacuum launcher");
    BackendActivity alice = row(4711, "active");
    alice.user = s("alice");
    alice.transactionDuration = 9;
    BackendActivity query = row(8, "idle in transaction (aborted)");
    // The query holds the digits of alice's PID, so one filter text has to match by PID in one row
    // and by query in another.
    query.query = s("SELECT 4711");
    query.transactionDuration = 5;
    BackendActivity later = row(9, "idle in transaction");
    later.transactionDuration = 9;
    model.setBackends({idle, blockedIdle, worker, alice, query, later});

    auto pids = [&] {
        QList<int32_t> list;
        for (const BackendActivity& b : model.visibleBackends()) {
            list << b.pid;
        }
        return list;
    };
    // Hiding idle is on from the start. It drops 1 and the stateless process 3, but keeps 2, which
    // is idle yet waits for 5.
    EXPECT_EQ(pids(), (QList<int32_t>{2, 4711, 8, 9}));
    model.setHideIdle(false);
    EXPECT_EQ(pids(), (QList<int32_t>{1, 2, 3, 4711, 8, 9}));
    model.setFilter(s("4711"));
    EXPECT_EQ(pids(), (QList<int32_t>{4711, 8}));
    model.setFilter(s("ALICE"));
    EXPECT_EQ(pids(), (QList<int32_t>{4711}));
    model.setFilter(s("zzz"));
    EXPECT_TRUE(pids().isEmpty());

    // The filter "zzz" is still set and shows no row, so these figures come from all the rows set,
    // not from the visible ones. The aborted transaction counts as idle in transaction, beside row
    // 9.
    EXPECT_EQ(model.activeCount(), 1);
    EXPECT_EQ(model.idleInTransactionCount(), 2);
    EXPECT_EQ(model.blockedCount(), 1);
    ASSERT_TRUE(model.longestTransaction());
    EXPECT_EQ(model.longestTransaction()->pid, 4711) << "the first of the 9 s rows";
    model.setBackends({idle});
    EXPECT_EQ(model.longestTransaction(), std::nullopt);
}

TEST(ActivityMonitorModel, UnansweredSummaryAndQuietSetters) {
    ActivityMonitorModel model(offlineSession());
    int changes = 0;
    QObject::connect(&model, &ActivityMonitorModel::changed, [&] { ++changes; });
    model.setBackends({}, {{s("10.0.0.5:7001"), s("ERR")}});
    EXPECT_EQ(model.unansweredSummary(),
              s("1 node didn’t answer (10.0.0.5:7001); its clients aren’t shown."));
    // The nodes are given out of order; the summary lists them sorted by address.
    model.setBackends(
        {},
        {{s("10.0.0.6:7002"), s("a")}, {s("10.0.0.5:7001"), s("b")}, {s("10.0.0.7:7003"), s("c")}});
    EXPECT_EQ(model.unansweredSummary(),
              s("3 nodes didn’t answer (10.0.0.5:7001, 10.0.0.6:7002, 10.0.0.7:7003); their "
                "clients aren’t shown."));
    // Drops what setBackends announced above, so that only the three setters count. Each is given
    // the value the model starts with.
    changes = 0;
    model.setHideIdle(true);
    model.setFilter(QString());
    model.setPaused(false);
    EXPECT_EQ(changes, 0) << "an equal value notifies nobody";
    EXPECT_EQ(model.sections(),
              (QList<MonitorSection>{MonitorSection::sessions, MonitorSection::locks,
                                     MonitorSection::tables, MonitorSection::queries,
                                     MonitorSection::health}));
}

TEST(ActivityMonitorModel, FailedReadKeepsRowsAndShowsNotConnected) {
    ActivityMonitorModel model(offlineSession());
    model.setBackends({row(1, "active")});
    runTask(model.refresh());
    EXPECT_EQ(model.lastError(), s("Not connected"));
    EXPECT_EQ(model.backends().size(), 1);
    // Neither setBackends nor a failed read stamps the time; it would otherwise pass for a
    // successful read.
    EXPECT_EQ(model.lastUpdated(), std::nullopt);
}

TEST(ActivityMonitorModelLive, PollsPausesAndReportsActions) {
    VELTO_REQUIRE_POSTGRES(server);
    auto session = DatabaseSession::create(server.profile, server.config);
    runTask(session->connect(), 60s, "connect");
    ActivityMonitorModel model(session);
    model.start();
    const auto first = model.pollTask();
    model.start();
    EXPECT_EQ(model.pollTask(), first) << "one loop only";
    ASSERT_TRUE(spinUntil([&] { return model.lastUpdated().has_value(); }, 10s));
    EXPECT_EQ(model.lastError(), std::nullopt);
    EXPECT_FALSE(model.backends().isEmpty());

    model.setPaused(true);
    // Any read under way finishes, also on a loaded machine.
    spinUntil([] { return false; }, 5s);
    // Taken only after the wait, since a read begun before the pause may still stamp a new time.
    const std::optional<QDateTime> paused = model.lastUpdated();
    spinUntil([] { return false; }, 2500ms);
    EXPECT_EQ(model.lastUpdated(), paused);
    model.setPaused(false);
    EXPECT_TRUE(spinUntil([&] { return model.lastUpdated() != paused; }, 10s));
    model.stop();
    EXPECT_FALSE(model.pollTask());

    // A pid that is no backend: the failure text, then an immediate re-read.
    const std::optional<QDateTime> before = model.lastUpdated();
    runTask(model.cancel(row(2147483000, "active")));
    EXPECT_EQ(model.actionFailure(),
              s("Couldn’t cancel PID 2147483000’s query: the session has already ended, or PID "
                "2147483000 is one of the server’s own processes."));
    // Polling was stopped above, so only the re-read made by cancel itself can have moved the
    // time.
    EXPECT_NE(model.lastUpdated(), before);

    // Ending a real backend succeeds and clears the failure.
    auto victim = await(PGConnection::connect(server.config, 10s, "monitor-victim"), "victim");
    // The connection reports its own PID, so the test ends this session and no other on the
    // server.
    const int32_t pid = firstCell(await(victim->query("SELECT pg_backend_pid()")))->toInt();
    runTask(model.terminate(row(pid, "idle")));
    EXPECT_EQ(model.actionFailure(), std::nullopt);
    // With polling stopped, these rows come from the re-read after terminate, which must no longer
    // list the victim.
    for (const BackendActivity& b : model.backends()) {
        EXPECT_NE(b.pid, pid);
    }
    session->disconnect();
}
