// The edit-drafts store: entries per profile in memory, one private file per profile
// written a second after the last save or at once by flush, and what it does with files it
// can't read.

#include "Velto/app/tests/AppModelTestSupport.h"
#include "Velto/table/EditDrafts.h"
#include "Velto/table/PerTableStore.h"
#include "Velto/table/RecentFilters.h"
#include "Velto/table/TableStores.h"
#include "Velto/table/tests/TableTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace velto;
using namespace velto::test;

namespace {

// A file that can't be opened reads as empty, so a missing file and an empty one give the same
// result.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the folder first, as a store that has written nothing may not have one yet. A failed open
// ends just this helper, because ASSERT_TRUE returns from the function it stands in.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

EditDrafts::Entry entry(const QString& table, const QDateTime& savedAt,
                        QUuid id = QUuid::createUuid()) {
    EditDrafts::Entry e;
    e.id = id;
    e.schema = "public";
    e.table = table;
    // Fractions of a second are cut and the zone is fixed to UTC, so an entry can be compared for
    // equality with the one read back from its file.
    e.savedAt = QDateTime::fromSecsSinceEpoch(savedAt.toSecsSinceEpoch(), Qt::UTC);
    ChangeDraft::Row row;
    row.key = {{"id", "1"}};
    row.updates = {{"name", EditValue::fromText("x")}};
    e.draft.rows = {row};
    return e;
}

// The mask drops the file type and keeps the permission bits: 0100600 becomes 0600. A failed stat
// gives 0, which matches neither mode the tests expect.
mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

QDateTime minutesAgo(int n) {
    return QDateTime::currentDateTimeUtc().addSecs(-60 * n);
}

} // namespace

TEST(EditDrafts, ABurstOfSavesWritesOnePrivateFileAfterTheLast) {
    QTemporaryDir dir;
    const QUuid profile = QUuid::createUuid();
    EditDrafts store(dir.filePath("edits"));
    const QString file = store.fileURL(profile);
    EXPECT_EQ(QFileInfo(file).fileName(),
              profile.toString(QUuid::WithoutBraces).toUpper() + ".json");
    // The newer entry is saved first, so the order checked in the file below can come only from
    // savedAt and not from the order of the saves.
    const EditDrafts::Entry newer = entry("t", minutesAgo(1));
    const EditDrafts::Entry older = entry("u", minutesAgo(5));
    store.save(newer, profile);
    store.save(older, profile);
    // Saving also marks the entry as held, which keeps take from handing it out a second time.
    EXPECT_TRUE(store.held().contains(newer.id));
    EXPECT_TRUE(store.hasPendingWrite(profile));
    EXPECT_FALSE(QFile::exists(file));
    // Five seconds leaves ample room for the one-second write delay on a slow machine.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(file); }, std::chrono::seconds(5)));
    EXPECT_FALSE(store.hasPendingWrite(profile));

    // Compact, oldest first, and private in a private folder.
    const QByteArray bytes = contents(file);
    EXPECT_FALSE(bytes.contains('\n'));
    const nlohmann::json list = nlohmann::json::parse(bytes.toStdString());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].at("table"), "u");
    EXPECT_EQ(list[1].at("table"), "t");
    // An entry without a raw filter leaves the key out instead of writing null.
    EXPECT_FALSE(list[0].contains("rawWhere"));
    // Owner only: read and write for the file, plus the search bit the folder needs to be entered.
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(modeOf(dir.filePath("edits")), 0700);

    // A new run reads the same entries back.
    EditDrafts again(dir.filePath("edits"));
    EXPECT_EQ(again.entries(profile).value(newer.id), newer);
    EXPECT_EQ(again.entries(profile).value(older.id), older);
}

TEST(EditDrafts, FlushWritesAtOnceAndTheCancelledWaitWritesNothing) {
    QTemporaryDir dir;
    const QUuid profile = QUuid::createUuid();
    EditDrafts store(dir.filePath("edits"));
    const EditDrafts::Entry e = entry("t", minutesAgo(1));
    store.save(e, profile);
    store.flush();
    EXPECT_FALSE(store.hasPendingWrite(profile));
    ASSERT_TRUE(QFile::exists(store.fileURL(profile)));
    // Deleting the file makes a late write visible: if the delayed write were still due, it would
    // bring the file back.
    QFile::remove(store.fileURL(profile));
    // The condition is never true, so this runs for the full 1300 ms, past the one-second delay.
    waitUntil([] { return false; }, std::chrono::milliseconds(1300)); // past the write delay
    EXPECT_FALSE(QFile::exists(store.fileURL(profile)));

    // Removing an id that is not stored releases it and writes nothing.
    store.take(profile, "public", "t");
    store.remove(QUuid::createUuid(), profile);
    EXPECT_FALSE(store.hasPendingWrite(profile));
    // Removing the last entry deletes the file at the next write.
    store.flush();
    // The file was deleted above, so one is put back by hand to give the last removal something to
    // delete. The store has its entries in memory already.
    writeFile(store.fileURL(profile), "[]");
    // The hold ends at once, but the file stays until the next write finds the profile without
    // entries.
    store.remove(e.id, profile);
    EXPECT_FALSE(store.held().contains(e.id));
    store.flush();
    EXPECT_FALSE(QFile::exists(store.fileURL(profile)));
}

