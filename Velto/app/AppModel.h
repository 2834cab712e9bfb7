#pragma once

// The one application-wide model: the connection store, the launch options, one database
// session per workspace window, the open windows, tabs and results on their way between
// windows, unsaved profiles, passwords typed at a prompt during this run and the profiles
// derived for other databases of a server. A QObject on the main thread; every operation
// runs there. Views connect to the change signals.
//
// Hazards: prompted passwords live only in memory and are keyed by the base profile id,
// so every window on one server connection shares one; they are forgotten after an
// authentication failure and when the last window of the connection closes, and so is the
// password this run read from the keyring. The keyring is never asked on this thread.

#include "Velto/app/AppPresenter.h"
#include "Velto/app/LaunchOptions.h"
#include "Velto/app/TabTransfer.h"
#include "Velto/app/WorkspaceHandle.h"
#include "Velto/app/WorkspaceWindowValue.h"
#include "VeltoCore/connections/ConnectionProfile.h"
#include "VeltoCore/connections/ConnectionStore.h"
#include "VeltoCore/connectionstrings/ParsedConnection.h"
#include "VeltoCore/ssh/SSHHandOver.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoroTask>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace velto {

class DatabaseSession;
class SecretStore;
class UserDefaults;

class AppModel : public QObject {
    Q_OBJECT

public:
    /// What the model is built on; the defaults are the process's own. Tests give a
    /// temporary folder, an in-memory secret store, a clock and scripted panels.
    struct Environment {
        LaunchOptions launch;
        UserDefaults* defaults = nullptr;     ///< UserDefaults::standard() when null
        QString supportDirectory;             ///< AppPaths::supportDirectory() when empty
        std::shared_ptr<SecretStore> secrets; ///< the keyring when null
        AppPresenter* presenter = nullptr;    ///< panels and alerts; none: skipped
        std::function<QDateTime()> now;       ///< the wall clock when unset
        /// The trust-roots export (file, maximum age in seconds); TrustRoots::exportPEM
        /// when unset.
        std::function<std::optional<QString>(const QString&, std::int64_t)> exportTrustRoots;
        bool exportTrustRootsAtStart = true;
        /// Screens as (frame, visible frame), bottom-left origin; none when unset.
        std::function<QList<std::pair<QRectF, QRectF>>()> screens;
        /// The sample database script; ":/music-store.sql" when empty.
        QString sampleScriptPath;
        /// The folder of velto-askpass and the PostgreSQL tools; the executable's when empty.
        QString executableDirectory;
        /// Adopts a changed profile in a session (reconnecting as needed);
        /// DatabaseSession::applyEditedProfile when unset.
        std::function<QCoro::Task<void>(std::shared_ptr<DatabaseSession>, ConnectionProfile,
                                        PGConnectionConfig)>
            reconfigureSession;
        /// Records a successful connection for the tips.
        std::function<void()> connectedEvent;
    };

    /// A profile not in the store, with the password that came with it.
    struct Ephemeral {
        ConnectionProfile profile;
        std::optional<QString> password;
    };
    /// A profile for another database of a base profile's server.
    struct DerivedProfile {
        QUuid base;
        QString database;
        bool operator==(const DerivedProfile&) const = default;
    };
    /// A request to open the connection editor: edit a profile, or a new one.
    struct PendingEditor {
        struct New {
            bool operator==(const New&) const = default;
        };
        struct Edit {
            QUuid id;
            bool operator==(const Edit&) const = default;
        };
        /// The welcome row's Connect from Clipboard, with the clipboard's text when asked.
        struct FromText {
            QString text;
            bool operator==(const FromText&) const = default;
        };
        std::variant<New, Edit, FromText> request;
        bool operator==(const PendingEditor&) const = default;
    };
    /// Where and how big the next workspace window opens (top-left from the main screen's
    /// top left); both absent leave the platform's placement.
    struct WindowPlacement {
        std::optional<QPointF> position;
        std::optional<QSizeF> size;
    };

    /// The fixed texts and names of opening files.
    static constexpr const char* sampleProfileName = "Music Store (Sample)";

    explicit AppModel(Environment environment, QObject* parent = nullptr);
    ~AppModel() override;
    /// The process's model, on the default environment with LaunchOptions::current().
    static AppModel& shared();

