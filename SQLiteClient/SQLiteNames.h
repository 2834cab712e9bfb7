#pragma once

// Stable identifiers and texts for SQLite results: table OIDs (shared with the catalog and
// spelled as the SQL Server client spells its own, so any change here changes OIDs others
// compare), quoted names, command tags and the open-failure messages users see.

#include "ClientCore/PGCommandResult.h"

#include <QString>
#include <QStringList>

#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

namespace velto::SQLiteNames {

/// stableHash of the lower-cased "schema.table" in UTF-8 (FNV-1a, top bit set).
uint32_t tableOID(const QString& schema, const QString& table);

/// The name between double quotes, inner double quotes doubled.
QString quoteIdentifier(const QString& name);

/// The words a command tag is made of, read from a statement's text.
struct StatementWords {
    QStringList words; ///< The first four words, upper-cased; comments skipped.
    QString verb;      ///< The statement's real verb (a WITH's main statement), upper-cased.
};

/// The leading words and the verb of one statement text. Keywords inside strings,
/// quoted names and comments never count; a WITH is tagged by the verb of the statement
/// that follows its common table expressions, not by one inside them.
StatementWords statementWords(const QString& sql);

/// The tag of a statement that has just completed ("INSERT 0 3", "CREATE TABLE",
/// "SELECT 12", "BEGIN"). `rowsProduced` counts the rows it returned.
PGCommandResult commandResult(sqlite3_stmt* statement, sqlite3* database, int64_t rowsProduced,
                              bool hasResultColumns);

/// The same from the statement's words and the connection's change count.
PGCommandResult commandResult(const StatementWords& words, int64_t changes, int64_t rowsProduced,
                              bool hasResultColumns);

/// What the user reads when a file cannot be opened: SQLite's two common failures in
/// Velto's words, anything else as SQLite said it.
QString openErrorMessage(const QString& sqliteMessage, const QString& path);

} // namespace velto::SQLiteNames
