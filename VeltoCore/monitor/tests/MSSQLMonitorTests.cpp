// The SQL Server monitor from recorded results (no SQL Server runs here): session states
// and order, lock targets, plan ids, statement texts and table statistics.

#include "VeltoCore/monitor/MSSQLMonitor.h"
#include "VeltoCore/monitor/tests/RecordedRunner.h"

#include "VeltoCore/catalog/StableOID.h"
#include "VeltoCore/catalog/tests/ResultBuilder.h"
#include "testsupport/RunTask.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Decodes as UTF-8, so the middle dot in expected targets such as "dbo.t · IX_a" compares as one
// character.
QString s(const char* text) {
    return QString::fromUtf8(text);
}

// session_id, login, db, program, client, s.status, r.status, wait, blocker, request seconds,
// transaction seconds, open transactions, text, command.
QList<Cell> session(const char* id, Cell request, Cell blocker, Cell transactionSeconds,
                    Cell openTransactions, const char* text = "  SELECT 1\n") {
    // The session status, the wait type LCK_M_X and the 2.5 request seconds are the same in each
    // row. A row built with a null request status therefore still carries a wait and a duration,
    // and sessionRows has to leave them out by itself.
    return {s(id),   s("sa"),      s("shop"), s("app"), s("10.0.0.1"),      s("running"),
            request, s("LCK_M_X"), blocker,   s("2.5"), transactionSeconds, openTransactions,
            s(text), s("SELECT")};
}

} // namespace

TEST(MSSQLMonitor, SessionStatesAndOrder) {
    // The sessions go in by id, 51 to 55, and must come out as 53, 55, 54, 52, 51. Blocked comes
    // before unblocked, then active before idle, then an open transaction before none.
    const QList<BackendActivity> rows = MSSQLMonitor::sessionRows(result(
        14, {session("51", null, null, null, s("0")), session("52", null, null, s("5"), s("2")),
             session("53", s("suspended"), s("54"), s("1"), s("1")),
             session("54", s("running"), s("0"), null, s("0")),
             session("55", null, s("51"), null, s("0"))}));
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0].pid, 53) << "blocked and active first";
    EXPECT_EQ(rows[0].state, s("active"));
    EXPECT_EQ(rows[0].waitEvent, s("LCK_M_X"));
    EXPECT_EQ(rows[0].queryDuration, 2.5);
    EXPECT_EQ(rows[0].blockedBy, QList<int32_t>{54});
    // Being blocked outranks being active: 55 has no request status but names 51 as its blocker,
    // while 54 is running with blocker 0.
    EXPECT_EQ(rows[1].pid, 55) << "a blocked idle session before the unblocked active one";
    EXPECT_EQ(rows[2].pid, 54);
    EXPECT_TRUE(rows[2].blockedBy.isEmpty()) << "a blocker of 0 is no blocker";
    EXPECT_EQ(rows[3].pid, 52) << "the idle one with a transaction before the one without";
    // 52 has no request but two open transactions, which makes it idle in transaction. 51 differs
    // in having none open and stays plain idle.
    EXPECT_EQ(rows[3].state, s("idle in transaction"));
    EXPECT_EQ(rows[3].transactionDuration, 5);
    // The recorded row does hold 2.5 seconds and LCK_M_X. Without a running request they must not
    // show as a current query time or wait.
    EXPECT_EQ(rows[3].queryDuration, std::nullopt);
    EXPECT_TRUE(rows[3].waitEvent.isEmpty());
    EXPECT_EQ(rows[4].pid, 51);
    EXPECT_EQ(rows[4].state, s("idle"));
    EXPECT_EQ(rows[4].transactionDuration, std::nullopt);
    // The recorded text is "  SELECT 1\n", so this also checks that blanks at both ends are cut.
    EXPECT_EQ(rows[4].query, s("SELECT 1"));
    EXPECT_EQ(rows[4].backendType, s("client backend"));
}

