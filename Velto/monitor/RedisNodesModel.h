#pragma once

// The state of the monitor's Nodes pane: one row per node of the session's Redis Cluster
// (or the one node of a standalone server), read every two seconds while the pane is on
// screen, with the last failure, the time of the last good read, a pause flag and the
// table's selection (rows are named by their address). Main thread only.

#include "Velto/monitor/PolledModel.h"
#include "Velto/monitor/Poller.h"
#include "VeltoCore/monitor/RedisNodeActivity.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace velto {

class DatabaseSession;

class RedisNodesModel : public QObject, public PolledModel {
    Q_OBJECT
public:
    explicit RedisNodesModel(std::shared_ptr<DatabaseSession> session, QObject* parent = nullptr);

    const std::shared_ptr<DatabaseSession>& session() const { return m_session; }
    const QList<RedisNodeActivity>& nodes() const { return m_nodes; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    const std::optional<QDateTime>& lastUpdated() const { return m_lastUpdated; }
    bool isPaused() const { return m_isPaused; }
    const QSet<QString>& selection() const { return m_selection; }

    void setPaused(bool paused);
    void setSelection(const QSet<QString>& selection);
    /// Rows from elsewhere than a read (recorded rows in tests and snapshots).
    void setNodes(QList<RedisNodeActivity> nodes);

    int primaryCount() const;
    int replicaCount() const;
    /// Nodes whose link is anything but "connected".
    int failingCount() const;
    /// The node marked reached, else the session's cluster summary's reached address.
    std::optional<QString> reachedAddress() const;

    /// The poll loop's holder.
    Poller& poller() { return m_poller; }
    /// Reads at once, then 2 seconds after each read ends, skipping reads while paused; a
    /// running poller is left alone.
    void start() override;
    void stop() override;
    /// One read of the nodes; a failure keeps the rows and sets lastError; the session's
    /// cluster summary is read again either way. Never throws.
    QCoro::Task<void> refresh();
    /// The poller's skip test: true once the model is gone, else isPaused.
    static std::function<bool()> shouldSkipPoll(QPointer<RedisNodesModel> model);
    /// The poller's refresh: nothing once the model is gone.
    static std::function<QCoro::Task<void>()> pollStep(QPointer<RedisNodesModel> model);

signals:
    void nodesChanged();
    void lastErrorChanged();
    void lastUpdatedChanged();
    void isPausedChanged();
    void selectionChanged();

private:
    static QCoro::Task<void> step(QPointer<RedisNodesModel> model);

    std::shared_ptr<DatabaseSession> m_session;
    QList<RedisNodeActivity> m_nodes;
    std::optional<QString> m_lastError;
    std::optional<QDateTime> m_lastUpdated;
    bool m_isPaused = false;
    QSet<QString> m_selection;
    Poller m_poller;
};

} // namespace velto
