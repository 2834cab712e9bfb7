/*
 * Derives the change count and the blocking message from the change set and refused cells a
 * subclass reports, computing both afresh on each call.
 */
#include "VeltoCore/changes/PendingValueEdits.h"

namespace velto {

PendingValueEdits::~PendingValueEdits() = default;

int64_t PendingValueEdits::changeCount() const {
    return changes().changedRowCount();
}

std::optional<QString> PendingValueEdits::blockingMessage() const {
    return refusedValuesMessage(refusedValueMessages().size());
}

std::optional<QString> PendingValueEdits::refusedValuesMessage(int64_t count) {
    if (count <= 0) {
        return std::nullopt;
    }
    // 1 gives “1 value won’t be accepted”, 3 gives “3 values won’t be accepted”.
    return QString::number(count) + QStringLiteral(" value") +
           (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" won’t be accepted");
}

} // namespace velto
