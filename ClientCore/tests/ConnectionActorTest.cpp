// The engine-neutral machinery (queue, turns, sections, guard, tracking) against a
// fake engine; the PostgreSQL connection tests repeat the main paths on a real server.

#include "FakeConnection.h"

#include "ClientCore/IdCounter.h"

#include "testsupport/RunTask.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QThread>

#include <gtest/gtest.h>

using namespace velto;
using velto::test::FakeConnection;
using velto::test::runTask;

namespace {

using Conn = std::shared_ptr<FakeConnection>;

// Reads to the end and discards the events. Taking the stream by value keeps it alive until then;
// dropping it early would stop the run.
QCoro::Task<void> drain(QueryStream stream) {
    // Bound to a name: GCC 12 leaks the frame when the awaited value is only tested.
    while (auto event = co_await stream.next()) {
    }
}

// Like drain, but keeps the events in order. A failed run throws out of next(), so the caller gets
// the error instead of a partial list.
QCoro::Task<QList<QueryEvent>> collect(QueryStream stream) {
    QList<QueryEvent> events;
    while (auto event = co_await stream.next()) {
        events.push_back(*event);
    }
    co_return events;
}

// Lets a plain test body wait for a future and get its value. An exception stored in the future is
// thrown here, which the tests that catch PGError rely on.
template <typename T>
T await(QFuture<T> future) {
    return runTask(qCoro(future).waitForFinished(), std::chrono::seconds(10));
}

// The counterpart for futures without a value; a failed section body throws from here as well.
void awaitVoid(QFuture<void> future) {
    runTask(qCoro(future).waitForFinished(), std::chrono::seconds(10));
}

} // namespace

TEST(ConnectionActor, QueueThreadCarriesTheLabel) {
    Conn c = FakeConnection::make("label");
    // The "velto." prefix matters beyond this test: the thread exit hook test below uses it to
    // tell queue threads from pool threads.
    EXPECT_EQ(c->queue().thread()->objectName(), QStringLiteral("velto.fake.label"));
}

TEST(ConnectionActor, RunsTakeTurnsInArrivalOrder) {
    Conn c = FakeConnection::make("order");
    velto::test::LoopTicker ticker;
    // Holds the turn for 100 ms, so the three queries below have to line up behind it.
    QueryStream slow = c->queryStream("sleep 100", std::nullopt, 0);
    auto a = c->query("a");
    auto b = c->query("b");
    auto d = c->query("d");
    await(d);
    // Only the last query was awaited, so finding the earlier two finished shows that none was
    // overtaken.
    EXPECT_TRUE(a.isFinished() && b.isFinished());
    // The stream is read only now, after the later runs have finished: an unread stream doesn't
    // hold the turn.
    runTask(drain(std::move(slow)));
    EXPECT_EQ(c->executed(), (QStringList{"sleep 100", "a", "b", "d"}));
    EXPECT_GT(ticker.ticks(), 5) << "the main loop kept turning";
}

TEST(ConnectionActor, BatchesAndResultsFoldIntoStatementResults) {
    Conn c = FakeConnection::make("fold");
    auto events = runTask(collect(c->queryStream("rows 1200", std::nullopt, 500)));
    // 1200 rows in batches of 500 make three row events, of 500, 500 and 200, with one event
    // before and one after them. That puts the full first batch at index 1 and the short last one
    // at index 3.
    ASSERT_EQ(events.size(), 5);
    EXPECT_EQ(events[1].asRows()->result->rowCount(), 500);
    EXPECT_EQ(events[3].asRows()->result->rowCount(), 200);
    auto result = await(c->query("rows 7"));
    EXPECT_EQ(result.rowCount, 7);
    EXPECT_EQ(result.command->tag, QStringLiteral("SELECT 7"));
    EXPECT_EQ(await(c->queryAll("x")).size(), 1);
}

