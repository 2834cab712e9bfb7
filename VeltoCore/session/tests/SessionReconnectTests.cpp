// Connection loss and reconnect on temporary SQLite files: the back-off steps (recorded,
// not waited for), one reconnect for two reports, the meta-only reopen that keeps the
// primary's transaction, disconnects during an attempt, and the wake probe.

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"

#include "SQLiteClient/SQLiteConnection.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Each test gets its own fixture, so its own SQLite file, which connected() opens through a
// session. Most tests then report a connection lost and spin the event loop until reconnectCount()
// and settled() show that the work is over. WrappedRow and FailingOpens are set up before
// connected(), because they act on the opens that follow. After that, row.opened->at(0) is the
// pair made by the connect and last() is the pair made by the latest reopen, and the shared log
// keeps the order of their closes.
class SQLiteReconnect : public ::testing::Test {
protected:
    // The table is made through a separate connection that is closed again, so the session opens
    // an existing file that nothing else holds open.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("reconnect.sqlite");
        auto made = await(SQLiteConnection::open(path, false, true, "fixture"), "create");
        await(made->queryAll("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"), "fixture");
        await(made->close(), "close fixture");
    }

    // The recording sleeper is set before connect(), so any later back-off is noted in waits
    // instead of slowing the test. The state check is an EXPECT because an ASSERT can't be used in
    // a function that returns a value.
    std::shared_ptr<DatabaseSession> connected() {
        ConnectionProfile profile;
        profile.id = QUuid::createUuid();
        profile.setEngine(DatabaseEngine::sqlite);
        profile.filePath = path;
        auto s = DatabaseSession::create(profile, PGConnectionConfig());
        s->setSleeper(waits.sleeper());
        runTask(s->connect());
        EXPECT_EQ(s->state(), DatabaseSession::State::connected());
        return s;
    }

    // This also holds before a reconnect has begun, so the waits pair it with reconnectCount().
    // Alone it could end a wait before the reconnect had started.
    static bool settled(const DatabaseSession& s) {
        return !s.isReconnecting() && !s.reconnectTask();
    }

    QTemporaryDir dir;
    QString path;
    RecordedWaits waits;
};

} // namespace

TEST_F(SQLiteReconnect, AttemptsBackOffToThirtySecondsThenReconnect) {
    auto log = std::make_shared<ConnectionLog>();
    WrappedRow row(DatabaseEngine::sqlite, log);
    FailingOpens failing(DatabaseEngine::sqlite);
    auto s = connected();
    SessionLogCapture capture;
    *failing.failuresLeft = 7;
    // The failure count is set after connected(), so the seven failures fall on reconnect attempts
    // and not on the first connect.
    row.opened->at(0).primary->reportLost();
    ASSERT_TRUE(spinUntil([&] { return s->reconnectCount() == 1 && settled(*s); }));
    EXPECT_EQ(s->state(), DatabaseSession::State::connected());
    // One wait follows each failed attempt. The step doubles from 1 s to 16 s, the sixth would be
    // 32 s and is cut to 30 s, and the seventh stays there. The eighth attempt succeeds, so it
    // adds no wait.
    EXPECT_EQ(*waits.waits, (QList<std::chrono::nanoseconds>{1s, 2s, 4s, 8s, 16s, 30s, 30s}));
    EXPECT_EQ(s->reconnectCount(), 1);
    EXPECT_EQ(s->reconnectNotice(), QString("Reconnected."));
    EXPECT_EQ(capture.lines().filter("Reconnect failed").size(), 7);
    EXPECT_EQ(s->primary(), row.opened->last().primary);
    EXPECT_EQ(s->meta(), row.opened->last().meta);
    // The table is empty, but count(*) still returns one row. The query shows that the fresh pair
    // really answers.
    EXPECT_EQ(runTask(s->readQuery("SELECT count(*) FROM t", std::nullopt)).rowCount, 1);
    s->disconnect();
}

TEST_F(SQLiteReconnect, TwoReportsStartOneReconnect) {
    auto log = std::make_shared<ConnectionLog>();
    WrappedRow row(DatabaseEngine::sqlite, log);
    auto s = connected();
    row.opened->at(0).primary->reportLost();
    // The loop isn't spun between the two reports, so the second can't find a reconnect that has
    // already finished.
    row.opened->at(0).meta->reportLost();
    ASSERT_TRUE(spinUntil([&] { return s->reconnectCount() > 0 && settled(*s); }));
    // The wait above ends at the first reconnect. The extra time lets a second one, if it was
    // started, show up in the count.
    spinFor(50ms);
    EXPECT_EQ(s->reconnectCount(), 1);
    EXPECT_EQ(row.opened->size(), 2); // one reopen
    // The old pair is closed once the fresh one is in: primary, then meta.
    const int primaryClosed = log->events.indexOf("close primary");
    // indexOf gives -1 when the event is missing, and a start of -1 in the next search would mean
    // the last element. The first result therefore has to be checked by itself.
    EXPECT_GE(primaryClosed, 0);
    EXPECT_GT(log->events.indexOf("close meta", primaryClosed), primaryClosed);
    s->disconnect();
}

