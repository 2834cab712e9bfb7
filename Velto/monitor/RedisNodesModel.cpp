/*
 * Keeps the node rows that the poller reads from the session and tells the pane about changes
 * through signals. Values go through assign, so a signal follows when assign reports a change; the
 * time of the last good read is stamped and announced each time. A poll pass goes from the poller
 * through shouldSkipPoll and step to refresh, whose coroutine may outlive the model and so touches
 * members after an await only while its QPointer still holds.
 */
#include "Velto/monitor/RedisNodesModel.h"

#include "Velto/monitor/PaneSupport.h"

#include "ClientCore/PGError.h"
#include "VeltoCore/monitor/RedisMonitor.h"
#include "VeltoCore/monitor/ServerMonitor.h"
#include "VeltoCore/session/DatabaseSession.h"

namespace velto {

using MonitorPane::assign;

RedisNodesModel::RedisNodesModel(std::shared_ptr<DatabaseSession> session, QObject* parent)
    : QObject(parent), m_session(std::move(session)) {}

void RedisNodesModel::setPaused(bool paused) {
    if (assign(m_isPaused, paused)) {
        emit isPausedChanged();
    }
}

void RedisNodesModel::setSelection(const QSet<QString>& selection) {
    if (assign(m_selection, selection)) {
        emit selectionChanged();
    }
}

void RedisNodesModel::setNodes(QList<RedisNodeActivity> nodes) {
    if (assign(m_nodes, std::move(nodes))) {
        emit nodesChanged();
    }
}

// The counts test different fields, so they can overlap: a primary whose link is down counts here
// and in failingCount. A role other than the two names counts in neither role total.
int RedisNodesModel::primaryCount() const {
    return int(std::count_if(m_nodes.begin(), m_nodes.end(),
                             [](const RedisNodeActivity& n) { return n.role == u"primary"; }));
}

int RedisNodesModel::replicaCount() const {
    return int(std::count_if(m_nodes.begin(), m_nodes.end(),
                             [](const RedisNodeActivity& n) { return n.role == u"replica"; }));
}

int RedisNodesModel::failingCount() const {
    return int(std::count_if(m_nodes.begin(), m_nodes.end(),
                             [](const RedisNodeActivity& n) { return n.link != u"connected"; }));
}

std::optional<QString> RedisNodesModel::reachedAddress() const {
    for (const RedisNodeActivity& node : m_nodes) {
        if (node.isReached) {
            return node.address;
        }
    }
    if (const auto& cluster = m_session->redisCluster()) {
        return cluster->reached;
    }
    return std::nullopt;
}

QCoro::Task<void> RedisNodesModel::refresh() {
    QPointer<RedisNodesModel> self(this);
    // The session is copied before the first await, because the last await needs it even if the
    // model is gone by then.
    std::shared_ptr<DatabaseSession> session = m_session;
    const QMap<QString, QString> ids = co_await session->clusterNodeIDs();
    const std::shared_ptr<const ServerMonitor> monitor = monitorFor(*session);
    const MonitorRunner run = metaRunner(session);
    std::optional<QList<RedisNodeActivity>> rows;
    std::exception_ptr failure;
    try {
        rows = co_await monitor->clusterNodes(ids, run);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        if (rows) {
            if (assign(m_nodes, std::move(*rows))) {
                emit nodesChanged();
            }
            if (assign(m_lastError, std::optional<QString>())) {
                emit lastErrorChanged();
            }
            // Stamped on success only: after a failure the rows and this time stay, so the pane
            // can say how old its rows are.
            m_lastUpdated = QDateTime::currentDateTime();
            emit lastUpdatedChanged();
        } else {
            const PGError error = PGError::from(failure);
            // Every node gone takes the session's connection with it: that is the cluster
            // not answering, not a pane that was never connected.
            const QString message =
                error.isConnectionError() ? RedisMonitor::nothingAnsweredMessage() : error.message;
            if (assign(m_lastError, std::optional<QString>(message))) {
                emit lastErrorChanged();
            }
        }
    }
    // After a failure too: the connection details and reachedAddress follow the pane.
    co_await session->refreshRedisCluster();
}

void RedisNodesModel::start() {
    using namespace std::chrono_literals;
    QPointer<RedisNodesModel> self(this);
    m_poller.start(2s, shouldSkipPoll(self), pollStep(self));
}

void RedisNodesModel::stop() {
    m_poller.stop();
}

std::function<bool()> RedisNodesModel::shouldSkipPoll(QPointer<RedisNodesModel> model) {
    return [model] { return !model || model->isPaused(); };
}

std::function<QCoro::Task<void>()> RedisNodesModel::pollStep(QPointer<RedisNodesModel> model) {
    // The lambda is no coroutine itself: step takes the pointer by value, so the coroutine frame
    // has its own copy instead of reaching into the closure.
    return [model] { return step(model); };
}

QCoro::Task<void> RedisNodesModel::step(QPointer<RedisNodesModel> model) {
    if (!model) {
        co_return;
    }
    co_await model->refresh();
}

} // namespace velto
