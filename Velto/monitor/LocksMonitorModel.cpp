/*
 * Keeps the last list of locks read from the server and works out from it what the pane shows.
 * start() has the poller call refresh(), which reads through a runner, stores the result and emits
 * changed(). The setters emit the same signal, but only when the value differs. The listed rows
 * and both counts are computed from the stored list on each call, so there is no derived state to
 * keep in step.
 */
#include "Velto/monitor/LocksMonitorModel.h"

#include "ClientCore/PGError.h"
#include "Velto/monitor/PaneSupport.h"

#include <QPointer>

namespace velto {

using MonitorPane::assign;

LocksMonitorModel::LocksMonitorModel(std::shared_ptr<DatabaseSession> session, QObject* parent)
    : QObject(parent), m_session(std::move(session)) {}

ServerMonitor::Capabilities LocksMonitorModel::capabilities() const {
    return monitorFor(*m_session)->capabilities();
}

QList<LockInfo> LocksMonitorModel::rows() const {
    if (m_showRoutine) {
        return m_locks;
    }
    QList<LockInfo> shown;
    for (const LockInfo& lock : m_locks) {
        if (!lock.isRoutine() || !lock.blockedBy.isEmpty()) {
            shown.append(lock);
        }
    }
    return shown;
}

int LocksMonitorModel::waitingCount() const {
    return int(std::count_if(m_locks.begin(), m_locks.end(),
                             [](const LockInfo& lock) { return !lock.granted; }));
}

int LocksMonitorModel::blockerCount() const {
    // A set, because one session can hold up several locks: blockedBy lists of {7, 9} and {7} give
    // 2, not 3.
    QSet<int32_t> blockers;
    for (const LockInfo& lock : m_locks) {
        for (int32_t pid : lock.blockedBy) {
            blockers.insert(pid);
        }
    }
    return int(blockers.size());
}

void LocksMonitorModel::setLocks(QList<LockInfo> locks) {
    if (assign(m_locks, std::move(locks))) {
        emit changed();
    }
}
void LocksMonitorModel::setShowRoutine(bool show) {
    if (assign(m_showRoutine, show)) {
        emit changed();
    }
}
void LocksMonitorModel::setPaused(bool paused) {
    if (assign(m_isPaused, paused)) {
        emit changed();
    }
}
void LocksMonitorModel::setSelection(const QSet<QString>& selection) {
    if (assign(m_selection, selection)) {
        emit changed();
    }
}

void LocksMonitorModel::start() {
    QPointer<LocksMonitorModel> self(this);
    // The first callback also answers true once the model is gone, so a destroyed model looks
    // paused rather than being read.
    m_poller.start(
        interval, [self] { return !self || self->m_isPaused; },
        [self]() -> QCoro::Task<void> {
            if (self) {
                co_await self->refresh();
            }
        });
}

void LocksMonitorModel::stop() {
    m_poller.stop();
}

QCoro::Task<void> LocksMonitorModel::refresh() {
    QPointer<LocksMonitorModel> self(this);
    const MonitorRunner run = m_runner ? m_runner : metaRunner(m_session);
    const std::shared_ptr<const ServerMonitor> monitor = monitorFor(*m_session);
    // A local copy that goes back to m_access only after a successful read, so a failed one leaves
    // the model's value untouched.
    ServerMonitor::Access access = m_access;
    QList<LockInfo> rows;
    std::exception_ptr failure;
    try {
        rows = co_await monitor->locks(access, run);
    } catch (...) {
        failure = std::current_exception();
    }
    // The model can be destroyed while the read is suspended. No member may be touched after the
    // co_await until this check has passed.
    if (!self) {
        co_return;
    }
    bool different = false;
    if (failure) {
        different = assign(m_lastError, std::optional<QString>(PGError::from(failure).message));
    } else {
        different |= assign(m_locks, std::move(rows));
        m_access = access; // kept quietly: views don't show it
        different |= assign(m_lastError, std::optional<QString>());
        m_lastUpdated = QDateTime::currentDateTimeUtc();
        // The time of the last read has moved, so a successful read is announced even when the
        // rows are equal. A failure that repeats the same message is not.
        different = true;
    }
    if (different) {
        emit changed();
    }
}

} // namespace velto
