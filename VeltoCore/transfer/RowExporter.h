#pragma once

// Client-side export: streams a statement's rows in batches of 1000 and writes each batch
// as one chunk of lines through the format's stream writer (or into the workbook writer).
// Every engine but PostgreSQL exports this way. Rows are never collected.
//
// MongoDB's values have more kinds than a column's text tells, so its rows are asked for
// in the form the file takes (MongoRows::CellForm). JSON and JSON Lines hold each document
// as MongoDB's Relaxed Extended JSON v2: numbers, booleans, null, arrays and documents as
// JSON, and the other types wrapped: {"$oid": "…"}, {"$date": "2024-01-31T09:05:00.250Z"}
// ({"$date": {"$numberLong": "…"}} outside 1970-9999), {"$numberDecimal": "…"},
// {"$binary": {"base64": "…", "subType": "00"}}, {"$timestamp": {"t": …, "i": …}} and the
// rest as BSONValue::relaxedExtendedJSON writes them; a field a document lacks is left out,
// not written as null. Without chosen columns each document is written whole, its own
// fields in its own order, so a field that only later documents hold is kept too. CSV and
// TSV cells are the grid's text but booleans are true/false and arrays and documents their
// Relaxed Extended JSON. Excel and SQL take the grid's text. The columns of those four come
// from the first 1000 documents: the documents with fields outside them are counted.

#include "ClientCore/DatabaseConnection.h"
#include "ClientCore/PGColumn.h"
#include "VeltoCore/transfer/ExportOptions.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velto {

namespace RowExporter {

/// Called once per batch with its byte count, on the thread that writes the file (never
/// the caller's); throwing stops the export with that error.
using Progress = std::function<void(int64_t bytes)>;

/// What an export wrote.
struct Written {
    int64_t rows = 0;
    /// MongoDB: the rows whose document held fields outside the file's columns, left out.
    int64_t fieldsLeftOut = 0;
    bool operator==(const Written&) const = default;
};

/// Turns one row's cells into a line of the format.
struct RowFormatter {
    ExportFormat format = ExportFormat::csv;
    ExportOptions options;
    QList<PGColumn> columns;
    /// Each cell is a JSON value already (MongoDB's JSON form): JSON lines write it as it
    /// is, and leave out a NULL cell's key (a field the document lacks).
    bool jsonCells = false;
    /// Each row is one cell holding a whole JSON object (MongoDB's documents): JSON lines
    /// write that object.
    bool documentCells = false;

    /// CSV/TSV: the names through csvField, joined by the separator, then a line feed.
    QByteArray headerLine() const;
    /// The row's line, ending in a line feed; appended to `out`.
    void appendLine(QByteArray& out, const QList<std::optional<QString>>& cells) const;
    QByteArray line(const QList<std::optional<QString>>& cells) const;
    /// CSVField's rule with the options' nullText: quoted (inner quotes doubled) when empty,
    /// equal to nullText, holding the separator, a quote, LF or CR, or beginning with \.
    QString csvField(const QString& text) const;
    /// A cell as an SQL literal of the options' dialect. MySQL text goes through its own
    /// quoting (backslashes doubled), line breaks as \n and \r escapes inside it: || is OR
    /// there.
    QString sqlLiteral(const std::optional<QString>& cell, uint32_t typeOID) const;
    /// A cell as a JSON value: bare only for numeric columns holding a plain number.
    QString jsonValue(const std::optional<QString>& cell, uint32_t typeOID) const;
};

/// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? over the whole text.
bool matchesNumberPattern(QStringView text);

/// Streams `statement` into `destination` (a temporary file beside it, renamed over it
/// only when the export ends well; a failure leaves what was there). `positions` picks
/// result columns in output order (none: all); `columns`, when the caller probed them,
/// are the chosen columns, else they come from the stream's own columns event (no second
/// run). Of a statement that gives several results only `options.resultSet` is written
/// (results are counted by their completions). No column left: unsupported, "Choose at
/// least one column to export.". Returns the rows written and what they left out.
QCoro::Task<Written> exportRows(QString statement, std::optional<QList<int>> positions,
                                std::optional<QList<PGColumn>> columns, ExportOptions options,
                                QString destination, std::shared_ptr<DatabaseConnection> connection,
                                Progress progress);

/// The chosen positions: the given ones inside [0, count), in their order (repeats stay),
/// or all; none left throws "Choose at least one column to export.".
QList<int> chosenPositions(const std::optional<QList<int>>& positions, qsizetype count);

} // namespace RowExporter
} // namespace velto