TEST_F(SQLiteReconnect, LossOfANonConnectedSessionChangesNothing) {
    auto s = connected();
    s->disconnect();
    // Called directly, as a late report would do. The checks follow without spinning the loop, so
    // the call itself must leave no task behind.
    s->handleConnectionLost();
    EXPECT_FALSE(s->isReconnecting());
    EXPECT_FALSE(s->reconnectTask());
}

// Mended: losing the meta connection alone replaced the primary too and rolled back the
// user's open transaction although the primary was healthy.
TEST_F(SQLiteReconnect, MetaLossKeepsThePrimaryAndItsTransaction) {
    auto log = std::make_shared<ConnectionLog>();
    WrappedRow row(DatabaseEngine::sqlite, log);
    auto s = connected();
    runTask(s->beginTransaction(std::nullopt, false));
    runTask(s->queryOnPrimary("INSERT INTO t (v) VALUES ('kept')", std::nullopt));
    spinFor(20ms);
    ASSERT_EQ(s->transactionStatus(), PGTransactionStatus::inTransaction);
    const auto primary = s->primary();
    // The baseline for the rollback check: a transaction lost with its primary raises this number
    // by one, so an unchanged value means that it was never ended.
    const int64_t ends = s->transactionEnds();
    log->events.clear();

    row.opened->at(0).meta->reportLost();
    ASSERT_TRUE(spinUntil([&] { return s->reconnectCount() > 0 && settled(*s); }));
    EXPECT_EQ(s->primary(), primary);
    EXPECT_EQ(s->meta(), row.opened->last().meta);
    EXPECT_NE(s->meta(), row.opened->at(0).meta);
    EXPECT_EQ(s->transactionStatus(), PGTransactionStatus::inTransaction);
    EXPECT_EQ(s->transactionEnds(), ends);
    EXPECT_EQ(s->reconnectNotice(), QString("Reconnected."));
    EXPECT_EQ(log->events.count("close primary"), 1); // the spare fresh primary only
    EXPECT_EQ(log->events.count("close meta"), 1);    // the lost meta
    // A status can be stale, so the commit proves that the transaction is still open on the kept
    // primary.
    EXPECT_TRUE(runTask(s->endTransaction(true)) == DatabaseSession::TransactionOutcome::committed);
    s->disconnect();
}

TEST_F(SQLiteReconnect, MetaLossWithADeadPrimaryReplacesBoth) {
    auto log = std::make_shared<ConnectionLog>();
    WrappedRow row(DatabaseEngine::sqlite, log);
    auto s = connected();
    // Nothing reports the primary as lost here; it only says so when asked. The session has to
    // check the primary before it settles for replacing the meta alone.
    row.opened->at(0).primary->reportsDisconnected = true;
    row.opened->at(0).meta->reportLost();
    ASSERT_TRUE(spinUntil([&] { return s->reconnectCount() > 0 && settled(*s); }));
    EXPECT_EQ(s->primary(), row.opened->last().primary);
    EXPECT_EQ(s->meta(), row.opened->last().meta);
    s->disconnect();
}

TEST_F(SQLiteReconnect, PrimaryLossInATransactionSaysItWasRolledBack) {
    auto log = std::make_shared<ConnectionLog>();
    WrappedRow row(DatabaseEngine::sqlite, log);
    auto s = connected();
    runTask(s->beginTransaction(std::nullopt, false));
    spinFor(20ms);
    ASSERT_TRUE(s->isInTransaction());
    const int64_t ends = s->transactionEnds();
    row.opened->at(0).primary->reportLost();
    ASSERT_TRUE(spinUntil([&] { return s->reconnectCount() > 0 && settled(*s); }));
    EXPECT_EQ(s->reconnectNotice(),
              QString("Reconnected. The open transaction was rolled back when the connection "
                      "dropped."));
    EXPECT_EQ(s->transactionStatus(), PGTransactionStatus::idle);
    // The drop counts as exactly one end of the transaction, even though no commit or rollback was
    // called.
    EXPECT_EQ(s->transactionEnds(), ends + 1);
    s->disconnect();
}

TEST_F(SQLiteReconnect, ReopenClosesTheBackgroundLastAndDropsIt) {
    auto log = std::make_shared<ConnectionLog>();
    WrappedRow row(DatabaseEngine::sqlite, log);
    auto s = connected();
    auto background = runTask(s->backgroundConnection());
    ASSERT_TRUE(background);
    // The background connection is opened on demand and not as part of the pair, so it is wrapped
    // by hand and put back to get its close into the same log.
    auto recorded = std::make_shared<RecordingConnection>(background, "background", log);
    s->setBackground(recorded);
    log->events.clear();
    row.opened->at(0).primary->reportLost();
    ASSERT_TRUE(spinUntil([&] { return s->reconnectCount() > 0 && settled(*s); }));
    EXPECT_FALSE(s->background());
    const QStringList closes = log->events.filter("close ");
    EXPECT_EQ(closes, QStringList({"close primary", "close meta", "close background"}));
    s->disconnect();
}

