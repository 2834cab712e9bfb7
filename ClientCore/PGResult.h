#pragma once

// Rows of every engine travel in PGResults, shared and never changed by the stream
// event, the statement results and the views that show it, and freed when the last
// holder lets go, on whichever thread that is. A PGResult has one of two backings:
// - a libpq result (PostgreSQL's own rows, kept as they arrived: no copy);
// - a compact block, for engines that don't speak PostgreSQL and build their rows with
//   PGResult::fromRows or PGResultBuilder: the cell bytes back to back, then one end
//   offset per cell (16 bits while the bytes stay under 64 KiB, else 32, or 64 past
//   4 GiB), then one NULL bit per cell, all in one allocation. libpq's own synthetic
//   results would cost a descriptor and a NUL per cell on top of the text.
// Every reader answers the same for both backings. Columns use PostgreSQL type numbers.
// This header knows nothing of libpq: the libpq backing is a PGResultSource of the
// PostgreSQL client (PGClient/LibpqResult.h).

#include "ClientCore/PGColumn.h"
#include "ClientCore/PGCommandResult.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velto {

class PGResult;
/// The way results are held: shared and immutable.
using PGResultRef = std::shared_ptr<const PGResult>;

/// One cell text of a synthetic row; absent for SQL NULL.
using PGCellText = std::optional<QString>;

/// Cells kept by someone else (a client library's own result), read through this.
/// Positions passed in are always inside the result.
class PGResultSource {
public:
    virtual ~PGResultSource() = default;
    virtual QList<PGColumn> columns() const = 0;
    virtual PGCommandResult command() const = 0;
    virtual bool isNull(int64_t row, int64_t column) const = 0;
    /// The cell's bytes, valid while the source lives; null for SQL NULL.
    virtual const char* bytes(int64_t row, int64_t column) const = 0;
    virtual int64_t length(int64_t row, int64_t column) const = 0;
};

class PGResult {
public:
    /// Reads its cells through `source`, which it owns.
    PGResult(std::unique_ptr<const PGResultSource> source, int64_t rows, int64_t columns);
    ~PGResult();
    PGResult(const PGResult&) = delete;
    PGResult& operator=(const PGResult&) = delete;

    /// A synthetic result of text cells: a row shorter than `columns` ends in NULLs,
    /// cells beyond the column count are dropped, and without columns there are no rows.
    static PGResultRef fromRows(const QList<PGColumn>& columns,
                                const QList<QList<PGCellText>>& rows);

    int64_t rowCount() const { return m_rowCount; }
    int64_t columnCount() const { return m_columnCount; }
    /// Whether the cells live in a compact block rather than a source.
    bool isCompact() const { return m_compact != nullptr; }
    /// The source of a result that has one; null for a compact result.
    const PGResultSource* source() const { return m_source.get(); }

    /// The result's columns.
    QList<PGColumn> columns() const;
    /// The command tag and its row count (absent when the tag carries none).
    PGCommandResult command() const;
    /// The cell as text, all of its bytes (a U+0000 stays); absent for SQL NULL and for
    /// positions outside the result.
    std::optional<QString> value(int64_t row, int64_t column) const;
    /// The cell cut to at most `maxBytes` bytes on a UTF-8 boundary, and whether it was cut;
    /// absent for SQL NULL.
    std::optional<std::pair<QString, bool>> truncatedValue(int64_t row, int64_t column,
                                                           int64_t maxBytes) const;
    /// Whether the cell is SQL NULL; true for positions outside the result.
    bool isNull(int64_t row, int64_t column) const;
    /// The cell's raw bytes (no copy; valid while the result lives), or null for SQL NULL
    /// and outside the result. Read `length` bytes: a compact cell has no closing NUL.
    const char* bytes(int64_t row, int64_t column) const;
    /// The cell's byte length (0 for NULL and outside the result).
    int64_t length(int64_t row, int64_t column) const;

private:
    friend class PGResultBuilder;
    struct Compact;
    PGResult(std::unique_ptr<Compact> compact, int64_t rows);
    /// The compact cell at a position inside the result: its start and length, or
    /// nothing for NULL.
    std::optional<std::pair<const char*, int64_t>> compactCell(int64_t row, int64_t column) const;

    std::unique_ptr<const PGResultSource> m_source;
    std::unique_ptr<Compact> m_compact;
    int64_t m_rowCount;
    int64_t m_columnCount;
};

/// Builds a compact result row by row from cell bytes (UTF-8 text), for engines that
/// read their cells as bytes and want no QString round trip.
class PGResultBuilder {
public:
    explicit PGResultBuilder(const QList<PGColumn>& columns);
    ~PGResultBuilder();
    PGResultBuilder(const PGResultBuilder&) = delete;
    PGResultBuilder& operator=(const PGResultBuilder&) = delete;

