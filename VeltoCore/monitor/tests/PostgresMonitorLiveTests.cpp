// The PostgreSQL monitor against the local server: a real blocking chain of three
// connections, its locks and lock waits, a table under ACCESS EXCLUSIVE, cancel and end
// outcomes, pg_stat_statements, and what blocks a session's own primary.

#include "VeltoCore/monitor/PGMonitor.h"

#include "PGClient/PGConnection.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Three connections outside the session. The first holds t1, the second holds t2 and waits for t1,
// and the third waits for t2. Keeping them apart leaves the session's own connections free to
// watch.
struct Chain {
    std::shared_ptr<DatabaseSession> session;
    std::shared_ptr<DatabaseConnection> first, second, third;
    int32_t firstPid = 0, secondPid = 0, thirdPid = 0;
    QString t1, t2;
};

// Must run before the connection gets stuck behind a lock, since a waiting connection can't answer
// a second query.
int32_t backendOf(const std::shared_ptr<DatabaseConnection>& c) {
    return firstCell(await(c->query("SELECT pg_backend_pid()")))->toInt();
}

// Runs on the session's meta connection, apart from the chain, so it answers while the chain is
// blocked.
PGStatementResult meta(DatabaseSession& s, const QString& sql,
                       StatementParameters parameters = std::nullopt) {
    return runTask(s.metaQuery(sql, std::move(parameters)), 30s, "meta query");
}

// Returns -1 for a PID that isn't listed. Callers must check that before using the result as an
// index.
int indexOf(const QList<BackendActivity>& rows, int32_t pid) {
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i].pid == pid) {
            return i;
        }
    }
    return -1;
}

} // namespace

