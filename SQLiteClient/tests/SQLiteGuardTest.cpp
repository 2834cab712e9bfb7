/*
 * Checks, with a fresh SQLite connection for each test, that transaction tracking, the read-only
 * guard, exclusive sections and cancel-ignoring streams leave the connection in the right state.
 * The coroutines at the top serve as section bodies and as rival callers; the tests run them, then
 * read the transaction status and the rows of t to see what survived. Order matters within a test,
 * since each step builds on the transaction that the one before it opened or closed.
 */
#include "SQLiteTestSupport.h"

#include <QCoroTimer>
#include <QTimer>

using namespace velto;
using namespace velto::test;

namespace {

// The recursion counts i from 1 to 2000000, so a complete run adds exactly 2000000 rows. It is a
// single statement that runs long enough to be stopped midway or to keep another caller waiting.
const QString kSlowInsert = QStringLiteral(
    "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 2000000) "
    "INSERT INTO t SELECT i FROM s");

// Needs a table t whose UNIQUE column already holds 1. The inserts are separate runs, so the 2 is
// in before the 1 fails, and whether the 2 stays tells if a savepoint surrounded the body. The
// exception isn't caught here; it has to reach the caller.
QCoro::Task<void> insertThenFail(std::shared_ptr<DatabaseConnection> held) {
    co_await held->queryAll(QStringLiteral("INSERT INTO t VALUES (2)"));
    co_await held->queryAll(QStringLiteral("INSERT INTO t VALUES (1)")); // UNIQUE violation
}

// Needs an open transaction. COMMIT ends it and takes its savepoints along, so the guard has
// nothing left to release when this body returns.
QCoro::Task<void> insertAndCommit(std::shared_ptr<DatabaseConnection> held) {
    co_await held->queryAll(QStringLiteral("INSERT INTO t VALUES (5); COMMIT"));
}

// ROLLBACK drops the 6 with the rest of the transaction, the guard savepoint included.
QCoro::Task<void> rollBack(std::shared_ptr<DatabaseConnection> held) {
    co_await held->queryAll(QStringLiteral("INSERT INTO t VALUES (6)"));
    co_await held->queryAll(QStringLiteral("ROLLBACK"));
}

// Each 40 ms sleep returns control to the event loop while the section stays open, so it lasts
// about 120 ms and callers that arrive at 30 and 50 ms find it in progress. The nested section
// must not queue behind the outer one: the outer ends only after the nested one returns, so both
// would wait forever. The log is borrowed and has to outlive the task.
QCoro::Task<int> threeQueries(std::shared_ptr<DatabaseConnection> held, QStringList* log) {
    for (int i = 0; i < 3; ++i) {
        const PGStatementResult r = co_await held->query(QStringLiteral("SELECT %1").arg(i));
        log->push_back(r.chunks.first()->value(0, 0).value_or(QString()));
        co_await QCoro::sleepFor(std::chrono::milliseconds(40));
    }
    // A nested section of the same holder runs at once.
    const int nested = co_await held->withExclusiveSection(
        [](std::shared_ptr<DatabaseConnection> inner) -> QCoro::Task<int> {
            // This lambda is itself a coroutine and captures nothing. Captures would live in the
            // closure, not in the coroutine frame, and could be gone after the first suspension.
            const auto r = co_await inner->queryAll(QStringLiteral("SELECT 7"));
            co_return r.first().chunks.first()->value(0, 0)->toInt();
        });
    co_return nested;
}

// 30 ms falls into the first sleep of threeQueries. The log entry is written after the query
// returns, so its place in the log shows when the query got the connection.
QCoro::Task<void> otherQuery(std::shared_ptr<DatabaseConnection> c, QStringList* log) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(30));
    co_await c->query(QStringLiteral("SELECT 1"));
    log->push_back(QStringLiteral("other"));
}

QCoro::Task<void> logIn(std::shared_ptr<DatabaseConnection> held, QStringList* log) {
    co_await held->query(QStringLiteral("SELECT 2"));
    log->push_back(QStringLiteral("other section"));
}

QCoro::Task<void> otherSection(std::shared_ptr<DatabaseConnection> c, QStringList* log) {
    // Later than the 30 ms of otherQuery, which makes this caller second in line.
    co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    // The lambda is no coroutine: it hands its pointer to logIn, whose frame keeps its own copy,
    // so nothing reads the closure after that call.
    co_await c->withExclusiveSection(
        [log](std::shared_ptr<DatabaseConnection> held) { return logIn(held, log); });
}

