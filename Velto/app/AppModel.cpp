/*
 * Keeps the application-wide state that links windows, connection profiles, passwords and database
 * sessions. A profile id may name a saved profile, an unsaved one held in memory, or a derived
 * one, which is a base profile pointed at another database; databaseProfileSource turns a derived
 * id into its base, and passwords, keep flags and SSH hand-overs are filed under that base, while
 * sessions are filed by window. effectiveProfile resolves an id, configFor adds password and trust
 * roots, and buildSession makes the session that the connection and window callbacks later settle
 * or drop. Data for a window that does not exist yet is parked in maps under its future id and
 * taken out once. Several coroutines copy m_alive before they suspend and test it before touching
 * the model again.
 */
#include "Velto/app/AppModel.h"

#include "VeltoCore/connections/InMemorySecretStore.h"
#include "VeltoCore/connections/KeychainSecretStore.h"
#include "VeltoCore/connections/SQLiteFile.h"
#include "VeltoCore/connections/TrustRoots.h"
#include "VeltoCore/connectionstrings/ProfileFromConnection.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/ssh/AskPassServer.h"
#include "VeltoCore/tools/UnfinishedBackups.h"
#include "platform/AppPaths.h"
#include "platform/Logging.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStringDecoder>
#include <QTimer>

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

