#pragma once

#include "VeltoCore/catalog/CatalogHash.h"
#include "VeltoCore/catalog/CatalogKinds.h"

#include <QString>

#include <optional>

namespace velto {

/// One schema (for SQLite: one attached database). Identified in lists by `oid`.
struct CatalogSchema {
    OID oid = 0;
    QString name;
    std::optional<QString> comment;
    QString owner; ///< the owning role's name
    bool operator==(const CatalogSchema&) const = default;
};

inline size_t qHash(const CatalogSchema& s, size_t seed = 0) {
    return catalog_hash::fields(seed, s.oid, s.name, s.comment, s.owner);
}

} // namespace velto