TEST(MSSQLMonitor, LockTargets) {
    // Lock rows carry no blocker or waiting time of their own. lockRows takes both from the
    // session with the same id, here 53 with blocker 54 and 2.5 seconds; 54 and 0 have no session
    // in this list.
    const QList<BackendActivity> sessions = MSSQLMonitor::sessionRows(
        result(14, {session("53", s("suspended"), s("54"), null, s("1"))}));
    // The cells are session, type, mode, granted flag, object, index and number of locks folded
    // into the row.
    const QList<LockInfo> locks = MSSQLMonitor::lockRows(
        result(7, {{s("53"), s("KEY"), s("X"), s("0"), s("dbo.t"), s("IX_a"), s("12")},
                   {s("53"), s("OBJECT"), s("IX"), s("1"), s("dbo.t"), s(""), s("3")},
                   {s("54"), s("PAGE"), s("IX"), s("1"), s("dbo.t"), s("IX_a"), s("2")},
                   {s("0"), s("DATABASE"), s("S"), s("1"), s("shop"), s(""), s("1")}}),
        sessions);
    ASSERT_EQ(locks.size(), 4);
    // The target joins object, index and count, and an empty index drops out. The unit follows the
    // lock type: 12 KEY locks read as rows, 2 PAGE locks as pages and 3 OBJECT locks as locks. The
    // DATABASE row, with a count of 1, shows just its name.
    EXPECT_EQ(locks[0].target, s("dbo.t · IX_a · 12 rows"));
    EXPECT_EQ(locks[0].blockedBy, QList<int32_t>{54});
    EXPECT_EQ(locks[0].waiting, 2.5);
    EXPECT_EQ(locks[1].target, s("dbo.t · 3 locks"));
    EXPECT_TRUE(locks[1].blockedBy.isEmpty()) << "a granted lock of a blocked session";
    EXPECT_EQ(locks[1].waiting, std::nullopt);
    EXPECT_EQ(locks[2].target, s("dbo.t · IX_a · 2 pages"));
    EXPECT_EQ(locks[3].target, s("shop"));
    // The type arrives as DATABASE and is lowered. LockInfo::isRoutine compares case-sensitively,
    // so the check below depends on it.
    EXPECT_EQ(locks[3].lockType, s("database"));
    EXPECT_TRUE(locks[3].isRoutine());
}

TEST(MSSQLMonitor, PlanIdsAreChecked) {
    // The id goes into the SQL text as a bare binary literal, so its form is checked first: 0x,
    // then at least one hexadecimal digit of either case, then nothing more. "0x" fails for want
    // of a digit, "0x12G4" for the G and "0x1;" for the semicolon.
    const struct {
        const char* id;
        bool statement;
    } rows[] = {{"0x1A2B", true},  {"0x", false},   {"1A2B", false},
                {"0x12G4", false}, {"0x1;", false}, {"0xabcdef0123456789", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        const std::optional<QString> plan = MSSQLMonitor().planQuery(s(row.id));
        EXPECT_EQ(plan.has_value(), row.statement);
        if (plan) {
            // The accepted id must appear exactly as given, upper and lower case kept.
            EXPECT_TRUE(plan->contains(s("WHERE qs.query_hash = ") + s(row.id) +
                                       s(" AND plans.query_plan IS NOT NULL")));
            EXPECT_TRUE(plan->startsWith(s("-- The plan SQL Server has cached")));
        }
    }
}

TEST(MSSQLMonitor, StatementTextsAndRows) {
    const QString mean = MSSQLMonitor::statementsQuery(ServerStats::StatementOrder::meanTime, 200);
    // The inner ORDER BY decides which 200 rows TOP keeps. SQL Server does not promise that this
    // order survives into the outer query, so the sort is repeated at the very end and both have
    // to name the same column.
    EXPECT_TRUE(mean.contains(s("SELECT TOP (200) * FROM totals ORDER BY mean_ms DESC")));
    EXPECT_TRUE(mean.endsWith(s("ORDER BY t.mean_ms DESC")));
    const QString calls = MSSQLMonitor::statementsQuery(ServerStats::StatementOrder::calls, 10);
    EXPECT_TRUE(calls.contains(s("ORDER BY calls DESC")));
    EXPECT_TRUE(calls.endsWith(s("ORDER BY t.calls DESC")));
    EXPECT_EQ(MSSQLMonitor::killStatement(51), s("KILL 51"));
    // The second row is nearly all null and has more physical reads (9) than logical ones (5), to
    // check the fallbacks and the cap below.
    const QList<StatementStats> rows = MSSQLMonitor::statementRows(
        result(10, {{s("0x00000000000000FF"), s("\n SELECT * FROM t "), s("4"), s("10.5"),
                     s("2.625"), s("8"), s("100"), s("30"), s("shop"), s("0.5")},
                    {null, null, null, null, null, null, s("5"), s("9"), null, null}}));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].query, s("SELECT * FROM t"));
    EXPECT_EQ(rows[0].sharedRead, 30);
    // Logical reads include the physical ones, so the hits are the difference: 100 - 30 = 70.
    EXPECT_EQ(rows[0].sharedHit, 70);
    EXPECT_EQ(rows[0].user, s("shop"));
    // A row without a query hash takes its position, counted from 0, as its id, so rows in a list
    // still have distinct ids.
    EXPECT_EQ(rows[1].id, s("1"));
    // Physical reads are capped at the logical ones: 9 becomes 5 and the hits are 5 - 5 = 0.
    // Without the cap the hits would be -4 and the hit ratio would make no sense.
    EXPECT_EQ(rows[1].sharedRead, 5);
    EXPECT_EQ(rows[1].sharedHit, 0);
    EXPECT_EQ(rows[1].rowsExamined, std::nullopt);
}

