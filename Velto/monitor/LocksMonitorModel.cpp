#include "Velto/monitor/LocksMonitorModel.h"

#include "Velto/monitor/PaneSupport.h"
#include "VeltoCore/monitor/MSSQLMonitor.h"

#include <QPointer>

namespace velto {

using MonitorPane::assign;

LocksMonitorModel::LocksMonitorModel(std::shared_ptr<DatabaseSession> session, QObject* parent)
    : QObject(parent), m_session(std::move(session)) {}

bool LocksMonitorModel::isMySQL() const {
    return m_session->profile().engine() == DatabaseEngine::mysql;
}

bool LocksMonitorModel::isSQLServer() const {
    return m_session->profile().engine() == DatabaseEngine::mssql;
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
    const MonitorRunner run = m_runner ? m_runner : MonitorPane::metaRunner(m_session);
    const DatabaseEngine engine = m_session->profile().engine();
    MySQLMonitor::Access access = m_access;
    QList<LockInfo> rows;
    std::exception_ptr failure;
    try {
        if (engine == DatabaseEngine::mysql) {
            rows = co_await MySQLMonitor::locks(m_session->isMariaDB(), access, run);
        } else if (engine == DatabaseEngine::mssql) {
            rows = co_await MSSQLMonitor::locks(run);
        } else {
            const int version = m_session->info() ? int(m_session->info()->serverVersion) : 0;
            rows = LockInfo::rows(co_await run(LockInfo::sql(version)));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    bool different = false;
    if (failure) {
        different = assign(m_lastError, std::optional<QString>(MonitorPane::errorMessage(failure)));
    } else {
        different |= assign(m_locks, std::move(rows));
        m_access = access; // kept quietly: views don't show it
        different |= assign(m_lastError, std::optional<QString>());
        m_lastUpdated = QDateTime::currentDateTimeUtc();
        different = true;
    }
    if (different) {
        emit changed();
    }
}

} // namespace velto
