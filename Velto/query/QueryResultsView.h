#pragma once

// The lower half of a query tab: from two visible runs on a strip of chips (number, status
// mark, label) to choose the run shown, then the selected run's output, or "No results yet"
// before anything ran. Which run is shown is the model's selectedRunID; the view keeps no
// state of its own. Main thread only.

#include "Velto/editing/UndoHistoryHolder.h"
#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/QueryViewEnvironment.h"
#include "Velto/query/ResultCards.h"
#include "Velto/query/RunOutputView.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QScrollArea;
class QTimer;

namespace velto {

/// One run in the strip: a capsule with the status mark, the number and the label.
class RunChip : public QAbstractButton {
    Q_OBJECT
public:
    RunChip(StatementRunRef run, QWidget* parent = nullptr);
    const StatementRunRef& run() const { return m_run; }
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

    /// The strip, shown from two visible runs on.
    QWidget* strip() const;
    QList<RunChip*> chips() const;
    /// The output of the shown run; null without runs.
    RunOutputView* output() const { return m_output; }
    /// "No results yet"; null while a run is shown.
    EmptyStateCard* emptyState() const { return m_empty; }
    // The tab's result edits register with the inherited undoManager().

private:
    void rebuildChips();
    void refreshSelection();
    void refreshOutput();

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
