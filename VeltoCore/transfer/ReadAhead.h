#pragma once

// Runs a blocking producer (file reads, parsing) on a thread of its own and keeps at most
// `depth` of its results waiting, so the thread that consumes them never waits on the disk
// and a fast reader cannot fill memory while a slow server takes the data. The consumer
// pulls with next() from any thread with an event loop; the producer's failure arrives at
// the pull it belongs to. Dropping the last handle stops the thread after its current step.

#include <QFuture>
#include <QPromise>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace velto {

template <typename T>
class ReadAhead {
public:
    /// Runs `prepare` once, then `produce` until it returns none or throws.
    static std::shared_ptr<ReadAhead>
    start(std::function<void()> prepare, std::function<std::optional<T>()> produce, int depth = 4) {
        auto state = std::make_shared<State>();
        state->depth = depth < 1 ? 1 : depth;
        state->prepared.start();
        std::thread([state, prepare = std::move(prepare), produce = std::move(produce)] {
            run(*state, prepare, produce);
        }).detach();
        return std::shared_ptr<ReadAhead>(new ReadAhead(std::move(state)));
    }

    ~ReadAhead() {
        std::lock_guard lock(m_state->lock);
        m_state->stopping = true;
        m_state->changed.notify_all();
    }

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    /// Finishes once `prepare` has run; carries its failure.
    QFuture<void> prepared() const { return m_state->prepared.future(); }

    /// The next result, or none at the end. One pull at a time.
    QFuture<std::optional<T>> next() {
        std::lock_guard lock(m_state->lock);
        if (!m_state->queue.empty()) {
            Item item = std::move(m_state->queue.front());
            m_state->queue.pop_front();
            m_state->changed.notify_all();
            if (item.error) {
                return QtFuture::makeExceptionalFuture<std::optional<T>>(item.error);
            }
            return QtFuture::makeReadyFuture(std::move(item.value));
        }
        if (m_state->done) {
            return QtFuture::makeReadyFuture(std::optional<T>());
        }
        m_state->waiting = std::make_shared<QPromise<std::optional<T>>>();
        m_state->waiting->start();
        return m_state->waiting->future();
    }

private:
    struct Item {
        std::optional<T> value;
        std::exception_ptr error;
    };

    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<Item> queue;
        std::shared_ptr<QPromise<std::optional<T>>> waiting;
        QPromise<void> prepared;
        int depth = 4;
        bool stopping = false;
        bool done = false; ///< the last item has been handed over or queued
    };

    explicit ReadAhead(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    // Hands the item to a waiting pull, else queues it once there is room.
    static bool deliver(State& s, Item item, bool last) {
        std::shared_ptr<QPromise<std::optional<T>>> waiting;
        {
            std::unique_lock lock(s.lock);
            s.changed.wait(
                lock, [&s] { return s.stopping || s.waiting || int(s.queue.size()) < s.depth; });
            if (s.stopping) {
                return false;
            }
            s.done = last;
            if (!s.waiting) {
                s.queue.push_back(std::move(item));
                return true;
            }
            waiting = std::move(s.waiting);
        }
        if (item.error) {
            waiting->setException(item.error);
        } else {
            waiting->addResult(std::move(item.value));
        }
        waiting->finish();
        return true;
    }

    static void run(State& s, const std::function<void()>& prepare,
                    const std::function<std::optional<T>()>& produce) {
        try {
            if (prepare) {
                prepare();
            }
        } catch (...) {
            s.prepared.setException(std::current_exception());
            s.prepared.finish();
            return;
        }
        s.prepared.finish();
        for (;;) {
            Item item;
            try {
                item.value = produce();
            } catch (...) {
                item.error = std::current_exception();
            }
            const bool last = item.error || !item.value;
            if (!deliver(s, std::move(item), last) || last) {
                return;
            }
        }
    }

    std::shared_ptr<State> m_state;
};

} // namespace velto
