/*
 * Keeps the saved connections and folders in memory and mirrors them to one JSON file, while the
 * passwords themselves go to a SecretStore. The constructor loads the file; after that a change
 * edits the lists, emits a signal and has save() rebuild the whole file from memory. What load()
 * can't interpret is held as raw JSON and merged back by save(), and the mark telling whether a
 * profile has a password travels the same way. After a damaged load m_protection holds writing
 * back until the old file is set aside or copied. The asynchronous methods run keyring work
 * through SecretCalls and touch the store again only after checking that it still exists.
 */
#include "VeltoCore/connections/ConnectionStore.h"

#include "VeltoCore/jsonfields/ConnectionReadError.h"
#include "platform/AppPaths.h"
#include "platform/FileWriteQueue.h"
#include "platform/LocalFile.h"

#include <QCollator>
#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

namespace velto {

Q_LOGGING_CATEGORY(lcConnectionStore, "com.dunfeltix.Velto.ConnectionStore")

using json = nlohmann::json;

namespace {

// A failure of the envelope itself: the whole file is unreadable.
struct EnvelopeError {
    // Ends up inside parentheses in the load message, so the texts start in lower case and carry
    // no full stop.
    QString description;
};

// Names a sibling of the file, so that setAside() can rename within one directory. For
// "connections.json" at second 1700000000 the result is "connections.corrupt-1700000000.json". The
// time has whole seconds only, so the name may already be taken; both users of it cope with that.
QString backupLocation(const QString& file) {
    const QFileInfo info(file);
    QString base = info.fileName();
    if (!info.suffix().isEmpty()) {
        // The extra 1 takes the dot along. Only the last suffix goes: "a.b.json" loses five
        // characters and leaves "a.b".
        base.chop(info.suffix().size() + 1);
    }
    return info.dir().filePath(base + QStringLiteral(".corrupt-") +
                               QString::number(QDateTime::currentSecsSinceEpoch()) +
                               QStringLiteral(".json"));
}

// Far beyond any real list of connections; refuses before allocating.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;
// Entries that cannot be read are written back as they were, and writing JSON recurses.
constexpr int kMaxDepth = 200;

// Deepest nesting of arrays and objects, outside strings.
int nestingDepth(const QByteArray& bytes) {
    // Runs on the raw bytes before any parsing, so the text may be malformed. {"a":[1,{"b":"]"}]}
    // gives 3, because the bracket inside the string is skipped. Surplus closers take depth below
    // zero, but the parser refuses such text anyway. Bytes of multi-byte UTF-8 characters are all
    // above the ASCII range and can't be mistaken for quotes or brackets.
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : bytes) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// Reads the whole file; on failure sets the description and gives false.
bool readWhole(const QString& path, QByteArray& bytes, std::optional<QString>& failure) {
    LocalFile::Read read = LocalFile::read(path, kMaxFileSize);
    switch (read.outcome) {
    case LocalFile::Outcome::ok:
        bytes = std::move(read.bytes);
        return true;
    case LocalFile::Outcome::tooLarge:
        failure = QStringLiteral("the file is larger than 64 MB");
        return false;
    case LocalFile::Outcome::notRegular:
        failure = QStringLiteral("it isn’t a regular file");
        return false;
    case LocalFile::Outcome::missing:
    case LocalFile::Outcome::unreadable:
        break;
    }
    // Missing and unreadable files have no wording of their own here and pass on the error that
    // came with the read.
    failure = read.error;
    return false;
}

// The entry messages are sentences; inside parentheses they lose their full stop.
QString withoutFinalStop(QString text) {
    if (text.endsWith(u'.')) {
        text.chop(1);
    }
    return text;
}

// lstat looks at the link itself, so a dangling link still counts as one. A path that can't be
// examined, such as a missing file, gives false.
bool isSymbolicLink(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The object's members whose keys are not among the known ones.
json withoutKeys(const json& object, const std::vector<std::string>& known) {
    // Used to carry foreign keys from load to save. With {"id":1,"x":2} and "id" known, the result
    // is {"x":2}; with nothing foreign it is an empty object, which callers test with empty().
    json rest = json::object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::find(known.begin(), known.end(), it.key()) == known.end()) {
            rest[it.key()] = *it;
        }
    }
    return rest;
}

QString describeParseError(const json::parse_error& e) {
    // The byte position counts in the text handed to the parser. When bad UTF-8 was repaired
    // first, that text can differ in length from the file, since U+FFFD takes three bytes.
    return QStringLiteral("the file isn’t valid JSON at byte %1").arg(e.byte);
}

} // namespace

// Despite the name this is a plain file path, the form the constructor expects, and not a file:
// URL.
QString ConnectionStore::defaultURL() {
    return AppPaths::supportDirectory() + QStringLiteral("/connections.json");
}

ConnectionStore::ConnectionStore(const QString& fileURL, std::shared_ptr<SecretStore> secrets,
                                 QObject* parent)
    : QObject(parent), m_fileURL(fileURL), m_secrets(std::move(secrets)) {
    // A write of another store of the file may still be queued.
    FileWriteQueue::shared().flush(m_fileURL);
    // Nothing can be connected to the signals yet, so whoever creates the store has to ask it for
    // the lists and the load error afterwards.
    load();
}

ConnectionStore::~ConnectionStore() {
    // Queued writes hold a pointer to this store and must be done before it goes. A failure they
    // have already posted to this object is dropped by Qt with the object, so its callback doesn't
    // run.
    FileWriteQueue::shared().flush(m_fileURL);
}

