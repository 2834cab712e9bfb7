#pragma once

#include "VeltoCore/catalog/CatalogHash.h"
#include "VeltoCore/catalog/CatalogKinds.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velto {

/// A row-level security policy. Identified in lists by `oid`.
struct CatalogPolicy {
    OID oid = 0;
    OID relationOID = 0;
    QString name;
    QString command; ///< "SELECT", "INSERT", "UPDATE", "DELETE" or "ALL"
    bool permissive = true;
    QStringList roles; ///< "PUBLIC" for the public pseudo-role
    std::optional<QString> using_;
    std::optional<QString> withCheck;

    bool operator==(const CatalogPolicy&) const = default;
};

inline size_t qHash(const CatalogPolicy& p, size_t seed = 0) {
    return catalog_hash::fields(seed, p.oid, p.relationOID, p.name, p.command, p.permissive,
                                p.roles, p.using_, p.withCheck);
}

} // namespace velto
