/*
 * Exercises the stream that carries query events from a producer to one awaiting consumer, often
 * on different threads. Events are buffered until read, then comes the end or the failure.
 * Stopping or destroying the stream reaches the producer through its stop handler and makes later
 * yields vanish. The later tests cover back-pressure, where the producer waits for room, and the
 * short holding of row batches for a consumer that is already waiting.
 */
#include "ClientCore/QueryStream.h"
#include "ClientCore/SerialQueue.h"

#include "testsupport/RunTask.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QThread>
#include <QTimer>

#include <atomic>

#include <gtest/gtest.h>

using namespace velto;
using velto::test::runTask;

namespace {

// A completion event used as a labelled marker. It does not end the stream; only finish, fail or a
// stop does, so a test can send several.
QueryEvent tagged(const QString& tag) {
    return QueryEvent::completed({tag, std::nullopt});
}

// Takes the stream by value so the coroutine owns it across its suspensions. It expects completion
// events only, since the result of asCompleted() is used unchecked.
QCoro::Task<QStringList> readAll(QueryStream stream) {
    QStringList tags;
    while (auto event = co_await stream.next()) {
        tags.push_back(event->asCompleted()->command.tag);
    }
    co_return tags;
}

} // namespace

TEST(QueryStream, BuffersEventsUntilRead) {
    auto [stream, producer] = QueryStream::make();
    producer->yield(tagged("a"));
    producer->yield(tagged("b"));
    producer->finish();
    // Comes after finish(), so it must not reach the reader.
    producer->yield(tagged("after the end"));
    EXPECT_EQ(runTask(readAll(std::move(stream))), (QStringList{"a", "b"}));
}

TEST(QueryStream, PendingNextIsCompletedFromAnotherThread) {
    auto [stream, producer] = QueryStream::make();
    std::unique_ptr<QThread> thread(QThread::create([p = producer] {
        // Gives the main thread time to be waiting in next() before the first event arrives.
        QThread::msleep(20);
        for (int i = 0; i < 100; ++i) {
            p->yield(tagged(QString::number(i)));
        }
        p->finish();
    }));
    thread->start();
    const QStringList tags = runTask(readAll(std::move(stream)));
    // The thread must have ended before its unique_ptr destroys it; Qt aborts when a running
    // QThread is destroyed.
    thread->wait();
    ASSERT_EQ(tags.size(), 100);
    EXPECT_EQ(tags.first(), "0");
    EXPECT_EQ(tags.last(), "99");
}

TEST(QueryStream, FailureArrivesAfterBufferedEvents) {
    auto [stream, producer] = QueryStream::make();
    producer->yield(tagged("a"));
    producer->fail(std::make_exception_ptr(std::runtime_error("broken")));
    auto first = runTask(qCoro(stream.next()).waitForFinished());
    ASSERT_TRUE(first.has_value());
    // The failure is kept behind the buffered event and comes out of next() with its original
    // exception type.
    EXPECT_THROW(runTask(qCoro(stream.next()).waitForFinished()), std::runtime_error);
}

TEST(QueryStream, StopCallsHandlerOnceAndDropsLaterEvents) {
    auto [stream, producer] = QueryStream::make();
    int stops = 0;
    producer->setStopHandler([&stops] { ++stops; });
    producer->yield(tagged("unread"));
    stream.stop();
    stream.stop();
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(producer->consumerStopped());
    producer->yield(tagged("dropped"));
    // The event buffered before the stop is gone as well, so the next read is the end and not
    // "unread".
    auto next = runTask(qCoro(stream.next()).waitForFinished());
    EXPECT_FALSE(next.has_value());
}

// A finished producer has nothing left to stop, even though "last" is still unread.
TEST(QueryStream, StopAfterProducerFinishedCallsNoHandler) {
    auto [stream, producer] = QueryStream::make();
    int stops = 0;
    producer->setStopHandler([&stops] { ++stops; });
    producer->yield(tagged("last"));
    producer->finish();
    stream.stop();
    EXPECT_EQ(stops, 0);
}

TEST(QueryStream, LettingGoStopsAndWakesNothing) {
    int stops = 0;
    std::shared_ptr<QueryStreamProducer> kept;
    {
        auto [stream, producer] = QueryStream::make();
        producer->setStopHandler([&stops] { ++stops; });
        // Keeps the producer alive past the block, so only the stream goes away there. Its
        // destruction must call the handler, and the calls afterwards must do no harm without a
        // reader.
        kept = producer;
    }
    EXPECT_EQ(stops, 1);
    kept->yield(tagged("nobody reads this"));
    kept->finish();
}