// Ends in one of three ways. A clean read replaces the lists. A partial read (unreadable entries
// or repaired text) also replaces them, but copies the file first. A failed read leaves the lists
// alone and moves the file aside. A missing file is none of these: it returns without an error or
// a signal.
void ConnectionStore::load() {
    const bool isLink = isSymbolicLink(m_fileURL);
    // A dangling link does not "exist", yet a save would write through it.
    if (!isLink && !QFileInfo::exists(m_fileURL)) {
        return;
    }

    QByteArray bytes;
    std::optional<QString> wholeFailure;
    QStringList entryFailures;
    int entryCount = 0;
    bool repairedText = false;

    const bool haveBytes = readWhole(m_fileURL, bytes, wholeFailure);

    QList<ConnectionProfile> profiles;
    QList<ConnectionFolder> folders;
    if (!wholeFailure) {
        try {
            // Checked ahead of the parse, because the limit is there for the later recursive dump
            // of entries that are kept raw.
            if (nestingDepth(bytes) > kMaxDepth) {
                throw EnvelopeError{QStringLiteral("the file is nested too deeply")};
            }
            // One damaged name must not cost every connection: bad sequences read as U+FFFD.
            QByteArray text = bytes;
            // Stateless makes a sequence cut off at the end of the file count as an error instead
            // of being held back for more input.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            // The decoder works lazily: the conversion happens when its result becomes a QString,
            // so hasError() means something only after this line.
            const QString decoded = decoder(bytes);
            if (decoder.hasError()) {
                // The parser throws on invalid UTF-8, which would turn one bad byte into a failure
                // of the whole file. Encoding the decoded text again gives it valid input.
                text = decoded.toUtf8();
                repairedText = true;
            }
            const json envelope = json::parse(text.constData(), text.constData() + text.size());
            if (!envelope.is_object()) {
                throw EnvelopeError{QStringLiteral("the file isn’t a JSON object")};
            }
            auto version = envelope.find("version");
            // Only presence and type are tested here; the number itself isn't compared with
            // anything.
            if (version == envelope.end() || !version->is_number_integer()) {
                throw EnvelopeError{QStringLiteral("the file has no “version” number")};
            }
            auto list = envelope.find("profiles");
            if (list == envelope.end() || !list->is_array()) {
                throw EnvelopeError{QStringLiteral("the file has no “profiles” list")};
            }
            auto folderList = envelope.find("folders");
            // Absent and null both mean no folders. Any other type is refused rather than skipped:
            // "folders" is a known key, so it isn't kept among the extras and the next save would
            // replace the value.
            if (folderList != envelope.end() && !folderList->is_null() && !folderList->is_array()) {
                throw EnvelopeError{QStringLiteral("the file’s “folders” value isn’t a list")};
            }

            // save() starts its envelope from these, so top-level keys unknown here survive a
            // round trip.
            m_envelopeExtras = withoutKeys(envelope, {"version", "profiles", "folders"});
            // One entry that cannot be read must not cost the others: it is set aside and
            // written back as it was.
            for (const json& entry : *list) {
                ++entryCount;
                try {
                    // When this throws, nothing of the entry has been stored yet, so an entry
                    // lands either in the list or among the unread ones and can't be written
                    // twice.
                    ConnectionProfile profile = ConnectionProfile::fromJSON(entry);
                    ProfileExtras extras;
                    extras.own = withoutKeys(entry, ConnectionProfile::jsonKeys());
                    // "ssh" is itself a known key, so the filter above drops it with everything
                    // inside. Unknown keys within the tunnel object therefore need collecting on
                    // their own.
                    if (auto ssh = entry.find("ssh"); ssh != entry.end() && ssh->is_object()) {
                        extras.ssh = withoutKeys(*ssh, SSHTunnelConfig::jsonKeys());
                    }
                    if (!extras.own.empty() || !extras.ssh.empty()) {
                        // savedPassword() looks for its mark in these extras, so this is also how
                        // a mark in the file reaches it. A profile without extras gets no entry
                        // and reads as unknown.
                        m_profileExtras.insert(profile.id, std::move(extras));
                    }
                    profiles.append(std::move(profile));
                } catch (const ConnectionReadError& e) {
                    entryFailures.append(QString::fromStdString(e.what()));
                    m_unreadProfiles.push_back(entry);
                }
            }
            // Tested again because null and absent passed the check above.
            if (folderList != envelope.end() && folderList->is_array()) {
                for (const json& entry : *folderList) {
                    ++entryCount;
                    try {
                        ConnectionFolder folder = ConnectionFolder::fromJSON(entry);
                        json extras = withoutKeys(entry, ConnectionFolder::jsonKeys());
                        if (!extras.empty()) {
                            m_folderExtras.insert(folder.id, std::move(extras));
                        }
                        folders.append(std::move(folder));
                    } catch (const ConnectionReadError& e) {
                        entryFailures.append(QString::fromStdString(e.what()));
                        m_unreadFolders.push_back(entry);
                    }
                }
            }
        } catch (const json::parse_error& e) {
            wholeFailure = describeParseError(e);
        } catch (const EnvelopeError& e) {
            wholeFailure = e.description;
        }
    }
    if (wholeFailure) {
        // Nothing of a file that could not be read is written back.
        m_unreadProfiles.clear();
        m_unreadFolders.clear();
        m_profileExtras.clear();
        m_folderExtras.clear();
        m_envelopeExtras = json::object();
    }

    // Only a fully clean read comes here. It makes no backup, leaves m_protection as it is and
    // signals a list only when it differs from the one held.
    if (!wholeFailure && entryFailures.isEmpty() && !repairedText) {
        if (profiles != m_profiles) {
            m_profiles = std::move(profiles);
            emit profilesChanged();
        }
        if (folders != m_folders) {
            m_folders = std::move(folders);
            emit foldersChanged();
        }
        return;
    }

    // Chosen once and kept. Retries from save() aim at the same name, which lets makeBackup()
    // recognise a copy that an earlier attempt finished.
    m_backupPath = backupLocation(m_fileURL);
    QString message;
    if (wholeFailure) {
        qCCritical(lcConnectionStore, "Failed to load connections: %s",
                   qUtf8Printable(*wholeFailure));
        message = QStringLiteral("Couldn't read saved connections (") + *wholeFailure +
                  QStringLiteral("). ");
        // Nothing of it was read, so it goes aside whole and the first change writes a new
        // file. Left in place, it either refused every later change or lost to the first.
        if (setAside()) {
            // A link is what we own; what it points to may be anything (a copy of a system
            // file), and is never written.
            message += isLink ? QStringLiteral("The link was moved to ") + m_backupPath +
                                    QStringLiteral(", and what it points to is left as it is.")
                              : QStringLiteral("A backup was kept at ") + m_backupPath + u'.';
        } else {
            // From here each save() tries setAside() again before it writes, and throws while that
            // keeps failing.
            m_protection = Protection::untilSetAside;
            message += (isLink ? QStringLiteral("The link couldn't be moved to ")
                               : QStringLiteral("No backup could be made at ")) +
                       m_backupPath +
                       QStringLiteral(", so it is left as it is and changes won't be saved "
                                      "until it can be.");
        }
        m_loadError = message;
        emit loadErrorChanged();
        return;
    }

    // Most of it was read and is written back whole by the next save: a copy is enough.
    const bool backedUp = haveBytes && makeBackup(bytes);
    // The failing variant has no full stop because the protection text below continues the
    // sentence.
    const QString backupNote = backedUp
                                   ? QStringLiteral("A backup was kept at ") + m_backupPath + u'.'
                                   : QStringLiteral("No backup could be made at ") + m_backupPath;
    // The lists are shown even when no backup could be made; only writing is held back.
    m_profiles = std::move(profiles);
    m_folders = std::move(folders);
    emit profilesChanged();
    emit foldersChanged();
    if (!entryFailures.isEmpty()) {
        qCCritical(lcConnectionStore, "Failed to load connections: %s",
                   qUtf8Printable(entryFailures.join(u' ')));
        // The log gets all the messages, the user just the first. With 12 profiles and 2 folders
        // in the file, two of them unreadable, it starts "Couldn't read 2 of 14". The entry's
        // message is appended after the arg() calls, so a percent sign in it isn't taken for a
        // placeholder.
        message = QStringLiteral("Couldn't read %1 of %2 saved connections and folders (")
                      .arg(entryFailures.size())
                      .arg(entryCount) +
                  withoutFinalStop(entryFailures.first()) +
                  QStringLiteral("). They are kept in the file unchanged. ");
    }
    if (repairedText) {
        qCWarning(lcConnectionStore, "Saved connections held text that isn't valid UTF-8");
        message += QStringLiteral("Some saved text wasn't valid UTF-8; the damaged "
                                  "characters read as “\uFFFD”. ");
    }
    message += backupNote;
    if (!backedUp) {
        // Without a copy elsewhere the file is the only one: keep it.
        m_protection = Protection::untilBackup;
        message += QStringLiteral(", so the file is left as it is and changes won't be "
                                  "saved until one can be.");
    }
    m_loadError = message;
    emit loadErrorChanged();
}

