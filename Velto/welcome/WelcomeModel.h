#pragma once

#include "Velto/welcome/EditorRequest.h"
#include "VeltoCore/connectionstrings/ImportCandidate.h"
#include "VeltoCore/ssh/SSHHandOver.h"
#include "VeltoUI/connections/ConnectionSort.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace velto {

class AppModel;
class SecretCallStop;
class UserDefaults;

/// The state and actions of the welcome window: the list's search, selection and sort, the
/// editor request, the import candidates, the connections waiting for deletion, the folder
/// being renamed, the last error, the clipboard URL, and the launch automation that runs
/// the first time a welcome window is shown in a process. Main thread.
class WelcomeModel : public QObject {
    Q_OBJECT
public:
    /// The error alert's title for a failure.
    static constexpr const char* kFailureTitle = "Something went wrong";
    /// Its title when a connection stayed saved because deleting it failed.
    static constexpr const char* kDeletionFailedTitle = "A connection wasn’t deleted";
    /// `openWindow` opens an application window by identifier ("shortcuts", "whatsNew").
    WelcomeModel(AppModel& app, UserDefaults& defaults,
                 std::function<void(const QString&)> openWindow, QObject* parent = nullptr);

    AppModel& app() const { return m_app; }
    const QString& search() const { return m_search; }
    void setSearch(const QString& text);
    const QSet<QUuid>& selection() const { return m_selection; }
    void setSelection(QSet<QUuid> ids);
    const std::optional<EditorRequest>& editing() const { return m_editing; }
    /// After editorPasswordRead: the keyring couldn't give the saved password.
    bool editorPasswordUnread() const { return m_editorPasswordUnread; }
    /// The editor closed (saved or cancelled).
    void endEditing();
    const std::optional<QList<ImportCandidate>>& importing() const { return m_importing; }
    void setImporting(std::optional<QList<ImportCandidate>> candidates);
    const QList<ConnectionProfile>& deleting() const { return m_deleting; }
    const std::optional<QUuid>& renamingFolder() const { return m_renamingFolder; }
    void endRenamingFolder();
    const std::optional<QString>& error() const { return m_error; }
    /// The alert's title for the error: a failure's, or a refusal's that names what it kept.
    const QString& errorTitle() const { return m_errorTitle; }
    /// Whether the error is a save's that failed: the editor that saved shows it in its form.
    bool errorIsSaveFailure() const { return m_errorIsSaveFailure; }
    void clearError();
    const std::optional<QString>& clipboardURL() const { return m_clipboardURL; }
    /// Why the saved connections couldn't be read and where their copy went; set at the
    /// first showing of the run that has one, until dismissed.
    const std::optional<QString>& storeNotice() const { return m_storeNotice; }
    void dismissStoreNotice();
    /// The stored "connectionSort"; manual when missing or unknown.
    ConnectionSort sort() const;
    void setSort(ConnectionSort sort);

    /// The third action row: "Connect from Clipboard…" with the masked URL, or
    /// "Connect from URL…" with the schemes.
    QString clipboardRowTitle() const;
    QString clipboardRowDetail() const;
    /// The row's texts without a URL on the clipboard.
    static QString urlRowTitle();
    static QString urlRowDetail();

