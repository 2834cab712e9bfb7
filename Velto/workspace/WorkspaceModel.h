#pragma once

// The model of one workspace window: its session, its ordered tabs and the selection, and
// the window-wide state its views read (selected schema, inspector, palette, read-only
// lock, transaction control, recently closed tabs, the bookkeeping of restored tabs and
// of the connection's query drafts and open-tabs file). A QObject on the main thread; the
// window's view owns it and AppModel holds it weakly. Every observable field has a getter
// and a change signal; setters notify only on change except `tabs`, which notifies on
// every write and restarts the deferred save of the open tabs.
//
// Hazards: hooks installed on tab models hold this model and their tab weakly, so a tab
// model never keeps its window alive. Tab kinds whose model is not available here keep
// their stored form: they wait, with their position, beside the tabs and are written back
// by every save of the open tabs, so a window that never connects loses none of them.

#include "Velto/app/OpenTabs.h"
#include "Velto/app/TabTransfer.h"
#include "Velto/app/TransactionNotice.h"
#include "Velto/app/WorkspaceHandle.h"
#include "Velto/query/QueryDrafts.h"
#include "Velto/workspace/CompareTabModel.h"
#include "Velto/workspace/DeferralClock.h"
#include "Velto/workspace/SidebarTarget.h"
#include "Velto/workspace/TableTabModel.h"
#include "Velto/workspace/WorkspaceTab.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/structure/SchemaAction.h"
#include "VeltoCore/tools/BackupRequest.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace velto {

class AppModel;
class UserDefaults;

class WorkspaceModel : public WorkspaceHandle {
    Q_OBJECT
public:
    /// What the model is built on; the defaults are the process's own.
    struct Environment {
        AppModel* app = nullptr;          ///< none: no other windows, no unsaved profiles
        UserDefaults* defaults = nullptr; ///< UserDefaults::standard() when null
        OpenTabs* openTabs = nullptr;     ///< OpenTabs::shared() when null
        DeferralClock* clock = nullptr;   ///< DeferralClock::boot() when null
        /// Makes table tab models; none: table tabs keep their stored form.
        TableTabModelFactory makeTableModel;
        /// Makes schema compare tab models; none: compare tabs keep their stored form.
        CompareTabModelFactory makeCompareModel;
        /// Donates a tip event ("openedTab", "openedTable").
        std::function<void(const QString&)> tipEvent;
        /// Marks a tip as acted on ("PaletteTip", "TabsTip", "GoToRowTip").
        std::function<void(const QString&)> tipActedOn;
        /// The wall clock of the saves' dates; the current time when unset.
        std::function<QDateTime()> now;
        /// Lists an opened file among the desktop's recent documents.
        std::function<void(const QString&)> noteRecentDocument;
        /// Keeps a finished statement of a query tab in the query history; none: nothing is
        /// recorded. The application passes historyRecorder(QueryHistory::shared()).
        std::function<void(const QueryEditorModel::HistoryEntry&)> recordHistory;
    };

    /// The command palette's modes.
    enum class PaletteMode { everything, tables };

    /// A tab that waits in its stored form: a table tab until the catalog is there, or a
    /// tab of a kind that has no model here.
    struct WaitingTab {
        int index = 0; ///< the place it is to take among the tabs
        TabTransfer transfer;
        QUuid oldID; ///< its id when it was saved
    };

    WorkspaceModel(std::shared_ptr<DatabaseSession> session, QUuid windowID,
                   Environment environment, QObject* parent = nullptr);
    ~WorkspaceModel() override;

    // ---- Fixed at creation ----
    const std::shared_ptr<DatabaseSession>& session() const { return m_session; }
    const QUuid& windowID() const { return m_windowID; }
    /// The session's profile id.
    QUuid profileID() const;
    /// The application model the window was made with; none in some tests.
    AppModel* app() const { return m_env.app; }
    /// The user defaults the window reads and writes.
    UserDefaults& defaults() const { return m_defaults; }

