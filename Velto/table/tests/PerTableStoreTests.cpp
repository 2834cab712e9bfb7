// The per-table store and a table tab's stored column layout.

#include "Velto/table/PerTableStore.h"
#include "Velto/table/tests/TableTestSupport.h"
#include "platform/FileWriteQueue.h"
#include "testsupport/HeldWriter.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velto;
using namespace velto::test;

namespace {

// A file that can't be opened reads as empty bytes, just like an empty file. Where absence itself
// matters, the tests ask QFile::exists instead.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because a fatal gtest assertion needs that. A failed open leaves just this helper,
// and the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    // QFile doesn't create missing folders, and these tests write before any store has made
    // "layouts".
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// QUuid prints lower-case digits, so the upper-casing matters on a file system that tells case
// apart.
QString fileOf(const QTemporaryDir& dir, const QUuid& profile) {
    return dir.filePath("layouts/" + profile.toString(QUuid::WithoutBraces).toUpper() + ".json");
}

} // namespace

TEST(PerTableStore, ValuesAreWrittenPerProfileAndReadBackByANewStore) {
    QTemporaryDir dir;
    const QUuid profile = QUuid::createUuid();
    {
        // This store lives in its own scope, so it is gone before the second one is made, and the
        // values read later must come from the file.
        PerTableStore store(dir.filePath("layouts"));
        QSignalSpy revisions(&store, &PerTableStore::revisionChanged);
        EXPECT_FALSE(store.value(profile, "public.users"));
        store.setValue(profile, "public.users", nlohmann::json{{"a", 1}});
        store.setValue(profile, "public.orders", nlohmann::json{{"b", 2}});
        store.setValue(profile, "public.orders", std::nullopt);
        // Two values set and one removed make three: a removal raises the revision as well.
        EXPECT_EQ(revisions.count(), 3);
        EXPECT_EQ(store.revision(), 3);
        EXPECT_FALSE(QFile::exists(fileOf(dir, profile))); // written a moment later
        // Writes at once what setValue() had merely scheduled, so the file can be compared without
        // waiting.
        store.flush();
    }
    // The removed "public.orders" leaves no trace, not even a null. The comparison is byte for
    // byte, so the two-space indentation is part of what is checked.
    EXPECT_EQ(contents(fileOf(dir, profile)), "{\n  \"public.users\": {\n    \"a\": 1\n  }\n}");
    PerTableStore again(dir.filePath("layouts"));
    EXPECT_EQ(again.value(profile, "public.users"), nlohmann::json({{"a", 1}}));
    EXPECT_FALSE(again.value(profile, "public.orders"));
    // The write is scheduled, and happens on its own.
    again.setValue(profile, "t", nlohmann::json(true));
    // No flush() here: the scheduled write has to do it. Polling works from the start because
    // contents() gives empty bytes for a file it can't open.
    ASSERT_TRUE(waitUntil([&] { return contents(fileOf(dir, profile)).contains("\"t\""); },
                          std::chrono::seconds(5)));
}

TEST(PerTableStore, AnUndecodableFileCountsAsEmptyAndIsSetAsideBeforeAWrite) {
    QTemporaryDir dir;
    const QUuid profile = QUuid::createUuid();
    writeFile(fileOf(dir, profile), "[not an object");
    PerTableStore store(dir.filePath("layouts"));
    EXPECT_FALSE(store.value(profile, "x"));
    EXPECT_EQ(contents(fileOf(dir, profile)), "[not an object"); // left as it is by reading
    store.setValue(profile, "x", nlohmann::json(1));
    store.flush();
    // The old bytes are kept under the "unreadable-" name, and the new file starts over with just
    // the value set now.
    EXPECT_EQ(contents(dir.filePath("layouts/unreadable-" +
                                    profile.toString(QUuid::WithoutBraces).toUpper() + ".json")),
              "[not an object");
    EXPECT_EQ(contents(fileOf(dir, profile)), "{\n  \"x\": 1\n}");
}

TEST(PerTableStore, AMissingFileIsReadOnce) {
    QTemporaryDir dir;
    const QUuid profile = QUuid::createUuid();
    PerTableStore store(dir.filePath("layouts"));
    EXPECT_FALSE(store.value(profile, "x"));
    // Written behind the store's back. The first lookup has already cached the profile as empty,
    // so a running store doesn't pick up a file that appears later.
    writeFile(fileOf(dir, profile), "{\"x\": 1}");
    EXPECT_FALSE(store.value(profile, "x")); // served from the cache
}

