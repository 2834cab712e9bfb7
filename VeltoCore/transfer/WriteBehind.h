#pragma once

// The export side's counterpart of ReadAhead: runs file work (formatting, writing, the
// final rename) step by step, in order, on a thread of its own, so the thread that feeds
// it never waits on the disk. At most `depth` steps wait; push() gives a future that
// finishes once there is room, so a slow disk holds back the reader instead of filling
// memory. The first step that throws ends the work: `discard` runs on the writing thread
// (release the unfinished file there), the waiting steps are dropped, and the failure
// arrives at the next push() or drain(). Dropping the last handle drops the waiting steps
// after the current one; it does not call `discard`.

#include <QFuture>
#include <QPromise>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace velto {

class WriteBehind {
public:
    using Step = std::function<void()>;

    static std::shared_ptr<WriteBehind> start(std::function<void()> discard, int depth = 4) {
        auto state = std::make_shared<State>();
        state->depth = depth < 1 ? 1 : depth;
        state->discard = std::move(discard);
        std::thread([state] { run(*state); }).detach();
        return std::shared_ptr<WriteBehind>(new WriteBehind(std::move(state)));
    }

    ~WriteBehind() {
        std::lock_guard lock(m_state->lock);
        m_state->stopping = true;
        m_state->changed.notify_all();
    }

    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    /// Queues `step`; the future finishes when there is room for the next one, or carries
    /// an earlier step's failure (and `step` is dropped). One waiting push at a time.
    QFuture<void> push(Step step) {
        std::lock_guard lock(m_state->lock);
        if (m_state->error) {
            return QtFuture::makeExceptionalFuture(m_state->error);
        }
        m_state->queue.push_back(std::move(step));
        m_state->changed.notify_all();
        if (int(m_state->queue.size()) <= m_state->depth) {
            return QtFuture::makeReadyFuture();
        }
        m_state->room = std::make_shared<QPromise<void>>();
        m_state->room->start();
        return m_state->room->future();
    }

    /// Finishes once every pushed step has run, or carries the first failure.
    QFuture<void> drain() {
        std::lock_guard lock(m_state->lock);
        if (m_state->error) {
            return QtFuture::makeExceptionalFuture(m_state->error);
        }
        if (m_state->queue.empty() && !m_state->busy) {
            return QtFuture::makeReadyFuture();
        }
        m_state->drained = std::make_shared<QPromise<void>>();
        m_state->drained->start();
        return m_state->drained->future();
    }

    /// Gives up: drops the waiting steps and runs `discard` after the current step, unless
    /// a failure already did. Never carries a failure.
    QFuture<void> abandon() {
        std::lock_guard lock(m_state->lock);
        if (m_state->error || m_state->abandoned) {
            return QtFuture::makeReadyFuture();
        }
        m_state->abandoned = std::make_shared<QPromise<void>>();
        m_state->abandoned->start();
        m_state->changed.notify_all();
        return m_state->abandoned->future();
    }

private:
    using Promise = std::shared_ptr<QPromise<void>>;

    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<Step> queue;
        std::function<void()> discard;
        std::exception_ptr error;
        Promise room;
        Promise drained;
        Promise abandoned;
        int depth = 4;
        bool busy = false;
        bool stopping = false;
    };

    explicit WriteBehind(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    static void settle(const Promise& promise, std::exception_ptr error) {
        if (!promise) {
            return;
        }
        if (error) {
            promise->setException(error);
        }
        promise->finish();
    }

    // Drops the waiting steps and releases what `discard` holds, here on this thread.
    static void giveUp(State& s, std::unique_lock<std::mutex>& lock, bool callDiscard) {
        std::deque<Step> dropped = std::move(s.queue);
        s.queue.clear();
        std::function<void()> discard = std::move(s.discard);
        s.discard = nullptr;
        lock.unlock();
        dropped.clear();
        if (callDiscard && discard) {
            try {
                discard();
            } catch (...) {
                // The step's failure is the one worth reporting.
            }
        }
        discard = nullptr;
        lock.lock();
    }

    static void run(State& s) {
        std::unique_lock lock(s.lock);
        for (;;) {
            s.changed.wait(lock, [&s] { return s.stopping || s.abandoned || !s.queue.empty(); });
            if (s.stopping) {
                giveUp(s, lock, false);
                return;
            }
            if (s.abandoned) {
                const auto gone = std::make_exception_ptr(std::runtime_error("abandoned"));
                s.error = gone;
                giveUp(s, lock, true);
                Promise done = std::move(s.abandoned);
                Promise room = std::move(s.room);
                Promise drained = std::move(s.drained);
                lock.unlock();
                settle(done, nullptr);
                settle(room, gone);
                settle(drained, gone);
                lock.lock();
                continue;
            }
            Step step = std::move(s.queue.front());
            s.queue.pop_front();
            s.busy = true;
            Promise room;
            if (int(s.queue.size()) <= s.depth) {
                room = std::move(s.room);
            }
            lock.unlock();
            settle(room, nullptr);
            std::exception_ptr failure;
            try {
                step();
            } catch (...) {
                failure = std::current_exception();
            }
            step = nullptr;
            lock.lock();
            s.busy = false;
            if (failure) {
                // Set before giveUp lets go of the lock, so a push or drain meanwhile
                // carries the failure instead of queueing or reporting success.
                s.error = failure;
                giveUp(s, lock, true);
                Promise waiting = std::move(s.room);
                Promise drained = std::move(s.drained);
                lock.unlock();
                settle(waiting, failure);
                settle(drained, failure);
                lock.lock();
            } else if (s.queue.empty() && s.drained) {
                Promise drained = std::move(s.drained);
                lock.unlock();
                settle(drained, nullptr);
                lock.lock();
            }
        }
    }

    std::shared_ptr<State> m_state;
};

} // namespace velto
