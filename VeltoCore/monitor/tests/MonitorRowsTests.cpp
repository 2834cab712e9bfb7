#include "VeltoCore/monitor/MonitorCells.h"
#include "VeltoCore/monitor/MonitorRows.h"
#include "VeltoCore/monitor/ServerActivity.h"
#include "VeltoCore/monitor/ServerStats.h"

#include "VeltoCore/catalog/tests/ResultBuilder.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

QString s(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

TEST(MonitorCells, BlockerListsAndDurations) {
    const struct {
        const char* name;
        Cell cell;
        QList<int32_t> expected;
    } lists[] = {
        {"empty array", s("[]"), {}},
        {"null", null, {}},
        {"two pids in order", s("[12,40]"), {12, 40}},
        {"not JSON", s("{12"), {}},
        {"not an array", s("{\"a\":1}"), {}},
        {"fraction", s("[1.5]"), {}},
    };
    for (const auto& row : lists) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MonitorCells::pids(cell(row.cell), 0, 0), row.expected);
    }
    const struct {
        const char* name;
        Cell cell;
        std::optional<double> expected;
    } durations[] = {
        {"plain", s("3.5"), 3.5},
        {"leading blank", s(" 3.5"), std::nullopt},
        {"trailing blank", s("3.5 "), std::nullopt},
        {"letters", s("abc"), std::nullopt},
        {"null", null, std::nullopt},
    };
    for (const auto& row : durations) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MonitorCells::number(cell(row.cell), 0, 0), row.expected);
    }
    EXPECT_EQ(MonitorCells::oid(cell(s("+42")), 0, 0), 42u);
    EXPECT_EQ(MonitorCells::oid(cell(s("x")), 0, 0), 0u);
    EXPECT_EQ(MonitorCells::time(cell(s("86400")), 0, 0),
              QDateTime(QDate(1970, 1, 2), QTime(0, 0), Qt::UTC));
}

TEST(MonitorRows, BackendActivityFacts) {
    BackendActivity b;
    b.pid = 88;
    EXPECT_EQ(b.id(), s("88"));
    b.node = s("10.0.0.5:7001");
    EXPECT_EQ(b.id(), s("10.0.0.5:7001#88"));
    b.state = s("idle in transaction (aborted)");
    EXPECT_TRUE(b.isIdleInTransaction());
    b.state = s("idle in transaction");
    EXPECT_TRUE(b.isIdleInTransaction());
    b.state = s("idle");
    EXPECT_FALSE(b.isIdleInTransaction());
    b.backendType = s("Client Backend");
    EXPECT_FALSE(b.isClientBackend());
    b.backendType = s("client backend");
    EXPECT_TRUE(b.isClientBackend());
    EXPECT_FALSE(b.isBlocked());
    b.blockedBy = {3};
    EXPECT_TRUE(b.isBlocked());
}

TEST(MonitorRows, LockIdentityAndRoutine) {
    LockInfo lock;
    lock.pid = 42;
    lock.lockType = s("relation");
    lock.mode = s("AccessShareLock");
    lock.target = s("public.orders");
    lock.granted = true;
    EXPECT_EQ(lock.id(), s("42|relation|AccessShareLock|public.orders|true"));
    EXPECT_FALSE(lock.isRoutine());
    LockInfo waiting = lock;
    waiting.granted = false;
    EXPECT_NE(waiting.id(), lock.id());

    const struct {
        const char* type;
        const char* mode;
        bool granted;
        bool routine;
    } rows[] = {
        {"transactionid", "ExclusiveLock", true, true},
        {"transactionid", "ExclusiveLock", false, false},
        {"virtualxid", "ExclusiveLock", true, true},
        {"table", "IX", true, true},
        {"table", "X", true, false},
        {"metadata", "SHARED_READ", true, true},
        {"metadata", "EXCLUSIVE", true, false},
        {"database", "S", true, true},
        {"hobt", "Sch-S", true, true},
        {"key", "S", true, false},
        {"Table", "IX", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.type) + " " + row.mode);
        LockInfo l;
        l.lockType = s(row.type);
        l.mode = s(row.mode);
        l.granted = row.granted;
        EXPECT_EQ(l.isRoutine(), row.routine);
    }
}

TEST(MonitorRows, StatementOrderAndHitRatio) {
    EXPECT_EQ(ServerStats::statementOrderFrom(s("totalTime")),
              ServerStats::StatementOrder::totalTime);
    EXPECT_EQ(ServerStats::statementOrderFrom(s("calls")), ServerStats::StatementOrder::calls);
    EXPECT_EQ(ServerStats::statementOrderFrom(s("TotalTime")), std::nullopt);
    StatementStats stats;
    EXPECT_EQ(stats.hitRatio(), std::nullopt);
    stats.sharedHit = 3;
    stats.sharedRead = 1;
    EXPECT_EQ(stats.hitRatio(), 0.75);
}

