// The MySQL monitor from recorded results: the MySQL-only branches, the PROCESS fallback,
// the blocked-by pairs, lock targets and order, and the digest statistics.

#include "VeltoCore/monitor/MySQLMonitor.h"
#include "VeltoCore/monitor/tests/RecordedRunner.h"

#include "VeltoCore/catalog/tests/ResultBuilder.h"
#include "testsupport/RunTask.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

QString s(const char* text) {
    return QString::fromUtf8(text);
}

// A PROCESSLIST row: id, user, db, host, command, state, info, time, transaction seconds.
QList<Cell> thread(const char* id, const char* user, const char* command, const char* time,
                   Cell transaction, const char* state = "", const char* info = "") {
    // Database and host are fixed, so rows differ in what decides state, order and type. The
    // transaction cell is null when the thread has none.
    return {s(id),    s(user), s("shop"), s("10.0.0.9:5000"), s(command),
            s(state), s(info), s(time),   transaction};
}

PGError serverError(const char* message) {
    return PGError(PGError::Kind::server, s(message));
}

} // namespace

TEST(MySQLMonitor, StatementTexts) {
    // The first flag selects MariaDB, whose process list has milliseconds in TIME_MS; the second
    // adds the join that gives the transaction time.
    EXPECT_TRUE(
        MySQLMonitor::sessionsQuery(true, true).contains(s("p.TIME_MS / 1000, TIMESTAMPDIFF")));
    // Without the join the transaction column is a literal NULL, so the result keeps nine columns
    // and sessionRows finds each cell in the same place. The empty line is where the join would
    // stand.
    EXPECT_TRUE(MySQLMonitor::sessionsQuery(false, false)
                    .contains(s("p.TIME, NULL\nFROM information_schema.PROCESSLIST p\n\nWHERE")));
    EXPECT_TRUE(MySQLMonitor::sessionsQuery(false, true)
                    .contains(s("LEFT JOIN information_schema.INNODB_TRX t")));
    EXPECT_TRUE(
        MySQLMonitor::lockWaitsQuery(false).contains(s("performance_schema.data_lock_waits")));
    EXPECT_TRUE(MySQLMonitor::lockWaitsQuery(true).contains(s("INNODB_LOCK_WAITS")));
    // The flag decides between ending the running statement and ending the whole connection.
    EXPECT_EQ(MySQLMonitor::killStatement(42, false), s("KILL QUERY 42"));
    EXPECT_EQ(MySQLMonitor::killStatement(42, true), s("KILL 42"));
    EXPECT_TRUE(MySQLMonitor::statementsQuery(ServerStats::StatementOrder::meanTime, 200)
                    .endsWith(s("ORDER BY AVG_TIMER_WAIT DESC\nLIMIT 200")));
    EXPECT_EQ(MySQLMonitor::availability(cell(s("1"))),
              ServerStats::StatementsAvailability(ServerStats::Installed{s("performance_schema")}));
    EXPECT_EQ(MySQLMonitor::availability(cell(s("0"))),
              ServerStats::StatementsAvailability(ServerStats::PerformanceSchemaOff{}));
    // A null setting counts as switched off, the same as 0.
    EXPECT_EQ(MySQLMonitor::availability(cell(null)),
              ServerStats::StatementsAvailability(ServerStats::PerformanceSchemaOff{}));
}

