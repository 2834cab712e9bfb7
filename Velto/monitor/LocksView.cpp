/*
 * Shows the model's locks as a table under a header with counts, a routine-locks check box and a
 * pause button. Each changed() signal of the model runs sync(), which copies the model's state
 * into the widgets. Edits in the widgets go the other way, into the model's setters, whose signal
 * brings sync() round again. The row menu looks its lock up in the model and acts through the
 * activity monitor, the clipboard or the query tab hook.
 */
#include "Velto/monitor/LocksView.h"

#include "Velto/app/CellText.h"
#include "Velto/monitor/MonitorWidgets.h"
#include "Velto/monitor/SessionRows.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/style/Palette.h"
#include "sql/analysis/SQLFormatter.h"

#include <QCoro/QCoroTask>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QMenu>
#include <QTableView>

namespace velto {

namespace {

using Column = LocksTableModel::Column;
using Cell = TableColumn<LockInfo>;

QString blockersText(const LockInfo& lock) {
    QStringList ids;
    for (int32_t pid : lock.blockedBy) {
        ids << QString::number(pid);
    }
    return ids.join(QStringLiteral(", "));
}

QList<Cell> lockColumns(const ServerMonitor::Capabilities& can) {
    Cell session{int(Column::session), can.idTitle, [](const LockInfo& l) {
                     // Pid 0 is a prepared transaction's lock. No session holds it, so the cell
                     // shows a word instead of a number, and contextMenu() offers no actions for
                     // it.
                     return l.pid == 0 ? QStringLiteral("prepared") : QString::number(l.pid);
                 }};
    session.monospaced = true;
    session.mark = QStringLiteral("lock.fill");
    session.markColor = Palette::red();
    // Only a lock still waiting gets the red mark; the Status column turns red by the same test.
    session.marked = [](const LockInfo& l) { return !l.granted; };
    session.width = 84;
    Cell status{int(Column::status), QStringLiteral("Status"), LocksView::statusText};
    status.color = [](const LockInfo& l) {
        return l.granted ? Palette::secondary(QApplication::palette()) : Palette::red();
    };
    status.monospaced = true;
    status.width = 110;
    Cell lock{int(Column::lock), QStringLiteral("Lock"),
              can.lockShowsType ? std::function([](const LockInfo& l) {
                  return l.mode + QStringLiteral(" · ") + l.lockType;
              })
                                : std::function([](const LockInfo& l) { return l.mode; })};
    lock.toolTip = [](const LockInfo& l) { return l.lockType; };
    lock.width = 150;
    Cell object{int(Column::object), QStringLiteral("On"),
                [](const LockInfo& l) { return l.target; }};
    object.toolTip = object.text;
    object.monospaced = true;
    object.width = 170;
    Cell blockers{int(Column::blockers), QStringLiteral("Blocked by"), blockersText};
    blockers.color = [](const LockInfo&) { return Palette::red(); };
    blockers.monospaced = true;
    blockers.width = 80;
    Cell user{int(Column::user), QStringLiteral("User"), [](const LockInfo& l) { return l.user; }};
    user.width = 70;
    // The cell holds a one-line preview, so the full query text is given in the tooltip.
    Cell query{int(Column::query), QStringLiteral("Query"),
               [](const LockInfo& l) { return singleLinePreview(l.query); }};
    query.toolTip = [](const LockInfo& l) { return l.query; };
    query.monospaced = true;
    query.width = 260;
    return {session, status, lock, object, blockers, user, query};
}

} // namespace

// ---- LocksTableModel ----

LocksTableModel::LocksTableModel(LocksMonitorModel& model, QObject* parent)
    : ColumnTable(
          lockColumns(model.capabilities()), [](const LockInfo& l) { return QVariant(l.id()); },
          parent),
      m_model(model) {
    // The table starts with the rows the model already has. After this only reload() reads
    // m_model, which is a plain reference, so the model must be alive whenever reload() runs.
    m_rows = model.rows();
}

void LocksTableModel::reload() {
    setRows(m_model.rows());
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

// The initialisation order matters. The base class takes the locks model from the parameter before
// it is moved into m_monitor, and m_model then has to read it from the member because the
// parameter is empty by that time. It relies on m_monitor being declared before m_model.
LocksView::LocksView(std::shared_ptr<ActivityMonitorModel> monitor,
                     ActivityMonitorView::OpenQueryTab newQueryTab, QWidget* parent)
    : PolledTablePane(monitor->locks(), parent), m_monitor(std::move(monitor)),
      m_model(m_monitor->locks()), m_newQueryTab(std::move(newQueryTab)) {
    const ServerMonitor::Capabilities can = m_model->capabilities();
    QWidget* headerRow = header()->parentWidget();
    m_waiting = new MonitorStat(0, QStringLiteral("waiting"), Palette::red(), headerRow);
    m_blockers = new MonitorStat(0, blockerLabel(0), Palette::orange(), headerRow);
    header()->addWidget(m_waiting);
    header()->addWidget(m_blockers);
    header()->addStretch(1);
    m_routine = new QCheckBox(can.routineLocksTitle, headerRow);
    m_routine->setToolTip(can.routineLocksHelp);
    header()->addWidget(m_routine);
    // The header's handlers hold the model weakly, so they don't keep it alive. Once it is gone,
    // they change nothing and the pause button reads as not paused.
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
                              headerRow);
    header()->addWidget(m_pause);

    m_rows = new LocksTableModel(*m_model);
    QTableView* view = addTable(m_rows, QStringLiteral("Locks"));
    view->setItemDelegate(new PaneCellDelegate(view));

    connect(m_model.get(), &LocksMonitorModel::changed, this, &LocksView::sync);
    // Run once by hand, so the pane shows the model's present state without waiting for the next
    // change.
    sync();
}

void LocksView::sync() {
    const LocksMonitorModel& m = *m_model;
    m_waiting->setValue(m.waitingCount());
    const int blockers = m.blockerCount();
    m_blockers->setValue(blockers);
    m_blockers->setLabel(blockerLabel(blockers));
    {
        // Without the blocker, setChecked() would emit toggled and write the value back into the
        // model from within its own changed() signal.
        const QSignalBlocker block(m_routine);
        m_routine->setChecked(m.showRoutine());
    }
    m_pause->sync();
    // Selected rows are found by lock id and not by position, so the selection follows a lock
    // whose row moves when the list is read again.
    showRows([this] { m_rows->reload(); },
             [&](const QVariant& id) { return m.selection().contains(id.toString()); });
    // Has to follow the reload, because it decides by the table's row count.
    syncOverlay();
}

void LocksView::selectionEdited(const QVariantList& ids) {
    // The model owns the selection. Its changed() signal then runs sync(), which applies the same
    // ids to the table.
    m_model->setSelection(textIds(ids));
}

QMenu* LocksView::rowMenu(const QVariant& id, bool onSelection) {
    return contextMenu(menuIds(m_model->selection(), id.toString(), onSelection), this);
}

void LocksView::syncOverlay() {
    const LocksMonitorModel& m = *m_model;
    QString key;
    // Rows win over an error: refresh() keeps the old rows when a read fails, and they stay in
    // view with an empty key.
    if (m_rows->rowCount() > 0) {
        key.clear();
    } else if (m.lastError()) {
        // The message is part of the key, so a different error gives a different key.
        key = QStringLiteral("error:") + *m.lastError();
    } else if (!m.lastUpdated()) {
        key = QStringLiteral("progress");
    } else {
        // A good read with nothing to list, which includes one whose locks are all hidden as
        // routine.
        key = QStringLiteral("none");
    }
    const std::optional<QString> error = m.lastError();
    // The lambda captures locals by reference, so it may only be called while setOverlay() is
    // running.
    setOverlay(key, [&](QWidget* host) -> QWidget* {
        if (key == u"progress") {
            return PaneOverlay::progress(host);
        }
        if (error) {
            return new EmptyStateView(QStringLiteral("Couldn’t read locks"),
                                      QStringLiteral("exclamationmark.triangle"), *error,
                                      Palette::red(), false, nullptr, host);
        }
        return new EmptyStateView(
            QStringLiteral("No one is waiting"), QStringLiteral("lock.open"),
            QStringLiteral("No session in this database waits for a lock, and none holds one "
                           "on a table."),
            Palette::green(), false, nullptr, host);
    });
}

QMenu* LocksView::contextMenu(const QSet<QString>& ids, QWidget* parent) {
    auto* menu = new QMenu(parent);
    if (ids.isEmpty()) {
        return menu;
    }
    const QString id = *ids.begin();
    std::optional<LockInfo> found;
    // Searches all locks and not just the listed rows, so a lock that has since been hidden as
    // routine is still found.
    for (const LockInfo& lock : m_model->locks()) {
        if (lock.id() == id) {
            found = lock;
            break;
        }
    }
    if (!found || found->pid == 0) {
        return menu;
    }
    // The actions capture this copy, because a poll may replace the model's list while the menu is
    // open.
    const LockInfo lock = *found;
    connect(menu->addAction(QStringLiteral("Show Session")), &QAction::triggered, this,
            [this, lock] { showSession(lock); });
    if (!lock.blockedBy.isEmpty()) {
        // Only the first blocker gets an action: with blockedBy {12, 40} the item reads "Show
        // Blocking Session (12)".
        const int32_t blocker = lock.blockedBy.first();
        connect(menu->addAction(QStringLiteral("Show Blocking Session (%1)").arg(blocker)),
                &QAction::triggered, this, [this, blocker] { showBlocker(blocker); });
    }
    menu->addSeparator();
    if (m_model->capabilities().cancelTitle) {
        connect(menu->addAction(QStringLiteral("Cancel Query")), &QAction::triggered, this,
                [this, lock] { cancelQuery(lock); });
    }
    connect(menu->addAction(QStringLiteral("End Session…")), &QAction::triggered, this,
            [this, lock] { endSession(lock); });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Copy Query")), &QAction::triggered, this,
            [this, lock] { copyQuery(lock); });
    QAction* open = menu->addAction(QStringLiteral("Open Query in a Query Tab"));
    // Without a hook the item stays in the menu but is disabled.
    open->setEnabled(bool(m_newQueryTab));
    connect(open, &QAction::triggered, this, [this, lock] { openQuery(lock); });
    return menu;
}

