#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace velto {

struct PropertyListEntry;

/// One value of a property list. Dictionaries keep their keys as text in file order;
/// a later duplicate key replaces the earlier value.
struct PropertyList {
    using Array = std::vector<PropertyList>;
    using Dictionary = std::vector<PropertyListEntry>;

    std::variant<QString, std::int64_t, double, bool, QDateTime, QByteArray, Array, Dictionary>
        value;

    /// Reads an XML ("<plist>") or binary ("bplist00") property list. Nothing when the
    /// bytes are neither or are malformed; never throws, never trusts a length or offset.
    /// Integers outside 64 bits, dictionary keys that are not text, shared-reference
    /// cycles and over-deep nesting make the whole list unreadable.
    static std::optional<PropertyList> read(const QByteArray& bytes);

    /// The value of a key in a dictionary, or null when this is no dictionary or lacks it.
    const PropertyList* find(const QString& key) const;

    bool operator==(const PropertyList&) const = default;
};

struct PropertyListEntry {
    QString key;
    PropertyList value;

    bool operator==(const PropertyListEntry&) const = default;
};

} // namespace velto
