#pragma once

// Rows of every engine travel in libpq results. A PGResult owns one libpq result and
// is shared, never changed, by the stream event, the statement results and the views
// that show it; the libpq result is freed when the last holder lets go, on whichever
// thread that is. Engines that don't speak PostgreSQL build their rows with
// PGResult::fromRows (or PGResultBuilder for cell bytes) and describe columns with
// PostgreSQL type numbers.

#include "PGClient/PGColumn.h"
#include "PGClient/PGCommandResult.h"

#include <QList>
#include <QString>

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace velto {

class PGResult;
/// The way results are held: shared and immutable.
using PGResultRef = std::shared_ptr<const PGResult>;

/// One cell text of a synthetic row; absent for SQL NULL.
using PGCellText = std::optional<QString>;

class PGResult {
public:
    /// Takes ownership of a non-null libpq result.
    explicit PGResult(PGresult* raw);
    ~PGResult();
    PGResult(const PGResult&) = delete;
    PGResult& operator=(const PGResult&) = delete;

    /// Wraps a non-null libpq result into a shared holder.
    static PGResultRef wrap(PGresult* raw);

    /// A synthetic result of text cells: a row shorter than `columns` ends in NULLs,
    /// cells beyond the column count are dropped, and without columns there are no rows.
    static PGResultRef fromRows(const QList<PGColumn>& columns,
                                const QList<QList<PGCellText>>& rows);

    PGresult* raw() const { return m_raw; }               ///< The libpq handle; never null.
    int64_t rowCount() const { return m_rowCount; }       ///< PQntuples when made.
    int64_t columnCount() const { return m_columnCount; } ///< PQnfields when made.

    /// The result's columns.
    QList<PGColumn> columns() const;
    /// The columns of any libpq result.
    static QList<PGColumn> columnsOf(const PGresult* raw);
    /// The command of any libpq result.
    static PGCommandResult commandOf(const PGresult* raw);
    /// The command tag and its row count (absent when the tag carries none).
    PGCommandResult command() const;
    /// The cell as text; absent for SQL NULL and for positions outside the result.
    std::optional<QString> value(int64_t row, int64_t column) const;
    /// The cell cut to at most `maxBytes` bytes on a UTF-8 boundary, and whether it was cut;
    /// absent for SQL NULL.
    std::optional<std::pair<QString, bool>> truncatedValue(int64_t row, int64_t column,
                                                           int64_t maxBytes) const;
    /// The cell's raw bytes (no copy; valid while the result lives), or null for SQL NULL.
    const char* bytes(int64_t row, int64_t column) const;
    /// The cell's byte length (0 for NULL).
    int64_t length(int64_t row, int64_t column) const;

private:
    PGresult* m_raw;
    int64_t m_rowCount;
    int64_t m_columnCount;
};

/// Builds a synthetic result row by row from cell bytes (UTF-8 text), for engines that
/// read their cells as bytes and want no QString round trip.
class PGResultBuilder {
public:
    explicit PGResultBuilder(const QList<PGColumn>& columns);
    ~PGResultBuilder();
    PGResultBuilder(const PGResultBuilder&) = delete;
    PGResultBuilder& operator=(const PGResultBuilder&) = delete;

    /// Sets cell (row, column); rows are created as they are first touched, their other
    /// cells NULL. `data` null means SQL NULL. Columns beyond the column list are dropped.
    void setCell(int row, int column, const char* data, int length);
    /// Rows so far.
    int rowCount() const;
    /// Hands the result over; the builder is empty afterwards (and makes a fresh one).
    PGResultRef finish();

private:
    void start();
    QList<PGColumn> m_columns;
    PGresult* m_result = nullptr;
};

} // namespace velto
