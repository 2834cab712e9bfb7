/*
 * Lays out one table tab and keeps it in step with a shared TableBrowserModel: filter bar,
 * banners, grid with its overlay, footer and structure page. Signals from the model, session,
 * workspace and display settings lead to update methods, which take no arguments and read the
 * current state again, replacing a widget only when what it stands for has changed. User actions
 * travel the other way, through closures that hold the model weakly and do nothing once it is
 * gone. Commits asked for by the footer, the review sheet or the model meet in commitChanges,
 * which may put a question first. Context menus are built in gridMenu from facts gathered in
 * menuFacts at the moment of the click.
 */
#include "Velto/table/TableBrowserView.h"
#include "VeltoUI/style/Palette.h"

#include "Velto/app/DisplaySettings.h"
#include "Velto/editing/RowEditor.h"
#include "Velto/query/LockWaitNotice.h"
#include "Velto/query/QueryDialogs.h"
#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/QueryViewTexts.h"
#include "Velto/structure/StructureView.h"
#include "Velto/table/FilterBar.h"
#include "Velto/table/TableEditingAdapter.h"
#include "Velto/table/TableFooter.h"
#include "Velto/table/TableTransfer.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceTab.h"

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/controls/BannerBand.h"
#include "VeltoUI/grid/GridClipboard.h"
#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"
#include "VeltoUI/menus/ClosureMenu.h"
#include "VeltoUI/pending/EditRefusalBanner.h"
#include "VeltoUI/pending/PendingChangesBar.h"
#include "VeltoUI/pending/ReviewChangesView.h"
#include "VeltoUI/pending/RowConflictSheet.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/states/ErrorStateView.h"

#include "Velto/assistant/AssistantPanel.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace velto {

namespace {

using Texts = TableBrowserViewTexts::PlaceholderInputs;

// Translates the model's status into the separate enum that the placeholder texts take. The switch
// has no default branch, so a compiler that warns about unhandled enum values can point here when
// a status is added.
Texts::Status inputStatus(TableBrowserModel::Status::Kind kind) {
    switch (kind) {
    case TableBrowserModel::Status::Kind::loaded:
        return Texts::Status::loaded;
    case TableBrowserModel::Status::Kind::failed:
        return Texts::Status::failed;
    case TableBrowserModel::Status::Kind::idle:
        return Texts::Status::idle;
    case TableBrowserModel::Status::Kind::loading:
        return Texts::Status::loading;
    }
    // Reached only by a value outside the four cases, which then counts as idle.
    return Texts::Status::idle;
}

QColor secondaryTint(const QWidget& widget) {
    return Palette::secondary(widget);
}

/// A row of buttons; the first is the default (prominent) one when asked.
QWidget* buttonRow(QList<QPushButton*> buttons, bool firstProminent) {
    // The row starts without a parent, so the caller has to hand it to a widget that takes it
    // over. Both callers pass it on to the state view they build.
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    for (int i = 0; i < buttons.size(); ++i) {
        buttons[i]->setParent(row);
        if (i == 0 && firstProminent) {
            buttons[i]->setDefault(true);
        }
        layout->addWidget(buttons[i]);
    }
    return row;
}

} // namespace

