/*
 * Tests how the app model opens, creates and replaces database files, hands SQL files to workspace
 * windows and tidies up after interrupted backups. The tests that need a model build their own
 * ModelFixture, whose temporary folder holds the files and whose lists record opened windows,
 * alerts and errors. Window actions must be installed before a file can open; until then it waits
 * in pendingFiles. Work that comes as a task is run to its end with runTask before its results are
 * checked.
 */
#include "AppModelTestSupport.h"

#include "SQLiteClient/SQLiteConnection.h"
#include "VeltoCore/connections/SQLiteFile.h"
#include "VeltoCore/session/DatabaseSession.h"

#include "testsupport/RunTask.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Creates missing parent folders first, so callers can name nested paths directly. A failed
// ASSERT_TRUE leaves only this helper: the calling test is marked as failed but runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The length is given because the signature ends in a zero byte: 15 characters plus that byte make
// 16. Built from the text alone, the array would stop before the zero and be one byte short.
const QByteArray kHeader("SQLite format 3\0", 16);

QList<ConnectionProfile> sqliteProfiles(AppModel& model) {
    QList<ConnectionProfile> found;
    for (const auto& p : model.store().profiles()) {
        if (p.engineValue == DatabaseEngine::sqlite) {
            found.append(p);
        }
    }
    return found;
}

} // namespace

// Three spellings of one path must find the same profile, while each call still opens a window:
// one profile, three entries in opened.
TEST(AppModelFiles, OneFileThroughTwoPathsGivesOneLocalProfile) {
    ModelFixture f;
    f.installWindowActions();
    const QString file = f.dir.filePath("music.sqlite");
    writeFile(file, kHeader + QByteArray(100, '\0'));
    f.model->openSQLiteFile(file, "");
    // The folder “sub” is never created, so this matches only if “sub/..” is removed from the text
    // of the path; following it on a Unix file system would fail.
    f.model->openSQLiteFile(f.dir.filePath("./sub/../music.sqlite"), "");
    f.model->openSQLiteFile(f.dir.path() + "/./music.sqlite", "Ignored name");
    const auto profiles = sqliteProfiles(*f.model);
    ASSERT_EQ(profiles.size(), 1);
    EXPECT_EQ(profiles[0].environment, ConnectionEnvironment::local);
    EXPECT_EQ(profiles[0].filePath, QDir::cleanPath(file));
    // The first call stored an empty name and the third call's name did not replace it. The
    // display name then falls back to the file's own name.
    EXPECT_EQ(profiles[0].name, "");
    EXPECT_EQ(profiles[0].displayName(), "music.sqlite");
    ASSERT_EQ(f.opened.size(), 3);
    for (const auto& v : f.opened) {
        EXPECT_EQ(v.profileID, profiles[0].id);
    }
    // The path as given is what the desktop lists.
    EXPECT_EQ(f.presenter.recent.last(), f.dir.path() + "/./music.sqlite");
}

// A link to an open database (`velto link.sqlite`) opened a second window on it, while
// ../A/db.sqlite brought the open one forward: files are matched by their real path.
TEST(AppModelFiles, ALinkToAFileOpensThatFilesWindow) {
    ModelFixture f;
    f.installWindowActions();
    const QString file = f.dir.filePath("A/db.sqlite");
    writeFile(file, kHeader + QByteArray(100, '\0'));
    ASSERT_TRUE(QFile::link(file, f.dir.filePath("link.sqlite")));
    ASSERT_TRUE(QDir().mkpath(f.dir.filePath("B")));
    ASSERT_TRUE(QFile::link(f.dir.filePath("A"), f.dir.filePath("B/A")));
    f.model->openSQLiteFile(file, "");
    f.model->openSQLiteFile(f.dir.filePath("link.sqlite"), "");
    // B/A is itself a link to the folder A, so tidying the text of this path changes nothing. Only
    // resolving the links on disk shows that it is the same file.
    f.model->openSQLiteFile(f.dir.filePath("B/A/db.sqlite"), "");
    f.model->openSQLiteFile(f.dir.filePath("B/../A/db.sqlite"), "");
    const auto profiles = sqliteProfiles(*f.model);
    ASSERT_EQ(profiles.size(), 1);
    // Links are resolved for the comparison only: the profile keeps the path it was first opened
    // with.
    EXPECT_EQ(profiles[0].filePath, QDir::cleanPath(file));
    ASSERT_EQ(f.opened.size(), 4);
    for (const auto& v : f.opened) {
        EXPECT_EQ(v.profileID, profiles[0].id);
    }
}

