#pragma once

// What a root connection knows of the cluster behind it: the owner of each of the 16384
// slots, the nodes of the last layout read, the node it reached itself, its connections
// to the other nodes and those that recently failed to open. A plain value, read and
// changed only on the owning connection's queue.

#include "RedisClient/cluster/RedisClusterTopology.h"
#include "RedisClient/protocol/RedisCommand.h"

#include "ClientCore/BootClock.h"

#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velto {

class RedisConnection;

/// CLOCK_BOOTTIME as a std::chrono clock: it keeps counting while the computer sleeps,
/// so a node marked unreachable before a sleep is not left alone for longer after it.
struct ContinuousClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ContinuousClock>;
    static constexpr bool is_steady = true;
    static time_point now() { return time_point(BootInstant::now().sinceBoot()); }
};

struct ClusterState {
    using Clock = ContinuousClock;

    struct Pin {
        QString address;
        int64_t slot = 0;
        QByteArray key;
        std::shared_ptr<RedisConnection> connection;
    };

    std::optional<RedisClusterTopology> topology;
    std::vector<int16_t> owners = std::vector<int16_t>(16384, -1); ///< index into addresses
    QStringList addresses;
    QHash<QString, RedisClusterTopology::Node> nodes; ///< every node of the layout
    std::optional<QString> reachedAddress;
    QHash<QString, std::shared_ptr<RedisConnection>> connections;
    bool reachesThroughSeedHost = false;
    QHash<QString, Clock::time_point> unreachable; ///< left alone until then
    bool isStale = false;
    Clock::time_point readAt = Clock::now();
    QList<RedisCommand> deferred;
    std::optional<Pin> pin;
    bool multiSent = false;

    /// The address a layout node is reached at: its endpoint (else the seed host) and
    /// its TLS or plain port (else the other, else 0).
    static QString nodeAddress(const RedisClusterTopology::Node& node, bool preferTLS,
                               const QString& seedHost);

    /// Replaces owners, addresses and nodes from the layout; clears isStale.
    void applyTopology(const RedisClusterTopology& layout, bool preferTLS, const QString& seedHost);
    std::optional<QString> ownerAddress(int64_t slot) const;
    /// Records one owner learned outside a layout read; marks the state stale. Refuses
    /// (returns false) a 32769th address, which an owner entry can't name.
    bool assignSlot(int64_t slot, const QString& address);
    /// One (lowest slot, address) per distinct owner, in slot order; without owners the
    /// reached node at slot 0 when known.
    QList<std::pair<int64_t, QString>> primaries() const;
    QStringList primaryAddresses() const;
    /// A kept connection whose node the layout no longer lists (never the pinned one).
    bool isStrayConnection(const QString& address) const;
    /// Whether the address is one this cluster's layout (or owners) names.
    bool knowsAddress(const QString& address) const;
};

} // namespace velto
