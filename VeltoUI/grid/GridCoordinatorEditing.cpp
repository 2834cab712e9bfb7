// Cell editing, copy, paste, deleting rows and the context menu of the grid coordinator.

#include "VeltoUI/grid/GridCoordinator.h"

#include "VeltoUI/grid/GridClipboard.h"
#include "VeltoUI/grid/GridTableView.h"

#include <QAccessible>
#include <QMenu>

namespace velto {

// Opens an editor or a choice menu for a data cell and returns true when either is up. False means
// an editor is already open, beginEdit is unset or refused the cell, or the column is not
// displayed. Callers take false as leave to call activate instead, so each successful path must
// return true.
bool GridCoordinator::beginEditing(int row, int column, std::optional<QString> typed) {
    if (!m_table || m_editor) {
        return false;
    }
    if (!m_actions.beginEdit) {
        return false;
    }
    // The returned string is the editor's starting text. No value refuses the edit, while an empty
    // string still allows it.
    const std::optional<QString> start = m_actions.beginEdit(GridPosition{row, column});
    if (!start) {
        return false;
    }
    // A hidden column has no table column and so no frame to edit in. Passing this check also
    // proves that column is a valid index into m_columns below.
    const auto t = tableColumnIndex(column);
    if (!t) {
        return false;
    }
    setFocused(GridPosition{row, column}, true);
    // Scroll before asking for the frame: cellRect is in viewport coordinates, so a rectangle
    // taken earlier would put the editor or menu where the cell used to be.
    m_table->scrollRowToVisible(row);
    m_table->scrollColumnToVisible(*t);
    const QRect frame = m_table->cellRect(row, *t);
    // Text already typed skips the choices, since a menu could not take that first character.
    if (!typed && m_actions.choices) {
        if (auto choices = m_actions.choices(GridPosition{row, column});
            choices && !choices->isEmpty()) {
            auto* menu = new QMenu(m_table);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            QAction* positioning = nullptr;
            QPointer<GridCoordinator> self(this);
            for (const GridChoice& choice : std::as_const(*choices)) {
                // A choice without a value is set apart by a separator, unless it comes first in
                // the menu.
                if (!choice.value && !menu->actions().isEmpty()) {
                    menu->addSeparator();
                }
                QAction* a = menu->addAction(choice.title);
                a->setCheckable(true);
                a->setChecked(choice.isSelected);
                if (choice.isSelected && !positioning) {
                    positioning = a;
                }
                connect(a, &QAction::triggered, this, [self, row, column, value = choice.value] {
                    if (self && self->m_actions.choose) {
                        self->m_actions.choose(GridPosition{row, column}, value);
                    }
                });
            }
            m_table->setProperty("velto.lastChoiceMenu", QVariant::fromValue<QObject*>(menu));
            // QRect::bottom() is the last row inside the cell, so the menu overlaps the cell by
            // two pixels: with top 40 and height 24, bottom is 63 and the menu opens at 62.
            const QPoint at =
                m_table->viewport()->mapToGlobal(QPoint(frame.left(), frame.bottom() + 1 - 2));
            // Qt places the action given here at the point, so the first selected choice opens
            // over the cell. With null, the menu's top left corner goes there.
            menu->popup(at, positioning);
            // m_editor stays null on this path, so commitEditing, cancelEditing and finishEditing
            // do nothing for a choice menu.
            return true;
        }
    }
    auto* editor =
        new GridCellEditor(frame, m_style, m_columns[column].alignment, m_table->viewport());
    // A reader says which cell the field edits as it takes the focus: its column and the row
    // as the row numbers read it.
    editor->setAccessibleDescription(
        m_columns[column].title + QStringLiteral(", Row ") +
        (m_source ? m_source->rowLabel(row) : QString::number(row + 1)));
    editor->setText(typed ? *typed : *start);
    QPointer<GridCoordinator> self(this);
    editor->onFinish = [self](std::optional<QString> text, GridCellEditor::Movement movement) {
        if (self) {
            self->finishEditing(std::move(text), movement);
        }
    };
    // Both members are set before the editor is shown and focused, because finishEditing ignores a
    // finish that arrives without them.
    m_editor = editor;
    m_editingPosition = GridPosition{row, column};
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    // After typed text the caret goes to the end so the next key appends. Existing text is
    // selected whole so the next key replaces it.
    if (typed) {
        editor->deselect();
        editor->end(false);
    } else {
        editor->selectAll();
    }
    emit m_table->readerEditingBegan(editor);
    return true;
}

// Closes the editor, stores its text and moves the selection. No text means cancelled, whereas an
// empty string is still committed.
void GridCoordinator::finishEditing(std::optional<QString> text,
                                    GridCellEditor::Movement movement) {
    if (!m_editor || !m_editingPosition || !m_table) {
        return;
    }
    const GridPosition pos = *m_editingPosition;
    GridCellEditor* editor = m_editor;
    // The editing state is cleared before anything else runs, so a second finish set off by hiding
    // the editor or by commitEdit stops at the check above. The position and pointer were copied
    // out for that reason.
    m_editor = nullptr;
    m_editingPosition.reset();
    editor->onFinish = nullptr;
    editor->hide();
    editor->deleteLater(); // we may be inside its own key handler
    if (text && m_actions.commitEdit) {
        m_actions.commitEdit(pos, *text);
    }
    m_table->setFocus(Qt::OtherFocusReason);
    switch (movement) {
    case GridCellEditor::Movement::none:
        break;
    case GridCellEditor::Movement::down:
        // m_rowCount is read after the commit, which may have changed the rows. On the last row
        // the selection stays put.
        if (pos.row + 1 < m_rowCount) {
            // The position holds a data column but selectCell takes a table column, so it is
            // translated here.
            if (auto t = tableColumnIndex(pos.column)) {
                selectCell(pos.row + 1, *t, false);
            }
        }
        break;
    case GridCellEditor::Movement::next:
    case GridCellEditor::Movement::previous: {
        const int d = movement == GridCellEditor::Movement::next ? 1 : -1;
        if (m_anchor) {
            // The anchor is already a table column, so one step follows display order. selectCell
            // clamps it: moving on from the last column stays there and does not wrap to the next
            // row.
            selectCell(m_anchor->row, m_anchor->column + d, false);
        } else if (m_rowCount >= 1) {
            selectCell(0, firstDataTableColumn(), false);
        }
        break;
    }
    }
}

// Ends the edit through the editor itself, whose onFinish leads to finishEditing. The finished()
// check keeps one edit from ending twice.
void GridCoordinator::commitEditing() {
    if (m_editor && !m_editor->finished()) {
        m_editor->finish(m_editor->text(), GridCellEditor::Movement::none);
    }
}

void GridCoordinator::cancelEditing() {
    if (m_editor && !m_editor->finished()) {
        m_editor->finish(std::nullopt, GridCellEditor::Movement::none);
    }
}

void GridCoordinator::doubleClicked(int row, int tableColumn) {
    const auto d = columnIndex(tableColumn);
    if (row < 0 || !d) {
        return;
    }
    // Editing comes first, and activate is the fallback when beginEditing returns false.
    if (!beginEditing(row, *d) && m_actions.activate) {
        m_actions.activate(GridPosition{row, *d});
    }
}

// ------------------------------------------------------------ copy and paste

void GridCoordinator::copySelection() {
    // A copy, because cells points into it and the callbacks below may change m_selection.
    const GridSelection sel = m_selection;
    if (const auto* cells = sel.asCells()) {
        if (!sel.isSingleCell()) {
            // An owner that sets copyCells takes over the whole block; the clipboard is filled
            // here only without it.
            if (m_actions.copyCells) {
                m_actions.copyCells(cells->rows, cells->columns);
                return;
            }
            GridDataSource* src = source();
            if (!src) {
                return;
            }
            GridClipboard::Block block;
            QStringList lines;
            for (int r = cells->rows.begin; r < cells->rows.end; ++r) {
                QList<std::optional<QString>> row;
                QStringList texts;
                for (int c : cells->columns) {
                    // A missing value becomes empty in the plain text but stays absent in the
                    // block, so the block can still tell it from an empty string. The text is read
                    // before the move on the next line empties it.
                    auto text = src->editText(r, c);
                    texts.push_back(text.value_or(QString()));
                    row.push_back(std::move(text));
                }
                block.push_back(std::move(row));
                lines.push_back(texts.join(u'\t'));
            }
            // Tabs part the cells and newlines the rows, with none after the last: two rows of two
            // cells give two lines with one tab each.
            GridClipboard::copy(lines.join(u'\n'), block);
            return;
        }
        if (m_actions.copy) {
            m_actions.copy(GridIndexSet::of({cells->rows.begin}), m_focused);
        }
        return;
    }
    if (m_actions.copy) {
        m_actions.copy(sel.asRows()->rows, m_focused);
    }
}

void GridCoordinator::pasteClipboard() {
    if (!m_actions.paste || !m_anchor || !m_table) {
        return;
    }
    const TableCell e = m_extent.value_or(*m_anchor);
    const int lo = std::min(m_anchor->row, e.row);
    // The clipboard is read before the open edit is committed, so with nothing to paste the editor
    // stays open.
    auto block = GridClipboard::read();
    if (!block) {
        return;
    }
    commitEditing();
    // In rows mode the paste starts at the first data column and spans the full width, whatever
    // column the anchor is in.
    int from = firstDataTableColumn();
    int through = m_table->columnCount() - 1;
    if (m_mode == SelectionMode::cells) {
        from = std::min(m_anchor->column, e.column);
        through = std::max(m_anchor->column, e.column);
    }
    const int blockRows = std::abs(m_anchor->row - e.row) + 1;
    const QList<int> targetColumns = columnIndexes(from, through);
    // One copied value fills a larger cell selection: with rows 2 to 4 and two columns selected,
    // it becomes a block of three rows by two columns. A single target cell or rows mode leaves
    // the block as read.
    if (block->size() == 1 && block->front().size() == 1 && m_mode == SelectionMode::cells &&
        (blockRows > 1 || targetColumns.size() >= 2)) {
        const std::optional<QString> value = block->front().front();
        GridClipboard::Block filled;
        for (int r = 0; r < blockRows; ++r) {
            filled.push_back(QList<std::optional<QString>>(targetColumns.size(), value));
        }
        block = std::move(filled);
    }
    const auto destination = columnIndex(from);
    if (!destination) {
        return;
    }
    // The columns run from the first target to the table's last, not just over the selection, so a
    // wider block has columns to continue into. They are data columns in display order.
    m_actions.paste(GridPosition{lo, *destination}, columnIndexes(from, m_table->columnCount() - 1),
                    *block);
}

void GridCoordinator::deleteSelectedRows() {
    if (m_table && !m_table->selectedRows().isEmpty() && m_actions.deleteRows) {
        m_actions.deleteRows(m_table->selectedRows());
    }
}

// Holds for cell selections too, since selectCell mirrors its rows into the table's row selection.
bool GridCoordinator::canCopy() const {
    return m_table && !m_table->selectedRows().isEmpty();
}

bool GridCoordinator::canPaste() const {
    return m_actions.paste && m_anchor && m_rowCount >= 1 && GridClipboard::canPaste();
}

QMenu* GridCoordinator::contextMenu(int row, int tableColumn) {
    if (!m_table) {
        return nullptr;
    }
    std::optional<GridPosition> position;
    const auto data = columnIndex(tableColumn);
    // Without a row under the pointer the menu is for the focused cell and the selection is left
    // alone.
    if (row < 0) {
        position = m_focused;
    } else {
        // A click inside the selection keeps it, so the menu can act on the whole block. Outside,
        // the clicked cell is selected first, or the entire row when the click is on the row
        // numbers.
        if (!isCellSelected(row, tableColumn)) {
            if (!data) {
                m_table->selectRows(GridIndexSet::of({row}));
            } else {
                selectCell(row, tableColumn, false);
            }
        }
        if (data) {
            position = GridPosition{row, *data};
        }
    }
    if (!m_actions.menu) {
        return nullptr;
    }
    // The selected rows are read only now, after the click may have changed them. The position is
    // absent for a click on the row numbers.
    return m_actions.menu(position, m_table->selectedRows());
}

} // namespace velto
