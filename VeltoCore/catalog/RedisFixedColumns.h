#pragma once

// The columns every Redis key relation has besides the fields of hash keys. The catalog
// loader refuses hash fields of these names; completion, the schema digest and the
// edit statements use the same set to tell hash field columns from fixed ones.

#include <QSet>
#include <QString>

namespace velto {

/// "key", "type", "ttl", "size", "value"; built once (safe under concurrent first use).
inline const QSet<QString>& redisFixedColumns() {
    static const QSet<QString> names = {QStringLiteral("key"), QStringLiteral("type"),
                                        QStringLiteral("ttl"), QStringLiteral("size"),
                                        QStringLiteral("value")};
    return names;
}

} // namespace velto
