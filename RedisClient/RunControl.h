#pragma once

// What a Redis connection is doing now, for which run, with which pending intent, and
// which runs a cancel stopped. Cancel works beside the busy connection through this
// alone (and the transport's wake pipe): it never waits for the connection's queue.
// Each field has its own lock; the two are never held together, and neither is held
// across a wait, a send or a call into another connection.

#include <QString>

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace velto {

class WireTransport;

class RunControl {
public:
    enum class Activity { idle, command, blocking, listening, script };
    enum class Intent { none, leave, drop };

    struct State {
        Activity activity = Activity::idle;
        QString killWord; ///< script: "SCRIPT" or "FUNCTION"
        int64_t run = 0;
        Intent intent = Intent::none;
        WireTransport* transport = nullptr;
        bool left = false; ///< RESET was written for this run
    };

    /// Thrown by a read woken with the intent drop.
    struct Dropped {};

    static constexpr std::size_t stoppedLimit = 64;

    State state() const;
    /// Registers a run: (activity, run, no intent, the transport, not left).
    void begin(Activity activity, const QString& killWord, int64_t run, WireTransport* transport);
    /// Back to idle.
    void reset();
    /// Adds an id to the stopped list (once; the oldest goes past 64).
    void stop(int64_t run);
    bool isStopped(int64_t run) const;
    /// Sets `intent` when the run `run` is still registered and not idle; returns the
    /// transport to wake, or null when the run has gone.
    WireTransport* offer(Intent intent, int64_t run);
    /// For the listening loop: when the intent is leave and RESET isn't written yet,
    /// marks it written and answers true; any other intent is cleared.
    bool takeLeave();
    /// Whether RESET was written for the current run.
    bool hasLeft() const;

    /// Installs the interrupt handler on a transport: leave writes RESET once, drop throws
    /// Dropped, no intent lets the read go on waiting.
    void install(WireTransport& transport);

private:
    mutable std::mutex m_stateLock;
    State m_state;
    mutable std::mutex m_stoppedLock;
    std::deque<int64_t> m_stopped;
};

} // namespace velto