namespace velto {

namespace {

const QLoggingCategory& lcApp() {
    return Logging::category("App");
}

// The export at start and the one in trustRootsPath pass the same limit for the same file, so
// neither treats as stale what the other accepts.
constexpr std::int64_t kTrustRootsMaxAge = 86400;
// How long after the model is made the start's trust-roots export waits.
constexpr std::chrono::milliseconds kTrustRootsExportDelay{1000};
// Loading and saving share this key. A changed key leaves the stored map unread, and derived ids
// from earlier runs then resolve to nothing until databaseProfile makes them again.
const QString kDatabaseProfilesKey = QStringLiteral("VeltoDatabaseProfiles");

// The same path however it was written: absolute, without "." and ".." parts or a
// trailing slash.
QString standardizedPath(const QString& path) {
    // Works on the text of the path and follows no links: "/tmp/./a/../b.sqlite" becomes
    // "/tmp/b.sqlite" whether or not the file exists. A relative path is taken from the current
    // directory.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The second argument must already have gone through standardizedPath, since just the profile's
// own path is normalized here. The filePath test has to come before the dereference.
bool isSQLiteProfileOf(const ConnectionProfile& profile, const QString& standardized) {
    return profile.engineValue == DatabaseEngine::sqlite && profile.filePath &&
           standardizedPath(*profile.filePath) == standardized;
}

// The file a path leads to, through any links; the standardized path when nothing is there.
QString realPath(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? standardizedPath(path) : canonical;
}

// Cleaning comes first because QFileInfo gives an empty file name for a path that ends in a slash;
// "/data/shop/" yields "shop".
QString lastPathComponent(const QString& path) {
    return QFileInfo(QDir::cleanPath(path)).fileName();
}

} // namespace

// The defaults are chosen from m_env, not from the parameter, which has been moved from by then.
// This relies on m_env being declared ahead of m_defaults in the class, because members are
// initialized in declaration order.
AppModel::AppModel(Environment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment)),
      m_defaults(m_env.defaults ? *m_env.defaults : UserDefaults::standard()) {
    // 1-2. The launch options; every map starts empty.
    m_launch = m_env.launch;
    // Set before the rest because the connections file, the trust-roots file and the
    // unfinished-backups folder below are all built from it.
    m_supportDirectory =
        m_env.supportDirectory.isEmpty() ? AppPaths::supportDirectory() : m_env.supportDirectory;
    // 3. The derived database profiles.
    loadDatabaseProfiles();
    // 5. The Settings tab.
    m_settingsTab = m_launch.settingsTab.value_or(QStringLiteral("general"));
    // 7-8. The connection store; a file it cannot read stays in its loadError.
    const QString connectionsFile =
        m_launch.connectionsFile.value_or(m_supportDirectory + QStringLiteral("/connections.json"));
    // The system keyring is used when the environment brings no secret store of its own.
    std::shared_ptr<SecretStore> secrets =
        m_env.secrets ? m_env.secrets : std::make_shared<KeychainSecretStore>();
    m_store = std::make_unique<ConnectionStore>(connectionsFile, std::move(secrets));
    // 9. A first trust-roots export of the run, in the background; its result is unused.
    // It starts once the first window has had its time: reading the system's bundle beside
    // the start was a good part of the CPU spent before the first paint.
    if (m_env.exportTrustRootsAtStart) {
        const QString file = m_supportDirectory + QStringLiteral("/trust-roots.pem");
        auto exporter = m_env.exportTrustRoots;
        // Passing this as the context object cancels the timer if the model is destroyed within
        // the delay. The lambdas hold copies of the path and the exporter, so the worker thread
        // never reaches into the model.
        QTimer::singleShot(kTrustRootsExportDelay, this, [file, exporter] {
            (void)QtConcurrent::run([file, exporter] {
                if (exporter) {
                    exporter(file, kTrustRootsMaxAge);
                } else {
                    TrustRoots::exportPEM(file, kTrustRootsMaxAge);
                }
            });
        });
    }
    // 10-11. The askpass helper and the PostgreSQL tools beside the executable.
    const QString executableDirectory = !m_env.executableDirectory.isEmpty()
                                            ? m_env.executableDirectory
                                            : QCoreApplication::applicationDirPath();
    const QString helper = executableDirectory + QStringLiteral("/velto-askpass");
    // With an empty directory the helper path would be "/velto-askpass" at the root of the file
    // system, so that case is excluded. When no executable helper is found, m_askPassHelper keeps
    // its initial value and that is what the server is given.
    if (!executableDirectory.isEmpty() && QFileInfo(helper).isExecutable()) {
        m_askPassHelper = helper;
    }
    AskPassServer::setHelperPath(m_askPassHelper);
    m_toolsDirectory = executableDirectory;
    // A backup's record of its partial file lives here while it runs (reportUnfinishedBackups).
    UnfinishedBackups::setFolder(m_supportDirectory + QStringLiteral("/unfinished-backups"));
}

// The flag is shared with suspended coroutines that copied the pointer. It outlives the model, so
// they can read false from it and stop before using a member.
AppModel::~AppModel() {
    *m_alive = false;
}

// Built on the first call, which is also when the launch options are read, and never deleted: the
// reference stays valid until the process ends, and this instance's destructor does not run.
AppModel& AppModel::shared() {
    static AppModel* model = [] {
        Environment env;
        env.launch = LaunchOptions::current();
        return new AppModel(std::move(env));
    }();
    return *model;
}

QDateTime AppModel::now() const {
    // A clock from the environment replaces the system's, and the age limits in holdResults and
    // defaultWindowPlacement then follow it.
    return m_env.now ? m_env.now() : QDateTime::currentDateTimeUtc();
}

// ---- Plain setters ----

void AppModel::setTerminating(bool on) {
    // An unchanged value returns before the signal, so listeners can take the signal as a real
    // change. The two setters below keep the same rule.
    if (on == m_isTerminating) {
        return;
    }
    m_isTerminating = on;
    emit isTerminatingChanged();
}

void AppModel::setSettingsTab(const QString& tab) {
    if (tab == m_settingsTab) {
        return;
    }
    m_settingsTab = tab;
    emit settingsTabChanged();
}

void AppModel::setPendingEditor(std::optional<PendingEditor> editor) {
    if (editor == m_pendingEditor) {
        return;
    }
    m_pendingEditor = std::move(editor);
    emit pendingEditorChanged();
}

// The copy is made before setPendingEditor clears the member. A second call finds nothing and, as
// the value is already empty, sends no signal.
std::optional<AppModel::PendingEditor> AppModel::takePendingEditor() {
    auto editor = m_pendingEditor;
    setPendingEditor(std::nullopt);
    return editor;
}

std::optional<std::any> AppModel::takeResults(const QUuid& tabID) {
    // Hands the results over once. Their age is not looked at here; old ones are dropped by the
    // next holdResults.
    const auto it = m_resultsInTransit.find(tabID);
    if (it == m_resultsInTransit.end()) {
        return std::nullopt;
    }
    // Moved out before the erase, which destroys the entry the iterator points to.
    std::any results = std::move(it->first);
    m_resultsInTransit.erase(it);
    return results;
}

void AppModel::registerWorkspace(const QUuid& windowID, WorkspaceHandle* workspace) {
    // A window has one entry. Registering it again swaps the pointer in place and keeps its
    // position, which matters because routeFile falls back to the first live workspace in this
    // list.
    for (auto& entry : m_workspaces) {
        if (entry.first == windowID) {
            entry.second = workspace;
            return;
        }
    }
    m_workspaces.append({windowID, QPointer<WorkspaceHandle>(workspace)});
}

QList<WorkspaceHandle*> AppModel::liveWorkspaces() const {
    QList<WorkspaceHandle*> live;
    for (const auto& entry : m_workspaces) {
        // The entries are QPointers, so a destroyed workspace reads as null and is skipped. Its
        // entry stays in the list until closeWindow removes it.
        if (entry.second) {
            live.append(entry.second.data());
        }
    }
    return live;
}

// ---- Derived database profiles ----

QUuid AppModel::derivedProfileID(const QUuid& base, const QString& database) {
    // The id is computed, not random: the same base and database give the same id in any run, so a
    // derived id kept elsewhere still matches. The text hashed is the base's uuidText, a slash and
    // the database name; a change to that form changes all derived ids.
    const QByteArray text = (uuidText(base) + u'/' + database).toUtf8();
    QByteArray digest = QCryptographicHash::hash(text, QCryptographicHash::Sha256).left(16);
    // Stamps the version digit 5 and the RFC 4122 variant onto the truncated hash so that it reads
    // as a well-formed UUID. A byte of 0xC7 becomes 0x57 here and 0x87 on the next line. The hash
    // is SHA-256, so the result differs from a standard version 5 id, which uses SHA-1.
    digest[6] = static_cast<char>((static_cast<quint8>(digest[6]) & 0x0F) | 0x50);
    digest[8] = static_cast<char>((static_cast<quint8>(digest[8]) & 0x3F) | 0x80);
    return QUuid::fromRfc4122(digest);
}

void AppModel::loadDatabaseProfiles() {
    // Cleared first, so a missing or rejected map leaves no derived profiles rather than the
    // previous ones.
    m_databaseProfiles.clear();
    const auto stored = m_defaults.objectValue(kDatabaseProfilesKey);
    if (!stored) {
        return;
    }
    // Any value that is not a dictionary of strings voids the whole map.
    for (const auto& [key, value] : stored->items()) {
        if (!value.is_object()) {
            return;
        }
        for (const auto& [field, text] : value.items()) {
            (void)field;
            // Checking the types of all entries before inserting one means a bad map is never half
            // loaded. It also lets the get<std::string>() calls in the second pass run without a
            // type error.
            if (!text.is_string()) {
                return;
            }
        }
    }
    for (const auto& [key, value] : stored->items()) {
        const auto id = uuidFromText(QString::fromStdString(key));
        // Unlike a wrong type, an unreadable id or a missing field costs just this entry, and the
        // others still load.
        if (!id || !value.contains("base") || !value.contains("database")) {
            continue;
        }
        const auto base = uuidFromText(QString::fromStdString(value["base"].get<std::string>()));
        if (!base) {
            continue;
        }
        m_databaseProfiles.insert(
            *id, {*base, QString::fromStdString(value["database"].get<std::string>())});
    }
}

void AppModel::saveDatabaseProfiles() {
    // The stored shape is one object per derived id, {"<id>": {"base": "<id>", "database":
    // "orders"}}, and loadDatabaseProfiles rejects anything but strings inside it. The whole map
    // is rewritten on each save.
    UserDefaults::Value map = UserDefaults::Value::object();
    for (auto it = m_databaseProfiles.cbegin(); it != m_databaseProfiles.cend(); ++it) {
        map[uuidText(it.key()).toStdString()] = {{"base", uuidText(it->base).toStdString()},
                                                 {"database", it->database.toStdString()}};
    }
    m_defaults.set(kDatabaseProfilesKey, std::move(map));
}

QUuid AppModel::databaseProfileSource(const QUuid& id) const {
    // One step is enough because databaseProfile reduces an id to its base before it stores a new
    // entry. An id that is not derived comes back unchanged, so callers may pass either kind.
    const auto it = m_databaseProfiles.constFind(id);
    return it == m_databaseProfiles.cend() ? id : it->base;
}

std::optional<ConnectionProfile> AppModel::effectiveProfile(const QUuid& id) const {
    // An unsaved profile is looked for before the store, so it wins if both hold the same id.
    auto lookup = [this](const QUuid& key) -> std::optional<ConnectionProfile> {
        const auto e = m_ephemeral.constFind(key);
        if (e != m_ephemeral.cend()) {
            return e->profile;
        }
        return m_store->profile(key);
    };
    std::optional<ConnectionProfile> profile;
    const auto derived = m_databaseProfiles.constFind(id);
    if (derived != m_databaseProfiles.cend()) {
        if (auto base = lookup(derived->base)) {
            profile = *base;
            // The copy takes the derived id, so that whoever receives the profile can still get
            // back to the base through databaseProfileSource.
            profile->id = id;
            // A base displayed as “Shop” gives “Shop · orders” for the database orders. A base
            // with neither a name nor a service keeps its empty name.
            if (!base->name.isEmpty() || base->service) {
                profile->name = base->displayName() + QStringLiteral(" · ") + derived->database;
            }
            profile->database = derived->database;
            // The marking belongs to the database, not to the connection it was reached
            // from: a saved connection to the same server and database lends its own.
            for (const ConnectionProfile& saved : m_store->profiles()) {
                // The first match in the store's order wins, and the user name plays no part. If
                // the base points at database app and a saved profile with the same engine, host,
                // port and service points at orders, a window derived for orders takes that
                // profile's environment, read-only setting and color. Without a match the base's
                // own marking stays.
                if (saved.id != base->id && saved.engine() == base->engine() &&
                    saved.host == base->host && saved.port == base->port &&
                    saved.service == base->service && saved.database == derived->database) {
                    profile->environment = saved.environment;
                    profile->readOnlyOverride = saved.readOnlyOverride;
                    profile->color = saved.color;
                    break;
                }
            }
        }
    }
    // Reached for an id that is not derived, and also for a derived id whose base is gone; the
    // latter is normally unknown to the lookup as well and ends as no profile.
    if (!profile) {
        profile = lookup(id);
    }
    if (!profile) {
        return std::nullopt;
    }
    // The profile's own timeout wins over the general setting. A missing, zero or negative setting
    // leaves the timeout unset.
    if (!profile->statementTimeout) {
        const auto fallback =
            m_defaults.integerValue(QStringLiteral("defaultStatementTimeout")).value_or(0);
        if (fallback >= 1) {
            profile->statementTimeout = fallback;
        }
    }
    return profile;
}

QUuid AppModel::databaseProfile(const QUuid& id, const QString& database) {
    // Starts from the base even when a derived id is passed, so derived profiles never stack. With
    // base B on app and D derived for orders, asking D for stats derives from B, and asking D for
    // app returns B itself.
    const QUuid base = databaseProfileSource(id);
    const auto profile = effectiveProfile(base);
    // An id that resolves to no profile also returns here, so no entry is stored for a connection
    // that does not exist.
    if (!profile || profile->database == database) {
        return base;
    }
    const QUuid derived = derivedProfileID(base, database);
    // The id is computed from its two parts, so a known pair is found again without a new signal
    // or another write to the defaults.
    if (m_databaseProfiles.contains(derived)) {
        return derived;
    }
    m_databaseProfiles.insert(derived, {base, database});
    emit databaseProfilesChanged();
    saveDatabaseProfiles();
    return derived;
}

// ---- Passwords ----

std::optional<QString> AppModel::password(const ConnectionProfile& profile) const {
    // A password typed in this run comes first, then the one an unsaved profile arrived with, then
    // what the store already knows. Nothing here reads the keyring, so an unread password looks
    // the same as none; await readSavedPassword first where that matters.
    const QUuid base = databaseProfileSource(profile.id);
    if (const auto it = m_promptedPasswords.constFind(base); it != m_promptedPasswords.cend()) {
        return *it;
    }
    if (const auto it = m_ephemeral.constFind(base); it != m_ephemeral.cend() && it->password) {
        return it->password;
    }
    if (profile.passwordStorage == PasswordStorage::keychain) {
        // knownPassword answers on two levels: an empty outer value means not read yet, an empty
        // inner one means known to have no password. Both end as no password here, while
        // needsKeyringRead tells them apart.
        return m_store->knownPassword(base).value_or(std::nullopt);
    }
    return std::nullopt;
}

bool AppModel::needsKeyringRead(const QUuid& id) const {
    const auto profile = effectiveProfile(id);
    const QUuid base = databaseProfileSource(id);
    // True when the profile is saved, uses the keyring, and neither a typed password nor an
    // earlier answer exists. A known answer of “no password” counts as an answer, so the keyring
    // is not asked again for it.
    return profile && profile->passwordStorage == PasswordStorage::keychain &&
           !m_promptedPasswords.contains(base) && !m_ephemeral.contains(base) &&
           m_store->profile(base) && !m_store->knownPassword(base);
}

QCoro::Task<void> AppModel::readSavedPassword(QUuid id, std::shared_ptr<SecretCallStop> stop) {
    if (!needsKeyringRead(id)) {
        co_return;
    }
    try {
        QCoro::Task<std::optional<QString>> reading =
            m_store->readPassword(databaseProfileSource(id), std::move(stop));
        co_await std::move(reading);
    } catch (const SecretCallStopped&) {
        // A stop goes on to the awaiting code, which can then tell it from a finished read. Other
        // standard exceptions are logged below and swallowed, so the caller continues as after a
        // normal read and password() reports what the store knows.
        throw;
    } catch (const std::exception& error) {
        qCWarning(lcApp()) << "Couldn't read a saved password:" << error.what();
    }
}

bool AppModel::needsPasswordPrompt(const QUuid& id) const {
    const auto profile = effectiveProfile(id);
    const QUuid base = databaseProfileSource(id);
    // An unsaved profile is never prompted for, even when it came without a password. One typed
    // password answers for the base and all profiles derived from it.
    return profile && profile->passwordStorage == PasswordStorage::askEveryTime &&
           !m_promptedPasswords.contains(base) && !m_ephemeral.contains(base);
}

bool AppModel::canKeepPassword(const QUuid& id) const {
    // Asks the store directly, so an unsaved profile, which has no place in the keyring, gives
    // false.
    const auto stored = m_store->profile(databaseProfileSource(id));
    return stored && stored->passwordStorage == PasswordStorage::keychain;
}

void AppModel::storePromptedPassword(const QString& password, const QUuid& id, bool keep) {
    const QUuid base = databaseProfileSource(id);
    m_promptedPasswords.insert(base, password);
    emit promptedPasswordsChanged();
    // The flag just records the wish. Nothing is written to the keyring until connectionSucceeded
    // shows that the password works, so a mistyped one is not saved.
    const bool had = m_passwordsToKeep.contains(base);
    if (keep && !had) {
        m_passwordsToKeep.insert(base);
        emit passwordsToKeepChanged();
    } else if (!keep && had) {
        m_passwordsToKeep.remove(base);
        emit passwordsToKeepChanged();
    }
}

void AppModel::offerSSHHandOver(const QUuid& id, SSHHandOver handOver) {
    // Held for one session: the next buildSession for this base takes it out. A second offer
    // before that replaces the first.
    m_sshHandOvers.insert(databaseProfileSource(id), std::move(handOver));
}

bool AppModel::holdsSSHHandOver(const QUuid& id) const {
    return m_sshHandOvers.contains(databaseProfileSource(id));
}

void AppModel::forgetPrompted(const QUuid& base) {
    // Expects an id already reduced by databaseProfileSource; with a derived id it would find none
    // of the entries, which are filed under the base.
    m_sshHandOvers.remove(base);
    // The next connect reads the keyring again: its password may have changed there.
    m_store->forgetKnownPassword(base);
    if (m_promptedPasswords.remove(base) > 0) {
        emit promptedPasswordsChanged();
    }
    if (m_passwordsToKeep.remove(base)) {
        emit passwordsToKeepChanged();
    }
}

// ---- Unsaved profiles ----

QUuid AppModel::addEphemeralProfile(const ParsedConnection& parsed,
                                    const std::optional<QString>& name) {
    ConnectionProfile profile = apply(parsed, name, ConnectionEnvironment{});
    if (!name) {
        // The database the profile connects to, in the engine's terms: "postgres" on a Redis
        // or SQL Server window named a database neither has.
        QString title = parsed.host.value_or(QStringLiteral("localhost"));
        const DatabaseEngine engine = profile.engine();
        // On host cache, Redis database 3 gives “cache/db3” and database 0 just “cache”. Other
        // engines give “cache/app” for database app, and a missing host reads as localhost.
        if (engine == DatabaseEngine::redis) {
            if (!profile.database.isEmpty() && profile.database != u"0") {
                title += QStringLiteral("/db") + profile.database;
            }
        } else if (!profile.database.isEmpty()) {
            title += u'/' + profile.database;
        }
        profile.name = title;
    }
    // The password sits beside the profile, not inside it, and lives in memory only. password()
    // hands it out from here.
    m_ephemeral.insert(profile.id, {profile, parsed.password});
    emit ephemeralChanged();
    return profile.id;
}

QUuid AppModel::addEphemeralProfile(const ConnectionProfile& profile) {
    // Stored without a password, and needsPasswordPrompt still says no for it, so a session built
    // from it has none unless one was typed.
    m_ephemeral.insert(profile.id, {profile, std::nullopt});
    emit ephemeralChanged();
    return profile.id;
}

// ---- Windows and results ----

WorkspaceWindowValue AppModel::newWindowValue(const QUuid& profileID,
                                              const std::optional<QRectF>& frame) {
    WorkspaceWindowValue value{profileID, QUuid::createUuid()};
    if (frame) {
        // The frame is filed twice: under the window's id for takePendingFrame, and with a time
        // stamp for defaultWindowPlacement, which is asked without knowing a window id.
        m_pendingFrames.insert(value.windowID, *frame);
        emit pendingFramesChanged();
        m_nextWindowFrame = std::pair{*frame, now()};
    }
    return value;
}

void AppModel::holdResults(std::any results, const QUuid& tabID) {
    const QDateTime current = now();
    for (auto it = m_resultsInTransit.begin(); it != m_resultsInTransit.end();) {
        // Old results are swept out when new ones arrive; no timer does it. Results held at
        // 12:00:00 survive a sweep at 12:00:59 and are dropped by one at 12:01:00. erase returns
        // the next position, so the iterator advances only in the other branch.
        if (it->second.msecsTo(current) >= 60'000) {
            it = m_resultsInTransit.erase(it);
        } else {
            ++it;
        }
    }
    m_resultsInTransit.insert(tabID, {std::move(results), current});
}

QList<ConnectionProfile> AppModel::recentProfiles() const {
    QList<ConnectionProfile> used;
    for (const ConnectionProfile& p : m_store->profiles()) {
        if (p.lastConnectedAt) {
            used.append(p);
        }
    }
    // The loop above let in only profiles with a date, so both dereferences hold a value. The sort
    // is stable: profiles with equal dates stay in the store's order. The newest ten are returned.
    std::stable_sort(used.begin(), used.end(), [](const auto& a, const auto& b) {
        return *a.lastConnectedAt > *b.lastConnectedAt;
    });
    if (used.size() > 10) {
        used.resize(10);
    }
    return used;
}

QStringList AppModel::openPanelContentTypes() {
    const QMimeDatabase mime;
    auto typeFor = [&](const QString& extension) -> std::optional<QString> {
        // The lookup goes by name pattern, so an invented file name with the extension is enough.
        // When several types claim it, the first one is used.
        const QList<QMimeType> types = mime.mimeTypesForFileName(QStringLiteral("x.") + extension);
        if (types.isEmpty()) {
            return std::nullopt;
        }
        return types.first().name();
    };
    QStringList extensions(SQLiteFile::fileExtensions().cbegin(),
                           SQLiteFile::fileExtensions().cend());
    // Sorted so that the list's order does not depend on how the set of extensions is stored.
    std::sort(extensions.begin(), extensions.end());
    QStringList types;
    for (const QString& extension : extensions) {
        // Where the platform knows no type for the extension (shared-mime-info has none for
        // .db, .db3, .s3db, .sl3 or .sqlite) its pattern stands for one, as a dynamic type
        // would: left out, those databases were never listed by the open panel.
        types.append(typeFor(extension).value_or(QStringLiteral("*.") + extension));
    }
    types.append(typeFor(QStringLiteral("sql")).value_or(QStringLiteral("text/plain")));
    types.append(QStringLiteral("text/plain"));
    return types;
}

void AppModel::openWorkspace(const QUuid& profileID) {
    if (openWindowAction) {
        // A window already showing this profile id is asked for again by its own id; otherwise a
        // new id is made. The match is exact, so a window on another database of the same
        // connection does not count.
        openWindowAction(existingWindow(profileID).value_or(
            WorkspaceWindowValue{profileID, QUuid::createUuid()}));
    }
    if (dismissWindowAction) {
        dismissWindowAction(QStringLiteral("welcome"));
    }
}

std::optional<WorkspaceWindowValue> AppModel::existingWindow(const QUuid& profileID) const {
    for (const auto& [window, profile] : m_windows) {
        if (profile == profileID) {
            return WorkspaceWindowValue{profileID, window};
        }
    }
    return std::nullopt;
}

std::optional<QUuid> AppModel::windowProfile(const QUuid& windowID) const {
    for (const auto& [window, profile] : m_windows) {
        if (window == windowID) {
            return profile;
        }
    }
    return std::nullopt;
}

std::optional<QString> AppModel::trustRootsPath() const {
    const QString file = m_supportDirectory + QStringLiteral("/trust-roots.pem");
    // This export runs on the calling thread and uses the same file as the delayed one from the
    // constructor. An exporter in the environment replaces TrustRoots in both places.
    if (m_env.exportTrustRoots) {
        return m_env.exportTrustRoots(file, kTrustRootsMaxAge);
    }
    return TrustRoots::exportPEM(file, kTrustRootsMaxAge);
}

// Takes the password from what is already known and starts no read, so a pending keyring read must
// be finished before this is called.
PGConnectionConfig AppModel::configFor(const ConnectionProfile& profile) const {
    // Only a connection that verifies against them exports the system's roots, which reads
    // the system's bundle on the main thread.
    return profile.pgConfig(password(profile), profile.takesSystemTrustRoots()
                                                   ? trustRootsPath()
                                                   : std::optional<QString>());
}

std::shared_ptr<DatabaseSession> AppModel::buildSession(const ConnectionProfile& profile) {
    auto session = DatabaseSession::create(profile, configFor(profile));
    const QUuid base = databaseProfileSource(profile.id);
    // An unsaved profile keeps no SSH secrets anywhere.
    if (!m_ephemeral.contains(base)) {
        // The secrets are filed under the base, so databases of one connection share them. The
        // label names the SSH host, or the connection when it has no SSH settings.
        const QString label = profile.ssh ? profile.ssh->host : profile.displayName();
        session->setSSHSecrets(m_store->sshSecrets(base, label));
    }
    if (auto handOver = m_sshHandOvers.find(base); handOver != m_sshHandOvers.end()) {
        // Moved into this session and erased, so exactly one session receives the handed-over
        // secrets. A later session for the same connection gets just the stored ones.
        session->handOverSSHSecrets(std::move(*handOver));
        m_sshHandOvers.erase(handOver);
    }
    return session;
}

std::shared_ptr<DatabaseSession> AppModel::session(const QUuid& profileID, const QUuid& windowID) {
    // A window has one session, and the profile id counts only when that session is first built.
    // After connectionFailed or closeWindow has taken it out, the next call builds a new one from
    // the current profile and password.
    if (const auto it = m_sessions.constFind(windowID); it != m_sessions.cend()) {
        return *it;
    }
    const auto profile = effectiveProfile(profileID);
    if (!profile) {
        return nullptr;
    }
    auto session = buildSession(*profile);
    m_sessions.insert(windowID, session);
    emit sessionsChanged();
    return session;
}

std::shared_ptr<DatabaseSession>
AppModel::makeSession(const QUuid& profileID, const std::shared_ptr<DatabaseSession>& owner) {
    // A side session is returned to the caller and not filed under a window, so closeWindow does
    // not find it in m_sessions; the owner, when given, adopts it. Where a password would have to
    // be typed first, the result is null and no prompt is started.
    const auto profile = effectiveProfile(profileID);
    if (!profile || needsPasswordPrompt(profileID)) {
        return nullptr;
    }
    auto session = buildSession(*profile);
    if (owner) {
        owner->adoptSide(session);
    }
    return session;
}

bool AppModel::registerWindow(const QUuid& windowID, const QUuid& profileID) {
    // Returns whether no other window shows the same profile id; the window's own entry does not
    // count. With W1 and W2 both on P, registering W2 for P again gives false, and a new W3 on Q
    // gives true.
    bool alone = true;
    qsizetype own = -1;
    for (qsizetype i = 0; i < m_windows.size(); ++i) {
        if (m_windows[i].first == windowID) {
            own = i;
        } else if (m_windows[i].second == profileID) {
            alone = false;
        }
    }
    if (own >= 0) {
        if (m_windows[own].second != profileID) {
            // A window that moves to another profile keeps its place in the list, and
            // existingWindow searches in that order.
            m_windows[own].second = profileID;
            emit windowsChanged();
        }
    } else {
        m_windows.append({windowID, profileID});
        emit windowsChanged();
    }
    return alone;
}

void AppModel::closeWindow(const QUuid& windowID) {
    m_workspaces.removeIf([&](const auto& entry) { return entry.first == windowID; });
    // Taken out of the map before the signal and the disconnect, so a listener that looks the
    // window up no longer finds the closing session.
    if (auto session = m_sessions.take(windowID)) {
        emit sessionsChanged();
        session->disconnect();
    }
    // Read before the entry is removed below, since the lookup goes through m_windows. An
    // unregistered window ends here, with its session already closed.
    const auto profile = windowProfile(windowID);
    if (!profile) {
        return;
    }
    m_windows.removeIf([&](const auto& entry) { return entry.first == windowID; });
    emit windowsChanged();
    const QUuid base = databaseProfileSource(*profile);
    // Typed passwords last as long as some window uses the connection, whichever database it
    // shows. With one window on B and one on a profile derived from B, closing the first keeps
    // them and closing the second forgets them.
    for (const auto& [window, other] : m_windows) {
        if (databaseProfileSource(other) == base) {
            return;
        }
    }
    forgetPrompted(base);
}

void AppModel::connectionFailed(const QUuid& windowID) {
    // Removing the failed session makes the next session() call build a fresh one, with whatever
    // profile and password apply by then.
    auto session = m_sessions.take(windowID);
    if (!session) {
        return;
    }
    emit sessionsChanged();
    // This is a reference into the session, so the cause of the failure is examined before
    // disconnect() is called.
    const auto& state = session->state();
    // Only a rejected login drops the remembered password. After another failure, such as an
    // unreachable server, it stays and a retry can use it without a new prompt.
    if (state.kind == DatabaseSession::State::Kind::failed && state.error &&
        state.error->isAuthenticationFailure()) {
        if (const auto profile = windowProfile(windowID)) {
            forgetPrompted(databaseProfileSource(*profile));
        }
    }
    session->disconnect();
}

void AppModel::connectionSucceeded(const QUuid& profileID) {
    const QUuid base = databaseProfileSource(profileID);
    // An unsaved profile has no record in the store whose last use could be marked.
    if (!m_ephemeral.contains(base)) {
        m_store->markUsed(base);
    }
    if (m_env.connectedEvent) {
        m_env.connectedEvent();
    }
    // The flag is cleared before the write starts, so a second successful connection does not save
    // the same password again.
    if (!m_passwordsToKeep.remove(base)) {
        return;
    }
    emit passwordsToKeepChanged();
    const auto typed = m_promptedPasswords.constFind(base);
    if (typed == m_promptedPasswords.cend()) {
        return;
    }
    startTask(keepPassword(*typed, base));
}

QCoro::Task<void> AppModel::keepPassword(QString password, QUuid base) {
    // The model may be gone when the keyring answers. The parameters are taken by value because
    // the coroutine runs on after its caller has returned, and self is tested before members are
    // used in the failure branch.
    const QPointer<AppModel> self(this);
    try {
        QCoro::Task<void> saving = m_store->savePasswordAsync(password, base);
        co_await std::move(saving);
    } catch (const std::exception& error) {
        if (!self) {
            co_return;
        }
        qCCritical(lcApp()) << "Couldn't keep the password:" << error.what();
        // The window opened all the same: unsaid, the next launch asked again out of the blue.
        if (m_env.presenter) {
            // Looked up after the wait, because the profile may have been deleted meanwhile; the
            // alert then shows an empty name.
            const auto profile = m_store->profile(base);
            m_env.presenter->showAlert(
                QStringLiteral("The password for “%1” wasn’t saved in the keyring")
                    .arg(profile ? profile->displayName() : QString()),
                QString::fromUtf8(error.what()) +
                    QStringLiteral("\n\nVelto keeps it until it quits, and asks for it again "
                                   "the next time."));
        }
    }
}

QCoro::Task<void> AppModel::applyProfileChange(QUuid profileID) {
    // Expects the id of a saved profile; a derived or unsaved id ends here. Windows on databases
    // derived from that profile are still reached below, through databaseProfileSource.
    if (!m_store->profile(profileID)) {
        co_return;
    }
    const auto alive = m_alive;
    // Windows may open or close while the loop is suspended, which would invalidate iterators into
    // m_windows. The copy stays fixed, and a window closed meanwhile is skipped because its
    // session is no longer found.
    const auto snapshot = m_windows;
    for (const auto& [window, profile] : snapshot) {
        // Covers the reconfiguring awaited at the end of the previous round, during which the
        // model may have been destroyed.
        if (!*alive) {
            co_return;
        }
        if (databaseProfileSource(profile) != profileID) {
            continue;
        }
        // A shared pointer held by value, so the session stays alive across the waits below even
        // if its window closes.
        const auto session = m_sessions.value(window);
        if (!session) {
            continue;
        }
        // The edited profile may now use a keyring password that was never read. It has to be
        // known before configFor runs, or the new configuration would carry none.
        if (needsKeyringRead(profile)) {
            QCoro::Task<void> reading = readSavedPassword(profile);
            co_await std::move(reading);
            if (!*alive) {
                co_return;
            }
        }
        // Resolved after the keyring read, so a profile deleted during the wait is skipped and
        // later edits are taken in.
        const auto effective = effectiveProfile(profile);
        if (!effective) {
            continue;
        }
        if (m_env.reconfigureSession) {
            co_await m_env.reconfigureSession(session, *effective, configFor(*effective));
        } else {
            co_await session->applyEditedProfile(*effective, configFor(*effective));
        }
    }
}

QStringList AppModel::transactionsEndedBySaving(const ConnectionProfile& edited) const {
    const auto saved = m_store->profile(edited.id);
    // An edit that leaves the connection settings alone, or a profile not saved yet, ends no
    // transaction and gives an empty list.
    if (!saved || edited.hasSameConnectionSettings(*saved)) {
        return {};
    }
    QStringList names;
    for (const auto& [window, profile] : m_windows) {
        if (databaseProfileSource(profile) != edited.id) {
            continue;
        }
        const auto session = m_sessions.value(window);
        // A transaction that can still commit: a failed one holds nothing to keep. Whether
        // it wrote is known to no engine's status, so any open one counts.
        if (session && session->state().kind == DatabaseSession::State::Kind::connected &&
            session->transactionStatus() == PGTransactionStatus::inTransaction) {
            // One entry per window, so a connection open in two windows with open transactions is
            // named twice.
            names.append(session->profile().displayName());
        }
    }
    return names;
}

QCoro::Task<void> AppModel::reportUnfinishedBackups() {
    const auto alive = m_alive;
    // The sweep touches the disk and runs on a worker thread. Its lambda captures nothing, so it
    // does not depend on the model, which is looked at again only after the check of the alive
    // flag.
    QFuture<QStringList> sweeping = QtConcurrent::run([] { return UnfinishedBackups::sweep(); });
    const QStringList destinations = co_await sweeping;
    if (!*alive || destinations.isEmpty()) {
        co_return;
    }
    qCInfo(lcApp()) << destinations.size() << "unfinished backups cleaned up";
    if (m_env.presenter) {
        const auto [message, text] = unfinishedBackupsAlert(destinations);
        m_env.presenter->showAlert(message, text);
    }
}

std::pair<QString, QString> AppModel::unfinishedBackupsAlert(const QStringList& destinations) {
    // The list must not be empty, since names.last() needs an element; reportUnfinishedBackups
    // returns early in that case.
    QStringList names;
    for (const QString& destination : destinations) {
        names << QStringLiteral("“") + QFileInfo(destination).fileName() + QStringLiteral("”");
    }
    if (destinations.size() == 1) {
        return {QStringLiteral("The backup %1 didn’t finish").arg(names.first()),
                QStringLiteral("Velto quit while it ran. Its unfinished copy was removed; a file "
                               "the backup would have replaced is as it was. Back up again to "
                               "make it.")};
    }
    // All names but the last are joined with commas and the last follows “and”: three files read
    // “a”, “b” and “c”, two read “a” and “b”.
    return {QStringLiteral("%1 backups didn’t finish").arg(destinations.size()),
            QStringLiteral("Velto quit while they ran: %1. Their unfinished copies were removed; "
                           "files the backups would have replaced are as they were. Back up "
                           "again to make them.")
                .arg(names.mid(0, names.size() - 1).join(QStringLiteral(", ")) +
                     QStringLiteral(" and ") + names.last())};
}

WorkspaceWindowValue AppModel::prepareTransferWindow(const TabTransfer& transfer,
                                                     const QRectF& frame) {
    const WorkspaceWindowValue value = prepareTransfer(transfer);
    // Filed under the id that prepareTransfer has just made, in the same two places newWindowValue
    // uses, so a torn-off tab's window finds its frame the same way.
    m_pendingFrames.insert(value.windowID, frame);
    emit pendingFramesChanged();
    m_nextWindowFrame = std::pair{frame, now()};
    return value;
}

WorkspaceWindowValue AppModel::prepareTransfer(const TabTransfer& transfer) {
    // The new window starts on the profile the tab came from. The transfer waits under the
    // window's id until takePendingTransfer collects it.
    WorkspaceWindowValue value{transfer.sourceProfileID, QUuid::createUuid()};
    m_pendingTransfers.insert(value.windowID, transfer);
    emit pendingTransfersChanged();
    return value;
}

std::optional<TabTransfer> AppModel::takePendingTransfer(const QUuid& windowID) {
    const auto it = m_pendingTransfers.find(windowID);
    if (it == m_pendingTransfers.end()) {
        return std::nullopt;
    }
    // Copied before the erase, which invalidates the iterator. A window gets its transfer once,
    // and a second call returns nothing; takePendingFrame works the same way.
    TabTransfer transfer = *it;
    m_pendingTransfers.erase(it);
    emit pendingTransfersChanged();
    return transfer;
}

std::optional<QRectF> AppModel::takePendingFrame(const QUuid& windowID) {
    const auto it = m_pendingFrames.find(windowID);
    if (it == m_pendingFrames.end()) {
        return std::nullopt;
    }
    const QRectF frame = *it;
    m_pendingFrames.erase(it);
    emit pendingFramesChanged();
    return frame;
}

QRectF AppModel::fittedFrame(const QRectF& frame, const QList<std::pair<QRectF, QRectF>>& screens) {
    if (screens.isEmpty()) {
        return frame;
    }
    // Bottom-left origin: the top edge is the larger y.
    const QPointF topMiddle(frame.center().x(), frame.bottom());
    // In a screen pair the first rectangle is the full area and the second the usable one. When no
    // screen holds the middle of the frame's top edge, the first screen is used.
    QRectF visible = screens.first().second;
    for (const auto& [full, usable] : screens) {
        if (full.contains(topMiddle)) {
            visible = usable;
            break;
        }
    }
    // The size is cut down first because the position limits below depend on it.
    const double width = std::min(frame.width(), visible.width());
    const double height = std::min(frame.height(), visible.height());
    // Keeps the frame inside the usable area. With a usable width from 0 to 1440, a frame 400 wide
    // at 1300 moves to 1040, and one at -50 moves to 0. After the shrinking above, both edges can
    // be met at once.
    const double x = std::min(visible.right() - width, std::max(frame.left(), visible.left()));
    const double y = std::min(visible.bottom() - height, std::max(frame.top(), visible.top()));
    return {x, y, width, height};
}

AppModel::WindowPlacement AppModel::defaultWindowPlacement() {
    // Taken out even when it turns out to be too old, so a frame places at most one window.
    const auto asked = std::exchange(m_nextWindowFrame, std::nullopt);
    // A frame asked for 5 seconds ago or more is ignored and the default placement returned, so a
    // window opened much later does not land on it.
    if (!asked || asked->second.msecsTo(now()) >= 5000) {
        return {};
    }
    const auto screens = m_env.screens ? m_env.screens() : QList<std::pair<QRectF, QRectF>>{};
    const QRectF r = fittedFrame(asked->first, screens);
    // QRectF's bottom() is its larger y: the top edge in these coordinates.
    const double top = screens.isEmpty() ? r.bottom() : screens.first().first.bottom();
    // Turns bottom-left coordinates into a distance from the first screen's top edge. On a screen
    // 900 high, a frame from y 200 to y 800 lands at 100. Without screens, top equals the frame's
    // own top edge and the result is 0.
    return {QPointF(r.left(), top - r.bottom()), r.size()};
}

bool AppModel::claimLaunchAutomation() {
    // The first caller gets true and later ones false, so the launch automation is run by one
    // window however many open.
    if (m_launchAutomationClaimed) {
        return false;
    }
    m_launchAutomationClaimed = true;
    emit launchAutomationClaimedChanged();
    return true;
}

std::optional<QString> AppModel::takeStoreLoadNotice() {
    // exchange returns the old flag, so the store's load error is given out on the first call
    // alone. That call uses up the notice even if there was no error.
    if (std::exchange(m_storeLoadNoticeTaken, true)) {
        return std::nullopt;
    }
    return m_store->loadError();
}

// ---- Files ----

void AppModel::openSQLiteFile(const QString& path, const QString& name) {
    // Before the window action is set no window can be made, so the path waits in m_pendingFiles
    // until openSQLFiles routes it.
    if (!openWindowAction) {
        m_pendingFiles.append(path);
        return;
    }
    const QString standardized = standardizedPath(path);
    std::optional<ConnectionProfile> found;
    for (const ConnectionProfile& p : m_store->profiles()) {
        if (isSQLiteProfileOf(p, standardized)) {
            found = p;
            break;
        }
    }
    if (!found) {
        // The file's own profile (and window) however the path reaches it: a link to an
        // open database opened a second window on it.
        const QString real = realPath(path);
        for (const ConnectionProfile& p : m_store->profiles()) {
            if (p.engineValue == DatabaseEngine::sqlite && p.filePath &&
                realPath(*p.filePath) == real) {
                found = p;
                break;
            }
        }
    }
    // A refusal at the call is said once the file's window is in front (an alert over the
    // welcome window went with it when the new window closed it); a queued write's failure
    // comes back later, over that window.
    auto saveFailure = std::make_shared<std::optional<QString>>();
    // Shared pointers, because the failure callback may run after this function has returned.
    // While opened is false a failure is just recorded and told at the end; once it is true the
    // callback tells it itself, so it is said once in either case.
    auto opened = std::make_shared<bool>(false);
    if (!found) {
        ConnectionProfile profile = ConnectionProfile::sqliteFile(standardized, name);
        profile.environment = ConnectionEnvironment::local;
        // It opens for this session only when the file can't take it; the write is queued,
        // so the window's thread never waits for the file's sync, and its failure comes back.
        const auto unsaved = [this, profile, standardized, saveFailure,
                              opened](const QString& message) {
            qCWarning(lcApp()) << "Couldn't save the SQLite connection:" << message;
            // Kept under the same id the window is opened with, so effectiveProfile still resolves
            // it although the store did not take it.
            m_ephemeral.insert(profile.id, {profile, std::nullopt});
            emit ephemeralChanged();
            *saveFailure = message;
            if (*opened) {
                sayNotSaved(standardized, message);
            }
        };
        try {
            m_store->upsert(profile, std::nullopt, ConnectionStore::Write::queued, unsaved);
        } catch (const std::exception& error) {
            // A refusal thrown at the call goes through the same handler as a late one. It runs
            // before openWorkspace, so the unsaved profile is in place when the window asks for
            // it.
            unsaved(QString::fromUtf8(error.what()));
        }
        found = profile;
    }
    if (m_env.presenter) {
        m_env.presenter->noteRecentDocument(path);
    }
    openWorkspace(found->id);
    *opened = true;
    if (*saveFailure) {
        sayNotSaved(standardized, **saveFailure);
    }
}

void AppModel::sayNotSaved(const QString& path, const QString& reason) {
    if (m_env.presenter) {
        m_env.presenter->showAlert(QStringLiteral("“%1” wasn’t added to the saved connections")
                                       .arg(lastPathComponent(path)),
                                   reason + QStringLiteral("\n\nIt opens for this session only."));
    }
}

void AppModel::routeFile(const QString& path, WorkspaceHandle* preferred) {
    // A database opens in a window of its own whatever workspace was preferred. Other files go to
    // the preferred workspace, else to the first live one, and with none an alert asks for a
    // connection.
    if (SQLiteFile::isDatabase(path)) {
        openSQLiteFile(path, QString());
        return;
    }
    WorkspaceHandle* target = preferred;
    if (!target) {
        const auto live = liveWorkspaces();
        if (!live.isEmpty()) {
            target = live.first();
        }
    }
    if (target) {
        target->openFile(path);
        return;
    }
    if (m_env.presenter) {
        m_env.presenter->showAlert(QStringLiteral("Connect to a database to open “") +
                                       lastPathComponent(path) + QStringLiteral("”"),
                                   QStringLiteral("SQL files open in a query tab of a "
                                                  "connection’s window."));
    }
}

void AppModel::openSQLFiles() {
    // The list is emptied before the loop because openSQLiteFile may append to it: while the
    // window action is still unset, databases queue up again for a later call instead of changing
    // the list being walked.
    const QStringList files = std::exchange(m_pendingFiles, {});
    for (const QString& path : files) {
        routeFile(path, nullptr);
    }
}

void AppModel::openChosenFiles(const QStringList& paths, WorkspaceHandle* workspace) {
    for (const QString& path : paths) {
        routeFile(path, workspace);
    }
}

void AppModel::showOpenPanel(WorkspaceHandle* workspace) {
    if (!m_env.presenter) {
        return;
    }
    QPointer<AppModel> self(this);
    // The asking window is held weakly: when it closes first, its files go where files
    // without a window go.
    QPointer<WorkspaceHandle> asker(workspace);
    m_env.presenter->chooseFiles(
        QStringLiteral("Choose a SQLite database, or SQL files to open in query tabs."),
        openPanelContentTypes(), [self, asker](std::optional<QStringList> chosen) {
            if (!chosen || !self) {
                return;
            }
            self->openChosenFiles(*chosen, asker.data());
        });
}

QString AppModel::sampleDatabasePath() const {
    return m_supportDirectory + QStringLiteral("/Samples/Music Store.sqlite");
}

void AppModel::startTask(QCoro::Task<void> task) {
    // Failures are kept in lastError by the tasks themselves; this only keeps none lost.
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        // The task is a parameter and not a capture, so it lives in the coroutine's own frame;
        // captures would vanish with the temporary lambda at the first suspension. QCoro keeps the
        // coroutine running after its returned Task is dropped.
        try {
            co_await std::move(t);
        } catch (const std::exception& error) {
            qCWarning(lcApp()) << "A background task failed:" << error.what();
        }
    }(std::move(task));
}

