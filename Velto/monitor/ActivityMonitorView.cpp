#include "Velto/monitor/ActivityMonitorView.h"

#include "Velto/app/CellText.h"
#include "Velto/monitor/HealthCheckView.h"
#include "Velto/monitor/MonitorPanes.h"
#include "Velto/monitor/SessionRows.h"
#include "Velto/monitor/TableStatsView.h"
#include "VeltoUI/pending/EditRefusalBanner.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/symbols/SymbolIcon.h"
#include "sql/analysis/SQLFormatter.h"

#include <QCoro/QCoroTask>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace velto {

namespace {

QString idTitle(DatabaseEngine engine) {
    switch (engine) {
    case DatabaseEngine::mysql:
        return QStringLiteral("ID");
    case DatabaseEngine::mssql:
        return QStringLiteral("Session ID");
    case DatabaseEngine::redis:
        return QStringLiteral("Client ID");
    default:
        return QStringLiteral("PID");
    }
}

QFont monospaced(QFont font) {
    font.setFamilies({QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    return font;
}

} // namespace

SessionsTableModel::SessionsTableModel(ActivityMonitorModel& monitor, QObject* parent)
    : QAbstractTableModel(parent), m_monitor(monitor) {
    m_columns << Column::id;
    if (monitor.isRedisCluster()) {
        m_columns << Column::node;
    }
    m_columns << Column::state << Column::duration << Column::query << Column::wait << Column::user
              << Column::application << Column::client;
    m_rows = monitor.visibleBackends();
}

void SessionsTableModel::reload() {
    QList<BackendActivity> rows = m_monitor.visibleBackends();
    if (rows.size() != m_rows.size()) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    // Only the cells that read differently are announced: a poll then repaints those (an
    // idle session's duration) instead of every visible row, whatever the row count.
    const QList<BackendActivity> old = std::exchange(m_rows, std::move(rows));
    const int columns = int(m_columns.size());
    for (int r = 0; r < int(m_rows.size()); ++r) {
        if (old[r] == m_rows[r]) {
            continue;
        }
        int from = -1;
        for (int c = 0; c <= columns; ++c) {
            const bool changed = c < columns && !sameCell(old[r], m_rows[r], m_columns[c]);
            if (changed && from < 0) {
                from = c;
            } else if (!changed && from >= 0) {
                emit dataChanged(index(r, from), index(r, c - 1));
                from = -1;
            }
        }
    }
}

bool SessionsTableModel::sameCell(const BackendActivity& a, const BackendActivity& b,
                                  Column column) const {
    for (int role :
         {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::ForegroundRole), int(Qt::UserRole)}) {
        if (cellData(a, column, role) != cellData(b, column, role)) {
            return false;
        }
    }
    // The decoration is the lock of a blocked row.
    return column != Column::id || a.isBlocked() == b.isBlocked();
}

int SessionsTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int SessionsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant SessionsTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    return cellData(m_rows[index.row()], m_columns.value(index.column()), role);
}

QVariant SessionsTableModel::cellData(const BackendActivity& row, Column column, int role) const {
    const bool mysql = m_monitor.isMySQL();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case Column::id:
            return QString::number(row.pid);
        case Column::node:
            return row.node;
        case Column::state:
            return SessionStateBadge{row}.text();
        case Column::duration:
            return durationCellText(row);
        case Column::query:
            return singleLinePreview(row.query);
        case Column::wait:
            return row.waitEvent;
        case Column::user:
            return row.user;
        case Column::application:
            return mysql ? row.database : row.application;
        case Column::client:
            return row.client;
        }
        return {};
    case Qt::ToolTipRole:
        if (column == Column::id && row.isBlocked()) {
            return blockedByText(row);
        }
        if (column == Column::query) {
            return row.query;
        }
        return {};
    case Qt::DecorationRole:
        if (column == Column::id && row.isBlocked()) {
            return SymbolIcon::icon(QStringLiteral("lock.fill"), MonitorColor::red(), 12);
        }
        return {};
    case Qt::ForegroundRole:
        switch (column) {
        case Column::state:
            return SessionStateBadge{row}.color();
        case Column::duration:
            return durationIsLong(row) ? QVariant(MonitorColor::orange()) : QVariant();
        case Column::node:
        case Column::wait:
        case Column::application:
        case Column::client:
            return MonitorColor::secondary();
        default:
            return {};
        }
    case Qt::FontRole:
        if (column == Column::node || column == Column::query || column == Column::id ||
            column == Column::duration) {
            return monospaced(QApplication::font());
        }
        return {};
    case Qt::UserRole:
        return row.id();
    default:
        return {};
    }
}