// The order matters here. The widgets that are always present are built first, the signals are
// connected next, and then each update runs once by hand, since a signal reports only later
// changes and the model may already hold a page, edits or a question. The updates use m_unplaced,
// m_waiting, m_bannerStack and m_footerRow without a null check, so these must exist before the
// first call.
TableBrowserView::TableBrowserView(std::shared_ptr<TableBrowserModel> model,
                                   WorkspaceModel& workspace, QWidget* parent,
                                   DisplaySettings* display)
    : UndoHistoryHolder(parent), m_model(std::move(model)), m_workspace(workspace),
      m_display(display ? *display : DisplaySettings::shared()) {
    // The tab's column, with the assistant's panel beside it.
    auto* body = new QWidget;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QWidget* withAssistant = AssistantPanel::beside(body, m_model->assistant(), this);
    outer->addWidget(withAssistant);
    // The panel is looked up each time a signal arrives instead of being kept, so the handler
    // copes with there being no panel at that moment.
    for (auto signal : {&TableBrowserModel::queryChanged, &TableBrowserModel::relationChanged}) {
        connect(m_model.get(), signal, this, [withAssistant] {
            if (AssistantPanel* panel = AssistantPanel::of(withAssistant)) {
                panel->tabChanged();
            }
        });
    }
    m_column = new QVBoxLayout(body);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    // The filter bar's slot above the grid, padded 12 points at the sides, 8 above and below.
    m_filterSlot = new QWidget(this);
    auto* filterLayout = new QVBoxLayout(m_filterSlot);
    filterLayout->setContentsMargins(12, 8, 12, 8);
    m_filterSlot->hide();
    m_column->addWidget(m_filterSlot);

    // The banners in their own band above the grid, so a note such as "Restored 1 unsaved
    // change…" covers neither the column names nor the rows it is about; below them the grid
    // with its overlays in the same cell, the placeholder filling the area.
    m_gridArea = new QWidget(this);
    auto* gridColumn = new QVBoxLayout(m_gridArea);
    gridColumn->setContentsMargins(0, 0, 0, 0);
    gridColumn->setSpacing(0);
    // Padded only while a banner has something to show: the lock-wait notice stays shown,
    // empty, through every page load, and the grid must not move for it.
    m_bannerStack = new BannerBand(m_gridArea, QMargins(12, 8, 12, 8));
    gridColumn->addWidget(m_bannerStack);
    m_gridLayout = new QGridLayout;
    m_gridLayout->setContentsMargins(0, 0, 0, 0);
    gridColumn->addLayout(m_gridLayout, 1);
    // gridValue() already runs here, in the middle of construction. It reads only m_model and
    // m_display, which the initialiser list has set, so anything it comes to read in future must
    // be ready by this point too.
    m_grid = new DataGridHost(gridValue(), m_gridArea);
    m_gridLayout->addWidget(m_grid, 0, 0);
    m_unplaced = new UnplacedRowsBanner(*m_model, m_bannerStack);
    m_unplaced->hide();
    m_bannerStack->addBanner(m_unplaced);
    m_waiting = new WaitingBanner(*m_model, m_bannerStack);
    m_waiting->setObjectName(QStringLiteral("waitingBanner"));
    m_waiting->hide();
    m_bannerStack->addBanner(m_waiting);
    // For the three engines excluded below, no notice is made and m_lockWait stays null, which is
    // why updateBanner tests it before each use.
    const DatabaseEngine engine = m_model->session()->profile().engine();
    if (engine != DatabaseEngine::redis && engine != DatabaseEngine::sqlite &&
        engine != DatabaseEngine::mongodb) {
        // Says who holds the lock a page load or a commit waits for.
        QPointer<WorkspaceModel> window(&m_workspace);
        m_lockWait = new LockWaitNotice(
            m_model->session(),
            [window](int32_t pid) {
                if (window) {
                    window->showSession(pid);
                }
            },
            m_bannerStack);
        m_lockWait->setObjectName(QStringLiteral("lockWaitNotice"));
        m_lockWait->hide();
        m_bannerStack->addBanner(m_lockWait);
    }
    m_bannerStack->hide();
    m_column->addWidget(m_gridArea, 1);

    m_footerRow = new QHBoxLayout();
    m_footerRow->setContentsMargins(0, 8, 0, 8);
    // Two stretches with nothing between them yet. updateFooter inserts the footer at index 1, so
    // the stretches share the free width on both sides and keep it centred.
    m_footerRow->addStretch(1);
    m_footerRow->addStretch(1);
    m_column->addLayout(m_footerRow);
    m_structurePage = new QWidget(this);
    auto* structureLayout = new QVBoxLayout(m_structurePage);
    structureLayout->setContentsMargins(0, 0, 0, 0);
    m_column->addWidget(m_structurePage, 1);

    TableBrowserModel* source = m_model.get();
    for (auto signal :
         {&TableBrowserModel::contentTokenChanged, &TableBrowserModel::columnsTokenChanged,
          &TableBrowserModel::requestedFocusChanged, &TableBrowserModel::queryChanged}) {
        connect(source, signal, this, &TableBrowserView::updateGrid);
    }
    // A page's later hand-overs only grow the result: the grid extends by them.
    connect(source, &TableBrowserModel::resultChanged, this, &TableBrowserView::updateGrid);
    for (auto signal : {&TableBrowserModel::statusChanged, &TableBrowserModel::resultChanged,
                        &TableBrowserModel::queryChanged, &TableBrowserModel::relationChanged}) {
        connect(source, signal, this, &TableBrowserView::updatePlaceholder);
    }
    connect(source, &TableBrowserModel::editNoteChanged, this, &TableBrowserView::updateBanner);
    for (auto signal :
         {&TableBrowserModel::unplacedRowsChanged, &TableBrowserModel::statusChanged}) {
        connect(source, signal, this, &TableBrowserView::updateBanner);
    }
    connect(source, &TableBrowserModel::editRefusalChanged, this, &TableBrowserView::updateBanner);
    // A changed edit can alter all three: the rows the grid draws, which of the two footers is
    // due, and the placeholder, which depends on whether there are changes.
    connect(source, &TableBrowserModel::changesChanged, this, [this] {
        updateGrid();
        updateFooter();
        updatePlaceholder();
    });
    for (auto signal :
         {&TableBrowserModel::showReviewChanged, &TableBrowserModel::showsConflictChanged,
          &TableBrowserModel::rowConflictChanged}) {
        connect(source, signal, this, &TableBrowserView::updateSheets);
    }
    connect(source, &TableBrowserModel::isCommittingChanged, this,
            &TableBrowserView::updatePlaceholder);
    connect(source, &TableBrowserModel::isCommittingChanged, this, &TableBrowserView::updateBanner);
    connect(source, &TableBrowserModel::waitingForChanged, this, &TableBrowserView::updateBanner);
    connect(source, &TableBrowserModel::modeChanged, this, &TableBrowserView::updateMode);
    connect(source, &TableBrowserModel::modeChosen, this, &TableBrowserView::focusMode);
    connect(source, &TableBrowserModel::showFiltersChanged, this,
            &TableBrowserView::updateFilterBar);
    connect(source, &TableBrowserModel::pendingDiscardChanged, this, [this] {
        updateDiscard();
        // The grid shows a clicked sort before the model asks; a kept edit takes it back.
        updateGrid();
    });
    connect(source, &TableBrowserModel::asksRecommitChanged, this,
            &TableBrowserView::updateRecommit);
    connect(&m_display, &DisplaySettings::changed, this, &TableBrowserView::updateGrid);

    const std::shared_ptr<DatabaseSession>& session = m_model->session();
    // These feed the placeholder from outside the model: the read-only flag goes into its texts,
    // and the reconnecting and transaction states decide how an error and its roll back button are
    // shown. Without these connections the overlay would keep an outdated button until the model
    // next changed.
    for (auto signal :
         {&DatabaseSession::isReadOnlyChanged, &DatabaseSession::isReconnectingChanged,
          &DatabaseSession::transactionStatusChanged, &DatabaseSession::stateChanged}) {
        connect(session.get(), signal, this, &TableBrowserView::updatePlaceholder);
    }
    connect(&m_workspace, &WorkspaceModel::isEndingTransactionChanged, this,
            &TableBrowserView::updatePlaceholder);
    connect(&m_workspace, &WorkspaceModel::tabsChanged, this, &TableBrowserView::watchQueryTabs);

    // The reactions, in the order they are attached.
    connect(session.get(), &DatabaseSession::reconfigureCountChanged, this,
            &TableBrowserView::sessionReconfigured);
    connect(session.get(), &DatabaseSession::reconnectCountChanged, this,
            &TableBrowserView::sessionReconnected);
    connect(source, &TableBrowserModel::commitRequestChanged, this,
            &TableBrowserView::commitChanges);
    // The closure holds the model weakly, because a shared pointer stored in a connection on the
    // session would keep the model alive for as long as the connection exists.
    std::weak_ptr<TableBrowserModel> weak = m_model;
    connect(session.get(), &DatabaseSession::transactionEndsChanged, this, [weak] {
        if (auto model = weak.lock()) {
            model->reloadAfterTransactionEnd();
        }
    });

    // From here on the widgets are brought to the model's present state. updateMode runs before
    // there is a footer and skips it; updateFooter then sets the visibility of the footer it makes
    // from the mode itself.
    watchQueryTabs();
    updateFilterBar();
    updateMode();
    updatePlaceholder();
    updateBanner();
    updateFooter();
    updateSheets();
    // Shown for this model: its edits go to this history, and rows read inside a
    // transaction that has ended since are stale.
    m_model->setUndoManager(undoManager());
    m_model->reloadAfterTransactionEnd();
    // A question asked before this view existed (another page of the same tab) is put now.
    updateDiscard();
}

