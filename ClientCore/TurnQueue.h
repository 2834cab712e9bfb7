#pragma once

// The turn of one connection. A connection lends its server connection to one
// operation at a time: statement runs, read-only changes, COPY transfers and exclusive
// sections take the turn, everyone else waits in arrival order, and release() hands
// the turn straight to the oldest waiter (nothing that arrives meanwhile gets in
// first). Short operations (isConnected, transactionStatus, ...) take no turn.
//
// How an engine uses it: on the connection's queue only (no lock inside).
//   Turn turn = co_await turns.acquire(holder);   // empty: the caller is the holder
//   ... run the statement ...
//   // the turn goes back when `turn` goes (or at turn.release())
// The release hook (transaction tracking, a pending close) runs inside release(),
// before the next waiter gets the connection. Waiters are resumed through the queue,
// never inline. Waiting does not react to cancellation: a cancelled waiter keeps its
// place and finds out when its turn comes.

#include "ClientCore/ExclusiveHolder.h"
#include "ClientCore/SerialQueue.h"

#include <QCoroTask>

#include <coroutine>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

namespace velto {

class TurnQueue;

/// A turn taken from a TurnQueue: move-only, and it gives the turn back when it goes.
/// Empty when nothing was taken (the caller already held the turn). Release it on the
/// queue's thread.
class Turn {
public:
    Turn() = default;
    Turn(Turn&& other) noexcept : m_turns(std::exchange(other.m_turns, nullptr)) {}
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { release(); }

    /// Whether this took the turn and still has it.
    explicit operator bool() const { return m_turns != nullptr; }
    /// Gives the turn back now (nothing when empty).
    void release();

private:
    friend class TurnQueue;
    explicit Turn(TurnQueue* turns) : m_turns(turns) {}
    TurnQueue* m_turns = nullptr;
};

class TurnQueue {
public:
    /// `connection` is the identity a holder must name; waiters resume on `queue`.
    TurnQueue(const void* connection, const SerialQueue& queue);

    /// True when `holder` names this connection and the section that holds the turn now.
    bool isHolder(const std::optional<ExclusiveHolder>& holder) const;
    /// Takes the turn: at once when free, after the earlier waiters otherwise. Answers an
    /// empty turn (and takes nothing) when `holder` is the current holder.
    QCoro::Task<Turn> acquire(std::optional<ExclusiveHolder> holder);
    /// Takes the turn for a new exclusive section; its id is drawn once the turn is ours.
    QCoro::Task<int64_t> beginSection();
    /// Ends the current section and gives the turn back.
    void endSection();
    /// Runs inside every release, before the turn moves on.
    void setReleaseHook(std::function<void()> hook) { m_releaseHook = std::move(hook); }

    bool busy() const { return m_busy; }
    std::optional<int64_t> exclusiveSection() const { return m_section; }
    size_t waiting() const { return m_waiters.size(); }

private:
    friend class Turn;
    /// Gives the turn back: the hook first, then the oldest waiter, or the turn is free.
    void release();
    struct Wait {
        TurnQueue* turns;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { turns->m_waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
    const void* m_connection;
    QObject* m_context;
    bool m_busy = false;
    std::optional<int64_t> m_section;
    std::deque<std::coroutine_handle<>> m_waiters;
    std::function<void()> m_releaseHook;
};

} // namespace velto
