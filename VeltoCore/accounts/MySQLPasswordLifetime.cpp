/*
 * Reads a stored lifetime as one of three policies and writes a policy as its PASSWORD EXPIRE
 * clause.
 */
#include "VeltoCore/accounts/MySQLPasswordLifetime.h"

#include <QHashFunctions>

namespace velto {

MySQLPasswordLifetime MySQLPasswordLifetime::fromStored(const std::optional<int64_t>& stored) {
    if (!stored || *stored < 0) {
        return serverDefault();
    }
    // Negative values are gone by now, so this splits 0 from the positive day counts.
    return *stored == 0 ? never() : ofDays(*stored);
}

QString MySQLPasswordLifetime::clause() const {
    switch (kind) {
    case Kind::serverDefault:
        return QStringLiteral("PASSWORD EXPIRE DEFAULT");
    case Kind::never:
        return QStringLiteral("PASSWORD EXPIRE NEVER");
    case Kind::days:
        break;
    }
    // Reached for Kind::days, the one kind whose number matters: 90 gives INTERVAL 90 DAY.
    return QStringLiteral("PASSWORD EXPIRE INTERVAL ") + QString::number(days) +
           QStringLiteral(" DAY");
}

size_t qHash(const MySQLPasswordLifetime& lifetime, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, int(lifetime.kind));
    return combine(seed, qint64(lifetime.days));
}

} // namespace velto
