#pragma once

// What a grid reads its rows through. Implemented by objects (a statement run, the table
// browser, the structure editor) that outlive the grid showing them or tell it first
// (DataGridView::setSource). Every call is on the main thread; the grid asks only for rows
// it draws, so a source must answer cell() for any row quickly and keep no per-call state.

#include "VeltoUI/grid/GridCell.h"
#include "VeltoUI/grid/GridColumn.h"
#include "VeltoUI/grid/GridColumnLayout.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace velto {

class GridDataSource {
public:
    GridDataSource();
    GridDataSource(const GridDataSource&);
    GridDataSource& operator=(const GridDataSource&);
    virtual ~GridDataSource();

    /// Expires when this object is destroyed: grids hold sources (and their remembered
    /// scroll positions) through it, so a source freed before its grid is let go of is
    /// never read again.
    std::weak_ptr<const void> lifetime() const { return m_lifetime; }

    /// 1. The number of rows the grid shows.
    virtual int rowCount() const = 0;
    /// 2. The columns, in the source's order.
    virtual QList<GridColumn> columns() const = 0;
    /// 3. One cell; `column` indexes columns(). Rows and columns are in range.
    virtual GridCell cell(int row, int column) const = 0;
    /// 4. The state the grid gives every data cell of the row (normal when unmarked).
    virtual GridCellState rowState(int row) const = 0;
    /// 5. The gutter's text. Default: row + 1 as a whole number in the current locale,
    /// with grouping separators.
    virtual QString rowLabel(int row) const;
    /// 6. Text the gutter is sized for. Default: "0" without rows, else the last row's
    /// rowLabel (so an overridden rowLabel sizes itself).
    virtual QString widestRowLabel() const;
    /// 7. The full text of the cell's value, as copied and edited (not a shortened display
    /// form); absent for NULL. Default: the cell's text, absent when it isNull.
    virtual std::optional<QString> editText(int row, int column) const;
    /// 8. The layout the user saved for this source. Default: none.
    virtual std::optional<GridColumnLayout> columnLayout() const;

private:
    std::shared_ptr<const char> m_lifetime;
};

} // namespace velto
