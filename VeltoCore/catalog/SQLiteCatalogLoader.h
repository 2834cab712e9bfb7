#pragma once

// Reads the structure of one open SQLite connection into a Catalog: every
// attached database becomes a schema. SQLite has no object ids, so every object
// gets SQLiteNames.tableOID(database, key), the same ids the SQLite connection
// gives result columns, so results map back to catalog relations.
//
// A database costs a fixed number of queries whatever its number of tables:
// sqlite_schema joined with the table-valued pragma functions, one query per
// step. Only the relation query and the first two queries of a load fail the
// load; the later steps add nothing when their query fails.

#include "ClientCore/DatabaseConnection.h"
#include "VeltoCore/catalog/Catalog.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace velto::SQLiteCatalogLoader {

/// One row of a result: cell texts in column order, absent for SQL NULL.
using Row = QList<std::optional<QString>>;

/// The whole catalog of the connection (`detailsLoaded` true). Errors of the
/// version, database-list and relation queries pass unchanged.
QCoro::Task<Catalog> load(std::shared_ptr<DatabaseConnection> connection);

/// `catalog` with the temp schema of `connection` added when it holds anything and the
/// catalog has none yet. Temp objects belong to the connection that made them, which
/// may not be the one `load` read.
QCoro::Task<Catalog> addTempSchema(std::shared_ptr<DatabaseConnection> connection, Catalog catalog);
/// Loads one attached database into `catalog`, which must outlive the call.
QCoro::Task<void> loadDatabase(QString database, Catalog& catalog,
                               std::shared_ptr<DatabaseConnection> connection);
/// The library's built-in functions in name order; the query's error is thrown.
QCoro::Task<QList<BuiltinFunction>>
builtinFunctions(std::shared_ptr<DatabaseConnection> connection);

/// "3.45.1" as 3045001; missing parts count 0.
qint64 versionNumber(const QString& version);
/// Whether a CREATE TABLE text declares WITHOUT ROWID after its last ")".
bool isWithoutRowID(const std::optional<QString>& createTable);
/// The result's rows as texts.
QList<Row> rows(const PGStatementResult& result);
/// Names of the table's catalog columns with those numbers; unknown numbers skipped.
QStringList columnNames(const QList<qint16>& numbers, const Catalog& catalog,
                        const QString& database, const QString& table);
/// Numbers of the first columns whose names match case-blind; unknown names skipped.
QList<qint16> columnNumbers(const QStringList& names, const Catalog& catalog,
                            const QString& database, const QString& table);
QList<qint16> columnNumbers(const QList<std::optional<QString>>& names, const Catalog& catalog,
                            const QString& database, const QString& table);
/// One text per number: "(expression)" for 0, the column's name, or "?".
QStringList indexColumnNames(const QList<qint16>& numbers, const Catalog& catalog,
                             const QString& database, const QString& table);
/// The columns, in order, that the expression names (unquoted, case-blind).
QList<CatalogColumn> checkColumns(const QList<CatalogColumn>& columns, const QString& expression);
/// The predicate after the last " WHERE " of a CREATE INDEX text, trimmed.
std::optional<QString> partialPredicate(const std::optional<QString>& createIndex);
/// One built-in function from a row of the function-list query; none for a NULL name.
std::optional<BuiltinFunction> builtinFunction(const PGStatementResult& result, int64_t row);

} // namespace velto::SQLiteCatalogLoader