// The copy counts only when it is there with the file's bytes: a name taken by something
// else is not our backup.
bool ConnectionStore::makeBackup(const QByteArray& bytes) {
    // A thrown AppFolderError means no backup. A plain false does not yet: whatever stands at the
    // name is then read and accepted if its bytes are identical, as after an earlier attempt.
    try {
        if (AppPaths::createPrivateFile(m_backupPath, bytes)) {
            return true;
        }
    } catch (const AppFolderError& e) {
        qCWarning(lcConnectionStore, "%s", e.what());
        return false;
    }
    const LocalFile::Read existing = LocalFile::read(m_backupPath, kMaxFileSize);
    return existing.outcome == LocalFile::Outcome::ok && existing.bytes == bytes;
}

// Moves the unreadable file (a link as the link itself, never its target) to the backup
// name, else copies a regular file there. A name already taken is never replaced, and what
// is neither a regular file nor a link (a folder, a FIFO) is left alone.
bool ConnectionStore::setAside() {
    // The link test has to come first, because isFile() follows links: a dangling link would fail
    // it although the link itself can be moved.
    const bool link = isSymbolicLink(m_fileURL);
    if (!link && !QFileInfo(m_fileURL).isFile()) {
        return false;
    }
    const QByteArray from = QFile::encodeName(m_fileURL);
    const QByteArray to = QFile::encodeName(m_backupPath);
    // With RENAME_NOREPLACE the check for a taken name and the move are one step, so no other
    // process can create the target in between. The call acts on a link itself, not on its target.
    // A file system without support for the flag fails the call, which leads to the copy below.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    qCWarning(lcConnectionStore, "Couldn’t move the connections file aside: %s",
              std::strerror(errno));
    // Copied, a link's target would still be written through by the next save.
    QByteArray bytes;
    std::optional<QString> failure;
    // After a copy the original stays where it is and is overwritten by the next save. A file over
    // the size limit can't be read, so for it only the rename can succeed.
    return !link && readWhole(m_fileURL, bytes, failure) && makeBackup(bytes);
}

// Reverses the split made in load(): a foreign key "x" taken out of the entry is put back beside
// the profile's own keys. The password mark set by record() gets into the file this way too.
json ConnectionStore::withKeptKeys(const ConnectionProfile& profile) const {
    json object = profile.toJSON();
    const auto extras = m_profileExtras.constFind(profile.id);
    if (extras == m_profileExtras.cend()) {
        return object;
    }
    for (auto it = extras->own.begin(); it != extras->own.end(); ++it) {
        object[it.key()] = *it;
    }
    // The tunnel's foreign keys return only when the profile still has a tunnel, so removing the
    // tunnel leaves them out as well.
    if (auto ssh = object.find("ssh"); ssh != object.end()) {
        for (auto it = extras->ssh.begin(); it != extras->ssh.end(); ++it) {
            (*ssh)[it.key()] = *it;
        }
    }
    return object;
}