    // ---- Actions ----
    void open(const ConnectionProfile& profile);
    void edit(const ConnectionProfile& profile);
    /// The editor's save: stores the profile (a failure becomes `error`, with
    /// errorIsSaveFailure, and nothing opens), hands it to an open window of the profile, and
    /// opens it when asked. A window it opens gets `handOver`, what the editor's test told ssh
    /// (an open window's later connect doesn't: it may come much later). The keyring is asked
    /// off the window's thread: the task ends once it answered (at once for a store that never
    /// waits), and `stop` ends its wait, which fails the save with nothing changed.
    /// What saving `edited` would end in the open windows: their open transactions, which
    /// the reconnect with the new settings rolls back. The detail of the question the editor
    /// asks first, or none when nothing would be lost.
    std::optional<QString> saveLoss(const ConnectionProfile& edited) const;
    QCoro::Task<void> saveProfile(ConnectionProfile profile, std::optional<QString> password,
                                  bool connect, std::optional<SSHHandOver> handOver = std::nullopt,
                                  std::shared_ptr<SecretCallStop> stop = {});
    /// A save whose password the keyring refused: nothing was stored; the editor offers the
    /// ways on. Cleared by the next save and when the editor closes.
    struct KeyringRefusal {
        ConnectionProfile profile;
        QString password;
        bool connect = false;
        std::optional<SSHHandOver> handOver;
    };
    const std::optional<KeyringRefusal>& keyringRefusal() const { return m_keyringRefusal; }
    /// Saves the refused profile without the keyring: it asks for its password when it
    /// connects; with `keepForSession` the typed password serves until the app quits. Then
    /// connects when the refused save would have. As saveProfile, the task ends with the save.
    QCoro::Task<void> saveWithoutKeyring(bool keepForSession,
                                         std::shared_ptr<SecretCallStop> stop = {});
    void takePendingEditor();
    /// SQLite files among the paths open their windows; true when there was one.
    bool openDroppedFiles(const QStringList& paths);
    /// Every showing: the log line, pending files and editor requests, and once per process
    /// the store's load notice and the launch automation.
    void appeared();
    /// Asked at every showing, once the frame painted then is on screen: true opens
    /// "whatsNew" then, after the shortcuts window. Unset, only the "VeltoWhatsNew" option
    /// opens it, on the turn after the first showing.
    std::function<bool()> releaseNotesDue;
    QList<ConnectionProfile> selectedProfiles() const;
    void confirmDelete(QList<ConnectionProfile> profiles);
    void cancelDelete();
    void deleteConfirmed();
    void duplicate(const ConnectionProfile& profile);
    void toggleFavorite(const QList<QUuid>& ids, bool allFavorite);
    void moveToFolder(const QList<QUuid>& ids, const QUuid& folder);
    void removeFromFolder(const QList<QUuid>& ids);
    void setColor(const QList<QUuid>& ids, std::optional<ConnectionColor> color);
    void beginRenamingFolder(const QUuid& folder);
    void deleteFolder(const QUuid& folder);
    void openSample();
    /// Reads the clipboard text's offer (see ConnectionClipboard::offeredURL).
    void refreshClipboardURL(const QString& clipboardText);
    void connectFromClipboard(const QString& clipboardText);
    void newConnection();
    /// Makes a folder with the store's default name, files the profiles in it, clears the
    /// search and starts renaming it; a failed folder does nothing else.
    void newFolder(const QList<QUuid>& ids);
    /// Shows what an import source found: the review sheet, or its message.
    void showImport(const std::optional<QList<ImportCandidate>>& candidates,
                    const std::optional<QString>& error);
    /// Saves the chosen candidates (each failure skipped) and closes the review.
    void commitImport(const QList<ImportCandidate>& chosen);
    /// A message for the alert.
    void showError(const QString& message) { setError(message); }
    /// Changes with everything the list shows: the profiles, the folders, the search and the
    /// sort. Per process; never stored.
    qint64 listContentKey() const;

    /// Whether the launch automation has run in this process (tests reset it).
    static bool launchHandled();
    static void resetLaunchHandled();

signals:
    void searchChanged();
    void selectionChanged();
    void editingChanged();
    /// The keyring answered for the editor's request opened with passwordPending:
    /// editing()->password is its password now, unless editorPasswordUnread().
    void editorPasswordRead();
    void importingChanged();
    void deletingChanged();
    void renamingFolderChanged();
    void errorChanged();
    void clipboardURLChanged();
    void storeNoticeChanged();
    void sortChanged();

private:
    void setEditing(std::optional<EditorRequest> request);
    void setError(std::optional<QString> error, QString title = QString::fromUtf8(kFailureTitle),
                  bool saveFailure = false);
    QCoro::Task<void> readEditorPassword(QUuid request, QUuid profile,
                                         std::shared_ptr<SecretCallStop> stop);
    QCoro::Task<void> duplicateTask(QUuid id);
    QCoro::Task<void> deleteTask(QList<ConnectionProfile> deleting, QSet<QUuid> selection);
    /// Runs a change of the store started from the list; a failure to save it is said.
    void changeStore(const std::function<void()>& change);
    void handleLaunch();

    AppModel& m_app;
    UserDefaults& m_defaults;
    std::function<void(const QString&)> m_openWindow;
    QString m_search;
    QSet<QUuid> m_selection;
    std::optional<EditorRequest> m_editing;
    std::optional<QList<ImportCandidate>> m_importing;
    QList<ConnectionProfile> m_deleting;
    std::optional<QUuid> m_renamingFolder;
    std::optional<QString> m_error;
    QString m_errorTitle = QString::fromUtf8(kFailureTitle);
    std::optional<QString> m_clipboardURL;
    std::optional<QString> m_storeNotice;
    std::optional<KeyringRefusal> m_keyringRefusal;
    bool m_errorIsSaveFailure = false;
    // The editor's read of the saved password; stopped when the editor closes.
    std::shared_ptr<SecretCallStop> m_editorRead;
    bool m_editorPasswordUnread = false;
};

} // namespace velto
