/*
 * Passes query events from a producer to a consumer that pulls them one at a time, through one
 * state object that both ends share under its mutex. An event goes straight to a waiting next(),
 * or into the buffer when none waits; row batches may also be kept back briefly from a waiting
 * consumer. The producer's end is reported only once the buffer is drained. Promises are kept and
 * handlers run after the lock is released, since the mutex is not recursive and the code they
 * reach may call back into the stream.
 */
#include "ClientCore/QueryStream.h"

#include "ClientCore/SerialQueue.h"

#include <QFutureWatcher>
#include <QPromise>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <deque>
#include <mutex>

namespace velto {

// A consumer waiting for the next event: its promise and, when it awaits next() in a
// coroutine on a thread of ours, the coroutine to resume once the promise is kept. That
// resumes it with one posted call, where a watcher of the future costs three events and
// an object of its own.
struct PendingNext {
    QPromise<std::optional<QueryEvent>> promise;
    std::coroutine_handle<> coroutine;
    QObject* context = nullptr;

    // The promise is finished before the resume is posted, because await_resume reads the result
    // from the future. Posting also keeps the consumer's coroutine from running inside the
    // caller's stack.
    void complete(std::optional<QueryEvent> value) {
        promise.addResult(std::move(value));
        promise.finish();
        resume();
    }
    void fail(std::exception_ptr error) {
        promise.setException(error);
        promise.finish();
        resume();
    }

private:
    void resume() {
        // Null unless Awaiter::await_suspend registered a coroutine; otherwise whoever holds the
        // future learns of the result through it.
        if (coroutine) {
            QMetaObject::invokeMethod(
                context, [h = coroutine] { h.resume(); }, Qt::QueuedConnection);
        }
    }
};

class QueryStreamState {
public:
    std::mutex mutex;
    std::deque<QueryEvent> buffer;
    int bufferedRowBatches = 0;
    bool producerDone = false;
    std::exception_ptr error;
    bool consumerStopped = false;
    std::optional<PendingNext> pending;
    std::function<void()> stopHandler;
    std::function<void()> endHandler;
    // The producer waiting for room, and where it resumes.
    std::coroutine_handle<> roomWaiter;
    QObject* roomContext = nullptr;
    // Held rows: with a pending next(), the buffer holds only row batches kept back from it
    // since heldSince, so that one wake hands on several.
    bool holding = false;
    bool rowsSeen = false;
    std::chrono::steady_clock::time_point heldSince;

    // Under the lock.
    bool full() const {
        // Only row batches count, not notices or completions. A stopped or finished stream is
        // never full, so no producer starts waiting for a consumer that will not read.
        return !consumerStopped && !producerDone &&
               bufferedRowBatches >= QueryStreamProducer::kReadAhead;
    }
    // Under the lock, with a pending next() and held rows: the oldest for the consumer.
    QueryEvent takeHeld() {
        // The count drops without a check of the event's kind: next() leaves a pending promise
        // only when the buffer is empty, and whatever yield adds while it stays pending is a row
        // batch.
        QueryEvent event = std::move(buffer.front());
        buffer.pop_front();
        --bufferedRowBatches;
        return event;
    }
    // Under the lock: hands the waiting producer back to its thread.
    void wakeProducer() {
        // Clearing the handle here makes each wait resume once; resuming the same suspension twice
        // would be undefined. Without a waiter this does nothing.
        if (roomWaiter) {
            std::coroutine_handle<> h = std::exchange(roomWaiter, nullptr);
            QMetaObject::invokeMethod(
                std::exchange(roomContext, nullptr), [h] { h.resume(); }, Qt::QueuedConnection);
        }
    }
};

namespace {

struct RoomWait {
    QueryStreamState* state;
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h) const {
        QObject* context = currentThreadContext();
        std::lock_guard lock(state->mutex);
        // Checked again under the lock: the consumer may have made room meanwhile. A
        // thread without an event loop of ours can't be resumed, so it never waits.
        if (!state->full() || context == nullptr) {
            return false;
        }
        // next() and stop() take the same mutex, so they either made room before the check above
        // or find this handle. The resume is posted to this very thread, so it can't run before
        // the suspension is complete.
        state->roomWaiter = h;
        state->roomContext = context;
        return true;
    }
    void await_resume() const noexcept {}
};

// Already finished, so await_ready is true and a co_await goes on without suspending.
QFuture<std::optional<QueryEvent>> readyFuture(std::optional<QueryEvent> value) {
    QPromise<std::optional<QueryEvent>> promise;
    QFuture<std::optional<QueryEvent>> future = promise.future();
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return future;
}

QFuture<std::optional<QueryEvent>> failedFuture(std::exception_ptr error) {
    QPromise<std::optional<QueryEvent>> promise;
    QFuture<std::optional<QueryEvent>> future = promise.future();
    promise.start();
    // The future's result() rethrows this in the consumer.
    promise.setException(error);
    promise.finish();
    return future;
}

} // namespace

QueryStreamProducer::QueryStreamProducer(std::shared_ptr<QueryStreamState> state)
    : m_state(std::move(state)) {}