TEST(MySQLMonitor, SessionRowsAndOrder) {
    const PGStatementResult processes = result(
        9, {thread("1", "event_scheduler", "Daemon", "10", null, "Waiting on empty queue"),
            thread("2", "system user", "Slave_SQL", "10", null, "Reading event"),
            thread("3", "app", "Sleep", "4", s("12")),
            thread("4", "app", "Query", "0", null, "Sending data", "SELECT 1"),
            thread("5", "app", "Query", "7", null, "Updating", "UPDATE t"),
            thread("6", "app", "Killed", "1", null), thread("7", "app", "Sleep", "1", null)});
    // Both 5 and 7 are given thread 3 as blocker, but only 5 is running a statement.
    QHash<int32_t, QList<int32_t>> blocked{{5, {3}}, {7, {3}}};
    const QList<BackendActivity> rows = MySQLMonitor::sessionRows(processes, false, blocked);
    ASSERT_EQ(rows.size(), 7);
    EXPECT_EQ(rows[0].pid, 5) << "the blocked thread first";
    EXPECT_EQ(rows[0].blockedBy, QList<int32_t>{3});
    EXPECT_EQ(rows[0].queryDuration, 7);
    EXPECT_EQ(rows[1].pid, 4) << "then the active one";
    EXPECT_EQ(rows[1].queryDuration, std::nullopt) << "MySQL's 0 seconds is under a second";
    EXPECT_EQ(rows[1].waitEvent, s("Sending data"));
    // 3 sleeps with a transaction open for 12 seconds, which puts it ahead of the idle thread 7.
    EXPECT_EQ(rows[2].pid, 3) << "then the longest transaction";
    EXPECT_EQ(rows[2].state, s("idle in transaction"));
    EXPECT_EQ(rows[2].transactionDuration, 12);
    // The order of the remaining rows is not checked, so they are looked up by id. The result is
    // dereferenced without a test: pass only ids that are in the list above.
    const auto find = [&](int32_t pid) {
        return *std::find_if(rows.begin(), rows.end(),
                             [pid](const auto& r) { return r.pid == pid; });
    };
    // Server threads have no session state. Their type comes from the user for the event scheduler
    // and from the lower-cased command for the replication thread.
    EXPECT_EQ(find(1).state, s(""));
    EXPECT_EQ(find(1).backendType, s("event scheduler"));
    EXPECT_EQ(find(1).waitEvent, s("Waiting on empty queue"));
    EXPECT_EQ(find(2).backendType, s("slave_sql"));
    EXPECT_EQ(find(6).state, s("killed"));
    EXPECT_EQ(find(7).state, s("idle"));
    // The pairs and the process list are separate reads and can disagree, so a pair for a sleeping
    // thread is dropped. Otherwise 7 would sort to the top as blocked.
    EXPECT_TRUE(find(7).blockedBy.isEmpty()) << "a sleeping thread is never listed as blocked";
    EXPECT_TRUE(find(7).application.isEmpty());

    // The same columns with the MariaDB flag: the time has fractions there, so a quarter of a
    // second is kept, and MySQL's rule about 0 seconds is not needed.
    const QList<BackendActivity> maria = MySQLMonitor::sessionRows(
        result(9, {thread("9", "app", "Query", "0.250", null)}), true, {});
    EXPECT_EQ(maria[0].queryDuration, 0.25);
}

TEST(MySQLMonitor, BlockedByPairs) {
    // Each row is a waiting thread and its blocker. The repeated 7-9 pair counts once, 7 waiting
    // for itself is dropped and so is the row without a waiting thread, which leaves five rows as
    // two entries.
    const auto map = MySQLMonitor::blockedByMap(result(
        2,
        {{s("7"), s("9")}, {s("7"), s("9")}, {s("7"), s("7")}, {s("8"), s("9")}, {null, s("9")}}));
    EXPECT_EQ(map.size(), 2);
    EXPECT_EQ(map.value(7), QList<int32_t>{9});
    EXPECT_EQ(map.value(8), QList<int32_t>{9});
}

TEST(MySQLMonitor, AccountWithoutProcessFallsBackAndStaysBack) {
    RecordedRunner run;
    // The alias in "INNODB_TRX t" occurs in the joined query alone, so that one is denied and the
    // plain process list is still answered.
    run.fail(s("INNODB_TRX t"), serverError("Access denied; you need (at least one of) the PROCESS "
                                            "privilege(s) for this operation"));
    run.answer(s("PROCESSLIST"), result(9, {thread("3", "app", "Sleep", "4", null)}));
    run.fail(s("INNODB_LOCK_WAITS"), serverError("Access denied"));
    MySQLMonitor::Access access;
    const MySQLMonitor mariaDB(true);
    const QList<BackendActivity> rows = runTask(mariaDB.sessions(access, run.runner())).rows;
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].state, s("idle"));
    EXPECT_FALSE(access.transactions);
    // The two flags fall separately, each after its own denied query. tableIO stays up because
    // sessions does not read those counters.
    EXPECT_FALSE(access.lockWaits);
    EXPECT_TRUE(access.tableIO);
    // The join that was denied, the plain list in its place, and the pairs that were denied.
    EXPECT_EQ(run.ran->size(), 3);
    run.ran->clear();
    // The same Access object goes in again. It carries what the first read learned, so a caller
    // has to keep it between polls or each one repeats the denied queries.
    runTask(mariaDB.sessions(access, run.runner()));
    ASSERT_EQ(run.ran->size(), 1) << "later reads skip the join and the pairs";
    EXPECT_FALSE(run.ran->at(0).contains(s("INNODB_TRX")));
}

