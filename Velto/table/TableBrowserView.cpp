#include "Velto/table/TableBrowserView.h"

#include "Velto/app/DisplaySettings.h"
#include "Velto/query/QueryDialogs.h"
#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/QueryViewTexts.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceTab.h"

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/pending/EditRefusalBanner.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/states/ErrorStateView.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

namespace {

using Texts = TableBrowserViewTexts::PlaceholderInputs;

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
    return Texts::Status::idle;
}

QColor secondaryTint(const QWidget& widget) {
    return widget.palette().color(QPalette::Disabled, QPalette::WindowText);
}

/// A row of buttons; the first is the default (prominent) one when asked.
QWidget* buttonRow(QList<QPushButton*> buttons, bool firstProminent) {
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

TableBrowserView::TableBrowserView(std::shared_ptr<TableBrowserModel> model,
                                   WorkspaceModel& workspace, QWidget* parent,
                                   DisplaySettings* display)
    : QWidget(parent), m_model(std::move(model)), m_workspace(workspace),
      m_display(display ? *display : DisplaySettings::shared()) {
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    // The grid with its overlays in the same cell: the placeholder fills the area, the
    // banners sit on its top edge.
    m_gridArea = new QWidget(this);
    m_gridLayout = new QGridLayout(m_gridArea);
    m_gridLayout->setContentsMargins(0, 0, 0, 0);
    m_grid = new DataGridHost(gridValue(), m_gridArea);
    m_gridLayout->addWidget(m_grid, 0, 0);
    m_bannerStack = new QWidget(m_gridArea);
    auto* banners = new QVBoxLayout(m_bannerStack);
    banners->setContentsMargins(0, 10, 0, 0);
    banners->setSpacing(8);
    m_bannerStack->hide();
    m_gridLayout->addWidget(m_bannerStack, 0, 0, Qt::AlignTop | Qt::AlignHCenter);
    m_column->addWidget(m_gridArea, 1);

    m_footerRow = new QHBoxLayout();
    m_footerRow->setContentsMargins(0, 8, 0, 8);
    m_footerRow->addStretch(1);
    m_footerRow->addStretch(1);
    m_column->addLayout(m_footerRow);
    m_structurePage = new QWidget(this);
    m_column->addWidget(m_structurePage, 1);

    TableBrowserModel* source = m_model.get();
    for (auto signal :
         {&TableBrowserModel::contentTokenChanged, &TableBrowserModel::columnsTokenChanged,
          &TableBrowserModel::requestedFocusChanged, &TableBrowserModel::queryChanged}) {
        connect(source, signal, this, &TableBrowserView::updateGrid);
    }
    for (auto signal : {&TableBrowserModel::statusChanged, &TableBrowserModel::resultChanged,
                        &TableBrowserModel::queryChanged, &TableBrowserModel::relationChanged}) {
        connect(source, signal, this, &TableBrowserView::updatePlaceholder);
    }
    connect(source, &TableBrowserModel::editNoteChanged, this, &TableBrowserView::updateBanner);
    connect(source, &TableBrowserModel::modeChanged, this, &TableBrowserView::updateMode);
    connect(source, &TableBrowserModel::pendingDiscardChanged, this,
            &TableBrowserView::updateDiscard);
    connect(&m_display, &DisplaySettings::changed, this, &TableBrowserView::updateGrid);

    const std::shared_ptr<DatabaseSession>& session = m_model->session();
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
    std::weak_ptr<TableBrowserModel> weak = m_model;
    connect(session.get(), &DatabaseSession::transactionEndsChanged, this, [weak] {
        if (auto model = weak.lock()) {
            model->reloadAfterTransactionEnd();
        }
    });

    watchQueryTabs();
    updateMode();
    updatePlaceholder();
    updateBanner();
    updateFooter();
    // Shown for this model: rows read inside a transaction that has ended since are stale.
    m_model->reloadAfterTransactionEnd();
    // A question asked before this view existed (another page of the same tab) is put now.
    updateDiscard();
}

TableBrowserView::~TableBrowserView() {
    // The box answers nothing once its view is gone; the question stays in the model, and
    // the next view of the tab puts it again.
    if (m_discardLive) {
        *m_discardLive = false;
    }
}

DataGridView TableBrowserView::gridValue() const {
    DataGridView value;
    value.source = m_model.get();
    value.contentToken = m_model->contentToken();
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
    actions.activate = [workspace](GridPosition) {
        if (workspace) {
            workspace->setInspectorShown(true);
        }
    };
    actions.layoutChanged = [weak](const GridColumnLayout& layout) {
        if (auto model = weak.lock()) {
            model->saveLayout(layout);
        }
    };
    return value;
}

void TableBrowserView::updateGrid() {
    if (m_grid) {
        m_grid->updateView(gridValue());
    }
}

void TableBrowserView::updatePlaceholder() {
    const TableBrowserModel& model = *m_model;
    const std::shared_ptr<DatabaseSession>& session = model.session();
    Texts in;
    in.status = inputStatus(model.status().kind);
    in.loadedRows = model.result().rowCount;
    in.hasChanges = model.hasRowEdits();
    in.offset = model.query().offset;
    in.hasActiveFilter = model.query().isFiltered();
    in.editingAllowed = false;
    in.kind = model.relation().kind;
    in.readOnly = session->isReadOnly();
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
        key += error->description() + QString::number(reconnecting) +
               QString::number(m_errorActions.rollBack) +
               QString::number(m_errorActions.rollBackEnabled) +
               QString::number(m_errorActions.resetSort) +
               QString::number(m_errorActions.clearFilters);
    }
    if (m_overlay && key == m_overlayKey) {
        return;
    }
    m_overlayKey = key;
    if (m_overlay) {
        // Later: the click that led here may come from one of its buttons.
        m_overlay->hide();
        m_overlay->deleteLater();
        m_overlay = nullptr;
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
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedWidth(80);
        layout->addWidget(bar);
        m_overlay = frame;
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
        m_overlay->show();
        m_overlay->raise();
    }
    if (m_bannerStack) {
        m_bannerStack->raise();
    }
}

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
        case TableBrowserViewTexts::EmptyAction::clearFilters:
        case TableBrowserViewTexts::EmptyAction::addRow:
        case TableBrowserViewTexts::EmptyAction::importCSV:
            break;
        }
        // No CSV import sheet exists here: its button is left out rather than dead.
        if (!run) {
            continue;
        }
        auto* button = new QPushButton(TableBrowserViewTexts::actionTitle(action));
        button->setObjectName(TableBrowserViewTexts::actionTitle(action));
        connect(button, &QPushButton::clicked, this, std::move(run));
        buttons.append(button);
    }
    QWidget* actions = buttons.isEmpty() ? nullptr : buttonRow(buttons, p.actions.size() > 1);
    return new EmptyStateView(p.title, p.symbol, p.message, secondaryTint(*this), false, actions,
                              m_gridArea);
}

