#pragma once

// The handle of one long-running activity of a session (re-lock, reconnect, locked-
// relation retry): a cancellation flag and the boot-clock sleep that a cancel cuts
// short. The session keeps one handle per activity and compares handles by identity.
// Main thread only.

#include <QObject>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace velto {

class SessionTask : public QObject {
    Q_OBJECT
public:
    static std::shared_ptr<SessionTask> make();

    /// Marks the task cancelled and ends a sleep in progress; later sleeps end at once.
    void cancel();
    bool isCancelled() const { return m_cancelled; }
    /// While the task sleeps: when it wakes, in CLOCK_BOOTTIME nanoseconds.
    std::optional<int64_t> wakeAt() const { return m_wakeAt; }

    /// Sleeps `duration` on the boot clock (it counts while the machine sleeps); ends early
    /// when the task is cancelled. Never throws. `task` keeps the handle alive meanwhile.
    static QCoro::Task<void> sleep(std::shared_ptr<SessionTask> task,
                                   std::chrono::nanoseconds duration);

signals:
    void cancelRequested();

private:
    SessionTask() = default;
    bool m_cancelled = false;
    std::optional<int64_t> m_wakeAt;
};

} // namespace velto
