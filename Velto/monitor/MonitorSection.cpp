/*
 * Maps monitor sections to their stored names and titles, and stored names back to sections. One
 * constant table feeds every lookup, so a new section needs a single new entry there.
 */
#include "Velto/monitor/MonitorSection.h"

namespace velto::MonitorSections {

namespace {

// Both strings are read as Latin-1, so they must stay within it. Changing a raw value means tabs
// stored under the old one no longer resolve.
struct Names {
    MonitorSection section;
    const char* raw;
    const char* title;
};

// In switcher order.
constexpr Names all[] = {{MonitorSection::sessions, "sessions", "Sessions"},
                         {MonitorSection::locks, "locks", "Locks"},
                         {MonitorSection::tables, "tables", "Tables"},
                         {MonitorSection::queries, "queries", "Queries"},
                         {MonitorSection::health, "health", "Health"},
                         {MonitorSection::nodes, "nodes", "Nodes"}};

const Names* namesOf(MonitorSection section) {
    for (const Names& names : all) {
        if (names.section == section) {
            return &names;
        }
    }
    // Reached for a section without an entry; rawValue() and title() then return a null string.
    return nullptr;
}

} // namespace

QString rawValue(MonitorSection section) {
    const Names* names = namesOf(section);
    return names ? QString::fromLatin1(names->raw) : QString();
}

std::optional<MonitorSection> fromRawValue(const QString& raw) {
    for (const Names& names : all) {
        if (raw == QLatin1String(names.raw)) {
            return names.section;
        }
    }
    // An unknown, empty or differently cased text, such as "Locks" for "locks", gives no section,
    // and the caller picks the fallback.
    return std::nullopt;
}

QString title(MonitorSection section) {
    const Names* names = namesOf(section);
    return names ? QString::fromLatin1(names->title) : QString();
}

} // namespace velto::MonitorSections