// The third session waits for the second, which waits for the first.
TEST(PostgresMonitorLive, BlockingChainLocksAndActions) {
    VELTO_REQUIRE_POSTGRES(server);
    Chain c;
    c.session = DatabaseSession::create(server.profile, server.config);
    runTask(c.session->connect(), 60s, "connect");
    ASSERT_TRUE(c.session->info());
    c.first = await(PGConnection::connect(server.config, 10s, "monitor-first"), "first");
    c.second = await(PGConnection::connect(server.config, 10s, "monitor-second"), "second");
    c.third = await(PGConnection::connect(server.config, 10s, "monitor-third"), "third");
    c.firstPid = backendOf(c.first);
    c.secondPid = backendOf(c.second);
    c.thirdPid = backendOf(c.third);
    // PostgreSQL folds unquoted names to lower case. The names are lowered here too, or the
    // comparisons with the reported targets would fail.
    c.t1 = uniqueName("monitor_a").toLower();
    c.t2 = uniqueName("monitor_b").toLower();
    // Created before any BEGIN, so the tables are committed and visible to the other two
    // connections.
    await(c.first->queryAll(
              QString("CREATE TABLE %1 (id int); CREATE TABLE %2 (id int)").arg(c.t1, c.t2)),
          "create");
    // The explicit transaction keeps the lock after the statement has ended, until the COMMIT near
    // the end of the test.
    await(c.first->queryAll(QString("BEGIN; LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(c.t1)),
          "first lock");
    // The second must hold its own table before it starts to wait for the first one, or the third
    // would have nothing to wait for.
    await(c.second->queryAll(QString("BEGIN; LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(c.t2)),
          "second lock");
    // Kept and not awaited: neither statement can finish before the lock ahead of it is released,
    // so waiting here would never succeed.
    auto secondWaits = c.second->query(QString("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(c.t1));
    // Even a plain read conflicts with ACCESS EXCLUSIVE, so this stops behind the second
    // connection.
    auto thirdWaits = c.third->query(QString("SELECT count(*) FROM %1").arg(c.t2));

    QList<BackendActivity> rows;
    // The two statements reach their locks some time after being sent, so the sessions are read
    // again until both show as blocked. The last reading stays in rows for the checks below.
    ASSERT_TRUE(spinUntil(
        [&] {
            rows = PGMonitor::sessionRows(meta(*c.session, PGMonitor::sessionsQuery()));
            const int second = indexOf(rows, c.secondPid), third = indexOf(rows, c.thirdPid);
            return second >= 0 && third >= 0 && rows[second].isBlocked() && rows[third].isBlocked();
        },
        10s));
    const int first = indexOf(rows, c.firstPid), second = indexOf(rows, c.secondPid),
              third = indexOf(rows, c.thirdPid);
    ASSERT_GE(first, 0);
    // Blocked sessions are listed ahead of the others, so the first connection comes after both
    // although it caused the waits.
    EXPECT_LT(second, first);
    EXPECT_LT(third, first);
    EXPECT_EQ(rows[second].blockedBy, QList<int32_t>{c.firstPid});
    // Only direct blockers are named: the third lists the second, not the first at the head of the
    // chain.
    EXPECT_EQ(rows[third].blockedBy, QList<int32_t>{c.secondPid});
    EXPECT_EQ(rows[first].state, "idle in transaction");
    EXPECT_TRUE(rows[first].transactionDuration);
    // The first has an open transaction but no running statement, so it has a transaction duration
    // and no query duration.
    EXPECT_FALSE(rows[first].queryDuration);
    EXPECT_EQ(rows[third].state, "active");
    EXPECT_TRUE(rows[third].queryDuration);
    EXPECT_TRUE(rows[third].isClientBackend());
    // The reading meta connection is left out; the window's own primary is listed.
    const int32_t metaPid = firstCell(meta(*c.session, "SELECT pg_backend_pid()"))->toInt();
    EXPECT_EQ(indexOf(rows, metaPid), -1);
    EXPECT_GE(indexOf(rows, c.session->info()->backendPID), 0);
    for (const BackendActivity& row : rows) {
        EXPECT_TRUE(row.node.isEmpty());
    }

    // The locks: the second's wait on the first table names its holder.
    const PGMonitor monitor(int(c.session->info()->serverVersion));
    ServerMonitor::Access access;
    const QList<LockInfo> locks = runTask(monitor.locks(access, metaRunner(c.session)));
    // The second also holds locks that were granted, the one on its own table among them. The PID
    // alone would not single out the wait.
    const auto waiting = std::find_if(locks.begin(), locks.end(), [&](const LockInfo& l) {
        return l.pid == c.secondPid && !l.granted;
    });
    ASSERT_NE(waiting, locks.end());
    EXPECT_EQ(waiting->lockType, "relation");
    EXPECT_EQ(waiting->mode, "AccessExclusiveLock");
    EXPECT_EQ(waiting->target, "public." + c.t1);
    EXPECT_EQ(waiting->blockedBy, QList<int32_t>{c.firstPid});
    // Filled only by the statement form that reads waitstart, so this expects a server of version
    // 14 or later.
    EXPECT_TRUE(waiting->waiting);
    EXPECT_FALSE(waiting->isRoutine());
    // The comparison looks at granted alone: it proves that waits come before held locks and says
    // nothing about the order within either group.
    EXPECT_TRUE(
        std::is_sorted(locks.begin(), locks.end(), [](const LockInfo& a, const LockInfo& b) {
            return !a.granted && b.granted;
        }));

    // What the third waits for.
    const std::optional<LockWait> wait =
        runTask(monitor.lockWait(c.thirdPid, metaRunner(c.session)));
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->target, "public." + c.t2);
    // The first connection isn't counted, since it holds nothing on t2.
    ASSERT_EQ(wait->blockers.size(), 1);
    EXPECT_EQ(wait->blockers[0].pid, c.secondPid);

    // A table under ACCESS EXCLUSIVE is listed without sizes instead of making the read wait.
    const QList<TableStats> tables = runTask(monitor.tableStats(access, metaRunner(c.session)));
    const auto locked = std::find_if(tables.begin(), tables.end(),
                                     [&](const TableStats& t) { return t.name == c.t1; });
    // The table must still be in the list. A missing row would also have no sizes, but for the
    // wrong reason.
    ASSERT_NE(locked, tables.end());
    EXPECT_EQ(locked->schema, "public");
    EXPECT_FALSE(locked->totalBytes);
    EXPECT_FALSE(locked->indexBytes);
    EXPECT_NE(locked->oid, 0u);

    // Cancel the third's statement; cancelling a process that is not a backend fails.
    QList<std::optional<QString>> thirdPid{QString::number(c.thirdPid)};
    const PGStatementResult cancelled =
        meta(*c.session, PGMonitor::actionStatement(false), thirdPid);
    // The function reports that the signal was sent, not that the statement has stopped. The proof
    // of that is the error awaited next.
    EXPECT_EQ(PGMonitor::actionFailure(cancelled, c.thirdPid, false), std::nullopt);
    try {
        await(std::move(thirdWaits), "third");
        ADD_FAILURE() << "the third's statement was not cancelled";
    } catch (const PGError& error) {
        // 57014 is the SQLSTATE for a cancelled query. Another code would mean that the statement
        // failed for some other reason.
        EXPECT_EQ(error.sqlState, "57014") << error.message.toStdString();
    }
    // Still below the int limit of 2147483647, so the cast of $1 succeeds, yet far above the PIDs
    // that a system hands out.
    const int32_t gone = 2147483000;
    QList<std::optional<QString>> none{QString::number(gone)};
    EXPECT_EQ(PGMonitor::actionFailure(meta(*c.session, PGMonitor::actionStatement(true), none),
                                       gone, true),
              QString("Couldn’t end PID %1’s session: the session has already ended, or PID %1 is "
                      "one of the server’s own processes.")
                  .arg(gone));

    // The order matters: this commit releases t1, which lets the second's LOCK TABLE finish. Only
    // then can the second commit and free t2, and the DROP needs both tables free.
    await(c.first->queryAll("COMMIT"), "commit first");
    await(std::move(secondWaits), "second");
    await(c.second->queryAll("COMMIT"), "commit second");
    await(c.first->queryAll(QString("DROP TABLE %1, %2").arg(c.t1, c.t2)), "drop");
    for (const auto& connection : {c.first, c.second, c.third}) {
        await(connection->close());
    }
    c.session->disconnect();
}

TEST(PostgresMonitorLive, StatementStatisticsReadForReal) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = DatabaseSession::create(server.profile, server.config);
    runTask(s->connect(), 60s, "connect");
    ASSERT_TRUE(s->info());
    const ServerStats::StatementsAvailability availability =
        PGMonitor::availability(meta(*s, PGMonitor::availabilityQuery()));
    // Needs pg_stat_statements installed in the database that the test connects to.
    ASSERT_TRUE(std::holds_alternative<ServerStats::Installed>(availability));
    const QString schema = std::get<ServerStats::Installed>(availability).schema;
    // Gives the statistics a statement to count. It isn't looked for below, as the list is limited
    // to the 200 statements with the most calls.
    meta(*s, "SELECT 42 AS monitor_probe");
    const QList<StatementStats> rows = PGMonitor::statementRows(
        meta(*s, PGMonitor::statementsQuery(schema, int(s->info()->serverVersion),
                                            ServerStats::StatementOrder::calls, 200)));
    ASSERT_FALSE(rows.isEmpty());
    double share = 0;
    for (const StatementStats& row : rows) {
        EXPECT_FALSE(row.id.isEmpty());
        EXPECT_GE(row.share, 0);
        share += row.share;
    }
    // The shares are parts of one total, so together they can't exceed 1. The margin allows for
    // rounding in the sum.
    EXPECT_LE(share, 1.0 + 1e-9);
    // A strict comparison, so neighbours with equal calls pass in either order.
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                               [](const auto& a, const auto& b) { return a.calls > b.calls; }));
    s->disconnect();
}

// Needs no server: the operations are coroutines that throw errors made up here.
TEST(PostgresMonitorLive, LockTimeoutIsRetriedOnce) {
    int runs = 0;
    // Passed as a callable and not as a task, because a finished coroutine can't be run again: the
    // retry has to call this for a new one.
    auto operation = [&runs]() -> QCoro::Task<int> {
        ++runs;
        if (runs == 1) {
            PGError error(PGError::Kind::server, "canceling statement due to lock timeout");
            // 55P03 is the SQLSTATE for a lock that was not available. The error below carries no
            // such code and must not be retried.
            error.sqlState = "55P03";
            throw error;
        }
        co_return 7;
    };
    EXPECT_EQ(runTask(PGMonitor::retryingLockTimeout(operation)), 7);
    EXPECT_EQ(runs, 2);
    int other = 0;
    auto failing = [&other]() -> QCoro::Task<int> {
        ++other;
        throw PGError(PGError::Kind::server, "boom");
        // Never reached, but the co_return is what makes this lambda a coroutine. Without it the
        // error would leave the call itself and not the task.
        co_return 0;
    };
    EXPECT_THROW(runTask(PGMonitor::retryingLockTimeout(failing)), PGError);
    // Any retry would have raised this to 2, so the plain error was passed on after the first run.
    EXPECT_EQ(other, 1);
}

TEST(PostgresMonitorLive, PrimaryLockWaitNamesWhatBlocksThePrimary) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = DatabaseSession::create(server.profile, server.config);
    EXPECT_EQ(runTask(primaryLockWait(s)), std::nullopt) << "not connected yet";
    runTask(s->connect(), 60s, "connect");
    EXPECT_EQ(runTask(primaryLockWait(s)), std::nullopt); // nothing blocks it
    const QString table = uniqueName("session_locked").toLower();
    // The lock is held by a connection outside the session, so that the session's primary can be
    // the one that waits.
    auto a = await(PGConnection::connect(server.config, 10s, "monitor-holder"), "holder");
    await(a->queryAll(QString("CREATE TABLE %1 (id int)").arg(table)), "create");
    const int32_t holderPid = backendOf(a);
    await(a->queryAll(QString("BEGIN; LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(table)), "lock");
    // Left pending on purpose. It keeps the primary busy, so the lock wait has to be read over
    // another connection.
    auto waiting = s->queryOnPrimary(QString("SELECT count(*) FROM %1").arg(table), std::nullopt);
    std::optional<LockWait> wait;
    // The result isn't checked here: after a timeout wait is still empty, and the assertion that
    // follows fails.
    spinUntil(
        [&] {
            wait = runTask(primaryLockWait(s));
            return wait.has_value();
        },
        10s);
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->target, "public." + table);
    ASSERT_EQ(wait->blockers.size(), 1);
    EXPECT_EQ(wait->blockers[0].pid, holderPid);
    EXPECT_EQ(wait->blockers[0].state, "idle in transaction");
    EXPECT_TRUE(wait->blockers[0].transactionSeconds);
    // The commit has to come first, because it frees the primary's query. That query then counts
    // the rows of the new, empty table and returns 0.
    await(a->queryAll("COMMIT"), "commit");
    EXPECT_EQ(firstCell(runTask(std::move(waiting))), "0");
    await(a->queryAll(QString("DROP TABLE %1").arg(table)), "drop");
    await(a->close());
    s->disconnect();
}
