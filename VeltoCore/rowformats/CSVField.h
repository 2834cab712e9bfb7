#pragma once

// The one field rule of every CSV and TSV text the app writes: copied rows, a result saved
// as CSV, Export All Rows, and the canonical CSV an import hands PostgreSQL's COPY. A field
// is written between double quotes, inner quotes doubled, when a reader would otherwise
// read something else: it holds the delimiter, a double quote, LF or CR; it begins with \.
// (alone on a line, PostgreSQL before 18 and psql's \copy take it for the end of the data
// and load the rows before it without an error); it begins with U+FEFF (first in a file,
// our import and many readers drop it as a byte-order mark); or it is empty or the NULL
// text of a reader that takes an unquoted one for NULL.

#include <QByteArray>
#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <QStringView>

#include <optional>

namespace velto::CSVField {

/// Whether `text` must be quoted to read back as itself. `nullText`: what the file writes
/// for NULL, so an empty text or one equal to it is quoted; none for a file whose readers
/// take an empty field as text (a copied TSV block) or keep quoting apart themselves.
bool needsQuotes(QStringView text, QChar delimiter, std::optional<QStringView> nullText);
/// The same over UTF-8 bytes; the delimiter is one ASCII byte.
bool needsQuotes(QByteArrayView utf8, char delimiter, std::optional<QByteArrayView> nullText);

/// The field as written: itself (shared, not copied), or quoted when needsQuotes says so.
QString written(const QString& text, QChar delimiter, std::optional<QStringView> nullText);
/// Appends the field as written.
void appendWritten(QByteArray& out, QByteArrayView utf8, char delimiter,
                   std::optional<QByteArrayView> nullText);
/// Appends the field between double quotes with its quotes doubled, whatever it holds.
void appendQuoted(QByteArray& out, QByteArrayView utf8);

} // namespace velto::CSVField