// Members are destroyed after this body, and QWidget deletes its remaining children later still,
// when this view's hold on m_model is already released. The children are therefore deleted here by
// hand. Only direct children are listed, because each of them deletes its own descendants, and
// listing those as well would delete them twice.
TableBrowserView::~TableBrowserView() {
    // The box answers nothing once its view is gone; the question stays in the model, and
    // the next view of the tab puts it again.
    if (m_discardLive) {
        *m_discardLive = false;
    }
    // The footer and the grid read the model: they go while it is surely alive.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

// Builds a complete description of what the grid should show and how it reports back; it is used
// for the first construction and again for every refresh. The source is a raw pointer, so the grid
// must not outlive the model, while the action closures hold weak references and can be kept by
// the grid without extending the life of anything.
DataGridView TableBrowserView::gridValue() const {
    DataGridView value;
    value.source = m_model.get();
    value.contentToken = m_model->contentToken();
    value.rowsToken = m_model->rowsToken();
    value.columnsToken = m_model->columnsToken();
    value.sort = m_model->gridSort();
    value.style = m_display.gridStyle();
    value.requestedFocus = m_model->requestedFocus();
    std::weak_ptr<TableBrowserModel> weak = m_model;
    QPointer<WorkspaceModel> workspace(&m_workspace);
    GridActions& actions = value.actions;
    actions.focus = [weak](std::optional<GridPosition> position) {
        if (auto model = weak.lock()) {
            model->setFocused(position);
        }
    };
    actions.selection = [weak](const GridIndexSet& rows) {
        if (auto model = weak.lock()) {
            model->setSelectedRows(rows);
        }
    };
    // The position is ignored: activating any cell just opens the inspector.
    actions.activate = [workspace](GridPosition) {
        if (workspace) {
            workspace->setInspectorShown(true);
        }
    };
    actions.layoutChanged = [weak](const GridColumnLayout& layout) {
        if (auto model = weak.lock()) {
            model->storeColumnLayout(layout);
        }
    };
    actions.sort = [weak](const QList<GridSort>& keys) {
        if (auto model = weak.lock()) {
            model->setSort(keys);
        }
    };
    // This method is const but gridMenu is not, so the guarded pointer needs the cast. The menu is
    // requested long after this method has returned, by which time the view may be gone.
    QPointer<TableBrowserView> self(const_cast<TableBrowserView*>(this));
    // Without a position, row and column are passed as 0 together with noCell set to true, so the
    // zeros do not mean the first cell. A click at row 4, column 2 becomes gridMenu(4, 2, false,
    // rows).
    actions.menu = [self](std::optional<GridPosition> position,
                          const GridIndexSet& rows) -> QMenu* {
        if (!self) {
            return nullptr;
        }
        return self->gridMenu(position ? position->row : 0, position ? position->column : 0,
                              !position, rows);
    };
    actions.copy = [weak](const GridIndexSet& rows, std::optional<GridPosition> focus) {
        if (auto model = weak.lock()) {
            model->copy(rows, focus, false);
        }
    };
    // The range is passed on as begin and end. The last argument says whether column names are
    // copied too; the menu's copyCellsWithNames command is the one that passes true.
    actions.copyCells = [weak](GridIndexSet::Range rows, const QList<int>& columns) {
        if (auto model = weak.lock()) {
            model->copyCells(rows.begin, rows.end, columns, false);
        }
    };
    actions.selectionChanged = [weak](const GridSelection& selection) {
        if (auto model = weak.lock()) {
            model->setGridSelection(selection);
        }
    };
    // No paste while the table can't be edited: the grid then offers none.
    wireGridEditing(actions, weak);
    return value;
}

void TableBrowserView::updateGrid() {
    if (m_grid) {
        m_grid->updateView(gridValue());
    }
}

// Gathers the inputs, lets TableBrowserViewTexts choose the placeholder, and rebuilds the overlay
// only when its key differs from the one on show. Many signals lead here, often several for one
// change, so the early return is what keeps a button from being replaced while the user is on it.
void TableBrowserView::updatePlaceholder() {
    const TableBrowserModel& model = *m_model;
    const std::shared_ptr<DatabaseSession>& session = model.session();
    Texts in;
    in.status = inputStatus(model.status().kind);
    in.loadedRows = model.result().rowCount;
    in.hasChanges = !model.changes().isEmpty();
    in.offset = model.query().offset;
    in.hasActiveFilter = model.hasActiveFilter();
    in.editingAllowed = !model.editBlockReason().has_value();
    in.kind = model.relation().kind;
    in.readOnly = session->isReadOnly();
    in.takesImports = !TableTransfer::importRefusal(model);
    in.name = model.relation().name;
    m_placeholder = TableBrowserViewTexts::placeholder(in);

    // The key of what the overlay shows: equal keys keep the widgets (and their focus).
    QString key =
        QString::number(int(m_placeholder.kind)) + m_placeholder.title + m_placeholder.message;
    std::optional<PGError> error;
    if (m_placeholder.kind == TableBrowserViewTexts::Placeholder::Kind::error) {
        error = model.status().error.value_or(PGError(PGError::Kind::internal, QString()));
        m_errorActions = TableBrowserViewTexts::errorActions(
            *error, session->transactionStatus() == PGTransactionStatus::failed,
            session->isInTransaction(), m_workspace.transactionRefusal().has_value(),
            !model.query().sort.isEmpty(), in.hasActiveFilter);
        const bool reconnecting = session->isReconnecting() && error->isConnectionError();
        // Each flag that shapes the error view is part of the key. If only rollBackEnabled goes
        // from false to true, its digit changes from 0 to 1 and the overlay is rebuilt although
        // the message is the same. A new flag that changes the view has to be added here, or the
        // old widgets stay.
        key += error->description() + QString::number(reconnecting) +
               QString::number(m_errorActions.rollBack) +
               QString::number(m_errorActions.rollBackEnabled) +
               QString::number(m_errorActions.resetSort) +
               QString::number(m_errorActions.clearFilters);
    }
    // With no overlay the code goes on even for an equal key; for the kind none that ends without
    // creating anything.
    if (m_overlay && key == m_overlayKey) {
        return;
    }
    m_overlayKey = key;
    // Asked before the overlay is hidden, because hiding a widget that has the focus moves the
    // focus elsewhere and the answer would then be lost.
    const bool overlayHadFocus = m_overlay && holdsFocus(m_overlay);
    if (m_overlay) {
        // Later: the click that led here may come from one of its buttons.
        m_overlay->hide();
        m_overlay->deleteLater();
        m_overlay = nullptr;
    }
    if (overlayHadFocus) {
        focusGrid();
    }
    using Kind = TableBrowserViewTexts::Placeholder::Kind;
    switch (m_placeholder.kind) {
    case Kind::none:
        break;
    case Kind::progress: {
        auto* frame = new QFrame(m_gridArea);
        frame->setFrameShape(QFrame::StyledPanel);
        frame->setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(frame);
        layout->setContentsMargins(10, 10, 10, 10);
        auto* bar = new QProgressBar(frame);
        // An empty range makes QProgressBar show a busy indicator instead of a percentage, as
        // there is no known total here.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedWidth(80);
        layout->addWidget(bar);
        m_overlay = frame;
        // Placed in the same layout cell as the grid, so it lies over the rows instead of pushing
        // them aside. The alignment keeps it at its own size in the middle; the error overlay
        // below is added without one and so fills the whole cell.
        m_gridLayout->addWidget(frame, 0, 0, Qt::AlignCenter);
        break;
    }
    case Kind::empty:
        m_overlay = makeEmptyState(m_placeholder);
        m_gridLayout->addWidget(m_overlay, 0, 0, Qt::AlignCenter);
        break;
    case Kind::error:
        m_overlay = makeErrorState(*error);
        m_gridLayout->addWidget(m_overlay, 0, 0);
        break;
    }
    if (m_overlay) {
        // A child created after its parent was shown stays hidden until it is shown explicitly,
        // and raising it puts it in front of the grid that shares its cell.
        m_overlay->show();
        m_overlay->raise();
    }
    if (m_bannerStack) {
        m_bannerStack->raise();
    }
}

// Turns each action the placeholder lists into a button, in the given order. Two or more buttons
// make the first one the default; a single button stays plain, and with none the state view gets a
// null pointer in place of a row.
QWidget* TableBrowserView::makeEmptyState(const TableBrowserViewTexts::Placeholder& p) {
    std::weak_ptr<TableBrowserModel> weak = m_model;
    QList<QPushButton*> buttons;
    for (TableBrowserViewTexts::EmptyAction action : p.actions) {
        std::function<void()> run;
        switch (action) {
        case TableBrowserViewTexts::EmptyAction::previousPage:
            run = [weak] {
                if (auto model = weak.lock()) {
                    model->previousPage();
                }
            };
            break;
        case TableBrowserViewTexts::EmptyAction::addRow:
            run = [weak] {
                if (auto model = weak.lock()) {
                    model->insertRow({});
                }
            };
            break;
        case TableBrowserViewTexts::EmptyAction::clearFilters:
            run = [weak] {
                if (auto model = weak.lock()) {
                    model->clearFilters();
                }
            };
            break;
        case TableBrowserViewTexts::EmptyAction::importCSV:
            // Needs both the model and the view, because openImport is given the view as well, so
            // the click does nothing if either has gone.
            run = [weak, view = QPointer<TableBrowserView>(this)] {
                if (auto model = weak.lock(); model && view) {
                    TableTransfer::openImport(*model, view);
                }
            };
            break;
        }
        auto* button = new QPushButton(TableBrowserViewTexts::actionTitle(action));
        button->setObjectName(TableBrowserViewTexts::actionTitle(action));
        // The view is the context object, so the connection ends with the view even though the
        // button belongs to another widget.
        connect(button, &QPushButton::clicked, this, std::move(run));
        buttons.append(button);
    }
    QWidget* actions = buttons.isEmpty() ? nullptr : buttonRow(buttons, p.actions.size() > 1);
    return new EmptyStateView(p.title, p.symbol, p.message, secondaryTint(*this), false, actions,
                              m_gridArea);
}

// Reads m_errorActions, which updatePlaceholder has to fill for the same error beforehand. The
// buttons follow from those flags: roll back, reset sort, clear filters, in that order, and none
// of them is prominent.
QWidget* TableBrowserView::makeErrorState(const PGError& error) {
    const std::shared_ptr<DatabaseSession>& session = m_model->session();
    QList<QPushButton*> buttons;
    if (m_errorActions.rollBack) {
        auto* rollBack = new QPushButton(QStringLiteral("Roll Back Transaction"));
        rollBack->setObjectName(QStringLiteral("Roll Back Transaction"));
        // The button remains visible but disabled while the transaction cannot be ended, and a
        // change of that state reaches it through the key in updatePlaceholder, which rebuilds the
        // view.
        rollBack->setEnabled(m_errorActions.rollBackEnabled);
        QPointer<WorkspaceModel> workspace(&m_workspace);
        connect(rollBack, &QPushButton::clicked, this, [workspace] {
            if (workspace) {
                workspace->endTransaction(false);
            }
        });
        buttons.append(rollBack);
    }
    std::weak_ptr<TableBrowserModel> weak = m_model;
    if (m_errorActions.resetSort) {
        auto* reset = new QPushButton(QStringLiteral("Reset Sort"));
        connect(reset, &QPushButton::clicked, this, [weak] {
            if (auto model = weak.lock()) {
                // An empty list of sort keys removes the sort.
                model->setSort({});
            }
        });
        buttons.append(reset);
    }
    if (m_errorActions.clearFilters) {
        auto* clear = new QPushButton(QStringLiteral("Clear Filters"));
        connect(clear, &QPushButton::clicked, this, [weak] {
            if (auto model = weak.lock()) {
                model->clearFilters();
            }
        });
        buttons.append(clear);
    }
    QWidget* extra = buttons.isEmpty() ? nullptr : buttonRow(buttons, false);
    QPointer<TableBrowserView> self(this);
    // The reconnecting state is passed only for a connection error. A failed statement keeps its
    // ordinary error view even if the session happens to be reconnecting. The same condition is
    // part of the overlay key and the two must stay alike.
    auto* view = new ErrorStateView(
        error, session->isReconnecting() && error.isConnectionError(), QStringLiteral("Try Again"),
        [self] {
            if (self) {
                self->retry();
            }
        },
        session->profile().engine(), extra);
    // The error fills the grid's area on a plain background, inset from the top. A long
    // server message in a narrow tab wraps into more lines than the area is high: it
    // scrolls rather than squeezing the lines into each other.
    auto* area = new QScrollArea(m_gridArea);
    area->setAccessibleName(QStringLiteral("Error"));
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content follows the width of the viewport, so together with the switched-off horizontal
    // bar a long message wraps and grows downwards, where the vertical bar takes over.
    area->setWidgetResizable(true);
    area->setAutoFillBackground(true);
    auto* content = new QWidget(area);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 28, 16, 16);
    view->setParent(content);
    layout->addWidget(view);
    area->setWidget(content);
    // Only down: the buttons keep their width, with room for the scroll bar beside them.
    area->setMinimumWidth(content->minimumSizeHint().width() +
                          area->verticalScrollBar()->sizeHint().width());
    return area;
}

