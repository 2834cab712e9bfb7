#pragma once

// The content of a table tab: the data grid over the tab's model with the placeholder and
// the banners floating over it, and the footer below. It reads the model, the window's
// WorkspaceModel and the session, and forwards every button to one of them; its only own
// decisions are when a commit must be confirmed (a production connection outside any
// transaction) and how the model's pending discard question is put (a window-modal box).
// Made for one model; the window makes a new one for another tab. Main thread only.
//
// Hazards: buttons and callbacks hold the model weakly and the view through QPointer, so
// neither a closed tab nor a rebuilt page is touched after it is gone. The discard box
// answers only the question it was opened for: a newer question closes it without
// answering the old one twice.

#include "Velto/editing/UndoHistoryHolder.h"
#include "Velto/table/FilterBar.h"
#include "Velto/table/GridMenu.h"
#include "Velto/table/TableBrowserModel.h"
#include "Velto/table/TableBrowserViewTexts.h"

#include "Velto/table/UnplacedRowsBanner.h"
#include "Velto/table/WaitingBanner.h"
#include "VeltoUI/grid/DataGridView.h"
#include "VeltoUI/pending/EditRefusalBanner.h"
#include "VeltoUI/pending/ReviewChangesView.h"
#include "VeltoUI/pending/RowConflictSheet.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QGridLayout;
class QMenu;
class QHBoxLayout;
class QVBoxLayout;

namespace velto {

class BannerBand;
class ClosureMenu;
class LockWaitNotice;
class StructureView;
class DisplaySettings;
class WorkspaceModel;

class TableBrowserView : public UndoHistoryHolder {
    Q_OBJECT
public:
    /// `display` gives the grid's style; none: DisplaySettings::shared().
    TableBrowserView(std::shared_ptr<TableBrowserModel> model, WorkspaceModel& workspace,
                     QWidget* parent = nullptr, DisplaySettings* display = nullptr);
    ~TableBrowserView() override;

    const std::shared_ptr<TableBrowserModel>& model() const { return m_model; }
    WorkspaceModel& workspace() const { return m_workspace; }

    /// The one way the view starts a commit: asks first on a production connection
    /// outside any transaction, else starts the model's commit.
    void commitChanges();

    /// The grid's context menu for a click on the cell (`noCell`: outside the data cells
    /// with no cell focused) with the grid's selected rows; built anew each time, owned by
    /// the caller. Its items hold the model weakly and act on what was clicked.
    QMenu* gridMenu(int row, int column, bool noCell, const GridIndexSet& rows);
    /// What the grid menu is built from, read from the model and the window.
    GridMenu::Facts menuFacts(int row, int column, bool noCell, const GridIndexSet& rows) const;
    /// Appends the items that follow foreign keys; `open` runs with the chosen link.
    static void referenceMenuItems(const QList<RowLink>& outgoing, const QList<RowLink>& incoming,
                                   const std::optional<QString>& currentSchema,
                                   std::function<void(const RowLink&)> open, ClosureMenu& into);

    // ---- What the view shows now (tests look) ----
    DataGridHost* grid() const { return m_grid; }
    /// The placeholder the page's state chose.
    const TableBrowserViewTexts::Placeholder& placeholder() const { return m_placeholder; }
    /// The error view's extra buttons as chosen (meaningful while the error shows).
    const TableBrowserViewTexts::ErrorActions& errorActions() const { return m_errorActions; }
    /// The widget over the grid: the empty state, the error view or the progress
    /// indicator; none when nothing covers the grid.
    QWidget* placeholderWidget() const { return m_overlay; }
    /// The banner on top of the grid (a refusal or a note); none when neither is set.
    EditRefusalBanner* banner() const { return m_banner; }
    UnplacedRowsBanner* unplacedBanner() const { return m_unplaced; }
    /// What a load or commit waits for on the shared connection, with Stop; hidden unless
    /// one waits.
    WaitingBanner* waitingBanner() const { return m_waiting; }
    /// Who holds the lock a load or commit waits for; null for engines without lock waits.
    LockWaitNotice* lockWaitNotice() const { return m_lockWait; }
    /// The discard question while it is open.
    QMessageBox* discardDialog() const { return m_discardDialog; }
    /// The question before committing changes that may already have been saved, while open.
    QMessageBox* recommitDialog() const { return m_recommitDialog; }
    /// The production question while it is open.
    QMessageBox* productionDialog() const { return m_productionDialog; }
    /// The filter bar while it shows.
    FilterBar* filterBar() const { return m_filterBar; }
    /// The footer row's widget.
    QWidget* footer() const { return m_footer; }
    ReviewChangesView* reviewSheet() const { return m_review; }
    RowConflictSheet* conflictSheet() const { return m_conflict; }
    // The tab's edits register with the inherited undoManager().

    /// The structure tab, made on the first switch to structure mode.
    StructureView* structureView() const { return m_structureView; }
    /// The data page (grid, overlays, footer) is shown: false in structure mode.
    bool showsData() const { return m_gridArea->isVisibleTo(this); }

private:
    DataGridView gridValue() const;
    void updateGrid();
    void updatePlaceholder();
    QWidget* makeEmptyState(const TableBrowserViewTexts::Placeholder& p);
    QWidget* makeErrorState(const PGError& error);
    void updateBanner();
    void updateDiscard();
    void updateRecommit();
    void closeDiscardDialog();
    void updateFooter();
    void updateMode();
    void updateFilterBar();
    static bool holdsFocus(const QWidget* part);
    /// Puts the keys in the page of the mode just chosen (see TableBrowserModel::chooseMode).
    void focusMode();
    void focusGrid();
    void updateSheets();
    void watchQueryTabs();
    void retry();
    void sessionReconfigured();
    void sessionReconnected();

    std::shared_ptr<TableBrowserModel> m_model;
    WorkspaceModel& m_workspace;
    DisplaySettings& m_display;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_gridArea = nullptr;
    QGridLayout* m_gridLayout = nullptr;
    QWidget* m_structurePage = nullptr;
    StructureView* m_structureView = nullptr;
    std::optional<TableTabModel::Mode> m_shownMode; ///< the page last shown
    QWidget* m_filterSlot = nullptr;
    QPointer<FilterBar> m_filterBar;
    QPointer<DataGridHost> m_grid;
    QPointer<QWidget> m_overlay;
    QPointer<BannerBand> m_bannerStack;
    QPointer<EditRefusalBanner> m_banner;
    QPointer<UnplacedRowsBanner> m_unplaced;
    QPointer<WaitingBanner> m_waiting;
    LockWaitNotice* m_lockWait = nullptr; ///< a child of the banner stack
    bool m_bannerIsRefusal = false;
    QHBoxLayout* m_footerRow = nullptr;
    QPointer<QWidget> m_footer;
    QPointer<QMessageBox> m_discardDialog;
    /// False once the box on screen may no longer answer (replaced, closed, view gone).
    std::shared_ptr<bool> m_discardLive;
    QPointer<QMessageBox> m_productionDialog;
    QPointer<QMessageBox> m_recommitDialog;
    QPointer<ReviewChangesView> m_review;
    QPointer<RowConflictSheet> m_conflict;
    bool m_footerIsPending = false;
    TableBrowserViewTexts::Placeholder m_placeholder;
    TableBrowserViewTexts::ErrorActions m_errorActions;
    /// What the overlay was built from, so an equal state keeps its widgets.
    QString m_overlayKey;
    QList<QMetaObject::Connection> m_queryLinks;
    /// Own state: the production question is open.
    bool m_confirmProductionCommit = false;
};

} // namespace velto
