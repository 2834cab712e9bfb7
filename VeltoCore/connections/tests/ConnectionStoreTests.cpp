/*
 * Exercises the connection store against real files in a temporary folder, with a secret store in
 * memory whose calls can be made to fail. The usual path is to open a store, change it, and then
 * look at the bytes on disk or open a second store, which stands for the next launch. Much of it
 * guards the user's data: unreadable files are set aside, unknown keys are kept, and a failing
 * keyring changes nothing half-way. The later tests cover writes queued on the thread pool, where
 * the order against direct saves matters, and the record that spares needless keyring reads.
 */
#include "VeltoCore/connections/ConnectionStore.h"
#include "VeltoCore/connections/InMemorySecretStore.h"
#include "platform/FileWriteQueue.h"
#include "testsupport/ChildRun.h"
#include "testsupport/PoolHold.h"
#include "testsupport/RunTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

using namespace velto;
using json = nlohmann::json;

namespace {

// Gives the same empty result for an absent file and an empty one, so a test that must tell them
// apart checks for existence as well.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the folder on the way and replaces earlier content. The file is closed when the function
// returns, so a store opened next sees all the bytes. A failed assertion ends this helper and not
// the calling test, though it still marks the test as failed.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Follows links, so for a link it reports the mode of the target. The mask keeps the nine
// permission bits; 0 for a path that cannot be examined differs from each mode expected here.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// The creation time is fixed but has 678 milliseconds, so files written from it show that
// fractions are dropped. The host, user and database are filled in because the display name is
// built from them when the name is empty.
ConnectionProfile makeProfile(const QString& name,
                              PasswordStorage storage = PasswordStorage::keychain) {
    ConnectionProfile p;
    p.id = QUuid::createUuid();
    p.name = name;
    p.host = "db.example.com";
    p.port = 5432;
    p.user = "app";
    p.database = "main";
    p.passwordStorage = storage;
    p.createdAt = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
    return p;
}

// Keeps the list's order, so comparing the result checks the position of the profiles as well as
// their presence.
QStringList names(const QList<ConnectionProfile>& profiles) {
    QStringList out;
    for (const auto& p : profiles) {
        out << p.name;
    }
    return out;
}

// A secret store whose calls fail on demand, for the fault paths.
class FlakySecretStore : public SecretStore {
public:
    // Counts before it may fail, so an attempt that throws is counted too. The tests that forbid
    // asking the keyring depend on this.
    std::optional<QString> secret(const QUuid& id, SecretKind kind) override {
        ++reads;
        if (failReads) {
            throw SecretStoreError(-25293, "The keyring is locked");
        }
        return inner.secret(id, kind);
    }
    void setSecret(const QString& s, const QUuid& id, SecretKind kind,
                   const QString& label) override {
        // A refused write leaves both the label and the inner store as they were.
        if (failWrites) {
            throw SecretStoreError(-25293, "The keyring is locked");
        }
        lastLabel = label;
        inner.setSecret(s, id, kind, label);
    }
    void deleteSecret(const QUuid& id, SecretKind kind) override {
        // One kind can fail while the other still works, which shows what happens between the two
        // deletions of a profile. The message is left empty, so the error text has to fall back to
        // the status number.
        if (failDeleteOf && *failDeleteOf == kind) {
            throw SecretStoreError(-25293, "");
        }
        inner.deleteSecret(id, kind);
    }
    // In memory: its calls run where they are made.
    bool answersAtOnce() const override { return true; }
    // Open to the tests so that they can plant or inspect secrets without raising the read count
    // or meeting the failure switches.
    InMemorySecretStore inner;
    int reads = 0;
    bool failReads = false;
    bool failWrites = false;
    std::optional<SecretKind> failDeleteOf;
    QString lastLabel;
};

using test::ChildRun;
using test::PoolHold;
using test::runThisTestInAChild;

// Parsing throws on an empty text, so a file that does not exist ends the test with a failure
// instead of passing as an empty document.
json fileJSON(const QString& path) {
    return json::parse(readFile(path).toStdString());
}

// One secret store is shared by all stores a test opens, as one keyring is shared by successive
// launches. The file lies in a subfolder that does not exist at first, so the store has to create
// it. The temporary folder is removed with the fixture.
struct StoreTest : ::testing::Test {
    QTemporaryDir dir;
    std::shared_ptr<FlakySecretStore> secrets = std::make_shared<FlakySecretStore>();
    QString path() const { return dir.path() + "/Velto/connections.json"; }
    // Loading happens in the constructor: the profiles and any load error can be asked for as soon
    // as this returns.
    std::unique_ptr<ConnectionStore> open() {
        return std::make_unique<ConnectionStore>(path(), secrets);
    }
    // Folders are left out by the filter, so folders placed on backup names to block them are not
    // counted as backups.
    QStringList backups() const {
        // System: a link set aside may lead nowhere.
        return QDir(dir.path() + "/Velto")
            .entryList({"connections.corrupt-*.json"}, QDir::Files | QDir::System);
    }
};

} // namespace

// Opening alone must not write: the file appears with the first change. The modes keep the file
// and its folder private to the user, because the file names servers and accounts.
TEST_F(StoreTest, MissingFileStartsEmptyAndFirstChangeCreatesPrivateFile) {
    auto store = open();
    EXPECT_TRUE(store->profiles().isEmpty());
    EXPECT_TRUE(store->folders().isEmpty());
    EXPECT_FALSE(store->loadError());
    EXPECT_FALSE(QFile::exists(path()));

    store->upsert(makeProfile("A"), std::nullopt);
    EXPECT_TRUE(QFile::exists(path()));
    EXPECT_EQ(modeOf(path()), 0600u);
    EXPECT_EQ(modeOf(dir.path() + "/Velto"), 0700u);
}

TEST_F(StoreTest, WritesReadsAndWritesAgainByteIdentically) {
    {
        // The inner block destroys this store before the file is read, so what follows rests on
        // the disk alone.
        auto store = open();
        ConnectionProfile a = makeProfile("Zeta");
        a.ssh = SSHTunnelConfig{"bastion", 22, "jump", std::nullopt, true};
        a.extraParameters = {{"b", "2"}, {"a", "1"}};
        a.lastConnectedAt = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 500), Qt::UTC);
        store->upsert(a, std::nullopt);
        store->upsert(makeProfile("Alpha"), std::nullopt);
        const auto folder = store->addFolder(QString("Work"));
        store->move({a.id}, ConnectionStore::Folder{folder.id}, std::nullopt);
    }
    const QByteArray first = readFile(path());
    const json doc = json::parse(first.toStdString());
    EXPECT_EQ(doc["version"], 1);
    // Moving Zeta into the empty folder put it at the end; the list is never sorted.
    EXPECT_EQ(doc.at("profiles").at(0).at("name"), "Alpha");
    EXPECT_EQ(doc.at("profiles").at(1).at("name"), "Zeta");
    EXPECT_EQ(doc.at("profiles").at(1).at("createdAt"), "2024-01-02T03:04:05Z");
    EXPECT_EQ(doc.at("profiles").at(1).at("lastConnectedAt"), "2024-05-06T07:08:09Z");
    EXPECT_TRUE(first.contains("\n  \"folders\""));
    // Sorted keys and fixed indentation make the bytes depend on the content and not on the order
    // of the changes, which the byte comparison below needs.
    EXPECT_LT(first.indexOf("\"folders\""), first.indexOf("\"profiles\"")) << "sorted keys";
    EXPECT_LT(first.indexOf("\"profiles\""), first.indexOf("\"version\""));

    auto again = open();
    EXPECT_FALSE(again->loadError());
    ASSERT_EQ(again->profiles().size(), 2);
    // The empty id list matches no profile but still forces a save. Without it the comparison
    // would look at the file nobody had rewritten.
    again->setFavorite({}, true); // saves with nothing changed
    EXPECT_EQ(readFile(path()), first);
}