TEST(MSSQLMonitor, TableStats) {
    // The same moment is passed in and used for the expected value, so the last write of 60
    // seconds ago can be compared exactly.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QList<TableStats> rows = MSSQLMonitor::tableRows(
        result(12, {{s("dbo"), s("Orders"), s("81920"), s("16384"), s("100"), s("8192"), s("3"),
                     s("7"), s("1"), s("2"), s("3"), s("60")},
                    {s("dbo"), s("empty"), null, null, null, null, s("0"), null, null, null, null,
                     null}}),
        now);
    ASSERT_EQ(rows.size(), 2);
    // The oid comes from the lower-cased name: "Orders" in the row gives the oid of "dbo.orders".
    EXPECT_EQ(rows[0].oid, stableOID(s("dbo.orders")));
    // No count of rows read is recorded here, so it is worked out as scans times rows in the
    // table: 3 * 100 = 300.
    EXPECT_EQ(rows[0].rowsReadSequentially, 300);
    EXPECT_EQ(rows[0].indexScans, 7);
    EXPECT_EQ(rows[0].freeBytes, 8192);
    EXPECT_EQ(rows[0].lastWrite, now.addSecs(-60));
    // The sequential figure counts scans here, not rows, and TableStats::mayNeedIndex applies
    // different limits to the two.
    EXPECT_FALSE(rows[0].countsRows);
    EXPECT_EQ(rows[1].totalBytes, std::nullopt);
    // An unknown size stays empty, but the product of 0 scans and an unknown row count is 0.
    EXPECT_EQ(rows[1].rowsReadSequentially, 0);
    EXPECT_EQ(rows[1].lastWrite, std::nullopt);
}

TEST(MSSQLMonitor, LockWaitFromRecordedResults) {
    RecordedRunner run;
    // Answers are matched by a piece of the SQL. The first is the waiting request of session 53,
    // with blocker 54 and no object name; the second describes the blocker itself.
    run.answer(s("WHERE r.session_id = 53 AND"), result(3, {{s("54"), s("KEY: 5:1"), null}}));
    run.answer(s("sys.dm_exec_sessions"),
               result(14, {session("54", null, null, s("9"), s("1"), "UPDATE t")}));
    const std::optional<LockWait> wait = runTask(MSSQLMonitor().lockWait(53, run.runner()));
    ASSERT_TRUE(wait);
    // The object name is null, so a general phrase stands in for it; the raw resource "KEY: 5:1"
    // is not shown.
    EXPECT_EQ(wait->target, s("something another session holds"));
    ASSERT_EQ(wait->blockers.size(), 1);
    EXPECT_EQ(wait->blockers[0].pid, 54);
    EXPECT_EQ(wait->blockers[0].state, s("idle in transaction"));
    EXPECT_EQ(wait->blockers[0].transactionSeconds, 9);

    // A server error while looking up the wait, or no waiting request at all, gives an empty
    // result instead of an exception.
    RecordedRunner failing;
    failing.fail(s("dm_exec_requests"), PGError(PGError::Kind::server, s("denied")));
    EXPECT_EQ(runTask(MSSQLMonitor().lockWait(53, failing.runner())), std::nullopt);
    RecordedRunner nobody;
    nobody.answer(s("dm_exec_requests"), result(3, {}));
    EXPECT_EQ(runTask(MSSQLMonitor().lockWait(53, nobody.runner())), std::nullopt);
}
