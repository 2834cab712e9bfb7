#pragma once

// The model of a monitor tab: polls one session's server sessions every two seconds while
// the sessions section is shown, keeps the rows and the last failure, decides which rows
// the table shows, counts them, and cancels statements or ends sessions with the engine's
// own statements. Main thread only.

#include "Velto/monitor/MonitorSection.h"
#include "Velto/monitor/PolledModel.h"
#include "Velto/monitor/Poller.h"
#include "VeltoCore/monitor/ServerMonitor.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QSet>

#include <memory>
#include <optional>

namespace velto {

class HealthCheckModel;
class LocksMonitorModel;
class TableStatsModel;
class RedisNodesModel;
class StatementStatsModel;

class ActivityMonitorModel : public QObject, public PolledModel {
    Q_OBJECT
public:
    explicit ActivityMonitorModel(std::shared_ptr<DatabaseSession> session,
                                  QObject* parent = nullptr);
    ~ActivityMonitorModel() override;

    // The polled panes' models, made with the monitor and kept for its life, so their rows
    // and toggles survive switching sections.
    const std::shared_ptr<LocksMonitorModel>& locks() const { return m_locks; }
    const std::shared_ptr<TableStatsModel>& tables() const { return m_tables; }
    const std::shared_ptr<StatementStatsModel>& statements() const { return m_statements; }
    const std::shared_ptr<RedisNodesModel>& nodes() const { return m_nodes; }
    /// The health section's model; nothing runs until its pane is shown.
    const std::shared_ptr<HealthCheckModel>& health() const { return m_health; }

    const std::shared_ptr<DatabaseSession>& session() const { return m_session; }
    DatabaseEngine engine() const { return m_session->profile().engine(); }
    /// The session's server monitor, with what the session knows of its server now.
    std::shared_ptr<const ServerMonitor> monitor() const { return monitorFor(*m_session); }
    ServerMonitor::Capabilities capabilities() const { return monitor()->capabilities(); }
    /// The sections the monitor offers, in switcher order.
    QList<MonitorSection> sections() const;

    const QList<BackendActivity>& backends() const { return m_backends; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    const std::optional<QString>& actionFailure() const { return m_actionFailure; }
    const ServerMonitor::Access& access() const { return m_access; }
    const std::optional<QDateTime>& lastUpdated() const { return m_lastUpdated; }
    const QMap<QString, QString>& unanswered() const { return m_unanswered; }
    bool hideIdle() const { return m_hideIdle; }
    const QString& filter() const { return m_filter; }
    bool isPaused() const { return m_isPaused; }
    const QSet<QString>& selection() const { return m_selection; }
    const std::optional<BackendActivity>& pendingTermination() const {
        return m_pendingTermination;
    }
    /// The sessions poll's handle, none while it is stopped.
    std::shared_ptr<const Poller::Loop> pollTask() const { return m_poller.task(); }
    Poller& poller() { return m_poller; }
    MonitorSection section() const { return m_section; }

    void setHideIdle(bool hide);
    void setFilter(const QString& filter);
    void setPaused(bool paused);
    void setSelection(const QSet<QString>& selection);
    void setPendingTermination(std::optional<BackendActivity> row);
    void setActionFailure(std::optional<QString> failure);
    void setSection(MonitorSection section);
    /// Rows and unanswered nodes from elsewhere than a read (recorded rows in tests).
    void setBackends(QList<BackendActivity> rows, QMap<QString, QString> unanswered = {});
    /// The time of the last good read, for rows set from elsewhere.
    void setLastUpdated(std::optional<QDateTime> when);
    /// Cancels the running loop and clears the handle (what the pane does when the
    /// sessions section leaves the screen).
    void stop() override;

    /// Starts the poll loop unless a handle is set.
    void start() override;
    /// One read of the session list; a failure keeps the old rows and sets lastError.
    QCoro::Task<void> refresh();
    bool matches(const BackendActivity& row) const;
    QList<BackendActivity> visibleBackends() const;
    int activeCount() const;
    int idleInTransactionCount() const;
    int blockedCount() const;
    std::optional<BackendActivity> longestTransaction() const;
    /// "2 nodes didn’t answer (a, b); their clients aren’t shown."
    QString unansweredSummary() const;
    QCoro::Task<void> cancel(BackendActivity row);
    QCoro::Task<void> terminate(BackendActivity row);
    QCoro::Task<void> interrupt(BackendActivity row, bool terminate);

signals:
    /// Any observable field changed to a different value.
    void changed();

private:
    MonitorRunner runner() const;

    std::shared_ptr<DatabaseSession> m_session;
    QList<BackendActivity> m_backends;
    std::optional<QString> m_lastError;
    std::optional<QString> m_actionFailure;
    ServerMonitor::Access m_access;
    std::optional<QDateTime> m_lastUpdated;
    QMap<QString, QString> m_unanswered;
    bool m_hideIdle = true;
    QString m_filter;
    bool m_isPaused = false;
    QSet<QString> m_selection;
    std::optional<BackendActivity> m_pendingTermination;
    Poller m_poller;
    std::shared_ptr<LocksMonitorModel> m_locks;
    std::shared_ptr<TableStatsModel> m_tables;
    std::shared_ptr<StatementStatsModel> m_statements;
    std::shared_ptr<RedisNodesModel> m_nodes;
    std::shared_ptr<HealthCheckModel> m_health;
    MonitorSection m_section = MonitorSection::sessions;
};

/// The monitors' duration text: "250 ms", "12.3 s", "2m 5s", "1h 2m"; empty for none.
QString durationText(std::optional<double> seconds);
/// "Held by PID 4242 (psql), idle in transaction for 2m 5s": the engine's process label,
/// the application (else the user), the state and a transaction of a second or more.
QString holderText(const LockWait::Blocker& blocker, DatabaseEngine engine);
/// A duration in milliseconds: "0.50 ms", "12.3 ms", then durationText from 1000 ms on
/// ("1.0 s", "1m 30s"). Always a decimal point.
QString millisecondsText(double milliseconds);

} // namespace velto