TEST(MySQLMonitor, LostConnectionKeepsTheFlags) {
    RecordedRunner run;
    run.fail(s("PROCESSLIST"), PGError(PGError::Kind::connectionLost, s("Lost connection")));
    MySQLMonitor::Access access;
    const MySQLMonitor mysql(false);
    // A lost connection is passed on and not taken for a missing privilege. If it cleared the
    // flags, transaction times would stay away even after the connection came back.
    EXPECT_THROW(runTask(mysql.sessions(access, run.runner())), PGError);
    EXPECT_TRUE(access.transactions);
}

TEST(MySQLMonitor, LockTargetsAndOrder) {
    // Thread 9 has been running for 3 seconds, blocked by 5. It is the only session known here, so
    // locks of 3 and 5 find no match.
    const QList<BackendActivity> sessions = MySQLMonitor::sessionRows(
        result(9, {thread("9", "app", "Query", "3", null, "Updating", "UPDATE orders")}), false,
        {{9, {5}}});
    // The rows come in as 5 granted, 9 waiting, 3 waiting, 9 granted. Waiting locks sort first and
    // each group goes by thread id, so they leave as 3, 9, 5, 9.
    const QList<LockInfo> locks = MySQLMonitor::lockRows(
        result(
            7,
            {{s("5"), s("RECORD"), s("X"), s("1"), s("`shop`.`orders`"), s("PRIMARY"), s("1")},
             {s("9"), s("RECORD"), s("X"), s("0"), s("`shop`.`orders`"), s("PRIMARY"), s("1")},
             {s("3"), s("TABLE"), s("IX"), s("0"), s("shop.items"), s("idx"), s("4")},
             {s("9"), s("METADATA"), s("SHARED_WRITE"), s("1"), s("shop.orders"), s(""), s("1")}}),
        sessions);
    ASSERT_EQ(locks.size(), 4);
    EXPECT_EQ(locks[0].pid, 3);
    EXPECT_EQ(locks[0].target, s("shop.items · 4 rows")) << "no index part but for record locks";
    EXPECT_EQ(locks[1].pid, 9);
    // The backticks around schema and table are removed, and a count of 1 adds no "rows" part.
    EXPECT_EQ(locks[1].target, s("shop.orders · PRIMARY"));
    EXPECT_EQ(locks[1].lockType, s("record"));
    EXPECT_EQ(locks[1].blockedBy, QList<int32_t>{5});
    EXPECT_EQ(locks[1].waiting, 3);
    EXPECT_EQ(locks[1].query, s("UPDATE orders"));
    EXPECT_EQ(locks[2].pid, 5);
    EXPECT_TRUE(locks[2].granted);
    // A lock whose thread is not in the session list is kept, with the session's fields empty.
    EXPECT_TRUE(locks[2].user.isEmpty());
    EXPECT_EQ(locks[3].pid, 9);
    EXPECT_TRUE(locks[3].blockedBy.isEmpty()) << "a granted lock is never blocked";
    EXPECT_EQ(locks[3].waiting, std::nullopt);
}

