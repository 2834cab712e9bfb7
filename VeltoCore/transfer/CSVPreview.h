#pragma once

// The first part of a CSV file for the import sheet: reads a block of 64 KiB, or on to the
// end of the records it shows (up to 4 MiB), guesses the delimiter when none is given, and
// gives the first records as the import will take them: read through the import's own
// filter and record reader, so the sheet's columns, names and examples are those of the
// rows that will be stored.

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velto {

struct CSVPreview {
    QChar delimiter = u',';
    /// The first record's fields, trimmed of spaces and tabs at both ends: column names.
    QStringList header;
    /// The records after the first. A NULL (an unquoted empty field) is an empty text.
    QList<QStringList> rows;
    /// The first record as the import stores it when the file has no header line.
    QStringList first;

    /// Reads `path`; `delimiter` none: the most frequent of , ; tab | in the first line
    /// (ties keep the earlier). Returns at once whatever is at the path: throws PGError with
    /// the platform's text when the file can't be opened or read, or isn't a regular file,
    /// and when its first record doesn't end within 4 MiB.
    static CSVPreview read(const QString& path, std::optional<QChar> delimiter, int rowLimit);
    /// The same over the file's first bytes; `whole`: they are the whole file, else a record
    /// the bytes end inside is left out (unless it is the only one).
    static CSVPreview parse(const QByteArray& bytes, std::optional<QChar> delimiter, int rowLimit,
                            bool whole = true);

    bool operator==(const CSVPreview&) const = default;
};

} // namespace velto
