// Selection, focus, keys and mouse of the grid coordinator.

#include "VeltoUI/grid/GridCoordinator.h"

#include "VeltoUI/grid/GridTableView.h"

#include <QKeyEvent>

#include <algorithm>

namespace velto {

// Turns a table column into a data column by its identifier, so it holds whatever order the
// columns are shown in. The row-number column, an index out of range and an unknown identifier
// give no value.
std::optional<int> GridCoordinator::columnIndex(int tableColumn) const {
    if (!m_table || tableColumn < 0 || tableColumn >= m_table->columnCount()) {
        return std::nullopt;
    }
    const QString& id = m_table->tableColumns()[tableColumn].identifier;
    if (id == rowNumberID) {
        return std::nullopt;
    }
    auto it = m_columnIndexByID.constFind(id);
    if (it == m_columnIndexByID.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

// The reverse of columnIndex, read from the display index. A column that is not displayed has no
// entry there and gives no value.
std::optional<int> GridCoordinator::tableColumnIndex(int dataColumn) const {
    if (dataColumn < 0 || dataColumn >= m_columns.size()) {
        return std::nullopt;
    }
    auto it = m_displayIndexByID.constFind(m_columns[dataColumn].id);
    if (it == m_displayIndexByID.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

// Data columns in display order, without the row numbers. If the table shows row numbers, then
// data columns 2, 0 and 1, the range 0 to 2 gives 2 and 0. A range with from above through gives
// an empty list.
QList<int> GridCoordinator::columnIndexes(int from, int through) const {
    QList<int> out;
    for (int t = from; t <= through; ++t) {
        if (auto d = columnIndex(t)) {
            out.push_back(*d);
        }
    }
    return out;
}

int GridCoordinator::firstDataTableColumn() const {
    return m_style.showsRowNumbers ? 1 : 0;
}

// The common path for clicks, drags and keys. The anchor is the fixed end of the block and the
// extent the moving one; without extending, or with no anchor yet, both land on the same cell.
void GridCoordinator::selectCell(int row, int tableColumn, bool extending) {
    if (!m_table || m_rowCount == 0 || m_table->columnCount() == 0) {
        return;
    }
    // Callers may pass positions outside the grid and rely on this clamp: with 10 rows, row 12
    // becomes 9, and a column left of the data becomes the first data column. The inner min keeps
    // the lower bound from exceeding the upper when only the row numbers are shown, as std::clamp
    // requires.
    const TableCell cell{std::clamp(row, 0, m_rowCount - 1),
                         std::clamp(tableColumn,
                                    std::min(firstDataTableColumn(), m_table->columnCount() - 1),
                                    m_table->columnCount() - 1)};
    if (!extending || !m_anchor) {
        m_anchor = cell;
    }
    m_extent = cell;
    m_mode = SelectionMode::cells;
    // Anchor, extent and mode must be set by now: the table's selection change calls back into
    // this object, and the owner may then ask for them.
    syncTableRows();
    // The focus stays with the anchor while a block grows. It does not scroll, because the view
    // follows the moving end just below.
    if (auto d = columnIndex(m_anchor->column)) {
        setFocused(GridPosition{m_anchor->row, *d}, false);
    }
    m_table->scrollRowToVisible(cell.row);
    m_table->scrollColumnToVisible(cell.column);
    publishSelection();
}

void GridCoordinator::syncTableRows() {
    if (!m_table || !m_anchor) {
        return;
    }
    const TableCell e = m_extent.value_or(*m_anchor);
    // Marks the change as our own, so tableViewSelectionDidChange does not take it for a user's
    // row selection and collapse the block.
    m_isSyncingSelection = true;
    // The end is exclusive: anchor row 5 and extent row 3 select rows 3, 4 and 5.
    m_table->selectRows(
        GridIndexSet::range(std::min(m_anchor->row, e.row), std::max(m_anchor->row, e.row) + 1));
    m_isSyncingSelection = false;
}

void GridCoordinator::selectBlockRows() {
    if (!m_table || !m_anchor) {
        return;
    }
    // The table's rows are set first, because in rows mode publishSelection reads the selection
    // from the table.
    syncTableRows();
    m_mode = SelectionMode::rows;
    publishSelection();
}

void GridCoordinator::selectBlockColumns() {
    if (!m_anchor || !m_extent || m_rowCount <= 0) {
        return;
    }
    // Only the rows are stretched. A block in rows 4 to 6 of 100 becomes rows 0 to 99 in the same
    // columns.
    m_anchor->row = 0;
    m_extent->row = m_rowCount - 1;
    m_mode = SelectionMode::cells;
    syncTableRows();
    publishSelection();
}

void GridCoordinator::tableViewSelectionDidChange() {
    if (!m_table) {
        return;
    }
    const GridIndexSet rows = m_table->selectedRows();
    // The owner hears of the rows even when the change came from syncTableRows; only the
    // bookkeeping below is skipped then.
    if (m_actions.selection) {
        m_actions.selection(rows);
    }
    if (m_isSyncingSelection) {
        return;
    }
    m_mode = SelectionMode::rows;
    if (rows.isEmpty()) {
        m_anchor.reset();
        m_extent.reset();
        setFocused(std::nullopt, true);
    } else {
        int column = firstDataTableColumn();
        if (m_focused) {
            if (auto t = tableColumnIndex(m_focused->column)) {
                column = *t;
            }
        }
        // The focus keeps its row while that row is still selected, else it goes to the first
        // selected row. Its column is kept when displayed.
        const int row = m_focused && rows.contains(m_focused->row) ? m_focused->row : *rows.first();
        m_anchor = TableCell{row, column};
        // Anchor and extent coincide here even for many rows; the full set of rows lives in the
        // table's selection.
        m_extent = m_anchor;
        if (auto d = columnIndex(column)) {
            setFocused(GridPosition{row, *d}, true);
        }
    }
    publishSelection();
}

// Derives m_selection from the mode, the table's rows and the anchor and extent. Call it after
// changing any of them, as this is where the owner and the reader learn of a new selection.
void GridCoordinator::publishSelection() {
    GridSelection next = GridSelection::empty();
    if (m_mode == SelectionMode::rows) {
        next = GridSelection::rows(m_table ? m_table->selectedRows() : GridIndexSet{});
    } else if (m_anchor) {
        const TableCell e = m_extent.value_or(*m_anchor);
        next =
            GridSelection::cells(std::min(m_anchor->row, e.row), std::max(m_anchor->row, e.row) + 1,
                                 columnIndexes(std::min(m_anchor->column, e.column),
                                               std::max(m_anchor->column, e.column)));
    }
    // Compared before the assignment, so an equal selection repaints but tells nobody. The new
    // value is stored before the signals, so handlers that ask for it get the current one.
    const bool changed = next != m_selection;
    m_selection = std::move(next);
    if (m_table) {
        m_table->viewport()->update(); // marks are derived while painting
    }
    if (changed && m_table) {
        emit m_table->readerSelectionChanged();
    }
    if (changed && m_actions.selectionChanged) {
        m_actions.selectionChanged(m_selection);
    }
}

bool GridCoordinator::isCellSelected(int row, int tableColumn) const {
    if (m_mode == SelectionMode::cells) {
        if (!m_anchor) {
            return false;
        }
        const TableCell e = m_extent.value_or(*m_anchor);
        return row >= std::min(m_anchor->row, e.row) && row <= std::max(m_anchor->row, e.row) &&
               tableColumn >= std::min(m_anchor->column, e.column) &&
               tableColumn <= std::max(m_anchor->column, e.column);
    }
    // In rows mode the column does not matter, so the row-number cell of a selected row counts as
    // selected too.
    return m_selection.rowIndexes().contains(row);
}

void GridCoordinator::reconcileSelection() {
    if (m_rowCount > 0) {
        if (m_anchor) {
            // Rows that vanished pull the block back to the last one: with 10 rows left, an anchor
            // on row 40 moves to row 9. Columns are not touched.
            m_anchor->row = std::min(m_anchor->row, m_rowCount - 1);
        }
        if (m_extent) {
            m_extent->row = std::min(m_extent->row, m_rowCount - 1);
        }
        publishSelection();
        return;
    }
    m_anchor.reset();
    m_extent.reset();
    m_mode = SelectionMode::cells;
    m_selection = GridSelection::empty();
}

GridCellView::Mark GridCoordinator::cellMark(int row, int tableColumn) const {
    if (m_mode != SelectionMode::cells || !m_anchor) {
        return {};
    }
    const TableCell e = m_extent.value_or(*m_anchor);
    const int lo = std::min(m_anchor->row, e.row), hi = std::max(m_anchor->row, e.row);
    const int cl = std::min(m_anchor->column, e.column), ch = std::max(m_anchor->column, e.column);
    // A single cell gets no range mark; only a block of two or more cells is outlined.
    if (lo == hi && cl == ch) {
        return {};
    }
    GridCellView::Mark m;
    m.inRange = row >= lo && row <= hi && tableColumn >= cl && tableColumn <= ch;
    // An edge is set only on cells along that side of the block. In rows 2 to 4, row 2 has top,
    // row 4 has bottom and row 3 neither; a block one row high has both.
    m.top = m.inRange && row == lo;
    m.bottom = m.inRange && row == hi;
    m.leading = m.inRange && tableColumn == cl;
    m.trailing = m.inRange && tableColumn == ch;
    return m;
}

void GridCoordinator::setFocused(std::optional<GridPosition> position, bool scroll) {
    if (!m_table) {
        return;
    }
    // The old position decides who is told: the same cell again only repaints and perhaps scrolls.
    // Losing the focus reaches the focus callback with no value but sends no reader signal.
    const auto old = m_focused;
    m_focused = position;
    m_table->viewport()->update();
    if (scroll && position) {
        if (auto t = tableColumnIndex(position->column)) {
            m_table->scrollColumnToVisible(*t);
        }
    }
    if (old != position && position) {
        emit m_table->readerFocusMoved(position->row, position->column);
    }
    if (old != position && m_actions.focus) {
        m_actions.focus(position);
    }
}

// ----------------------------------------------------------------- keyboard

void GridCoordinator::startMove() {
    if (m_rowCount == 0) {
        return;
    }
    selectCell(0, firstDataTableColumn(), false);
}

void GridCoordinator::moveFrom(int dRow, int dColumn, bool extending, bool toEdgeRow,
                               bool toEdgeColumn) {
    // Without an anchor the first key only selects the first cell, and the requested step is not
    // added.
    if (!m_anchor || !m_table) {
        startMove();
        return;
    }
    // Extending continues from the moving end; a plain move starts at the anchor. With anchor row
    // 2 and extent row 5, Shift+Down goes to row 6 and Down to row 3.
    const TableCell from = extending ? m_extent.value_or(*m_anchor) : *m_anchor;
    int row = from.row + dRow;
    int column = from.column + dColumn;
    if (toEdgeRow) {
        // Only the sign of the step counts for an edge jump. Other targets may lie outside the
        // grid, since selectCell clamps them.
        row = dRow < 0 ? 0 : m_rowCount - 1;
    }
    if (toEdgeColumn) {
        column = dColumn < 0 ? firstDataTableColumn() : m_table->columnCount() - 1;
    }
    selectCell(row, column, extending);
}

bool GridCoordinator::keyDown(QKeyEvent* e) {
    if (!m_table) {
        return false;
    }
    // Keys: Ctrl stands for Command, Alt for Option, Meta for Control.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    const bool shift = mods & Qt::ShiftModifier;
    const bool command = mods & Qt::ControlModifier;
    const bool option = mods & Qt::AltModifier;
    const bool control = mods & Qt::MetaModifier;
    const int key = e->key();
    // One row less than fits, so a row of the old page stays in view, but at least one so the key
    // still moves in a tiny table.
    auto page = [&] { return std::max(1, m_table->visibleRowCount() - 1); };
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (!control && !option) {
            const bool horizontal = key == Qt::Key_Left || key == Qt::Key_Right;
            const int d = (key == Qt::Key_Left || key == Qt::Key_Up) ? -1 : 1;
            // With Ctrl held the arrow jumps to the edge along its own axis, and Shift extends the
            // block to there.
            moveFrom(horizontal ? 0 : d, horizontal ? d : 0, shift, !horizontal && command,
                     horizontal && command);
            return true;
        }
        break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        moveFrom(key == Qt::Key_PageUp ? -page() : page(), 0, shift, false, false);
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (!m_anchor) {
            startMove();
        } else {
            const bool back = shift || key == Qt::Key_Backtab;
            // Tab steps from the anchor and drops any larger block. It stops at the first and last
            // data column instead of wrapping.
            selectCell(m_anchor->row, m_anchor->column + (back ? -1 : 1), false);
        }
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_focused) {
            const GridPosition p = *m_focused;
            if (!beginEditing(p.row, p.column) && m_actions.activate) {
                m_actions.activate(p);
            }
        }
        // Consumed even without a focused cell, so Return does not travel on to another handler.
        return true;
    case Qt::Key_Space:
        if (shift && !command) {
            selectBlockRows();
            return true;
        }
        // Ctrl+Space as in spreadsheets on Linux; Meta+Space stays.
        if (control || (command && !shift)) {
            selectBlockColumns();
            return true;
        }
        // The keypad flag was masked out above, so it does not count as a modifier here. The key
        // is consumed even when no activate is set.
        if (mods == Qt::NoModifier && m_focused) {
            if (m_actions.activate) {
                m_actions.activate(*m_focused);
            }
            return true;
        }
        break;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        if (!option && !command) {
            deleteSelectedRows();
            return true;
        }
        break;
    case Qt::Key_Escape:
        // Shrinks a block or row selection to its anchor cell. With a single cell left there is
        // nothing to undo, so the key is passed on.
        if (m_anchor && (m_mode == SelectionMode::rows || !m_extent || *m_extent != *m_anchor)) {
            selectCell(m_anchor->row, m_anchor->column, false);
            return true;
        }
        return false;
    default:
        break;
    }
    if (control || option || command) {
        return false;
    }
    const QString text = e->text();
    if (!text.isEmpty() && m_focused) {
        const char32_t first = text.toUcs4().value(0);
        // Printable text only: an "a" opens the editor with that letter, while control characters,
        // U+007F and the range U+0080 to U+009F do not. If the cell refuses the edit, the key is
        // left unconsumed.
        if (first >= 0x20 && first != 0x7f && !(first >= 0x80 && first < 0xa0) && first <= 0xF6FF) {
            if (beginEditing(m_focused->row, m_focused->column, text)) {
                return true;
            }
        }
    }
    return false;
}

// -------------------------------------------------------------------- mouse

bool GridCoordinator::mouseDown(int row, int tableColumn, Qt::KeyboardModifiers mods,
                                int clickCount) {
    // Checked here so the dereference of columnIndex further down is valid. False hands the row
    // numbers back to the table, which selects rows itself.
    if (!m_table || row < 0 || !columnIndex(tableColumn)) {
        return false;
    }
    m_table->setFocus(Qt::MouseFocusReason);
    if (clickCount < 2) {
        selectCell(row, tableColumn, mods & Qt::ShiftModifier);
        return true;
    }
    const int data = *columnIndex(tableColumn);
    // A single click past the last row is clamped by selectCell, but a double click there must not
    // edit or activate, hence this check.
    if (row < m_rowCount && !beginEditing(row, data) && m_actions.activate) {
        m_actions.activate(GridPosition{row, data});
    }
    return true;
}

void GridCoordinator::mouseDragged(int row, int tableColumn) {
    // The block grows from the anchor the press left. Dragging above the first row or over the row
    // numbers reaches the nearest data cell through the clamp in selectCell.
    selectCell(row, tableColumn, true);
}

} // namespace velto