// A whole number is enough as a version, and the folders may be absent or null. The next save
// writes version 1 and an empty folder list whatever was read, so the file settles on one form.
TEST_F(StoreTest, EnvelopeWithoutFoldersAndOtherVersions) {
    struct Row {
        const char* name;
        const char* text;
    } rows[] = {
        {"version 1, no folders", R"({"version": 1, "profiles": []})"},
        {"version 2", R"({"version": 2, "profiles": [], "folders": []})"},
        {"version 0", R"({"version": 0, "profiles": []})"},
        {"null folders", R"({"version": 1, "profiles": [], "folders": null})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(path(), row.text);
        auto store = open();
        EXPECT_FALSE(store->loadError());
        EXPECT_TRUE(store->profiles().isEmpty());
        store->setColor({}, std::nullopt);
        const json doc = json::parse(readFile(path()).toStdString());
        EXPECT_EQ(doc["version"], 1);
        EXPECT_EQ(doc["folders"], json::array());
    }
}

TEST_F(StoreTest, UnreadableFileIsSetAsideAndTheFirstChangeWritesANewOne) {
    // The unreadable file stayed in place and every later save was refused, so connections
    // added after it were gone at the next launch.
    struct Row {
        const char* name;
        QByteArray text;
        // The text expected in brackets in the message. A position counts from 1 and points just
        // past a text that ends too early: the truncated row is 28 bytes long, so it names byte
        // 29, and the empty file names byte 1.
        const char* reason;
    } rows[] = {
        {"no version", R"({"profiles": []})", "the file has no “version” number"},
        {"version as text", R"({"version": "1", "profiles": []})",
         "the file has no “version” number"},
        {"fractional version", R"({"version": 1.5, "profiles": []})",
         "the file has no “version” number"},
        {"no profiles", R"({"version": 1})", "the file has no “profiles” list"},
        {"profiles not a list", R"({"version": 1, "profiles": {"a": 1}})",
         "the file has no “profiles” list"},
        {"folders not a list", R"({"version": 1, "profiles": [], "folders": {}})",
         "the file’s “folders” value isn’t a list"},
        {"truncated JSON", R"({"version": 1, "profiles": [)",
         "the file isn’t valid JSON at byte 29"},
        {"empty", "", "the file isn’t valid JSON at byte 1"},
        {"binary", QByteArray("\x00\xff\xfe\x89PNG\r\n\x1a\n", 10), "the file isn’t valid JSON"},
        {"not an object", "[1,2]", "the file isn’t a JSON object"},
        {"deeply nested", QByteArray(5000, '[') + QByteArray(5000, ']'),
         "the file is nested too deeply"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the backup of the previous row, since each row expects exactly one.
        QDir(dir.path() + "/Velto").removeRecursively();
        writeFile(path(), row.text);
        ConnectionProfile added = makeProfile("Added");
        {
            auto store = open();
            ASSERT_TRUE(store->loadError());
            const QString message = *store->loadError();
            ASSERT_EQ(backups().size(), 1);
            const QString backup = dir.path() + "/Velto/" + backups().first();
            EXPECT_TRUE(
                message.startsWith(QString("Couldn't read saved connections (") + row.reason))
                << message.toStdString();
            EXPECT_TRUE(message.endsWith("). A backup was kept at " + backup + "."))
                << message.toStdString();
            // The backup has to hold the original bytes, including those that are not text, so
            // that something can still be recovered from it by hand.
            EXPECT_EQ(readFile(backup), row.text);
            EXPECT_FALSE(QFileInfo::exists(path())) << "moved aside, not copied";
            EXPECT_TRUE(store->profiles().isEmpty());

            // Saving is allowed again because the unreadable file is no longer at the path. The
            // new file starts from an empty list and must be private.
            store->upsert(added, std::nullopt);
            EXPECT_EQ(modeOf(path()), 0600u);
        }
        // The next launch reads the new file and has nothing to say.
        auto again = open();
        EXPECT_FALSE(again->loadError());
        EXPECT_EQ(names(again->profiles()), QStringList({"Added"}));
        // Still one backup with the same bytes: the second launch neither makes another nor
        // touches the first.
        ASSERT_EQ(backups().size(), 1);
        EXPECT_EQ(readFile(dir.path() + "/Velto/" + backups().first()), row.text);
    }
}

TEST_F(StoreTest, UnreadableFileThatCannotBeSetAsideIsNeverOverwritten) {
    // Used to say "A backup was kept" without looking, and the first save then replaced the
    // only copy of the user's connections.
    const QByteArray broken = "{ not json";
    writeFile(path(), broken);
    // Occupy the backup names of the next seconds with folders, so the file can be neither
    // moved nor copied there.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Thirty names, one for each second from now on, leave the store enough time to reach its
    // backup attempt while the name it would choose is still taken.
    QStringList blockers;
    for (qint64 s = now; s < now + 30; ++s) {
        blockers << dir.path() + "/Velto/connections.corrupt-" + QString::number(s) + ".json";
        QDir().mkpath(blockers.last());
    }
    auto store = open();
    ASSERT_TRUE(store->loadError());
    const QString message = *store->loadError();
    EXPECT_FALSE(message.contains("A backup was kept")) << message.toStdString();
    EXPECT_TRUE(message.contains("No backup could be made")) << message.toStdString();
    EXPECT_TRUE(message.endsWith("left as it is and changes won't be saved until it can be."))
        << message.toStdString();

    // The call throws because nothing could be written, but the profile stays in memory. The lines
    // below rely on that: they take the first profile of the list, and a later save writes it.
    EXPECT_THROW(store->upsert(makeProfile("New"), std::nullopt), ConnectionStoreError);
    EXPECT_EQ(readFile(path()), broken);
    store->setFolderExpanded(QUuid::createUuid(), false); // ignores failures, still no write
    store->markUsed(store->profiles().first().id);
    EXPECT_EQ(readFile(path()), broken);

    // Once it can be set aside, the next change does so and writes what was kept in memory.
    for (const QString& b : blockers) {
        QDir(b).removeRecursively();
    }
    // A change that names no profile is enough to try again. The broken file is set aside first
    // and the new one written after it, so at no point is the only copy lost.
    store->setColor({}, std::nullopt);
    EXPECT_EQ(names(open()->profiles()), QStringList({"New"}));
    ASSERT_EQ(backups().size(), 1);
    EXPECT_EQ(readFile(dir.path() + "/Velto/" + backups().first()), broken);
}

TEST_F(StoreTest, WhatIsNoFileIsLeftAloneAndNeverWrittenOver) {
    // A folder in the file's place cannot be read, moved aside as a backup or replaced.
    QDir().mkpath(path());
    auto store = open();
    ASSERT_TRUE(store->loadError());
    EXPECT_TRUE(store->loadError()->contains("isn’t a regular file"))
        << store->loadError()->toStdString();
    EXPECT_THROW(store->upsert(makeProfile("New"), std::nullopt), ConnectionStoreError);
    EXPECT_TRUE(QFileInfo(path()).isDir());
    // A folder is not treated as a damaged file: it is neither moved nor copied, and the error
    // alone tells the user.
    EXPECT_TRUE(backups().isEmpty());
}

TEST_F(StoreTest, OneBadProfileDoesNotCostTheOthers) {
    // Used to treat the whole file as unreadable, so every other connection vanished from
    // the list and the next save dropped them all.
    const ConnectionProfile good1 = makeProfile("One"), good2 = makeProfile("Two");
    // A valid entry with its own id and an engine that cannot be read. It differs from its
    // neighbours in nothing else that matters to reading, so the engine is what the message has to
    // name.
    json bad = good1.toJSON();
    bad["id"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    bad["engineValue"] = "oracle";
    const ConnectionFolder folder{QUuid::createUuid(), "F", true};
    json badFolder = {{"id", "nope"}, {"name", "G"}, {"isExpanded", true}};
    const json doc = {{"version", 1},
                      {"profiles", {good1.toJSON(), bad, good2.toJSON()}},
                      {"folders", {folder.toJSON(), badFolder}}};
    const QByteArray original = QByteArray::fromStdString(doc.dump(2));
    writeFile(path(), original);

    auto store = open();
    EXPECT_EQ(names(store->profiles()), QStringList({"One", "Two"}));
    ASSERT_EQ(store->folders().size(), 1);
    ASSERT_TRUE(store->loadError());
    // Profiles and folders are counted together: three and two make five entries, of which one
    // profile and one folder could not be read.
    EXPECT_TRUE(store->loadError()->contains("2 of 5")) << store->loadError()->toStdString();
    EXPECT_TRUE(store->loadError()->contains("oracle")) << store->loadError()->toStdString();
    EXPECT_TRUE(store->loadError()->contains("A backup was kept at"));
    ASSERT_EQ(backups().size(), 1);
    // In contrast to a file that is unreadable as a whole, this one is copied to the backup and
    // stays in place until a change is saved.
    EXPECT_EQ(readFile(path()), original);

    store->upsert(makeProfile("Three"), std::nullopt);
    const json saved = json::parse(readFile(path()).toStdString());
    ASSERT_EQ(saved["profiles"].size(), 4u);
    // Unread entries go behind the readable ones. The bad profile was second in the file and comes
    // fourth after One, Two and Three; the bad folder likewise follows the good one.
    EXPECT_EQ(saved["profiles"][3], bad) << "the unread entry is written back unchanged";
    EXPECT_EQ(saved["folders"][1], badFolder);
}

TEST_F(StoreTest, InvalidUTF8InOneNameCostsNoConnection) {
    // One invalid UTF-8 byte in one name made the whole file unreadable, so all five
    // connections were gone from the list.
    json doc = {{"version", 1}, {"profiles", json::array()}, {"folders", json::array()}};
    for (const char* name : {"One", "Two", "Three", "Four", "Five"}) {
        doc["profiles"].push_back(makeProfile(name).toJSON());
    }
    QByteArray original = QByteArray::fromStdString(doc.dump(2));
    // The search includes the quotes, so the name starts one position later. Its five characters
    // are replaced by six bytes, which leaves the JSON structure whole and spoils just the text.
    const qsizetype at = original.indexOf("\"Three\"");
    ASSERT_GE(at, 0);
    original.replace(at + 1, 5, "Th\xFFree"); // one stray byte inside the name

    writeFile(path(), original);
    auto store = open();
    // The stray byte becomes U+FFFD and the rest of the name is kept, as are the order and the
    // other four profiles.
    EXPECT_EQ(names(store->profiles()),
              QStringList({"One", "Two", QString::fromUtf8("Th\uFFFDree"), "Four", "Five"}));
    ASSERT_TRUE(store->loadError());
    EXPECT_TRUE(store->loadError()->contains("UTF-8")) << store->loadError()->toStdString();
    EXPECT_TRUE(store->loadError()->contains("A backup was kept at"));
    ASSERT_EQ(backups().size(), 1);
    EXPECT_EQ(readFile(dir.path() + "/Velto/" + backups().first()), original);
    EXPECT_EQ(readFile(path()), original) << "the original stays until a save";

    store->upsert(makeProfile("Six"), std::nullopt);
    const json saved = json::parse(readFile(path()).toStdString());
    ASSERT_EQ(saved["profiles"].size(), 6u);
    // EF BF BD is U+FFFD in UTF-8. The save writes the repaired name, so from here on the original
    // byte exists in the backup alone.
    EXPECT_EQ(saved["profiles"][2]["name"], "Th\xEF\xBF\xBDree");
}

TEST_F(StoreTest, LinkToWhatCannotBeReadIsSetAsideNeverWrittenThrough) {
    // With connections.json a link to a copy of /etc/passwd, the first change replaced
    // that copy with JSON of mode 600.
    struct Row {
        const char* name;
        QByteArray target; // empty: the link leads nowhere
    };
    const Row rows[] = {
        {"link to a file that isn't JSON", "root:x:0:0:root:/root:/bin/bash\n"},
        {"link to a truncated file", R"({"version": 1, "profiles": [{"id": )"},
        {"dangling link", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(dir.path() + "/Velto").removeRecursively();
        QDir().mkpath(dir.path() + "/Velto");
        // The target lies outside the store's folder, so clearing that folder does not remove it
        // and each row has to delete it separately.
        const QString target = dir.path() + "/elsewhere";
        QFile::remove(target);
        if (!row.target.isEmpty()) {
            writeFile(target, row.target);
            // The mode is set explicitly so that it does not depend on the umask. A write through
            // the link would change it to 0600, which the check at the end would notice.
            ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner |
                                                          QFile::ReadGroup | QFile::ReadOther));
        }
        ASSERT_TRUE(QFile::link(target, path()));

        auto store = open();
        ASSERT_TRUE(store->loadError());
        EXPECT_TRUE(store->loadError()->contains("The link was moved to"))
            << store->loadError()->toStdString();
        // The link itself is moved and its target stays where it is. The path is free afterwards,
        // so the next save creates a regular file there.
        EXPECT_FALSE(QFileInfo(path()).isSymLink());
        ASSERT_EQ(backups().size(), 1);
        const QFileInfo aside(dir.path() + "/Velto/" + backups().first());
        EXPECT_TRUE(aside.isSymLink());
        // The moved link still leads to the same place, so the user can find the file it pointed
        // to.
        EXPECT_EQ(aside.symLinkTarget(), target);

        store->upsert(makeProfile("New"), std::nullopt);
        EXPECT_FALSE(QFileInfo(path()).isSymLink());
        EXPECT_EQ(modeOf(path()), 0600u);
        EXPECT_EQ(json::parse(readFile(path()).toStdString())["profiles"].size(), 1u);
        if (row.target.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(target)) << "nothing made where the link pointed";
        } else {
            EXPECT_EQ(readFile(target), row.target);
            EXPECT_EQ(modeOf(target), 0644u);
        }
    }
}

// The store loaded without an error, as there was no file, so what it learned then does not help.
// It has to look at the path again when saving and refuse, or the write would create the file the
// link names.
TEST_F(StoreTest, DanglingLinkPlacedAfterLoadingIsNotWrittenThrough) {
    auto store = open();
    QDir().mkpath(dir.path() + "/Velto");
    const QString target = dir.path() + "/nowhere";
    ASSERT_TRUE(QFile::link(target, path()));
    EXPECT_THROW(store->upsert(makeProfile("New"), std::nullopt), ConnectionStoreError);
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(StoreTest, SavesKeepKeysOfANewerVersion) {
    // Keys this version does not know were dropped by the next save, so a file written by a
    // newer version lost them.
    ConnectionProfile a = makeProfile("A");
    a.ssh = SSHTunnelConfig{"bastion", 22, "jump", std::nullopt, true};
    a.setFavorite(true);
    const ConnectionFolder folder{QUuid::createUuid(), "F", true};
    json profile = a.toJSON();
    // Unknown keys are planted at each level: in the document, a profile, its tunnel and a folder.
    // Each level is written by its own code and has to keep them for itself.
    profile["tags"] = {"red", "blue"};
    profile["ssh"]["jumpHosts"] = {"h1", "h2"};
    json folderJSON = folder.toJSON();
    folderJSON["icon"] = "star";
    const json doc = {{"version", 2},
                      {"syncedAt", "2030-01-01T00:00:00Z"},
                      {"profiles", {profile}},
                      {"folders", {folderJSON}}};
    writeFile(path(), QByteArray::fromStdString(doc.dump(2)));

    auto store = open();
    EXPECT_FALSE(store->loadError());
    ASSERT_EQ(store->profiles().size(), 1);
    EXPECT_EQ(store->profiles().first().id, a.id);
    EXPECT_EQ(store->profiles().first().ssh, a.ssh);

    store->setFavorite({a.id}, false); // a known optional key goes; the unknown ones stay
    // Renaming changes the known part of the folder, so its kept "icon" has to be joined with new
    // values and not with the old entry as a whole.
    store->renameFolder(folder.id, "G");
    store->upsert(makeProfile("B"), std::nullopt);
    const json saved = json::parse(readFile(path()).toStdString());
    EXPECT_EQ(saved["syncedAt"], "2030-01-01T00:00:00Z");
    const json& first = saved["profiles"][0];
    EXPECT_EQ(first["tags"], json({"red", "blue"}));
    EXPECT_EQ(first["ssh"]["jumpHosts"], json({"h1", "h2"}));
    EXPECT_EQ(first["ssh"]["host"], "bastion");
    EXPECT_FALSE(first.contains("favorite"));
    EXPECT_EQ(saved["folders"][0]["icon"], "star");
    EXPECT_EQ(saved["folders"][0]["name"], "G");
    // Kept keys belong to the entry they were read with; a profile added later must not pick them
    // up.
    EXPECT_FALSE(saved["profiles"][1].contains("tags"));

    // Read again, the kept keys survive one more save.
    auto again = open();
    again->setColor({}, std::nullopt);
    EXPECT_EQ(json::parse(readFile(path()).toStdString()), saved);
}

TEST(ConnectionJSONKeys, ListEveryKeyTheCodersWrite) {
    // A key missing from these lists would be copied twice by the store, once as known and
    // once as kept.
    ConnectionProfile p = makeProfile("Full");
    // Each optional is given a value, because an absent one is not written and its key would then
    // seem to be wrongly listed.
    p.setEngine(DatabaseEngine::mysql);
    p.filePath = "f";
    p.sslRootCertPath = p.sslCertPath = p.sslKeyPath = p.service = p.searchPath = p.startupSQL =
        QString("x");
    p.readOnlyOverride = p.manualCommit = true;
    p.ssh = SSHTunnelConfig{"h", 22, "u", QString("k"), true};
    p.statementTimeout = 5;
    p.lastConnectedAt = p.createdAt;
    p.folderID = QUuid::createUuid();
    p.color = ConnectionColor::red;
    p.setFavorite(true);
    // Collects the keys of one level. The tunnel inside the profile counts as a single key here,
    // which is why it is compared separately with its own list.
    auto keysOf = [](const json& object) {
        std::set<std::string> keys;
        for (auto it = object.begin(); it != object.end(); ++it) {
            keys.insert(it.key());
        }
        return keys;
    };
    // Sets make the order of the list irrelevant; both directions are checked, so a key too many
    // fails just as one too few does.
    auto asSet = [](const std::vector<std::string>& keys) {
        return std::set<std::string>(keys.begin(), keys.end());
    };
    EXPECT_EQ(keysOf(p.toJSON()), asSet(ConnectionProfile::jsonKeys()));
    EXPECT_EQ(keysOf(p.ssh->toJSON()), asSet(SSHTunnelConfig::jsonKeys()));
    EXPECT_EQ(keysOf(ConnectionFolder{QUuid::createUuid(), "F", true}.toJSON()),
              asSet(ConnectionFolder::jsonKeys()));
}

// Passing no password means leave it alone, not delete it: an edit of the database name keeps
// "pw". Storage set to none deletes the saved password and ignores the one given, but the SSH
// secret stays, as it belongs to the tunnel.
TEST_F(StoreTest, UpsertKeepsOrDeletesTheDatabasePassword) {
    auto store = open();
    ConnectionProfile p = makeProfile("");
    store->upsert(p, QString("pw"));
    EXPECT_EQ(secrets->lastLabel, "app@db.example.com/main") << "labelled by display name";
    store->sshSecrets(p.id, "lbl").save("ssh-pw");

    p.database = "other";
    store->upsert(p, std::nullopt);
    EXPECT_EQ(store->password(p.id), "pw");
    ASSERT_EQ(store->profiles().size(), 1);
    EXPECT_EQ(store->profiles().first().database, "other");

    p.passwordStorage = PasswordStorage::none;
    store->upsert(p, QString("ignored"));
    EXPECT_EQ(store->password(p.id), std::nullopt);
    EXPECT_TRUE(store->hasSSHSecret(p.id));

    // A secret failure leaves the file unwritten.
    const QByteArray before = readFile(path());
    // The keyring is written before the file. In the other order, a failure would leave a file
    // that promises a password nobody stored.
    secrets->failWrites = true;
    p.passwordStorage = PasswordStorage::keychain;
    EXPECT_THROW(store->upsert(p, QString("x")), SecretStoreError);
    EXPECT_EQ(readFile(path()), before);
}

// The inner store is asked directly, so the check does not depend on the store still knowing the
// profile. Removing an unknown id is accepted silently.
TEST_F(StoreTest, DeleteRemovesBothSecrets) {
    auto store = open();
    const ConnectionProfile p = makeProfile("A"), q = makeProfile("B");
    store->upsert(p, QString("pw"));
    store->upsert(q, QString("pw2"));
    store->sshSecrets(p.id, "A").save("ssh");
    store->remove(p.id);
    EXPECT_EQ(names(store->profiles()), QStringList({"B"}));
    EXPECT_EQ(secrets->inner.secret(p.id, SecretKind::database), std::nullopt);
    EXPECT_EQ(secrets->inner.secret(p.id, SecretKind::ssh), std::nullopt);
    EXPECT_EQ(store->password(q.id), "pw2");
    EXPECT_EQ(json::parse(readFile(path()).toStdString())["profiles"].size(), 1u);
    EXPECT_NO_THROW(store->remove(QUuid::createUuid()));
}

TEST_F(StoreTest, DeleteKeepsTheProfileWhenASecretCannotBeDeleted) {
    // Used to remove the profile first, so a failing keyring left an orphaned secret that
    // nothing could reach any more.
    for (SecretKind kind : {SecretKind::database, SecretKind::ssh}) {
        SCOPED_TRACE(kind == SecretKind::database ? "database" : "ssh");
        auto store = open();
        const ConnectionProfile p = makeProfile("Keep me");
        secrets->failDeleteOf.reset();
        store->upsert(p, QString("pw"));
        store->sshSecrets(p.id, "x").save("ssh");
        const QByteArray before = readFile(path());

        secrets->failDeleteOf = kind;
        // Caught by hand, because the kind, the status and the text are inspected as well. The
        // text names the profile and which of its two secrets is concerned, so the user knows what
        // to look for.
        try {
            store->remove(p.id);
            FAIL() << "expected a failure";
        } catch (const SecretDeletionError& e) {
            EXPECT_EQ(e.kind(), kind);
            EXPECT_EQ(e.status(), -25293);
            const QString text = e.errorDescription();
            EXPECT_TRUE(text.contains("“Keep me”")) << text.toStdString();
            EXPECT_TRUE(
                text.contains(kind == SecretKind::database ? "database password" : "SSH password"));
            EXPECT_TRUE(text.endsWith("Keyring error: status -25293")) << text.toStdString();
        }
        EXPECT_TRUE(store->profile(p.id));
        // The secrets go first and the entry last. A failure in between leaves the profile in the
        // list, so the removal can be tried again.
        EXPECT_EQ(readFile(path()), before);
        if (kind == SecretKind::ssh) {
            EXPECT_EQ(secrets->inner.secret(p.id, SecretKind::ssh), "ssh");
        }
        // Repeating the removal must work even if the first attempt had already deleted one of the
        // two secrets, so deleting an absent secret cannot be an error.
        secrets->failDeleteOf.reset();
        store->remove(p.id);
        EXPECT_FALSE(store->profile(p.id));
    }
}

// The name is empty, so the copy is named after the display name with " copy" added. Folder,
// colour, favourite mark and database password come along. The last use and the SSH secret do not,
// and the copy goes to the end of the list, not next to its source.
TEST_F(StoreTest, DuplicateCopiesEverythingButIdentityAndUse) {
    auto store = open();
    const auto folder = store->addFolder(QString("F"));
    ConnectionProfile p = makeProfile("");
    p.folderID = folder.id;
    p.setFavorite(true);
    p.color = ConnectionColor::pink;
    p.lastConnectedAt = QDateTime::currentDateTimeUtc();
    store->upsert(p, QString("secret"));
    store->sshSecrets(p.id, "x").save("ssh");
    store->upsert(makeProfile("Other"), std::nullopt);

    const auto copy = store->duplicate(p.id);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->id, p.id);
    EXPECT_EQ(copy->name, "app@db.example.com/main copy");
    EXPECT_FALSE(copy->lastConnectedAt);
    EXPECT_EQ(copy->folderID, folder.id);
    EXPECT_TRUE(copy->isFavorite());
    EXPECT_EQ(copy->color, ConnectionColor::pink);
    EXPECT_TRUE(copy->hasSameConnectionSettings(p));
    EXPECT_EQ(store->profiles().last().id, copy->id);
    EXPECT_EQ(store->password(copy->id), "secret");
    EXPECT_FALSE(store->hasSSHSecret(copy->id));
    EXPECT_EQ(store->duplicate(QUuid::createUuid()), std::nullopt);

    // The password is read before the copy joins the list, so a failing keyring leaves no copy
    // without its password.
    secrets->failReads = true;
    const auto count = store->profiles().size();
    EXPECT_THROW(store->duplicate(p.id), SecretStoreError);
    EXPECT_EQ(store->profiles().size(), count);
}

TEST_F(StoreTest, PlacesAndMoves) {
    auto store = open();
    const auto f1 = store->addFolder(QString("One"));
    const auto f2 = store->addFolder(QString("Two"));
    ConnectionProfile a = makeProfile("a"), b = makeProfile("b"), c = makeProfile("c"),
                      d = makeProfile("d");
    a.folderID = f1.id;
    c.folderID = f1.id;
    d.folderID = QUuid::createUuid(); // names no folder
    for (const auto& p : {a, b, c, d}) {
        store->upsert(p, std::nullopt);
    }
    // A folder id that matches no folder counts as unfiled; otherwise the profile would appear in
    // no place at all.
    EXPECT_EQ(store->place(d), ConnectionStore::Place(ConnectionStore::Unfiled{}));
    EXPECT_NE(ConnectionStore::hashPlace(ConnectionStore::Folder{f1.id}),
              ConnectionStore::hashPlace(ConnectionStore::Folder{f2.id}));
    EXPECT_EQ(ConnectionStore::hashPlace(ConnectionStore::Folder{f1.id}),
              ConnectionStore::hashPlace(ConnectionStore::Folder{f1.id}));
    EXPECT_EQ(names(store->profilesInPlace(ConnectionStore::Folder{f1.id})),
              QStringList({"a", "c"}));
    EXPECT_EQ(names(store->profilesInPlace(ConnectionStore::Unfiled{})), QStringList({"b", "d"}));

    // Into a folder without a before-id: after the last profile already there.
    store->move({d.id}, ConnectionStore::Folder{f1.id}, std::nullopt);
    EXPECT_EQ(names(store->profiles()), QStringList({"a", "b", "c", "d"}));
    // The folder now holds a, c and d, so b goes behind d and the list a, b, c, d becomes a, c, d,
    // b. One list serves all places, and a move within a place shows up as a position in it.
    store->move({b.id}, ConnectionStore::Folder{f1.id}, std::nullopt);
    EXPECT_EQ(names(store->profiles()), QStringList({"a", "c", "d", "b"}));
    // Into an empty folder: the end of the list.
    store->move({a.id}, ConnectionStore::Folder{f2.id}, std::nullopt);
    EXPECT_EQ(names(store->profiles()), QStringList({"c", "d", "b", "a"}));
    // Before a given profile, as one run in list order.
    store->move({b.id, c.id}, ConnectionStore::Folder{f2.id}, a.id);
    EXPECT_EQ(names(store->profiles()), QStringList({"d", "c", "b", "a"}));

    // Favourites keep the folder; unfiled clears both marks.
    store->move({c.id}, ConnectionStore::Favorites{}, std::nullopt);
    auto moved = *store->profile(c.id);
    EXPECT_TRUE(moved.isFavorite());
    EXPECT_EQ(moved.folderID, f2.id);
    store->setFavorite({c.id}, false);
    // The favourite mark takes precedence over the folder but does not erase it, so removing the
    // mark brings the profile back to its folder.
    EXPECT_EQ(store->place(*store->profile(c.id)),
              ConnectionStore::Place(ConnectionStore::Folder{f2.id}));
    EXPECT_FALSE(store->profile(c.id)->favorite.has_value());
    store->move({c.id}, ConnectionStore::Favorites{}, std::nullopt);
    store->move({c.id}, ConnectionStore::Unfiled{}, std::nullopt);
    moved = *store->profile(c.id);
    EXPECT_FALSE(moved.favorite || moved.folderID);

    // No id matched: nothing is saved.
    QFile::remove(path());
    store->move({QUuid::createUuid()}, ConnectionStore::Unfiled{}, std::nullopt);
    EXPECT_FALSE(QFile::exists(path()));
    store->setFavorite({QUuid::createUuid()}, true);
    EXPECT_TRUE(QFile::exists(path())) << "the favourite mark always saves";
}

TEST_F(StoreTest, ColoursAndFavourites) {
    auto store = open();
    const auto a = makeProfile("a"), b = makeProfile("b");
    store->upsert(a, std::nullopt);
    store->upsert(b, std::nullopt);
    store->setColor({a.id, b.id}, ConnectionColor::green);
    EXPECT_EQ(store->profile(b.id)->color, ConnectionColor::green);
    store->setColor({a.id}, std::nullopt);
    EXPECT_FALSE(store->profile(a.id)->color);
    // Clearing removes the key instead of writing null or false. Index 0 is the profile a, since
    // neither colours nor marks change the order.
    EXPECT_FALSE(json::parse(readFile(path()).toStdString())["profiles"][0].contains("color"));
    store->setFavorite({a.id}, true);
    EXPECT_EQ(json::parse(readFile(path()).toStdString())["profiles"][0]["favorite"], true);
    store->setFavorite({a.id}, false);
    EXPECT_FALSE(json::parse(readFile(path()).toStdString())["profiles"][0].contains("favorite"));
}

TEST_F(StoreTest, Folders) {
    auto store = open();
    // The given name is trimmed, and a blank or absent one becomes "New Folder". When a name is
    // taken, numbers from 2 upwards are tried. "WORK" clashes with "Work" regardless of letter
    // case and keeps its own spelling, as "WORK 2".
    EXPECT_EQ(store->addFolder(std::nullopt).name, "New Folder");
    EXPECT_EQ(store->addFolder(QString("  \n")).name, "New Folder 2");
    EXPECT_EQ(store->addFolder(QString("")).name, "New Folder 3");
    EXPECT_EQ(store->addFolder(QString(" Work\t")).name, "Work");
    EXPECT_EQ(store->addFolder(QString("WORK")).name, "WORK 2");

    // A separate file gives an empty folder list, so the numbering starts afresh.
    auto other = std::make_unique<ConnectionStore>(dir.path() + "/other.json", secrets);
    other->addFolder(QString("new folder"));
    EXPECT_EQ(other->addFolder(std::nullopt).name, "New Folder 2") << "case-insensitive";
    other->addFolder(QString("NEW FOLDER 3"));
    // "new folder", "New Folder 2" and "NEW FOLDER 3" are taken by now, so 4 is the first free
    // number.
    EXPECT_EQ(other->addFolder(std::nullopt).name, "New Folder 4");

    const auto f = store->folders().first();
    // A blank name is ignored on renaming, whereas adding a folder replaces it by the default.
    store->renameFolder(f.id, "   ");
    EXPECT_EQ(store->folders().first().name, "New Folder");
    store->renameFolder(f.id, " Work ");
    EXPECT_EQ(store->folders().first().name, "Work") << "no uniqueness check";

    const QByteArray before = readFile(path());
    store->setFolderExpanded(f.id, true); // already expanded
    store->moveFolder(f.id, f.id);
    store->moveFolder(QUuid::createUuid(), std::nullopt);
    store->renameFolder(QUuid::createUuid(), "x");
    EXPECT_EQ(readFile(path()), before) << "no change, no write";
    // Equal bytes would also result from rewriting the same content. Without the file, the
    // repeated calls show that nothing is written.
    QFile::remove(path());
    store->setFolderExpanded(f.id, true);
    store->moveFolder(f.id, f.id);
    EXPECT_FALSE(QFile::exists(path()));

    store->setFolderExpanded(f.id, false);
    EXPECT_FALSE(store->folders().first().isExpanded);

    // A snapshot of the five folders, so the ids can be used by their first positions while the
    // store's own list is reordered.
    const QList<ConnectionFolder> all = store->folders();
    store->moveFolder(all[0].id, std::nullopt);
    EXPECT_EQ(store->folders().last().id, all[0].id);
    store->moveFolder(all[0].id, all[1].id);
    EXPECT_EQ(store->folders().first().id, all[0].id);
    // An id that names no folder counts as no target, which puts the folder at the end.
    store->moveFolder(all[4].id, QUuid::createUuid());
    EXPECT_EQ(store->folders().last().id, all[4].id);

    // Deleting a folder unfiles its profiles; favourites stay favourites.
    ConnectionProfile p = makeProfile("p"), q = makeProfile("q");
    p.folderID = f.id;
    q.folderID = f.id;
    q.setFavorite(true);
    store->upsert(p, std::nullopt);
    store->upsert(q, std::nullopt);
    // The profiles are kept and lose only their folder. Four of the five folders remain.
    store->deleteFolder(f.id);
    EXPECT_EQ(store->folders().size(), 4);
    EXPECT_FALSE(store->profile(p.id)->folderID);
    EXPECT_EQ(store->place(*store->profile(p.id)),
              ConnectionStore::Place(ConnectionStore::Unfiled{}));
    EXPECT_EQ(store->place(*store->profile(q.id)),
              ConnectionStore::Place(ConnectionStore::Favorites{}));

    auto reread = open();
    EXPECT_EQ(reread->folders(), store->folders()) << "order survives a save and a load";
}

TEST_F(StoreTest, MarkUsedAndSignals) {
    auto store = open();
    int profilesChanges = 0, folderChanges = 0;
    QObject::connect(store.get(), &ConnectionStore::profilesChanged,
                     [&profilesChanges] { ++profilesChanges; });
    QObject::connect(store.get(), &ConnectionStore::foldersChanged,
                     [&folderChanges] { ++folderChanges; });
    const auto p = makeProfile("p");
    store->upsert(p, std::nullopt);
    store->markUsed(p.id);
    ASSERT_TRUE(store->profile(p.id)->lastConnectedAt);
    EXPECT_LE(qAbs(store->profile(p.id)->lastConnectedAt->secsTo(QDateTime::currentDateTimeUtc())),
              5);
    store->markUsed(QUuid::createUuid());
    // The upsert and the first use make two signals. Marking an unknown id changes nothing and
    // stays silent, so views do not reload for it.
    EXPECT_EQ(profilesChanges, 2);
    store->addFolder(std::nullopt);
    EXPECT_EQ(folderChanges, 1);
}

// The last use is written on a pool thread; the saves after it still end on disk, never
// overwritten by that earlier write.
TEST_F(StoreTest, AQueuedLastUseNeverOverwritesALaterSave) {
    auto store = open();
    auto p = makeProfile("p");
    store->upsert(p, std::nullopt);
    {
        // While this object lives, the pool has no thread to spare, so the queued last use cannot
        // start. The direct saves therefore overtake it for certain and not just by luck.
        PoolHold hold;
        store->markUsed(p.id);
        store->setColor({p.id}, ConnectionColor::blue); // written at once
        // An upsert replaces the whole profile. Saving the older copy would drop the colour and
        // the last use set in between, so the current state is fetched first.
        p = *store->profile(p.id);
        p.name = "renamed";
        store->upsert(p, std::nullopt);
    }
    // Waits until the queue is done with this path. Checking earlier could miss a late write that
    // replaces the newer file.
    FileWriteQueue::shared().flush(path());
    json saved = fileJSON(path());
    EXPECT_EQ(saved["profiles"][0]["name"], "renamed");
    EXPECT_EQ(saved["profiles"][0]["color"], "blue");
    EXPECT_TRUE(saved["profiles"][0].contains("lastConnectedAt"));

    {
        PoolHold hold;
        store->markUsed(p.id);
        store->setColor({p.id}, ConnectionColor::red);
        store->markUsed(p.id);
        // A store that goes finishes its queued write.
        store.reset();
        // Read while the pool is still held, so the write must have been finished by the store's
        // destructor on this thread. Both the colour and the last use have to be in it.
        saved = fileJSON(path());
    }
    EXPECT_EQ(saved["profiles"][0]["color"], "red");
    EXPECT_TRUE(saved["profiles"][0].contains("lastConnectedAt"));
    EXPECT_EQ(open()->profile(p.id)->color, ConnectionColor::red);
}

// The connection saved for a file opened at launch wrote and synced connections.json on the
// window's thread. A queued upsert hands the file to the write queue: nothing is written on
// the calling thread, the profile is in memory at once and on disk once the queue ran. A
// refusal to write over an unreadable file is still thrown at the call.
TEST_F(StoreTest, AQueuedUpsertWritesOnThePoolAndIsStillRefusedAtTheCall) {
    auto store = open();
    store->upsert(makeProfile("first"), std::nullopt);
    const QByteArray before = readFile(path());
    const auto p = makeProfile("from the launch");
    {
        PoolHold hold;
        // The secret part and the checks still run in the call; just the file write is put off.
        // The held pool makes sure the file is unchanged when it is read next.
        store->upsert(p, std::nullopt, ConnectionStore::Write::queued);
        EXPECT_EQ(readFile(path()), before) << "the file was written on the calling thread";
        EXPECT_TRUE(store->profile(p.id));
    }
    FileWriteQueue::shared().flush(path());
    EXPECT_EQ(names(open()->profiles()), QStringList({"first", "from the launch"}));

    // A queued write that fails is handed back to this thread, with its message.
    const QString blocked = dir.filePath("blocker/connections.json");
    // A regular file stands where the folder should be, so creating the folder fails for any user,
    // even one who may ignore permissions.
    writeFile(dir.filePath("blocker"), "a file, not a folder");
    ConnectionStore cannot(blocked, std::make_shared<InMemorySecretStore>());
    std::optional<QString> heard;
    cannot.upsert(makeProfile("p"), std::nullopt, ConnectionStore::Write::queued,
                  [&heard](const QString& message) { heard = message; });
    FileWriteQueue::shared().flush(blocked);
    // The flush has run the write, but this thread has not processed events since. A message
    // already present would have been delivered on the wrong thread.
    EXPECT_FALSE(heard) << "the failure was handed over on the pool thread";
    // The message arrives through this thread's event loop, which must turn to deliver it. The
    // limit of 100 turns ends the wait if it never comes.
    for (int turns = 0; !heard && turns < 100; ++turns) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(heard) << "the failed write was only logged";
    EXPECT_FALSE(heard->isEmpty());

    QFile::remove(path());
    // Opened anew below, so the store meets the folder while loading and knows about it before the
    // queued call. The refusal is thrown at once and nothing reaches the queue.
    QDir().mkpath(path()); // a folder in the file's place: never written over
    auto refused = open();
    EXPECT_THROW(refused->upsert(makeProfile("New"), std::nullopt, ConnectionStore::Write::queued),
                 ConnectionStoreError);
    FileWriteQueue::shared().flush(path());
    EXPECT_TRUE(QFileInfo(path()).isDir());
}

namespace {

// The variable both marks the child process and carries the path of the file it works on.
constexpr const char* quitChild = "VELTO_STORE_QUIT_FILE";
// Global because a Qt post routine takes no arguments. It is set before the application object
// goes and is used by the routine below.
PoolHold* quitHold = nullptr;

// Keeps what the file held when the application object went, then lets the pool run.
void copyFileAtQuit() {
    const QString file = qEnvironmentVariable(quitChild);
    // The copy is made before the pool is released. In the other order a pool thread could still
    // write the last use and hide that it was late.
    QFile::copy(file, file + ".at-quit");
    quitHold->release();
}

} // namespace

// The app quits right after a connection opened: the last use is on disk by the time the
// application object goes, although no pool thread was free to write it.
TEST(ConnectionStoreQuit, ALastUseJustBeforeQuitIsOnDisk) {
    // The same test runs twice: the parent starts it again as a child with the variable set, and
    // this branch is what the child does.
    if (qEnvironmentVariableIsSet(quitChild)) {
        // Runs after the queue's own routine: those added later run first.
        qAddPostRoutine(copyFileAtQuit);
        // Not owned by anything on purpose of the check: a store that is destroyed finishes its
        // queued write itself, and the test would no longer show that quitting does so.
        auto* store = new ConnectionStore(qEnvironmentVariable(quitChild),
                                          std::make_shared<InMemorySecretStore>());
        const ConnectionProfile p = makeProfile("p");
        store->upsert(p, std::nullopt);
        // Let go only as the process ends; the store is never destroyed.
        quitHold = new PoolHold;
        // Queued with no thread free to take it. The file on disk still lacks the last use when
        // the test body returns.
        store->markUsed(p.id);
        return;
    }
    QTemporaryDir dir;
    const QString file = dir.filePath("connections.json");
    const ChildRun child = runThisTestInAChild(quitChild, file);
    ASSERT_TRUE(child.finished);
    const QString& output = child.output;
    EXPECT_EQ(child.exitCode, 0) << output.toStdString();
    // The output of the child is attached, since a crash or an early exit there would otherwise
    // show up here merely as an absent copy.
    ASSERT_TRUE(QFile::exists(file + ".at-quit")) << output.toStdString();
    EXPECT_TRUE(fileJSON(file + ".at-quit")["profiles"][0].contains("lastConnectedAt"));
}

TEST_F(StoreTest, PasswordsAndSSHSecrets) {
    auto store = open();
    const auto p = makeProfile("Named");
    // The id has not been added yet. Storing a password for it would leave a secret that no
    // profile leads to.
    store->savePassword("ignored", p.id);
    EXPECT_EQ(store->password(p.id), std::nullopt) << "unknown profiles get no password";
    store->upsert(p, std::nullopt);
    QFile::remove(path());
    store->savePassword("pw", p.id);
    EXPECT_EQ(store->password(p.id), "pw");
    EXPECT_EQ(secrets->lastLabel, "Named");
    EXPECT_FALSE(QFile::exists(path())) << "the file is not written";

    const SSHSecrets ssh = store->sshSecrets(p.id, "tunnel");
    EXPECT_FALSE(store->hasSSHSecret(p.id));
    ssh.save("phrase");
    EXPECT_EQ(secrets->lastLabel, "tunnel");
    // Loading returns a future, and result() waits for the answer.
    EXPECT_EQ(ssh.load().result(), "phrase");
    EXPECT_TRUE(store->hasSSHSecret(p.id));
    ssh.forget();
    EXPECT_EQ(ssh.load().result(), std::nullopt);

    // Failures are swallowed by the SSH record and read as no.
    ssh.save("phrase");
    secrets->failReads = true;
    secrets->failWrites = true;
    secrets->failDeleteOf = SecretKind::ssh;
    EXPECT_EQ(ssh.load().result(), std::nullopt);
    EXPECT_FALSE(store->hasSSHSecret(p.id));
    EXPECT_NO_THROW(ssh.save("x"));
    EXPECT_NO_THROW(ssh.forget());
    // The database password reports the failure instead, because its callers need to tell a locked
    // keyring from an absent password.
    EXPECT_THROW(store->password(p.id), SecretStoreError);
    EXPECT_THROW(store->savePassword("x", p.id), SecretStoreError);
}

// The id and the kind together form the key, so the label "two" replaces the value stored under
// "one", and the database and SSH secrets of one id do not touch each other. Deleting twice is
// harmless.
TEST(InMemorySecretStore, KeysByIdAndKindAndIgnoresLabels) {
    InMemorySecretStore store;
    const QUuid id = QUuid::createUuid();
    EXPECT_EQ(store.secret(id, SecretKind::database), std::nullopt);
    store.setSecret("a", id, SecretKind::database, "one");
    store.setSecret("b", id, SecretKind::database, "two");
    store.setSecret("s", id, SecretKind::ssh, "");
    EXPECT_EQ(store.secret(id, SecretKind::database), "b");
    EXPECT_EQ(store.secret(id, SecretKind::ssh), "s");
    store.deleteSecret(id, SecretKind::database);
    store.deleteSecret(id, SecretKind::database);
    EXPECT_EQ(store.secret(id, SecretKind::database), std::nullopt);
    EXPECT_EQ(store.secret(id, SecretKind::ssh), "s");
}

// The message is shown when there is one; an empty message falls back to the status number, so the
// text is never left without a reason.
TEST(SecretStoreError, Messages) {
    EXPECT_EQ(SecretStoreError(-25300, "").errorDescription(), "Keyring error: status -25300");
    EXPECT_EQ(SecretStoreError(4, "The keyring is locked").errorDescription(),
              "Keyring error: The keyring is locked");
    EXPECT_STREQ(SecretStoreError(4, "x").what(), "Keyring error: x");
}

TEST_F(StoreTest, WithoutAKeyringAProfileWithoutAPasswordIsStillSaved) {
    secrets->failWrites = true;
    // Deleting fails as well, since saving a profile that stores no password may try to clear an
    // old one. Neither failure may stop such a profile from being saved.
    secrets->failDeleteOf = SecretKind::database;
    auto store = open();
    ConnectionProfile file = makeProfile("Local file");
    file.passwordStorage = PasswordStorage::askEveryTime;
    store->upsert(file, std::nullopt);
    EXPECT_EQ(store->profiles().size(), 1);
    EXPECT_EQ(open()->profiles().size(), 1);

    // A password that cannot be kept leaves the list as it was.
    ConnectionProfile server = makeProfile("Server");
    server.passwordStorage = PasswordStorage::keychain;
    EXPECT_THROW(store->upsert(server, QStringLiteral("secret")), SecretStoreError);
    // Checked in memory and in a newly opened store, so the refused profile has reached neither
    // the list nor the file.
    EXPECT_EQ(store->profiles().size(), 1);
    EXPECT_EQ(open()->profiles().size(), 1);
}

TEST_F(StoreTest, APasswordNeverSavedIsNeverAskedOfTheKeyring) {
    // A trust sign-in "saved in the keyring" (an empty password) made the keyring ask to be
    // unlocked at every launch, though there was nothing to read.
    struct Row {
        const char* name;
        PasswordStorage storage;
        // An empty password and no password are different answers: the first can be used to sign
        // in without asking, the second cannot. A password typed for a profile that asks every
        // time is not kept, so it reads back as absent.
        std::optional<QString> given;
        std::optional<QString> read;
    } rows[] = {
        {"keyring, empty password", PasswordStorage::keychain, QString(""), QString("")},
        {"keyring, none given", PasswordStorage::keychain, std::nullopt, std::nullopt},
        {"asked every time", PasswordStorage::askEveryTime, QString("typed"), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionProfile p = makeProfile(row.name, row.storage);
        open()->upsert(p, row.given);
        // The next launch: what the file recorded is all it needs.
        auto store = open();
        secrets->reads = 0;
        EXPECT_EQ(test::runTask(store->readPassword(p.id)), row.read);
        // The result is nested: the outer optional says whether the answer is known without the
        // keyring, the inner one is the password. For the second row it is a known absence, not an
        // unknown value.
        EXPECT_EQ(store->knownPassword(p.id), std::make_optional(row.read));
        EXPECT_EQ(secrets->reads, 0) << "the keyring was asked";
        // Even the empty password was not put into the keyring; the file alone holds that it is
        // empty.
        EXPECT_EQ(secrets->inner.secret(p.id, SecretKind::database), std::nullopt);
        // The same goes for its copy and its deletion.
        const auto copy = test::runTask(store->duplicateAsync(p.id));
        ASSERT_TRUE(copy);
        test::runTask(store->removeAsync(copy->id));
        EXPECT_EQ(secrets->reads, 0) << "the keyring was asked";
    }
}

TEST_F(StoreTest, AnOlderFilesPasswordIsAskedOnceThenRecorded) {
    // A profile written by a build that kept no record: read as before, and what the read
    // found is recorded, so an empty password is not asked for at the next launch. Nothing
    // found records nothing: a dismissed unlock prompt reads the same.
    ConnectionProfile trust = makeProfile("trust"), secret = makeProfile("secret"),
                      missing = makeProfile("missing");
    // Planted behind the store's back, so that the file has no record of them. The empty secret
    // stands for an empty password that was stored.
    secrets->inner.setSecret("", trust.id, SecretKind::database, "trust");
    secrets->inner.setSecret("pw", secret.id, SecretKind::database, "secret");
    {
        auto older = open();
        for (const ConnectionProfile& p : {trust, secret, missing}) {
            older->upsert(p, std::nullopt);
        }
    }
    json file = fileJSON(path());
    for (json& entry : file["profiles"]) {
        // Without this the record made by the upsert would answer, and the keyring would not be
        // read at all.
        entry.erase("keyringPassword");
    }
    writeFile(path(), QByteArray::fromStdString(file.dump(2)));

    auto store = open();
    EXPECT_EQ(store->savedPassword(trust.id), ConnectionStore::SavedPassword::unknown);
    secrets->reads = 0;
    EXPECT_EQ(test::runTask(store->readPassword(trust.id)), QString(""));
    EXPECT_EQ(test::runTask(store->readPassword(secret.id)), QString("pw"));
    EXPECT_EQ(test::runTask(store->readPassword(missing.id)), std::nullopt);
    // One read for each of the three profiles, since none has a record yet.
    EXPECT_EQ(secrets->reads, 3);
    // The records found by reading are saved through the write queue, so the file is complete only
    // after this. The next store must load it from there.
    FileWriteQueue::shared().flush(path());
    store.reset();

    auto next = open();
    EXPECT_EQ(next->savedPassword(trust.id), ConnectionStore::SavedPassword::empty);
    EXPECT_EQ(next->savedPassword(secret.id), ConnectionStore::SavedPassword::saved);
    EXPECT_EQ(next->savedPassword(missing.id), ConnectionStore::SavedPassword::unknown);
    secrets->reads = 0;
    EXPECT_EQ(test::runTask(next->readPassword(trust.id)), QString(""));
    // The recorded empty password is answered from the file. The other two still cost one read
    // each, which gives the count of 2 below.
    EXPECT_EQ(secrets->reads, 0);
    EXPECT_EQ(test::runTask(next->readPassword(secret.id)), QString("pw"));
    EXPECT_EQ(test::runTask(next->readPassword(missing.id)), std::nullopt);
    EXPECT_EQ(secrets->reads, 2) << "a saved password and an unknown one are read";
}
