// The PostgreSQL monitor from recorded results: its statements, their readings, the
// interrupt outcomes and the lock wait of one backend; and which monitor each engine gets.

#include "VeltoCore/monitor/MySQLMonitor.h"
#include "VeltoCore/monitor/PGMonitor.h"
#include "VeltoCore/monitor/tests/RecordedRunner.h"

#include "VeltoCore/catalog/tests/ResultBuilder.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "testsupport/RunTask.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// The expected messages below contain typographic apostrophes, so literals are decoded as UTF-8
// instead of byte by byte.
QString s(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

// Feeds recorded cells to the static readers, so no server is needed. The readers go by position:
// each row carries twelve cells in the order of the session statement's columns.
TEST(PGMonitor, SessionRowsAndActionOutcome) {
    const PGStatementResult result =
        velto::test::result(12, {{s("300"), s("alice"), s("shop"), s("psql"), s("local socket"),
                                  s("active"), s("Lock: transactionid"), s("client backend"),
                                  s("UPDATE t"), s("1.5"), s("2.5"), s("[200]")},
                                 {s("77"), s(""), s(""), s(""), s(""), s(""), null,
                                  s("autovacuum launcher"), s(""), null, null, s("[]")}});
    const QList<BackendActivity> rows = PGMonitor::sessionRows(result);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].pid, 300);
    EXPECT_EQ(rows[0].client, s("local socket"));
    EXPECT_EQ(rows[0].queryDuration, 1.5);
    EXPECT_EQ(rows[0].transactionDuration, 2.5);
    // The blocker list arrives as text, here "[200]", and becomes a list of integers. The second
    // row's "[]" becomes an empty list.
    EXPECT_EQ(rows[0].blockedBy, QList<int32_t>{200});
    EXPECT_EQ(rows[1].backendType, s("autovacuum launcher"));
    // A null duration stays unset and doesn't turn into 0, which would read as a query that has
    // just started.
    EXPECT_EQ(rows[1].queryDuration, std::nullopt);
    EXPECT_TRUE(rows[1].blockedBy.isEmpty());
    // None of the twelve cells carries a node, so the field keeps its empty default.
    EXPECT_TRUE(rows[1].node.isEmpty());
    EXPECT_TRUE(PGMonitor::sessionRows(velto::test::result(12, {})).isEmpty());

    // The server answers the action with one boolean cell. "f" becomes a message for the user, and
    // the last argument picks its wording: false for cancelling the query, true for ending the
    // session.
    EXPECT_EQ(PGMonitor::actionFailure(cell(s("f")), 4711, false),
              s("Couldn’t cancel PID 4711’s query: the session has already ended, or PID 4711 is "
                "one of the server’s own processes."));
    EXPECT_EQ(PGMonitor::actionFailure(cell(s("f")), 4711, true),
              s("Couldn’t end PID 4711’s session: the session has already ended, or PID 4711 is "
                "one of the server’s own processes."));
    EXPECT_EQ(PGMonitor::actionFailure(cell(s("t")), 4711, true), std::nullopt);
    // A null cell isn't taken as a refusal: of the three values tried here, only "f" gives a
    // message.
    EXPECT_EQ(PGMonitor::actionFailure(cell(null), 4711, true), std::nullopt);
    // The PID is a parameter of this statement, not part of its text. The caller must bind it as
    // $1, and the cast settles its type.
    EXPECT_EQ(PGMonitor::actionStatement(false), s("SELECT pg_cancel_backend($1::int)"));
    EXPECT_EQ(PGMonitor::actionStatement(true), s("SELECT pg_terminate_backend($1::int)"));
}