    // ---- Tabs and selection ----
    const QList<std::shared_ptr<WorkspaceTab>>& tabs() const { return m_tabs; }
    /// Replaces the list; notifies and schedules the open-tabs save on every write.
    void setTabs(QList<std::shared_ptr<WorkspaceTab>> tabs);
    const std::optional<QUuid>& selectedTabID() const { return m_selectedTabID; }
    /// Notifies on change; a change schedules the open-tabs save, and leaving a table tab
    /// ends its grid editing and drops its undo actions.
    void setSelectedTabID(std::optional<QUuid> id);
    /// The first tab with the selected id; none when the id names none.
    std::shared_ptr<WorkspaceTab> selectedTab() const;
    std::shared_ptr<WorkspaceTab> tab(const QUuid& id) const;
    /// The tab's index, or -1.
    int indexOf(const QUuid& id) const;
    void selectTab(const std::shared_ptr<WorkspaceTab>& tab);
    /// Selects the tab `offset` places away, wrapping around.
    void selectAdjacentTab(int offset);
    bool selectedTabHasRows() const;

    // ---- Window-wide fields (notify on change) ----
    const QString& selectedSchema() const { return m_selectedSchema; }
    void setSelectedSchema(const QString& schema);
    bool inspectorShown() const { return m_inspectorShown; }
    /// Also written to the "inspectorShown" default on every call, unless a launch option
    /// is being applied.
    void setInspectorShown(bool on);
    /// The sidebar of this window; the toolbar button, the View menu and its keys toggle it.
    bool sidebarShown() const { return m_sidebarShown; }
    void setSidebarShown(bool on);
    bool applyingLaunchOption() const { return m_applyingLaunchOption; }
    void setApplyingLaunchOption(bool on) { m_applyingLaunchOption = on; }
    bool unlockRequested() const { return m_unlockRequested; }
    void setUnlockRequested(bool on);
    const std::optional<QString>& lockError() const { return m_lockError; }
    void setLockError(std::optional<QString> message);
    const std::optional<QString>& schemaError() const { return m_schemaError; }
    void setSchemaError(std::optional<QString> message);
    bool isCreatingTable() const { return m_isCreatingTable; }
    void setCreatingTable(bool on);
    bool showGoToRow() const { return m_showGoToRow; }
    void setShowGoToRow(bool on);
    bool showRestore() const { return m_showRestore; }
    void setShowRestore(bool on);
    /// Asks the window for a backup sheet; the window clears it when the sheet closes.
    const std::optional<BackupRequest>& backupRequest() const { return m_backupRequest; }
    void setBackupRequest(std::optional<BackupRequest> request);
    const std::optional<PaletteMode>& palette() const { return m_palette; }
    /// Showing a mode marks the palette tip as acted on, every time.
    void showPalette(std::optional<PaletteMode> mode);
    const std::optional<OID>& sidebarSelection() const { return m_sidebarSelection; }
    void setSidebarSelection(std::optional<OID> oid);
    const std::optional<QString>& tabMoveRefusalText() const { return m_tabMoveRefusal; }
    void setTabMoveRefusalText(std::optional<QString> reason);
    const QList<TabTransfer>& recentlyClosed() const { return m_recentlyClosed; }

    // ---- Read-only lock ----
    /// Switches the session's lock (re-lock after 600 s); a failure lands in lockError.
    QCoro::Task<void> setReadOnly(bool locked);

