#pragma once

// A cell's place: row and data column (an index into the source's columns, not a display
// position).

#include <QHashFunctions>

namespace velto {

struct GridPosition {
    int row = 0;
    int column = 0;

    bool operator==(const GridPosition&) const = default;
};

inline size_t qHash(const GridPosition& p, size_t seed = 0) {
    return qHashMulti(seed, p.row, p.column);
}

} // namespace velto
