#pragma once

// One entry of a cell's choice menu.

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace velto {

struct GridChoice {
    QString title;                ///< shown in the menu
    std::optional<QString> value; ///< handed to `choose` when picked (absent: none)
    bool isSelected = false;      ///< the cell's current value

    bool operator==(const GridChoice&) const = default;
};

inline size_t qHash(const GridChoice& c, size_t seed = 0) {
    return qHashMulti(seed, c.title, c.value.has_value(), c.value.value_or(QString()),
                      c.isSelected);
}

} // namespace velto