    // ---- Opening ----
    /// A new query tab holding the text, right after the selected tab, titled "Query n"
    /// with the smallest free n.
    std::shared_ptr<QueryEditorModel> newQueryTab(const QString& text = QString());
    /// Opens a saved query of the window's connection (or selects the tab that shows it).
    void openSavedQuery(const QUuid& id);
    /// The query model of a new tab, with the window's hooks; adds no tab.
    std::shared_ptr<QueryEditorModel> makeQueryModel(const QUuid& id, const QString& title,
                                                     const QString& text);
    /// Adds a query tab right after the selected one, selects it and saves the drafts.
    void insertQueryTab(const std::shared_ptr<QueryEditorModel>& model);
    /// Opens SQL meant for a connection: here when it is this window's, else in a window of
    /// that connection (a new one when none is open).
    void openQueryForConnection(const QUuid& connectionID, const QString& title,
                                const QString& sql);
    /// Opens a relation as a table tab (a preview unless permanent); reuses a tab of the
    /// relation when no filters are given. None when table tabs have no model here.
    std::shared_ptr<TableTabModel> openTable(const CatalogRelation& relation, bool permanent,
                                             const QList<ColumnFilter>& filters = {});
    /// Selects the window's compare tab (giving it the schema, when one is given), or makes
    /// one at the end. Nothing without a compare model factory.
    void openSchemaCompare(const std::optional<QString>& schema);
    /// Opens the table a diagram card names, switching to its schema first.
    void openDiagramTable(const QString& schema, const QString& name, bool showStructure);
    /// Selects the window's diagram tab (for `schema`, else the selected schema), making it
    /// at the end when there is none; with a table, selects and reveals its card.
    std::shared_ptr<DiagramModel> openDiagram(std::optional<QString> schema = std::nullopt,
                                              std::optional<OID> table = std::nullopt);
    /// A diagram model on this window's session whose cards open tables here; adds no tab.
    std::shared_ptr<DiagramModel> makeDiagramModel(const QString& schema);
    /// Opens a SQL file in a query tab (or selects the tab that shows it). The file is read
    /// and decoded on a worker, its text taken as the editor reads it back (one "\n" for each
    /// line end), and its tab comes when that is done, files in the order asked for; a file
    /// already on its way is not read twice. A file that cannot be read sets schemaError then.
    void openFile(const QString& path) override;
    /// True while a file given to openFile is still being read.
    bool isOpeningFiles() const { return !m_openingFiles.isEmpty(); }
    /// A query file's text as openFile puts it in a tab. Any thread.
    static QueryDrafts::FileText readQueryFile(const QString& path, SQLDialect dialect);

    // ---- Schema objects (WorkspaceSchema.cpp) ----
    /// The action whose confirmation sheet is shown; notifies on change.
    const std::optional<SchemaAction>& pendingSchemaAction() const { return m_pendingSchemaAction; }
    void setPendingSchemaAction(std::optional<SchemaAction> action);
    /// The catalog object of a sidebar row; none without a catalog, for a row the catalog
    /// lacks, and for rows that are no object.
    std::optional<SchemaObject> schemaObject(const SidebarTarget& target) const;
    /// Runs the statement on the primary, joining an open transaction and following
    /// manual-commit mode (MySQL: alone, as its DDL commits), then reloads the catalog;
    /// gives the failure, never throws.
    QCoro::Task<std::optional<PGError>> runSchemaStatement(QString statement);
    /// The text that makes the object (the session's, or ours for aggregates and
    /// extensions). Throws the session's errors.
    QCoro::Task<QString> definitionText(SchemaObject object);
    /// Opens the definition in a new query tab; a failed read sets schemaError.
    QCoro::Task<void> showDefinition(SchemaObject object);
    /// Puts the definition on the clipboard; a failed read sets schemaError.
    QCoro::Task<void> copyDefinition(SchemaObject object);
    /// Starts a new object of the section: the new-table sheet or a starter query tab.
    void newObject(SidebarSection section);

    // ---- Saved queries ----
    const std::optional<QUuid>& renamingQuery() const { return m_renamingQuery; }
    void setRenamingQuery(std::optional<QUuid> id);
    const std::optional<QUuid>& deletingQuery() const { return m_deletingQuery; }
    void setDeletingQuery(std::optional<QUuid> id);
    /// Renames the saved query and retitles this window's tabs bound to it.
    void renameSavedQuery(const QUuid& id, const QString& name);
    /// Deletes the saved query; this window's tabs bound to it stay as unsaved queries.
    void deleteSavedQuery(const QUuid& id);

    // ---- Unsaved work and saving ----
    /// One line per kind of unsaved work; empty when there is none.
    QStringList unsavedWorkSummary(bool forQuit) const override;
    /// The display name of the session's profile.
    QString profileDisplayName() const override;

