#pragma once

// The lower half of a query tab: from two visible runs on a strip of chips (number, status
// mark, label) to choose the run shown, then the selected run's output, or "No results yet"
// before anything ran. Which run is shown is the model's selectedRunID. A script of more
// statements than kMaxChips gets that many chips, the stretch holding the shown run, after
// a summary of all of them and a menu of the failures by line. While a list runs, the
// shown run is followed at most every kFollowInterval. Main thread only.

#include "Velto/editing/UndoHistoryHolder.h"
#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/QueryViewEnvironment.h"
#include "Velto/query/ResultCards.h"
#include "Velto/query/RunOutputView.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QMenu;
class QScrollArea;
class QTimer;
class QToolButton;

namespace velto {

/// One run in the strip: a capsule with the status mark, the number and the label.
class RunChip : public QAbstractButton {
    Q_OBJECT
public:
    RunChip(StatementRunRef run, QWidget* parent = nullptr);
    const StatementRunRef& run() const { return m_run; }
    /// Shows another run (a long script's strip moves its chips along).
    void setRun(StatementRunRef run);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    /// "2.3", as drawn.
    QString numberText() const;
    QString labelText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    StatementRunRef m_run;
    bool m_selected = false;
    QTimer* m_spin;
    int m_frame = 0;
};

class QueryResultsView : public UndoHistoryHolder {
    Q_OBJECT
public:
    QueryResultsView(QueryEditorModel& model, QueryViewEnvironment environment,
                     QWidget* parent = nullptr);

    /// The most chips the strip holds.
    static constexpr int kMaxChips = 100;
    /// While a list runs, the view catches up with the run shown this often (ms).
    static constexpr int kFollowInterval = 100;

    /// The strip, shown from two visible runs on.
    QWidget* strip() const;
    QList<RunChip*> chips() const;
    /// The output of the shown run; null without runs.
    RunOutputView* output() const { return m_output; }
    /// "No results yet"; null while a run is shown.
    EmptyStateCard* emptyState() const { return m_empty; }
    /// Before the chips of a longer script: "Statements 1–100 of 216,313 · 2 failed";
    /// hidden otherwise.
    QLabel* summary() const { return m_summary; }
    /// "Failures": a menu of the failed statements by line; shown while there are any in a
    /// script longer than the strip.
    QToolButton* failures() const { return m_failures; }
    // The tab's result edits register with the inherited undoManager().

private:
    void rebuildChips();
    void refreshSelection();
    void refreshOutput();
    /// The chips' stretch of the visible runs holds the shown run.
    void followSelection();
    void refreshSummary();
    void fillFailures();

    QWidget* m_stripRow;
    QList<StatementRunRef> m_visible;
    qsizetype m_windowStart = 0;
    QTimer* m_follow;
    QLabel* m_summary;
    QToolButton* m_failures;
    QMenu* m_failureMenu;

    QueryEditorModel& m_model;
    QueryViewEnvironment m_environment;
    QScrollArea* m_strip;
    QWidget* m_chipRow;
    QHBoxLayout* m_chipLayout;
    QWidget* m_outputSlot;
    QPointer<RunOutputView> m_output;
    QPointer<EmptyStateCard> m_empty;
};

} // namespace velto
