#pragma once

// Whether a finished statement's result can be edited in place, and how: the one table its
// columns come from, that table's key columns, and for each result column the table column
// it edits. Pure: reads the result's columns, the statement's classification and a catalog.
//
// Matching uses only the table OIDs and column numbers the server reported, never names,
// so an aliased column edits its table column and a same-named expression edits nothing.

#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/catalog/CatalogColumn.h"
#include "VeltoCore/catalog/CatalogRelation.h"

#include "ClientCore/PGColumn.h"
#include "sql/analysis/StatementClassification.h"

#include <QList>

#include <optional>

namespace velto {

struct ResultMapping {
    CatalogRelation relation;                    ///< the one table the result is edited in
    QList<CatalogColumn> tableColumns;           ///< all its catalog columns
    QList<CatalogColumn> identity;               ///< its key columns
    QList<std::optional<CatalogColumn>> columns; ///< per result column: the column it edits

    /// The mapping of a result, or none when it can't be edited: not a reading query (verb
    /// SELECT, WITH, TABLE, VALUES or FIND), no columns, no catalog, or not exactly one
    /// source table that is a table (or partitioned table) with key columns all present in
    /// the result. A join that shows the keys of two tables has two candidates: none.
    static std::optional<ResultMapping> make(const StatementClassification& classification,
                                             const QList<PGColumn>& resultColumns,
                                             const Catalog* catalog);

    bool operator==(const ResultMapping&) const = default;
};

} // namespace velto
