#pragma once

#include "VeltoCore/catalog/CatalogHash.h"
#include "VeltoCore/catalog/CatalogKinds.h"

#include <QList>
#include <QString>

#include <optional>

namespace velto {

/// A key, check or exclusion constraint. Identified in lists by `oid`.
struct CatalogConstraint {
    OID oid = 0;
    OID relationOID = 0;
    QString name;
    ConstraintKind kind = ConstraintKind::check;
    QList<qint16> columns; ///< column numbers of the constrained relation, in key order
    std::optional<OID> referencedRelationOID; ///< a foreign key's target
    QList<qint16> referencedColumns;          ///< paired by position with `columns`
    QString definition;           ///< as the server prints it; empty when it could not be read
    std::optional<OID> parentOID; ///< the partitioned parent's constraint it was cloned from

    bool operator==(const CatalogConstraint&) const = default;
};

inline size_t qHash(const CatalogConstraint& c, size_t seed = 0) {
    return catalog_hash::fields(seed, c.oid, c.relationOID, c.name, c.kind, c.columns,
                                c.referencedRelationOID, c.referencedColumns, c.definition,
                                c.parentOID);
}

} // namespace velto
