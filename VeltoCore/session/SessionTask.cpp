/*
 * Runs a sleep on a boot-clock timer that a cancel cuts short: cancel() sets its flag before it
 * emits, so a sleeper it wakes already sees itself cancelled.
 */
#include "VeltoCore/session/SessionTask.h"

#include "platform/BootTimer.h"

#include <QCoroSignal>

namespace velto {

std::shared_ptr<SessionTask> SessionTask::make() {
    return std::shared_ptr<SessionTask>(new SessionTask);
}

void SessionTask::cancel() {
    if (m_cancelled) {
        return;
    }
    m_cancelled = true;
    emit cancelRequested();
}

QCoro::Task<void> SessionTask::sleep(std::shared_ptr<SessionTask> task,
                                     std::chrono::nanoseconds duration) {
    // The signal fires once per task, so a sleep begun after the cancel would wait its full
    // duration.
    if (task->m_cancelled) {
        co_return;
    }
    BootTimer timer;
    // A cancel wakes the sleeper through the same signal as the deadline.
    QObject::connect(task.get(), &SessionTask::cancelRequested, &timer, &BootTimer::timeout);
    timer.start(duration);
    task->m_wakeAt = timer.deadline();
    co_await qCoro(&timer, &BootTimer::timeout);
    task->m_wakeAt.reset();
}

} // namespace velto
