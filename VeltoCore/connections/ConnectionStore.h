#pragma once

#include "VeltoCore/connections/ConnectionFolder.h"
#include "VeltoCore/connections/ConnectionProfile.h"
#include "VeltoCore/connections/SSHSecrets.h"
#include "VeltoCore/connections/SecretCalls.h"
#include "VeltoCore/connections/SecretStore.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

namespace velto {

/// A save that was refused to protect an unreadable connections file of which no backup
/// could be made.
struct ConnectionStoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The user's saved connections and folders, kept in one JSON file (the connections file)
/// with the passwords beside them in a secret store. Main thread only. Memory is the truth:
/// every change rewrites the whole file before it returns, but for markUsed and a queued
/// upsert, whose writes are queued (platform/FileWriteQueue.h) and done before the store goes,
/// before the next save and before the application object goes. Failures are thrown: secret store
/// failures as SecretStoreError, file failures as AppFolderError.
///
/// Hazard: the plain operations that reach the secret store (upsert with a password, remove,
/// duplicate, password, savePassword) wait for it, which for the keyring can be 25 s or an
/// unlock prompt; the window's thread uses their awaited forms (upsertAsync, …), which ask it
/// on the keyring's thread and change the list only once it answered.
class ConnectionStore : public QObject {
    Q_OBJECT

public:
    /// Where a profile is listed.
    struct Favorites {
        bool operator==(const Favorites&) const = default;
    };
    struct Folder {
        QUuid id;
        bool operator==(const Folder&) const = default;
    };
    struct Unfiled {
        bool operator==(const Unfiled&) const = default;
    };
    using Place = std::variant<Favorites, Folder, Unfiled>;
    /// Hash of the case and, for a folder, its id.
    static std::size_t hashPlace(const Place& place, std::size_t seed = 0) noexcept;

    /// "connections.json" in the application folder.
    static QString defaultURL();

    /// Loads the file at once. A missing file is an empty store. A file of which nothing can
    /// be read is moved aside to "<name>.corrupt-<seconds>.json" (copied when it cannot be
    /// moved), and the first change writes a new file; one with unreadable entries is copied
    /// there and its entries kept. Either sets loadError, saying where the copy is. Saves are
    /// refused only while no copy could be made. Text that isn't valid UTF-8 is read with
    /// U+FFFD in place of the bad sequences. Saves keep the keys this version does not know,
    /// at the top level and in profiles, SSH settings and folders.
    ConnectionStore(const QString& fileURL, std::shared_ptr<SecretStore> secrets,
                    QObject* parent = nullptr);
    /// Finishes a queued write.
    ~ConnectionStore() override;

    const QList<ConnectionProfile>& profiles() const { return m_profiles; }
    const QList<ConnectionFolder>& folders() const { return m_folders; }
    /// The message of a failed load; never cleared.
    const std::optional<QString>& loadError() const { return m_loadError; }
    const QString& fileURL() const { return m_fileURL; }
    const std::shared_ptr<SecretStore>& secrets() const { return m_secrets; }

    /// How a change reaches the file: written before the call returns (its failure thrown),
    /// or handed to the file's write queue (written and synced on a pool thread, its failure
    /// logged and handed to the caller's handler on this thread a turn later; a refusal to
    /// write over an unreadable file is still thrown). A queued write that a later save
    /// replaces before it began reports nothing: the later save's outcome is the file's.
    enum class Write { now, queued };

    /// The first profile with the id.
    std::optional<ConnectionProfile> profile(const QUuid& id) const;
    /// Replaces the profile with the same id or appends it; stores or deletes its database
    /// password by its storage; saves as `when` says (`failed` hears of a queued write's
    /// failure, with its message). A secret failure leaves the file unwritten.
    void upsert(const ConnectionProfile& profile, const std::optional<QString>& password,
                Write when = Write::now, std::function<void(const QString&)> failed = {});
    /// Deletes both secrets of the id, then every profile with it, then saves. A secret that
    /// cannot be deleted stops it with SecretDeletionError and the profile stays; a save that
    /// fails puts the profiles back where they were (their secrets stay deleted) and throws.
    void remove(const QUuid& id);
    /// Appends a copy with a new id, " copy" name and its own password; absent when unknown.
    std::optional<ConnectionProfile> duplicate(const QUuid& id);

    Place place(const ConnectionProfile& profile) const;
    /// Profiles listed in the place, in list order.
    QList<ConnectionProfile> profilesInPlace(const Place& place) const;
    /// Moves the profiles into the place, as one run before `before` or after the last
    /// profile already there; saves unless no id matched.
    void move(const QList<QUuid>& ids, const Place& target, const std::optional<QUuid>& before);
    /// Sets or clears (to absent) the favourite mark; always saves.
    void setFavorite(const QList<QUuid>& ids, bool favorite);
    /// Sets or removes the colour; always saves.
    void setColor(const QList<QUuid>& ids, const std::optional<ConnectionColor>& color);

    /// Appends a folder named after the trimmed name (or "New Folder"), made unique with
    /// " 2", " 3", … under a case-insensitive comparison; saves.
    ConnectionFolder addFolder(const std::optional<QString>& name);
    /// Renames to the trimmed name; a blank name or an unknown id does nothing.
    void renameFolder(const QUuid& id, const QString& name);
    /// Saves only when the value changes; a failed write is ignored.
    void setFolderExpanded(const QUuid& id, bool expanded);
    /// Removes the folder and unfiles its profiles (favourites stay favourites); saves.
    void deleteFolder(const QUuid& id);
    /// Moves the folder before another (or to the end); its own id or an unknown id does
    /// nothing.
    void moveFolder(const QUuid& id, const std::optional<QUuid>& before);
    /// Sets lastConnectedAt to now; the file is written on a pool thread, and a failed write
    /// is ignored.
    void markUsed(const QUuid& id);