void LocksView::showSession(const LockInfo& lock) {
    showBlocker(lock.pid);
}

// Also serves showSession(), since all it needs is a pid. The selection is set before the section
// changes, so it is already in place when the sessions section opens.
void LocksView::showBlocker(int32_t pid) {
    m_monitor->setSelection({QString::number(pid)});
    m_monitor->setSection(MonitorSection::sessions);
}

BackendActivity LocksView::sessionRow(const LockInfo& lock, bool forEnding) const {
    // The monitor's own row is preferred. The locks are read separately, so a lock's session may
    // not be among the monitor's rows, and then one is built from what the lock carries.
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
    // PostgreSQL's name for an ordinary client connection, which the built row passes for.
    row.backendType = QStringLiteral("client backend");
    if (forEnding) {
        row.application = lock.application;
        row.blockedBy = lock.blockedBy;
    }
    return row;
}

void LocksView::cancelQuery(const LockInfo& lock) {
    // Tied to qApp and not to this view, so closing the pane doesn't drop the handler while the
    // cancel is under way.
    std::shared_ptr<ActivityMonitorModel> monitor = m_monitor;
    // The outcome shows through the monitor, which the handler keeps alive until it ends.
    QCoro::connect(monitor->cancel(sessionRow(lock, false)), qApp, [monitor] {});
}

// Ends nothing itself: it leaves the row with the monitor as the pending termination and switches
// to the sessions section.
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
    // This method is public, so it checks the hook itself and doesn't rely on the menu item being
    // disabled.
    if (!m_newQueryTab) {
        return;
    }
    SQLFormatter::Options options;
    options.indent = QStringLiteral("  ");
    options.uppercaseKeywords = true;
    // The new tab gets the query laid out for the engine's dialect, with upper-case keywords and
    // two-space indents, while copyQuery() hands over the text as it was read.
    m_newQueryTab(SQLFormatter::format(lock.query, m_monitor->engine().dialect(), options));
}

} // namespace velto
