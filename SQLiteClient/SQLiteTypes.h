#pragma once

// PostgreSQL type numbers for SQLite columns, so results of every engine are read the
// same way. The catalog loader uses the same mapping: changing it changes OIDs that
// other parts compare.

#include "ClientCore/TypeOID.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace velto::SQLiteTypes {

inline constexpr uint32_t integer = TypeOID::int8;
inline constexpr uint32_t real = TypeOID::float8;
inline constexpr uint32_t numeric = TypeOID::numeric;
inline constexpr uint32_t text = TypeOID::text;
inline constexpr uint32_t blob = TypeOID::bytea;

/// The type OID of a column: by SQLite's affinity rules on the declared type when there is
/// one, else by the storage class (1 INTEGER, 2 FLOAT, 3 TEXT, 4 BLOB, 5 NULL; absent: text).
uint32_t typeOID(const std::optional<QString>& declaredType, std::optional<int> storageClass);

} // namespace velto::SQLiteTypes