QCoro::Task<int> sectionAndOther(std::shared_ptr<SQLiteConnection> c, QStringList* log) {
    // QCoro tasks start when called, not when awaited, so both delays are already running when the
    // section is requested.
    QCoro::Task<void> other = otherQuery(c, log);
    QCoro::Task<void> second = otherSection(c, log);
    const int nested = co_await c->withExclusiveSection(
        [log](std::shared_ptr<DatabaseConnection> held) { return threeQueries(held, log); });
    // Awaited after the section, because neither rival can finish before it ends. Once both are
    // done the log is complete.
    co_await std::move(other);
    co_await std::move(second);
    co_return nested;
}

} // namespace

TEST_F(SQLiteTest, TransactionStateFollowsRuns) {
    auto c = openFresh();
    QList<TransactionState> seen;
    waitVoid(c->setTransactionHandler([&seen](TransactionState s) { seen.push_back(s); }));
    all(c, QStringLiteral("CREATE TABLE t(a)"));
    // CREATE TABLE commits by itself, so the connection is idle before and after the run and the
    // handler hears nothing.
    EXPECT_TRUE(seen.isEmpty());
    all(c, QStringLiteral("BEGIN"));
    EXPECT_EQ(wait(c->transactionState()),
              (TransactionState{PGTransactionStatus::inTransaction, 0, 1}));
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::inTransaction);
    all(c, QStringLiteral("INSERT INTO t VALUES (1)"));
    all(c, QStringLiteral("COMMIT"));
    EXPECT_EQ(wait(c->transactionState()), (TransactionState{PGTransactionStatus::idle, 1, 2}));
    // Three runs gave two reports: BEGIN and COMMIT changed the state, the INSERT between them did
    // not. ASSERT ends the test on a mismatch, since the next lines index into the list.
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].status, PGTransactionStatus::inTransaction);
    EXPECT_EQ(seen[1], (TransactionState{PGTransactionStatus::idle, 1, 2}));
    // Begun and ended within one run: nothing to report.
    all(c, QStringLiteral("BEGIN; INSERT INTO t VALUES (2); COMMIT"));
    EXPECT_EQ(seen.size(), 2);
    // A failed run is tracked too.
    EXPECT_EQ(failure(c, QStringLiteral("BEGIN; SELECT nope")).kind, PGError::Kind::server);
    EXPECT_EQ(wait(c->transactionState()).status, PGTransactionStatus::inTransaction);
}

TEST_F(SQLiteTest, ReadOnlyGuard) {
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE t(a)"));
    EXPECT_FALSE(wait(c->isReadOnly()));
    waitVoid(c->setReadOnly(true));
    EXPECT_TRUE(wait(c->isReadOnly()));
    const PGError e = failure(c, QStringLiteral("INSERT INTO t VALUES (1)"));
    // The refusal arrives as a server error with SQLite's own text, unlike the unsupported kind
    // used when the guard can't be switched off.
    EXPECT_EQ(e.kind, PGError::Kind::server);
    EXPECT_EQ(e.message, QStringLiteral("attempt to write a readonly database"));
    EXPECT_TRUE(wait(c->isReadOnly()));
    // Reads still work under the guard, and the 0 shows that the refused insert left no row.
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("0"));
    waitVoid(c->setReadOnly(false));
    all(c, QStringLiteral("INSERT INTO t VALUES (1)"));
}

TEST_F(SQLiteTest, ReadOnlyGuardInsideATransaction) {
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE t(a); BEGIN"));
    waitVoid(c->setReadOnly(true)); // turning it on is never refused
    // Caught by hand so that both kind and message can be checked; ADD_FAILURE covers the case
    // where nothing is thrown.
    try {
        waitVoid(c->setReadOnly(false));
        ADD_FAILURE() << "turning the guard off inside a transaction succeeded";
    } catch (const PGError& e) {
        EXPECT_EQ(e.kind, PGError::Kind::unsupported);
        EXPECT_EQ(e.message, QStringLiteral("Commit or roll back the open transaction first."));
    }
    // A refused switch leaves the guard on. After the ROLLBACK the same call goes through.
    EXPECT_TRUE(wait(c->isReadOnly()));
    all(c, QStringLiteral("ROLLBACK"));
    waitVoid(c->setReadOnly(false));
    EXPECT_FALSE(wait(c->isReadOnly()));
}

TEST_F(SQLiteTest, GuardSavepointKeepsTheTransactionUsable) {
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE t(a UNIQUE); BEGIN; INSERT INTO t VALUES (1)"));
    // With a transaction open, the body runs inside a savepoint. Its error still reaches the
    // caller, but only the body's work is undone, so the caller can go on and commit.
    EXPECT_THROW(waitVoid(c->performExclusively(insertThenFail)), PGError);
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::inTransaction);
    // The body's good insert went back with the savepoint; the earlier one stays.
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT group_concat(a) FROM t")), QStringLiteral("1"));
    all(c, QStringLiteral("COMMIT"));
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("1"));
}