QVariant SessionsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    const bool mysql = m_monitor.isMySQL();
    switch (m_columns.value(section)) {
    case Column::id:
        return idTitle(m_monitor.engine());
    case Column::node:
        return QStringLiteral("Node");
    case Column::state:
        return QStringLiteral("State");
    case Column::duration:
        return QStringLiteral("Duration");
    case Column::query:
        return QStringLiteral("Query");
    case Column::wait:
        return mysql ? QStringLiteral("Doing") : QStringLiteral("Wait");
    case Column::user:
        return QStringLiteral("User");
    case Column::application:
        return mysql ? QStringLiteral("Database") : QStringLiteral("Application");
    case Column::client:
        return QStringLiteral("Client");
    }
    return {};
}

QString ActivityMonitorView::sectionTitle(MonitorSection section) {
    return MonitorSections::title(section);
}

QString ActivityMonitorView::endSessionTitle(DatabaseEngine engine, const BackendActivity& row) {
    return QStringLiteral("End ") +
           (engine == DatabaseEngine::postgres ? QStringLiteral("the session with PID")
                                               : QStringLiteral("session")) +
           u' ' + QString::number(row.pid) + u'?';
}

QString ActivityMonitorView::endSessionMessage(const BackendActivity& row) {
    QStringList details;
    for (const QString& part : {row.user, row.application, row.client, row.node}) {
        if (!part.isEmpty()) {
            details << part;
        }
    }
    return QStringLiteral("The connection (") + details.join(QStringLiteral(" · ")) +
           QStringLiteral(") is closed and any open transaction is rolled back.");
}

