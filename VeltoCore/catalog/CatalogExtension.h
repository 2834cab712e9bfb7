#pragma once

#include "VeltoCore/catalog/CatalogHash.h"
#include "VeltoCore/catalog/CatalogKinds.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velto {

/// An installed extension. Identified in lists by `name`.
struct CatalogExtension {
    QString name;
    QString version;
    QString schemaName;

    bool operator==(const CatalogExtension&) const = default;
};

inline size_t qHash(const CatalogExtension& e, size_t seed = 0) {
    return catalog_hash::fields(seed, e.name, e.version, e.schemaName);
}

} // namespace velto
