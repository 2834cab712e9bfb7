#pragma once

// What a data grid's editing asks of a row editor (an editable query result, the table
// browser), so that one function wires either to a grid. Positions are the grid's: a
// displayed row and an index into the source's columns; each editor maps them to its own
// rows. Refused edits never throw: the editor shows why and changes nothing; positions
// outside the grid are ignored. Main thread only.

#include "VeltoUI/grid/GridActions.h"
#include "VeltoUI/grid/GridChoice.h"
#include "VeltoUI/grid/GridClipboard.h"
#include "VeltoUI/grid/GridIndexSet.h"
#include "VeltoUI/grid/GridPosition.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace velto {

class UndoManager;

class RowEditor {
public:
    virtual ~RowEditor();

    /// The grid is about to open its cell editor: the text it starts with (empty for NULL),
    /// or none when the cell can't be edited now, with the reason shown by the editor.
    virtual std::optional<QString> beginCellEdit(GridPosition cell) = 0;
    /// Stores a typed or chosen text in the cell as one undoable "Edit Cell" and has the
    /// server check it; a text that leaves the value as it is changes nothing.
    virtual void storeCellText(GridPosition cell, const QString& text) = 0;
    /// Sets the editable cells among `cells` to NULL as one undoable edit.
    virtual void setCellsToNull(const QList<GridPosition>& cells) = 0;
    /// The cell's value menu (booleans, an enumeration's labels, then NULL when nullable);
    /// none when it has none.
    virtual std::optional<QList<GridChoice>> cellChoices(GridPosition cell) const = 0;
    /// Marks the rows for deletion, or takes the marks off again, as one undoable edit
    /// (the table browser removes its inserted rows instead).
    virtual void deleteRows(const GridIndexSet& rows) = 0;
    /// Lays `lines` (an absent text is NULL) from `at` into `columns` as one undoable
    /// step; what could not be placed is summed up in the editor's note or refusal.
    virtual void pasteLines(GridPosition at, const QList<int>& columns,
                            const GridClipboard::Block& lines) = 0;
    /// Whether the grid offers paste. Read when the grid's callbacks are made, so an
    /// editor whose answer changes also has its grid's callbacks made again.
    virtual bool offersPaste() const = 0;

    /// The window's undo history the edits register with, handed in by the view that
    /// shows the editor and held weakly; without one edits apply but can't be undone.
    virtual UndoManager* undoManager() const = 0;
    virtual void setUndoManager(UndoManager* manager) = 0;
};

/// Fills the editing callbacks of `actions` (deleteRows, beginEdit, commitEdit, choices,
/// choose, and paste while the editor offers it) with calls to `editor`. The callbacks
/// hold it weakly and do nothing once it is gone; none are filled when it is gone already.
void wireGridEditing(GridActions& actions, const std::weak_ptr<RowEditor>& editor);

} // namespace velto
