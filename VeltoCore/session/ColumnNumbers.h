#pragma once

// Column numbering handed from a loaded catalog to the engine connections that number
// their result columns themselves (MySQL and SQL Server by lower-cased name, MongoDB by
// field name as written), and the declared length of a PostgreSQL type name.

#include "VeltoCore/catalog/Catalog.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

/// Relation OID to (column name to column number); every relation of the catalog has an
/// entry, an empty one when it has no columns.
using ColumnNumberMap = QHash<OID, QHash<QString, int16_t>>;

namespace ColumnNumbers {

/// Names lower-cased; of two columns with the same lower-cased name the first in column
/// order keeps its number (MySQL, SQL Server).
ColumnNumberMap byLowerCasedName(const Catalog& catalog);
/// Names as written; of two columns with the same name the later one wins (MongoDB).
ColumnNumberMap byFieldName(const Catalog& catalog);

} // namespace ColumnNumbers

/// The length in "character varying(255)", "bit(8)" and the like; absent for any other
/// name, for arrays ("…[]") and for a missing or malformed number. Case-sensitive.
std::optional<int64_t> declaredLength(const QString& typeName);

} // namespace velto
