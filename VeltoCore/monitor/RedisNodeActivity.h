#pragma once

// One row of a Redis Cluster's node table: a node's address, role, slots and readings.

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace velto {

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

} // namespace velto