// Neither stored profile may be taken for the file: one has the path but belongs to another
// engine, the other is SQLite but has no path. Opening the file therefore adds a third. The file
// itself is never written, so a profile can be made for a path where nothing exists yet.
TEST(AppModelFiles, OnlySQLiteProfilesWithAPathMatch) {
    ModelFixture f;
    f.installWindowActions();
    const QString file = f.dir.filePath("x.db");
    ConnectionProfile other = serverProfile("pg", "db");
    other.filePath = file; // another engine with the same path
    f.model->store().upsert(other, std::nullopt);
    ConnectionProfile noPath = ConnectionProfile::sqliteFile(file, "");
    noPath.filePath.reset();
    f.model->store().upsert(noPath, std::nullopt);
    f.model->openSQLiteFile(file, "");
    EXPECT_EQ(f.model->store().profiles().size(), 3);
}

// Covers the queue for files that arrive before the first window: they must be neither lost nor
// reordered, even if something tries to drain the queue too early.
TEST(AppModelFiles, FilesBeforeAnyWindowWaitAndOpenInOrder) {
    ModelFixture f;
    const QString a = f.dir.filePath("a.sqlite"), b = f.dir.filePath("b.sqlite");
    writeFile(a, kHeader);
    writeFile(b, kHeader);
    f.model->openSQLiteFile(a, "");
    f.model->openSQLiteFile(b, "");
    EXPECT_EQ(f.model->pendingFiles(), (QStringList{a, b}));
    // A drain before any window action puts them back.
    f.model->openSQLFiles();
    EXPECT_EQ(f.model->pendingFiles(), (QStringList{a, b}));

    // Installing the actions doesn't drain the queue by itself; the call to openSQLFiles that
    // follows does.
    f.installWindowActions();
    f.model->openSQLFiles();
    EXPECT_TRUE(f.model->pendingFiles().isEmpty());
    ASSERT_EQ(f.opened.size(), 2);
    EXPECT_EQ(f.model->store().profile(f.opened[0].profileID)->filePath, a);
    EXPECT_EQ(f.model->store().profile(f.opened[1].profileID)->filePath, b);
}

TEST(AppModelFiles, FilesAreRecognisedByContentNotName) {
    ModelFixture f;
    f.installWindowActions();
    const QString notes = f.dir.filePath("notes.sql"), data = f.dir.filePath("data.sqlite");
    writeFile(notes, kHeader + "rest");
    writeFile(data, "SELECT 1;");
    FakeWorkspace first, second;
    f.model->registerWorkspace(QUuid::createUuid(), &first);
    f.model->registerWorkspace(QUuid::createUuid(), &second);

    f.presenter.filesToChoose = QStringList{notes, data};
    // No window asks here, so the SQL file goes to the workspace registered first, and the
    // database gets a window of its own.
    f.model->showOpenPanel(nullptr);
    EXPECT_EQ(f.presenter.lastMessage,
              "Choose a SQLite database, or SQL files to open in query tabs.");
    ASSERT_EQ(f.opened.size(), 1);
    EXPECT_EQ(f.model->store().profile(f.opened[0].profileID)->filePath, notes);
    EXPECT_EQ(first.opened, QStringList{data});

    // From a window: its SQL files go to that window even with others open.
    f.model->showOpenPanel(&second);
    EXPECT_EQ(second.opened, QStringList{data});
    // Cancelled: nothing.
    f.presenter.filesToChoose.reset();
    f.model->showOpenPanel(&second);
    // The count is still 1 from the call before, so the cancelled panel added nothing.
    EXPECT_EQ(second.opened.size(), 1);
}

TEST(AppModelFiles, AnSQLFileWithoutAWindowShowsTheAlert) {
    ModelFixture f;
    f.installWindowActions();
    const QString script = f.dir.filePath("report.sql");
    writeFile(script, "SELECT 1;");
    {
        // The inner block destroys this workspace while it is still registered, so the model has
        // to notice that it is gone and must not call it.
        FakeWorkspace gone;
        f.model->registerWorkspace(QUuid::createUuid(), &gone);
    } // released: no longer a live workspace
    f.presenter.filesToChoose = QStringList{script};
    f.model->showOpenPanel(nullptr);
    ASSERT_EQ(f.presenter.alerts.size(), 1);
    EXPECT_EQ(f.presenter.alerts[0].first, "Connect to a database to open “report.sql”");
    EXPECT_EQ(f.presenter.alerts[0].second,
              "SQL files open in a query tab of a connection’s window.");
}