    // ---- The database the statements run in ----
    /// The database the session's statements run in where a run moved it from the profile's
    /// (a MariaDB, MySQL or SQL Server `USE`, a MongoDB `use`, in any tab), as the primary
    /// connection last heard it from the server (its shell, for MongoDB) after each run; none
    /// while it is the profile's. A reconnect brings the profile's back.
    const std::optional<QString>& sessionDatabase() const { return m_sessionDatabase; }
    /// PostgreSQL: the schemas that unqualified names in the window's statements go to, in
    /// order, as the primary connection (the user's session) last answered: read once it
    /// connects, after each run and after each transaction's end ("$user" stands for the
    /// role in force); none until read. Other engines: none.
    const std::optional<QStringList>& sessionSearchPath() const { return m_sessionSearchPath; }
    /// PostgreSQL: the role a `SET ROLE` put in force on the primary connection; empty
    /// while it is the login's.
    const QString& sessionRole() const { return m_sessionRole; }
    /// Where unqualified names in the window's statements go, where that differs from what
    /// the catalog read on its own connection: PostgreSQL's session search path, or the
    /// database a `USE` moved a MariaDB, MySQL or MongoDB session to; none where the
    /// catalog's path holds.
    std::optional<QStringList> namePath() const;
    /// The profile's display name naming that database: what the title and toolbar show.
    QString displayName() const;
    /// At quit: ends open cell editors keeping their text, and writes the open tabs and the
    /// query drafts.
    void prepareForTermination() override;
    /// Writes the window's tabs (and those still waiting) under its id in the connection's
    /// open-tabs file.
    void saveOpenTabs();
    /// Restarts the wait of 0.5 s after which the open tabs are written.
    void scheduleTabsSave();
    /// Writes the window's query tabs into the connection's drafts, keeping other windows'.
    void saveQueryDrafts();
    /// Restarts the wait of 1 s after which the query drafts are written.
    void scheduleDraftSave();
    bool hasPendingDraftSave() const { return m_draftSavePending; }
    const QSet<QUuid>& ownedDraftIDs() const { return m_ownedDraftIDs; }
    bool hasPendingTabsSave() const { return m_tabsSavePending; }
    /// Drops the edit drafts of the window's table tabs.
    void discardEditDrafts();
    /// The window has closed: pending saves are cancelled; unless the application is
    /// quitting, the window's entry leaves the open-tabs file and its edit drafts go.
    void windowDidClose(bool terminating);

    // ---- Closing, reopening, duplicating ----
    void closeTab(const std::shared_ptr<WorkspaceTab>& tab);
    void closeOtherTabs(const std::shared_ptr<WorkspaceTab>& keep);
    void closeTabsToRight(const std::shared_ptr<WorkspaceTab>& tab);
    void duplicateTab(const std::shared_ptr<WorkspaceTab>& tab);
    void reopenClosedTab();
    /// At most this many closed tabs are remembered.
    static constexpr int recentlyClosedLimit = 20;

    // ---- Moving between windows ----
    /// Why the tab cannot move to another window now; none when it can.
    std::optional<QString> tabMoveRefusal(const std::shared_ptr<WorkspaceTab>& tab) const;
    void detachTab(const QUuid& tabID, bool carry);
    void moveTab(const std::shared_ptr<WorkspaceTab>& tab, int index, bool atEnd);
    /// Takes a snapshot in as a new tab (or reorders, for this window's own); false when
    /// nothing was taken.
    bool acceptTransfer(const TabTransfer& transfer, int index, bool atEnd);
    /// The snapshot of a tab; changes nothing.
    TabTransfer makeTransfer(const WorkspaceTab& tab) const;

    // ---- Transactions ----
    /// Why no transaction action may start now; none when one may.
    std::optional<QString> transactionRefusal() const;

    /// The server's databases, as last loaded.
    const QList<DatabaseSession::ServerDatabase>& databases() const { return m_databases; }
    /// Lists the server's databases into `databases`; a failure keeps the previous list and
    /// reports nothing.
    QCoro::Task<void> loadDatabases();
    void requestCommit();
    void beginTransaction(std::optional<DatabaseSession::Isolation> isolation, bool readOnly);
    void endTransaction(bool commit);
    const std::optional<TransactionNotice>& transactionNotice() const {
        return m_transactionNotice;
    }
    void setTransactionNotice(std::optional<TransactionNotice> notice);
    bool isEndingTransaction() const { return m_isEndingTransaction; }
    bool isBeginningTransaction() const { return m_isBeginningTransaction; }
    bool confirmTransactionCommit() const { return m_confirmTransactionCommit; }
    void setConfirmTransactionCommit(bool on);

