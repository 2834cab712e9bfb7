#pragma once

// The widget that keeps the undo history of a view whose grid edits rows (the query tab's
// results, a table tab): the view derives from it and hands undoManager() to its row
// editor. It stands in for the window's history, which the workspace window does not
// offer yet. Main thread only.
//
// Hazard: the Edit menu finds canUndo/canRedo and the undo/redo slots by name through the
// meta-object, on the nearest ancestor of the focused widget that has them
// (EditCommands), so renaming them or dropping Q_INVOKABLE silently greys out Undo.

#include <QWidget>

namespace velto {

class UndoManager;

class UndoHistoryHolder : public QWidget {
    Q_OBJECT
public:
    explicit UndoHistoryHolder(QWidget* parent = nullptr);
    ~UndoHistoryHolder() override;

    /// The history the view's edits register with; a child of this widget, never null.
    UndoManager* undoManager() const { return m_undoManager; }

    // The Edit menu's Undo and Redo for a focused grid, whose own widgets keep no history.
    Q_INVOKABLE bool canUndo() const;
    Q_INVOKABLE bool canRedo() const;
    /// The names of the steps Undo and Redo would run, for the menu's titles.
    Q_INVOKABLE QString undoActionName() const;
    Q_INVOKABLE QString redoActionName() const;
public slots:
    void undo();
    void redo();

private:
    UndoManager* m_undoManager;
};

} // namespace velto