ActivityMonitorView::ActivityMonitorView(std::shared_ptr<ActivityMonitorModel> model,
                                         OpenQueryTab newQueryTab, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)), m_newQueryTab(std::move(newQueryTab)) {
    ActivityMonitorModel& m = *m_model;
    auto* body = new QVBoxLayout(this);
    m_body = body;
    body->setContentsMargins(0, 12, 0, 0);
    body->setSpacing(0);

    m_switcher = new QTabBar(this);
    m_switcher->setAccessibleName(QStringLiteral("Show"));
    m_switcher->setDrawBase(false);
    m_switcher->setExpanding(false);
    for (MonitorSection s : m.sections()) {
        m_switcher->addTab(sectionTitle(s));
    }
    body->addWidget(m_switcher, 0, Qt::AlignHCenter);
    connect(m_switcher, &QTabBar::currentChanged, this, [this](int i) {
        const auto sections = m_model->sections();
        if (i >= 0 && i < sections.size()) {
            m_model->setSection(sections[i]);
        }
    });

    m_sessions = new QWidget(this);
    auto* column = new QVBoxLayout(m_sessions);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(m_sessions);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 12, 12, 12);
    headerRow->setSpacing(10);
    m_strip = new StatsStrip(StatsVariant::full, m, header);
    headerRow->addWidget(m_strip);
    headerRow->addStretch(1);
    m_filter = new QLineEdit(header);
    m_filter->setPlaceholderText(QStringLiteral("Filter"));
    m_filter->setClearButtonEnabled(true);
    m_filter->setMinimumWidth(90);
    m_filter->setMaximumWidth(180);
    m_filter->setText(m.filter());
    headerRow->addWidget(m_filter);
    connect(m_filter, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_model->setFilter(text); });
    m_showIdle = new QCheckBox(QStringLiteral("Show idle"), header);
    headerRow->addWidget(m_showIdle);
    connect(m_showIdle, &QCheckBox::toggled, this, [this](bool on) { m_model->setHideIdle(!on); });
    m_pause = new QToolButton(header);
    m_pause->setCheckable(true);
    headerRow->addWidget(m_pause);
    connect(m_pause, &QToolButton::toggled, this, [this](bool on) { m_model->setPaused(on); });
    column->addWidget(header);

    m_note = new QLabel(m_sessions);
    m_note->setText(QStringLiteral("Only this account’s sessions, without their transactions: "
                                   "seeing everyone’s needs the PROCESS privilege."));
    m_note->setWordWrap(true);
    m_note->setContentsMargins(14, 0, 14, 8);
    {
        QPalette pal = m_note->palette();
        pal.setColor(QPalette::WindowText, MonitorColor::secondary());
        m_note->setPalette(pal);
    }
    column->addWidget(m_note);

    m_bannerSlot = new QVBoxLayout();
    m_bannerSlot->setContentsMargins(12, 0, 12, 0);
    column->addLayout(m_bannerSlot);

    m_unanswered = new QLabel(m_sessions);
    m_unanswered->setWordWrap(true);
    m_unanswered->setContentsMargins(14, 0, 14, 8);
    {
        QPalette pal = m_unanswered->palette();
        pal.setColor(QPalette::WindowText, MonitorColor::secondary());
        m_unanswered->setPalette(pal);
    }
    column->addWidget(m_unanswered);

    m_table = new QTableView(m_sessions);
    m_table->setAccessibleName(QStringLiteral("Sessions"));
    m_rows = new SessionsTableModel(m, m_table);
    m_table->setModel(m_rows);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setSortingEnabled(false);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionsClickable(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setItemDelegateForColumn(m_rows->columnOf(SessionsTableModel::Column::state),
                                      new SessionBadgeDelegate(m_table));
    const struct {
        SessionsTableModel::Column column;
        int ideal;
    } widths[] = {
        {SessionsTableModel::Column::id, 84},     {SessionsTableModel::Column::node, 120},
        {SessionsTableModel::Column::state, 100}, {SessionsTableModel::Column::duration, 70},
        {SessionsTableModel::Column::query, 240}, {SessionsTableModel::Column::wait, 90},
        {SessionsTableModel::Column::user, 70},   {SessionsTableModel::Column::application, 90},
        {SessionsTableModel::Column::client, 80}};
    for (const auto& w : widths) {
        const int c = m_rows->columnOf(w.column);
        if (c >= 0) {
            m_table->setColumnWidth(c, w.ideal);
        }
    }
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex under = m_table->indexAt(at);
        if (!under.isValid()) {
            return; // no menu on empty space
        }
        QSet<QString> ids;
        if (m_table->selectionModel()->isRowSelected(under.row(), {})) {
            ids = m_model->selection();
        }
        if (ids.isEmpty()) {
            ids.insert(under.data(Qt::UserRole).toString());
        }
        QMenu* menu = contextMenu(ids, this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_table->viewport()->mapToGlobal(at));
    });
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_syncingSelection) {
            return;
        }
        QSet<QString> ids;
        for (const QModelIndex& i : m_table->selectionModel()->selectedRows()) {
            ids.insert(i.data(Qt::UserRole).toString());
        }
        m_model->setSelection(ids);
    });
    column->addWidget(m_table, 1);

    m_otherSection = new QLabel(this);
    m_otherSection->hide();
    body->addWidget(m_sessions, 1);
    body->addWidget(m_otherSection, 1);

    connect(&m, &ActivityMonitorModel::changed, this, &ActivityMonitorView::sync);
    sync();
}

ActivityMonitorView::~ActivityMonitorView() {
    // The poll belongs to the shown sessions section.
    if (m_model->pollTask()) {
        m_model->stop();
    }
    if (m_confirmation) {
        delete m_confirmation;
    }
}

