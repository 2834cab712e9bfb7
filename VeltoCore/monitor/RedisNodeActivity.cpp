/*
 * Turns a node's closed slot ranges into a total and a display text, both computed anew on each
 * call.
 */
#include "VeltoCore/monitor/RedisNodeActivity.h"

#include <QStringList>

namespace velto {

int64_t RedisNodeActivity::slotCount() const {
    int64_t count = 0;
    for (const auto& [low, high] : slotRanges) {
        // Both ends count: 0-5460 gives 5461 slots, 5461-5461 gives one.
        count += high - low + 1;
    }
    return count;
}

QString RedisNodeActivity::slotsText() const {
    QStringList parts;
    for (const auto& [low, high] : slotRanges) {
        parts.append(low == high ? QString::number(low)
                                 : QString::number(low) + QLatin1Char('-') + QString::number(high));
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace velto