    // ---- Go to row, show session ----
    QString goToRowHint() const;
    void goToRow(qint64 n);
    /// Shows a server session in the activity monitor: opens it and selects the row.
    void showSession(int32_t processID);
    /// Selects the window's monitor tab, making it at the end when there is none; none where
    /// the engine has no activity monitor.
    std::shared_ptr<ActivityMonitorModel> openMonitor();
    /// Selects the window's roles tab, making it at the end when there is none; none for
    /// a session that is neither PostgreSQL's nor MySQL's.
    std::shared_ptr<PrincipalListModel> openRoles();

    // ---- Restore ----
    /// Takes the connection's saved tabs of every window and writes this window's entry
    /// back at once.
    void restoreTabs();
    /// What a restore reads: the connection's open-tabs file and its drafts.
    struct StoredTabs {
        std::optional<OpenTabs::File> tabs;
        QList<QueryDrafts::Draft> drafts;
        /// What the window says about what couldn't be kept.
        QStringList words;
    };
    /// False when another window of the connection is open: its tabs are its own then.
    bool restoresTabs() const;
    /// Reads and decodes the two files on a worker thread; nothing of the model is touched.
    QFuture<StoredTabs> readStoredTabs() const;
    /// What readStoredTabs() reads, on the calling thread.
    static StoredTabs readStored(const OpenTabs& store, const QUuid& profile, SQLDialect dialect);
    /// restoreTabs() from what readStoredTabs() found.
    void restoreTabs(StoredTabs stored);
    /// Reopens the connection's drafts when no saved windows exist.
    void restoreDrafts();
    void restoreDrafts(const QList<QueryDrafts::Draft>& drafts);
    /// Opens the table tabs that waited for the catalog.
    void openPendingTables();
    /// Every tab still waiting in its stored form, tables included.
    const QList<WaitingTab>& waitingTabs() const { return m_waiting; }
    /// The table tabs among them.
    QList<WaitingTab> pendingTables() const;
    const QHash<QUuid, QUuid>& restoredIDs() const { return m_restoredIDs; }
    const std::optional<QUuid>& restoredSelection() const { return m_restoredSelection; }

    // ---- Catalog reloads ----
    /// Keeps selectedSchema naming a schema of the loaded catalog.
    void ensureSelectedSchema();
    /// Brings the tabs up to date after a new catalog was published.
    void catalogDidReload();
    /// The schema ensureSelectedSchema picks for a selection the catalog lacks.
    static QString replacementSchema(const Catalog& catalog);

signals:
    void databasesChanged();
    void sessionDatabaseChanged();
    void sessionSearchPathChanged();
    void tabsChanged();
    void selectedTabIDChanged();
    void selectedSchemaChanged();
    void inspectorShownChanged();
    void sidebarShownChanged();
    void unlockRequestedChanged();
    void lockErrorChanged();
    void schemaErrorChanged();
    void isCreatingTableChanged();
    void pendingSchemaActionChanged();
    void transactionNoticeChanged();
    void isEndingTransactionChanged();
    void isBeginningTransactionChanged();
    void confirmTransactionCommitChanged();
    void showGoToRowChanged();
    void showRestoreChanged();
    void backupRequestChanged();
    void paletteChanged();
    void sidebarSelectionChanged();
    void recentlyClosedChanged();
    void tabMoveRefusalChanged();
    void renamingQueryChanged();
    void deletingQueryChanged();

private:
    template <typename T, typename Signal>
    void assign(T& field, T value, Signal signal);

    bool isEphemeral() const;
    QDateTime now() const;
    void insertTab(int index, std::shared_ptr<WorkspaceTab> tab);
    /// A compare tab for the schema, its open-query hook installed; none without a factory.
    std::shared_ptr<WorkspaceTab> makeCompareTab(const std::optional<QString>& schema);
    void removeTabAt(int index);
    /// After the tab at `index` left: the neighbour is selected, or nothing.
    void selectAfterRemoval(bool wasSelected, int index);
    void rememberClosed(TabTransfer transfer);
    void tipEvent(const char* name) const;
    void tipActedOn(const char* name) const;
    /// The position right after the selected tab, else the end.
    int positionAfterSelection() const;

