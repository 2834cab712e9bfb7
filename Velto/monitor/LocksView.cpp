#include "Velto/monitor/LocksView.h"

#include "Velto/app/CellText.h"
#include "Velto/monitor/MonitorWidgets.h"
#include "Velto/monitor/SessionRows.h"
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
#include <QMenu>
#include <QTableView>
#include <QVBoxLayout>

namespace velto {

namespace {

QFont monospaced() {
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    return font;
}

QString blockersText(const LockInfo& lock) {
    QStringList ids;
    for (int32_t pid : lock.blockedBy) {
        ids << QString::number(pid);
    }
    return ids.join(QStringLiteral(", "));
}

} // namespace

// ---- LocksTableModel ----

LocksTableModel::LocksTableModel(LocksMonitorModel& model, QObject* parent)
    : QAbstractTableModel(parent), m_model(model), m_rows(model.rows()) {}

void LocksTableModel::reload() {
    QList<LockInfo> rows = m_model.rows();
    if (rows == m_rows) {
        return;
    }
    if (rows.size() == m_rows.size()) {
        m_rows = std::move(rows);
        emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, columnCount() - 1));
        return;
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int LocksTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int LocksTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 7;
}

QVariant LocksTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    const LockInfo& lock = m_rows[index.row()];
    const auto column = Column(index.column());
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case Column::session:
            return lock.pid == 0 ? QStringLiteral("prepared") : QString::number(lock.pid);
        case Column::status:
            return LocksView::statusText(lock);
        case Column::lock:
            return m_model.isSQLServer() ? lock.mode + QStringLiteral(" · ") + lock.lockType
                                         : lock.mode;
        case Column::object:
            return lock.target;
        case Column::blockers:
            return blockersText(lock);
        case Column::user:
            return lock.user;
        case Column::query:
            return singleLinePreview(lock.query);
        }
        return {};
    case Qt::ToolTipRole:
        switch (column) {
        case Column::lock:
            return lock.lockType;
        case Column::object:
            return lock.target;
        case Column::query:
            return lock.query;
        default:
            return {};
        }
    case Qt::DecorationRole:
        if (column == Column::session && !lock.granted) {
            return SymbolIcon::icon(QStringLiteral("lock.fill"), MonitorColor::red(), 12);
        }
        return {};
    case Qt::ForegroundRole:
        if (column == Column::status) {
            return lock.granted ? MonitorColor::secondary() : MonitorColor::red();
        }
        if (column == Column::blockers) {
            return MonitorColor::red();
        }
        return {};
    case Qt::FontRole:
        if (column == Column::object || column == Column::query || column == Column::session ||
            column == Column::status || column == Column::blockers) {
            return monospaced();
        }
        return {};
    case Qt::UserRole:
        return lock.id();
    default:
        return {};
    }
}

QVariant LocksTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (Column(section)) {
    case Column::session:
        return m_model.isMySQL()       ? QStringLiteral("ID")
               : m_model.isSQLServer() ? QStringLiteral("Session ID")
                                       : QStringLiteral("PID");
    case Column::status:
        return QStringLiteral("Status");
    case Column::lock:
        return QStringLiteral("Lock");
    case Column::object:
        return QStringLiteral("On");
    case Column::blockers:
        return QStringLiteral("Blocked by");
    case Column::user:
        return QStringLiteral("User");
    case Column::query:
        return QStringLiteral("Query");
    }
    return {};
}

// ---- LocksView ----

QString LocksView::statusText(const LockInfo& lock) {
    if (lock.granted) {
        return QStringLiteral("Held");
    }
    return QStringLiteral("Waiting ") + durationText(lock.waiting);
}

QString LocksView::blockerLabel(int count) {
    return count == 1 ? QStringLiteral("blocker") : QStringLiteral("blockers");
}