TEST(MySQLMonitor, LockWaitNamesEachTableOnce) {
    RecordedRunner run;
    // The text up to the line break picks the query for the pairs; the lock list further down
    // matches on INNODB_LOCKS, which this query does not contain.
    run.answer(s("INNODB_LOCK_WAITS w\n"), result(2, {{s("9"), s("5")}}));
    run.answer(s("PROCESSLIST"),
               result(9, {thread("5", "alice", "Sleep", "1", s("30")),
                          thread("9", "app", "Query", "3", null, "Updating", "UPDATE orders")}));
    // Two waiting record locks on the same table, which must give its name once and without the
    // index.
    run.answer(s("INNODB_LOCKS"), result(7, {{s("9"), s("RECORD"), s("X"), s("0"),
                                              s("`shop`.`orders`"), s("PRIMARY"), s("1")},
                                             {s("9"), s("RECORD"), s("X"), s("0"),
                                              s("`shop`.`orders`"), s("PRIMARY"), s("1")}}));
    const MySQLMonitor mariaDB(true);
    const std::optional<LockWait> wait = runTask(mariaDB.lockWait(9, run.runner()));
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->target, s("shop.orders"));
    ASSERT_EQ(wait->blockers.size(), 1);
    EXPECT_EQ(wait->blockers[0].pid, 5);
    EXPECT_EQ(wait->blockers[0].user, s("alice"));
    EXPECT_EQ(wait->blockers[0].transactionSeconds, 30);
    // Thread 5 is only a blocker in the recorded pair, so it has no wait of its own.
    EXPECT_EQ(runTask(mariaDB.lockWait(5, run.runner())), std::nullopt);
}

TEST(MySQLMonitor, TableStatsWithAndWithoutIO) {
    RecordedRunner run;
    run.answer(s("information_schema.TABLES"), result(7, {{s("shop"), s("orders"), s("32768"),
                                                           s("16384"), s("10"), s("0"), null}}));
    run.fail(s("table_io_waits"), serverError("SELECT command denied"));
    MySQLMonitor::Access access;
    const MySQLMonitor mysql(false);
    // Sizes and I/O counters are two reads. The second is denied here, which clears tableIO, but
    // the rows of the first are still returned with their counters at 0.
    const QList<TableStats> rows = runTask(mysql.tableStats(access, run.runner()));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_FALSE(access.tableIO);
    EXPECT_EQ(rows[0].totalBytes, 32768);
    EXPECT_EQ(rows[0].sequentialScans, 0);
    EXPECT_TRUE(rows[0].countsRows);
    EXPECT_EQ(rows[0].lastWrite, std::nullopt);

    // Schema, table, rows read without an index, rows read through one, then inserts, updates and
    // deletes.
    const PGStatementResult io =
        result(7, {{s("shop"), s("orders"), s("100"), s("40"), s("1"), s("2"), s("3")}});
    // The I/O result is passed by pointer, because a denied read leaves none to pass.
    const QList<TableStats> counted = MySQLMonitor::tableRows(
        result(7, {{s("shop"), s("orders"), s("1"), s("0"), s("10"), null, s("86400")}}), &io);
    // The performance schema counts rows here and not scans, so one cell, 100, fills both
    // sequential fields. countsRows tells TableStats to judge them as rows.
    EXPECT_EQ(counted[0].sequentialScans, 100);
    EXPECT_EQ(counted[0].rowsReadSequentially, 100);
    EXPECT_EQ(counted[0].indexScans, 40);
    EXPECT_EQ(counted[0].deletes, 3);
    EXPECT_EQ(counted[0].freeBytes, std::nullopt);
    EXPECT_TRUE(counted[0].lastWrite);
    // The oid comes from the schema and table name, so it stays the same between reads even when
    // the other figures change.
    EXPECT_EQ(counted[0].oid, rows[0].oid);
}

TEST(MySQLMonitor, DigestStatistics) {
    // The second row has just a text, as a check that null counters do not fail the whole list.
    const QList<StatementStats> rows = MySQLMonitor::statementRows(
        result(9, {{s("shop:abc"), s("SELECT ? "), s("3"), s("1.5"), s("0.5"), s("6"), s("60"),
                    s("shop"), s("0.25")},
                   {null, s("SELECT 1"), null, null, null, null, null, null, null}}));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].query, s("SELECT ? ")) << "not trimmed";
    EXPECT_EQ(rows[0].rowsExamined, 60);
    // The schema of the digest fills the user field.
    EXPECT_EQ(rows[0].user, s("shop"));
    EXPECT_EQ(rows[0].share, 0.25);
    // Without a digest the position in the list, counted from 0, becomes the id.
    EXPECT_EQ(rows[1].id, s("1"));
    EXPECT_EQ(rows[1].rowsExamined, std::nullopt);
}
