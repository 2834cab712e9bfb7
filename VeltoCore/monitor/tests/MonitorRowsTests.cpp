/*
 * Checks how single result cells become values and what the row types work out from their own
 * fields. The cell readers are given results of one cell, and text they cannot read has to give an
 * empty or zero value instead of an error. BackendActivity, LockInfo, StatementStats and
 * TableStats are then filled by hand and asked for ids, flags and ratios, so no runner or server
 * takes part. Many checks are tables of cases placed on both sides of a limit, so a changed
 * comparison or threshold fails under the name of its case.
 */
#include "VeltoCore/monitor/MonitorCells.h"
#include "VeltoCore/monitor/MonitorRows.h"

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
    // The order of the array is kept. Whatever is not a JSON array of whole numbers reads as no
    // blockers, so a caller cannot tell a null cell from a broken one.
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
    // The whole text has to be the number: blanks are not trimmed. Bad text and null both give no
    // value, so an unknown duration does not turn into 0.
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
    // A leading plus is accepted. Text that is no number gives 0, which PostgreSQL never uses as a
    // valid oid.
    EXPECT_EQ(MonitorCells::oid(cell(s("+42")), 0, 0), 42u);
    EXPECT_EQ(MonitorCells::oid(cell(s("x")), 0, 0), 0u);
    // The cell holds seconds since 1970 and is read as UTC: 86400 is exactly one day, so midnight
    // of 2 January.
    EXPECT_EQ(MonitorCells::time(cell(s("86400")), 0, 0),
              QDateTime(QDate(1970, 1, 2), QTime(0, 0), Qt::UTC));
}

TEST(MonitorRows, BackendActivityFacts) {
    BackendActivity b;
    b.pid = 88;
    EXPECT_EQ(b.id(), s("88"));
    // Process ids are unique within one server only. With a node set, the id starts with it, so
    // pid 88 on two nodes gives two ids.
    b.node = s("10.0.0.5:7001");
    EXPECT_EQ(b.id(), s("10.0.0.5:7001#88"));
    b.state = s("idle in transaction (aborted)");
    EXPECT_TRUE(b.isIdleInTransaction());
    b.state = s("idle in transaction");
    EXPECT_TRUE(b.isIdleInTransaction());
    b.state = s("idle");
    EXPECT_FALSE(b.isIdleInTransaction());
    // The comparison is case-sensitive, so a monitor has to write exactly "client backend".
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
    // The granted flag is part of the id, so a lock held and the same lock waited for stay two
    // entries in a list.
    EXPECT_EQ(lock.id(), s("42|relation|AccessShareLock|public.orders|true"));
    EXPECT_FALSE(lock.isRoutine());
    LockInfo waiting = lock;
    waiting.granted = false;
    EXPECT_NE(waiting.id(), lock.id());

    // A lock is routine when it is granted and its type and mode together are on the list: a table
    // lock in IX is, in X it is not. The same transaction id lock stops being routine once it is
    // waiting. The last case differs from the fourth only by a capital, so types have to arrive in
    // lower case.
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
    // Names have to match exactly; another case gives no order at all, not a default one.
    EXPECT_EQ(ServerStats::statementOrderFrom(s("TotalTime")), std::nullopt);
    StatementStats stats;
    // With no reads counted there is no ratio, which avoids dividing 0 by 0. Below, 3 hits and 1
    // read give 3 / 4 = 0.75.
    EXPECT_EQ(stats.hitRatio(), std::nullopt);
    stats.sharedHit = 3;
    stats.sharedRead = 1;
    EXPECT_EQ(stats.hitRatio(), 0.75);
}

TEST(TableStats, Insights) {
    // Two limits have to be met: at least 1000 dead rows and a dead share of at least 0.2. 999
    // dead of 1099 fails the first despite a share of 0.91; 1000 of 5000 is exactly 0.2 and
    // passes; 1000 of 5001 falls just short.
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
    // When scans are counted, 49 index scans of 99 is a share below 0.5 and 250000 rows over 50
    // scans is 5000 each, which passes; 249999 gives 4999.98 and fails, as do 9999 live rows. When
    // rows are counted, the sequential figure is itself rows: it has to reach ten times the live
    // rows, 100000 for 10000, with the index share still below 0.5. The rows-read field is 0 there
    // and plays no part.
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
    // With no scans and no rows both shares would divide by 0, so they have no value.
    EXPECT_EQ(empty.indexUsage(), std::nullopt);
    EXPECT_EQ(empty.deadShare(), std::nullopt);
    empty.schema = s("Sales");
    empty.name = s("orders");
    // Quotes go around the part that needs them: "Sales" has a capital, orders does not.
    EXPECT_EQ(empty.qualifiedName(), s("\"Sales\".orders"));
}