void ConnectionStore::save(Write when, std::function<void(const QString&)> failed) {
    // Throws ConnectionStoreError before anything is written when the old file can't be secured or
    // a link leads nowhere. These throws come straight to the caller even for a queued write;
    // callers have changed the lists in memory by then.
    if (m_protection != Protection::none) {
        QByteArray bytes;
        std::optional<QString> failure;
        // exists() follows links and says no for a dangling one, which is still there and still
        // has to be set aside; hence the second test.
        const bool gone = !QFileInfo::exists(m_fileURL) && !isSymbolicLink(m_fileURL);
        // Once the file is gone (moved away or mended by the user) the store may write anew;
        // otherwise once it is safe elsewhere: set aside, or copied where most was read.
        const bool allowed =
            gone || (m_protection == Protection::untilSetAside
                         ? setAside()
                         : readWhole(m_fileURL, bytes, failure) && makeBackup(bytes));
        if (!allowed) {
            throw ConnectionStoreError(("The saved connections weren’t written: “" + m_fileURL +
                                        "” couldn’t be read and is left as it is, since no "
                                        "backup of it could be made at “" +
                                        m_backupPath + "”.")
                                           .toStdString());
        }
        // Lifted before the write, since the old content is now kept elsewhere or gone. If the
        // write itself fails, the next save needn't back up again.
        m_protection = Protection::none;
    }
    // Writing replaces the target of a link; a link that leads nowhere readable is not ours
    // to write through.
    if (isSymbolicLink(m_fileURL) && !QFileInfo(m_fileURL).isFile()) {
        throw ConnectionStoreError(("The saved connections weren’t written: “" + m_fileURL +
                                    "” is a link to no readable file.")
                                       .toStdString());
    }
    // The extras come first and the three known keys are set over them.
    json envelope = m_envelopeExtras;
    envelope["version"] = 1;
    json list = json::array();
    for (const ConnectionProfile& p : m_profiles) {
        list.push_back(withKeptKeys(p));
    }
    // Unread entries go behind the readable ones, so A, damaged, B is written as A, B, damaged.
    // They have no place in m_profiles that could hold their position.
    for (const json& kept : m_unreadProfiles) {
        list.push_back(kept);
    }
    envelope["profiles"] = std::move(list);
    json folderList = json::array();
    for (const ConnectionFolder& f : m_folders) {
        json object = f.toJSON();
        if (const auto extras = m_folderExtras.constFind(f.id); extras != m_folderExtras.cend()) {
            for (auto it = extras->begin(); it != extras->end(); ++it) {
                object[it.key()] = *it;
            }
        }
        folderList.push_back(std::move(object));
    }
    for (const json& kept : m_unreadFolders) {
        folderList.push_back(kept);
    }
    envelope["folders"] = std::move(folderList);
    // The replace handler substitutes invalid UTF-8, where the default would throw and lose the
    // whole save. The text is finished on the calling thread, so a queued write carries a snapshot
    // and doesn't read the lists.
    QByteArray text =
        QByteArray::fromStdString(envelope.dump(2, ' ', false, json::error_handler_t::replace));
    // Every write of the file goes through its queue, so a later save is never overwritten
    // by an earlier one still on its way.
    FileWriteQueue& queue = FileWriteQueue::shared();
    if (when == Write::queued) {
        // The store outlives the write (it flushes the queue as it goes), so the failure can
        // be handed back to its thread.
        queue.enqueue(m_fileURL, [this, path = m_fileURL, text = std::move(text),
                                  failed = std::move(failed)] {
            try {
                AppPaths::writePrivateFile(path, text);
            } catch (const std::exception& e) {
                qCWarning(lcConnectionStore, "%s", e.what());
                if (failed) {
                    // The task runs away from the store's thread, so the callback is posted to it
                    // instead of being called here. The exception ends in this task; a queued
                    // caller hears of it only through failed.
                    QMetaObject::invokeMethod(
                        this, [failed, message = QString::fromUtf8(e.what())] { failed(message); },
                        Qt::QueuedConnection);
                }
            }
        });
        return;
    }
    // Waits for the writes queued before this one, then writes on the calling thread, so that an
    // error reaches the caller as an exception.
    queue.flush(m_fileURL);
    AppPaths::writePrivateFile(m_fileURL, text);
}

// Returns a copy, which stays usable when the list changes afterwards.
std::optional<ConnectionProfile> ConnectionStore::profile(const QUuid& id) const {
    for (const ConnectionProfile& p : m_profiles) {
        if (p.id == id) {
            return p;
        }
    }
    return std::nullopt;
}

std::function<void()> ConnectionStore::upsertSecrets(const ConnectionProfile& profile,
                                                     const std::optional<QString>& password) const {
    // Everything is decided here, on the caller's thread, and the returned function holds only
    // copies and the shared store. It can therefore run on another thread and outlive this object.
    // An empty function means that the keyring isn't needed. Call this before applyUpsert(), which
    // overwrites the mark read below.
    const std::shared_ptr<SecretStore> secrets = m_secrets;
    const QUuid id = profile.id;
    const bool existing = this->profile(id).has_value();
    const SavedPassword saved = savedPassword(id);
    // The keyring first: when it fails, the list stays as it was. A new profile has no
    // secret to delete, and one recorded as holding none needn't ask the keyring.
    const bool mayHoldOne =
        existing && saved != SavedPassword::none && saved != SavedPassword::empty;
    // Keyring storage without a password means that the caller didn't touch it, as when only the
    // name is edited: no branch applies and the stored secret stays.
    if (profile.passwordStorage == PasswordStorage::keychain && password) {
        if (password->isEmpty()) {
            // No password (a trust sign-in) is recorded, not stored: the keyring is asked
            // neither now nor at each connect, where it asked to be unlocked every launch.
            if (!mayHoldOne) {
                return {};
            }
            return [secrets, id] { secrets->deleteSecret(id, SecretKind::database); };
        }
        return [secrets, id, text = *password, label = profile.displayName()] {
            secrets->setSecret(text, id, SecretKind::database, label);
        };
    }
    // The profile no longer keeps its password in the keyring, so one left from before is deleted.
    // This also happens when the mark is unknown, because a secret might be there.
    if (profile.passwordStorage != PasswordStorage::keychain && mayHoldOne) {
        return [secrets, id] { secrets->deleteSecret(id, SecretKind::database); };
    }
    return {};
}