// Reloads the page, but not over unsaved work without asking. confirmDiscard returns true when the
// reload can go ahead at once, and it is then done here; otherwise the closure carries the same
// reload for when the question has been answered. Calling reload directly from a new place would
// skip that question.
void TableBrowserView::retry() {
    std::weak_ptr<TableBrowserModel> weak = m_model;
    if (m_model->confirmDiscard([weak] {
            if (auto model = weak.lock()) {
                model->reload();
            }
        })) {
        m_model->reload();
    }
}

// A reconfigured session reloads whatever the page shows, not just a failed one, so it takes the
// path that asks about unsaved edits.
void TableBrowserView::sessionReconfigured() {
    retry();
}

// Reloads only a page whose last load failed with a connection error. A page that loaded stays as
// it is, and so does one that failed for another reason, since a new connection would not change
// that.
void TableBrowserView::sessionReconnected() {
    const TableBrowserModel::Status& status = m_model->status();
    if (status.kind == TableBrowserModel::Status::Kind::failed && status.error &&
        status.error->isConnectionError()) {
        m_model->reload();
    }
}

// Decides about every banner in the stack: the unplaced rows, the wait for a connection, the lock
// wait, and one message that is either a refusal or a note. The stack itself must be visible
// exactly when at least one of them is, so each way out of this method sets that too.
void TableBrowserView::updateBanner() {
    // The unplaced rows' capsule stays while there are some and no page is loading.
    const bool unplaced = !m_model->unplacedRows().isEmpty() &&
                          m_model->status().kind != TableBrowserModel::Status::Kind::loading;
    m_unplaced->setVisible(unplaced);
    const bool waitsForConnection = m_model->waitingFor().has_value();
    m_waiting->setVisible(waitsForConnection);
    // The lock-wait notice while a page loads or a commit runs; each time it starts with no
    // known wait.
    const bool waiting =
        m_lockWait && (m_model->isCommitting() ||
                       m_model->status().kind == TableBrowserModel::Status::Kind::loading);
    // isVisibleTo asks whether the notice would show if the stack were shown. isVisible would be
    // false whenever the stack or the tab is hidden, so the comparison would report a change on
    // each call and wipe a wait that is already known.
    if (m_lockWait && waiting != m_lockWait->isVisibleTo(m_bannerStack)) {
        m_lockWait->setWait(std::nullopt);
        m_lockWait->setVisible(waiting);
    }
    const std::optional<QString> note = m_model->editNote();
    // At most one banner: the refusal wins, and dismissing it reveals the note.
    const std::optional<QString> refusal = m_model->editRefusal();
    const std::optional<QString> message = refusal ? refusal : note;
    const bool isRefusal = refusal.has_value();
    // The icon and the dismiss action are fixed when the banner is built, so going from a note to
    // a refusal, or back, needs a new banner. A new text of the same kind is put into the existing
    // one further down.
    if (m_banner && (!message || isRefusal != m_bannerIsRefusal)) {
        m_banner->hide();
        m_banner->deleteLater();
        m_banner = nullptr;
    }
    if (!message) {
        m_bannerStack->setVisible(unplaced || waiting || waitsForConnection);
        if (unplaced || waiting || waitsForConnection) {
            m_bannerStack->raise();
        }
        return;
    }
    if (m_banner) {
        // A banner that is still here is of the right kind, because the check above has dropped
        // any other.
        m_banner->setMessage(*message);
        m_bannerStack->show();
        return;
    }
    std::weak_ptr<TableBrowserModel> weak = m_model;
    m_bannerIsRefusal = isRefusal;
    // Dismissing clears the text in the model that the banner was built for. With both set,
    // closing the refusal clears only the refusal; the model's signal brings updateBanner back,
    // and that finds the note and builds its banner.
    m_banner = new EditRefusalBanner(
        *message, isRefusal ? QStringLiteral("lock.fill") : QStringLiteral("info.circle"),
        [weak, isRefusal] {
            if (auto model = weak.lock()) {
                if (isRefusal) {
                    model->setEditRefusal(std::nullopt);
                } else {
                    model->clearEditNote();
                }
            }
        },
        m_bannerStack);
    // Index 0 puts the message above the banners that were added in the constructor.
    m_bannerStack->insertBanner(0, m_banner);
    m_bannerStack->show();
    m_bannerStack->raise();
}

