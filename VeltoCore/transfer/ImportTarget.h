#pragma once

// The columns of an import's target table, for the import sheet's mapping and for the
// import itself. A first import right after a connect must not wait for the whole
// catalog (with thousands of tables its load takes a good part of a second): until the
// catalog has the table's columns, a PostgreSQL session reads them with one statement of
// its own, on the connection the import itself goes through.

#include "VeltoCore/catalog/CatalogColumn.h"
#include "VeltoCore/catalog/CatalogRelation.h"

#include <QCoroTask>
#include <QList>

#include <memory>
#include <optional>

namespace velto {

class DatabaseSession;

namespace ImportTarget {

/// The catalog's columns of `relation` (by OID), in column-number order, once the
/// session's catalog has them (a catalog overview has none yet); none before.
std::optional<QList<CatalogColumn>> catalogColumns(const DatabaseSession& session,
                                                   const CatalogRelation& relation);

/// Every column of `relation` (the caller leaves out what it can't write): the catalog's
/// when it has them; else, on PostgreSQL, read by schema and name with one statement on
/// the session's side connection (the primary inside an open transaction, so a table made
/// in it is found); other engines wait for a catalog load under way and take its columns
/// (none without a catalog). Throws PGError "Couldn’t read the columns of <table>: …",
/// also when there is no such table.
QCoro::Task<QList<CatalogColumn>> columns(std::shared_ptr<DatabaseSession> session,
                                          CatalogRelation relation);

} // namespace ImportTarget

} // namespace velto
