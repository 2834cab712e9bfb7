#pragma once

// The client's picture of a cluster's layout: shards with their slot ranges and nodes,
// and the owning shard of each of the 16384 slots, read from CLUSTER SHARDS or CLUSTER
// SLOTS. Plain values; what can't be read is left out, and only a reply with more slot
// ranges than there are slots is refused (thrown), since no cluster sends one.

#include "RedisClient/protocol/RedisValue.h"

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace velto {

/// host:port, the host in square brackets when it holds a ":" (IPv6). The one text form
/// by which addresses are stored, compared and shown.
QString endpointText(const QString& host, int64_t port);
/// Contains ":", or is non-empty and only numeric characters and ".".
bool looksLikeIPAddress(const QString& text);

class RedisClusterTopology {
public:
    struct Node {
        enum class Role { primary, replica };

        QString id;
        std::optional<QString> endpoint;
        std::optional<QString> ip;
        std::optional<QString> hostname;
        std::optional<int64_t> port;
        std::optional<int64_t> tlsPort;
        Role role = Role::replica;
        QString health = QStringLiteral("online");
        std::optional<int64_t> replicationOffset;

        /// Whether the layout calls the node failed: "failed" as documented, or "fail" as
        /// Redis 7.0 sends it.
        bool isFailed() const {
            return health.compare(QStringLiteral("failed"), Qt::CaseInsensitive) == 0 ||
                   health.compare(QStringLiteral("fail"), Qt::CaseInsensitive) == 0;
        }

        /// TLS: tlsPort, else port; plain: port, else tlsPort.
        std::optional<int64_t> preferredPort(bool tls) const;
        /// One entry of a CLUSTER SHARDS shard's "nodes"; none without any port.
        static std::optional<Node> parseShardsNode(const RedisValue& value);
        /// One node of a CLUSTER SLOTS entry at position `position` (0: the primary).
        static std::optional<Node> parseSlotsNode(int64_t position, const RedisValue& value);

        bool operator==(const Node&) const = default;
    };

    struct Range {
        int64_t first = 0;
        int64_t last = 0;
        bool operator==(const Range&) const = default;
    };

    struct Shard {
        QList<Range> slotRanges; ///< `slots` (a Qt keyword); sorted by first slot (stable)
        QList<Node> nodes;       ///< in the server's order

        Shard() = default;
        Shard(QList<Range> ranges, QList<Node> nodes);

        /// The first primary not failed (isFailed), else the first primary, else none.
        std::optional<Node> primary() const;
        QList<Node> replicas() const;
        int64_t slotCount() const;
        std::optional<int64_t> firstSlot() const;

        bool operator==(const Shard&) const = default;
    };

    RedisClusterTopology();
    /// Sorts the shards by first slot (shards without ranges last, stable) and fills the
    /// owners; a range reaching outside 0…16383 owns nothing; later shards win overlaps.
    explicit RedisClusterTopology(QList<Shard> shards);

    /// Of a CLUSTER SHARDS reply; none for an error reply or a reply without elements.
    /// Throws connectionFailed for more than 16384 ranges in all.
    static std::optional<RedisClusterTopology> parseShards(const RedisValue& reply);
    /// Of a CLUSTER SLOTS reply; entries of one primary gathered into one shard.
    /// Throws connectionFailed for more than 16384 ranges in all.
    static std::optional<RedisClusterTopology> parseSlots(const RedisValue& reply);

    const QList<Shard>& shards() const { return m_shards; }
    /// 16384 entries: the owning shard's index, or -1.
    const std::vector<int16_t>& owners() const { return m_owners; }

    std::optional<int64_t> ownerIndex(int64_t slot) const;
    std::optional<Shard> shardForSlot(int64_t slot) const;
    bool coversAllSlots() const;
    QList<Shard> servingShards() const;
    QList<Node> allNodes() const;
    std::optional<Node> nodeWithID(const QString& id) const;
    /// The primary of each serving shard that has one.
    QList<Node> primaries() const;
    int64_t replicaCount() const;

    bool operator==(const RedisClusterTopology&) const = default;

private:
    QList<Shard> m_shards;
    std::vector<int16_t> m_owners;
};

/// Sets owners[s] (of 16384) for each slot s of the ranges, given in order with their owners; a
/// later range wins the slots it shares with an earlier one, and ranges outside 0…16383 are
/// skipped. Each slot is written once, however many ranges overlap it.
void fillSlotOwners(std::vector<int16_t>& owners,
                    const QList<std::pair<RedisClusterTopology::Range, int16_t>>& ranges);

} // namespace velto