// The session statement orders by blocked, "state = 'active'" and transaction start: rows
// that agree on all three (outside a transaction) come in no particular order.
TEST(PGMonitor, SessionsTheStatementRanksAlike) {
    // Sets just the three fields that the ranking depends on. With the defaults it is a session
    // outside a transaction that nobody blocks.
    auto session = [](const char* state, std::optional<double> transaction = std::nullopt,
                      QList<int32_t> blockedBy = {}) {
        BackendActivity b;
        b.state = s(state);
        b.transactionDuration = transaction;
        b.blockedBy = blockedBy;
        return b;
    };
    const struct {
        const char* name;
        BackendActivity a;
        BackendActivity b;
        // Whether the two rows tie. A row in a transaction doesn't tie even with one of equal
        // duration, as the two "idle in transaction" rows of 3 seconds show.
        bool alike;
    } cases[] = {
        {"two idle", session("idle"), session("idle"), true},
        {"idle and disabled are both not active", session("idle"), session("disabled"), true},
        {"two background processes", session(""), session(""), true},
        {"a background process has no state, which sorts apart", session(""), session("idle"),
         false},
        {"idle and active", session("idle"), session("active"), false},
        {"transactions are ordered by their start", session("idle in transaction", 3),
         session("idle in transaction", 3), false},
        {"one in a transaction", session("idle"), session("idle", 1), false},
        {"blocked first", session("idle", std::nullopt, {4}), session("idle"), false},
        {"two blocked", session("idle", std::nullopt, {4}), session("idle", std::nullopt, {5}),
         true},
    };
    const PGMonitor monitor;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(monitor.sameRank(c.a, c.b), c.alike);
        // Asked both ways round, because a tie must not depend on which row is passed first.
        EXPECT_EQ(monitor.sameRank(c.b, c.a), c.alike);
    }
    // An engine that orders its rows itself ranks none alike.
    EXPECT_FALSE(MySQLMonitor(false).sameRank(session("idle"), session("idle")));
}

// Versions are in the server's numeric form, 130000 for 13 and 140000 for 14. The column waitstart
// exists in pg_locks from 14 on, so naming it on an older server would make the whole statement
// fail.
TEST(PGMonitor, LockStatementFollowsTheVersion) {
    const QString old = PGMonitor::locksQuery(130000);
    EXPECT_TRUE(old.contains(s("l.classid::regclass || ' ' || l.objid")));
    // A typed null stands where the newer form computes the waiting time, so the reader finds the
    // same columns in both forms.
    EXPECT_TRUE(old.contains(s("NULL::float8")));
    EXPECT_FALSE(old.contains(s("waitstart")));
    // With version 0 the older form is chosen, the one that doesn't name waitstart.
    const QString none = PGMonitor::locksQuery(0);
    EXPECT_EQ(none, old);
    const QString modern = PGMonitor::locksQuery(140000);
    EXPECT_TRUE(modern.contains(s("pg_describe_object(l.classid, l.objid, l.objsubid)")));
    EXPECT_TRUE(modern.contains(s("extract(epoch FROM clock_timestamp() - l.waitstart)")));
    // False sorts before true, so locks still waited for come ahead of granted ones. The 5 is the
    // fifth output column, which is the lock's target in the recorded rows below.
    EXPECT_TRUE(modern.endsWith(s("ORDER BY l.granted, l.pid, l.locktype, 5")));
}

