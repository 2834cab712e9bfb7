#pragma once

// The text forms of SQL date and time values, read and written independently of the
// user's locale (en_US_POSIX, Gregorian): "2024-03-01", "2024-03-01 14:05:09",
// "2024-03-01 14:05:09+01:00", "14:05:09". Pure functions, any thread.

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace velto::DateTimeText {

enum class Kind { date, timestamp, timestampWithZone, time };

struct Parsed {
    QDateTime date; ///< the instant the text denotes
    QTimeZone zone; ///< the zone it was read in: the text's own offset, else UTC
};

/// By exact, case-sensitive tests: "date"; "timestamp…" (with zone when it ends "with time
/// zone"); "time…" not ending "with time zone"; else none.
std::optional<Kind> kindForType(const QString& typeName);

/// UTC for date, timestamp and time; for timestampWithZone the display zone when given,
/// else the system's.
QTimeZone zone(Kind kind, const std::optional<QTimeZone>& displayZone = std::nullopt);

/// The kind's text form of the instant in the zone ("+00:00" for UTC).
QString format(const QDateTime& date, Kind kind, const QTimeZone& zone);
/// The same in the system's current time zone.
QString format(const QDateTime& date, Kind kind);

/// Reads the kind's form after trimming spaces and tabs (fractions of a second are
/// dropped; only timestampWithZone honours an offset). None when the text does not match
/// or names no real date or time: "2024-02-30" and "25:00" are refused rather than rolled
/// over, "24:00:00" is the next midnight.
std::optional<Parsed> parse(const QString& text, Kind kind);

} // namespace velto::DateTimeText
