#pragma once

// Raw cell text to display text, for every place that shows a single value: indented JSON,
// a hex dump of binary values cut after a limit, short counts (1.5K) and durations. Pure functions,
// any thread; each returns none (or its stated fallback) instead of failing, and callers
// then show the raw text.

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace velto::ValueFormatting {

/// The JSON object or array re-indented with `indentUnit` per level (callers pass two
/// spaces); none when the text does not start with "{" or "[" or is not balanced.
std::optional<QString> prettyJSON(const QString& text, const QString& indentUnit);

/// A hex dump of PostgreSQL's hex form ("\x0a1b…"): offset, bytes, printable characters,
/// `bytesPerLine` to a line, at most `byteLimit` bytes then "… N more bytes". "(empty)" for
/// no bytes; none when the text is not in that form.
std::optional<QString> hexText(const QString& text, int bytesPerLine, qsizetype byteLimit);

/// A row count, size or call count as a short badge text: 999, 1.5K, 12M, 2500B (a K, M
/// or B suffix from 1,000 on, chosen before rounding, so 999,999 is 1000K). Always "." as
/// decimal point, whatever the process locale.
QString abbreviatedCount(std::int64_t count);

/// A duration as the status texts show it: "<1 ms", whole milliseconds + " ms" under a
/// second, else "%.2f s".
QString formatElapsed(std::chrono::nanoseconds duration);

} // namespace velto::ValueFormatting