TEST(PGMonitor, LockRowsAndLockWaits) {
    // Eleven cells per row. The first row has PID 0 and blank session details, and must still be
    // listed instead of being dropped for lack of a session.
    const QList<LockInfo> rows = PGMonitor::lockRows(velto::test::result(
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

    // No rows means that nothing is waited for. That gives no value at all, not a wait with an
    // empty list of blockers.
    EXPECT_EQ(PGMonitor::lockWaitFrom(velto::test::result(7, {})), std::nullopt);
    // One row per blocker, with the target as the seventh cell. It is null in both rows here, so
    // the general phrase checked below takes its place.
    const std::optional<LockWait> wait = PGMonitor::lockWaitFrom(velto::test::result(
        7, {{s("4"), s("alice"), s("psql"), s("idle in transaction"), s("UPDATE"), s("9.5"), null},
            {s("5"), s("bob"), s(""), s("active"), s("SELECT"), null, null}}));
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->target, s("something another session holds"));
    ASSERT_EQ(wait->blockers.size(), 2);
    EXPECT_EQ(wait->blockers[0].id(), 4);
    EXPECT_EQ(wait->blockers[0].transactionSeconds, 9.5);
    EXPECT_EQ(wait->blockers[1].transactionSeconds, std::nullopt);
}

TEST(PGMonitor, TableStatementAndRows) {
    // Held by reference so that the address can be compared below: a second call must return the
    // same string object, not a fresh copy.
    const QString& q = PGMonitor::tableStatsQuery();
    // The size is computed inside a CASE because pg_total_relation_size has to lock the table.
    // Without the guard, one table under ACCESS EXCLUSIVE would make the whole read wait.
    EXPECT_TRUE(
        q.startsWith(s("SELECT s.relid, s.schemaname, s.relname,\n       CASE WHEN NOT (")));
    EXPECT_TRUE(q.contains(s("THEN pg_total_relation_size(s.relid) END,\n       CASE WHEN")));
    // Column 4 is the total size. A descending sort puts nulls first by default, so without NULLS
    // LAST the tables whose size was skipped would head the list and use up the limit.
    EXPECT_TRUE(q.endsWith(s("ORDER BY 4 DESC NULLS LAST, s.schemaname, s.relname\nLIMIT 2000")));
    EXPECT_EQ(&PGMonitor::tableStatsQuery(), &q);
    // Sixteen cells by position: the fourth and fifth are the two sizes, the tenth is the index
    // scans and the last the rows modified since the last analyze.
    const QList<TableStats> rows = PGMonitor::tableRows(velto::test::result(
        16, {{s("16384"), s("public"), s("orders"), null, null, s("10"), s("2"), s("3"), s("30"),
              s("4"), s("5"), s("6"), s("7"), s("86400"), null, s("8")}}));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].oid, 16384u);
    // A skipped size stays unset, so it can't be mistaken for an empty table of 0 bytes.
    EXPECT_EQ(rows[0].totalBytes, std::nullopt);
    EXPECT_EQ(rows[0].indexScans, 4);
    EXPECT_TRUE(rows[0].lastVacuum);
    EXPECT_EQ(rows[0].lastAnalyze, std::nullopt);
    EXPECT_EQ(rows[0].modifiedSinceAnalyze, 8);
    EXPECT_FALSE(rows[0].countsRows);
}

TEST(PGMonitor, StatisticsStatementFormsAndRows) {
    // pg_stat_statements renamed its time columns with server 13. Version 120000 must therefore
    // get total_time and mean_time, in the select list as well as in the ORDER BY.
    const QString old =
        PGMonitor::statementsQuery(s("public"), 120000, ServerStats::StatementOrder::meanTime, 200);
    EXPECT_TRUE(old.contains(s("s.calls, s.total_time, s.mean_time, s.rows")));
    EXPECT_TRUE(old.endsWith(s("ORDER BY s.mean_time DESC\nLIMIT 200")));
    // The extension can live in any schema, so its view is qualified with the schema's name. This
    // one has a space and capitals, which works only when quoted.
    const QString modern =
        PGMonitor::statementsQuery(s("My Ext"), 150000, ServerStats::StatementOrder::calls, 50);
    EXPECT_TRUE(modern.contains(s("FROM \"My Ext\".pg_stat_statements s")));
    EXPECT_TRUE(modern.contains(s("s.total_exec_time, s.mean_exec_time")));
    EXPECT_TRUE(modern.endsWith(s("ORDER BY s.calls DESC\nLIMIT 50")));
    EXPECT_EQ(PGMonitor::resetQuery(s("My Ext")),
              s("SELECT \"My Ext\".pg_stat_statements_reset()"));
    // Awkward cells on purpose: the id is null and the total time is "x". They read as "0" and 0,
    // so one odd cell doesn't lose the row.
    const QList<StatementStats> rows = PGMonitor::statementRows(velto::test::result(
        10, {{null, s("SELECT 1"), s("3"), s("x"), s("0"), s("3"), s("1"), s("1"), null, s("0")}}));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].id, s("0"));
    EXPECT_EQ(rows[0].totalTime, 0);
    // The comparison with 0 would also fail on a NaN, so a row without any time must still give a
    // real number.
    EXPECT_EQ(rows[0].share, 0);
    EXPECT_EQ(rows[0].rowsExamined, std::nullopt);

    // The first cell decides: a schema name there means installed. When it is null, the second
    // cell sets the flag of NotInstalled, true for "t" and false for "f".
    EXPECT_EQ(PGMonitor::availability(velto::test::result(2, {{s("ext"), s("t")}})),
              ServerStats::StatementsAvailability(ServerStats::Installed{s("ext")}));
    EXPECT_EQ(PGMonitor::availability(velto::test::result(2, {{null, s("t")}})),
              ServerStats::StatementsAvailability(ServerStats::NotInstalled{true}));
    EXPECT_EQ(PGMonitor::availability(velto::test::result(2, {{null, s("f")}})),
              ServerStats::StatementsAvailability(ServerStats::NotInstalled{false}));
}

