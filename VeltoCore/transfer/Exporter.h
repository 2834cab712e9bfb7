#pragma once

// One export run: the rows of one statement into one file. On PostgreSQL the server
// formats them (one COPY … TO STDOUT, streamed through a stream writer, or for Excel
// through the CSV record reader into the workbook writer); every other engine goes through
// RowExporter. The destination is written as a temporary file beside it and renamed over
// it only when the run ends well, so a failed or stopped run leaves the old file.

#include "ClientCore/DatabaseConnection.h"
#include "ClientCore/PGColumn.h"
#include "VeltoCore/transfer/ExportOptions.h"
#include "VeltoCore/transfer/RowExporter.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace velto::Exporter {

/// Writes the rows; returns the row count (the COPY's on PostgreSQL) and what they left out.
/// `columns`: chosen 0-based result positions in output order, none for all. Progress is called per
/// chunk (PostgreSQL, on the connection's thread) or batch (elsewhere, on the writer's thread),
/// never on the caller's, and may throw to stop. The file is opened, written and renamed
/// off the caller's thread.
QCoro::Task<RowExporter::Written> exportRows(QString statement, std::optional<QList<int>> columns,
                                             ExportOptions options, QString destination,
                                             std::shared_ptr<DatabaseConnection> connection,
                                             RowExporter::Progress progress);

/// The column probe of PostgreSQL and SQLite: the statement wrapped in LIMIT 0. MySQL,
/// SQL Server, MongoDB and Redis get no probe (it fails on SHOW, CALL and duplicate names,
/// and a second run repeats side effects); their columns come from the export's own run.
QCoro::Task<QList<PGColumn>> resultColumns(QString statement,
                                           std::shared_ptr<DatabaseConnection> connection);

/// The statement without trailing white space and semicolons, so it can be wrapped.
QString strippedStatement(const QString& statement);

/// The COPY … TO STDOUT of a PostgreSQL run.
QString copyOutStatement(const QString& statement, qsizetype columnCount,
                         const QList<int>& positions, const QStringList& names,
                         const ExportOptions& options);

/// The server-side expression that renders `reference` as an SQL literal.
QString sqlLiteralExpression(const QString& reference);

} // namespace velto::Exporter
