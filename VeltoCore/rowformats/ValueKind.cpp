/*
 * Chooses how a column's cells are written from the catalog's type OID and type category, with
 * text as the fallback.
 */
#include "VeltoCore/rowformats/ValueKind.h"

#include "ClientCore/TypeOID.h"
#include "VeltoCore/catalog/CatalogColumn.h"

#include <QHashFunctions>

namespace velto {

ValueKind ValueKind::forColumn(const CatalogColumn* column) {
    // Without a catalog column nothing is known about the type, so its cells are written as text.
    if (!column) {
        return text;
    }
    // Tested by OID because PostgreSQL has no type category of its own for JSON.
    if (column->typeOID == TypeOID::jsonb || column->typeOID == TypeOID::json) {
        return json;
    }
    if (column->typeCategory == u'B') {
        return boolean;
    }
    if (column->typeCategory == u'N') {
        // money reads "$1,234.50": not a number any JSON or SQL reader takes bare.
        return column->typeOID == TypeOID::money ? text : number;
    }
    return text;
}

std::size_t qHash(ValueKind kind, std::size_t seed) noexcept {
    return ::qHash(static_cast<int>(ValueKind::Case(kind)), seed);
}

} // namespace velto