TEST(EditDrafts, TakeGivesTheNewestUnheldEntryOfExactlyThatTable) {
    QTemporaryDir dir;
    const QUuid profile = QUuid::createUuid();
    const QDateTime newest = minutesAgo(1);
    {
        // A separate store does the saving, since saved entries count as held there and its own
        // take would pass over them. The store opened afterwards reads the file with nothing held.
        EditDrafts writer(dir.filePath("edits"));
        writer.save(entry("t", minutesAgo(10)), profile);
        writer.save(entry("t", newest), profile);
        // Newer than both "t" entries, so a match that ignored case would return this one first.
        writer.save(entry("T", minutesAgo(0)), profile);
        writer.flush();
    }
    EditDrafts store(dir.filePath("edits"));
    const auto first = store.take(profile, "public", "t");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->savedAt.toSecsSinceEpoch(), newest.toSecsSinceEpoch());
    EXPECT_TRUE(store.held().contains(first->id));
    // The first entry is now held, so the same call moves on to the one saved ten minutes ago; a
    // third call finds nothing left.
    const auto second = store.take(profile, "public", "t");
    ASSERT_TRUE(second);
    EXPECT_LT(second->savedAt, first->savedAt);
    EXPECT_FALSE(store.take(profile, "public", "t"));
    EXPECT_FALSE(store.take(profile, "Public", "t"));
    EXPECT_EQ(store.entries(profile).size(), 3); // taking keeps them stored
}

TEST(EditDrafts, EntriesOfNinetyDaysOrMoreAreDroppedWhenRead) {
    QTemporaryDir dir;
    const QUuid profile = QUuid::createUuid();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Two minutes short of the limit, so the time the test itself takes can't push this entry over
    // it.
    const EditDrafts::Entry kept = entry("kept", now.addSecs(-EditDrafts::kMaxAge.count() + 120));
    // Exactly at the limit when made and no younger when read, which tests that the limit itself
    // counts as too old.
    const EditDrafts::Entry old = entry("old", now.addSecs(-EditDrafts::kMaxAge.count()));
    // Written straight to the file so that the age check meets both entries on reading; the
    // temporary store serves only to name the path.
    writeFile(EditDrafts(dir.filePath("edits")).fileURL(profile), EditDrafts::encode({old, kept}));
    EditDrafts store(dir.filePath("edits"));
    EXPECT_EQ(store.entries(profile).keys(), QList<QUuid>{kept.id});
    // A save rewrites the profile's whole list, which is when the dropped entry leaves the file as
    // well.
    store.save(entry("new", now), profile);
    store.flush();
    EXPECT_FALSE(contents(store.fileURL(profile)).contains("\"old\""));
}

TEST(EditDrafts, AFileThatDoesNotDecodeIsSetAsideAndNeverOverwritten) {
    const QUuid profile = QUuid::createUuid();
    const QByteArray good = EditDrafts::encode({entry("t", minutesAgo(1))});
    // The last two cases start from a valid encoding and spoil one field each, so the failure can
    // be laid to that field alone.
    nlohmann::json withoutOffset = nlohmann::json::parse(good.toStdString());
    withoutOffset[0].erase("offset");
    nlohmann::json badDate = nlohmann::json::parse(good.toStdString());
    badDate[0]["savedAt"] = "2025-03-01 09:30";
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"not JSON", "[{"},
        {"no array", "{}"},
        {"no offset", QByteArray::fromStdString(withoutOffset.dump())},
        {"another date form", QByteArray::fromStdString(badDate.dump())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // Each case has its own folder, so exactly one set-aside file is expected every time.
        EditDrafts store(dir.filePath("edits"));
        writeFile(store.fileURL(profile), c.bytes);
        EXPECT_TRUE(store.entries(profile).isEmpty());
        const QStringList aside = QDir(dir.filePath("edits"))
                                      .entryList({profile.toString(QUuid::WithoutBraces).toUpper() +
                                                  ".unreadable-*.json"});
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(contents(dir.filePath("edits/" + aside.first())), c.bytes);
        // The unreadable file was moved, not copied, which leaves its name free for the save that
        // follows.
        EXPECT_FALSE(QFile::exists(store.fileURL(profile)));
        store.save(entry("t", minutesAgo(0)), profile);
        store.flush();
        // A fresh store has to read the disk, so this proves the new file decodes and not just
        // that memory holds the entry.
        EXPECT_EQ(EditDrafts(dir.filePath("edits")).entries(profile).size(), 1);
    }
}