void AppModel::openSampleDatabase() {
    startTask(openSampleDatabaseTask());
}

QCoro::Task<void> AppModel::openSampleDatabaseTask() {
    const QString database = sampleDatabasePath();
    // An existing sample is opened as it is, with any changes made to it. The script runs only
    // when the file is absent.
    if (QFileInfo::exists(database)) {
        openSQLiteFile(database, QString::fromLatin1(sampleProfileName));
        co_return;
    }
    QFile script(m_env.sampleScriptPath.isEmpty() ? QStringLiteral(":/music-store.sql")
                                                  : m_env.sampleScriptPath);
    if (!script.open(QIODevice::ReadOnly)) {
        if (m_env.presenter) {
            m_env.presenter->beep();
        }
        co_return;
    }
    // Stateless makes a sequence cut off at the end of the file an error instead of something kept
    // for a next call. The text is converted when it is assigned to the QString, so hasError() has
    // to be asked after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString sql = decoder.decode(script.readAll());
    if (decoder.hasError()) {
        if (m_env.presenter) {
            m_env.presenter->beep();
        }
        co_return;
    }
    const auto alive = m_alive;
    try {
        // SQLite creates a missing file but not a missing folder, so the folder comes first.
        // Inside the try, a failure here is shown in the same way as one from the script.
        AppPaths::createPrivateDirectory(QFileInfo(database).absolutePath());
        co_await SQLiteFile::create(database, sql);
    } catch (const std::exception& error) {
        // The model may have been destroyed during the wait, so the flag is tested before
        // lastError and the presenter are used.
        if (!*alive) {
            co_return;
        }
        m_lastError = QString::fromStdString(error.what());
        if (m_env.presenter) {
            m_env.presenter->showError(*m_lastError);
        }
        co_return;
    }
    if (*alive) {
        openSQLiteFile(database, QString::fromLatin1(sampleProfileName));
    }
}