LocksView::LocksView(std::shared_ptr<ActivityMonitorModel> monitor,
                     ActivityMonitorView::OpenQueryTab newQueryTab, QWidget* parent)
    : QWidget(parent), m_monitor(std::move(monitor)), m_model(m_monitor->locks()),
      m_newQueryTab(std::move(newQueryTab)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    m_waiting = new MonitorStat(0, QStringLiteral("waiting"), MonitorColor::red(), header);
    m_blockers = new MonitorStat(0, blockerLabel(0), MonitorColor::orange(), header);
    row->addWidget(m_waiting);
    row->addWidget(m_blockers);
    row->addStretch(1);
    const bool routineNames = m_model->isMySQL() || m_model->isSQLServer();
    m_routine = new QCheckBox(routineNames ? QStringLiteral("Routine locks")
                                           : QStringLiteral("Transaction locks"),
                              header);
    m_routine->setToolTip(
        m_model->isMySQL()
            ? QStringLiteral("Also list the intention and shared metadata locks every "
                             "statement takes on its tables")
        : m_model->isSQLServer()
            ? QStringLiteral("Also list the shared lock every session holds on its database, "
                             "and the intention and schema stability locks statements take")
            : QStringLiteral("Also list the lock every transaction holds on its own id"));
    row->addWidget(m_routine);
    std::weak_ptr<LocksMonitorModel> weak = m_model;
    connect(m_routine, &QCheckBox::toggled, this, [weak](bool on) {
        if (auto m = weak.lock()) {
            m->setShowRoutine(on);
        }
    });
    m_pause = new PauseButton(BoolBinding{[weak] {
                                              auto m = weak.lock();
                                              return m && m->isPaused();
                                          },
                                          [weak](bool paused) {
                                              if (auto m = weak.lock()) {
                                                  m->setPaused(paused);
                                              }
                                          }},
                              header);
    row->addWidget(m_pause);
    column->addWidget(header);

    m_table = new QTableView(this);
    m_table->setAccessibleName(QStringLiteral("Locks"));
    m_rows = new LocksTableModel(*m_model, m_table);
    m_table->setModel(m_rows);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionsClickable(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setItemDelegate(new PaneCellDelegate(m_table));
    const int ideal[] = {84, 110, 150, 170, 80, 70, 260};
    for (int c = 0; c < 7; ++c) {
        m_table->setColumnWidth(c, ideal[c]);
    }
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex under = m_table->indexAt(at);
        if (!under.isValid()) {
            return;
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
    m_overlay = PaneOverlay(m_table);

    connect(m_model.get(), &LocksMonitorModel::changed, this, &LocksView::sync);
    sync();
}

LocksView::~LocksView() {
    m_model->stop();
}

void LocksView::sync() {
    const LocksMonitorModel& m = *m_model;
    m_waiting->setValue(m.waitingCount());
    const int blockers = m.blockerCount();
    m_blockers->setValue(blockers);
    m_blockers->setLabel(blockerLabel(blockers));
    {
        const QSignalBlocker block(m_routine);
        m_routine->setChecked(m.showRoutine());
    }
    m_pause->sync();
    m_rows->reload();
    m_syncingSelection = true;
    QItemSelection wanted;
    for (int r = 0; r < m_rows->rowCount(); ++r) {
        if (m.selection().contains(m_rows->rows()[r].id())) {
            wanted.select(m_rows->index(r, 0), m_rows->index(r, m_rows->columnCount() - 1));
        }
    }
    m_table->selectionModel()->select(wanted, QItemSelectionModel::ClearAndSelect);
    m_syncingSelection = false;
    syncOverlay();
}

void LocksView::syncOverlay() {
    const LocksMonitorModel& m = *m_model;
    QString key;
    if (m_rows->rowCount() > 0) {
        key.clear();
    } else if (m.lastError()) {
        key = QStringLiteral("error:") + *m.lastError();
    } else if (!m.lastUpdated()) {
        key = QStringLiteral("progress");
    } else {
        key = QStringLiteral("none");
    }
    const std::optional<QString> error = m.lastError();
    m_overlay.set(key, [&](QWidget* host) -> QWidget* {
        if (key == u"progress") {
            return PaneOverlay::progress(host);
        }
        if (error) {
            return new EmptyStateView(QStringLiteral("Couldn’t read locks"),
                                      QStringLiteral("exclamationmark.triangle"), *error,
                                      MonitorColor::red(), false, nullptr, host);
        }
        return new EmptyStateView(
            QStringLiteral("No one is waiting"), QStringLiteral("lock.open"),
            QStringLiteral("No session in this database waits for a lock, and none holds one "
                           "on a table."),
            MonitorColor::green(), false, nullptr, host);
    });
}

QMenu* LocksView::contextMenu(const QSet<QString>& ids, QWidget* parent) {
    auto* menu = new QMenu(parent);
    if (ids.isEmpty()) {
        return menu;
    }
    const QString id = *ids.begin();
    std::optional<LockInfo> found;
    for (const LockInfo& lock : m_model->locks()) {
        if (lock.id() == id) {
            found = lock;
            break;
        }
    }
    if (!found || found->pid == 0) {
        return menu;
    }
    const LockInfo lock = *found;
    connect(menu->addAction(QStringLiteral("Show Session")), &QAction::triggered, this,
            [this, lock] { showSession(lock); });
    if (!lock.blockedBy.isEmpty()) {
        const int32_t blocker = lock.blockedBy.first();
        connect(menu->addAction(QStringLiteral("Show Blocking Session (%1)").arg(blocker)),
                &QAction::triggered, this, [this, blocker] { showBlocker(blocker); });
    }
    menu->addSeparator();
    if (!m_model->isSQLServer()) {
        connect(menu->addAction(QStringLiteral("Cancel Query")), &QAction::triggered, this,
                [this, lock] { cancelQuery(lock); });
    }
    connect(menu->addAction(QStringLiteral("End Session…")), &QAction::triggered, this,
            [this, lock] { endSession(lock); });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Copy Query")), &QAction::triggered, this,
            [this, lock] { copyQuery(lock); });
    QAction* open = menu->addAction(QStringLiteral("Open Query in a Query Tab"));
    open->setEnabled(bool(m_newQueryTab));
    connect(open, &QAction::triggered, this, [this, lock] { openQuery(lock); });
    return menu;
}

void LocksView::showSession(const LockInfo& lock) {
    showBlocker(lock.pid);
}

void LocksView::showBlocker(int32_t pid) {
    m_monitor->setSelection({QString::number(pid)});
    m_monitor->setSection(MonitorSection::sessions);
}

BackendActivity LocksView::sessionRow(const LockInfo& lock, bool forEnding) const {
    for (const BackendActivity& row : m_monitor->backends()) {
        if (row.pid == lock.pid) {
            return row;
        }
    }
    BackendActivity row;
    row.pid = lock.pid;
    row.user = lock.user;
    row.state = lock.state;
    row.query = lock.query;
    row.backendType = QStringLiteral("client backend");
    if (forEnding) {
        row.application = lock.application;
        row.blockedBy = lock.blockedBy;
    }
    return row;
}

void LocksView::cancelQuery(const LockInfo& lock) {
    std::shared_ptr<ActivityMonitorModel> monitor = m_monitor;
    // The outcome shows through the monitor, which the handler keeps alive until it ends.
    QCoro::connect(monitor->cancel(sessionRow(lock, false)), qApp, [monitor] {});
}

void LocksView::endSession(const LockInfo& lock) {
    m_monitor->setPendingTermination(sessionRow(lock, true));
    m_monitor->setSection(MonitorSection::sessions);
}

void LocksView::copyQuery(const LockInfo& lock) {
    QClipboard* board = QApplication::clipboard();
    board->clear();
    board->setText(lock.query);
}

void LocksView::openQuery(const LockInfo& lock) {
    if (!m_newQueryTab) {
        return;
    }
    SQLFormatter::Options options;
    options.indent = QStringLiteral("  ");
    options.uppercaseKeywords = true;
    m_newQueryTab(SQLFormatter::format(lock.query, m_monitor->engine().dialect(), options));
}

void LocksView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_model->start();
}

void LocksView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_model->stop();
}

void LocksView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_overlay.recenter();
}

} // namespace velto
