#pragma once

// A catalog's relations as lists show them: per schema in the catalog's order, partitions
// left out, sorted as a file browser sorts names, with each name case-folded for matching.
// Sorting 20,000 names by collation takes longer than a frame, so the session makes this
// off the main thread beside each catalog it publishes, and the sidebar and the palette read
// it instead of sorting again. Immutable once made; any thread may read it.

#include "VeltoCore/catalog/Catalog.h"

#include <QList>
#include <QStringList>

namespace velto {

struct CatalogListing {
    struct Schema {
        CatalogSchema schema;
        QList<CatalogRelation> relations; ///< relationsInSchema(schema.oid, false)
        QStringList foldedNames;          ///< relations[i].name.toCaseFolded()
        int tables = 0;                   ///< count()'s tally over relations
        int views = 0;
    };
    QList<Schema> schemas;
    qsizetype relationCount = 0; ///< over every schema

    /// One pass over the relations and one collation key per name; the order is exactly
    /// relationsInSchema's.
    static CatalogListing make(const Catalog& catalog);
    /// Tallies a relation as a summary counts it: tables and partitioned tables as tables,
    /// views and materialized views as views, anything else not at all.
    static void count(RelationKind kind, int& tables, int& views);
};

} // namespace velto