    std::shared_ptr<WorkspaceTab> makeTableTab(const CatalogRelation& relation,
                                               const QList<ColumnFilter>& filters, bool preview);
    void wireTableModel(const std::shared_ptr<TableTabModel>& model);
    void pinOnInteraction(const std::shared_ptr<WorkspaceTab>& tab);
    /// Opens the assistant's SQL of a table tab; a run waits for the user's word.
    void openAssistantQuery(const QString& sql, bool run);
    std::shared_ptr<WorkspaceTab> findQueryTab(const QuerySource& source) const;
    std::shared_ptr<WorkspaceTab> acceptQuery(const TabTransfer& transfer);
    /// Gives the files read so far their tabs, in the order they were asked for.
    void placeReadFiles();

    /// Reads the primary's database after a run, which may have moved it.
    static QCoro::Task<void> readSessionDatabase(QPointer<WorkspaceModel> self);
    static QCoro::Task<void> readSessionSearchPath(QPointer<WorkspaceModel> self);
    void setSessionSearchPath(std::optional<QStringList> path, QString role);
    void setSessionDatabase(std::optional<QString> database);

    static QCoro::Task<void> runBegin(QPointer<WorkspaceModel> self,
                                      std::shared_ptr<DatabaseSession> session,
                                      std::optional<DatabaseSession::Isolation> isolation,
                                      bool readOnly);
    static QCoro::Task<void> runEnd(QPointer<WorkspaceModel> self,
                                    std::shared_ptr<DatabaseSession> session, bool commit);
    void setEndingTransaction(bool on);
    void setBeginningTransaction(bool on);

    Environment m_env;
    UserDefaults& m_defaults;
    OpenTabs& m_openTabs;
    DeferralClock& m_clock;
    std::shared_ptr<DatabaseSession> m_session;
    QUuid m_windowID;

    QList<std::shared_ptr<WorkspaceTab>> m_tabs;
    std::optional<QUuid> m_selectedTabID;
    QString m_selectedSchema = QStringLiteral("public");
    bool m_inspectorShown = true;
    bool m_sidebarShown = true;
    bool m_applyingLaunchOption = false;
    bool m_unlockRequested = false;
    std::optional<QString> m_lockError;
    std::optional<QString> m_sessionDatabase;
    std::optional<QStringList> m_sessionSearchPath;
    QString m_sessionRole;
    std::optional<QString> m_schemaError;
    bool m_isCreatingTable = false;
    std::optional<SchemaAction> m_pendingSchemaAction;
    std::optional<TransactionNotice> m_transactionNotice;
    bool m_isEndingTransaction = false;
    bool m_isBeginningTransaction = false;
    bool m_confirmTransactionCommit = false;
    bool m_showGoToRow = false;
    bool m_showRestore = false;
    std::optional<BackupRequest> m_backupRequest;
    std::optional<PaletteMode> m_palette;
    std::optional<OID> m_sidebarSelection;
    QList<WaitingTab> m_waiting;
    QHash<QUuid, QUuid> m_restoredIDs;
    std::optional<QUuid> m_restoredSelection;
    std::unique_ptr<Deferral> m_tabsSaveTask;
    bool m_tabsSavePending = false;
    QList<TabTransfer> m_recentlyClosed;
    QList<DatabaseSession::ServerDatabase> m_databases;
    std::optional<QString> m_tabMoveRefusal;
    std::optional<QUuid> m_renamingQuery;
    std::optional<QUuid> m_deletingQuery;
    std::unique_ptr<Deferral> m_draftSaveTask;
    bool m_draftSavePending = false;
    QSet<QUuid> m_ownedDraftIDs;
    struct OpeningFile;
    QList<std::shared_ptr<OpeningFile>> m_openingFiles; ///< in the order they were asked for
};

} // namespace velto
