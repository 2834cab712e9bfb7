#pragma once

// The output of one statement run: a placeholder for a waiting, skipped or cancelled
// statement, the error card, the plan, the result grid with the find bar above and the
// status capsule below, the running indicator, or the card of a command; the server's
// notices under any of them. Made for one run (a different run gets a fresh view) and
// rebuilt from the run's change signals. Main thread only.
//
// A run with a result editor is edited in place: the grid's editing callbacks and menu
// items go to the editor, the pending-changes bar takes the capsule's place while edits
// are pending, a refusal shows in a banner above the grid, and the review and row-conflict
// sheets follow the editor's flags. Every commit (the bar's, the review's, and each rise
// of the editor's commit request) passes the production check: on a production connection
// outside any transaction it asks first, and no keystroke answers that question.

#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/QueryViewEnvironment.h"

#include "Velto/query/FindResultsBar.h"
#include "Velto/query/RunStatusCapsule.h"

#include "VeltoUI/grid/DataGridView.h"
#include "VeltoUI/pending/EditRefusalBanner.h"
#include "VeltoUI/pending/PendingChangesBar.h"
#include "VeltoUI/pending/ReviewChangesView.h"
#include "VeltoUI/pending/RowConflictSheet.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QMenu;

class QVBoxLayout;

namespace velto {

class ClosureMenu;
class UndoManager;

class RunOutputView : public QWidget {
    Q_OBJECT
public:
    /// What the view shows now.
    enum class Content { error, waiting, skipped, cancelled, plan, grid, running, command };

    /// `undoManager` is the window's: the run's result editor registers its steps there.
    RunOutputView(StatementRunRef run, QueryEditorModel& model, QueryViewEnvironment environment,
                  QWidget* parent = nullptr, UndoManager* undoManager = nullptr);
    ~RunOutputView() override;

    const StatementRunRef& run() const { return m_run; }
    Content content() const { return m_content; }
    /// Which content a run gets, in the order of the rules.
    static Content contentFor(const StatementRun& run);

    DataGridHost* grid() const { return m_grid; }
    FindResultsBar* findBar() const { return m_findBar; }
    RunStatusCapsule* capsule() const { return m_capsule; }
    /// Shown in the capsule's place while the result editor holds pending changes.
    PendingChangesBar* pendingBar() const { return m_pendingBar; }
    EditRefusalBanner* refusalBanner() const { return m_banner; }
    ReviewChangesView* reviewSheet() const { return m_review; }
    RowConflictSheet* conflictSheet() const { return m_conflict; }
    /// The production question while it is open.
    QMessageBox* productionDialog() const { return m_productionDialog; }

    /// The commit action of the bar, the review and the commit-request watcher: asks first
    /// on a production connection outside any transaction, else starts the editor's commit.
    /// Nothing without an editor.
    void commitChanges();

    /// The grid's context menu for a click on `position` (none: the row-number gutter) and
    /// the selected rows: cell and column copies for a cell, the row copies in every
    /// format, then the links to related rows for a cell. A new parentless menu; the
    /// caller owns it. Its items hold the run and the model weakly.
    QMenu* gridMenu(std::optional<GridPosition> position, const GridIndexSet& rows) const;
    /// The editing items (Paste, Set to NULL, Revert Cell, Delete Row) and their separator,
    /// for a click on a column the result editor maps to the table; nothing otherwise.
    void addEditingItems(QMenu& menu, GridPosition position, const GridIndexSet& rows) const;
    /// The items that open rows related to the clicked one along foreign keys, from the
    /// environment's reference items; nothing without an openRows hook, a catalog or a
    /// column with a table origin.
    void addReferenceItems(ClosureMenu& menu, GridPosition position) const;
    /// The copy command: one selected row that is the focused cell's row copies that cell's
    /// value ("NULL" as text for NULL); anything else copies the rows as tab-separated text.
    static void copyCellOrRows(const StatementRun& run, const GridIndexSet& rows,
                               std::optional<GridPosition> position);

private:
    void rebuild();
    void buildGrid(QVBoxLayout* layout);
    void updateGrid();
    void updateFindBar();
    DataGridView gridValue() const;
    void attachEditor();
    void updateEditing();
    void updateBottomBar();
    void updateBanner();
    void updateSheets();

    StatementRunRef m_run;
    QueryEditorModel& m_model;
    QueryViewEnvironment m_environment;
    Content m_content = Content::waiting;
    QWidget* m_body = nullptr;
    QPointer<DataGridHost> m_grid;
    QPointer<FindResultsBar> m_findBar;
    QPointer<RunStatusCapsule> m_capsule;
    QPointer<QWidget> m_findSlot;
    QPointer<UndoManager> m_undoManager;
    QPointer<QWidget> m_bannerSlot;
    QPointer<QHBoxLayout> m_bottomRow;
    QPointer<PendingChangesBar> m_pendingBar;
    QPointer<EditRefusalBanner> m_banner;
    QPointer<ReviewChangesView> m_review;
    QPointer<RowConflictSheet> m_conflict;
    QPointer<QMessageBox> m_productionDialog;
    /// The editor the signals below are connected to, and its last seen commit request.
    std::weak_ptr<ResultEditor> m_editor;
    QList<QMetaObject::Connection> m_editorConnections;
    int64_t m_commitRequest = 0;
};

} // namespace velto