TEST(ServerActivity, RowsAndActionOutcome) {
    const PGStatementResult result =
        velto::test::result(12, {{s("300"), s("alice"), s("shop"), s("psql"), s("local socket"),
                                  s("active"), s("Lock: transactionid"), s("client backend"),
                                  s("UPDATE t"), s("1.5"), s("2.5"), s("[200]")},
                                 {s("77"), s(""), s(""), s(""), s(""), s(""), null,
                                  s("autovacuum launcher"), s(""), null, null, s("[]")}});
    const QList<BackendActivity> rows = ServerActivity::rows(result);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].pid, 300);
    EXPECT_EQ(rows[0].client, s("local socket"));
    EXPECT_EQ(rows[0].queryDuration, 1.5);
    EXPECT_EQ(rows[0].transactionDuration, 2.5);
    EXPECT_EQ(rows[0].blockedBy, QList<int32_t>{200});
    EXPECT_EQ(rows[1].backendType, s("autovacuum launcher"));
    EXPECT_EQ(rows[1].queryDuration, std::nullopt);
    EXPECT_TRUE(rows[1].blockedBy.isEmpty());
    EXPECT_TRUE(rows[1].node.isEmpty());
    EXPECT_TRUE(ServerActivity::rows(velto::test::result(12, {})).isEmpty());

    EXPECT_EQ(ServerActivity::actionFailure(cell(s("f")), 4711, false),
              s("Couldn’t cancel PID 4711’s query: the session has already ended, or PID 4711 is "
                "one of the server’s own processes."));
    EXPECT_EQ(ServerActivity::actionFailure(cell(s("f")), 4711, true),
              s("Couldn’t end PID 4711’s session: the session has already ended, or PID 4711 is "
                "one of the server’s own processes."));
    EXPECT_EQ(ServerActivity::actionFailure(cell(s("t")), 4711, true), std::nullopt);
    EXPECT_EQ(ServerActivity::actionFailure(cell(null), 4711, true), std::nullopt);
    EXPECT_EQ(ServerActivity::actionStatement(false), s("SELECT pg_cancel_backend($1::int)"));
    EXPECT_EQ(ServerActivity::actionStatement(true), s("SELECT pg_terminate_backend($1::int)"));
}

TEST(PostgresLocks, StatementFormsFollowTheVersion) {
    const QString old = LockInfo::sql(130000);
    EXPECT_TRUE(old.contains(s("l.classid::regclass || ' ' || l.objid")));
    EXPECT_TRUE(old.contains(s("NULL::float8")));
    EXPECT_FALSE(old.contains(s("waitstart")));
    const QString none = LockInfo::sql(0);
    EXPECT_EQ(none, old);
    const QString modern = LockInfo::sql(140000);
    EXPECT_TRUE(modern.contains(s("pg_describe_object(l.classid, l.objid, l.objsubid)")));
    EXPECT_TRUE(modern.contains(s("extract(epoch FROM clock_timestamp() - l.waitstart)")));
    EXPECT_TRUE(modern.endsWith(s("ORDER BY l.granted, l.pid, l.locktype, 5")));
}

TEST(PostgresLocks, LockRowsAndLockWaits) {
    const QList<LockInfo> rows = LockInfo::rows(velto::test::result(
        11, {{s("0"), s("transactionid"), s("ExclusiveLock"), s("t"), s("transaction 9"), null,
              null, s(""), s(""), s(""), s("")},
             {s("9"), s("tuple"), s("ExclusiveLock"), s("f"), s("public.orders row (3,7)"),
              s("2.5"), s("[4]"), s("bob"), s("psql"), s("active"), s("UPDATE orders")}}));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].pid, 0);
    EXPECT_TRUE(rows[0].granted);
    EXPECT_TRUE(rows[0].user.isEmpty());
    EXPECT_FALSE(rows[1].granted);
    EXPECT_EQ(rows[1].target, s("public.orders row (3,7)"));
    EXPECT_EQ(rows[1].blockedBy, QList<int32_t>{4});
    EXPECT_EQ(rows[1].waiting, 2.5);

    EXPECT_EQ(LockWait::parse(velto::test::result(7, {})), std::nullopt);
    const std::optional<LockWait> wait = LockWait::parse(velto::test::result(
        7, {{s("4"), s("alice"), s("psql"), s("idle in transaction"), s("UPDATE"), s("9.5"), null},
            {s("5"), s("bob"), s(""), s("active"), s("SELECT"), null, null}}));
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->target, s("something another session holds"));
    ASSERT_EQ(wait->blockers.size(), 2);
    EXPECT_EQ(wait->blockers[0].id(), 4);
    EXPECT_EQ(wait->blockers[0].transactionSeconds, 9.5);
    EXPECT_EQ(wait->blockers[1].transactionSeconds, std::nullopt);
}