// A profile that can't be saved must still be usable: it is kept as ephemeral, its window opens at
// once, and the alert follows when the write has failed.
TEST(AppModelFiles, AFailedStoreSaveStillOpensTheFileAsUnsaved) {
    ModelFixture f;
    writeFile(f.dir.filePath("blocker"), "a file, not a folder");
    LaunchOptions launch;
    // “blocker” is a plain file, so no folder of that name can be made and every save to this path
    // fails.
    launch.connectionsFile = f.dir.filePath("blocker/connections.json");
    // The options are read when the model is built, so it is built again with them. The window
    // actions belong to the model and therefore come after this call.
    f.make(launch);
    f.installWindowActions();
    const QString file = f.dir.filePath("x.sqlite");
    f.model->openSQLiteFile(file, "");
    ASSERT_EQ(f.opened.size(), 1);
    const QUuid id = f.opened[0].profileID;
    // The write is queued off the window's thread: its failure comes back a turn later.
    for (int turns = 0; f.presenter.alerts.isEmpty() && turns < 100; ++turns) {
        spinFor(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(f.model->ephemeral().contains(id));
    EXPECT_EQ(f.model->effectiveProfile(id)->filePath, file);
    // Only the log said so, and the welcome list showed the file among the saved.
    ASSERT_EQ(f.presenter.alerts.size(), 1);
    EXPECT_EQ(f.presenter.alerts[0].first, "“x.sqlite” wasn’t added to the saved connections");
    EXPECT_TRUE(f.presenter.alerts[0].second.endsWith("\n\nIt opens for this session only."))
        << f.presenter.alerts[0].second.toStdString();
}

TEST(AppModelFiles, TheSampleDatabaseIsBuiltOnceAndOpenedAgain) {
    ModelFixture f;
    f.installWindowActions();
    runTask(f.model->openSampleDatabaseTask());
    ASSERT_TRUE(f.presenter.errors.isEmpty()) << f.presenter.errors.join("\n").toStdString();
    ASSERT_TRUE(QFileInfo::exists(f.model->sampleDatabasePath()));
    EXPECT_EQ(f.model->sampleDatabasePath(), f.support() + "/Samples/Music Store.sqlite");
    // The second run finds the file and its profile: there is still one profile, but a second
    // window has been opened.
    runTask(f.model->openSampleDatabaseTask());
    const auto profiles = sqliteProfiles(*f.model);
    ASSERT_EQ(profiles.size(), 1);
    EXPECT_EQ(profiles[0].name, "Music Store (Sample)");
    ASSERT_EQ(f.opened.size(), 2);

    // The script made a real database.
    const auto countTracks = [](QString path) -> QCoro::Task<std::int64_t> {
        // The path is a by-value parameter, so the coroutine keeps its own copy while it is
        // suspended.
        auto connection = co_await SQLiteConnection::open(path, true, false, "check");
        const auto result = co_await connection->query("SELECT * FROM tracks", std::nullopt);
        co_await connection->close();
        co_return result.rowCount;
    };
    EXPECT_EQ(runTask(countTracks(f.model->sampleDatabasePath())), 15);

    // Deleting the file and the profile builds it anew.
    f.model->store().remove(profiles[0].id);
    // Both have to go: a profile left in the store would keep the count at 1 without showing that
    // a new one was made.
    QFile::remove(f.model->sampleDatabasePath());
    runTask(f.model->openSampleDatabaseTask());
    EXPECT_EQ(sqliteProfiles(*f.model).size(), 1);
    EXPECT_TRUE(QFileInfo::exists(f.model->sampleDatabasePath()));
}

// The fixture reads the script from the source folder, so this test checks separately that the
// copy embedded in the program can be opened and has the tracks table.
TEST(AppModelFiles, TheBundledScriptIsAResource) {
    QFile script(":/music-store.sql");
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    EXPECT_TRUE(script.readAll().contains("CREATE TABLE tracks"));
}

TEST(AppModelFiles, AMissingSampleScriptBeeps) {
    ModelFixture f;
    f.sampleScript = f.dir.filePath("none.sql");
    // The script's path is copied into the environment when the model is built, so the changed
    // path counts only after this call.
    f.make();
    f.installWindowActions();
    runTask(f.model->openSampleDatabaseTask());
    EXPECT_EQ(f.presenter.beeps, 1);
    EXPECT_TRUE(f.opened.isEmpty());
}

TEST(AppModelFiles, NewDatabaseFromTheSavePanel) {
    ModelFixture f;
    f.installWindowActions();
    // An empty choice stands for a cancelled save panel: the panel is asked with its proposed
    // name, and no window opens.
    f.presenter.newFileToChoose.reset();
    f.model->newSQLiteDatabase();
    EXPECT_EQ(f.presenter.lastProposed, "Untitled.sqlite");
    EXPECT_EQ(f.presenter.lastMessage, "Create a new SQLite database.");
    EXPECT_TRUE(f.opened.isEmpty());

    const QString path = f.dir.filePath("new.sqlite");
    // Runs the creation directly rather than through the panel, so that the file is finished when
    // it is checked.
    runTask(f.model->createNewDatabase(path));
    EXPECT_TRUE(SQLiteFile::isDatabase(path));
    ASSERT_EQ(f.opened.size(), 1);
}

// Replacing a file must take its journal, WAL and shared-memory files with it (a stale WAL
// would be replayed into the new database), and must never remove a folder.
TEST(AppModelFiles, ReplacingAFileTakesItsCompanionsAndNeverAFolder) {
    ModelFixture f;
    f.installWindowActions();
    const QString path = f.dir.filePath("old.sqlite");
    writeFile(path, "old contents");
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        // The suffix follows the full file name, extension included, as in old.sqlite-wal.
        writeFile(path + suffix, "stale");
    }
    // This name also starts with “old.sqlite-”, so removing everything with that prefix would
    // wrongly delete it.
    writeFile(f.dir.filePath("old.sqlite-other"), "not ours");
    runTask(f.model->createNewDatabase(path));
    EXPECT_TRUE(f.presenter.errors.isEmpty());
    EXPECT_TRUE(SQLiteFile::isDatabase(path));
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        EXPECT_FALSE(QFileInfo::exists(path + suffix)) << suffix;
    }
    EXPECT_TRUE(QFileInfo::exists(f.dir.filePath("old.sqlite-other")));

    const QString folder = f.dir.filePath("folder.sqlite");
    // Writing the inner file also creates folder.sqlite as a folder, despite its database-like
    // name.
    writeFile(folder + "/keep.txt", "precious");
    runTask(f.model->createNewDatabase(folder));
    ASSERT_EQ(f.presenter.errors.size(), 1);
    EXPECT_TRUE(f.presenter.errors[0].contains("is a folder"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/keep.txt"));
}

TEST(AppModelFiles, ANewDatabaseNeverReplacesAFileAnOpenWindowUses) {
    ModelFixture f;
    f.installWindowActions();
    const QString path = f.dir.filePath("inuse.sqlite");
    runTask(f.model->createNewDatabase(path));
    ASSERT_EQ(f.opened.size(), 1);
    const auto value = f.opened[0];
    // The recorded action opens no real window, so the test creates the session itself; that makes
    // the file count as in use.
    ASSERT_TRUE(f.model->session(value.profileID, value.windowID));
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray contents = before.readAll();
    // The same file spelled with “/./”, so comparing the raw text of the paths would miss that it
    // is open.
    runTask(f.model->createNewDatabase(f.dir.path() + "/./inuse.sqlite"));
    ASSERT_EQ(f.presenter.errors.size(), 1);
    EXPECT_TRUE(f.presenter.errors[0].contains("is open in a window"));
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), contents);
}

