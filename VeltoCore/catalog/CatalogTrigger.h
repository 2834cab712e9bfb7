#pragma once

#include "VeltoCore/catalog/CatalogHash.h"
#include "VeltoCore/catalog/CatalogKinds.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velto {

/// A trigger of a relation. Identified in lists by `oid`.
struct CatalogTrigger {
    OID oid = 0;
    OID relationOID = 0;
    QString name;
    bool isEnabled = true;
    QString definition; ///< CREATE TRIGGER statement; empty when it could not be read
    QString function;   ///< schema-qualified, each part quoted where needed
    OID functionOID = 0;

    bool operator==(const CatalogTrigger&) const = default;
};

inline size_t qHash(const CatalogTrigger& t, size_t seed = 0) {
    return catalog_hash::fields(seed, t.oid, t.relationOID, t.name, t.isEnabled, t.definition,
                                t.function, t.functionOID);
}

} // namespace velto
