#pragma once

// The periodic re-read behind every polled monitor pane. One pass: unless the pane is
// paused, await one refresh; then wait one interval, counted from the end of that refresh,
// so a slow server slows the rhythm instead of piling reads up. The first pass runs at
// once. The loop holds nothing of the pane: the pane's functions go through weak
// references. Main thread only.

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace velto {

/// Where the poll loop's waits come from: a main-thread timer, or a fake clock in tests.
class PollClock {
public:
    virtual ~PollClock() = default;
    /// Calls `fire` once, `after` from now, on the main thread. The returned function
    /// cancels the wait; after it `fire` is never called.
    virtual std::function<void()> wait(std::chrono::milliseconds after,
                                       std::function<void()> fire) = 0;
    /// The precise single-shot QTimer clock every pane uses.
    static std::shared_ptr<PollClock> system();
};

class Poller {
public:
    using Refresh = std::function<QCoro::Task<void>()>;

    explicit Poller(std::shared_ptr<PollClock> clock = PollClock::system());
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    /// Starts the loop unless one runs (then the old interval and functions stay).
    /// `isPaused` answering true skips a pass's refresh but keeps the rhythm. A refresh
    /// left running by a loop that was stopped finishes before the new loop's first one,
    /// so two refreshes of one pane never overlap.
    void start(std::chrono::milliseconds every, std::function<bool()> isPaused, Refresh refresh);
    /// Cancels the loop: its wait ends now, a running refresh finishes but starts nothing.
    /// Harmless on an idle poller.
    void stop();
    bool isRunning() const { return bool(m_task); }
    struct Loop;
    /// The running loop's handle, none while idle.
    std::shared_ptr<const Loop> task() const { return m_task; }
    /// Tests swap in a fake clock before the first start.
    void setClock(std::shared_ptr<PollClock> clock) { m_clock = std::move(clock); }

    struct Shared;

private:
    std::shared_ptr<PollClock> m_clock;
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<Loop> m_task;
};

} // namespace velto
