/*
 * Turns either kind of selection into rows or cell positions. rowIndexes() and positions() try the
 * rows case first and otherwise dereference asCells(), which works because the variant has just
 * two kinds.
 */
#include "VeltoUI/grid/GridSelection.h"

namespace velto {

const GridSelection& GridSelection::empty() {
    static const GridSelection e{Rows{}};
    return e;
}

bool GridSelection::isSingleCell() const {
    const Cells* c = asCells();
    return c && c->rows.end - c->rows.begin == 1 && c->columns.size() == 1;
}

GridIndexSet GridSelection::rowIndexes() const {
    if (const Rows* r = asRows()) {
        return r->rows;
    }
    const Cells& c = *asCells();
    return GridIndexSet::range(c.rows.begin, c.rows.end);
}

QList<GridPosition> GridSelection::positions(std::optional<int> column) const {
    QList<GridPosition> out;
    if (const Rows* r = asRows()) {
        if (!column) {
            return out;
        }
        r->rows.forEach([&](int row) { out.push_back(GridPosition{row, *column}); });
        return out;
    }
    const Cells& c = *asCells();
    // Rows [2, 4) with columns 3, 1 give (2, 3), (2, 1), (3, 3), (3, 1).
    for (int row = c.rows.begin; row < c.rows.end; ++row) {
        for (int col : c.columns) {
            out.push_back(GridPosition{row, col});
        }
    }
    return out;
}

} // namespace velto