TEST(QueryStream, StopWhileAwaitingEndsTheWait) {
    auto [stream, producer] = QueryStream::make();
    // No event loop runs in this test, so stop() itself has to complete the future before it
    // returns.
    QFuture<std::optional<QueryEvent>> pending = stream.next();
    EXPECT_FALSE(pending.isFinished());
    stream.stop();
    ASSERT_TRUE(pending.isFinished());
    EXPECT_FALSE(pending.result().has_value());
}

TEST(QueryStream, AStopFromElsewhereResumesTheAwaitingCoroutineWithTheEnd) {
    auto [stream, producer] = QueryStream::make();
    // Takes the stream by reference because the timer has to stop the same object that the
    // coroutine is awaiting.
    auto count = [](QueryStream& s) -> QCoro::Task<int> {
        int n = 0;
        while (co_await s.next()) {
            ++n;
        }
        co_return n;
    };
    // Fires from the event loop that runTask runs, when the coroutine is already suspended in
    // next().
    QTimer::singleShot(20, [&stream] { stream.stop(); });
    EXPECT_EQ(runTask(count(stream)), 0);
    EXPECT_TRUE(producer->consumerStopped());
}

TEST(QueryStream, AConsumerOnAThreadOfItsOwnIsResumedToo) {
    // Not the main thread nor a queue: its own event loop resumes it.
    auto [stream, producer] = QueryStream::make();
    QThread thread;
    QObject context;
    // The queued call below runs in the thread its context object belongs to, so the consumer
    // starts and resumes there.
    context.moveToThread(&thread);
    thread.start();
    // Starts at -1 to tell a consumer that never finished from one that read nothing.
    std::atomic<int> count{-1};
    QMetaObject::invokeMethod(&context, [&thread, &count, s = std::move(stream)]() mutable {
        // Everything is passed as a parameter, because parameters live in the coroutine frame.
        // Captures would live in the closure, which is gone once the call returns at the first
        // suspension.
        [](QueryStream s, std::atomic<int>& out, QThread& t) -> QCoro::Task<void> {
            const QStringList tags = co_await readAll(std::move(s));
            out = int(tags.size());
            // Ends the thread's event loop; without it the wait below runs out after five seconds
            // and the test fails.
            t.quit();
        }(std::move(s), count, thread);
    });
    QThread::msleep(20);
    for (int i = 0; i < 10; ++i) {
        producer->yield(tagged(QString::number(i)));
    }
    producer->finish();
    ASSERT_TRUE(thread.wait(5000));
    EXPECT_EQ(count.load(), 10);
}

namespace {

// One batch of a single row holding n, so the value read shows the batch's position.
QueryEvent rowsEvent(int n) {
    return QueryEvent::rows(
        PGResult::fromRows({PGColumn{QStringLiteral("n"), 23, -1, 0, {}}}, {{QString::number(n)}}));
}

// A producer on its own queue that yields `batches` row batches as fast as it may.
QCoro::Task<void> produce(std::shared_ptr<QueryStreamProducer> producer, int batches,
                          std::shared_ptr<std::atomic<int>> produced) {
    for (int i = 0; i < batches; ++i) {
        producer->yield(rowsEvent(i));
        // Counted after the yield and before the wait, so the total includes the batch whose wait
        // then blocks.
        ++*produced;
        co_await producer->waitForRoom();
    }
    producer->finish();
}

// Awaited through runTask, it lets time pass while the caller's event loop keeps running.
QCoro::Task<void> pause(std::chrono::milliseconds time) {
    co_await QCoro::sleepFor(time);
}

} // namespace

TEST(QueryStream, ProducerRunsOnlyAFewBatchesAheadOfAPausedConsumer) {
    // Streams read ahead without limit: a paused consumer let one result fill memory.
    SerialQueue queue(QStringLiteral("velto.test.readahead"));
    auto [stream, producer] = QueryStream::make();
    auto produced = std::make_shared<std::atomic<int>>(0);
    const int batches = 100;
    queue.post([producer = producer, produced] { produce(producer, batches, produced); });
    runTask(pause(std::chrono::milliseconds(300)));
    // An exact match: fewer would mean the producer waits too early, more that it does not wait at
    // all or too late.
    EXPECT_EQ(produced->load(), QueryStreamProducer::kReadAhead);
    // Reading on lets it go on; order and count are unchanged.
    std::vector<int> seen;
    auto readRows = [](QueryStream& s, std::vector<int>& out) -> QCoro::Task<void> {
        while (auto event = co_await s.next()) {
            out.push_back(event->asRows()->result->value(0, 0)->toInt());
        }
    };
    runTask(readRows(stream, seen));
    ASSERT_EQ(int(seen.size()), batches);
    for (int i = 0; i < batches; ++i) {
        EXPECT_EQ(seen[size_t(i)], i);
    }
}

