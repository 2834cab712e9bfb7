#pragma once

// The output of one statement run: a placeholder for a waiting, skipped or cancelled
// statement, the error card, the plan, the result grid with the find bar above and the
// status capsule below, the running indicator, or the card of a command; the server's
// notices under any of them. Made for one run (a different run gets a fresh view) and
// rebuilt from the run's change signals. Main thread only.

#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/QueryViewEnvironment.h"

#include "Velto/query/FindResultsBar.h"
#include "Velto/query/RunStatusCapsule.h"

#include "VeltoUI/grid/DataGridView.h"

#include <QPointer>
#include <QWidget>

class QMenu;
class QVBoxLayout;

namespace velto {

class RunOutputView : public QWidget {
    Q_OBJECT
public:
    /// What the view shows now.
    enum class Content { error, waiting, skipped, cancelled, plan, grid, running, command };

    RunOutputView(StatementRunRef run, QueryEditorModel& model, QueryViewEnvironment environment,
                  QWidget* parent = nullptr);
    ~RunOutputView() override;

    const StatementRunRef& run() const { return m_run; }
    Content content() const { return m_content; }
    /// Which content a run gets, in the order of the rules.
    static Content contentFor(const StatementRun& run);

    DataGridHost* grid() const { return m_grid; }
    FindResultsBar* findBar() const { return m_findBar; }
    RunStatusCapsule* capsule() const { return m_capsule; }

    /// The grid's context menu for a click on `position` (none: the row-number gutter) and
    /// the selected rows: cell and column copies for a cell, then the row copies in every
    /// format. A new parentless menu; the caller owns it. Its items hold the run and the
    /// model weakly.
    QMenu* gridMenu(std::optional<GridPosition> position, const GridIndexSet& rows) const;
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

    StatementRunRef m_run;
    QueryEditorModel& m_model;
    QueryViewEnvironment m_environment;
    Content m_content = Content::waiting;
    QWidget* m_body = nullptr;
    QPointer<DataGridHost> m_grid;
    QPointer<FindResultsBar> m_findBar;
    QPointer<RunStatusCapsule> m_capsule;
    QPointer<QWidget> m_findSlot;
};

} // namespace velto