TEST(PGMonitor, LockWaitNamesThePidAndNeverThrows) {
    RecordedRunner run;
    // The key contains the PID, so this reply is given only to a statement about 4711. The PID has
    // to be in the text because a runner takes just a statement, without parameters.
    run.answer(s("pg_blocking_pids(4711::int)"),
               velto::test::result(7, {{s("4"), s("alice"), s("psql"), s("idle in transaction"),
                                        s("UPDATE"), s("9.5"), s("public.orders")}}));
    const PGMonitor monitor(150000);
    const std::optional<LockWait> wait = runTask(monitor.lockWait(4711, run.runner()));
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->target, s("public.orders"));
    // The runner shares its list of statements with this object through a pointer, so what it ran
    // can be read here afterwards.
    EXPECT_TRUE(run.ran->at(0).contains(s("WHERE l.pid = 4711::int AND NOT l.granted")));
    // No recorded key matches PID 42, so the runner throws. The monitor catches that and returns
    // no value, which the caller can't tell from a session that waits for nothing.
    EXPECT_EQ(runTask(monitor.lockWait(42, run.runner())), std::nullopt) << "no reply: a failure";
}

TEST(ServerMonitor, EachEngineGetsItsMonitor) {
    const struct {
        const char* name;
        DatabaseEngine engine;
        const char* idTitle;
        bool tables, health;
        // Unset means that the engine offers no cancel action, as for SQL Server here.
        std::optional<QString> cancelTitle;
        const char *schema, *table, *maintenance;
    } engines[] = {
        {"PostgreSQL", DatabaseEngine::postgres, "PID", true, true, s("Cancel Query"), "shop",
         "Orders", "VACUUM (ANALYZE, VERBOSE) shop.\"Orders\";"},
        {"MySQL", DatabaseEngine::mysql, "ID", true, false, s("Cancel Query"), "shop", "orders",
         "ANALYZE TABLE shop.orders;\nOPTIMIZE TABLE shop.orders;"},
        {"SQL Server", DatabaseEngine::mssql, "Session ID", true, false, std::nullopt, "dbo",
         "Order Lines",
         "UPDATE STATISTICS dbo.[Order Lines];\nALTER INDEX ALL ON dbo.[Order Lines] REBUILD;"},
        {"Redis", DatabaseEngine::redis, "Client ID", false, false, s("Unblock Client"), "", "",
         ""},
    };
    for (const auto& e : engines) {
        SCOPED_TRACE(e.name);
        ConnectionProfile profile;
        profile.setEngine(e.engine);
        // The session is created but never connected: the choice of monitor and its capabilities
        // must not need a server.
        auto session =
            DatabaseSession::create(profile, profile.pgConfig(std::nullopt, std::nullopt));
        const std::shared_ptr<const ServerMonitor> monitor = monitorFor(*session);
        const ServerMonitor::Capabilities can = monitor->capabilities();
        EXPECT_EQ(can.idTitle, s(e.idTitle));
        EXPECT_EQ(can.tables, e.tables);
        // One expected flag serves tables, locks and statements, because the four engines here
        // have either all three or none. An engine with only some of them needs flags of its own.
        EXPECT_EQ(can.locks, e.tables);
        EXPECT_EQ(can.statements, e.tables);
        EXPECT_EQ(can.healthCheck, e.health);
        EXPECT_FALSE(can.clusterNodes) << "a session that reached no cluster";
        EXPECT_EQ(can.cancelTitle, e.cancelTitle);
        TableStats table;
        table.schema = s(e.schema);
        table.name = s(e.table);
        // Only names that need it are quoted, in the engine's own style: shop stays bare, Orders
        // has a capital and gets double quotes, and Order Lines has a space and gets brackets.
        // Redis has no such statement and gives an empty text.
        EXPECT_EQ(monitor->maintenance(table), s(e.maintenance));
    }
}