void QueryStreamProducer::yield(QueryEvent event) {
    std::optional<PendingNext> waiting;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->consumerStopped || m_state->producerDone) {
            return;
        }
        const bool rows = event.asRows() != nullptr;
        // rowsSeen is never reset, so only the first batch of the whole stream is exempt from
        // holding, not the first of each statement.
        const bool firstRows = rows && !m_state->rowsSeen;
        m_state->rowsSeen = m_state->rowsSeen || rows;
        if (m_state->pending) {
            if (rows && m_state->holding && !firstRows) {
                const auto now = std::chrono::steady_clock::now();
                // The clock starts with the oldest held batch and later ones don't restart it, so
                // a steady trickle of rows can't extend the hold.
                if (m_state->buffer.empty()) {
                    m_state->heldSince = now;
                }
                // With 14 batches held, the next makes 15 and is held too; with 15 held, the next
                // would make 16 and wakes the consumer. Staying below kReadAhead matters as well:
                // held rows alone never make full() true, which would suspend the producer while
                // the consumer waits for it.
                if (m_state->bufferedRowBatches + 1 < kWakeBatches &&
                    now - m_state->heldSince < kHoldTime) {
                    ++m_state->bufferedRowBatches;
                    m_state->buffer.push_back(std::move(event));
                    return;
                }
            }
            if (!m_state->buffer.empty()) {
                // Held rows go first; the consumer takes the rest from the buffer.
                if (rows) {
                    ++m_state->bufferedRowBatches;
                }
                m_state->buffer.push_back(std::move(event));
                // The new event went to the back and the oldest batch takes its place, which keeps
                // the order. The consumer's following next() calls find the others in the buffer.
                event = m_state->takeHeld();
            }
            waiting = std::move(m_state->pending);
            // A moved-from optional still counts as engaged, so the reset is what records that no
            // next() is waiting.
            m_state->pending.reset();
        } else {
            if (event.asRows()) {
                ++m_state->bufferedRowBatches;
            }
            m_state->buffer.push_back(std::move(event));
            return;
        }
    }
    waiting->complete(std::move(event));
}

void QueryStreamProducer::holdRows(bool on) {
    std::optional<PendingNext> waiting;
    std::optional<QueryEvent> held;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->holding = on;
        // Without a pending next() the buffered events aren't held back from anyone, and the
        // consumer will fetch them itself.
        if (!on && m_state->pending && !m_state->buffer.empty()) {
            held = m_state->takeHeld();
            waiting = std::move(m_state->pending);
            m_state->pending.reset();
        }
    }
    if (waiting) {
        waiting->complete(std::move(held));
    }
}

std::optional<std::chrono::milliseconds> QueryStreamProducer::beforeWait() {
    std::optional<PendingNext> waiting;
    std::optional<QueryEvent> held;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->pending || m_state->buffer.empty()) {
            return std::nullopt;
        }
        const auto age = std::chrono::steady_clock::now() - m_state->heldSince;
        // Rounded up, so that the hold time is over when the wait ends: at an age of 1.2 ms, 2.8
        // ms remain and the answer is 3 ms.
        if (age < kHoldTime) {
            return std::max(std::chrono::ceil<std::chrono::milliseconds>(kHoldTime - age),
                            std::chrono::milliseconds(1));
        }
        held = m_state->takeHeld();
        waiting = std::move(m_state->pending);
        m_state->pending.reset();
    }
    waiting->complete(std::move(held));
    return std::nullopt;
}

QCoro::Task<void> QueryStreamProducer::waitForRoom() {
    co_await RoomWait{m_state.get()};
}

void QueryStreamProducer::finish() {
    // A null error stands for a normal end, so both endings share one path and whichever comes
    // first wins.
    fail(nullptr);
}

void QueryStreamProducer::fail(std::exception_ptr error) {
    std::optional<PendingNext> waiting;
    std::function<void()> ended;
    std::optional<QueryEvent> held;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->producerDone) {
            return;
        }
        m_state->producerDone = true;
        m_state->error = error;
        m_state->stopHandler = nullptr;
        // The end handler stays in place here, since the consumer has not been handed the end yet;
        // next() takes it after the last buffered event. The same holds when no next() is pending.
        if (m_state->pending && !m_state->buffer.empty()) {
            // Held rows first; next() hands on the rest and then the end.
            held = m_state->takeHeld();
            waiting = std::move(m_state->pending);
            m_state->pending.reset();
        } else if (m_state->pending) {
            waiting = std::move(m_state->pending);
            m_state->pending.reset();
            ended = std::move(m_state->endHandler);
            m_state->endHandler = nullptr;
        }
    }
    if (held) {
        waiting->complete(std::move(held));
        return;
    }
    // Runs before the promise is kept, so the handler has returned by the time the consumer can
    // see the end.
    if (ended) {
        ended();
    }
    if (waiting) {
        if (error) {
            waiting->fail(error);
        } else {
            waiting->complete(std::nullopt);
        }
    }
}

