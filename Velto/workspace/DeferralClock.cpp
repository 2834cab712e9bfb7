/*
 * Implements the process's clock on BootTimer. after() gives the caller a handle that owns both
 * the timer and the action, so destroying the handle ends the wait.
 */
#include "Velto/workspace/DeferralClock.h"

#include "platform/BootTimer.h"

namespace velto {

namespace {

class BootDeferral final : public Deferral {
public:
    BootDeferral(std::chrono::milliseconds delay, std::function<void()> action)
        : m_action(std::move(action)) {
        QObject::connect(&m_timer, &BootTimer::timeout, [this] {
            // The action may drop this handle: run a copy.
            auto action = std::exchange(m_action, nullptr);
            if (action) {
                action();
            }
        });
        m_timer.start(delay);
    }
    void cancel() override {
        // Clearing the action also releases whatever it captured, without waiting for the handle
        // to go.
        m_timer.stop();
        m_action = nullptr;
    }

private:
    BootTimer m_timer;
    std::function<void()> m_action;
};

class BootClock final : public DeferralClock {
public:
    std::unique_ptr<Deferral> after(std::chrono::milliseconds delay,
                                    std::function<void()> action) override {
        return std::make_unique<BootDeferral>(delay, std::move(action));
    }
};

} // namespace

DeferralClock& DeferralClock::boot() {
    // One stateless instance, made at the first call, serves every caller.
    static BootClock clock;
    return clock;
}

} // namespace velto