void AppModel::newSQLiteDatabase() {
    if (!m_env.presenter) {
        return;
    }
    QPointer<AppModel> self(this);
    // MatchExtension judges by the name alone, so no file called x.sqlite has to exist. The answer
    // may arrive after the model is gone, hence the weak pointer in the callback.
    m_env.presenter->chooseNewFile(
        QStringLiteral("Untitled.sqlite"), QStringLiteral("Create a new SQLite database."),
        {QMimeDatabase()
             .mimeTypeForFile(QStringLiteral("x.sqlite"), QMimeDatabase::MatchExtension)
             .name()},
        [self](std::optional<QString> path) {
            if (!path || path->isEmpty() || !self) {
                return;
            }
            self->startTask(self->createNewDatabase(*path));
        });
}

QCoro::Task<void> AppModel::createNewDatabase(QString path) {
    const QString standardized = standardizedPath(path);
    const QByteArray native = QFile::encodeName(standardized);
    // Records the message in lastError and shows it. It uses members, so after the wait below it
    // is called only once the alive flag has been checked.
    auto refuse = [this](const QString& message) {
        m_lastError = message;
        if (m_env.presenter) {
            m_env.presenter->showError(message);
        }
    };
    struct stat st {};
    // lstat does not follow links. For a link to a folder S_ISDIR is false, and the unlink below
    // then removes the link itself and leaves the folder and its contents. Nothing suspends
    // between this check and the removal.
    const bool exists = ::lstat(native.constData(), &st) == 0;
    // Replacing a folder would remove everything in it: never.
    if (exists && S_ISDIR(st.st_mode)) {
        refuse(QStringLiteral("“") + lastPathComponent(standardized) +
               QStringLiteral("” is a folder. Choose a file name for the new database."));
        co_return;
    }
    // A database that an open window uses is not pulled from under it.
    for (const auto& session : std::as_const(m_sessions)) {
        if (isSQLiteProfileOf(session->profile(), standardized)) {
            refuse(QStringLiteral("“") + lastPathComponent(standardized) +
                   QStringLiteral("” is open in a window. Close that window first, or choose "
                                  "another name."));
            co_return;
        }
    }
    if (exists) {
        // The old file goes with its journal, write-ahead log and shared memory, so the new
        // database never meets a stale log of the old one.
        ::unlink(native.constData());
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            // SQLite names these files by adding to the full file name, as in "shop.sqlite-wal".
            // They are optional, so a missing one is passed over, and a folder with such a name is
            // left alone.
            const QByteArray companion = native + suffix;
            struct stat cs {};
            if (::lstat(companion.constData(), &cs) == 0 && !S_ISDIR(cs.st_mode)) {
                ::unlink(companion.constData());
            }
        }
    }
    const auto alive = m_alive;
    try {
        // Without a script the database is created empty.
        co_await SQLiteFile::create(standardized, std::nullopt);
    } catch (const std::exception& error) {
        if (!*alive) {
            co_return;
        }
        refuse(QString::fromStdString(error.what()));
        co_return;
    }
    if (*alive) {
        // The path is passed as it was given; openSQLiteFile standardizes it again and adds or
        // finds its profile.
        openSQLiteFile(path, QString());
    }
}

} // namespace velto