void ConnectionStore::applyUpsert(const ConnectionProfile& profile,
                                  const std::optional<QString>& password, Write when,
                                  std::function<void(const QString&)> failed) {
    // The iterator stays valid through the record() calls below, since these change the extras and
    // the known passwords but not m_profiles.
    auto it = std::find_if(m_profiles.begin(), m_profiles.end(),
                           [&](const ConnectionProfile& p) { return p.id == profile.id; });
    const bool existing = it != m_profiles.end();
    // An existing keyring profile without a given password matches none of the branches and keeps
    // the mark it has.
    if (profile.passwordStorage == PasswordStorage::keychain && password) {
        record(profile.id, password->isEmpty() ? SavedPassword::empty : SavedPassword::saved,
               *password);
    } else if (profile.passwordStorage != PasswordStorage::keychain) {
        record(profile.id, SavedPassword::none, std::nullopt);
    } else if (!existing) {
        // Saved in the keyring, and none given: a new profile holds none.
        record(profile.id, SavedPassword::none, std::nullopt);
    }
    // Replacing in place keeps the profile's position in the list, which is also its position in
    // the file; a new one goes to the end.
    if (existing) {
        *it = profile;
    } else {
        m_profiles.append(profile);
    }
    emit profilesChanged();
    // When this throws, the new profile is already in the list and announced; nothing is rolled
    // back here, unlike in applyRemove().
    save(when, std::move(failed));
}

void ConnectionStore::upsert(const ConnectionProfile& profile,
                             const std::optional<QString>& password, Write when,
                             std::function<void(const QString&)> failed) {
    // Runs the keyring call on this thread and waits for it. If it throws, the list and the file
    // are untouched.
    if (const auto secrets = upsertSecrets(profile, password)) {
        secrets();
    }
    applyUpsert(profile, password, when, std::move(failed));
}

QCoro::Task<void> ConnectionStore::upsertAsync(ConnectionProfile profile,
                                               std::optional<QString> password,
                                               std::shared_ptr<SecretCallStop> stop) {
    // The parameters are taken by value because the coroutine may resume long after the caller's
    // variables are gone. When no keyring work is needed, it goes straight to applyUpsert()
    // without suspending.
    if (auto secrets = upsertSecrets(profile, password)) {
        const QPointer<ConnectionStore> self(this);
        // The profile is stored only once the keyring has answered: a quit before that loses
        // both, which the quit says.
        const QFuture<void> done =
            SecretCalls::run<void>(std::move(secrets), m_secrets->answersAtOnce(), stop,
                                   QStringLiteral("The keyring hasn’t saved the changes to “") +
                                       profile.displayName() + QStringLiteral("” yet"));
        co_await done;
        // The store may have been destroyed while this was suspended; no member may be touched
        // before this check.
        if (!self) {
            co_return;
        }
    }
    applyUpsert(profile, password, Write::now, {});
}

std::function<void()> ConnectionStore::removeSecrets(const QUuid& id) const {
    const auto existing = profile(id);
    // The name is fetched now because an error needs it later, when the function may be running on
    // another thread. An id without a profile is named by the id itself.
    const QString name = existing ? existing->displayName() : id.toString(QUuid::WithoutBraces);
    const bool database =
        savedPassword(id) != SavedPassword::none && savedPassword(id) != SavedPassword::empty;
    return [secrets = m_secrets, id, name, database] {
        // An unknown mark still has the database secret deleted; only "none" and "empty" skip it.
        // No such mark exists for the SSH secret, so that one is deleted without asking. The first
        // failure ends the loop, and the error tells which kind it was and for which profile.
        for (SecretKind kind : {SecretKind::database, SecretKind::ssh}) {
            if (kind == SecretKind::database && !database) {
                continue;
            }
            try {
                secrets->deleteSecret(id, kind);
            } catch (const SecretStoreError& e) {
                throw SecretDeletionError(e, kind, name);
            }
        }
    };
}

void ConnectionStore::applyRemove(const QUuid& id) {
    // QList shares its data until one side changes, so this snapshot costs a real copy only when
    // something is removed.
    const QList<ConnectionProfile> before = m_profiles;
    const auto removed =
        m_profiles.removeIf([&](const ConnectionProfile& p) { return p.id == id; });
    if (removed > 0) {
        emit profilesChanged();
    }
    try {
        save();
    } catch (...) {
        // Unwritten, the file still holds it: it stays listed, as the next launch would show.
        if (removed > 0) {
            m_profiles = before;
            emit profilesChanged();
        }
        throw;
    }
    // Comes after the write, so a removal that is rolled back keeps its known password.
    m_knownPasswords.remove(id);
    if (removed > 0) {
        // Sent only once the file no longer holds the profile. profilesChanged came before the
        // write and may have been taken back.
        emit profileRemoved(id);
    }
}

void ConnectionStore::remove(const QUuid& id) {
    // Secrets first: a profile whose secret could not be deleted stays listed, so the user
    // can try again, and no secret is left behind without its profile.
    removeSecrets(id)();
    applyRemove(id);
}

QCoro::Task<void> ConnectionStore::removeAsync(QUuid id) {
    const QPointer<ConnectionStore> self(this);
    const QFuture<void> done =
        SecretCalls::run<void>(removeSecrets(id), m_secrets->answersAtOnce());
    co_await done;
    if (self) {
        applyRemove(id);
    }
}

namespace {

ConnectionProfile copyOf(const ConnectionProfile& source) {
    ConnectionProfile copy = source;
    copy.id = QUuid::createUuid();
    // An unnamed source borrows its display name; otherwise the copy would be called just " copy".
    // Folder, favourite state and colour are carried over, while the new id gives the copy secrets
    // of its own.
    copy.name =
        (source.name.isEmpty() ? source.displayName() : source.name) + QStringLiteral(" copy");
    copy.createdAt = QDateTime::currentDateTimeUtc();
    copy.lastConnectedAt.reset();
    return copy;
}

} // namespace

std::optional<ConnectionProfile> ConnectionStore::duplicate(const QUuid& id) {
    const auto source = profile(id);
    if (!source) {
        return std::nullopt;
    }
    // What this run read may be stale: only the record spares the keyring.
    const auto known = recordedPassword(id);
    // The outer optional tells whether the record settles the question, the inner one whether
    // there is a password. A record of "none" therefore yields no password here without asking the
    // keyring.
    const std::optional<QString> pw = known ? *known : m_secrets->secret(id, SecretKind::database);
    const ConnectionProfile copy = copyOf(*source);
    upsert(copy, pw);
    return copy;
}

