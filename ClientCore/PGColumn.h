#pragma once

#include "ClientCore/TypeOID.h"

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace velto {

/// A result column, described with PostgreSQL type numbers whatever the engine.
struct PGColumn {
    PGColumn() = default;
    explicit PGColumn(QString name, uint32_t typeOID = TypeOID::text, int32_t typeModifier = -1,
                      uint32_t tableOID = 0, std::optional<int16_t> tableColumn = std::nullopt)
        : name(std::move(name)), typeOID(typeOID), typeModifier(typeModifier), tableOID(tableOID),
          tableColumn(tableColumn) {}

    QString name;                       ///< The column name as the server reports it.
    uint32_t typeOID = 0;               ///< PostgreSQL type OID (ClientCore/TypeOID.h).
    int32_t typeModifier = -1;          ///< Type modifier; -1 when there is none.
    uint32_t tableOID = 0;              ///< Source table OID; 0 when not a plain table column.
    std::optional<int16_t> tableColumn; ///< Column number in that table (from 1), if any.

    bool operator==(const PGColumn&) const = default;
};

inline size_t qHash(const PGColumn& c, size_t seed = 0) {
    return qHashMulti(seed, c.name, c.typeOID, c.typeModifier, c.tableOID,
                      c.tableColumn ? int(*c.tableColumn) : -100000);
}

} // namespace velto