    /// Sets cell (row, column), as libpq's PQsetvalue does: `row` is an existing row or
    /// the next one (created with its other cells NULL); anything further is dropped, as
    /// are columns outside the list. `data` null or `length` below 0 means SQL NULL.
    /// Cells set in row order cost a copy of their bytes; setting an earlier cell again
    /// rewrites the batch.
    [[gnu::always_inline]] void setCell(int row, int column, const char* data, int length) {
        // The next cell in order, with room in the buffer: what every reader does for
        // nearly every cell, kept inline.
        if (column >= 0 && column < m_columnCount &&
            int64_t(row) * m_columnCount + column == m_cells && fitsInPlace(data, length) &&
            m_wideEnds.empty()) [[likely]] {
            if (row == m_rows) {
                ++m_rows;
            }
            appendInPlace(data, length);
            return;
        }
        setCellSlowly(row, column, data, length);
    }
    /// Appends the next row, cell by cell in column order: `cellAt(j)` answers cell j's
    /// bytes and length (null bytes for SQL NULL). What a reader of whole rows calls: the
    /// order is checked once per row rather than once per cell.
    template <typename CellAt>
    [[gnu::always_inline]] void appendRow(CellAt&& cellAt) {
        const int64_t columns = m_columnCount;
        if (columns > 0 && m_cells == m_rows * columns && m_wideEnds.empty()) [[likely]] {
            ++m_rows;
            for (int64_t j = 0; j < columns; ++j) {
                const auto [data, length] = cellAt(int(j));
                if (fitsInPlace(data, length)) [[likely]] {
                    appendInPlace(data, length);
                } else {
                    const bool null = data == nullptr || length < 0;
                    appendCell(data, null ? 0 : length, null);
                }
            }
            return;
        }
        const int row = int(m_rows);
        if (columns == 0) {
            addRow();
        }
        for (int j = 0; j < int(columns); ++j) {
            const auto [data, length] = cellAt(j);
            setCell(row, j, data, int(length));
        }
    }
    /// The columns that the results from the next finish() on carry, for a reader that
    /// learns its column types while the cells arrive; a list of another length is ignored.
    void setColumns(const QList<PGColumn>& columns);
    /// Appends a row of NULLs: the one way to give a result without columns its rows.
    void addRow();
    /// Rows so far.
    int rowCount() const;
    /// Hands the result over (its cells become its block, cut from the builder's current
    /// slab); the builder is empty afterwards.
    PGResultRef finish();

private:
    struct Slab;
    // Whether a cell of text fits the buffer's room with a 32-bit end offset.
    [[gnu::always_inline]] bool fitsInPlace(const char* data, int length) const {
        return data != nullptr && length >= 0 && m_size + size_t(length) <= m_capacity &&
               m_size + size_t(length) <= UINT32_MAX;
    }
    // The next cell in order, when it fits in place: its bytes, its end and its NULL bit.
    [[gnu::always_inline]] void appendInPlace(const char* data, int length) {
        copyCell(m_bytes + m_size, data, size_t(unsigned(length)));
        m_size += size_t(length);
        m_ends.push_back(uint32_t(m_size));
        if ((m_cells & 7) == 0) {
            m_nulls.push_back(0);
        }
        ++m_cells;
    }
    // Most cells are short: they are copied in two overlapping moves rather than through a
    // call of memcpy. An empty cell may come before any storage exists, so it copies nothing.
    [[gnu::always_inline]] static void copyCell(char* to, const char* from, size_t n) {
        if (n > 16) {
            std::memcpy(to, from, n);
        } else if (n >= 8) {
            copyEnds<uint64_t>(to, from, n);
        } else if (n >= 4) {
            copyEnds<uint32_t>(to, from, n);
        } else if (n > 0) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    }
    // The first and the last word of n bytes, n between one and two words.
    template <typename Word>
    [[gnu::always_inline]] static void copyEnds(char* to, const char* from, size_t n) {
        Word head;
        Word tail;
        std::memcpy(&head, from, sizeof(Word));
        std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
        std::memcpy(to, &head, sizeof(Word));
        std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
    }
    void setCellSlowly(int row, int column, const char* data, int length);
    /// Room for `needed` bytes of the batch in all, its bytes so far kept.
    void makeRoom(size_t needed);
    void appendCell(const char* data, int64_t length, bool null);
    void replaceCell(int64_t index, const char* data, int64_t length, bool null);
    uint64_t endOf(int64_t index) const;

    QList<PGColumn> m_columns;
    int64_t m_columnCount = 0;
    int64_t m_rows = 0;
    int64_t m_cells = 0; // cells written
    // The batch's blocks are cut one after another from a slab that the results share, so
    // that a stream of batches costs one allocation per slab rather than one per batch.
    std::shared_ptr<Slab> m_slab;
    size_t m_slabUsed = 0;   // bytes of the slab that earlier results hold
    char* m_bytes = nullptr; // the batch's bytes, at m_slabUsed in the slab
    size_t m_size = 0;
    size_t m_capacity = 0;            // what is left of the slab from m_bytes on
    std::vector<uint32_t> m_ends;     // end offsets while every end fits 32 bits
    std::vector<uint64_t> m_wideEnds; // all end offsets once one doesn't
    std::vector<uint8_t> m_nulls;     // one bit per cell
};

} // namespace velto
