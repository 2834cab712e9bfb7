#pragma once

// A poll clock that moves only when the test says so, and a gate a fake refresh can wait
// on, so poll loops are tested without waiting for real intervals.

#include "Velto/monitor/Poller.h"

#include <QCoroTask>

#include <coroutine>
#include <map>
#include <vector>

namespace velto::test {

class FakePollClock final : public PollClock {
public:
    std::function<void()> wait(std::chrono::milliseconds after,
                               std::function<void()> fire) override {
        const int id = ++m_lastID;
        m_waits[id] = Wait{m_now + after, std::move(fire)};
        return [this, id] { m_waits.erase(id); };
    }

    /// Moves time on, firing every wait that falls due on the way, in due order.
    void advance(std::chrono::milliseconds by) {
        const std::chrono::milliseconds target = m_now + by;
        for (;;) {
            auto next = m_waits.end();
            for (auto it = m_waits.begin(); it != m_waits.end(); ++it) {
                if (it->second.due <= target &&
                    (next == m_waits.end() || it->second.due < next->second.due)) {
                    next = it;
                }
            }
            if (next == m_waits.end()) {
                break;
            }
            m_now = next->second.due;
            std::function<void()> fire = std::move(next->second.fire);
            m_waits.erase(next);
            fire();
        }
        m_now = target;
    }

    std::chrono::milliseconds now() const { return m_now; }
    /// How many waits are pending.
    size_t pending() const { return m_waits.size(); }
    /// When the earliest pending wait falls due.
    std::optional<std::chrono::milliseconds> nextDue() const {
        std::optional<std::chrono::milliseconds> due;
        for (const auto& [id, w] : m_waits) {
            if (!due || w.due < *due) {
                due = w.due;
            }
        }
        return due;
    }

private:
    struct Wait {
        std::chrono::milliseconds due;
        std::function<void()> fire;
    };
    std::chrono::milliseconds m_now{0};
    int m_lastID = 0;
    std::map<int, Wait> m_waits;
};

/// A refresh that awaits `gate.wait()` stays suspended until open() is called.
class Gate {
public:
    struct Awaiter {
        Gate* gate;
        bool await_ready() const noexcept { return gate->m_open; }
        void await_suspend(std::coroutine_handle<> handle) { gate->m_waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }
    void open() {
        m_open = true;
        const auto waiting = std::exchange(m_waiting, {});
        for (auto handle : waiting) {
            handle.resume();
        }
    }
    size_t waiting() const { return m_waiting.size(); }

private:
    bool m_open = false;
    std::vector<std::coroutine_handle<>> m_waiting;
};

} // namespace velto::test
