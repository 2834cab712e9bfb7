/*
 * Carries out the welcome window's actions: it changes the store and opens workspaces through the
 * app model, keeps what the window shows, and reports each change by a signal. Work that may wait
 * for the keyring runs as coroutines, which hold a QPointer to the model and test it after the
 * wait, before touching a member. Failures caught here mostly end in setError, which feeds the one
 * error state. An editor request's id ties a late password to the form that asked for it. A
 * process-wide flag lets the launch automation run at the first showing only.
 */
#include "Velto/welcome/WelcomeModel.h"

#include "VeltoCore/connections/SecretStoreError.h"

#include "Velto/app/AppModel.h"
#include "Velto/app/PassOfItsOwn.h"
#include "Velto/app/PerfLog.h"
#include "Velto/welcome/ConnectionClipboard.h"
#include "Velto/welcome/ConnectionDeletion.h"
#include "Velto/welcome/ConnectionImport.h"
#include "VeltoCore/connections/ConnectionStore.h"
#include "VeltoCore/connections/SQLiteFile.h"
#include "VeltoCore/connectionstrings/ConnectionString.h"
#include "platform/Logging.h"
#include "platform/UserDefaults.h"

#include <QCoro/QCoroTask>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace velto {

namespace {

// Shared by all models in the process, so a second welcome window doesn't repeat the launch
// automation. Plain and unlocked: main thread only.
bool g_launchHandled = false;

const QLoggingCategory& lcWelcome() {
    return Logging::category("Welcome");
}

} // namespace

// The app model and the defaults are kept as references, so both must outlive this object. The
// connection serves editor requests that arrive while the window is up; appeared() picks up one
// that was already waiting.
WelcomeModel::WelcomeModel(AppModel& app, UserDefaults& defaults,
                           std::function<void(const QString&)> openWindow, QObject* parent)
    : QObject(parent), m_app(app), m_defaults(defaults), m_openWindow(std::move(openWindow)) {
    connect(&m_app, &AppModel::pendingEditorChanged, this, &WelcomeModel::takePendingEditor);
}

bool WelcomeModel::launchHandled() {
    return g_launchHandled;
}

void WelcomeModel::resetLaunchHandled() {
    g_launchHandled = false;
}

void WelcomeModel::setSearch(const QString& text) {
    if (text != m_search) {
        m_search = text;
        emit searchChanged();
    }
}

void WelcomeModel::setSelection(QSet<QUuid> ids) {
    if (ids != m_selection) {
        m_selection = std::move(ids);
        emit selectionChanged();
    }
}

// Emits without comparing, so listeners hear of each new request even when one editor replaces
// another.
void WelcomeModel::setEditing(std::optional<EditorRequest> request) {
    m_editing = std::move(request);
    emit editingChanged();
}

// The read is taken out of the member before it is stopped, so a second call finds nothing to
// stop. With no editor open, no signal is sent either.
void WelcomeModel::endEditing() {
    m_keyringRefusal.reset();
    // Closing the editor ends its wait for the keyring.
    if (const auto read = std::exchange(m_editorRead, nullptr)) {
        read->stop();
    }
    if (m_editing) {
        setEditing(std::nullopt);
    }
}

void WelcomeModel::setImporting(std::optional<QList<ImportCandidate>> candidates) {
    m_importing = std::move(candidates);
    emit importingChanged();
}

void WelcomeModel::endRenamingFolder() {
    if (m_renamingFolder) {
        m_renamingFolder.reset();
        emit renamingFolderChanged();
    }
}

// Runs `change` before returning, which is why callers may capture their arguments by reference.
// An exception derived from std::exception ends here as the error state and doesn't reach the
// caller.
void WelcomeModel::changeStore(const std::function<void()>& change) {
    try {
        change();
    } catch (const std::exception& error) {
        // The list shows the change; the file, and so the next launch, doesn't have it.
        qCWarning(lcWelcome()) << "A connection list change failed:" << error.what();
        setError(QString::fromUtf8(error.what()));
    }
}