// The flag goes down before the box is closed, because closing it can run its dismissal handler,
// and that would cancel the pending question in the model. Here the box goes away because the
// question was replaced or settled, not because the user answered.
void TableBrowserView::closeDiscardDialog() {
    if (m_discardLive) {
        *m_discardLive = false;
        m_discardLive.reset();
    }
    if (m_discardDialog) {
        // The member is cleared first and the box closed through a local pointer, so code that
        // runs during the close no longer finds it as the current dialog.
        QPointer<QMessageBox> box = m_discardDialog;
        m_discardDialog = nullptr;
        if (box->isVisible()) {
            box->close();
        }
    }
}

// Puts the model's pending question on screen. It is called for every change of that question and
// once from the constructor, so a question left open by an earlier view of the same tab appears
// again.
void TableBrowserView::updateDiscard() {
    // A newer question replaces the one on screen; a cleared one closes it. Either way the
    // old box answers nothing.
    closeDiscardDialog();
    if (!m_model->pendingDiscard()) {
        return;
    }
    // The number in the title is the count for this particular question if the model gives one,
    // otherwise all unsaved work. With a count of 3 and 5 unsaved changes the title is given 3.
    const int64_t count = m_model->discardingCount().value_or(m_model->unsavedWorkCount());
    std::weak_ptr<TableBrowserModel> weak = m_model;
    // The flag is shared by the box's handlers and the view. Each question gets its own, so
    // lowering the old one silences the old box without touching the new.
    auto live = std::make_shared<bool>(true);
    m_discardLive = live;
    // Lets a question be answered once. After Discard Changes has run answer(true), a dismissal
    // that still arrives as answer(false) stops at the flag. The flag is lowered before the model
    // is called, since the model's signal can lead straight back into updateDiscard.
    auto answer = [weak, live](bool discard) {
        if (!*live) {
            return;
        }
        *live = false;
        if (auto model = weak.lock()) {
            if (discard) {
                model->confirmPendingDiscard();
            } else {
                model->cancelPendingDiscard();
            }
        }
    };
    m_discardDialog = QueryDialogs::ask(
        this, TableBrowserViewTexts::discardTitle(count),
        TableBrowserViewTexts::discardMessage(m_model->discardMessage()),
        {{QStringLiteral("Discard Changes"), QMessageBox::DestructiveRole,
          [answer] { answer(true); }},
         {QStringLiteral("Keep Editing"), QMessageBox::RejectRole, [answer] { answer(false); }}},
        [answer] { answer(false); });
}

// Follows the model's question both ways, opening the box when it is asked and closing it when it
// is withdrawn. Only Commit Anyway leads to confirmRecommit; the Cancel button and the final
// handler both give the answer false.
void TableBrowserView::updateRecommit() {
    if (!m_model->asksRecommit()) {
        if (m_recommitDialog && m_recommitDialog->isVisible()) {
            m_recommitDialog->close();
        }
        return;
    }
    if (m_recommitDialog) {
        return; // already asking
    }
    std::weak_ptr<TableBrowserModel> weak = m_model;
    const auto answer = [weak](bool commit) {
        if (auto model = weak.lock()) {
            if (commit) {
                model->confirmRecommit();
            } else {
                model->cancelRecommit();
            }
        }
    };
    m_recommitDialog = QueryDialogs::ask(
        this, TableBrowserViewTexts::recommitTitle(), TableBrowserViewTexts::recommitMessage(),
        {{QStringLiteral("Commit Anyway"), QMessageBox::DestructiveRole,
          [answer] { answer(true); }},
         {QStringLiteral("Cancel"), QMessageBox::RejectRole, [answer] { answer(false); }}},
        [answer] { answer(false); });
}