    // ---- State ----
    ConnectionStore& store() { return *m_store; }
    const LaunchOptions& launch() const { return m_launch; }
    const QHash<QUuid, std::shared_ptr<DatabaseSession>>& sessions() const { return m_sessions; }
    /// Window id → profile id, in the order the windows were registered.
    const QList<std::pair<QUuid, QUuid>>& windows() const { return m_windows; }
    const QHash<QUuid, TabTransfer>& pendingTransfers() const { return m_pendingTransfers; }
    const QHash<QUuid, QRectF>& pendingFrames() const { return m_pendingFrames; }
    const QHash<QUuid, Ephemeral>& ephemeral() const { return m_ephemeral; }
    const QHash<QUuid, QString>& promptedPasswords() const { return m_promptedPasswords; }
    const QSet<QUuid>& passwordsToKeep() const { return m_passwordsToKeep; }
    const QHash<QUuid, DerivedProfile>& databaseProfiles() const { return m_databaseProfiles; }
    bool isTerminating() const { return m_isTerminating; }
    void setTerminating(bool on);
    const QString& settingsTab() const { return m_settingsTab; }
    void setSettingsTab(const QString& tab);
    const QStringList& pendingFiles() const { return m_pendingFiles; }
    const std::optional<PendingEditor>& pendingEditor() const { return m_pendingEditor; }
    void setPendingEditor(std::optional<PendingEditor> editor);
    /// Installs the panels and alerts of the running application (none: they are skipped).
    void setPresenter(AppPresenter* presenter) { m_env.presenter = presenter; }
    /// Replaces the environment's connectedEvent (the shell feeds the tips with it).
    void setConnectedEvent(std::function<void()> event) { m_env.connectedEvent = std::move(event); }
    AppPresenter* presenter() const { return m_env.presenter; }
    /// Reads the request and clears it.
    std::optional<PendingEditor> takePendingEditor();
    bool launchAutomationClaimed() const { return m_launchAutomationClaimed; }
    /// The results of moved query tabs, opaque here: tab id → (results, when stored).
    const QHash<QUuid, std::pair<std::any, QDateTime>>& resultsInTransit() const {
        return m_resultsInTransit;
    }
    /// Removes and returns the results of a moved tab.
    std::optional<std::any> takeResults(const QUuid& tabID);

    /// Installed by the welcome window and every workspace window.
    std::function<void(const WorkspaceWindowValue&)> openWindowAction;
    /// Dismisses a window by its id ("welcome").
    std::function<void(const QString&)> dismissWindowAction;

    /// The live workspace models, held weakly.
    void registerWorkspace(const QUuid& windowID, WorkspaceHandle* workspace);
    QList<WorkspaceHandle*> liveWorkspaces() const;

    // ---- Profiles ----
    /// The profile a session of the id opens with (derived, unsaved or stored), with the
    /// "defaultStatementTimeout" setting where it has none of its own.
    std::optional<ConnectionProfile> effectiveProfile(const QUuid& id) const;
    /// The id of the profile for that database of the id's server; stores a new derived
    /// profile in "VeltoDatabaseProfiles" the first time.
    QUuid databaseProfile(const QUuid& id, const QString& database);
    /// The base profile id: a derived id's base, else the id itself.
    QUuid databaseProfileSource(const QUuid& id) const;
    /// The derived id of a base and a database: SHA-256 of "<BASE-ID>/<database>", first 16
    /// bytes, version 5 and the RFC 4122 variant. Stable across runs.
    static QUuid derivedProfileID(const QUuid& base, const QString& database);