// Message, title and save flag change together under one signal, so a listener never sees a new
// message with an old title. The flag is dropped when there is no error: clearing gives no
// message, the default title and false, whatever stood before. Setting the same three values again
// emits nothing.
void WelcomeModel::setError(std::optional<QString> error, QString title, bool saveFailure) {
    saveFailure = saveFailure && error.has_value();
    if (error != m_error || title != m_errorTitle || saveFailure != m_errorIsSaveFailure) {
        m_error = std::move(error);
        m_errorTitle = std::move(title);
        m_errorIsSaveFailure = saveFailure;
        emit errorChanged();
    }
}

void WelcomeModel::clearError() {
    setError(std::nullopt);
}

ConnectionSort WelcomeModel::sort() const {
    const auto raw = m_defaults.stringValue(QStringLiteral("connectionSort"));
    return raw ? ConnectionSort::fromRawValue(*raw).value_or(ConnectionSort::manual)
               : ConnectionSort(ConnectionSort::manual);
}

// Compares with the effective sort, not the stored text: with nothing stored, choosing manual
// writes nothing and sends no signal.
void WelcomeModel::setSort(ConnectionSort sort) {
    if (sort == this->sort()) {
        return;
    }
    m_defaults.set(QStringLiteral("connectionSort"), sort.rawValue().toStdString());
    emit sortChanged();
}

QString WelcomeModel::urlRowTitle() {
    return QStringLiteral("Connect from URL…");
}

QString WelcomeModel::urlRowDetail() {
    return QStringLiteral("postgres://, mongodb://, …");
}

QString WelcomeModel::clipboardRowTitle() const {
    return m_clipboardURL ? QStringLiteral("Connect from Clipboard…") : urlRowTitle();
}

// The row is visible to anyone looking at the window, so the URL is shown with its password
// masked.
QString WelcomeModel::clipboardRowDetail() const {
    return m_clipboardURL ? ConnectionClipboard::maskPassword(*m_clipboardURL) : urlRowDetail();
}

void WelcomeModel::open(const ConnectionProfile& profile) {
    m_app.openWorkspace(profile.id);
}

// Opens the editor in one of two ways: with the password filled in, or with passwordPending set
// while readEditorPassword waits. A read left from an earlier request is stopped first, since its
// answer belongs to another form.
void WelcomeModel::edit(const ConnectionProfile& profile) {
    if (const auto read = std::exchange(m_editorRead, nullptr)) {
        read->stop();
    }
    m_editorPasswordUnread = false;
    EditorRequest request{QUuid::createUuid(), profile, QString(), false};
    const auto known = m_app.store().knownPassword(profile.id);
    // Two layers of optional: the outer one is empty when the store can't tell without the
    // keyring, the inner one when it knows there is no password. Only an empty outer one together
    // with keychain storage leads to a read; otherwise a missing password becomes an empty string.
    if (known || profile.passwordStorage != PasswordStorage::keychain) {
        // Known without the keyring, or none kept in it (a save deletes any).
        request.password = known.value_or(std::nullopt).value_or(QString());
        setEditing(std::move(request));
        return;
    }
    // The editor opens at once; its password field waits for the keyring's answer.
    request.passwordPending = true;
    // The id is copied because the request is moved into m_editing on the next line, and the read
    // needs it to recognize its form later.
    const QUuid requestID = request.id;
    setEditing(std::move(request));
    auto stop = std::make_shared<SecretCallStop>();
    // Kept before the read starts, so that endEditing or another edit can stop it at any time from
    // then on.
    m_editorRead = stop;
    QCoro::connect(readEditorPassword(requestID, profile.id, std::move(stop)), this, [] {});
}

// Ids and the stop handle are taken by value: the coroutine's frame has to own them, as the
// caller's variables are gone once it suspends.
QCoro::Task<void> WelcomeModel::readEditorPassword(QUuid request, QUuid profile,
                                                   std::shared_ptr<SecretCallStop> stop) {
    const QPointer<WelcomeModel> self(this);
    std::optional<QString> password;
    bool unread = false;
    try {
        QCoro::Task<std::optional<QString>> reading =
            m_app.store().readPassword(profile, std::move(stop));
        password = co_await std::move(reading);
    } catch (const SecretCallStopped&) {
        co_return; // the editor closed
    } catch (const std::exception& error) {
        qCWarning(lcWelcome()) << "Couldn't read a saved password for the editor:" << error.what();
        unread = true;
    }
    // The model may be gone, the editor closed, or another request open. If A's answer arrives
    // while B is being edited, the ids differ and nothing is touched, as m_editorRead and the
    // password field are then B's.
    if (!self || !m_editing || m_editing->id != request) {
        co_return;
    }
    m_editorRead.reset();
    m_editing->passwordPending = false;
    // A failed read and a connection without a saved password both give an empty string;
    // m_editorPasswordUnread tells them apart, so it has to be set before the signal. The request
    // is changed in place and keeps its id, so editingChanged isn't sent for it.
    m_editing->password = password.value_or(QString());
    m_editorPasswordUnread = unread;
    emit editorPasswordRead();
}