TEST(TableStats, Insights) {
    const struct {
        const char* name;
        int64_t live, dead;
        bool needsVacuum;
    } vacuum[] = {
        {"999 dead", 100, 999, false},
        {"share exactly 0.2", 4000, 1000, true},
        {"share below 0.2", 4001, 1000, false},
    };
    for (const auto& row : vacuum) {
        SCOPED_TRACE(row.name);
        TableStats t;
        t.liveRows = row.live;
        t.deadRows = row.dead;
        EXPECT_EQ(t.needsVacuum(), row.needsVacuum);
    }
    const struct {
        const char* name;
        bool countsRows;
        int64_t live, seq, index, readSeq;
        bool may;
    } index[] = {
        {"scans, share 0.495", false, 10000, 50, 49, 250000, true},
        {"scans, share 0.5", false, 10000, 50, 50, 250000, false},
        {"scans, 4999 per scan", false, 10000, 50, 49, 249999, false},
        {"scans, few live rows", false, 9999, 50, 49, 250000, false},
        {"rows, share 0.5", true, 10000, 100000, 100000, 0, false},
        {"rows, share below 0.5", true, 10000, 100000, 99999, 0, true},
        {"rows, under ten times", true, 10000, 99999, 0, 0, false},
    };
    for (const auto& row : index) {
        SCOPED_TRACE(row.name);
        TableStats t;
        t.countsRows = row.countsRows;
        t.liveRows = row.live;
        t.sequentialScans = row.seq;
        t.indexScans = row.index;
        t.rowsReadSequentially = row.readSeq;
        EXPECT_EQ(t.mayNeedIndex(), row.may);
    }
    TableStats empty;
    EXPECT_EQ(empty.indexUsage(), std::nullopt);
    EXPECT_EQ(empty.deadShare(), std::nullopt);
    empty.schema = s("Sales");
    empty.name = s("orders");
    EXPECT_EQ(empty.qualifiedName(), s("\"Sales\".orders"));
}

TEST(TableStats, StatementAndRows) {
    const QString& q = TableStats::query();
    EXPECT_TRUE(
        q.startsWith(s("SELECT s.relid, s.schemaname, s.relname,\n       CASE WHEN NOT (")));
    EXPECT_TRUE(q.contains(s("THEN pg_total_relation_size(s.relid) END,\n       CASE WHEN")));
    EXPECT_TRUE(q.endsWith(s("ORDER BY 4 DESC NULLS LAST, s.schemaname, s.relname\nLIMIT 2000")));
    EXPECT_EQ(&TableStats::query(), &q);
    const QList<TableStats> rows = TableStats::rows(velto::test::result(
        16, {{s("16384"), s("public"), s("orders"), null, null, s("10"), s("2"), s("3"), s("30"),
              s("4"), s("5"), s("6"), s("7"), s("86400"), null, s("8")}}));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].oid, 16384u);
    EXPECT_EQ(rows[0].totalBytes, std::nullopt);
    EXPECT_EQ(rows[0].indexScans, 4);
    EXPECT_TRUE(rows[0].lastVacuum);
    EXPECT_EQ(rows[0].lastAnalyze, std::nullopt);
    EXPECT_EQ(rows[0].modifiedSinceAnalyze, 8);
    EXPECT_FALSE(rows[0].countsRows);
}

TEST(StatementStats, StatementFormsAndRows) {
    const QString old =
        StatementStats::sql(s("public"), 120000, ServerStats::StatementOrder::meanTime, 200);
    EXPECT_TRUE(old.contains(s("s.calls, s.total_time, s.mean_time, s.rows")));
    EXPECT_TRUE(old.endsWith(s("ORDER BY s.mean_time DESC\nLIMIT 200")));
    const QString modern =
        StatementStats::sql(s("My Ext"), 150000, ServerStats::StatementOrder::calls, 50);
    EXPECT_TRUE(modern.contains(s("FROM \"My Ext\".pg_stat_statements s")));
    EXPECT_TRUE(modern.contains(s("s.total_exec_time, s.mean_exec_time")));
    EXPECT_TRUE(modern.endsWith(s("ORDER BY s.calls DESC\nLIMIT 50")));
    EXPECT_EQ(StatementStats::resetStatement(s("My Ext")),
              s("SELECT \"My Ext\".pg_stat_statements_reset()"));
    const QList<StatementStats> rows = StatementStats::rowsFrom(velto::test::result(
        10, {{null, s("SELECT 1"), s("3"), s("x"), s("0"), s("3"), s("1"), s("1"), null, s("0")}}));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].id, s("0"));
    EXPECT_EQ(rows[0].totalTime, 0);
    EXPECT_EQ(rows[0].share, 0);
    EXPECT_EQ(rows[0].rowsExamined, std::nullopt);

    EXPECT_EQ(ServerStats::availability(velto::test::result(2, {{s("ext"), s("t")}})),
              ServerStats::StatementsAvailability(ServerStats::Installed{s("ext")}));
    EXPECT_EQ(ServerStats::availability(velto::test::result(2, {{null, s("t")}})),
              ServerStats::StatementsAvailability(ServerStats::NotInstalled{true}));
    EXPECT_EQ(ServerStats::availability(velto::test::result(2, {{null, s("f")}})),
              ServerStats::StatementsAvailability(ServerStats::NotInstalled{false}));
}