// Swaps the footer only when the table goes from no changes to some, or back. The first edit
// replaces the status capsule with the pending changes bar, while a second edit leaves that bar in
// place, so its buttons are not rebuilt under the pointer.
void TableBrowserView::updateFooter() {
    const bool pending = !m_model->changes().isEmpty();
    if (pending == m_footerIsPending && m_footer) {
        return;
    }
    if (m_footer) {
        // Later: the click that led here may come from one of its buttons.
        m_footerRow->removeWidget(m_footer);
        m_footer->hide();
        m_footer->deleteLater();
        m_footer = nullptr;
    }
    m_footerIsPending = pending;
    if (!pending) {
        m_footer = new StatusCapsule(*m_model, this);
        m_footerRow->insertWidget(1, m_footer);
        m_footer->setVisible(m_model->mode() == TableTabModel::Mode::data);
    } else {
        QPointer<TableBrowserView> self(this);
        // The bar's commit goes through commitChanges and not straight to the model, so that the
        // question for protected environments is not bypassed. The review sheet is wired in the
        // same way.
        m_footer = new PendingChangesBar(
            m_model->pendingEdits(),
            [self] {
                if (self) {
                    self->commitChanges();
                }
            },
            this);
        m_footerRow->insertWidget(1, m_footer);
        // Edits can change while the structure page is showing, so a new footer has to take its
        // visibility from the mode instead of simply appearing.
        m_footer->setVisible(m_model->mode() == TableTabModel::Mode::data);
    }
}

// Opens or closes the review and conflict sheets to match the model. Testing isVisible as well as
// the pointer stops a repeated signal from opening a second sheet, yet allows a new one after the
// earlier sheet was closed.
void TableBrowserView::updateSheets() {
    const bool review = m_model->showReview();
    if (review && !(m_review && m_review->isVisible())) {
        QPointer<TableBrowserView> self(this);
        m_review = ReviewChangesView::present(
            m_model->pendingEdits(),
            [self] {
                if (self) {
                    self->commitChanges();
                }
            },
            this);
    } else if (!review && m_review && m_review->isVisible()) {
        m_review->reject();
    }
    // Needs the recorded conflict as well as the wish to show it, because the sheet below is built
    // from the dereferenced conflict.
    const bool conflict = m_model->showsConflict() && m_model->rowConflict();
    if (conflict && !(m_conflict && m_conflict->isVisible())) {
        m_conflict = new RowConflictSheet(*m_model->rowConflict(), m_model->pendingEdits(), this);
        // The sheet deletes itself on closing, so a later conflict gets a new sheet made from its
        // own data.
        m_conflict->setAttribute(Qt::WA_DeleteOnClose);
        std::weak_ptr<TableBrowserModel> weak = m_model;
        // Cancel, Escape or closing hides the sheet; the conflict stays recorded.
        connect(m_conflict, &QDialog::finished, this, [weak] {
            if (auto model = weak.lock()) {
                model->setShowsConflict(false);
            }
        });
        m_conflict->open();
    } else if (!conflict && m_conflict && m_conflict->isVisible()) {
        m_conflict->reject();
    }
}

// True if the part itself or something inside it has the keyboard focus. The part must not be
// null; callers check their pointer first.
bool TableBrowserView::holdsFocus(const QWidget* part) {
    const QWidget* focus = QApplication::focusWidget();
    return focus && (focus == part || part->isAncestorOf(focus));
}

void TableBrowserView::focusGrid() {
    // A part that goes while it holds the keys hands them to the grid, not to whatever
    // comes first in the window.
    if (m_grid && m_grid->isVisibleTo(this)) {
        m_grid->table().setFocus(Qt::OtherFocusReason);
    }
}

void TableBrowserView::focusMode() {
    // Chosen with the keys elsewhere in the window (the inspector, the sidebar): they come to
    // the page, also when it showed already and nothing switched.
    const QWidget* focus = QApplication::focusWidget();
    // The focus stays where it is if the tab is hidden, if another window or no widget has it, or
    // if it is already inside this view, for instance in a cell being edited.
    if (!isVisible() || !focus || focus->window() != window() || holdsFocus(this)) {
        return;
    }
    if (m_model->mode() == TableTabModel::Mode::data) {
        focusGrid();
    } else if (m_structureView) {
        m_structureView->focusSections();
    }
}

// The bar exists only while filters are wanted and the data page is showing. Switching to the
// structure page deletes it, and coming back builds a new one from the model.
void TableBrowserView::updateFilterBar() {
    const bool shown = m_model->showFilters() && m_model->mode() == TableTabModel::Mode::data;
    if (shown && !m_filterBar) {
        m_filterBar = new FilterBar(m_model.get(), m_filterSlot);
        connect(m_filterBar, &FilterBar::rowsWanted, this, &TableBrowserView::focusGrid);
        m_filterSlot->layout()->addWidget(m_filterBar);
    } else if (!shown && m_filterBar) {
        // Recorded before the bar is hidden, for the same reason as with the overlay: afterwards
        // the focus would already be somewhere else.
        const bool hadFocus = holdsFocus(m_filterBar);
        // Later: the bar's own Clear button may have led here.
        m_filterBar->hide();
        m_filterBar->deleteLater();
        m_filterBar = nullptr;
        m_filterSlot->setVisible(shown);
        if (hadFocus) {
            focusGrid();
        }
    }
    m_filterSlot->setVisible(shown);
}

// Shows either the data page or the structure page, and creates the structure view on the first
// visit only. While the structure model is missing, the page is shown empty and a later call can
// still fill it.
void TableBrowserView::updateMode() {
    const bool data = m_model->mode() == TableTabModel::Mode::data;
    // The structure tab is made once its model exists; the model outlives it.
    if (!data && !m_structureView && m_model->structure()) {
        // This shared pointer refers to the structure model but shares ownership of the whole
        // table model. As long as the structure view holds it, the table model cannot be destroyed
        // beneath it.
        m_structureView =
            new StructureView(std::shared_ptr<StructureModel>(m_model, m_model->structure()),
                              m_workspace, undoManager(), m_structurePage, &m_display);
        m_structurePage->layout()->addWidget(m_structureView);
    }
    // m_shownMode is empty on the first call, so building the view never counts as a switch and
    // does not pull the focus out of another part of the window.
    const bool switched = m_shownMode && *m_shownMode != m_model->mode();
    m_shownMode = m_model->mode();
    // The page shown first and the keys put in it before the other goes: a page hidden with
    // the focus hands it to the window's next control (the toolbar, or the structure's name
    // field with its text selected, where the next letter starts a rename).
    const bool keysHere = switched && isVisible() && QApplication::focusWidget() &&
                          QApplication::focusWidget()->window() == window();
    if (data) {
        m_gridArea->setVisible(true);
        if (m_footer) {
            m_footer->setVisible(true);
        }
        if (keysHere) {
            focusGrid();
        }
        m_structurePage->setVisible(false);
    } else {
        m_structurePage->setVisible(true);
        if (keysHere && m_structureView) {
            m_structureView->focusSections();
        }
        m_gridArea->setVisible(false);
        if (m_footer) {
            m_footer->setVisible(false);
        }
    }
    // The filter bar depends on the mode as well, so it is brought up to date after each switch.
    updateFilterBar();
}

