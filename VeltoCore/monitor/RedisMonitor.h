#pragma once

// The Redis side of the server monitors: the clients of a server, or of every node of a
// cluster, as session rows; the statements that unblock or end one client; and the
// cluster's node table. It holds no state and reaches the server only through `run`.

#include "ClientCore/PGError.h"
#include "VeltoCore/monitor/MonitorRows.h"
#include "VeltoCore/monitor/MonitorRunner.h"

#include <QMap>
#include <QSet>

#include <utility>

namespace velto {

/// One row of the cluster nodes pane.
struct RedisNodeActivity {
    QString address;
    QString nodeID;
    QString role = QStringLiteral("primary"); ///< "primary" or "replica"
    /// The hash slots served, as closed ranges (named slotRanges: Qt takes the word slots).
    QList<std::pair<int64_t, int64_t>> slotRanges;
    std::optional<QString> primary; ///< a replica's primary address
    std::optional<int64_t> keys;
    std::optional<int64_t> memory;
    std::optional<int64_t> opsPerSecond;
    std::optional<int64_t> clients;
    QString link = QStringLiteral("connected");
    bool slotsKnown = true;
    bool isReached = false;
    std::optional<QString> problem;

    RedisNodeActivity() = default;
    explicit RedisNodeActivity(QString address) : address(std::move(address)) {}

    int64_t slotCount() const;
    /// "0-5460, 5461".
    QString slotsText() const;

    bool operator==(const RedisNodeActivity&) const = default;
};

namespace RedisMonitor {

using ClientLine = QMap<QString, QString>;

/// The client lines of a CLIENT LIST result, split into columns or raw text.
QList<ClientLine> clientFields(const PGStatementResult& result);
BackendActivity backendActivity(const ClientLine& fields);
/// Active rows first, then by node and id. A cluster's failed nodes go to `unanswered`;
/// when no node gave a client and some failed, throws noAnswerError.
QCoro::Task<QList<BackendActivity>> sessions(bool allNodes, QMap<QString, QString>& unanswered,
                                             MonitorRunner run);
QCoro::Task<QList<BackendActivity>> sessions(bool allNodes, MonitorRunner run);
/// The node statement that unblocks (CLIENT UNBLOCK id ERROR) or ends (CLIENT KILL ID id).
QString killStatement(int32_t id, bool unblock, const QString& node);
/// The error of the node with the smallest address; `unanswered` must not be empty.
PGError noAnswerError(const QMap<QString, QString>& unanswered, const QString& command);

/// One line of CLUSTER NODES.
struct ListedNode {
    QString id;
    QString address;
    QSet<QString> flags;
    std::optional<QString> primaryID;
    QString link;
    QList<std::pair<int64_t, int64_t>> slotRanges;

    /// None for a line of fewer than 8 words.
    static std::optional<ListedNode> fromLine(const QString& line);
    /// "failed", "failing", "connected" or the link word.
    QString linkText() const;

    bool operator==(const ListedNode&) const = default;
};

QList<ListedNode> listedNodes(const QString& text);
/// The keys= count of a keyspace value.
std::optional<int64_t> keyCount(const QString& keyspace);
/// The node table: CLUSTER NODES and the INFO of every node at once, in display order.
QCoro::Task<QList<RedisNodeActivity>> nodeActivity(QMap<QString, QString> knownNodes,
                                                   bool multiSectionInfo, MonitorRunner run);
/// The build of the rows from the two answers, apart for recorded results. `nodes` is
/// none when CLUSTER NODES failed.
QList<RedisNodeActivity> buildNodeActivity(const QMap<QString, QString>& knownNodes,
                                           const PGStatementResult& info,
                                           const std::optional<PGStatementResult>& nodes);

} // namespace RedisMonitor

} // namespace velto
