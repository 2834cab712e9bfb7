/*
 * Checks the one-way channel that carries query events from a producer to a reader. make() returns
 * both ends; events yielded before anyone reads are buffered, and next() gives a future for the
 * following event, or an empty value once the stream has ended. The end can come from either side:
 * the producer finishes or fails, or the reader stops or lets go of the stream.
 */
#include "PGClient/common/QueryStream.h"

#include "testsupport/RunTask.h"

#include <QCoroFuture>
#include <QThread>

#include <gtest/gtest.h>

using namespace velto;
using velto::test::runTask;

namespace {

QueryEvent tagged(const QString& tag) {
    return QueryEvent::completed({tag, std::nullopt});
}

// The stream is taken by value so that the coroutine owns it across its suspensions. It suits only
// streams of completed events, since asCompleted() is dereferenced unchecked.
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
    // Yielding after finish() is allowed and has no effect.
    producer->yield(tagged("after the end"));
    EXPECT_EQ(runTask(readAll(std::move(stream))), (QStringList{"a", "b"}));
}

TEST(QueryStream, PendingNextIsCompletedFromAnotherThread) {
    auto [stream, producer] = QueryStream::make();
    std::unique_ptr<QThread> thread(QThread::create([p = producer] {
        // The pause gives the reader time to be waiting in next() before the first event, so that
        // a pending future is completed from this thread.
        QThread::msleep(20);
        for (int i = 0; i < 100; ++i) {
            p->yield(tagged(QString::number(i)));
        }
        p->finish();
    }));
    thread->start();
    const QStringList tags = runTask(readAll(std::move(stream)));
    thread->wait();
    ASSERT_EQ(tags.size(), 100);
    EXPECT_EQ(tags.first(), "0");
    EXPECT_EQ(tags.last(), "99");
}

TEST(QueryStream, FailureArrivesAfterBufferedEvents) {
    auto [stream, producer] = QueryStream::make();
    producer->yield(tagged("a"));
    producer->fail(std::make_exception_ptr(std::runtime_error("broken")));
    // The failure doesn't overtake the buffered event: the first read succeeds and the second
    // throws.
    auto first = runTask(qCoro(stream.next()).waitForFinished());
    ASSERT_TRUE(first.has_value());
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
    // Stopping also discards what was buffered, so neither "unread" nor "dropped" arrives.
    auto next = runTask(qCoro(stream.next()).waitForFinished());
    EXPECT_FALSE(next.has_value());
}

TEST(QueryStream, StopAfterProducerFinishedCallsNoHandler) {
    auto [stream, producer] = QueryStream::make();
    int stops = 0;
    producer->setStopHandler([&stops] { ++stops; });
    producer->yield(tagged("last"));
    producer->finish();
    // An event is still unread, but the producer has finished, so there is nothing left to stop.
    stream.stop();
    EXPECT_EQ(stops, 0);
}

TEST(QueryStream, LettingGoStopsAndWakesNothing) {
    // Declared outside the block because the handler refers to it and runs when the stream is
    // destroyed.
    int stops = 0;
    std::shared_ptr<QueryStreamProducer> kept;
    {
        auto [stream, producer] = QueryStream::make();
        producer->setStopHandler([&stops] { ++stops; });
        kept = producer;
    }
    EXPECT_EQ(stops, 1);
    kept->yield(tagged("nobody reads this"));
    kept->finish();
}

TEST(QueryStream, StopWhileAwaitingEndsTheWait) {
    auto [stream, producer] = QueryStream::make();
    QFuture<std::optional<QueryEvent>> pending = stream.next();
    EXPECT_FALSE(pending.isFinished());
    stream.stop();
    // No event loop runs in between, so stop() itself must complete the waiting future.
    ASSERT_TRUE(pending.isFinished());
    EXPECT_FALSE(pending.result().has_value());
}
