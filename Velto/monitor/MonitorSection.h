#pragma once

// The sections a monitor tab shows one at a time, with their raw values (what a restored
// tab stores) and switcher titles.

#include <QString>

#include <optional>

namespace velto {

/// The sections of a monitor tab, in switcher order.
enum class MonitorSection { sessions, locks, tables, queries, health, nodes };

namespace MonitorSections {
/// "sessions", "locks", "tables", "queries", "health", "nodes".
QString rawValue(MonitorSection section);
/// The section whose raw value is exactly `raw` (case-sensitive), else none.
std::optional<MonitorSection> fromRawValue(const QString& raw);
/// "Sessions", "Locks", …: the switcher's title.
QString title(MonitorSection section);
} // namespace MonitorSections

} // namespace velto
