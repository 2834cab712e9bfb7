#pragma once

// The one statement-stream type of every engine. The producer (an engine's run, on the
// connection's queue) pushes events into a buffer without waiting, and between batches
// of rows awaits waitForRoom(), which holds it while kReadAhead batches wait unread
// (on its queue's event loop, so short operations are served meanwhile); the
// consumer pulls with next(), a future that the main thread co_awaits, and may stop
// at any time (stop(), or by letting the stream go), which drops what is buffered. A stop before
// the producer has finished calls the stop handler once, on the stopping thread; the connection
// uses it to abandon the run and, when its statement is still current, cancel it on the server.
// Events pushed after a stop are dropped.
//
// How an engine makes one:
//   auto [stream, producer] = QueryStream::make();
//   producer->setStopHandler([...] { ... });   // before handing the stream out
//   ... producer->yield(QueryEvent::rows(r)); producer->finish();   // on the queue
//
// Consumer:
//   while (auto event = co_await stream.next()) { ... }   // throws PGError on failure

#include "ClientCore/QueryEvent.h"
#include "ClientCore/QueryEventSink.h"

#include <QFuture>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velto {

class QueryStreamState;

/// The producing side; shared by the run that fills the stream.
class QueryStreamProducer : public QueryEventSink {
public:
    explicit QueryStreamProducer(std::shared_ptr<QueryStreamState> state);
    /// Row batches the producer may run ahead of the consumer.
    static constexpr int kReadAhead = 16;
    /// A waiting producer goes on once the consumer has taken the buffer down to this.
    static constexpr int kReadAheadResume = kReadAhead / 2;

    /// Row batches a waiting consumer is handed at most at once while rows are held.
    static constexpr int kWakeBatches = 16;
    /// The longest a batch is held back from a waiting consumer.
    static constexpr std::chrono::milliseconds kHoldTime{4};

    void yield(QueryEvent event) override;
    void holdRows(bool on) override;
    std::optional<std::chrono::milliseconds> beforeWait() override;
    /// Holds the producer while kReadAhead row batches wait unread; at once when the
    /// consumer has stopped. Await it on a connection's queue (elsewhere it never waits).
    QCoro::Task<void> waitForRoom() override;
    void finish() override;
    void fail(std::exception_ptr error) override;
    /// Called once when the consumer stops before the stream was finished.
    void setStopHandler(std::function<void()> handler);
    /// Called once when the consumer has been handed the stream's end (its error, or
    /// nothing more) or has stopped, on the thread that did so; set it before handing the
    /// stream out.
    void setEndHandler(std::function<void()> handler);
    /// True once the consumer has stopped.
    bool consumerStopped() const;

private:
    std::shared_ptr<QueryStreamState> m_state;
};

/// What next() gives: a future of the next event. A coroutine on the main thread or a
/// connection's queue that awaits it is resumed straight from the stream.
class QueryStreamNext : public QFuture<std::optional<QueryEvent>> {
public:
    QueryStreamNext(QFuture<std::optional<QueryEvent>> future,
                    std::shared_ptr<QueryStreamState> state = nullptr)
        : QFuture(std::move(future)), m_state(std::move(state)) {}

    struct Awaiter {
        QFuture<std::optional<QueryEvent>> future;
        std::shared_ptr<QueryStreamState> state;
        bool await_ready() const { return future.isFinished(); }
        bool await_suspend(std::coroutine_handle<> coroutine);
        std::optional<QueryEvent> await_resume();
    };
    Awaiter operator co_await() const { return {*this, m_state}; }

private:
    std::shared_ptr<QueryStreamState> m_state; // none for a future that is ready
};

class QueryStream {
public:
    /// A stream and its producer.
    static std::pair<QueryStream, std::shared_ptr<QueryStreamProducer>> make();

    QueryStream() = default; ///< An empty stream that ends at once.
    QueryStream(QueryStream&&) noexcept = default;
    QueryStream& operator=(QueryStream&& other) noexcept;
    QueryStream(const QueryStream&) = delete;
    QueryStream& operator=(const QueryStream&) = delete;
    /// Letting the stream go stops it.
    ~QueryStream();

    /// The next event; nothing when the stream has ended normally (or was stopped);
    /// fails with the stream's error. One next() at a time.
    QueryStreamNext next();
    /// Stops reading: buffered events are dropped, a pending next() yields nothing, and
    /// the stop handler runs when the producer had not finished.
    void stop();

private:
    explicit QueryStream(std::shared_ptr<QueryStreamState> state);
    std::shared_ptr<QueryStreamState> m_state;
};

} // namespace velto
