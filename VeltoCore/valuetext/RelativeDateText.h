#pragma once

// An instant in words relative to another, in the user's locale, by ICU's relative-date
// formatter: "yesterday", "in 2 hours", "3 hr. ago". Any thread.

#include <QDateTime>
#include <QString>

#include <optional>

namespace velto::RelativeDateText {

/// Long spells the units out ("3 hours ago"); short abbreviates them ("3 hr. ago").
enum class Style { longUnits, shortUnits };

/// `date` relative to `now` in the largest unit it reaches (seconds up to years, counted
/// towards zero), with the language's named form where it has one ("yesterday", "now").
/// None when ICU has no formatter for the locale or fails: each caller keeps its own
/// fallback. One formatter per style and thread, made again only when the locale changes.
std::optional<QString> text(const QDateTime& date, const QDateTime& now, Style style);

} // namespace velto::RelativeDateText
