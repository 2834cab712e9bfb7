#pragma once

// PostgreSQL's COPY names a failing row by its line in the data it was sent ("COPY t, line
// 5, column id: …"), which is not the file's: the import's filter drops blank lines and the
// line breaks of left-out fields. These find the file line of that row by reading the file
// through a filter like the import's once more (only after a failure, so an import keeps no
// mark per record), and put it into the error in place of COPY's.

#include "ClientCore/PGError.h"
#include "VeltoCore/transfer/CSVFieldFilter.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace velto::CopyErrorLine {

/// The line the error's context names for the COPY into `relationName` (unquoted); none
/// when the context names none. The context's other lines (a trigger's, say) are left alone.
std::optional<int64_t> copyLine(const PGError& error, const QString& relationName);
/// The error with that line replaced by `line`.
PGError withLine(PGError error, const QString& relationName, int64_t line);

/// Follows COPY's count of lines over the records a filter writes out: a record takes one
/// line and one more per line feed inside it, but the first record one more per CR inside it
/// instead (PostgreSQL learns the line end there, and until then counts quoted CRs).
class Finder {
public:
    explicit Finder(int64_t copyLine) : m_target(copyLine) {}
    /// Takes the marks of the next records, in order; true once the record is found.
    bool take(const QList<CSVFieldFilter::RecordMark>& marks);
    /// The file line the found record began on.
    std::optional<int64_t> fileLine() const { return m_found; }

private:
    int64_t m_target;
    int64_t m_next = 1; ///< COPY's line of the next record
    std::optional<int64_t> m_found;
};

/// Reads the file at `path` through `filter` (a fresh one, set up as the import's) until
/// COPY's `line` is found; blocks. None when the file can't be read, ends first, or
/// `stopped` says so between chunks.
std::optional<int64_t> fileLine(const QString& path, CSVFieldFilter filter, int64_t line,
                                const std::function<bool()>& stopped);

} // namespace velto::CopyErrorLine
