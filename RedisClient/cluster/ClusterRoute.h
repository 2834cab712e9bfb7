#pragma once

// Where a command runs on a cluster: one slot's owner, split over slots, every node,
// the reached node, one primary, or the cluster-wide SCAN and RANDOMKEY walks. Routing
// is a pure decision over the command, the server's command table and the cluster
// state; the table lookup and COMMAND GETKEYS come in as functions, so the connection
// supplies its own link and tests supply a table.

#include "RedisClient/cluster/ClusterState.h"
#include "RedisClient/cluster/RedisSplit.h"
#include "RedisClient/protocol/RedisCommand.h"
#include "RedisClient/protocol/RedisCommandTable.h"

#include <functional>
#include <optional>
#include <variant>

namespace velto {

struct ClusterRoute {
    struct Slot {
        int64_t slot = 0;
        bool operator==(const Slot&) const = default;
    };
    struct Split {
        RedisSplit split;
        bool operator==(const Split&) const = default;
    };
    struct EveryNode {
        bool replicas = false;
        std::optional<RedisCommandInfo::ResponsePolicy> policy;
        bool separate = false;
        bool operator==(const EveryNode&) const = default;
    };
    struct Reached {
        bool operator==(const Reached&) const = default;
    };
    struct AnyPrimary {
        bool operator==(const AnyPrimary&) const = default;
    };
    struct Scan {
        bool operator==(const Scan&) const = default;
    };
    struct RandomKey {
        bool operator==(const RandomKey&) const = default;
    };
    using Value = std::variant<Slot, Split, EveryNode, Reached, AnyPrimary, Scan, RandomKey>;

    Value value;
    bool operator==(const ClusterRoute&) const = default;
};

namespace ClusterRouting {

/// The command-table entry (may ask the server; throws what the lookup throws).
using SpecLookup = std::function<std::optional<RedisCommandInfo>(const RedisCommand&)>;
/// COMMAND GETKEYS with the command's arguments: the reply, or a thrown transport error.
using GetKeys = std::function<RedisValue(const QList<RedisArgument>&)>;

/// The keys of a command: by the table's key positions, else COMMAND GETKEYS when the
/// entry can't place them, else by name.
QList<RedisArgument> commandKeys(const RedisCommand& command,
                                 const std::optional<RedisCommandInfo>& entry,
                                 const GetKeys& getKeys);
/// Throws the lookup's and GETKEYS' errors and the cross-slot refusal.
ClusterRoute route(const RedisCommand& command, const SpecLookup& lookup, const GetKeys& getKeys);
/// The reached node while it owns slots, else the first owner in slot order.
std::optional<QString> anyPrimaryAddress(const ClusterState& state);
/// Where a redirect points: its host, else the sender's, the reached node's or the
/// seed host; with its port.
QString redirectTarget(const std::optional<QString>& host, int64_t port,
                       const std::optional<QString>& sender, const ClusterState* state,
                       const QString& seedHost);

} // namespace ClusterRouting

} // namespace velto