void QueryStreamProducer::setStopHandler(std::function<void()> handler) {
    bool runNow = false;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->producerDone) {
            return;
        }
        // The stop came before there was a handler to call, so it is called now, on this thread.
        // Checking and storing under one lock means a concurrent stop() either finds the handler
        // or is noticed here.
        if (m_state->consumerStopped) {
            runNow = true;
        } else {
            m_state->stopHandler = std::move(handler);
        }
    }
    if (runNow && handler) {
        handler();
    }
}

void QueryStreamProducer::setEndHandler(std::function<void()> handler) {
    std::lock_guard lock(m_state->mutex);
    m_state->endHandler = std::move(handler);
}

bool QueryStreamProducer::consumerStopped() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->consumerStopped;
}

bool QueryStreamNext::Awaiter::await_suspend(std::coroutine_handle<> coroutine) {
    if (QObject* context = currentThreadContext(); context && state) {
        std::lock_guard lock(state->mutex);
        if (!state->pending) {
            return false; // being kept this moment: await_resume waits for it
        }
        // The context belongs to the current thread, so the posted resume waits in its event loop
        // until this coroutine has suspended.
        state->pending->coroutine = coroutine;
        state->pending->context = context;
        return true;
    }
    // Another thread with an event loop: a watcher resumes it, as for any future.
    auto* watcher = new QFutureWatcher<std::optional<QueryEvent>>();
    QObject::connect(watcher, &QFutureWatcherBase::finished, [watcher, coroutine] {
        watcher->deleteLater();
        coroutine.resume();
    });
    // Set only after the connection is made, so that the finished signal can't be missed when the
    // future is already done.
    watcher->setFuture(future);
    return true;
}

std::optional<QueryEvent> QueryStreamNext::Awaiter::await_resume() {
    // Returns at once, except when await_suspend found the promise already taken by another thread
    // that has yet to finish it. result() then gives the event or throws the stream's error.
    future.waitForFinished();
    return future.result();
}

std::pair<QueryStream, std::shared_ptr<QueryStreamProducer>> QueryStream::make() {
    auto state = std::make_shared<QueryStreamState>();
    return {QueryStream(state), std::make_shared<QueryStreamProducer>(state)};
}

QueryStream::QueryStream(std::shared_ptr<QueryStreamState> state) : m_state(std::move(state)) {}

QueryStream& QueryStream::operator=(QueryStream&& other) noexcept {
    if (this != &other) {
        // The stream being replaced is stopped first, so its producer hears of it. The moved-from
        // one is left without state: its next() ends at once and its stop() does nothing.
        stop();
        m_state = std::move(other.m_state);
    }
    return *this;
}

QueryStream::~QueryStream() {
    stop();
}

QueryStreamNext QueryStream::next() {
    if (!m_state) {
        return readyFuture(std::nullopt);
    }
    std::function<void()> ended;
    std::exception_ptr error;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->buffer.empty()) {
            QueryEvent event = std::move(m_state->buffer.front());
            m_state->buffer.pop_front();
            // Only taking rows can make room. A producer stopped at 16 batches goes on when 8 are
            // left, not after each one taken, which saves a thread switch per batch.
            if (event.asRows() &&
                --m_state->bufferedRowBatches <= QueryStreamProducer::kReadAheadResume) {
                m_state->wakeProducer();
            }
            return readyFuture(std::move(event));
        }
        if (m_state->consumerStopped) {
            return readyFuture(std::nullopt);
        }
        if (!m_state->producerDone) {
            Q_ASSERT(!m_state->pending); // one next() at a time
            // Left unstarted: a watcher set on a started future is first posted three
            // events (started, progress range, progress) that nobody here reads.
            m_state->pending.emplace();
            return {m_state->pending->promise.future(), m_state};
        }
        // The error is copied, not moved, so further calls after a failure fail the same way,
        // while the end handler is taken and runs once.
        error = m_state->error;
        ended = std::move(m_state->endHandler);
        m_state->endHandler = nullptr;
    }
    if (ended) {
        ended();
    }
    return error ? failedFuture(error) : readyFuture(std::nullopt);
}

void QueryStream::stop() {
    if (!m_state) {
        return;
    }
    std::function<void()> handler;
    std::function<void()> ended;
    std::optional<PendingNext> waiting;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->consumerStopped) {
            return;
        }
        m_state->consumerStopped = true;
        ended = std::move(m_state->endHandler);
        m_state->endHandler = nullptr;
        m_state->buffer.clear();
        m_state->bufferedRowBatches = 0;
        // A producer suspended in waitForRoom() has to be resumed even though nobody reads any
        // more, or its run would never get to its end.
        m_state->wakeProducer();
        if (!m_state->producerDone) {
            handler = std::move(m_state->stopHandler);
            m_state->stopHandler = nullptr;
        }
        if (m_state->pending) {
            waiting = std::move(m_state->pending);
            m_state->pending.reset();
        }
    }
    // The waiting next() is answered before the handlers run, so it doesn't depend on how long
    // they take.
    if (waiting) {
        waiting->complete(std::nullopt);
    }
    if (handler) {
        handler();
    }
    if (ended) {
        ended();
    }
}

} // namespace velto
