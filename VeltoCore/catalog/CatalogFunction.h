#pragma once

#include "VeltoCore/catalog/CatalogHash.h"
#include "VeltoCore/catalog/CatalogKinds.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velto {

/// A user-defined routine. Identified in lists by `oid`.
struct CatalogFunction {
    OID oid = 0;
    QString schemaName;
    QString name;
    QString arguments; ///< identity argument list as the server prints it
    QString result;    ///< empty for procedures
    FunctionKind kind = FunctionKind::function;
    QString language;

    bool operator==(const CatalogFunction&) const = default;
};

inline size_t qHash(const CatalogFunction& f, size_t seed = 0) {
    return catalog_hash::fields(seed, f.oid, f.schemaName, f.name, f.arguments, f.result, f.kind,
                                f.language);
}

} // namespace velto
