#pragma once

// Shared by SQLite's in-place statements and its table rebuild: how a draft's columns
// compare with the loaded ones. Private to the structure folder.

#include "VeltoCore/sqlite/SQLiteCreateTable.h"
#include "VeltoCore/structure/StructureSQL.h"

#include <QHash>
#include <QList>
#include <QUuid>

#include <optional>

namespace velto::StructureSQL::detail {

struct SQLiteColumnClasses {
    QHash<QUuid, ColumnDesign> originals; ///< the loaded columns by id
    QList<ColumnDesign> modified;         ///< kept and changed, in draft order
    QList<ColumnDesign> added;            ///< new and kept, in draft order
    QList<ColumnDesign> dropped;          ///< each the loaded column, in draft order
};

SQLiteColumnClasses sqliteColumnClasses(const TableDesign& original, const TableDesign& draft);

/// The rebuild of the table under a temporary name, or the one Problem that stops it.
SQLiteChange sqliteRebuild(const TableDesign& original, const TableDesign& draft,
                           const SQLiteColumnClasses& classes,
                           const std::optional<SQLiteCreateTable>& parsed);

} // namespace velto::StructureSQL::detail
