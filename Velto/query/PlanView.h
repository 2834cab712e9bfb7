#pragma once

// One parsed plan in a query tab's run output: a summary header (times, totals, copy, the
// slowest step, the assistant), the node tree with each step's rows and share of the time,
// and from 720 points on a resizable details pane. Knows no engine; main thread only.
// Its state (selection, collapsed nodes, pane width) lives as long as the widget.

#include "VeltoCore/plans/PlanNode.h"

#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLayout;
class QListView;
class QMenu;
class QPushButton;
class QToolButton;

namespace velto {

class PlanDetails;
class PlanRowsModel;
class PlanResizeHandle;

class PlanView : public QWidget {
public:
    /// `json` feeds "Copy as JSON" (absent: no such entry); without `explainWithAssistant`
    /// there is no explain button.
    PlanView(ExplainResult result, std::optional<QString> json,
             std::function<void()> explainWithAssistant, QWidget* parent = nullptr);
    ~PlanView() override;

    const ExplainResult& result() const { return m_result; }
    bool analyzed() const { return m_result.isAnalyzed(); }

    std::optional<int> selection() const { return m_selection; }
    /// Selects the node `id` (or nothing); the details pane follows.
    void setSelection(std::optional<int> id);
    /// The selected node, else the slowest, else the root.
    const PlanNode& detailsNode() const;
    /// What a tap on the slowest chip does.
    void selectSlowest();

    const QSet<int>& collapsed() const { return m_collapsed; }
    /// What the disclosure button does; nodes without children are left alone.
    void toggleCollapsed(int id);
    int visibleRowCount() const;

    double detailsWidth() const { return m_detailsWidth; }
    /// The pane's width now, or 0 when the view is narrower than 720.
    double shownDetailsWidth() const;
    /// The resize drag, by horizontal translation in global coordinates.
    void dragDetails(double translation);
    void endDetailsDrag();

    /// The header arrangement that fits (1 to 4).
    int arrangement() const { return m_arrangement; }
    /// Texts of the copy menu's entries.
    QStringList copyMenuEntries() const;
    /// The copy button's own action: the plan as EXPLAIN prints it.
    void copyPlanText() const;
    void copyJSON() const;

    /// The header's visible texts, left to right, for tests.
    QStringList headerTexts() const;
    PlanDetails* detailsPane() const { return m_details; }
    QListView* tree() const { return m_tree; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildHeader();
    void applyArrangement(int arrangement);
    void chooseArrangement();
    void layoutDetails();
    void rebuildRows();
    void syncTreeSelection();
    void updateDetails();

    ExplainResult m_result;
    std::optional<QString> m_json;
    std::function<void()> m_explain;
    const PlanNode* m_slowest = nullptr;

    std::optional<int> m_selection;
    QSet<int> m_collapsed;
    double m_detailsWidth = 320;
    std::optional<double> m_dragStart;
    int m_arrangement = 1;

    QWidget* m_header = nullptr;
    QLayout* m_group = nullptr;
    QWidget* m_planningMetric = nullptr;
    QWidget* m_buffersMetric = nullptr;
    QToolButton* m_copyButton = nullptr;
    QMenu* m_copyMenu = nullptr;
    QPushButton* m_chip = nullptr;
    QPushButton* m_explainButton = nullptr;
    QListView* m_tree = nullptr;
    PlanRowsModel* m_model = nullptr;
    PlanResizeHandle* m_handle = nullptr;
    PlanDetails* m_details = nullptr;
    bool m_syncing = false;
    bool m_polishing = false;
};

} // namespace velto
