#pragma once

// Forgiving readers of one cell of a statement result, shared by the catalog
// loaders, monitors and health checks. None throws: a cell that does not fit
// the rule gives the reader's fallback, so one odd value never aborts a load.
// The row index must be below the result's row count; a column index outside
// the result reads as NULL.

#include "ClientCore/PGStatementResult.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace velto::CellReaders {

/// The cell's text; absent for SQL NULL.
std::optional<QString> value(const PGStatementResult& result, int64_t row, int64_t column);
/// The cell's text; empty for SQL NULL.
QString text(const PGStatementResult& result, int64_t row, int64_t column);
/// A decimal signed 64-bit integer (optional leading sign, digits only, no blanks);
/// absent when NULL, empty, malformed or out of range.
std::optional<int64_t> intValue(const PGStatementResult& result, int64_t row, int64_t column);
/// A decimal unsigned 32-bit integer (an OID); 0 when NULL, empty or not such a number.
quint32 int32Value(const PGStatementResult& result, int64_t row, int64_t column);
/// As int32Value, but absent instead of 0; a cell holding 0 is absent too.
std::optional<quint32> optionalInt32Value(const PGStatementResult& result, int64_t row,
                                          int64_t column);
/// True exactly when the cell's text is "t" (PostgreSQL's true).
bool boolValue(const PGStatementResult& result, int64_t row, int64_t column);
/// A JSON array of strings and nulls, nulls dropped; empty for NULL or anything else.
QStringList stringArrayValue(const PGStatementResult& result, int64_t row, int64_t column);

/// One row of a result with its chunk found once, so that its cells are read without
/// looking the row up again: what a reader of many rows walks. Valid while the result
/// lives; a row outside the result has no chunk and reads as NULL everywhere.
struct Row {
    const PGResult* chunk = nullptr;
    int64_t index = 0; ///< within the chunk
};

/// The row at `row` of the result (replacements included).
Row rowAt(const PGStatementResult& result, int64_t row);
/// Calls `visit(Row)` for rows [begin, end) of the result, in order, walking its chunks.
template <typename Visit>
void forEachRow(const PGStatementResult& result, int64_t begin, int64_t end, Visit&& visit);

/// The cell's bytes, as the server sent them; absent for SQL NULL.
std::optional<QByteArrayView> bytes(const Row& row, int64_t column);
// The readers above, for a row already found; the same rules.
std::optional<QString> value(const Row& row, int64_t column);
QString text(const Row& row, int64_t column);
std::optional<int64_t> intValue(const Row& row, int64_t column);
quint32 int32Value(const Row& row, int64_t column);
std::optional<quint32> optionalInt32Value(const Row& row, int64_t column);
bool boolValue(const Row& row, int64_t column);
QStringList stringArrayValue(const Row& row, int64_t column);

// The same rules over raw cell bytes, for callers that already hold them.
std::optional<int64_t> parseInt64(const char* data, int64_t length);
std::optional<quint32> parseUInt32(const char* data, int64_t length);
QStringList parseStringArray(const char* data, int64_t length);

/// Whether the result's chunks lie back to back as appendChunk lays them, with no
/// replacement: what forEachRow's walk over the chunks relies on.
bool hasPlainChunks(const PGStatementResult& result);

template <typename Visit>
void forEachRow(const PGStatementResult& result, int64_t begin, int64_t end, Visit&& visit) {
    begin = std::max<int64_t>(begin, 0);
    end = std::min(end, result.rowCount);
    if (begin >= end) {
        return;
    }
    if (!hasPlainChunks(result)) {
        for (int64_t row = begin; row < end; ++row) {
            visit(rowAt(result, row));
        }
        return;
    }
    // The chunk that holds `begin`: the last one starting at or before it.
    const auto& starts = result.chunkStarts;
    qsizetype chunk = std::upper_bound(starts.begin(), starts.end(), begin) - starts.begin() - 1;
    for (int64_t row = begin; row < end; ++chunk) {
        const PGResult* held = result.chunks[chunk].get();
        const int64_t first = starts[chunk];
        const int64_t last = std::min(end, first + held->rowCount());
        for (; row < last; ++row) {
            visit(Row{held, row - first});
        }
    }
}

} // namespace velto::CellReaders
