#pragma once

#include "VeltoCore/catalog/CatalogHash.h"
#include "VeltoCore/catalog/CatalogKinds.h"

#include <QList>
#include <QString>

#include <optional>

namespace velto {

/// An index of a relation. Identified in lists by `oid`. An index that is not
/// valid may not be relied on.
struct CatalogIndex {
    OID oid = 0;
    OID relationOID = 0;
    QString name;
    bool isUnique = false;
    bool isPrimary = false;
    bool isValid = false;
    QString method;        ///< access method, such as "btree"
    QString definition;    ///< the CREATE INDEX statement; empty when it could not be read
    QList<qint16> columns; ///< column numbers; 0 stands for an expression
    std::optional<QString> predicate; ///< a partial index's WHERE clause

    bool operator==(const CatalogIndex&) const = default;
};

inline size_t qHash(const CatalogIndex& i, size_t seed = 0) {
    return catalog_hash::fields(seed, i.oid, i.relationOID, i.name, i.isUnique, i.isPrimary,
                                i.isValid, i.method, i.definition, i.columns, i.predicate);
}

} // namespace velto
