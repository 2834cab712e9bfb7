#pragma once

// What is selected in a grid: whole rows, or a block of cells. Columns here are data
// columns (indexes into the source's columns), listed in display order.

#include "VeltoUI/grid/GridIndexSet.h"
#include "VeltoUI/grid/GridPosition.h"

#include <QList>

#include <optional>
#include <variant>

namespace velto {

struct GridSelection {
    struct Rows {
        GridIndexSet rows;
        bool operator==(const Rows&) const = default;
    };
    struct Cells {
        GridIndexSet::Range rows; ///< half-open
        QList<int> columns;       ///< data columns in display order
        bool operator==(const Cells&) const = default;
    };

    std::variant<Rows, Cells> value;

    static GridSelection rows(GridIndexSet rows) { return GridSelection{Rows{std::move(rows)}}; }
    static GridSelection cells(int rowBegin, int rowEnd, QList<int> columns) {
        return GridSelection{Cells{{rowBegin, rowEnd}, std::move(columns)}};
    }
    /// The rows case with no rows; owners start with it.
    static const GridSelection& empty();

    const Rows* asRows() const { return std::get_if<Rows>(&value); }
    const Cells* asCells() const { return std::get_if<Cells>(&value); }

    /// Only a block of exactly one row and one column (a one-row rows selection is not).
    bool isSingleCell() const;
    /// The rows the selection touches (a block gives every row of its range).
    GridIndexSet rowIndexes() const;
    /// The cells a cell command acts on. Rows: each selected row ascending with `column`
    /// (empty without one). Cells: rows outer, columns inner in list order; `column` ignored.
    QList<GridPosition> positions(std::optional<int> column) const;

    bool operator==(const GridSelection&) const = default;
};

} // namespace velto
