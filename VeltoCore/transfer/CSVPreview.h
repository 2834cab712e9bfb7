#pragma once

// The first part of a CSV file for the import sheet: reads one block of at most 64 KiB,
// guesses the delimiter when none is given, and gives the header and a few rows.

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velto {

struct CSVPreview {
    QChar delimiter = u',';
    QStringList header;
    QList<QStringList> rows;

    /// Reads `path`; `delimiter` none: the most frequent of , ; tab | in the first line
    /// (ties keep the earlier). Returns at once whatever is at the path: throws PGError with
    /// the platform's text when the file can't be opened or read, or isn't a regular file.
    static CSVPreview read(const QString& path, std::optional<QChar> delimiter, int rowLimit);
    /// The same over text already decoded (the byte-order mark removed).
    static CSVPreview parse(const QString& text, std::optional<QChar> delimiter, int rowLimit);

    bool operator==(const CSVPreview&) const = default;
};

} // namespace velto
