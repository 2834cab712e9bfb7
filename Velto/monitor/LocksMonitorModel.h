#pragma once

// The locks pane's model: re-reads the locks of the session's server every 2 seconds while
// the pane is on screen (unless paused), hides the routine locks unless asked, and counts
// the waiting locks and their distinct blockers. Main thread only.

#include "Velto/monitor/PolledModel.h"
#include "Velto/monitor/Poller.h"
#include "VeltoCore/monitor/ServerMonitor.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSet>

#include <memory>
#include <optional>

namespace velto {

class LocksMonitorModel : public QObject, public PolledModel {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds interval{2000};

    explicit LocksMonitorModel(std::shared_ptr<DatabaseSession> session, QObject* parent = nullptr);

    const std::shared_ptr<DatabaseSession>& session() const { return m_session; }
    const QList<LockInfo>& locks() const { return m_locks; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    const std::optional<QDateTime>& lastUpdated() const { return m_lastUpdated; }
    bool showRoutine() const { return m_showRoutine; }
    bool isPaused() const { return m_isPaused; }
    const QSet<QString>& selection() const { return m_selection; }
    Poller& poller() { return m_poller; }
    /// Reads through `run` instead of the session's meta connection (recorded results).
    void setRunner(MonitorRunner run) { m_runner = std::move(run); }
    const ServerMonitor::Access& access() const { return m_access; }
    /// What the session's engine offers and how the pane names its locks.
    ServerMonitor::Capabilities capabilities() const;
    /// The listed locks: all with showRoutine, else those not routine plus the routine
    /// locks of sessions that wait for someone.
    QList<LockInfo> rows() const;
    /// Locks not granted, over all locks.
    int waitingCount() const;
    /// Distinct session ids in every lock's blockedBy.
    int blockerCount() const;

    void setLocks(QList<LockInfo> locks);
    void setShowRoutine(bool show);
    void setPaused(bool paused);
    void setSelection(const QSet<QString>& selection);

    /// Starts the 2-second poll (the pane does so when it comes on screen).
    void start() override;
    void stop() override;
    /// One read; a failure keeps the rows, access and lastUpdated and sets lastError.
    QCoro::Task<void> refresh();

signals:
    void changed();

private:
    std::shared_ptr<DatabaseSession> m_session;
    QList<LockInfo> m_locks;
    std::optional<QString> m_lastError;
    std::optional<QDateTime> m_lastUpdated;
    bool m_showRoutine = false;
    bool m_isPaused = false;
    QSet<QString> m_selection;
    Poller m_poller;
    ServerMonitor::Access m_access;
    MonitorRunner m_runner;
};

} // namespace velto