TEST(TableBrowserLayout, ATabStoresItsLayoutUnderItsQuotedName) {
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("l.sqlite"));
    // ORDER is an SQL keyword, so the name needs quotes, and the stored key below is expected to
    // contain them.
    execute(*session, "CREATE TABLE \"Order\" (id INTEGER PRIMARY KEY, total REAL)");
    const CatalogRelation relation = reloadAndFind(*session, "main", "Order");
    PerTableStore store(dir.filePath("layouts"));
    TableBrowserModel model(session, relation, {}, 100);
    model.setLayoutStore(store);
    QSignalSpy revisions(&model, &TableBrowserModel::layoutRevisionChanged);
    QSignalSpy stored(&model, &TableBrowserModel::storedLayoutChanged);
    EXPECT_FALSE(model.storedLayout());
    EXPECT_FALSE(model.columnLayout());

    GridColumnLayout layout;
    layout.order = {"total", "id"};
    layout.widths.insert("total", 120);
    // The hidden column stays in the order list too, so hiding it does not lose its place.
    layout.hidden = {"id"};
    model.saveLayout(layout);
    EXPECT_EQ(model.storedLayout(), layout);
    EXPECT_EQ(model.columnLayout(), layout);
    EXPECT_EQ(model.layoutRevision(), 1);
    EXPECT_EQ(stored.count(), 1);
    // The key is the quoted table name alone, without the schema "main".
    EXPECT_TRUE(store.value(session->profile().id, "\"Order\""));

    // Another tab of the same table sees it.
    TableBrowserModel other(session, relation, {}, 100);
    // The second tab has loaded nothing and shares just the store with the first, so the layout
    // can only come from there.
    other.setLayoutStore(store);
    EXPECT_EQ(other.storedLayout(), layout);

    // An empty layout removes the entry; the revision still rises.
    model.saveLayout(GridColumnLayout{});
    EXPECT_FALSE(model.storedLayout());
    EXPECT_FALSE(store.value(session->profile().id, "\"Order\""));
    EXPECT_EQ(model.layoutRevision(), 2);
    EXPECT_EQ(revisions.count(), 2);
}

TEST(PerTableStore, FilesArePrivateUnsavedProfilesGetNoneAndAnEmptyProfileHasNone) {
    // The files hold table names and filter values, once written with the default mode.
    QTemporaryDir dir;
    const QUuid profile = QUuid::createUuid();
    const QUuid unsaved = QUuid::createUuid();
    EXPECT_EQ(PerTableStore::kWriteDelay, std::chrono::milliseconds(600));
    PerTableStore store(dir.filePath("layouts"));
    // Decided per profile id. The lambda refers to the local variable, which outlives the store's
    // use of it because it is declared first.
    store.setKeepsOnDisk([&](const QUuid& id) { return id != unsaved; });
    store.setValue(profile, "t", nlohmann::json(1));
    store.setValue(unsaved, "t", nlohmann::json(1));
    // Waits for the scheduled write instead of flushing, so the permissions checked next are those
    // of a file made that way.
    ASSERT_TRUE(
        waitUntil([&] { return QFile::exists(fileOf(dir, profile)); }, std::chrono::seconds(5)));
    // Qt reports the owner's rights a second time as those of the current user, so four flags
    // stand for read and write by the owner alone.
    EXPECT_EQ(QFileInfo(fileOf(dir, profile)).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);
    EXPECT_EQ(QFileInfo(dir.filePath("layouts")).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                  QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    // After a flush no write is still waiting, so a missing file for the unsaved profile is due to
    // the rule set above and not to the delay.
    store.flush();
    EXPECT_FALSE(QFile::exists(fileOf(dir, unsaved)));
    EXPECT_EQ(store.value(unsaved, "t"), nlohmann::json(1)); // kept for the run

    store.setValue(profile, "t", std::nullopt);
    store.flush();
    // Removing the last entry removes the file rather than leaving an empty object behind.
    EXPECT_FALSE(QFile::exists(fileOf(dir, profile)));

    // A deleted connection takes its file along.
    store.setValue(profile, "u", nlohmann::json(2));
    store.flush();
    store.forget(profile);
    EXPECT_FALSE(QFile::exists(fileOf(dir, profile)));
    EXPECT_FALSE(store.value(profile, "u"));
}

// The scheduled write made the folder and created and renamed the file on the main thread,
// each a wait on a busy disk: it is queued, and the file appears once the queue's thread has
// written it.
TEST(PerTableStore, AScheduledWriteLeavesTheFileToTheWriteQueue) {
    QTemporaryDir dir;
    const QUuid profile = QUuid::createUuid();
    const QString path = fileOf(dir, profile);
    PerTableStore store(dir.filePath("layouts"));
    // Must exist before the value is set, so that the write is already held when the store's delay
    // runs out.
    test::HeldWriter writer(path);
    store.setValue(profile, "t", nlohmann::json(1));
    // 600 ms of delay plus 400 ms of margin, with the event loop running, so the scheduled write
    // has come due by the check below.
    QTest::qWait(int(PerTableStore::kWriteDelay.count()) + 400);
    // Looks at the folder, not the file: making the folder belongs to the queued work as well.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("layouts"))) << "the write ran on the main thread";
    writer.release();
    // Waits for the released write on this path, so the contents can be compared right away.
    FileWriteQueue::shared().flush(path);
    EXPECT_EQ(contents(path), "{\n  \"t\": 1\n}");
}
