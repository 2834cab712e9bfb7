/*
 * Serves the grid from values held in memory. A cell that was never set gets its text built on
 * demand, so a source of many rows costs no storage for them. The setters change what later reads
 * return and send no notification themselves.
 */
#pragma once

// A scripted grid source for the view tests: rows × columns of "r<row>c<column>" texts
// unless a test sets cells, with settable row states, layout and row count.

#include "VeltoUI/grid/GridDataSource.h"

#include <QHash>

namespace velto::testing {

class GridTestSource : public GridDataSource {
public:
    GridTestSource(int rows, QList<GridColumn> columns)
        : m_rows(rows), m_columns(std::move(columns)) {}

    static QList<GridColumn> columnsNamed(const QStringList& ids, bool sortable = true) {
        QList<GridColumn> out;
        for (const QString& id : ids) {
            out.push_back(GridColumn{.id = id, .title = id.toUpper(), .isSortable = sortable});
        }
        return out;
    }

    int rowCount() const override { return m_rows; }
    QList<GridColumn> columns() const override { return m_columns; }
    GridCell cell(int row, int column) const override {
        ++cellReads;
        // The key holds the row above the low 20 bits and the column in them: row 2, column 3
        // gives 2 * 1048576 + 3 = 2097155. Columns must stay below 1048576 or keys would collide,
        // and setCell must build the key the same way.
        auto it = m_cells.constFind(qint64(row) << 20 | column);
        if (it != m_cells.constEnd()) {
            return *it;
        }
        return GridCell{.text = QStringLiteral("r%1c%2").arg(row).arg(column)};
    }
    GridCellState rowState(int row) const override {
        return m_rowStates.value(row, GridCellState::normal);
    }
    std::optional<GridColumnLayout> columnLayout() const override { return storedLayout; }

    // Cells and states stored for rows past the new count are kept and show again if the count
    // grows.
    void setRows(int rows) { m_rows = rows; }
    void setCell(int row, int column, GridCell cell) {
        m_cells.insert(qint64(row) << 20 | column, cell);
    }
    void setRowState(int row, GridCellState state) { m_rowStates.insert(row, state); }
    void setColumns(QList<GridColumn> columns) { m_columns = std::move(columns); }

    std::optional<GridColumnLayout> storedLayout;
    // Counts each call of cell, set or generated; mutable because cell is const.
    mutable qint64 cellReads = 0;

private:
    int m_rows;
    QList<GridColumn> m_columns;
    QHash<qint64, GridCell> m_cells;
    QHash<int, GridCellState> m_rowStates;
};

} // namespace velto::testing
