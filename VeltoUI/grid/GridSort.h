#pragma once

// One sort key; a grid's sort is a list of these, first key first.

#include <QHashFunctions>
#include <QString>

namespace velto {

struct GridSort {
    QString columnID; ///< a GridColumn::id
    bool ascending = true;

    bool operator==(const GridSort&) const = default;
};

inline size_t qHash(const GridSort& s, size_t seed = 0) {
    return qHashMulti(seed, s.columnID, s.ascending);
}

} // namespace velto
