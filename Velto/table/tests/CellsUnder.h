#pragma once

// Which of a grid's shown cells a floating notice lies over.

#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"

#include <QRect>
#include <QStringList>
#include <QWidget>

namespace velto::test {

/// The grid's visible cells that `rect` (in `frame`'s coordinates) lies over, as "row R,
/// column C"; empty when a notice leaves every shown text readable.
inline QStringList cellsUnder(const GridTableView& grid, const QRect& rect, const QWidget& frame) {
    QStringList out;
    const auto rows = grid.visibleRows();
    const auto columns = grid.visibleColumns();
    if (!rows || !columns) {
        return out;
    }
    for (int r = rows->first; r <= rows->second; ++r) {
        for (int c = columns->first; c <= columns->second; ++c) {
            const QRect cell = grid.cellRect(r, c);
            if (rect.intersects(
                    QRect(grid.viewport()->mapTo(&frame, cell.topLeft()), cell.size()))) {
                out.append(QStringLiteral("row %1, column %2").arg(r).arg(c));
            }
        }
    }
    return out;
}

} // namespace velto::test