QWidget* TableBrowserView::makeErrorState(const PGError& error) {
    const std::shared_ptr<DatabaseSession>& session = m_model->session();
    QList<QPushButton*> buttons;
    if (m_errorActions.rollBack) {
        auto* rollBack = new QPushButton(QStringLiteral("Roll Back Transaction"));
        rollBack->setObjectName(QStringLiteral("Roll Back Transaction"));
        rollBack->setEnabled(m_errorActions.rollBackEnabled);
        QPointer<WorkspaceModel> workspace(&m_workspace);
        connect(rollBack, &QPushButton::clicked, this, [workspace] {
            if (workspace) {
                workspace->endTransaction(false);
            }
        });
        buttons.append(rollBack);
    }
    QWidget* extra = buttons.isEmpty() ? nullptr : buttonRow(buttons, false);
    QPointer<TableBrowserView> self(this);
    auto* view = new ErrorStateView(
        error, session->isReconnecting() && error.isConnectionError(), QStringLiteral("Try Again"),
        [self] {
            if (self) {
                self->retry();
            }
        },
        session->profile().engine(), extra);
    // The error fills the grid's area on a plain background, inset from the top.
    auto* area = new QWidget(m_gridArea);
    area->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(16, 28, 16, 16);
    view->setParent(area);
    layout->addWidget(view);
    return area;
}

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

void TableBrowserView::sessionReconfigured() {
    retry();
}

void TableBrowserView::sessionReconnected() {
    const TableBrowserModel::Status& status = m_model->status();
    if (status.kind == TableBrowserModel::Status::Kind::failed && status.error &&
        status.error->isConnectionError()) {
        m_model->reload();
    }
}

void TableBrowserView::updateBanner() {
    const std::optional<QString> note = m_model->editNote();
    const std::optional<QString> refusal;
    const std::optional<QString> message = refusal ? refusal : note;
    const bool isRefusal = refusal.has_value();
    if (m_banner && (!message || isRefusal != m_bannerIsRefusal)) {
        m_banner->hide();
        m_banner->deleteLater();
        m_banner = nullptr;
    }
    if (!message) {
        m_bannerStack->hide();
        return;
    }
    if (m_banner) {
        m_banner->setMessage(*message);
        return;
    }
    std::weak_ptr<TableBrowserModel> weak = m_model;
    m_bannerIsRefusal = isRefusal;
    m_banner = new EditRefusalBanner(
        *message, isRefusal ? QStringLiteral("lock.fill") : QStringLiteral("info.circle"),
        [weak] {
            if (auto model = weak.lock()) {
                model->clearEditNote();
            }
        },
        m_bannerStack);
    m_bannerStack->layout()->addWidget(m_banner);
    m_bannerStack->show();
    m_bannerStack->raise();
}

void TableBrowserView::closeDiscardDialog() {
    if (m_discardLive) {
        *m_discardLive = false;
        m_discardLive.reset();
    }
    if (m_discardDialog) {
        QPointer<QMessageBox> box = m_discardDialog;
        m_discardDialog = nullptr;
        if (box->isVisible()) {
            box->close();
        }
    }
}

void TableBrowserView::updateDiscard() {
    // A newer question replaces the one on screen; a cleared one closes it. Either way the
    // old box answers nothing.
    closeDiscardDialog();
    if (!m_model->pendingDiscard()) {
        return;
    }
    const int64_t count = m_model->discardingCount().value_or(m_model->unsavedWorkCount());
    std::weak_ptr<TableBrowserModel> weak = m_model;
    auto live = std::make_shared<bool>(true);
    m_discardLive = live;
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

void TableBrowserView::updateFooter() {}

void TableBrowserView::updateMode() {
    // No structure editor exists here: structure mode shows an empty page.
    const bool data = m_model->mode() == TableTabModel::Mode::data;
    m_gridArea->setVisible(data);
    if (m_footer) {
        m_footer->setVisible(data);
    }
    m_structurePage->setVisible(!data);
}

void TableBrowserView::watchQueryTabs() {
    for (const QMetaObject::Connection& link : std::as_const(m_queryLinks)) {
        disconnect(link);
    }
    m_queryLinks.clear();
    // A query running in the window disables the roll back.
    for (const auto& tab : m_workspace.tabs()) {
        if (const auto query = tab->query()) {
            m_queryLinks.append(connect(query.get(), &QueryEditorModel::isRunningChanged, this,
                                        &TableBrowserView::updatePlaceholder));
        }
    }
    updatePlaceholder();
}

void TableBrowserView::commitChanges() {}

} // namespace velto
