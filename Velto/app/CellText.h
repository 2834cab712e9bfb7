#pragma once

// Text helpers for grid cells: the one-line preview and the reading of PostgreSQL date and
// time texts.

#include "VeltoUI/grid/GridText.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace velto {

using GridText::singleLinePreview;

namespace DateTimeText {

enum class Kind { date, timestamp, timestampWithTimeZone, time };

struct Parsed {
    QDateTime date; ///< the instant the text denotes
    QTimeZone zone; ///< the zone of the text's own UTC offset, else UTC
};

/// Reads PostgreSQL's ISO output ("2024-01-31", "13:05:09.5", "2024-01-31 13:05:09+02",
/// with a trailing "+HH[:MM[:SS]]" or "-…" offset where the kind has one). Absent when the
/// text does not parse, including "infinity" and years outside 1–9999.
std::optional<Parsed> parse(const QString& text, Kind kind);

} // namespace DateTimeText

} // namespace velto
