#pragma once

// The Redis side of the server monitors: the clients of a server, or of every node of a
// cluster, as session rows; the statements that unblock or end one client; and the
// cluster's node table. It reaches the server only through the runner it is given.

#include "ClientCore/PGError.h"
#include "VeltoCore/monitor/ServerMonitor.h"

#include <QMap>
#include <QSet>

namespace velto {

class RedisMonitor final : public ServerMonitor {
public:
    /// `cluster`: the session reached a Redis Cluster, whose every node lists its clients.
    /// `multiSectionInfo`: INFO takes several sections in one request (Redis 7 on).
    RedisMonitor(bool cluster, bool multiSectionInfo);

    Capabilities capabilities() const override;
    /// Active rows first, then by node and id. A cluster's failed nodes go to
    /// `unanswered`; when no node gave a client and some failed, throws noAnswerError.
    QCoro::Task<Sessions> sessions(Access& access, MonitorRunner run) const override;
    /// Cancelling unblocks the client (CLIENT UNBLOCK id ERROR); ending kills it.
    Interrupt interrupt(const BackendActivity& row, bool terminate) const override;
    /// CLUSTER NODES and the INFO of every node at once, in display order.
    QCoro::Task<QList<RedisNodeActivity>> clusterNodes(QMap<QString, QString> knownNodes,
                                                       MonitorRunner run) const override;

    // ---- The statements and their readings, apart for recorded results ----

    using ClientLine = QMap<QString, QString>;

    /// The client lines of a CLIENT LIST result, split into columns or raw text.
    static QList<ClientLine> clientFields(const PGStatementResult& result);
    static BackendActivity backendActivity(const ClientLine& fields);
    /// The node statement that unblocks (CLIENT UNBLOCK id ERROR) or ends (CLIENT KILL ID id).
    static QString killStatement(int32_t id, bool unblock, const QString& node);
    /// "The cluster’s nodes couldn’t be read: nothing answered CLUSTER NODES or INFO."
    static QString nothingAnsweredMessage();
    /// The error of the node with the smallest address; `unanswered` must not be empty.
    static PGError noAnswerError(const QMap<QString, QString>& unanswered, const QString& command);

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

    static QList<ListedNode> listedNodes(const QString& text);
    /// The keys= count of a keyspace value.
    static std::optional<int64_t> keyCount(const QString& keyspace);
    /// The build of the node rows from the two answers, apart for recorded results. `nodes`
    /// is none when CLUSTER NODES failed.
    static QList<RedisNodeActivity>
    buildNodeActivity(const QMap<QString, QString>& knownNodes, const PGStatementResult& info,
                      const std::optional<PGStatementResult>& nodes);

private:
    bool m_cluster;
    bool m_multiSectionInfo;
    Capabilities m_capabilities;
};

} // namespace velto
