#pragma once

// Rows as text in one of the copy formats. Works on texts only: each cell is the text the
// server sent, or none for NULL; a column's kind decides how a cell is written where the
// format has types (JSON, INSERT). Stateless and pure; nothing fails. Lines are joined with
// a single line feed and the result never ends with one.

#include "VeltoCore/rowformats/CopyFormat.h"
#include "VeltoCore/rowformats/ExportColumn.h"
#include "VeltoCore/rowformats/ValueKind.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace velto {
namespace RowFormatter {

/// A cell: its text, or none for SQL NULL.
using Cell = std::optional<QString>;
/// Rows of cells. JSON and INSERT pair cells with columns by position and stop at the
/// shorter list; the other formats write every cell of a row.
using Rows = QList<QList<Cell>>;

/// The target of INSERT statements.
struct TableName {
    QString schema;
    QString name;
    bool operator==(const TableName&) const = default;
};

/// The rows in `format`. `includeHeader` is read by tsv and csv only, `table` by insert
/// only (none: the placeholder table_name).
QString format(CopyFormat format, const QList<ExportColumn>& columns, const Rows& rows,
               bool includeHeader, const std::optional<TableName>& table = std::nullopt);

/// Fields joined by `delimiter`, an optional header line of the names first. A field is
/// written by CSVField's rule: one that holds the delimiter, a double quote, LF or CR, or
/// begins with \., is double-quoted with inner quotes doubled; NULL is an empty field, and
/// with any delimiter but a tab an empty text is "".
QString delimited(QChar delimiter, const QList<ExportColumn>& columns, const Rows& rows,
                  bool includeHeader);
/// "[", one object per line indented by two spaces, "]".
QString json(const QList<ExportColumn>& columns, const Rows& rows);
/// A JSON string: \t \n \r \" \\ and \u00xx for other controls; the rest (slash, DEL,
/// non-ASCII) unchanged.
QString jsonString(QStringView text);
/// A cell as a JSON value of its kind; text that is not a valid value of the kind becomes a
/// JSON string (booleans are only "t" and "f").
QString jsonValue(const Cell& cell, ValueKind kind);
/// A header line, an alignment line (numbers right-aligned) and one line per row; "|" is
/// escaped, line feeds become <br>, NULL reads NULL.
QString markdown(const QList<ExportColumn>& columns, const Rows& rows);
/// One "INSERT INTO target (columns) VALUES (values);" per row, PostgreSQL quoting always.
QString insertStatements(const QList<ExportColumn>& columns, const Rows& rows,
                         const std::optional<TableName>& table);
/// A cell as a PostgreSQL literal of its kind: NULL, a bare finite number, TRUE/FALSE for
/// "t"/"f", else a quoted string literal.
QString sqlLiteral(const Cell& cell, ValueKind kind);
/// The whole text reads as a finite double by strtod's rules in the C locale: no leading
/// whitespace, nothing left over (so NaN, infinities and "12abc" do not).
bool isFiniteNumber(QStringView text);

} // namespace RowFormatter
} // namespace velto
