/*
 * Keeps a table from slot to owner in which each entry is an index into a list of addresses, so
 * table and list must change together. A layout read rebuilds both, while a single learned owner
 * changes one slot and marks the state stale. The queries read through the same indexes and treat
 * an entry that names no address as unowned.
 */
#include "RedisClient/cluster/ClusterState.h"

#include <QSet>

namespace velto {

namespace {
// Owner entries are signed 16-bit with -1 for no owner, which leaves the indexes 0 to 32767.
constexpr qsizetype maxAddresses = 32768;
}

// Each address taken from a layout is built here, so the text compares equal between the node
// table and the owner list. One spelled differently would count as another node.
QString ClusterState::nodeAddress(const RedisClusterTopology::Node& node, bool preferTLS,
                                  const QString& seedHost) {
    const QString host = node.endpoint.value_or(seedHost);
    return endpointText(host, node.preferredPort(preferTLS).value_or(0));
}

void ClusterState::applyTopology(const RedisClusterTopology& layout, bool preferTLS,
                                 const QString& seedHost) {
    topology = layout;
    // Cleared together with the addresses, because old indexes would point at the wrong nodes in
    // the new list. The reached node, open connections, unreachable marks and pin are left as they
    // are.
    owners.assign(16384, -1);
    addresses.clear();
    nodes.clear();
    for (const auto& node : layout.allNodes()) {
        nodes.insert(nodeAddress(node, preferTLS, seedHost), node);
    }
    QList<std::pair<RedisClusterTopology::Range, int16_t>> ranges;
    for (const auto& shard : layout.shards()) {
        if (shard.slotRanges.isEmpty()) {
            continue;
        }
        const auto primary = shard.primary();
        // A shard without a primary leaves its slots unowned. The limit also keeps the cast to 16
        // bits below from wrapping.
        if (!primary || addresses.size() >= maxAddresses) {
            continue;
        }
        const auto index = int16_t(addresses.size());
        addresses.append(nodeAddress(*primary, preferTLS, seedHost));
        // Here a range reaching outside the slots keeps the part inside them.
        for (const auto& range : shard.slotRanges) {
            ranges.append({{std::max<int64_t>(range.first, 0),
                            std::min<int64_t>(range.last, int64_t(owners.size()) - 1)},
                           index});
        }
    }
    fillSlotOwners(owners, ranges);
    isStale = false;
    readAt = Clock::now();
}

std::optional<QString> ClusterState::ownerAddress(int64_t slot) const {
    if (slot < 0 || slot >= int64_t(owners.size())) {
        return std::nullopt;
    }
    const int16_t index = owners[size_t(slot)];
    if (index < 0 || index >= addresses.size()) {
        return std::nullopt;
    }
    return addresses[index];
}

bool ClusterState::assignSlot(int64_t slot, const QString& address) {
    if (slot < 0 || slot >= int64_t(owners.size())) {
        return false;
    }
    qsizetype index = addresses.indexOf(address);
    if (index < 0) {
        // Refused before anything changes, so a failed call leaves owner table and address list as
        // they were.
        if (addresses.size() >= maxAddresses) {
            return false;
        }
        index = addresses.size();
        addresses.append(address);
    }
    owners[size_t(slot)] = int16_t(index);
    // One moved slot suggests that others moved too, and the node table isn't updated here, so a
    // full layout read is still due.
    isStale = true;
    return true;
}

QList<std::pair<int64_t, QString>> ClusterState::primaries() const {
    QList<std::pair<int64_t, QString>> out;
    QSet<QString> seen;
    // Walks the slots upward, so the first sight of an address is its lowest slot. If A owns 0–100
    // and 200 and B owns 101–199, the result is (0, A), (101, B).
    for (size_t s = 0; s < owners.size(); ++s) {
        const int16_t index = owners[s];
        if (index < 0 || index >= addresses.size()) {
            continue;
        }
        const QString& address = addresses[index];
        if (!seen.contains(address)) {
            seen.insert(address);
            out.append({int64_t(s), address});
        }
    }
    if (out.isEmpty() && reachedAddress) {
        out.append({0, *reachedAddress});
    }
    return out;
}

QStringList ClusterState::primaryAddresses() const {
    QStringList out;
    for (const auto& entry : primaries()) {
        out << entry.second;
    }
    return out;
}

bool ClusterState::isStrayConnection(const QString& address) const {
    // Before the first layout read there is nothing to judge by, so no connection counts as stray.
    return topology && !nodes.contains(address) && (!pin || pin->address != address);
}

bool ClusterState::knowsAddress(const QString& address) const {
    return nodes.contains(address) || addresses.contains(address) ||
           (reachedAddress && *reachedAddress == address);
}

} // namespace velto
