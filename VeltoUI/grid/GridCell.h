#pragma once

// One cell as a source gives it, and the states a cell or row can be in.

#include <QHashFunctions>
#include <QString>

namespace velto {

enum class GridCellState { normal, modified, inserted, deleted, conflict, invalid, found };

struct GridCell {
    QString text;           ///< display text, already formatted by the source
    bool isNull = false;    ///< SQL NULL: the cell shows the style's nullText instead of text
    bool isDefault = false; ///< the column's default: own text, in NULL's dim italic
    GridCellState state = GridCellState::normal;

    bool operator==(const GridCell&) const = default;
};

inline size_t qHash(const GridCell& c, size_t seed = 0) {
    return qHashMulti(seed, c.text, c.isNull, c.isDefault, int(c.state));
}

} // namespace velto