QCoro::Task<std::optional<ConnectionProfile>> ConnectionStore::duplicateAsync(QUuid id) {
    const auto source = profile(id);
    if (!source) {
        co_return std::nullopt;
    }
    const ConnectionProfile copy = copyOf(*source);
    const auto known = recordedPassword(id);
    const bool keychain = copy.passwordStorage == PasswordStorage::keychain;
    // One turn of the keyring's thread reads the source's password and stores the copy's.
    auto copySecret = [secrets = m_secrets, id, known, keychain, copyID = copy.id,
                       label = copy.displayName()]() -> std::optional<QString> {
        const std::optional<QString> pw =
            known ? *known : secrets->secret(id, SecretKind::database);
        if (keychain && pw && !pw->isEmpty()) {
            secrets->setSecret(*pw, copyID, SecretKind::database, label);
        }
        return pw;
    };
    // Known, and nothing of it to store: the keyring isn't asked at all.
    const bool asksKeyring = !known || (keychain && *known && !(*known)->isEmpty());
    const QPointer<ConnectionStore> self(this);
    const QFuture<std::optional<QString>> copied = SecretCalls::run<std::optional<QString>>(
        std::move(copySecret), m_secrets->answersAtOnce() || !asksKeyring);
    const std::optional<QString> pw = co_await copied;
    if (!self) {
        co_return std::nullopt;
    }
    // Not upsert(): the copy's secret was already stored by copySecret, and upsert() would send it
    // to the keyring again.
    applyUpsert(copy, pw, Write::now, {});
    co_return copy;
}

std::size_t ConnectionStore::hashPlace(const Place& place, std::size_t seed) noexcept {
    seed = ::qHash(place.index(), seed);
    // Two folders share the variant index, so the id has to tell them apart. For the other places
    // the index is enough.
    if (const auto* folder = std::get_if<Folder>(&place)) {
        seed = ::qHash(folder->id, seed);
    }
    return seed;
}

ConnectionStore::Place ConnectionStore::placeOf(const ConnectionProfile& p) const {
    // Being a favourite wins over the folder, so a favourite with a folderID is listed under the
    // favourites only. An id that matches no folder, for instance one whose entry couldn't be
    // read, counts as unfiled while the profile keeps the id.
    if (p.isFavorite()) {
        return Favorites{};
    }
    if (p.folderID) {
        for (const ConnectionFolder& f : m_folders) {
            if (f.id == *p.folderID) {
                return Folder{f.id};
            }
        }
    }
    return Unfiled{};
}

ConnectionStore::Place ConnectionStore::place(const ConnectionProfile& profile) const {
    return placeOf(profile);
}

// The result follows the order of m_profiles; places have no order of their own.
QList<ConnectionProfile> ConnectionStore::profilesInPlace(const Place& place) const {
    QList<ConnectionProfile> result;
    for (const ConnectionProfile& p : m_profiles) {
        if (placeOf(p) == place) {
            result.append(p);
        }
    }
    return result;
}

void ConnectionStore::move(const QList<QUuid>& ids, const Place& target,
                           const std::optional<QUuid>& before) {
    // Both parts keep the order of the list, whatever the order of ids. Moving [D, A] before C in
    // A B C D gives moved A D and remaining B C; the index is 1 and the result B A D C.
    QList<ConnectionProfile> moved, remaining;
    for (const ConnectionProfile& p : m_profiles) {
        if (!ids.contains(p.id)) {
            remaining.append(p);
            continue;
        }
        ConnectionProfile m = p;
        if (const auto* folder = std::get_if<Folder>(&target)) {
            m.favorite.reset();
            m.folderID = folder->id;
        } else if (std::holds_alternative<Favorites>(target)) {
            // The folderID is left alone, so a profile that later stops being a favourite through
            // setFavorite() returns to its folder.
            m.favorite = true;
        } else {
            m.favorite.reset();
            m.folderID.reset();
        }
        moved.append(m);
    }
    if (moved.isEmpty()) {
        return;
    }

    qsizetype index = -1;
    if (before) {
        for (qsizetype i = 0; i < remaining.size(); ++i) {
            if (remaining[i].id == *before) {
                index = i;
                break;
            }
        }
    }
    // Reached without before, or when before names no remaining profile, for instance one that is
    // itself being moved. The group then goes right behind the last profile of the target place,
    // or to the end of the list if that place is empty.
    if (index < 0) {
        index = remaining.size();
        for (qsizetype i = remaining.size() - 1; i >= 0; --i) {
            if (placeOf(remaining[i]) == target) {
                index = i + 1;
                break;
            }
        }
    }
    for (qsizetype i = 0; i < moved.size(); ++i) {
        // Each insertion shifts the rest by one; adding i keeps the moved profiles in their order.
        remaining.insert(index + i, moved[i]);
    }
    m_profiles = std::move(remaining);
    emit profilesChanged();
    save();
}

void ConnectionStore::setFavorite(const QList<QUuid>& ids, bool favorite) {
    // Changes only the flag: position and folderID stay, so clearing it puts a profile back in its
    // folder. move() clears the folder too when the target is unfiled.
    for (ConnectionProfile& p : m_profiles) {
        if (ids.contains(p.id)) {
            p.setFavorite(favorite);
        }
    }
    emit profilesChanged();
    save();
}

void ConnectionStore::setColor(const QList<QUuid>& ids,
                               const std::optional<ConnectionColor>& color) {
    for (ConnectionProfile& p : m_profiles) {
        if (ids.contains(p.id)) {
            // An absent colour clears the one set before.
            p.color = color;
        }
    }
    emit profilesChanged();
    save();
}

