#pragma once

// Ready-made scripts that keep a table's updated_at column current: a trigger that sets it
// to the current time whenever a row is updated. Pure texts for the user to read, adapt and
// run in a query tab; they check neither the column nor an existing trigger of that name.

#include "VeltoCore/catalog/CatalogRelation.h"

#include <QString>

namespace velto {

/// AFTER UPDATE, writing the row again by its rowid.
QString sqliteTouchTrigger(const CatalogRelation& relation);
/// BEFORE UPDATE, setting NEW.updated_at.
QString mysqlTouchTrigger(const CatalogRelation& relation);
/// A plpgsql trigger function in the table's schema, then the trigger that calls it.
QString postgresTouchTrigger(const CatalogRelation& relation);
/// The script for the relation's dialect: SQLite's, MySQL's, else PostgreSQL's.
QString touchTrigger(const CatalogRelation& relation);

} // namespace velto
