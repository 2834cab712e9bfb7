#pragma once

#include "VeltoCore/catalog/CatalogHash.h"
#include "VeltoCore/catalog/CatalogKinds.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velto {

/// A user-defined type. Identified in lists by `oid`.
struct CatalogType {
    OID oid = 0;
    QString schemaName;
    QString name;
    CatalogTypeKind kind = CatalogTypeKind::enumeration;
    QStringList enumLabels;          ///< in sort order; empty unless an enumeration
    std::optional<QString> baseType; ///< a domain's base type as the server formats it

    bool operator==(const CatalogType&) const = default;
};

inline size_t qHash(const CatalogType& t, size_t seed = 0) {
    return catalog_hash::fields(seed, t.oid, t.schemaName, t.name, t.kind, t.enumLabels,
                                t.baseType);
}

} // namespace velto