ConnectionFolder ConnectionStore::addFolder(const std::optional<QString>& name) {
    // A name of blanks only is treated like no name at all.
    QString base = name ? name->trimmed() : QString();
    if (base.isEmpty()) {
        base = QStringLiteral("New Folder");
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    auto taken = [&](const QString& candidate) {
        return std::any_of(m_folders.cbegin(), m_folders.cend(), [&](const ConnectionFolder& f) {
            return collator.compare(f.name, candidate) == 0;
        });
    };
    QString candidate = base;
    // Counting starts at 2, because the plain name stands for the first. With "New Folder" and
    // "new folder 2" present the result is "New Folder 3", as case is ignored.
    for (int counter = 2; taken(candidate); ++counter) {
        candidate = base + u' ' + QString::number(counter);
    }

    ConnectionFolder folder{QUuid::createUuid(), candidate, true};
    m_folders.append(folder);
    emit foldersChanged();
    save();
    return folder;
}

void ConnectionStore::renameFolder(const QUuid& id, const QString& name) {
    auto it = std::find_if(m_folders.begin(), m_folders.end(),
                           [&](const ConnectionFolder& f) { return f.id == id; });
    const QString trimmed = name.trimmed();
    // Blank names are ignored without a signal. Taken names aren't looked for here; folders are
    // told apart by id, so two may bear the same name.
    if (it == m_folders.end() || trimmed.isEmpty()) {
        return;
    }
    it->name = trimmed;
    emit foldersChanged();
    save();
}

void ConnectionStore::setFolderExpanded(const QUuid& id, bool expanded) {
    auto it = std::find_if(m_folders.begin(), m_folders.end(),
                           [&](const ConnectionFolder& f) { return f.id == id; });
    // An unchanged state causes neither a signal nor a write.
    if (it == m_folders.end() || it->isExpanded == expanded) {
        return;
    }
    it->isExpanded = expanded;
    emit foldersChanged();
    try {
        save();
    } catch (const std::exception& e) {
        // The failure is only logged. Memory keeps the new state, and the next save that succeeds
        // writes it.
        qCWarning(lcConnectionStore, "Couldn’t save a folder’s expansion: %s", e.what());
    }
}

void ConnectionStore::deleteFolder(const QUuid& id) {
    if (m_folders.removeIf([&](const ConnectionFolder& f) { return f.id == id; }) > 0) {
        emit foldersChanged();
    }
    bool changed = false;
    // The folder's profiles aren't deleted: they lose the reference and become unfiled, or stay
    // among the favourites. An absent folderID doesn't compare equal to any id.
    for (ConnectionProfile& p : m_profiles) {
        if (p.folderID == id) {
            p.folderID.reset();
            changed = true;
        }
    }
    if (changed) {
        emit profilesChanged();
    }
    save();
}

void ConnectionStore::moveFolder(const QUuid& id, const std::optional<QUuid>& before) {
    if (before && *before == id) {
        return;
    }
    auto it = std::find_if(m_folders.cbegin(), m_folders.cend(),
                           [&](const ConnectionFolder& f) { return f.id == id; });
    if (it == m_folders.cend()) {
        return;
    }
    // Copied before the removal, which invalidates the iterator.
    const ConnectionFolder folder = *it;
    m_folders.removeIf([&](const ConnectionFolder& f) { return f.id == id; });
    // The target is looked up after the removal, so the index needs no correction. Moving F1
    // before F3 in F1 F2 F3 leaves F2 F3, finds index 1 and gives F2 F1 F3. Without a match the
    // folder goes to the end.
    qsizetype index = m_folders.size();
    if (before) {
        for (qsizetype i = 0; i < m_folders.size(); ++i) {
            if (m_folders[i].id == *before) {
                index = i;
                break;
            }
        }
    }
    m_folders.insert(index, folder);
    emit foldersChanged();
    save();
}

void ConnectionStore::markUsed(const QUuid& id) {
    auto it = std::find_if(m_profiles.begin(), m_profiles.end(),
                           [&](const ConnectionProfile& p) { return p.id == id; });
    if (it == m_profiles.end()) {
        return;
    }
    it->lastConnectedAt = QDateTime::currentDateTimeUtc();
    emit profilesChanged();
    try {
        // Written on a pool thread: its sync took up to 13 ms, on the turn a window opens.
        save(Write::queued);
    } catch (const std::exception& e) {
        // Sees only what save() throws before queuing, such as a file still under protection. A
        // failed write is logged by the queued task itself.
        qCWarning(lcConnectionStore, "Couldn’t save the last use of a connection: %s", e.what());
    }
}

std::optional<QString> ConnectionStore::password(const QUuid& id) const {
    // Goes to the store directly, past both the mark and the passwords known in this run, and
    // records nothing; readPassword() is the one that uses them.
    return m_secrets->secret(id, SecretKind::database);
}

void ConnectionStore::savePassword(const QString& password, const QUuid& id) {
    const auto p = profile(id);
    if (!p) {
        // Without this an unknown id would leave a secret that belongs to no profile.
        return;
    }
    m_secrets->setSecret(password, id, SecretKind::database, p->displayName());
    // Changes the mark in memory only; it reaches the file with the next save.
    record(id, password.isEmpty() ? SavedPassword::empty : SavedPassword::saved, password);
}

QCoro::Task<void> ConnectionStore::savePasswordAsync(QString password, QUuid id) {
    const auto p = profile(id);
    if (!p) {
        co_return;
    }
    const QPointer<ConnectionStore> self(this);
    const QFuture<void> saved = SecretCalls::run<void>(
        [secrets = m_secrets, password, id, label = p->displayName()] {
            secrets->setSecret(password, id, SecretKind::database, label);
        },
        m_secrets->answersAtOnce(), {},
        QStringLiteral("The keyring hasn’t saved the password for “") + p->displayName() +
            QStringLiteral("” yet"));
    co_await saved;
    if (!self) {
        co_return;
    }
    // Read after the wait, because another call may have changed the mark in the meantime.
    const SavedPassword before = savedPassword(id);
    record(id, password.isEmpty() ? SavedPassword::empty : SavedPassword::saved, password);
    // The file holds only the mark, so replacing one non-empty password by another ("saved" to
    // "saved") needs no write. The profile may also have been removed during the wait.
    if (before != savedPassword(id) && profile(id)) {
        try {
            save(Write::queued);
        } catch (const std::exception& e) {
            qCWarning(lcConnectionStore, "Couldn’t record a saved password: %s", e.what());
        }
    }
}

QCoro::Task<std::optional<QString>>
ConnectionStore::readPassword(QUuid id, std::shared_ptr<SecretCallStop> stop) {
    // Answers from what this run has learned, then from the mark, and only then turns to the
    // keyring. A known absence of a password is an answer too: known is set while its content is
    // empty.
    if (const auto known = knownPassword(id)) {
        co_return *known;
    }
    const QPointer<ConnectionStore> self(this);
    const QFuture<std::optional<QString>> reading = SecretCalls::run<std::optional<QString>>(
        [secrets = m_secrets, id] { return secrets->secret(id, SecretKind::database); },
        m_secrets->answersAtOnce(), std::move(stop));
    const std::optional<QString> found = co_await reading;
    if (!self || !found) {
        // Nothing found is never recorded: it may be a locked keyring whose unlock was
        // dismissed, and the next read asks again.
        co_return found;
    }
    const SavedPassword before = savedPassword(id);
    record(id, found->isEmpty() ? SavedPassword::empty : SavedPassword::saved, *found);
    if (before == SavedPassword::unknown && profile(id)) {
        // A profile of an older build learns what it holds, so the next launch needn't ask
        // for an empty one.
        try {
            save(Write::queued);
        } catch (const std::exception& e) {
            qCWarning(lcConnectionStore, "Couldn’t record a saved password: %s", e.what());
        }
    }
    co_return found;
}

namespace {

// Stored among the profile's extra keys with the value "none", "empty" or "saved". Under another
// name, marks already in files would no longer be found and those profiles would read as unknown.
constexpr const char* kSavedPasswordKey = "keyringPassword";

} // namespace

// A missing mark, a wrong type or an unfamiliar text all give unknown, which makes the callers ask
// the keyring rather than trust a guess.
ConnectionStore::SavedPassword ConnectionStore::savedPassword(const QUuid& id) const {
    const auto extras = m_profileExtras.constFind(id);
    if (extras == m_profileExtras.cend()) {
        return SavedPassword::unknown;
    }
    const auto value = extras->own.find(kSavedPasswordKey);
    if (value == extras->own.end() || !value->is_string()) {
        return SavedPassword::unknown;
    }
    const std::string& text = value->get_ref<const std::string&>();
    if (text == "none") {
        return SavedPassword::none;
    }
    if (text == "empty") {
        return SavedPassword::empty;
    }
    if (text == "saved") {
        return SavedPassword::saved;
    }
    return SavedPassword::unknown;
}

std::optional<std::optional<QString>> ConnectionStore::knownPassword(const QUuid& id) const {
    // The value from this run comes first, since it can hold the password text, while a mark of
    // "saved" only says that there is one.
    if (const auto it = m_knownPasswords.constFind(id); it != m_knownPasswords.cend()) {
        return *it;
    }
    return recordedPassword(id);
}

std::optional<std::optional<QString>> ConnectionStore::recordedPassword(const QUuid& id) const {
    switch (savedPassword(id)) {
    case SavedPassword::none:
        // Known to have no password: the outer optional is set and the inner one is empty. A bare
        // nullopt, as returned at the end, would say that the keyring has to be asked.
        return std::optional<QString>();
    case SavedPassword::empty:
        // Known to be the empty password, which differs from having none.
        return std::optional<QString>(QString());
    case SavedPassword::unknown:
    case SavedPassword::saved:
        break;
    }
    return std::nullopt;
}

void ConnectionStore::forgetKnownPassword(const QUuid& id) {
    // Drops only the value of this run. With a mark of "saved" the next read asks the keyring,
    // while "none" and "empty" go on answering from the mark.
    m_knownPasswords.remove(id);
}

void ConnectionStore::record(const QUuid& id, SavedPassword saved, std::optional<QString> known) {
    // Updates two things together: the mark, which goes into the file, and the value, which stays
    // in memory. The password text isn't put into the JSON. This doesn't save, so the caller
    // decides when the mark is written.
    json& own = m_profileExtras[id].own;
    switch (saved) {
    case SavedPassword::unknown:
        own.erase(kSavedPasswordKey);
        break;
    case SavedPassword::none:
        own[kSavedPasswordKey] = "none";
        break;
    case SavedPassword::empty:
        own[kSavedPasswordKey] = "empty";
        break;
    case SavedPassword::saved:
        own[kSavedPasswordKey] = "saved";
        break;
    }
    m_knownPasswords.insert(id, std::move(known));
}

SSHSecrets ConnectionStore::sshSecrets(const QUuid& id, const QString& label) const {
    // The three functions share ownership of the secret store and don't capture this, so they can
    // outlive the connection store.
    std::shared_ptr<SecretStore> store = m_secrets;
    const bool atOnce = store->answersAtOnce();
    SSHSecrets s;
    s.load = [store, id, atOnce] {
        return SecretCalls::run<std::optional<QString>>(
            [store, id]() -> std::optional<QString> {
                try {
                    return store->secret(id, SecretKind::ssh);
                } catch (const std::exception&) {
                    // A failing keyring reads like a missing secret, so the caller of load gets an
                    // empty answer instead of an exception.
                    return std::nullopt;
                }
            },
            atOnce);
    };
    // Nobody waits for this result, so an error has nowhere to go but the log.
    s.save = [store, id, label, atOnce](const QString& secret) {
        SecretCalls::run<void>(
            [store, id, label, secret] {
                try {
                    store->setSecret(secret, id, SecretKind::ssh, label);
                } catch (const std::exception& e) {
                    qCWarning(lcConnectionStore, "Couldn’t keep an SSH secret: %s", e.what());
                }
            },
            atOnce);
    };
    s.forget = [store, id, atOnce]() {
        SecretCalls::run<void>(
            [store, id] {
                try {
                    store->deleteSecret(id, SecretKind::ssh);
                } catch (const std::exception& e) {
                    qCWarning(lcConnectionStore, "Couldn’t forget an SSH secret: %s", e.what());
                }
            },
            atOnce);
    };
    return s;
}

bool ConnectionStore::hasSSHSecret(const QUuid& id) const {
    try {
        // Asks the keyring on the calling thread. False can also mean that the keyring couldn't
        // answer, so it doesn't prove that there is no secret.
        return m_secrets->secret(id, SecretKind::ssh).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace velto
