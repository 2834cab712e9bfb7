#pragma once

#include "VeltoCore/catalog/CatalogHash.h"
#include "VeltoCore/catalog/CatalogKinds.h"
#include "VeltoCore/catalog/CatalogSchema.h"
#include "sql/SQLDialect.h"

#include <QString>

#include <optional>

namespace velto {

/// A table, view or one of their kin. Identified in lists by `oid`; equality
/// covers every field, `dialect` included.
struct CatalogRelation {
    OID oid = 0;
    OID schemaOID = 0;
    QString schemaName;
    QString name;
    RelationKind kind = RelationKind::table;
    std::optional<qint64> estimatedRows; ///< absent when the server has no estimate
    std::optional<QString> comment;
    QString owner;
    bool isPartition = false;
    std::optional<OID> parentOID; ///< the table it inherits from or is a partition of
    bool rowLevelSecurity = false;
    SQLDialect dialect = SQLDialect::postgres; ///< how its names are quoted

    /// A placeholder relation in `schema`: oid 0, empty name, kind table, nothing else set.
    static CatalogRelation placeholder(const CatalogSchema& schema, SQLDialect dialect);

    bool operator==(const CatalogRelation&) const = default;
};

/// The relation's name as written in SQL of its dialect: SQLite's "main" tables without
/// their schema, everything else schema.name quoted per part. Stable from run to run: it
/// keys the per-table memories.
QString quotedName(const CatalogRelation& relation);
/// The relation's name in a statement the app runs on it: schema.name quoted per part on
/// every engine, SQLite's "main" included, where a bare name finds a TEMP table of the same
/// name first. Never a key (quotedName is).
QString schemaQualifiedName(const CatalogRelation& relation);

inline size_t qHash(const CatalogRelation& r, size_t seed = 0) {
    return catalog_hash::fields(seed, r.oid, r.schemaOID, r.schemaName, r.name, r.kind,
                                r.estimatedRows, r.comment, r.owner, r.isPartition, r.parentOID,
                                r.rowLevelSecurity, r.dialect);
}

inline CatalogRelation CatalogRelation::placeholder(const CatalogSchema& schema,
                                                    SQLDialect dialect) {
    CatalogRelation relation;
    relation.schemaOID = schema.oid;
    relation.schemaName = schema.name;
    relation.dialect = dialect;
    return relation;
}

} // namespace velto