TEST_F(SQLiteReconnect, DisconnectDuringAnAttemptWritesNothingAndClosesTheFreshPair) {
    auto log = std::make_shared<ConnectionLog>();
    WrappedRow row(DatabaseEngine::sqlite, log);
    FailingOpens held(DatabaseEngine::sqlite);
    auto s = connected();
    held.hold();
    // The connect has already counted opens, so the wait below looks for one more than this
    // number.
    const int before = *held.opens;
    row.opened->at(0).primary->reportLost();
    ASSERT_TRUE(spinUntil([&] { return *held.opens == before + 1; }));
    // The attempt is under way (its open waits); the window closes, then the open ends.
    s->disconnect();
    held.release();
    // The expected outcome is that nothing is written, which leaves no condition to wait for, so
    // the loop runs for a fixed time.
    spinFor(300ms);
    EXPECT_EQ(s->reconnectCount(), 0);
    EXPECT_FALSE(s->reconnectNotice());
    EXPECT_FALSE(s->isReconnecting());
    EXPECT_FALSE(s->primary());
    ASSERT_EQ(row.opened->size(), 2);
    // One close is the old primary's at disconnect, the other is that of the fresh primary whose
    // open ended afterwards. The metas pair up the same way.
    EXPECT_EQ(log->events.count("close primary"), 2);
    EXPECT_EQ(log->events.count("close meta"), 2);
}

TEST_F(SQLiteReconnect, AGoneSessionEndsTheTaskWithoutAnAttempt) {
    FailingOpens failing(DatabaseEngine::sqlite);
    auto log = std::make_shared<ConnectionLog>();
    std::weak_ptr<DatabaseSession> weak;
    {
        auto s = connected();
        weak = s;
        *failing.failuresLeft = 1000;
        // s is the test's only strong reference. It goes at the end of this block while attempts
        // keep failing, so the task must not keep the session alive.
        s->handleConnectionLost();
        spinFor(20ms);
    }
    const int opens = *failing.opens;
    spinFor(100ms);
    EXPECT_TRUE(weak.expired());
    // An attempt already under way may still open once. A loop that outlived the session would add
    // more opens during the 100 ms.
    EXPECT_LE(*failing.opens, opens + 1);
}

// ---- Wake probe ----

TEST_F(SQLiteReconnect, WakeProbeThatAnswersChangesNothing) {
    auto s = connected();
    s->setSleeper({}); // the real boot-clock limit
    s->setWakeProbeTimeout(5s);
    runTask(s->checkAfterWake());
    EXPECT_FALSE(s->isReconnecting());
    EXPECT_FALSE(s->reconnectTask());
    s->disconnect();
}

TEST_F(SQLiteReconnect, WakeProbeWithoutAnAnswerInTimeIsALossOfTheMeta) {
    auto log = std::make_shared<ConnectionLog>();
    WrappedRow row(DatabaseEngine::sqlite, log);
    auto s = connected();
    // The limit's timer ends before the probe's answer can arrive.
    s->setSleeper([](std::shared_ptr<SessionTask>, std::chrono::nanoseconds) -> QCoro::Task<void> {
        co_return;
    });
    const auto primary = s->primary();
    runTask(s->checkAfterWake());
    // The loss is already being handled when checkAfterWake() returns, so no spinning is needed
    // before this check.
    EXPECT_TRUE(s->isReconnecting());
    s->setSleeper(waits.sleeper());
    ASSERT_TRUE(spinUntil([&] { return s->reconnectCount() > 0 && settled(*s); }));
    EXPECT_EQ(s->primary(), primary); // the meta was judged, not the primary
    EXPECT_NE(s->meta(), row.opened->at(0).meta);
    s->disconnect();
}

// Mended: a probe queued behind a long read on the meta timed out and the session
// reconnected although nothing was lost.
TEST_F(SQLiteReconnect, WakeProbeBehindABusyMetaIsNotJudged) {
    auto s = connected();
    s->setSleeper({});
    s->setWakeProbeTimeout(300ms);
    // About a second of work on the meta connection.
    auto busy = s->metaQuery("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < 3000000) SELECT count(*) FROM n",
                             std::nullopt);
    // The read takes longer than the 300 ms limit, so a limit that counted the time in the queue
    // would expire. The 30 s leave room for the probe to wait its turn.
    runTask(s->checkAfterWake(), 30s, "probe");
    EXPECT_FALSE(s->isReconnecting());
    // The read still ends with its one row, so its connection wasn't replaced underneath it.
    EXPECT_EQ(runTask(std::move(busy)).rowCount, 1);
    s->disconnect();
}

TEST_F(SQLiteReconnect, AReconnectingSessionIsNotProbed) {
    FailingOpens failing(DatabaseEngine::sqlite);
    auto log = std::make_shared<ConnectionLog>();
    WrappedRow row(DatabaseEngine::sqlite, log);
    auto s = connected();
    *failing.failuresLeft = 1000;
    s->handleConnectionLost();
    // Cleared so that a "section meta" entry found below could only come from the probe. The 1000
    // failures keep the session reconnecting meanwhile.
    log->events.clear();
    runTask(s->checkAfterWake());
    EXPECT_TRUE(log->events.filter("section meta").isEmpty());
    s->disconnect();
}
