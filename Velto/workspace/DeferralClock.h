#pragma once

// Where the workspace's deferred saves wait: a clock that runs an action once after a
// delay. The process's clock counts on CLOCK_BOOTTIME, so a wait that spans a suspend
// still ends; tests give a clock they move by hand.
//
// Hazard: the action runs on the main thread from the event loop; it must hold its owner
// weakly, since nothing here keeps the owner alive.

#include <chrono>
#include <functional>
#include <memory>

namespace velto {

/// One pending action. Dropping the handle cancels it, as cancel() does; a cancelled
/// action never runs.
class Deferral {
public:
    virtual ~Deferral() = default;
    virtual void cancel() = 0;
};

class DeferralClock {
public:
    virtual ~DeferralClock() = default;
    /// Runs `action` once, `delay` from now, unless the handle is cancelled or dropped.
    virtual std::unique_ptr<Deferral> after(std::chrono::milliseconds delay,
                                            std::function<void()> action) = 0;
    /// The process's clock on CLOCK_BOOTTIME (needs a running event loop).
    static DeferralClock& boot();
};

} // namespace velto