// Drops every link and makes new ones for the tabs that exist now. Adding links without dropping
// the old ones would connect a tab again each time the list changes, and updatePlaceholder would
// then run several times per signal.
void TableBrowserView::watchQueryTabs() {
    for (const QMetaObject::Connection& link : std::as_const(m_queryLinks)) {
        disconnect(link);
    }
    m_queryLinks.clear();
    // A query running in the window disables the roll back.
    for (const auto& tab : m_workspace.tabs()) {
        // Tabs without a query have nothing that could be running and are passed over.
        if (const auto query = tab->query()) {
            m_queryLinks.append(connect(query.get(), &QueryEditorModel::isRunningChanged, this,
                                        &TableBrowserView::updatePlaceholder));
        }
    }
    // The list itself may have changed the answer, for example when a tab with a running query was
    // closed, so the roll back button is checked straight away.
    updatePlaceholder();
}

// The common way to commit. Depending on the environment and the state of the transaction, it
// either commits at once or asks first; in the second case it returns with nothing committed, and
// the box's handlers carry on from there.
void TableBrowserView::commitChanges() {
    const std::shared_ptr<DatabaseSession>& session = m_model->session();
    const ConnectionProfile profile = session->profile();
    if (QueryViewTexts::asksBeforeCommitting(profile.environment,
                                             session->transactionIndicator())) {
        // Both are tested: the flag says that a question is open, the pointer that its box still
        // exists. A second request during that time is dropped instead of stacking another box.
        if (m_confirmProductionCommit && m_productionDialog) {
            return; // already asking
        }
        m_confirmProductionCommit = true;
        std::weak_ptr<TableBrowserModel> weak = m_model;
        QPointer<TableBrowserView> self(this);
        m_productionDialog =
            QueryDialogs::ask(this,
                              QueryViewTexts::productionCommitTitle(
                                  m_model->changes().changedRowCount(), profile.environment),
                              TableBrowserViewTexts::productionCommitMessage(profile.displayName(),
                                                                             profile.environment),
                              {{QueryViewTexts::productionCommitButton(profile.environment),
                                QMessageBox::DestructiveRole,
                                [weak] {
                                    if (auto model = weak.lock()) {
                                        // Calls the model directly, since going through
                                        // commitChanges again would only put the same question
                                        // once more.
                                        model->commit();
                                    }
                                }},
                               {QStringLiteral("Review First"), QMessageBox::AcceptRole,
                                [weak] {
                                    if (auto model = weak.lock()) {
                                        model->setShowReview(true);
                                    }
                                }},
                               {QStringLiteral("Cancel"), QMessageBox::RejectRole, {}}},
                              {});
        // The box emits finished however it is closed, so the flag is reset after each of the
        // three answers and the next commit can ask again.
        connect(m_productionDialog, &QMessageBox::finished, this, [self] {
            if (self) {
                self->m_confirmProductionCommit = false;
            }
        });
        return;
    }
    m_model->commit();
}

} // namespace velto

