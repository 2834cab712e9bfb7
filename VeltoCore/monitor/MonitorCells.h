#pragma once

// The cell rules shared by the monitors: how one result cell becomes a field value.
// None throws; a cell that does not read gives the rule's fallback.

#include "ClientCore/PGStatementResult.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto::MonitorCells {

/// The whole text as a C-locale decimal number, nothing before or after it.
std::optional<double> parseDouble(const QString& text);

QString text(const PGStatementResult& result, int64_t row, int64_t column);
/// A 32-bit pid; NULL or anything else gives 0, values outside the range are clamped.
int32_t pid(const PGStatementResult& result, int64_t row, int64_t column);
/// A 64-bit count; none when it does not read.
std::optional<int64_t> count(const PGStatementResult& result, int64_t row, int64_t column);
quint32 oid(const PGStatementResult& result, int64_t row, int64_t column);
std::optional<double> number(const PGStatementResult& result, int64_t row, int64_t column);
/// As number, 0 when it does not read.
double doubleValue(const PGStatementResult& result, int64_t row, int64_t column);
bool flag(const PGStatementResult& result, int64_t row, int64_t column);
/// A JSON array of 32-bit integers; empty for NULL or anything that does not decode.
QList<int32_t> pids(const PGStatementResult& result, int64_t row, int64_t column);
/// Seconds since 1970-01-01 UTC.
std::optional<QDateTime> time(const PGStatementResult& result, int64_t row, int64_t column);
/// Clamps into the 32-bit signed range.
int32_t clampPid(int64_t value);

} // namespace velto::MonitorCells