QMenu* ActivityMonitorView::contextMenu(const QSet<QString>& ids, QWidget* parent) {
    auto* menu = new QMenu(parent);
    if (ids.isEmpty()) {
        return menu;
    }
    const QString id = *ids.begin();
    std::optional<BackendActivity> found;
    for (const BackendActivity& b : m_model->backends()) {
        if (b.id() == id) {
            found = b;
            break;
        }
    }
    if (!found) {
        return menu;
    }
    const BackendActivity row = *found;
    const DatabaseEngine engine = m_model->engine();
    std::weak_ptr<ActivityMonitorModel> weak = m_model;
    if (engine != DatabaseEngine::mssql) {
        QAction* cancel =
            menu->addAction(engine == DatabaseEngine::redis ? QStringLiteral("Unblock Client")
                                                            : QStringLiteral("Cancel Query"));
        cancel->setEnabled(row.state == u"active");
        connect(cancel, &QAction::triggered, this, [weak, row] {
            if (auto m = weak.lock()) {
                // The view does not wait: the outcome shows through the model, which the
                // handler keeps alive until the action ends.
                QCoro::connect(m->cancel(row), qApp, [m] {});
            }
        });
    }
    QAction* end = menu->addAction(QStringLiteral("End Session…"));
    connect(end, &QAction::triggered, this, [this, row] { m_model->setPendingTermination(row); });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Copy Query")), &QAction::triggered, this, [row] {
        QClipboard* board = QApplication::clipboard();
        board->clear();
        board->setText(row.query);
    });
    QAction* open = menu->addAction(QStringLiteral("Open Query in a Query Tab"));
    open->setEnabled(bool(m_newQueryTab));
    connect(open, &QAction::triggered, this, [this, row] { openQuery(row.query); });
    if (row.isBlocked()) {
        menu->addSeparator();
        for (int32_t pid : row.blockedBy) {
            connect(menu->addAction(QStringLiteral("Select Blocker %1").arg(pid)),
                    &QAction::triggered, this,
                    [this, pid] { m_model->setSelection({QString::number(pid)}); });
        }
    }
    return menu;
}

void ActivityMonitorView::openQuery(const QString& text) {
    if (!m_newQueryTab) {
        return;
    }
    SQLFormatter::Options options;
    options.indent = QStringLiteral("  ");
    options.uppercaseKeywords = true;
    m_newQueryTab(SQLFormatter::format(text, m_model->engine().dialect(), options));
}

