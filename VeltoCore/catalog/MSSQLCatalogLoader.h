#pragma once

// Reads the structure of one SQL Server or Azure SQL database into a Catalog with ten
// fixed queries over the sys catalog views, run one after another. Relations get
// SQLiteNames.tableOID(schema, name), the ids the SQL Server client gives result
// columns, so results map back to catalog relations. Keys, constraints and indexes
// get their definition text rendered here. The first failing query fails the load
// with its error unchanged; nothing partial is returned.

#include "ClientCore/DatabaseConnection.h"
#include "VeltoCore/catalog/Catalog.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>

namespace velto::MSSQLCatalogLoader {

/// The catalog of the connection's current database (`detailsLoaded` true).
QCoro::Task<Catalog> load(std::shared_ptr<DatabaseConnection> connection);

/// Quoted names of (column number, descending) entries, "?" for unknown columns.
QStringList keyColumnList(const QList<std::pair<qint16, bool>>& entries, const Catalog& catalog,
                          OID relationOID);
/// Quoted names of the columns with those numbers, "?" for unknown columns.
QStringList columnList(const QList<qint16>& numbers, const Catalog& catalog, OID relationOID);

// Type names and server editions.

/// "16.0.4135.4" as 160000.
qint64 serverVersionNumber(const QString& version);
/// "SQL Server 2022 16.0.4135", "Azure SQL Database 12.0.2000", ...
QString serverDisplayName(const QString& version, int engineEdition);
/// The T-SQL text of a system type with its length, precision and scale.
QString typeText(const QString& name, int maxLength, int precision, int scale);
/// The PostgreSQL type number the rest of the system treats the type as.
OID typeOID(const QString& name);
/// PostgreSQL's category letter of such a type number.
QChar typeCategory(OID oid);
/// Removes parentheses that enclose the whole expression, repeatedly: "((0))" → "0".
QString unwrapParentheses(const QString& expression);
/// "Phone" in dbo, else "schema.Phone" (not quoted).
QString userTypeName(const QString& schema, const QString& name);

} // namespace velto::MSSQLCatalogLoader