TEST_F(SQLiteTest, GuardOutsideATransactionIsAPlainSection) {
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE t(a UNIQUE); INSERT INTO t VALUES (1)"));
    // The same body as in the test before, now with no BEGIN: each insert commits when its run
    // ends, so the failing 1 can't take the 2 back.
    EXPECT_THROW(waitVoid(c->performExclusively(insertThenFail)), PGError);
    // No savepoint: the body's first insert committed on its own.
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT group_concat(a) FROM t")), QStringLiteral("1,2"));
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::idle);
}

TEST_F(SQLiteTest, GuardedBodyThatEndsTheTransactionSucceeds) {
    // Fault: a body that committed was reported as a failure, because releasing the
    // guard savepoint that the COMMIT had already taken away failed.
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE t(a); BEGIN"));
    EXPECT_NO_THROW(waitVoid(c->performExclusively(insertAndCommit)));
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::idle);
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("1"));
    all(c, QStringLiteral("BEGIN"));
    EXPECT_NO_THROW(waitVoid(c->performExclusively(rollBack)));
    // Still the single row with 5: the 6 went with the ROLLBACK. The stream below adds 9, which
    // makes two.
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("1"));
    // The same through the stream that ignores cancellation.
    all(c, QStringLiteral("BEGIN"));
    const Collected got = collect(c->queryStreamIgnoringCancel(
        QStringLiteral("INSERT INTO t VALUES (9); COMMIT"), std::nullopt, 500));
    // The streamed message is evaluated only if the expectation fails, so the error is set
    // whenever it is read.
    EXPECT_FALSE(got.error) << got.error->message.toStdString();
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("2"));
    // A savepoint release that really fails still fails.
    EXPECT_EQ(failure(c, QStringLiteral("RELEASE SAVEPOINT velto_guard")).message,
              QStringLiteral("no such savepoint: velto_guard"));
}

TEST_F(SQLiteTest, SectionKeepsOtherCallersOut) {
    auto c = openFresh();
    QStringList log;
    const int nested = runTask(sectionAndOther(c, &log), 10s, "section");
    EXPECT_EQ(nested, 7);
    // Both arrived while the section ran; they follow it in arrival order.
    EXPECT_EQ(log, (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                                QStringLiteral("other"), QStringLiteral("other section")}));
}

TEST_F(SQLiteTest, IgnoringCancelLetsTheStatementFinish) {
    auto c = openFresh();
    // t has no UNIQUE column, as the slow insert runs twice and repeats its values. The separate
    // table marks shows whether the queued statement ran, whatever t holds.
    all(c, QStringLiteral("CREATE TABLE t(a); CREATE TABLE marks(m)"));
    runTask(readThenStop(c->queryStreamIgnoringCancel(kSlowInsert, std::nullopt, 500), 100ms), 20s,
            "stop");
    // An interrupted INSERT is undone as a whole, so a stop that got through would leave 0 rows
    // here.
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("2000000"));
    // Stopped while it still waited for the connection: it never runs.
    QueryStream slow = c->queryStream(kSlowInsert, std::nullopt, 500);
    QueryStream waiting = c->queryStreamIgnoringCancel(
        QStringLiteral("INSERT INTO marks VALUES (1)"), std::nullopt, 500);
    // Ignoring cancellation protects a statement that has begun, not one still in the queue.
    waiting.stop();
    // Reads the slow stream to its end, so the connection has been free for the queued insert
    // before marks is counted.
    collect(std::move(slow));
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT count(*) FROM marks")), QStringLiteral("0"));
}

TEST_F(SQLiteTest, IgnoringCancelInsideATransactionUsesTheGuard) {
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE t(a UNIQUE); BEGIN; INSERT INTO t VALUES (1)"));
    const Collected got = collect(c->queryStreamIgnoringCancel(
        QStringLiteral("INSERT INTO t VALUES (2); INSERT INTO t VALUES (1)"), std::nullopt, 500));
    // ASSERT, because the error is dereferenced next. Its text must be that of the failed insert,
    // not of the clean-up after it.
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->message, QStringLiteral("UNIQUE constraint failed: t.a"));
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::inTransaction);
    // Both inserts were one run, yet the 2 is gone as well: the stream rolls back to its
    // savepoint, which lies after the first 1.
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT group_concat(a) FROM t")), QStringLiteral("1"));
}