TEST(QueryStream, StopReleasesAWaitingProducer) {
    SerialQueue queue(QStringLiteral("velto.test.readahead"));
    auto [stream, producer] = QueryStream::make();
    auto produced = std::make_shared<std::atomic<int>>(0);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    queue.post([producer = producer, produced, finished] {
        [](auto p, auto count, auto done) -> QCoro::Task<void> {
            co_await produce(p, 1000, count);
            // Reached only when produce() has returned, so it proves that the suspended producer
            // was resumed and ran to its end.
            done->store(true);
        }(producer, produced, finished);
    });
    runTask(pause(std::chrono::milliseconds(200)));
    EXPECT_EQ(produced->load(), QueryStreamProducer::kReadAhead);
    stream.stop();
    runTask(pause(std::chrono::milliseconds(300)));
    // Once stopped, yields are dropped and it no longer waits.
    EXPECT_TRUE(finished->load());
    // The counter also counts dropped yields, so all 1000 are seen although nothing was read.
    EXPECT_EQ(produced->load(), 1000);
}

// Batches held for a waiting consumer (so it is woken once for several) must still reach
// it in order, the first at once, a later one when its hold time is up, all before the end.
TEST(QueryStream, HeldRowsReachAWaitingConsumerInOrderAndInTime) {
    auto [stream, producer] = QueryStream::make();
    auto rowsOf = [](int n) {
        return QueryEvent::rows(PGResult::fromRows({PGColumn("n")}, {{QString::number(n)}}));
    };
    auto textOf = [](const std::optional<QueryEvent>& event) -> QString {
        if (!event) {
            return QStringLiteral("(end)");
        }
        if (const auto* rows = event->asRows()) {
            return rows->result->value(0, 0).value_or(QString());
        }
        return event->asCompleted() ? event->asCompleted()->command.tag : QString();
    };
    producer->holdRows(true);

    // next() is called before the yield here and below, since holding matters only when a consumer
    // is already waiting.
    QFuture<std::optional<QueryEvent>> first = stream.next();
    producer->yield(rowsOf(1));
    ASSERT_TRUE(first.isFinished()) << "the first batch is never held";
    EXPECT_EQ(textOf(first.result()), "1");

    QFuture<std::optional<QueryEvent>> second = stream.next();
    producer->yield(rowsOf(2));
    EXPECT_FALSE(second.isFinished());
    // beforeWait() returns the time left while something is held. On a slow machine that time may
    // already be up; then it hands the batch over at once and the branch is skipped.
    if (const auto left = producer->beforeWait()) {
        EXPECT_LE(*left, QueryStreamProducer::kHoldTime);
        QThread::msleep(static_cast<unsigned long>(QueryStreamProducer::kHoldTime.count() + 2));
        // This call, made 2 ms after the longest possible hold, is what delivers the batch.
        EXPECT_FALSE(producer->beforeWait()) << "nothing is held once its time is up";
    }
    ASSERT_TRUE(second.isFinished());
    EXPECT_EQ(textOf(second.result()), "2");

    // Several held batches and the event that hands them on keep their order.
    QFuture<std::optional<QueryEvent>> third = stream.next();
    producer->yield(rowsOf(3));
    producer->yield(rowsOf(4));
    // A completion is not held and pushes out the rows before it: 3 completes the waiting future,
    // while 4 and the tag stay buffered.
    producer->yield(tagged("SELECT 4"));
    ASSERT_TRUE(third.isFinished());
    QStringList rest{textOf(third.result())};
    producer->yield(rowsOf(5));
    producer->finish();
    // Four reads take 4, the tag, 5 and the end. Finishing must therefore release a held batch
    // before it ends the stream.
    for (int i = 0; i < 4; ++i) {
        rest.append(textOf(runTask(qCoro(stream.next()).waitForFinished())));
    }
    EXPECT_EQ(rest, (QStringList{"3", "4", "SELECT 4", "5", "(end)"}));
}
