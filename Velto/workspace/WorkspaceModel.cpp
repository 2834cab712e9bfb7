/*
 * Holds the tab list, the selection and the window-wide fields of a workspace window, and tells
 * views about changes through signals. Most setters go through assign(), which stays silent when
 * nothing changed; the tab list is announced on every write, and both it and a changed selection
 * restart the deferred save. The selection is an id looked up in the list when needed, so
 * inserting or removing tabs does not shift it, and an id without a tab reads as no selected tab.
 * Answers from the session can arrive after the window is gone, so work that waits for them holds
 * the model weakly.
 */
#include "Velto/workspace/WorkspaceModel.h"

#include "Velto/app/AppModel.h"
#include "platform/Logging.h"
#include "platform/UserDefaults.h"

#include <QLoggingCategory>

#include <algorithm>

namespace velto {

namespace {

const QLoggingCategory& lcWorkspace() {
    return Logging::category("Workspace");
}

} // namespace

// The order of the members matters: m_env is declared first and filled first, and the references
// after it are bound from m_env, since the parameter has been moved from by then. A null defaults,
// openTabs or clock falls back to the process-wide instance, and those passed in must outlive the
// model because they are held by reference.
WorkspaceModel::WorkspaceModel(std::shared_ptr<DatabaseSession> session, QUuid windowID,
                               Environment environment, QObject* parent)
    : WorkspaceHandle(parent), m_env(std::move(environment)),
      m_defaults(m_env.defaults ? *m_env.defaults : UserDefaults::standard()),
      m_openTabs(m_env.openTabs ? *m_env.openTabs : OpenTabs::shared()),
      m_clock(m_env.clock ? *m_env.clock : DeferralClock::boot()), m_session(std::move(session)),
      m_windowID(windowID) {
    Q_ASSERT(m_session);
    m_inspectorShown = m_defaults.boolValue(QStringLiteral("inspectorShown")).value_or(true);
    // A new primary connection starts in the profile's database.
    connect(m_session.get(), &DatabaseSession::primaryChanged, this, [this] {
        setSessionDatabase(std::nullopt);
        setSessionSearchPath(std::nullopt, QString());
    });
    // The session's path as it stands once connected (its startup SQL may have set it, on
    // the primary only), and once a transaction ends (a rolled-back SET, SET LOCAL).
    if (m_session->profile().engine() == DatabaseEngine::postgres) {
        // The weak pointer is passed on to a static coroutine, which may still be waiting for the
        // server when the window closes.
        QPointer<WorkspaceModel> self(this);
        connect(m_session.get(), &DatabaseSession::stateChanged, this, [self] {
            if (self && self->m_session->state().kind == DatabaseSession::State::Kind::connected) {
                readSessionSearchPath(self);
            }
        });
        connect(m_session.get(), &DatabaseSession::transactionStatusChanged, this, [self] {
            if (self && self->m_session->transactionStatus() == PGTransactionStatus::idle) {
                readSessionSearchPath(self);
            }
        });
    }
}

void WorkspaceModel::setSessionDatabase(std::optional<QString> database) {
    assign(m_sessionDatabase, std::move(database), &WorkspaceModel::sessionDatabaseChanged);
}

// Path and role are compared and stored together, so a change of both gives one signal and a
// listener never sees the new path with the old role.
void WorkspaceModel::setSessionSearchPath(std::optional<QStringList> path, QString role) {
    if (m_sessionSearchPath == path && m_sessionRole == role) {
        return;
    }
    m_sessionSearchPath = std::move(path);
    m_sessionRole = std::move(role);
    emit sessionSearchPathChanged();
}

WorkspaceModel::~WorkspaceModel() = default;

// The field is written before the signal goes out, so a slot that calls the getter reads the new
// value. A slot that sets the same value again ends at the comparison, which keeps two-way
// bindings from looping.
template <typename T, typename Signal>
void WorkspaceModel::assign(T& field, T value, Signal signal) {
    if (field == value) {
        return;
    }
    field = std::move(value);
    emit(this->*signal)();
}

QUuid WorkspaceModel::profileID() const {
    return m_session->profile().id;
}

// Without an application model there is no profile source to ask, and the profile counts as not
// ephemeral.
bool WorkspaceModel::isEphemeral() const {
    if (!m_env.app) {
        return false;
    }
    return m_env.app->ephemeral().contains(m_env.app->databaseProfileSource(profileID()));
}

void WorkspaceModel::tipEvent(const char* name) const {
    if (m_env.tipEvent) {
        m_env.tipEvent(QString::fromLatin1(name));
    }
}

void WorkspaceModel::tipActedOn(const char* name) const {
    if (m_env.tipActedOn) {
        m_env.tipActedOn(QString::fromLatin1(name));
    }
}

// ---- Tabs and selection ----

void WorkspaceModel::setTabs(QList<std::shared_ptr<WorkspaceTab>> tabs) {
    // The selected id is left alone even when the new list lacks its tab; selectedTab() then gives
    // null until another tab is selected.
    m_tabs = std::move(tabs);
    emit tabsChanged();
    scheduleTabsSave();
}

void WorkspaceModel::insertTab(int index, std::shared_ptr<WorkspaceTab> tab) {
    // An index outside the list is pulled to the nearest end: with 3 tabs, 7 becomes 3 and
    // appends, and -1 becomes 0.
    index = std::clamp(index, 0, int(m_tabs.size()));
    m_tabs.insert(index, std::move(tab));
    emit tabsChanged();
    scheduleTabsSave();
}

// The index must name an existing tab, as it is not clamped here. Choosing the next selection is
// left to the caller.
void WorkspaceModel::removeTabAt(int index) {
    m_tabs.removeAt(index);
    emit tabsChanged();
    scheduleTabsSave();
}

std::shared_ptr<WorkspaceTab> WorkspaceModel::tab(const QUuid& id) const {
    for (const auto& t : m_tabs) {
        if (t->id() == id) {
            return t;
        }
    }
    return nullptr;
}

int WorkspaceModel::indexOf(const QUuid& id) const {
    for (int i = 0; i < m_tabs.size(); ++i) {
        if (m_tabs[i]->id() == id) {
            return i;
        }
    }
    return -1;
}

std::shared_ptr<WorkspaceTab> WorkspaceModel::selectedTab() const {
    if (!m_selectedTabID) {
        return nullptr;
    }
    return tab(*m_selectedTabID);
}

// With tabs A, B and C and B selected this gives 2, the place between B and C; with no selection,
// or an id that names no tab, it gives 3, the end.
int WorkspaceModel::positionAfterSelection() const {
    if (m_selectedTabID) {
        const int i = indexOf(*m_selectedTabID);
        if (i >= 0) {
            return i + 1;
        }
    }
    return int(m_tabs.size());
}

void WorkspaceModel::setSelectedTabID(std::optional<QUuid> id) {
    const std::optional<QUuid> previous = m_selectedTabID;
    m_selectedTabID = std::move(id);
    if (previous == m_selectedTabID) {
        return;
    }
    emit selectedTabIDChanged();
    scheduleTabsSave();
    if (!previous) {
        return;
    }
    // The tab being left is looked up after the change was announced. If it has already been taken
    // out of the list there is nothing to find, and its editing is not ended here.
    if (auto left = tab(*previous)) {
        if (auto table = left->table()) {
            table->endEditing(true);
            table->dropUndoActions();
        }
    }
}

// Selecting the tab that is already selected changes no id, but the steps for a table still run:
// an idle table is loaded, and the sidebar and the schema are brought back to its relation. Other
// kinds of tab leave the sidebar and the schema as they are.
void WorkspaceModel::selectTab(const std::shared_ptr<WorkspaceTab>& tab) {
    if (!tab) {
        return;
    }
    setSelectedTabID(tab->id());
    if (auto table = tab->table()) {
        if (table->isIdle()) {
            table->reload();
        }
        setSidebarSelection(table->relation().oid);
        setSelectedSchema(table->relation().schemaName);
    }
}

void WorkspaceModel::selectAdjacentTab(int offset) {
    const int n = int(m_tabs.size());
    if (n == 0) {
        return;
    }
    // Without a valid selection the count starts at the first tab, so an offset of 1 selects the
    // second.
    int i = m_selectedTabID ? indexOf(*m_selectedTabID) : 0;
    if (i < 0) {
        i = 0;
    }
    // Offsets may be larger than the list in either direction.
    const int target = ((i + offset) % n + n) % n;
    // With 3 tabs and the first selected, an offset of -4 gives -4 % 3 = -1, then (-1 + 3) % 3 =
    // 2, the last tab. Adding n is needed because % keeps the sign of a negative left side in C++.
    selectTab(m_tabs[target]);
}

// A table tab is judged by its mode alone, so an empty table in data mode still counts; a query
// tab needs a selected run with at least one row.
bool WorkspaceModel::selectedTabHasRows() const {
    const auto tab = selectedTab();
    if (!tab) {
        return false;
    }
    if (auto table = tab->table()) {
        return table->mode() == TableTabModel::Mode::data;
    }
    if (auto query = tab->query()) {
        const auto run = query->selectedRun();
        return run && run->result().rowCount > 0;
    }
    return false;
}

// ---- Window-wide fields ----

void WorkspaceModel::setSelectedSchema(const QString& schema) {
    assign(m_selectedSchema, schema, &WorkspaceModel::selectedSchemaChanged);
}

void WorkspaceModel::setInspectorShown(bool on) {
    assign(m_inspectorShown, on, &WorkspaceModel::inspectorShownChanged);
    if (!m_applyingLaunchOption) {
        m_defaults.set(QStringLiteral("inspectorShown"), on);
    }
}

// This stays with the window: unlike the inspector's state, it is not written to the user
// defaults.
void WorkspaceModel::setSidebarShown(bool on) {
    assign(m_sidebarShown, on, &WorkspaceModel::sidebarShownChanged);
}

void WorkspaceModel::setUnlockRequested(bool on) {
    assign(m_unlockRequested, on, &WorkspaceModel::unlockRequestedChanged);
}

void WorkspaceModel::setLockError(std::optional<QString> message) {
    assign(m_lockError, std::move(message), &WorkspaceModel::lockErrorChanged);
}

void WorkspaceModel::setSchemaError(std::optional<QString> message) {
    assign(m_schemaError, std::move(message), &WorkspaceModel::schemaErrorChanged);
}

void WorkspaceModel::setCreatingTable(bool on) {
    assign(m_isCreatingTable, on, &WorkspaceModel::isCreatingTableChanged);
}

void WorkspaceModel::setShowGoToRow(bool on) {
    assign(m_showGoToRow, on, &WorkspaceModel::showGoToRowChanged);
}

void WorkspaceModel::setShowRestore(bool on) {
    assign(m_showRestore, on, &WorkspaceModel::showRestoreChanged);
}

void WorkspaceModel::setBackupRequest(std::optional<BackupRequest> request) {
    assign(m_backupRequest, std::move(request), &WorkspaceModel::backupRequestChanged);
}

void WorkspaceModel::showPalette(std::optional<PaletteMode> mode) {
    assign(m_palette, mode, &WorkspaceModel::paletteChanged);
    if (mode) {
        tipActedOn("PaletteTip");
    }
}

void WorkspaceModel::setSidebarSelection(std::optional<OID> oid) {
    assign(m_sidebarSelection, oid, &WorkspaceModel::sidebarSelectionChanged);
}

void WorkspaceModel::setTabMoveRefusalText(std::optional<QString> reason) {
    assign(m_tabMoveRefusal, std::move(reason), &WorkspaceModel::tabMoveRefusalChanged);
}

void WorkspaceModel::setTransactionNotice(std::optional<TransactionNotice> notice) {
    assign(m_transactionNotice, std::move(notice), &WorkspaceModel::transactionNoticeChanged);
}

void WorkspaceModel::setConfirmTransactionCommit(bool on) {
    assign(m_confirmTransactionCommit, on, &WorkspaceModel::confirmTransactionCommitChanged);
}

void WorkspaceModel::setEndingTransaction(bool on) {
    assign(m_isEndingTransaction, on, &WorkspaceModel::isEndingTransactionChanged);
}

void WorkspaceModel::setBeginningTransaction(bool on) {
    assign(m_isBeginningTransaction, on, &WorkspaceModel::isBeginningTransactionChanged);
}

// ---- Read-only lock ----

QCoro::Task<void> WorkspaceModel::setReadOnly(bool locked) {
    QPointer<WorkspaceModel> self(this);
    // The coroutine's own share keeps the session alive across the wait, even if the window and
    // its model go away meanwhile.
    std::shared_ptr<DatabaseSession> session = m_session;
    if (!locked) {
        // The user allowed changes: the tip has done its work, whatever the session answers.
        tipActedOn("ReadOnlyTip");
    }
    try {
        co_await session->setReadOnly(locked, std::chrono::seconds(600));
    } catch (const PGError& error) {
        // The model may have been destroyed during the wait, and a failure then has nowhere to be
        // shown.
        if (self) {
            self->setLockError(error.message);
        }
    } catch (const std::exception& error) {
        if (self) {
            self->setLockError(QString::fromUtf8(error.what()));
        }
    }
}

// ---- Go to row ----

QString WorkspaceModel::goToRowHint() const {
    // In an English locale an exact count of 1234 reads "Rows 1–1,234." and an estimate "Rows
    // 1–~1,234."; a query tab without a selected run reads "Rows 1–0.". Tabs that are neither
    // table nor query give an empty string.
    const auto tab = selectedTab();
    if (!tab) {
        return QString();
    }
    if (auto table = tab->table()) {
        const auto count = table->knownRowCount();
        if (!count) {
            return QStringLiteral("Row numbers count from 1, across the whole table.");
        }
        return QStringLiteral("Rows 1–") + (count->exact ? QString() : QStringLiteral("~")) +
               QLocale().toString(count->count) + u'.';
    }
    if (auto query = tab->query()) {
        const auto run = query->selectedRun();
        return QStringLiteral("Rows 1–") +
               QLocale().toString(qint64(run ? run->result().rowCount : 0)) + u'.';
    }
    return QString();
}

// The tip is marked even when no tab can take the request. The number is passed on unchecked, so
// its range is a matter for the tab's own model.
void WorkspaceModel::goToRow(qint64 n) {
    tipActedOn("GoToRowTip");
    const auto tab = selectedTab();
    if (!tab) {
        return;
    }
    if (auto table = tab->table()) {
        table->goToRow(n);
    } else if (auto query = tab->query()) {
        query->goToRow(n);
    }
}

void WorkspaceModel::showSession(int32_t processID) {
    if (const auto monitor = openMonitor()) {
        // A typed filter or hidden idle sessions could leave the chosen one out of the list.
        monitor->setSection(MonitorSection::sessions);
        monitor->setHideIdle(false);
        monitor->setFilter(QString());
        // Rows are selected by text, so process 4711 is looked for as "4711".
        monitor->setSelection({QString::number(processID)});
    } else {
        qCInfo(lcWorkspace) << "No activity monitor to show session" << processID;
    }
}

} // namespace velto
