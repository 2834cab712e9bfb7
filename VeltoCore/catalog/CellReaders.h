#pragma once

// Forgiving readers of one cell of a statement result, shared by the catalog
// loaders, monitors and health checks. None throws: a cell that does not fit
// the rule gives the reader's fallback, so one odd value never aborts a load.
// The row index must be below the result's row count; a column index outside
// the result reads as NULL.

#include "ClientCore/PGStatementResult.h"

#include <QString>
#include <QStringList>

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

// The same rules over raw cell bytes, for callers that already hold them.
std::optional<int64_t> parseInt64(const char* data, int64_t length);
std::optional<quint32> parseUInt32(const char* data, int64_t length);
QStringList parseStringArray(const char* data, int64_t length);

} // namespace velto::CellReaders