namespace velto {

// Collects everything the menu's contents depend on, so that GridMenu can choose the items from
// plain values. For a click outside the cells it stops after the first few facts; row and column
// carry no meaning then and must not be looked up.
GridMenu::Facts TableBrowserView::menuFacts(int row, int column, bool noCell,
                                            const GridIndexSet& rows) const {
    const TableBrowserModel& model = *m_model;
    GridMenu::Facts f;
    f.noCell = noCell;
    f.row = row;
    f.column = column;
    f.selectedRows = int(rows.count());
    f.editingAllowed = !model.editBlockReason().has_value();
    if (noCell) {
        return f;
    }
    const PGStatementResult& result = model.result();
    // A column outside the result leaves the name empty instead of reading past the list.
    if (column >= 0 && column < result.columns.size()) {
        f.columnName = result.columns[column].name;
    }
    const GridSelection& selection = model.gridSelection();
    // Only a selection of more than one cell counts as a block. Rows with begin 2 and end 5 across
    // three columns give the pair {3, 3}, as the end is not included.
    if (const GridSelection::Cells* cells = selection.asCells();
        cells && !selection.isSingleCell()) {
        f.block = std::pair{cells->rows.end - cells->rows.begin, int(cells->columns.size())};
    }
    f.cellText = model.cellFilterText(row, column);
    f.outgoing = model.references(row, column);
    f.incoming = model.referencedBy(row);
    if (!m_workspace.selectedSchema().isEmpty()) {
        f.currentSchema = m_workspace.selectedSchema();
    }
    f.canPaste = GridClipboard::canPaste();
    f.nullCells = int(selection.positions(column).size());
    // Inserted rows are numbered after the loaded ones. With a rowCount of 100, row 99 is the last
    // loaded row and row 100 the first inserted one.
    f.insertedRow = row >= result.rowCount;
    // The two facts exclude each other: a default value is looked for only in an inserted row, an
    // edit only in a loaded one, where it is found by row and column name.
    f.cellIsDefault = f.insertedRow && model.currentValue(row, column).isDefault();
    f.cellHasEdit = !f.insertedRow && model.changes().value(row, f.columnName).has_value();
    // Starts as false for an empty selection, which would otherwise count as fully marked. One
    // unmarked or inserted row is enough to turn it off: with rows 3 and 7 both marked it is true,
    // and adding inserted row 100 makes it false. The row number is compared first, so the
    // deletion mark is asked for loaded rows only.
    bool allMarked = !rows.isEmpty();
    rows.forEach([&](int r) {
        if (r >= result.rowCount || !model.changes().isDeleted(r)) {
            allMarked = false;
        }
    });
    f.allMarkedForDeletion = allMarked;
    return f;
}

// Adds the entries that lead to related rows. The link number of an item counts in a different
// list depending on its place: at the top level it indexes the outgoing links, inside a submenu
// the incoming ones. Mixing them up would open the wrong table.
void TableBrowserView::referenceMenuItems(const QList<RowLink>& outgoing,
                                          const QList<RowLink>& incoming,
                                          const std::optional<QString>& currentSchema,
                                          std::function<void(const RowLink&)> open,
                                          ClosureMenu& into) {
    for (const GridMenu::Item& item : GridMenu::referenceItems(outgoing, incoming, currentSchema)) {
        if (item.separator) {
            into.addSeparator();
        } else if (!item.submenu.isEmpty()) {
            ClosureMenu sub = into.addSubmenu(item.title);
            for (const GridMenu::Item& entry : item.submenu) {
                // Copied into the closure, because the list belongs to the caller and may be gone
                // when the entry is chosen. value() gives an empty link for a number outside the
                // list instead of reading beyond it.
                const RowLink link = incoming.value(entry.link);
                sub.addItem(entry.title, entry.key, [open, link] { open(link); });
            }
        } else {
            const RowLink link = outgoing.value(item.link);
            into.addItem(item.title, item.key, [open, link] { open(link); });
        }
    }
}

// Builds the context menu in two parts: a local function that turns a command into a closure, and
// a loop that walks the items GridMenu has chosen. An empty closure means that the command cannot
// run here, and the loop leaves such an item out.
QMenu* TableBrowserView::gridMenu(int row, int column, bool noCell, const GridIndexSet& rows) {
    const GridMenu::Facts facts = menuFacts(row, column, noCell, rows);
    std::weak_ptr<TableBrowserModel> weak = m_model;
    QPointer<WorkspaceModel> workspace(&m_workspace);
    QPointer<DataGridHost> grid = m_grid;
    const QString name = facts.columnName;
    // A copy of the selected cells, because the pointer leads into the model's selection, which
    // can change while the menu is open. It is filled only when menuFacts found more than one
    // cell.
    std::optional<GridSelection::Cells> block;
    if (const GridSelection::Cells* cells = m_model->gridSelection().asCells();
        cells && facts.block) {
        block = *cells;
    }
    // Each handler acts on what was clicked, even if the selection moves before it runs.
    auto handler = [=](const GridMenu::Item& item) -> std::function<void()> {
        using Command = GridMenu::Command;
        // Wraps an action so that it runs on the model if that still exists. The captured rows,
        // columns and names are held by value within the action.
        auto on = [weak](auto body) -> std::function<void()> {
            return [weak, body] {
                if (auto model = weak.lock()) {
                    body(*model);
                }
            };
        };
        switch (item.command) {
        case Command::none:
        case Command::openLink:
            // These have no closure of their own; links get theirs in referenceMenuItems.
            return {};
        case Command::copyCells:
        case Command::copyCellsWithNames: {
            // Without a block there is nothing to copy as cells, so both commands disappear from
            // the menu.
            const GridSelection::Cells* cells = block ? &*block : nullptr;
            if (!cells) {
                return {};
            }
            const bool names = item.command == Command::copyCellsWithNames;
            return on([range = cells->rows, columns = cells->columns, names](TableBrowserModel& m) {
                m.copyCells(range.begin, range.end, columns, names);
            });
        }
        case Command::copyValue:
            return on([row, column](TableBrowserModel& m) {
                m.copy(GridIndexSet::of({row}), GridPosition{row, column}, false);
            });
        case Command::copyColumn:
            return on([column](TableBrowserModel& m) { m.copyColumn(column); });
        case Command::copyRows:
            return on(
                [rows, format = item.format](TableBrowserModel& m) { m.copyRows(rows, format); });
        case Command::filterEquals:
            return on([row, column](TableBrowserModel& m) { m.filterByCell(row, column, false); });
        case Command::filterNotEquals:
            return on([row, column](TableBrowserModel& m) { m.filterByCell(row, column, true); });
        case Command::paste:
            // As Ctrl+V on the grid: it knows its anchor and its shown columns.
            return [grid] {
                if (grid) {
                    grid->table().paste();
                }
            };
        case Command::pasteAsNewRows:
            return on([](TableBrowserModel& m) { m.pasteAsNewRows(); });
        case Command::setNull:
            return on([](TableBrowserModel& m) { m.setSelectionToNull(); });
        case Command::setDefault:
            return on([row, column, name](TableBrowserModel& m) {
                // Checked when the entry is chosen, not when the menu is built: while it was open
                // the table may have become uneditable or another page may have replaced the rows.
                // The revert below tests the cell again for the same reason.
                if (!m.editBlockReason() && m.containsCell(row, column)) {
                    m.setCellValue(QStringLiteral("Set DEFAULT"), row, column, name,
                                   EditValue::defaultValue());
                }
            });
        case Command::revertCell:
            return on([row, column, name](TableBrowserModel& m) {
                if (m.containsCell(row, column)) {
                    m.revertCell(QStringLiteral("Revert Cell"), row, name);
                }
            });
        case Command::duplicateRows:
            return on([rows](TableBrowserModel& m) { m.duplicateRows(rows); });
        case Command::deleteRows:
            return on([rows](TableBrowserModel& m) { m.deleteRows(rows); });
        case Command::showInspector:
            return [workspace] {
                if (workspace) {
                    workspace->setInspectorShown(true);
                }
            };
        case Command::insertRow:
            return on([](TableBrowserModel& m) { m.insertRow({}); });
        }
        return {};
    };

    ClosureMenu menu;
    const QList<GridMenu::Item> items = GridMenu::items(facts);
    // referenceMenuItems adds all links in one go, so it runs at the first link item and the
    // remaining ones are skipped. The position of that first item decides where the whole group
    // stands in the menu.
    bool linksAdded = false;
    for (const GridMenu::Item& item : items) {
        if (item.isLink) {
            // The link items (and the separator before them) come from referenceMenuItems.
            if (!linksAdded) {
                linksAdded = true;
                referenceMenuItems(
                    facts.outgoing, facts.incoming, facts.currentSchema,
                    [workspace](const RowLink& link) {
                        if (workspace) {
                            workspace->openTable(link.relation, true, link.filters);
                        }
                    },
                    menu);
            }
            continue;
        }
        if (item.separator) {
            menu.addSeparator();
            continue;
        }
        if (!item.submenu.isEmpty()) {
            // The entries are gathered before the submenu is made, so a submenu in which nothing
            // can run is not added at all, instead of opening empty.
            QList<std::pair<GridMenu::Item, std::function<void()>>> entries;
            for (const GridMenu::Item& entry : item.submenu) {
                if (auto run = handler(entry)) {
                    entries.append({entry, std::move(run)});
                }
            }
            if (!entries.isEmpty()) {
                ClosureMenu sub = menu.addSubmenu(item.title);
                for (auto& [entry, run] : entries) {
                    sub.addItem(entry.title, entry.key, std::move(run));
                }
            }
            continue;
        }
        if (auto run = handler(item)) {
            menu.addItem(item.title, item.key, std::move(run));
        }
    }
    return menu.take();
}

} // namespace velto
