#pragma once

// Small pure lookups on catalog values (a relation's quoted name is beside the relation): the
// partitions of a table, the schemas the interface hides and kinds of column types.
// Free functions beside the catalog's own types, which stay plain values.

#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/catalog/CatalogColumn.h"
#include "VeltoCore/catalog/CatalogRelation.h"

#include <QList>
#include <QString>

namespace velto {

/// The relations whose parent is `parentOID`, sorted by name (Unicode scalars of the
/// canonically decomposed names, case-sensitive).
QList<CatalogRelation> partitions(const Catalog& catalog, OID parentOID);

/// "pg_catalog" and "information_schema", exactly.
bool isSystemSchema(const QString& name);

/// TypeOID::json or TypeOID::jsonb.
bool isJSON(const CatalogColumn& column);
/// Type category "B".
bool isBoolean(const CatalogColumn& column);
/// Type category "N".
bool isNumeric(const CatalogColumn& column);

} // namespace velto