std::optional<QString> WelcomeModel::saveLoss(const ConnectionProfile& edited) const {
    const QStringList names = m_app.transactionsEndedBySaving(edited);
    if (names.isEmpty()) {
        return std::nullopt;
    }
    QStringList quoted;
    for (const QString& name : names) {
        quoted << QStringLiteral("“") + name + QStringLiteral("”");
    }
    if (names.size() == 1) {
        return QStringLiteral("Saving reconnects %1 with the new settings, which rolls back its "
                              "open transaction. Commit it first to keep what it changed.")
            .arg(quoted.first());
    }
    // Joins all but the last name with commas, then adds the last with "and": two names give “A”
    // and “B”, three give “A”, “B” and “C”. One name has returned above, so mid() leaves at least
    // one here.
    return QStringLiteral("Saving reconnects %1 with the new settings, which rolls back their "
                          "open transactions. Commit them first to keep what they changed.")
        .arg(quoted.mid(0, quoted.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
             quoted.last());
}

// Nothing is applied or opened until the store has saved. Both failure paths end the task normally
// after setting the error, so a caller learns of a failure from the error state, not from an
// exception.
QCoro::Task<void> WelcomeModel::saveProfile(ConnectionProfile profile,
                                            std::optional<QString> password, bool connect,
                                            std::optional<SSHHandOver> handOver,
                                            std::shared_ptr<SecretCallStop> stop) {
    m_keyringRefusal.reset();
    const QPointer<WelcomeModel> self(this);
    try {
        // The password is passed without a move because the refusal below still needs it if the
        // store throws.
        QCoro::Task<void> saving = m_app.store().upsertAsync(profile, password, std::move(stop));
        co_await std::move(saving);
    } catch (const SecretStoreError& error) {
        if (!self) {
            co_return;
        }
        // The store wrote nothing: the editor keeps the form and offers the ways on.
        if (profile.passwordStorage == PasswordStorage::keychain && password &&
            !password->isEmpty()) {
            // Kept only when there was a typed password meant for the keyring, because only then
            // is saving without it a way on. Set before setError, so whoever reacts to
            // errorChanged already finds it.
            m_keyringRefusal = KeyringRefusal{profile, *password, connect, std::move(handOver)};
        }
        setError(QString::fromUtf8(error.what()), QString::fromUtf8(kFailureTitle), true);
        co_return;
    } catch (const std::exception& error) {
        // A stopped wait too: the store changed nothing, and the editor keeps the form.
        if (self) {
            setError(QString::fromUtf8(error.what()), QString::fromUtf8(kFailureTitle), true);
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    // A window that is already open takes the new settings whether or not `connect` is set. The
    // hand-over goes only to a window about to be opened, and must be offered before openWorkspace
    // below.
    if (m_app.existingWindow(profile.id)) {
        QCoro::connect(m_app.applyProfileChange(profile.id), this, [] {});
    } else if (connect && handOver) {
        m_app.offerSSHHandOver(profile.id, std::move(*handOver));
    }
    if (connect) {
        m_app.openWorkspace(profile.id);
    }
}

QCoro::Task<void> WelcomeModel::saveWithoutKeyring(bool keepForSession,
                                                   std::shared_ptr<SecretCallStop> stop) {
    if (!m_keyringRefusal) {
        co_return;
    }
    // Taken out of the member, so each refusal can be used once, and a call without one does
    // nothing. The local copy also outlives the reset at the start of saveProfile.
    const KeyringRefusal refusal = *std::exchange(m_keyringRefusal, std::nullopt);
    ConnectionProfile profile = refusal.profile;
    profile.passwordStorage = PasswordStorage::askEveryTime;
    if (keepForSession) {
        // Comes before the save because saveProfile may open the workspace before it returns, and
        // the connection would then need the password.
        m_app.storePromptedPassword(refusal.password, profile.id, false);
    }
    // The password argument is empty and the storage is no longer the keychain, so a failure of
    // this save can't record another refusal.
    QCoro::Task<void> saving =
        saveProfile(profile, std::nullopt, refusal.connect, refusal.handOver, std::move(stop));
    co_await std::move(saving);
}

// Taking the request consumes it even when it isn't acted on: a new or pasted connection that
// arrives while an editor or import review is open is dropped, so the form being filled in stays.
// A request to edit a saved connection replaces the open editor; an id the store doesn't know does
// nothing.
void WelcomeModel::takePendingEditor() {
    const auto pending = m_app.takePendingEditor();
    if (!pending) {
        return;
    }
    if (std::holds_alternative<AppModel::PendingEditor::New>(pending->request)) {
        if (!m_editing && !m_importing) {
            newConnection();
        }
        return;
    }
    if (const auto* pasted = std::get_if<AppModel::PendingEditor::FromText>(&pending->request)) {
        if (!m_editing && !m_importing) {
            connectFromClipboard(pasted->text);
        }
        return;
    }
    const QUuid id = std::get<AppModel::PendingEditor::Edit>(pending->request).id;
    if (const auto profile = m_app.store().profile(id)) {
        edit(*profile);
    }
}

bool WelcomeModel::openDroppedFiles(const QStringList& paths) {
    QStringList databases;
    for (const QString& path : paths) {
        // The file test comes first, so folders and missing paths aren't examined as databases. Of
        // three paths with one database, that one opens and the result is true.
        if (QFileInfo(path).isFile() && SQLiteFile::isDatabase(path)) {
            databases << path;
        }
    }
    for (const QString& path : databases) {
        m_app.openSQLiteFile(path, QString());
    }
    return !databases.isEmpty();
}

void WelcomeModel::dismissStoreNotice() {
    if (m_storeNotice) {
        m_storeNotice.reset();
        emit storeNoticeChanged();
    }
}

// Unlike the launch automation, the rest runs at every showing. The pending editor request comes
// last, after the launch options have been dealt with.
void WelcomeModel::appeared() {
    qCInfo(lcWelcome(), "Welcome appeared");
    if (auto notice = m_app.takeStoreLoadNotice()) {
        m_storeNotice = std::move(notice);
        emit storeNoticeChanged();
    }
    m_app.openSQLFiles();
    handleLaunch();
    // The answer stores this version in the defaults: a write that the window's first frame
    // needn't wait for. The notes open once that frame is on screen.
    runOnceFrameShown(this, [this] {
        if (releaseNotesDue && releaseNotesDue() && m_openWindow) {
            m_openWindow(QStringLiteral("whatsNew"));
        }
    });
    takePendingEditor();
}

void WelcomeModel::handleLaunch() {
    if (g_launchHandled) {
        return;
    }
    // Set before any work, so a showing caused by what follows can't start the automation again.
    g_launchHandled = true;
    // After this showing: how long the first paint took.
    QTimer::singleShot(0, this, [] {
        qCInfo(perfLog(), "Welcome painted %s after process start",
               qUtf8Printable(timeSinceProcessStart()));
    });
    const LaunchOptions& launch = m_app.launch();
    if (launch.autoconnectRefusal) {
        setError(*launch.autoconnectRefusal);
    }
    // The windows open after this showing, shortcuts first.
    const bool shortcuts = launch.shortcuts;
    // With the hook set, appeared() decides about the notes, and the option is ignored here so
    // that they don't open twice. The hook therefore has to be set before the first showing.
    const bool notes = !releaseNotesDue && launch.whatsNew;
    const bool settings = launch.settingsTab.has_value();
    // The choices are captured as plain values. With `this` as context, the timer's call is
    // dropped if the model is destroyed first.
    QTimer::singleShot(0, this, [this, shortcuts, notes, settings] {
        if (shortcuts && m_openWindow) {
            m_openWindow(QStringLiteral("shortcuts"));
        }
        if (settings && m_openWindow) {
            m_openWindow(QStringLiteral("settings"));
        }
        if (notes && m_openWindow) {
            m_openWindow(QStringLiteral("whatsNew"));
        }
    });
    if (!launch.autoconnectURL) {
        return;
    }
    const QString target = *launch.autoconnectURL;
    // A leading slash means a database file's path; anything else is parsed as a connection
    // string. Both become ephemeral profiles. Text that can't be parsed opens nothing.
    if (target.startsWith(u'/')) {
        ConnectionProfile profile = ConnectionProfile::sqliteFile(target, QString());
        profile.environment = ConnectionEnvironment::local;
        m_app.openWorkspace(m_app.addEphemeralProfile(profile));
        return;
    }
    ParsedConnection parsed;
    try {
        parsed = ConnectionString::parse(target);
    } catch (const std::exception&) {
        return;
    }
    const QUuid id = m_app.addEphemeralProfile(parsed);
    if (launch.autoconnectDelay > 0) {
        // The delay is in seconds and the timer takes milliseconds: 1.5 becomes 1500, and
        // fractions of a millisecond are cut off.
        QTimer::singleShot(int(launch.autoconnectDelay * 1000), this,
                           [this, id] { m_app.openWorkspace(id); });
    } else {
        m_app.openWorkspace(id);
    }
}

// Walks the store rather than the selection, so the result has the store's order and ids that are
// no longer saved drop out.
QList<ConnectionProfile> WelcomeModel::selectedProfiles() const {
    QList<ConnectionProfile> out;
    for (const ConnectionProfile& p : m_app.store().profiles()) {
        if (m_selection.contains(p.id)) {
            out << p;
        }
    }
    return out;
}

// An empty list means that nothing waits for confirmation, which is how cancelDelete uses it.
void WelcomeModel::confirmDelete(QList<ConnectionProfile> profiles) {
    m_deleting = std::move(profiles);
    emit deletingChanged();
}

void WelcomeModel::cancelDelete() {
    confirmDelete({});
}

void WelcomeModel::deleteConfirmed() {
    // Copied first, because cancelDelete empties m_deleting. The question is thus closed before
    // the deletion starts.
    QList<ConnectionProfile> deleting = m_deleting;
    cancelDelete();
    QCoro::connect(deleteTask(std::move(deleting), m_selection), this, [] {});
}

QCoro::Task<void> WelcomeModel::deleteTask(QList<ConnectionProfile> deleting,
                                           QSet<QUuid> selection) {
    const QPointer<WelcomeModel> self(this);
    // The keyring's deletions run off the window's thread.
    QCoro::Task<ConnectionDeletion::Deleted> deletion =
        ConnectionDeletion::deleteConfirmed(m_app, m_app.store(), deleting, selection);
    const ConnectionDeletion::Deleted deleted = co_await std::move(deletion);
    if (!self) {
        co_return;
    }
    const auto& outcome = deleted.outcome;
    // A refusal leaves the selection alone. Any other outcome, even one with an error, takes over
    // the selection the deletion returned, which replaces what was selected meanwhile.
    if (outcome && outcome->kind == ConnectionDeletion::DeletionOutcome::Kind::refused) {
        // The refusal's message says why and what to do; the title is every failure's.
        setError(outcome->message);
        co_return;
    }
    setSelection(deleted.selection);
    if (outcome) {
        setError(outcome->message, QString::fromUtf8(kDeletionFailedTitle));
    }
}

// Hands on the id only, so the coroutine doesn't depend on the caller's profile staying alive.
void WelcomeModel::duplicate(const ConnectionProfile& profile) {
    QCoro::connect(duplicateTask(profile.id), this, [] {});
}

QCoro::Task<void> WelcomeModel::duplicateTask(QUuid id) {
    const QPointer<WelcomeModel> self(this);
    try {
        // The source's password is read, and the copy's stored, off the window's thread.
        QCoro::Task<std::optional<ConnectionProfile>> copying = m_app.store().duplicateAsync(id);
        co_await std::move(copying);
    } catch (const std::exception& error) {
        if (self) {
            qCWarning(lcWelcome()) << "A connection list change failed:" << error.what();
            setError(QString::fromUtf8(error.what()));
        }
    }
}

// `allFavorite` describes the state before the click: when all are favorites they are all cleared,
// and a mixed group becomes all favorites.
void WelcomeModel::toggleFavorite(const QList<QUuid>& ids, bool allFavorite) {
    changeStore([&] { m_app.store().setFavorite(ids, !allFavorite); });
}

void WelcomeModel::moveToFolder(const QList<QUuid>& ids, const QUuid& folder) {
    changeStore([&] { m_app.store().move(ids, ConnectionStore::Folder{folder}, std::nullopt); });
}

void WelcomeModel::removeFromFolder(const QList<QUuid>& ids) {
    changeStore([&] { m_app.store().move(ids, ConnectionStore::Unfiled{}, std::nullopt); });
}

void WelcomeModel::setColor(const QList<QUuid>& ids, std::optional<ConnectionColor> color) {
    changeStore([&] { m_app.store().setColor(ids, color); });
}

void WelcomeModel::beginRenamingFolder(const QUuid& folder) {
    m_renamingFolder = folder;
    emit renamingFolderChanged();
}

void WelcomeModel::deleteFolder(const QUuid& folder) {
    changeStore([&] { m_app.store().deleteFolder(folder); });
}

void WelcomeModel::openSample() {
    m_app.openSampleDatabase();
}

// Signals only when the offer changes, so it can be called often with the same text.
void WelcomeModel::refreshClipboardURL(const QString& clipboardText) {
    const auto offered = ConnectionClipboard::offeredURL(clipboardText);
    if (offered != m_clipboardURL) {
        m_clipboardURL = offered;
        emit clipboardURLChanged();
    }
}

void WelcomeModel::connectFromClipboard(const QString& clipboardText) {
    setEditing(ConnectionClipboard::requestFrom(clipboardText));
}

void WelcomeModel::newConnection() {
    setEditing(ConnectionClipboard::newConnection());
}

// The folder has to exist before profiles can be moved into it. If the move fails, the error is
// shown, but the folder stays and its renaming still starts.
void WelcomeModel::newFolder(const QList<QUuid>& ids) {
    ConnectionFolder folder;
    try {
        folder = m_app.store().addFolder(std::nullopt);
    } catch (const std::exception& error) {
        qCWarning(lcWelcome()) << "Couldn't make a folder:" << error.what();
        setError(QString::fromUtf8(error.what()));
        return;
    }
    if (!ids.isEmpty()) {
        changeStore(
            [&] { m_app.store().move(ids, ConnectionStore::Folder{folder.id}, std::nullopt); });
    }
    setSearch(QString());
    beginRenamingFolder(folder.id);
}

void WelcomeModel::showImport(const std::optional<QList<ImportCandidate>>& candidates,
                              const std::optional<QString>& error) {
    // Candidates win over an error when both are given. An empty list counts as none, so without
    // an error nothing is shown.
    if (candidates && !candidates->isEmpty()) {
        setImporting(candidates);
    } else if (error) {
        setError(error);
    }
}

void WelcomeModel::commitImport(const QList<ImportCandidate>& chosen) {
    // The passwords go to the keyring off the window's thread, one connection after another.
    QCoro::connect(ConnectionImport::commit(m_app.store(), chosen), this, [] {});
}

// Mixes each list's size in before its items, then the items in store order, so reordering changes
// the key too. Folders count with their expanded state, as it decides which rows are visible.
// Being a hash, equal keys make equal content very likely but don't prove it. Anything new that
// the list shows must be mixed in here or be part of the profile's hash.
qint64 WelcomeModel::listContentKey() const {
    const ConnectionStore& store = m_app.store();
    std::size_t seed = ::qHash(qint64(store.profiles().size()));
    for (const ConnectionProfile& p : store.profiles()) {
        seed = qHashMulti(seed, qHash(p));
    }
    seed = qHashMulti(seed, qint64(store.folders().size()));
    for (const ConnectionFolder& f : store.folders()) {
        seed = qHashMulti(seed, f.id, f.name, f.isExpanded);
    }
    seed = qHashMulti(seed, m_search, sort().rawValue());
    return qint64(seed);
}

} // namespace velto
