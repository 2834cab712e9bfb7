#pragma once

// What an import changed on the way in, counted so that its finished line can say so:
// values whose invalid UTF-8 became U+FFFD, rows whose extra fields were dropped, rows
// short of fields (NULL for the missing columns, left out of documents), and the
// server's warnings about the rows it took (MySQL and MariaDB outside strict mode store
// a bad value as 0 and only warn), a file that ended inside a quoted field (its last value
// runs to the end). Each with the first file lines it happened on. An
// export counts here what its rows left out (MongoDB fields outside the file's columns).

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

struct ImportChanges {
    /// A count and the first few 1-based file lines it was met on.
    struct Tally {
        static constexpr qsizetype kLines = 3;
        int64_t count = 0;
        QList<int64_t> lines; ///< at most kLines, in the order met
        /// Counts `n`; the line is kept while there is room (an unknown line is not).
        void add(std::optional<int64_t> line, int64_t n = 1);
        bool operator==(const Tally&) const = default;
    };

    Tally replaced;
    Tally extraFields;
    Tally missingFields;
    Tally warnings;
    /// An export of MongoDB documents: those with fields outside the file's columns.
    Tally fieldsLeftOut;
    QString firstWarning; ///< the first server warning's text, without "at row n"
    /// The file ended inside a quoted field: the line the field began on.
    std::optional<int64_t> unclosedQuoteLine;
    /// MySQL and MariaDB: the server refused LOAD DATA LOCAL INFILE, and the rows went as
    /// INSERT statements.
    bool loadDataRefused = false;
    /// MongoDB: the missing fields of a short row are left out of its document, not NULL.
    bool documents = false;

    bool isEmpty() const;
    /// "1 value replaced (invalid UTF-8, line 7), 3 rows had extra fields, dropped (lines
    /// 4, 9, 12)"; empty when nothing changed.
    QString summary() const;

    bool operator==(const ImportChanges&) const = default;
};

} // namespace velto