TEST(AppModelFiles, TheLaunchAfterAKilledBackupRemovesItsPartialFileAndSaysSoOnce) {
    // A crash during a backup left a hidden 0-byte file beside the chosen name, still there
    // after the relaunch, and nothing said that the backup didn't finish.
    ModelFixture f;
    const QString folder = f.dir.filePath("backups");
    const QString partial = folder + "/.orders.dump.velto-partial-yomlMH";
    // Differs from the partial file only in lacking “velto-partial-”, so cleaning up by the hidden
    // name and random ending alone would delete it.
    const QString other = folder + "/.orders.dump.yomlMH"; // not ours: stays
    writeFile(partial, {});
    writeFile(other, "kept");
    // What a killed run of the app left: its record of the backup that ran.
    writeFile(f.support() + "/unfinished-backups/1.json",
              QStringLiteral(R"({"destination": "%1/orders.dump", "partial": "%2",
                                  "started": "2024-05-01T11:59:00.000Z"})")
                  .arg(folder, partial)
                  .toUtf8());
    runTask(f.model->reportUnfinishedBackups());
    ASSERT_EQ(f.presenter.alerts.size(), 1);
    EXPECT_EQ(f.presenter.alerts.first().first, "The backup “orders.dump” didn’t finish");
    EXPECT_EQ(f.presenter.alerts.first().second,
              "Velto quit while it ran. Its unfinished copy was removed; a file the backup "
              "would have replaced is as it was. Back up again to make it.");
    EXPECT_FALSE(QFileInfo::exists(partial));
    EXPECT_TRUE(QFileInfo::exists(other));
    // The record must go along with the partial file, or the next launch would report the same
    // backup again.
    EXPECT_TRUE(QDir(f.support() + "/unfinished-backups").isEmpty());

    // Builds a new model on the same folders, as a relaunch would; the alert count stays at 1.
    f.make();
    runTask(f.model->reportUnfinishedBackups());
    EXPECT_EQ(f.presenter.alerts.size(), 1) << "said once";
    // Two paths select the plural title, which gives the count instead of a file name.
    EXPECT_EQ(AppModel::unfinishedBackupsAlert({"/a/one.dump", "/b/two.sql"}).first,
              "2 backups didn’t finish");
}