void ActivityMonitorView::sync() {
    ActivityMonitorModel& m = *m_model;
    const auto sections = m.sections();
    const int index = int(sections.indexOf(m.section()));
    if (index >= 0 && m_switcher->currentIndex() != index) {
        const QSignalBlocker block(m_switcher);
        m_switcher->setCurrentIndex(index);
    }
    syncPane();
    if (m_filter->text() != m.filter()) {
        const QSignalBlocker block(m_filter);
        m_filter->setText(m.filter());
    }
    {
        const QSignalBlocker block(m_showIdle);
        m_showIdle->setChecked(!m.hideIdle());
    }
    {
        const QSignalBlocker block(m_pause);
        m_pause->setChecked(m.isPaused());
        // The icon set has no pause symbol: the button says what it does.
        m_pause->setText(m.isPaused() ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    }
    m_note->setVisible(m.isMySQL() && !m.access().transactions);
    const bool unanswered = m.isRedisCluster() && !m.unanswered().isEmpty();
    m_unanswered->setVisible(unanswered);
    if (unanswered) {
        m_unanswered->setText(m.unansweredSummary());
        QStringList lines;
        for (auto it = m.unanswered().cbegin(); it != m.unanswered().cend(); ++it) {
            lines << it.key() + QStringLiteral(": ") + it.value(); // QMap keeps keys sorted
        }
        m_unanswered->setToolTip(lines.join(u'\n'));
    }
    m_strip->rebuild();
    m_rows->reload();
    syncSelection();
    syncBanner();
    syncOverlay();
    syncConfirmation();
    syncPolling();
    fitHeader();
}

void ActivityMonitorView::setOpenTable(OpenTable openTable) {
    m_openTable = std::move(openTable);
    if (auto* tables = dynamic_cast<TableStatsView*>(pane(MonitorSection::tables))) {
        tables->setOpenTable(m_openTable);
    }
}

void ActivityMonitorView::setHealthWorkspace(HealthWorkspace workspace) {
    m_healthWorkspace = std::move(workspace);
    if (auto* health = dynamic_cast<HealthCheckView*>(pane(MonitorSection::health))) {
        health->setWorkspace(m_healthWorkspace);
    }
}

void ActivityMonitorView::syncPane() {
    const MonitorSection section = m_model->section();
    const bool sessions = section == MonitorSection::sessions;
    QWidget* shown = nullptr;
    if (!sessions) {
        shown = m_panes.value(section);
        if (!shown) {
            // Made on first show and kept: the panes' models keep their rows anyway.
            shown = MonitorPanes::make(section, m_model, m_newQueryTab, m_runQueryTab, this);
            if (auto* tables = dynamic_cast<TableStatsView*>(shown)) {
                tables->setOpenTable(m_openTable);
            }
            if (auto* health = dynamic_cast<HealthCheckView*>(shown)) {
                health->setWorkspace(m_healthWorkspace);
            }
            if (shown) {
                m_panes.insert(section, shown);
                m_body->addWidget(shown, 1);
            }
        }
    }
    // Hide before show, so the leaving pane stops polling before the next one starts.
    for (auto it = m_panes.cbegin(); it != m_panes.cend(); ++it) {
        if (it.value() != shown) {
            it.value()->hide();
        }
    }
    m_sessions->setVisible(sessions);
    m_otherSection->setVisible(!sessions && !shown);
    if (shown) {
        shown->show();
    }
}

void ActivityMonitorView::syncSelection() {
    m_syncingSelection = true;
    QItemSelection wanted;
    const auto& ids = m_model->selection();
    for (int r = 0; r < m_rows->rowCount(); ++r) {
        if (ids.contains(m_rows->rows()[r].id())) {
            wanted.select(m_rows->index(r, 0), m_rows->index(r, m_rows->columnCount() - 1));
        }
    }
    m_table->selectionModel()->select(wanted, QItemSelectionModel::ClearAndSelect);
    m_syncingSelection = false;
}

void ActivityMonitorView::syncBanner() {
    const auto& failure = m_model->actionFailure();
    if (!failure) {
        delete m_banner;
        m_banner = nullptr;
        return;
    }
    if (m_banner) {
        m_banner->setMessage(*failure);
        return;
    }
    std::weak_ptr<ActivityMonitorModel> weak = m_model;
    m_banner = new EditRefusalBanner(*failure, QStringLiteral("lock.fill"), [weak] {
        if (auto m = weak.lock()) {
            m->setActionFailure(std::nullopt);
        }
    });
    m_bannerSlot->addWidget(m_banner);
    m_bannerSlot->addSpacing(8);
}

void ActivityMonitorView::syncOverlay() {
    const ActivityMonitorModel& m = *m_model;
    const bool empty = m_rows->rowCount() == 0;
    QString key;
    if (empty && !m.filter().isEmpty()) {
        key = QStringLiteral("nomatch:") + m.filter();
    } else if (empty && m.lastError()) {
        // A failed first read says why instead of spinning on.
        key = QStringLiteral("error:") + *m.lastError();
    } else if (empty && !m.lastUpdated()) {
        key = QStringLiteral("progress");
    } else if (!empty) {
        key.clear();
    } else {
        key = m.hideIdle() ? QStringLiteral("quiet") : QStringLiteral("none");
    }
    if (key == m_overlayKey && (m_overlay != nullptr) == !key.isEmpty()) {
        return;
    }
    m_overlayKey = key;
    delete m_overlay;
    m_overlay = nullptr;
    if (key.isEmpty()) {
        return;
    }
    QWidget* host = m_table->viewport();
    if (key.startsWith(u"nomatch:")) {
        m_overlay = new EmptyStateView(
            QStringLiteral("No matches"), QStringLiteral("magnifyingglass"),
            QStringLiteral("No session matches “") + m.filter() + QStringLiteral("”."),
            MonitorColor::secondary(), false, nullptr, host);
    } else if (key.startsWith(u"error:")) {
        m_overlay = new EmptyStateView(QStringLiteral("Couldn’t read activity"),
                                       QStringLiteral("exclamationmark.triangle"), *m.lastError(),
                                       MonitorColor::red(), false, nullptr, host);
    } else if (key == u"progress") {
        auto* label = new QLabel(QStringLiteral("…"), host);
        label->setObjectName(QStringLiteral("progress"));
        label->setAccessibleName(QStringLiteral("Reading"));
        m_overlay = label;
    } else if (key == u"quiet") {
        auto* button = new QPushButton(QStringLiteral("Show Idle Sessions"));
        std::weak_ptr<ActivityMonitorModel> weak = m_model;
        connect(button, &QPushButton::clicked, button, [weak] {
            if (auto model = weak.lock()) {
                model->setHideIdle(false);
            }
        });
        m_overlay = new EmptyStateView(
            QStringLiteral("All quiet"), QStringLiteral("waveform.path.ecg"),
            QStringLiteral("Nothing is running right now; every session is idle."),
            MonitorColor::green(), false, button, host);
    } else {
        m_overlay =
            new EmptyStateView(QStringLiteral("No sessions"), QStringLiteral("waveform.path.ecg"),
                               std::nullopt, MonitorColor::green(), false, nullptr, host);
    }
    m_overlay->adjustSize();
    m_overlay->move((host->width() - m_overlay->width()) / 2,
                    (host->height() - m_overlay->height()) / 2);
    m_overlay->show();
}

void ActivityMonitorView::syncConfirmation() {
    const auto& pending = m_model->pendingTermination();
    if (!pending) {
        if (m_confirmation) {
            m_confirmation->deleteLater();
            m_confirmation = nullptr;
        }
        return;
    }
    if (m_confirmation) {
        return;
    }
    const BackendActivity row = *pending;
    auto* box = new QMessageBox(QMessageBox::Warning, endSessionTitle(m_model->engine(), row),
                                endSessionMessage(row), QMessageBox::NoButton, this);
    box->setText(endSessionTitle(m_model->engine(), row));
    box->setInformativeText(endSessionMessage(row));
    QPushButton* endButton =
        box->addButton(QStringLiteral("End Session"), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setWindowModality(Qt::WindowModal);
    std::weak_ptr<ActivityMonitorModel> weak = m_model;
    connect(box, &QMessageBox::finished, this, [this, box, endButton, weak, row] {
        auto m = weak.lock();
        if (!m) {
            return;
        }
        if (box->clickedButton() == endButton) {
            QCoro::connect(m->terminate(row), qApp, [m] {});
        }
        m_confirmation = nullptr;
        box->deleteLater();
        m->setPendingTermination(std::nullopt);
    });
    m_confirmation = box;
    box->open();
}

void ActivityMonitorView::syncPolling() {
    const bool wanted = m_onScreen && m_model->section() == MonitorSection::sessions;
    if (wanted && !m_model->pollTask()) {
        m_model->start();
    } else if (!wanted && m_model->pollTask()) {
        m_model->stop();
    }
}

void ActivityMonitorView::fitHeader() {
    // The widest strip that leaves the controls room.
    const int room = width() - 24 - 10 - m_filter->minimumWidth() - m_showIdle->sizeHint().width() -
                     m_pause->sizeHint().width() - 20;
    for (StatsVariant v : {StatsVariant::full, StatsVariant::compact, StatsVariant::symbols}) {
        m_strip->setVariant(v);
        if (m_strip->sizeHint().width() <= room || v == StatsVariant::symbols) {
            break;
        }
    }
}

void ActivityMonitorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_onScreen = true;
    syncPolling();
    fitHeader();
}

void ActivityMonitorView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_onScreen = false;
    syncPolling();
}

void ActivityMonitorView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitHeader();
    if (m_overlay) {
        QWidget* host = m_table->viewport();
        m_overlay->move((host->width() - m_overlay->width()) / 2,
                        (host->height() - m_overlay->height()) / 2);
    }
}

} // namespace velto
