#pragma once

#include "VeltoCore/catalog/CatalogColumn.h"

#include <QList>

namespace velto {

/// How one row of a relation is singled out.
struct RowIdentity {
    enum class Kind {
        key,    ///< primary key or NOT NULL unique key columns
        address ///< row-address pseudo-columns; empty when the engine has none
    };
    Kind kind = Kind::key;
    QList<CatalogColumn> columns;

    static RowIdentity key(QList<CatalogColumn> columns) { return {Kind::key, std::move(columns)}; }
    static RowIdentity address(QList<CatalogColumn> columns) {
        return {Kind::address, std::move(columns)};
    }

    bool operator==(const RowIdentity&) const = default;
};

inline size_t qHash(const RowIdentity& r, size_t seed = 0) {
    return catalog_hash::fields(seed, r.kind, r.columns);
}

} // namespace velto