    // ---- Passwords ----
    /// A typed password, an unsaved profile's own, or the keyring's as this run knows it
    /// (keychain storage only; ConnectionStore::knownPassword). Never asks the keyring: a
    /// connect that needs it reads it first (readSavedPassword).
    std::optional<QString> password(const ConnectionProfile& profile) const;
    /// Whether a connect of the id must first read the saved password from the keyring:
    /// keychain storage, no typed or unsaved password, and the store doesn't know it.
    bool needsKeyringRead(const QUuid& id) const;
    /// Reads the id's saved password from the keyring off the window's thread, for password()
    /// to give. A keyring failure counts as none (logged); a stop ends the wait and throws
    /// SecretCallStopped.
    QCoro::Task<void> readSavedPassword(QUuid id, std::shared_ptr<SecretCallStop> stop = {});
    bool needsPasswordPrompt(const QUuid& id) const;
    bool canKeepPassword(const QUuid& id) const;
    /// Keep true marks it to be saved after the first successful connection (in the keyring,
    /// off the window's thread; a failure is said in an alert); false withdraws an earlier
    /// keep.
    void storePromptedPassword(const QString& password, const QUuid& id, bool keep);
    /// Secrets ssh was just given for the profile's tunnel (the editor's test), for the
    /// window about to open on it: the next session built for the profile takes them (see
    /// DatabaseSession::handOverSSHSecrets). A newer offer replaces them; they go with the
    /// typed password (the profile's last window closed, a refused sign-in). In memory only.
    void offerSSHHandOver(const QUuid& id, SSHHandOver handOver);
    /// Whether an offer for the profile waits for its session.
    bool holdsSSHHandOver(const QUuid& id) const;

    // ---- Unsaved profiles ----
    /// Named as given, else "<host or localhost>/<database or postgres>".
    QUuid addEphemeralProfile(const ParsedConnection& parsed,
                              const std::optional<QString>& name = std::nullopt);
    QUuid addEphemeralProfile(const ConnectionProfile& profile);

    // ---- Windows ----
    WorkspaceWindowValue newWindowValue(const QUuid& profileID,
                                        const std::optional<QRectF>& frame = std::nullopt);
    void holdResults(std::any results, const QUuid& tabID);
    /// Profiles that have connected, newest first, at most 10.
    QList<ConnectionProfile> recentProfiles() const;
    /// Content types of the open panel: the SQLite extensions' (ascending; "*.ext" where the
    /// platform knows no MIME type for one), the SQL type (or plain text), then plain text.
    static QStringList openPanelContentTypes();

    void openWorkspace(const QUuid& profileID);
    std::optional<WorkspaceWindowValue> existingWindow(const QUuid& profileID) const;
    /// The window's session, made on first call; none for an unknown profile.
    std::shared_ptr<DatabaseSession> session(const QUuid& profileID, const QUuid& windowID);
    /// A new session the caller owns; none for an unknown profile or a pending prompt. It
    /// is a side of `owner` (the session of the window that asked; DatabaseSession::adoptSide):
    /// its SSH questions show in that window, and it ends with that session.
    std::shared_ptr<DatabaseSession> makeSession(const QUuid& profileID,
                                                 const std::shared_ptr<DatabaseSession>& owner);
    /// True when no other window shows the profile.
    bool registerWindow(const QUuid& windowID, const QUuid& profileID);
    void closeWindow(const QUuid& windowID);
    void connectionFailed(const QUuid& windowID);
    void connectionSucceeded(const QUuid& profileID);
    QCoro::Task<void> applyProfileChange(QUuid profileID);
    /// The display names of the open windows of `edited` whose open transaction saving it
    /// would roll back: its connection settings differ from the saved profile's, so their
    /// sessions reconnect (applyProfileChange). Empty when nothing would be lost.
    QStringList transactionsEndedBySaving(const ConnectionProfile& edited) const;
    /// At launch: removes what backups that never finished (the app crashed or was killed
    /// while they ran) left beside their files, off the main thread, and says once which
    /// they were, in an alert. Nothing when there were none.
    QCoro::Task<void> reportUnfinishedBackups();
    /// The alert's message and text for those backups' chosen files (one or more).
    static std::pair<QString, QString> unfinishedBackupsAlert(const QStringList& destinations);
    WorkspaceWindowValue prepareTransferWindow(const TabTransfer& transfer, const QRectF& frame);
    WorkspaceWindowValue prepareTransfer(const TabTransfer& transfer);
    std::optional<TabTransfer> takePendingTransfer(const QUuid& windowID);
    std::optional<QRectF> takePendingFrame(const QUuid& windowID);
    WindowPlacement defaultWindowPlacement();
    /// True for the first caller only.
    bool claimLaunchAutomation();
    /// The connection store's load failure for the first caller of the run, so it is said
    /// once; absent after that and when the file loaded.
    std::optional<QString> takeStoreLoadNotice();
    /// A frame moved and cut to fit the visible part of the screen that holds its top
    /// middle (else the first screen); unchanged without screens.
    static QRectF fittedFrame(const QRectF& frame, const QList<std::pair<QRectF, QRectF>>& screens);