    /// The stored database password. May throw SecretStoreError.
    std::optional<QString> password(const QUuid& id) const;
    /// Stores the database password of a saved profile; the file is not written.
    void savePassword(const QString& password, const QUuid& id);
    /// The SSH secret of the id, bound to the secret store (not to this store).
    SSHSecrets sshSecrets(const QUuid& id, const QString& label) const;
    /// Whether an SSH secret is stored; a failure reads as no.
    bool hasSSHSecret(const QUuid& id) const;

    /// What the secret store holds for a profile's database password, as the connections
    /// file records it (the profile's "keyringPassword": "none", "empty" or "saved"): unknown
    /// for a profile saved by a build that didn't record it, or when a change of it failed.
    /// Only the store's own writes and deletes set none: a read that finds nothing may be a
    /// locked keyring whose unlock was dismissed.
    enum class SavedPassword { unknown, none, empty, saved };
    SavedPassword savedPassword(const QUuid& id) const;
    /// The database password without asking the secret store, when this run knows it: as the
    /// record says (none: absent, empty: the empty text) or as read or written in this run.
    /// Absent (the outer) when only the secret store can tell.
    std::optional<std::optional<QString>> knownPassword(const QUuid& id) const;
    /// Forgets what this run read, so the next read asks the secret store again.
    void forgetKnownPassword(const QUuid& id);

    // ---- The same, with the secret store asked off the window's thread ----
    // Each asks it through SecretCalls (at once for a store that never waits) and throws what
    // the plain operation throws, or SecretCallStopped when `stop` ended the wait; nothing of
    // the list or the file changed when it throws before the secret store answered.

    /// password, or knownPassword when it knows. A found password is known for the rest of
    /// the run and, on a profile of unknown record, recorded (a queued write).
    QCoro::Task<std::optional<QString>> readPassword(QUuid id,
                                                     std::shared_ptr<SecretCallStop> stop = {});
    /// upsert, its list change and save once the secret store has done its part.
    QCoro::Task<void> upsertAsync(ConnectionProfile profile, std::optional<QString> password,
                                  std::shared_ptr<SecretCallStop> stop = {});
    /// remove: both secrets deleted on the keyring's thread, then the profile.
    QCoro::Task<void> removeAsync(QUuid id);
    /// duplicate: the source's password read and the copy's stored on the keyring's thread.
    QCoro::Task<std::optional<ConnectionProfile>> duplicateAsync(QUuid id);
    /// savePassword.
    QCoro::Task<void> savePasswordAsync(QString password, QUuid id);

signals:
    void profilesChanged();
    /// After remove() took the profile out and saved.
    void profileRemoved(const QUuid& id);
    void foldersChanged();
    void loadErrorChanged();

private:
    void load();
    /// upsert's secret-store part for the list as it stands: none when there is nothing to
    /// ask (no password to store, nothing that can be stored to delete).
    std::function<void()> upsertSecrets(const ConnectionProfile& profile,
                                        const std::optional<QString>& password) const;
    /// upsert's list change, record and save, after its secret-store part succeeded.
    void applyUpsert(const ConnectionProfile& profile, const std::optional<QString>& password,
                     Write when, std::function<void(const QString&)> failed);
    /// remove's secret-store part (SecretDeletionError names the one that stayed).
    std::function<void()> removeSecrets(const QUuid& id) const;
    void applyRemove(const QUuid& id);
    /// knownPassword from the record alone.
    std::optional<std::optional<QString>> recordedPassword(const QUuid& id) const;
    /// Sets the record and what this run knows; saves nothing.
    void record(const QUuid& id, SavedPassword saved, std::optional<QString> known);
    /// Throws when refused; a queued write's failure is logged and handed to `failed`.
    void save(Write when = Write::now, std::function<void(const QString&)> failed = {});
    bool makeBackup(const QByteArray& bytes);
    bool setAside();
    nlohmann::json withKeptKeys(const ConnectionProfile& profile) const;
    Place placeOf(const ConnectionProfile& profile) const;

    QString m_fileURL;
    std::shared_ptr<SecretStore> m_secrets;
    QList<ConnectionProfile> m_profiles;
    QList<ConnectionFolder> m_folders;
    std::optional<QString> m_loadError;

    // Entries of the file that could not be read; written back unchanged after the others
    // so a save never loses them.
    std::vector<nlohmann::json> m_unreadProfiles;
    std::vector<nlohmann::json> m_unreadFolders;
    // Keys of the file that this version does not know, kept for the next save: the
    // envelope's, and those of each profile (and its SSH settings) and folder by id.
    nlohmann::json m_envelopeExtras = nlohmann::json::object();
    struct ProfileExtras {
        nlohmann::json own = nlohmann::json::object();
        nlohmann::json ssh = nlohmann::json::object();
    };
    QHash<QUuid, ProfileExtras> m_profileExtras;
    // Database passwords this run read or wrote, by profile id (never written anywhere).
    QHash<QUuid, std::optional<QString>> m_knownPasswords;
    QHash<QUuid, nlohmann::json> m_folderExtras;

    // When saves are refused, so a file is never replaced before its bytes are safe elsewhere.
    enum class Protection {
        none,
        // Entries were read, but no copy of the file exists: refused until one can be made.
        untilBackup,
        // Nothing could be read, and the file could be neither moved aside nor copied:
        // refused until it can be.
        untilSetAside,
    };
    Protection m_protection = Protection::none;
    QString m_backupPath;
};

} // namespace velto
