#pragma once

// The user's arrangement of a source's columns, stored by the grid's owner.

#include <QHashFunctions>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace velto {

struct GridColumnLayout {
    QStringList order;            ///< column ids in display order
    QMap<QString, double> widths; ///< column id → width in points
    QSet<QString> hidden;         ///< column ids not shown

    /// {"order": [...], "widths": {...}, "hidden": [...]}; hidden sorted, so equal layouts
    /// encode to equal text.
    nlohmann::json toJson() const;
    /// Absent when any of the three keys is missing or has the wrong type.
    static std::optional<GridColumnLayout> fromJson(const nlohmann::json& json);

    bool operator==(const GridColumnLayout&) const = default;
};

inline size_t qHash(const GridColumnLayout& l, size_t seed = 0) {
    seed = qHashMulti(seed, l.order);
    for (auto it = l.widths.cbegin(); it != l.widths.cend(); ++it) {
        seed = qHashMulti(seed, it.key(), it.value());
    }
    return qHashMulti(seed, qHashRangeCommutative(l.hidden.cbegin(), l.hidden.cend()));
}

} // namespace velto