TEST(ConnectionActor, BatchRunsOnTheQueueAndStopsAtAFailureOrARefusedResult) {
    // `results` counts the statements that gave a result. A refused statement has already run and
    // is counted, so refusing "b" leaves 2; a failed one appears in `executed` but gives no
    // result, so "fail" in second place leaves 1.
    struct Case {
        const char* name;
        QStringList texts;
        QString refused; ///< the tag the check refuses
        QStringList executed;
        qsizetype results;
        bool failed;
    };
    const Case cases[] = {
        {"all run", {"a", "rows 2", "b"}, "", {"a", "rows 2", "b"}, 3, false},
        {"failure stops", {"a", "fail", "b"}, "", {"a", "fail"}, 1, true},
        {"refusal stops", {"a", "b", "c"}, "b", {"a", "b"}, 2, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Conn c = FakeConnection::make("batch");
        QList<BatchStatement> statements;
        for (const QString& text : row.texts) {
            statements.append(BatchStatement{text, std::nullopt});
        }
        // Shared and atomic because the check writes it on the queue's thread while the test reads
        // it from its own.
        auto onQueue = std::make_shared<std::atomic<bool>>(true);
        const QString refused = row.refused;
        BatchCheck check = [c, onQueue, refused](qsizetype, const PGStatementResult& result) {
            if (!c->queue().isCurrent()) {
                onQueue->store(false);
            }
            return result.command->tag != refused;
        };
        QFuture<PGStatementResult> other;
        auto done = c->withExclusiveSection(
            [c, &other, statements,
             check](std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<BatchOutcome> {
                // Started before the batch, yet expected last in executed(): the batch must not
                // let go of the turn between its statements. The reference to `other` stays valid
                // because the test waits for the section before leaving the scope.
                other = c->query("other"); // waits for the section
                auto running = held->queryBatch(statements, check);
                co_return co_await running;
            });
        const BatchOutcome outcome = await(done);
        await(other);
        EXPECT_EQ(outcome.results.size(), row.results);
        EXPECT_EQ(bool(outcome.failure), row.failed);
        EXPECT_TRUE(onQueue->load());
        EXPECT_EQ(c->executed(), row.executed + QStringList{"other"});
        // Index 1 exists only with two or more results, and shows that results keep the order of
        // the statements.
        if (row.results >= 2 && !row.failed) {
            EXPECT_EQ(outcome.results[1].command->tag, row.texts[1] == "rows 2" ? "SELECT 2" : "b");
        }
    }
}

TEST(ConnectionActor, SectionKeepsOtherCallersOut) {
    Conn c = FakeConnection::make("section");
    QFuture<PGStatementResult> other;
    auto done = c->withExclusiveSection(
        [c, &other](std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<int> {
            co_await held->query("one");
            // Only started, not awaited: waiting for it here would never end, since it can't run
            // until this body returns.
            other = c->query("other"); // another caller: waits for the section to end
            // The section is idle during this pause, which gives "other" its best chance to slip
            // in between "one" and "two" if the turn were not held.
            co_await QCoro::sleepFor(std::chrono::milliseconds(30));
            co_await held->query("two");
            co_await drain(held->queryStream("three", std::nullopt, 0));
            co_return 42;
        });
    EXPECT_EQ(await(done), 42);
    await(other);
    EXPECT_EQ(c->executed(), (QStringList{"one", "two", "three", "other"}));
}

// The inner section must recognise that the caller already holds the turn. If it queued for the
// turn instead, it would wait for the outer section, which is itself waiting for the inner one,
// and await would never get its value.
TEST(ConnectionActor, NestedSectionOnHeldConnectionRunsDirectly) {
    Conn c = FakeConnection::make("nested");
    auto done = c->withExclusiveSection(
        [](std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<QString> {
            // Lambdas are bound before co_await: GCC 12 destroys lambda temporaries inside a
            // co_await expression twice.
            auto innerBody = [](std::shared_ptr<DatabaseConnection> again) -> QCoro::Task<QString> {
                auto r = co_await again->query("inner");
                co_return r.command->tag;
            };
            QString inner = co_await held->withExclusiveSection(innerBody);
            co_await held->query("after");
            co_return inner;
        });
    EXPECT_EQ(await(done), QStringLiteral("inner"));
    EXPECT_EQ(c->executed(), (QStringList{"inner", "after"}));
}

TEST(ConnectionActor, HolderOfOneConnectionUsesAnotherWithoutDeadlock) {
    // Sections are per connection: holding A's turn must not block work on B, nor B's
    // own section, nor A's operations made through A's held connection inside B's.
    Conn a = FakeConnection::make("a");
    Conn b = FakeConnection::make("b");
    auto done = a->withExclusiveSection(
        [b](std::shared_ptr<DatabaseConnection> heldA) -> QCoro::Task<void> {
            // A's section is open here, but B's turn is free, so the query takes it like one from
            // any other caller.
            co_await b->query("on b");
            auto onB = [heldA](std::shared_ptr<DatabaseConnection> heldB) -> QCoro::Task<void> {
                co_await heldB->query("in b's section");
                // heldA still names A's open section, so this runs at once although the code
                // around it is B's section.
                co_await heldA->query("on a inside b's section");
            };
            co_await b->withExclusiveSection(onB);
            co_await heldA->query("on a");
        });
    awaitVoid(done);
    EXPECT_EQ(a->executed(), (QStringList{"on a inside b's section", "on a"}));
    EXPECT_EQ(b->executed(), (QStringList{"on b", "in b's section"}));
}

TEST(ConnectionActor, FailingBodyPassesItsErrorAndFreesTheTurn) {
    Conn c = FakeConnection::make("fails");
    auto done =
        c->withExclusiveSection([](std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<void> {
            co_await held->query("fail");
        });
    // Queued while the section may still be running, so it finishes only if the failing body gives
    // the turn back.
    auto next = c->query("next");
    try {
        awaitVoid(done);
        FAIL() << "the body's failure must come out";
    } catch (const PGError& e) {
        EXPECT_EQ(e.message, QStringLiteral("boom"));
    }
    EXPECT_EQ(await(next).command->tag, QStringLiteral("next"));
}

// A held connection may outlive its section. The section it names has ended by then, so it no
// longer counts as the holder and must queue like other callers.
TEST(ConnectionActor, HeldConnectionKeptAfterItsSectionWaitsForTheTurn) {
    Conn c = FakeConnection::make("stale");
    std::shared_ptr<DatabaseConnection> kept;
    awaitVoid(c->withExclusiveSection(
        [&kept](std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<void> {
            kept = held;
            co_return;
        }));
    // Takes the turn first; had the kept connection still passed for the holder, "late" would have
    // run during the sleep.
    QueryStream slow = c->queryStream("sleep 60", std::nullopt, 0);
    auto late = kept->query("late");
    await(late);
    runTask(drain(std::move(slow)));
    EXPECT_EQ(c->executed(), (QStringList{"sleep 60", "late"}));
}

// The second stream is destroyed while the sleep still has the turn, so its run is given up while
// waiting. It must leave the queue moving: "after" still gets its turn.
TEST(ConnectionActor, StoppedBeforeItsTurnNeverRuns) {
    Conn c = FakeConnection::make("stopped");
    QueryStream slow = c->queryStream("sleep 40", std::nullopt, 0);
    { QueryStream dropped = c->queryStream("never", std::nullopt, 0); }
    auto after = c->query("after");
    await(after);
    runTask(drain(std::move(slow)));
    EXPECT_EQ(c->executed(), (QStringList{"sleep 40", "after"}));
    EXPECT_EQ(c->cancels(), 0) << "a run that never started is not cancelled on the server";
}

TEST(ConnectionActor, StoppingARunningStreamCancelsOutsideABlockOnly) {
    Conn c = FakeConnection::make("cancel");
    {
        QueryStream running = c->queryStream("sleep 5000", std::nullopt, 0);
        // Gives the statement time to start, so that leaving the scope stops a running statement
        // and not a waiting one.
        velto::test::spinFor(std::chrono::milliseconds(30));
    }
    // Finishes soon only because the cancel cut the five-second sleep short; await allows ten
    // seconds at most.
    EXPECT_EQ(await(c->query("next")).command->tag, QStringLiteral("next"));
    EXPECT_EQ(c->cancels(), 1);

    await(c->query("BEGIN"));
    {
        QueryStream running = c->queryStream("sleep 50", std::nullopt, 0);
        // Stops the stream in mid-statement again, this time inside the open block. Cancelling
        // there would put the block into the failed state, so the sleep is left to finish and
        // COMMIT waits behind it.
        velto::test::spinFor(std::chrono::milliseconds(20));
    }
    await(c->query("COMMIT"));
    EXPECT_EQ(c->cancels(), 1) << "no cancel for a statement begun inside a block";
    // Skips the first two entries, "sleep 5000" and "next", which belong to the part outside the
    // block.
    EXPECT_EQ(c->executed().mid(2), (QStringList{"BEGIN", "sleep 50", "COMMIT"}));
}

TEST(ConnectionActor, StopHookRunsOffTheQueueWithTheRunID) {
    Conn c = FakeConnection::make("stop-hook");
    {
        QueryStream running = c->queryStream("sleep 5000", std::nullopt, 0);
        velto::test::spinFor(std::chrono::milliseconds(30));
    }
    // Read before the next query, which is a run of its own.
    const int64_t stoppedID = c->lastRunID();
    await(c->query("next"));
    EXPECT_EQ(c->stoppedRuns(), (QList<FakeConnection::StoppedRun>{{stoppedID, false}}));
    // A stream stopped after its run finished calls nothing.
    QueryStream done = c->queryStream("rows 2", std::nullopt, 0);
    // Runs after the stream's statement, so once it has finished, so has that statement, and the
    // stop below comes too late to matter.
    await(c->query("sync"));
    done.stop();
    // Another trip through the queue gives a wrongly made stop call time to show up in the list.
    await(c->query("sync again"));
    EXPECT_EQ(c->stoppedRuns().size(), 1);
}

TEST(ConnectionActor, ACancelOnAPoolThreadIsFollowedByTheThreadExitHooks) {
    // A pool thread is no queue: what a cancel's side connection left for its thread (OpenSSL's
    // state, for one) would stay until the process ends.
    static std::atomic<int> poolHookRuns{0};
    // The hook stays registered after the test, so the counter it uses is static and the flag
    // keeps a repeated run from adding a second hook.
    static std::once_flag added;
    std::call_once(added, [] {
        SerialQueue::addThreadExitHook([] {
            // Queue threads run the hooks too; counting only the others keeps their exits from
            // passing for the one expected here.
            if (!QThread::currentThread()->objectName().startsWith(u"velto.")) {
                poolHookRuns.fetch_add(1);
            }
        });
    });
    Conn c = FakeConnection::make("cancel-hooks");
    // The counter outlives a single run of the test, so the check compares with its value just
    // before the cancel.
    const int before = poolHookRuns.load();
    awaitVoid(c->cancel());
    EXPECT_EQ(c->cancels(), 1);
    // The hooks may run after the cancel's future has finished, so this polls, for 500 rounds of
    // 10 ms or about five seconds at most.
    for (int i = 0; i < 500 && poolHookRuns.load() == before; ++i) {
        velto::test::spinFor(std::chrono::milliseconds(10));
    }
    EXPECT_GT(poolHookRuns.load(), before);
}

TEST(ConnectionActor, StopAfterTheLastEventCancelsNothing) {
    Conn c = FakeConnection::make("late-stop");
    QueryStream s = c->queryStream("rows 3", std::nullopt, 0);
    await(c->query("sync"));
    // None of the events has been read yet, but the statement itself is over, and that is what
    // decides whether there is anything to cancel.
    s.stop();
    await(c->query("sync again"));
    EXPECT_EQ(c->cancels(), 0);
}

// Dropping this stream in mid-run must neither cancel the statement nor free the turn early:
// "next" is still listed after the sleep.
TEST(ConnectionActor, IgnoringCancelLetsTheStatementFinish) {
    Conn c = FakeConnection::make("ignoring");
    {
        QueryStream s = c->queryStreamIgnoringCancel("sleep 60", std::nullopt, 0);
        velto::test::spinFor(std::chrono::milliseconds(20));
    }
    await(c->query("next"));
    EXPECT_EQ(c->cancels(), 0);
    EXPECT_EQ(c->executed(), (QStringList{"sleep 60", "next"}));
}

TEST(ConnectionActor, IgnoringCancelDeliversEventsAndErrors) {
    Conn c = FakeConnection::make("ignoring-events");
    auto events = runTask(collect(c->queryStreamIgnoringCancel("rows 3", std::nullopt, 2)));
    // Three rows in batches of two make two row events, and the events before and after them bring
    // the count to four.
    EXPECT_EQ(events.size(), 4);
    EXPECT_THROW(runTask(collect(c->queryStreamIgnoringCancel("fail", std::nullopt, 0))), PGError);
}

TEST(ConnectionActor, GuardSavepointOnlyInsideABlock) {
    Conn c = FakeConnection::make("guard");
    auto body = [](std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<void> {
        co_await held->query("read");
    };
    // With no block open there is nothing a failure could spoil, so the body runs without a
    // savepoint around it.
    awaitVoid(c->performExclusively(body));
    EXPECT_EQ(c->executed(), (QStringList{"read"}));

    await(c->query("BEGIN"));
    awaitVoid(c->performExclusively(body));
    EXPECT_THROW(awaitVoid(c->performExclusively(
                     [](std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<void> {
                         co_await held->query("fail");
                     })),
                 PGError);
    // In PostgreSQL an error leaves the block failed until a rollback; going back to the savepoint
    // is what makes it usable again.
    EXPECT_EQ(await(c->transactionStatus()), PGTransactionStatus::inTransaction)
        << "the block stays usable after the guarded failure";
    // Leaves out the first "read", from before BEGIN. The failing body needs both closing
    // statements, because ROLLBACK TO undoes the work but keeps the savepoint itself.
    EXPECT_EQ(c->executed().mid(1),
              (QStringList{"BEGIN", "SAVEPOINT velto_guard", "read",
                           "RELEASE SAVEPOINT velto_guard", "SAVEPOINT velto_guard", "fail",
                           "ROLLBACK TO SAVEPOINT velto_guard", "RELEASE SAVEPOINT velto_guard"}));
}

TEST(ConnectionActor, GuardedBodyThatEndsTheBlockSendsNoRelease) {
    // Fault: the guard released its savepoint after a body that had committed, so the
    // committed work was reported as a failure.
    Conn c = FakeConnection::make("guard-end");
    await(c->query("BEGIN"));
    awaitVoid(
        c->performExclusively([](std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<void> {
            co_await held->query("COMMIT");
        }));
    // The second half covers a body that ends the block and then fails. The savepoint went with
    // the block, so neither ROLLBACK TO nor RELEASE may follow, and the body's own error must come
    // out.
    await(c->query("BEGIN"));
    EXPECT_THROW(awaitVoid(c->performExclusively(
                     [](std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<void> {
                         co_await held->query("ROLLBACK");
                         co_await held->query("fail");
                     })),
                 PGError);
    EXPECT_EQ(c->executed(), (QStringList{"BEGIN", "SAVEPOINT velto_guard", "COMMIT", "BEGIN",
                                          "SAVEPOINT velto_guard", "ROLLBACK", "fail"}));
}

TEST(ConnectionActor, TrackingCountsOperationsNotStatements) {
    Conn c = FakeConnection::make("tracking");
    QList<TransactionState> seen;
    awaitVoid(c->setTransactionHandler([&seen](TransactionState s) {
        // Posts each state to the application's thread, so the list is written and read on one
        // thread only.
        QMetaObject::invokeMethod(qApp, [&seen, s] { seen.push_back(s); });
    }));
    await(c->query("BEGIN"));
    await(c->query("insert"));
    await(c->query("COMMIT"));
    // Lets the posted calls run; without it the list could still be missing the last state.
    velto::test::spinFor(std::chrono::milliseconds(20));
    // Three operations but two states: "insert" leaves the connection in the block, so nothing
    // changed. BEGIN gives sequence 1 with no block ended, COMMIT gives sequence 2 with one ended.
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0], (TransactionState{PGTransactionStatus::inTransaction, 0, 1}));
    EXPECT_EQ(seen[1], (TransactionState{PGTransactionStatus::idle, 1, 2}));

    // A block opened and closed inside one section leaves the tracked state unchanged.
    awaitVoid(
        c->withExclusiveSection([](std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<void> {
            co_await held->query("BEGIN");
            co_await held->query("COMMIT");
        }));
    // The held queries take no turn of their own, so tracking sees the connection only once the
    // section is over, idle as before. The block inside it therefore adds to neither `ends` nor
    // `sequence`.
    EXPECT_EQ(await(c->transactionState()), (TransactionState{PGTransactionStatus::idle, 1, 2}));
}

TEST(ConnectionActor, CloseDuringASectionEndsLaterRuns) {
    Conn c = FakeConnection::make("close");
    QFuture<PGStatementResult> waiting;
    auto done = c->withExclusiveSection(
        [c, &waiting](std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<QString> {
            // In line for the turn before close() is called, so it is a waiter that finds the
            // connection closed when its turn comes.
            waiting = c->query("waiting");
            // Completes although the section still has the turn; if closing waited for the section
            // to end, this body would never go on.
            co_await c->close();
            try {
                co_await held->query("inside");
            } catch (const PGError& e) {
                co_return e.message;
            }
            co_return QString();
        });
    // The two failures differ: a run made by the holder after the close reports that it never
    // started, while the waiter below reports the missing connection.
    EXPECT_EQ(await(done), QStringLiteral("Cancelled before it started"));
    try {
        await(waiting);
        FAIL() << "a run waiting for the turn fails once the connection is closed";
    } catch (const PGError& e) {
        EXPECT_EQ(e.message, QStringLiteral("Not connected"));
    }
    EXPECT_FALSE(await(c->isConnected()));
    // Closing a closed connection must finish without an error.
    awaitVoid(c->close());
}

// Sections are told apart by these ids. If one came back, a connection kept from an old section
// could pass for the holder of a new one.
TEST(ConnectionActor, IdsNeverRepeat) {
    const int64_t a = nextID();
    const int64_t b = nextID();
    EXPECT_GT(b, a);
    EXPECT_GE(a, 1);
}