TEST(EditDrafts, ANullRawWhereReadsAsNone) {
    QTemporaryDir dir;
    const QUuid profile = QUuid::createUuid();
    EditDrafts::Entry e = entry("t", minutesAgo(1));
    e.rawWhere = "id > 1";
    nlohmann::json list = nlohmann::json::parse(EditDrafts::encode({e}).toStdString());
    EXPECT_EQ(list[0].at("rawWhere"), "id > 1");
    // The key was present with a value just before, so null here replaces a real filter and must
    // read the same as a missing key.
    list[0]["rawWhere"] = nullptr;
    EditDrafts store(dir.filePath("edits"));
    writeFile(store.fileURL(profile), QByteArray::fromStdString(list.dump()));
    EXPECT_EQ(store.entries(profile).value(e.id).rawWhere, std::nullopt);
}

TEST(EditDrafts, ProfilesNotKeptOnDiskNeverGetAFile) {
    QTemporaryDir dir;
    const QUuid ephemeral = QUuid::createUuid();
    EditDrafts store(dir.filePath("edits"));
    // The rule decides about the disk only; the entry is still saved and found in memory below.
    store.setKeepsOnDisk([&](const QUuid& key) { return key != ephemeral; });
    store.save(entry("t", minutesAgo(1)), ephemeral);
    store.flush();
    EXPECT_FALSE(QFile::exists(store.fileURL(ephemeral)));
    EXPECT_EQ(store.entries(ephemeral).size(), 1); // kept for the run
}

TEST(EditDrafts, ForgettingAProfileRemovesItsEntriesAndFile) {
    QTemporaryDir dir;
    const QUuid profile = QUuid::createUuid();
    EditDrafts store(dir.filePath("edits"));
    store.save(entry("t", minutesAgo(1)), profile);
    store.flush();
    // This second save leaves a write pending on top of the file already there, so forget has to
    // drop the wait too, or the file would come back.
    store.save(entry("u", minutesAgo(0)), profile);
    store.forget(profile);
    EXPECT_FALSE(QFile::exists(store.fileURL(profile)));
    EXPECT_FALSE(store.hasPendingWrite(profile));
    EXPECT_TRUE(store.held().isEmpty());
    EXPECT_TRUE(store.entries(profile).isEmpty());
}

TEST(TableStores, ADeletedConnectionTakesItsFilesAlongAndUnsavedOnesNeverGetAny) {
    // Deleting a connection left its edit drafts, layouts and filters behind on disk.
    ModelFixture f;
    // This sets the rule on the process-wide shared stores, not on stores of the test's own, so
    // the entries below go through the same objects the application uses.
    TableStores::install(*f.model);
    ConnectionProfile saved;
    saved.id = QUuid::createUuid();
    saved.name = "Saved";
    f.model->store().upsert(saved, std::nullopt);
    ConnectionProfile unsaved;
    unsaved.id = QUuid::createUuid();
    // The id the model returns is the one used from here on, as that is the id it knows the
    // connection by.
    const QUuid unsavedID = f.model->addEphemeralProfile(unsaved);

    EditDrafts& drafts = EditDrafts::shared();
    PerTableStore& layouts = PerTableStore::layouts();
    PerTableStore& filters = RecentFilters::shared();
    // Both connections get the same three saves, so any difference in files after the flush comes
    // from the rule alone.
    for (const QUuid& id : {saved.id, unsavedID}) {
        drafts.save(entry("t", minutesAgo(1)), id);
        layouts.setValue(id, "t", nlohmann::json(1));
        filters.setValue(id, "t", nlohmann::json::array());
    }
    TableStores::flush();
    const auto fileIn = [](const PerTableStore& store, const QUuid& id) {
        return QDir(store.directory())
            .filePath(id.toString(QUuid::WithoutBraces).toUpper() + ".json");
    };
    EXPECT_TRUE(QFile::exists(drafts.fileURL(saved.id)));
    EXPECT_TRUE(QFile::exists(fileIn(layouts, saved.id)));
    EXPECT_TRUE(QFile::exists(fileIn(filters, saved.id)));
    EXPECT_FALSE(QFile::exists(drafts.fileURL(unsavedID)));
    EXPECT_FALSE(QFile::exists(fileIn(layouts, unsavedID)));
    EXPECT_FALSE(QFile::exists(fileIn(filters, unsavedID)));

    // Only the connection store is told. Its profileRemoved signal reaches all three table stores,
    // and the files must be gone without another flush.
    f.model->store().remove(saved.id);
    EXPECT_FALSE(QFile::exists(drafts.fileURL(saved.id)));
    EXPECT_FALSE(QFile::exists(fileIn(layouts, saved.id)));
    EXPECT_FALSE(QFile::exists(fileIn(filters, saved.id)));
    EXPECT_TRUE(drafts.entries(saved.id).isEmpty());
}