    // ---- Files ----
    /// Opens the SQLite file in its window, saving a new local profile for it the first
    /// time; waits in pendingFiles while no window can be opened.
    void openSQLiteFile(const QString& path, const QString& name);
    /// Opens the files waiting in pendingFiles.
    void openSQLFiles();
    void showOpenPanel(WorkspaceHandle* workspace);
    /// Opens the files chosen in an open panel.
    void openChosenFiles(const QStringList& paths, WorkspaceHandle* workspace);
    void openSampleDatabase();
    QCoro::Task<void> openSampleDatabaseTask();
    void newSQLiteDatabase();
    /// Creates an empty database at the chosen path and opens it. Refuses a folder and a
    /// file that an open window uses; an existing file is replaced together with its
    /// "-journal", "-wal" and "-shm" files.
    QCoro::Task<void> createNewDatabase(QString path);
    /// The sample folder and file.
    QString sampleDatabasePath() const;

    /// The trust-roots file, exported when older than a day.
    std::optional<QString> trustRootsPath() const;
    /// Where velto-askpass was found; none when it is not beside the executable.
    const std::optional<QString>& askPassHelperPath() const { return m_askPassHelper; }
    const QString& toolsDirectory() const { return m_toolsDirectory; }
    /// The last failure of a task the model started on its own (shown by the welcome
    /// window).
    const std::optional<QString>& lastError() const { return m_lastError; }

signals:
    void sessionsChanged();
    void windowsChanged();
    void pendingTransfersChanged();
    void pendingFramesChanged();
    void ephemeralChanged();
    void promptedPasswordsChanged();
    void passwordsToKeepChanged();
    void databaseProfilesChanged();
    void isTerminatingChanged();
    void settingsTabChanged();
    void pendingEditorChanged();
    void launchAutomationClaimedChanged();

private:
    /// The alert that the file at `path` opens for this session only, with the store's reason.
    void sayNotSaved(const QString& path, const QString& reason);
    void loadDatabaseProfiles();
    void saveDatabaseProfiles();
    std::optional<QUuid> windowProfile(const QUuid& windowID) const;
    void forgetPrompted(const QUuid& base);
    PGConnectionConfig configFor(const ConnectionProfile& profile) const;
    std::shared_ptr<DatabaseSession> buildSession(const ConnectionProfile& profile);
    void routeFile(const QString& path, WorkspaceHandle* preferred);
    QDateTime now() const;
    void startTask(QCoro::Task<void> task);
    /// connectionSucceeded's save of a typed password the user chose to keep.
    QCoro::Task<void> keepPassword(QString password, QUuid base);

    Environment m_env;
    UserDefaults& m_defaults;
    QString m_supportDirectory;
    std::unique_ptr<ConnectionStore> m_store;
    LaunchOptions m_launch;
    QHash<QUuid, std::shared_ptr<DatabaseSession>> m_sessions;
    QList<std::pair<QUuid, QUuid>> m_windows;
    QHash<QUuid, TabTransfer> m_pendingTransfers;
    QHash<QUuid, QRectF> m_pendingFrames;
    QHash<QUuid, std::pair<std::any, QDateTime>> m_resultsInTransit;
    std::optional<std::pair<QRectF, QDateTime>> m_nextWindowFrame;
    QHash<QUuid, Ephemeral> m_ephemeral;
    QHash<QUuid, QString> m_promptedPasswords;
    QHash<QUuid, SSHHandOver> m_sshHandOvers; ///< by base profile id
    QSet<QUuid> m_passwordsToKeep;
    QHash<QUuid, DerivedProfile> m_databaseProfiles;
    bool m_isTerminating = false;
    QString m_settingsTab;
    QStringList m_pendingFiles;
    std::optional<PendingEditor> m_pendingEditor;
    QList<std::pair<QUuid, QPointer<WorkspaceHandle>>> m_workspaces;
    bool m_launchAutomationClaimed = false;
    bool m_storeLoadNoticeTaken = false;
    std::optional<QString> m_askPassHelper;
    QString m_toolsDirectory;
    std::optional<QString> m_lastError;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velto
