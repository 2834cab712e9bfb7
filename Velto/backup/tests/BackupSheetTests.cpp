// The tool job's lines and states, and the backup and restore sheets against the
// PostgreSQL test server with the real programs, with a snapshot of each state.

#include "ClientCore/PGError.h"
#include "PGClient/PGConnection.h"
#include "Velto/app/AppModel.h"
#include "Velto/backup/BackupSheet.h"
#include "Velto/backup/RestoreSheet.h"
#include "Velto/backup/ToolJobStatus.h"
#include "Velto/backup/ToolLockWait.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"
#include "VeltoCore/tools/PGTools.h"
#include "platform/UserDefaults.h"
#include "testsupport/ActiveWindow.h"
#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"
#include "testsupport/TrapFiles.h"
#include "testsupport/ViewCheck.h"
#include "testsupport/Wheel.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Tests the job behind the backup and restore sheets in two tiers. The first needs no server: it
// feeds a job lines and made-up runs, and checks texts and file names built from plain values. The
// second uses the `Sheets` fixture, where models start the real programs and sheets show them. The
// usual path is a call on the model, events pumped until the job stops running, then checks of the
// job's state, the visible labels and buttons, and a saved picture. The `shop_sheet` database is
// made once per process and shared, so a test that adds rows to it deletes them again.
QString snapshotPath(const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots");
    QDir().mkpath(dir);
    return dir + u'/' + name + QStringLiteral(".png");
}

// The condition is read before the first events are processed, so one that already holds returns
// at once. It is read again after the time is up, so one that came true in the last round still
// counts. The long default leaves room for runs of the real programs.
bool waitFor(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// A hidden button counts as absent, so `EXPECT_FALSE(button(…))` means "not offered now". The
// sheet must have been shown first: children of a hidden window are not visible either. The result
// is null when nothing matches, so a caller that clicks it has to be sure it is there.
QPushButton* button(QWidget& sheet, const QString& text) {
    for (QPushButton* b : sheet.findChildren<QPushButton*>()) {
        if (b->text() == text && b->isVisible()) {
            return b;
        }
    }
    return nullptr;
}

// The whole text has to match, not a part of it. A label that still carries an old text but is
// hidden doesn't count.
bool shows(QWidget& sheet, const QString& text) {
    for (QLabel* l : sheet.findChildren<QLabel*>()) {
        if (l->isVisible() && l->text() == text) {
            return true;
        }
    }
    return false;
}

// Lets the layout settle (it runs on a posted event), then saves the picture.
void snap(QWidget& sheet, const char* name) {
    // The condition never holds, so this pumps events for the full 60 ms.
    waitFor([] { return false; }, 60);
    EXPECT_TRUE(sheet.grab().save(snapshotPath(QString::fromUtf8(name))));
    expectReadableEverywhere(sheet, QString::fromUtf8(name));
}

} // namespace

// ---- The job ----

TEST(ToolJobLines, PrefixesRoutineLinesAndCapitals) {
    struct Row {
        const char* line;
        const char* activity; // none: unchanged
    };
    // A line's program prefix is taken off once and its first letter raised: "pg_restore: pg_dump:
    // x" loses only "pg_restore: " and gives "Pg_dump: x". The capital of "ß" is the two letters
    // "SS", so the text may grow by one. The first three rows, a bare prefix and two routine
    // lines, must leave the job as it was.
    const Row rows[] = {
        {"pg_dump: ", nullptr},
        {"pg_dump: last built-in OID is 16383", nullptr},
        {"pg_dump: saving search_path = ", nullptr},
        {"pg_dump: dumping contents of table \"public.orders\"",
         "Dumping contents of table \"public.orders\""},
        {"processing item 3", "Processing item 3"},
        {"pg_restore: pg_dump: x", "Pg_dump: x"},
        {"ßtraße", "SStraße"},
    };
    // One job takes all the rows without being started, so the expectations add up: the first
    // three rows leave an empty activity and 0 steps, and the last one ends at 4.
    ToolJob job;
    int64_t steps = 0;
    QString activity;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        job.handleLine(row.line);
        // For a row without an activity the text of the row before is still expected, and so is
        // its count.
        if (row.activity) {
            ++steps;
            activity = row.activity;
        }
        EXPECT_EQ(job.activity(), activity);
        EXPECT_EQ(job.steps(), steps);
    }
}

TEST(ToolJobStates, FinishStopAndFailure) {
    ToolJob job;
    EXPECT_EQ(job.state().kind, ToolJob::State::Kind::idle);
    int finished = 0;
    // Each call is one full run of the same job. The body sends one line, sleeps briefly and then
    // throws an error of the given kind, or returns normally when there is none. Running the job
    // three times also shows that a stopped or failed one can be started again.
    const auto run = [&](std::optional<PGError::Kind> kind) {
        job.start(
            [kind](ToolJob::LineHandler lines, std::shared_ptr<ToolStop>) -> QCoro::Task<void> {
                lines("pg_dump: dumping contents of table t");
                co_await QCoro::sleepFor(10ms);
                if (kind) {
                    PGError e;
                    e.kind = *kind;
                    e.setMessage(*kind == PGError::Kind::cancelled ? "Stopped" : "it broke");
                    throw e;
                }
            },
            [&] { ++finished; });
        // Read before the event loop turns: the job already counts as running, the activity and
        // steps of the run before are gone, and this run's own line is not counted yet.
        EXPECT_TRUE(job.isRunning());
        EXPECT_EQ(job.activity(), "");
        EXPECT_EQ(job.steps(), 0);
        EXPECT_TRUE(waitFor([&] { return !job.isRunning(); }));
    };
    run(PGError::Kind::server);
    EXPECT_EQ(job.state(), ToolJob::State::failed("it broke"));
    // The count outlives the failure; the next start is what clears it.
    EXPECT_EQ(job.steps(), 1);
    // The error's kind decides the state: `cancelled` means the run was stopped, while the server
    // error above made it failed with the error's own message.
    run(PGError::Kind::cancelled);
    EXPECT_EQ(job.state().kind, ToolJob::State::Kind::stopped);
    // The callback belongs to success alone: after a failed and a stopped run it has not been
    // called, and the third run calls it once.
    EXPECT_EQ(finished, 0);
    run(std::nullopt);
    EXPECT_EQ(job.state().kind, ToolJob::State::Kind::finished);
    EXPECT_EQ(finished, 1);
}

// The job here never ran, so no time has passed: the running text may say "0s", but the finished
// text is raised to "1s".
TEST(ToolJobStatusTexts, FinishedTakesAtLeastASecond) {
    ToolJob job;
    ToolJobStatus status("Restored", std::nullopt, [] { return QString("Stopped."); });
    status.setJob(&job);
    EXPECT_EQ(status.runningDetail(), "0s");
    EXPECT_EQ(status.finishedText(), "Restored in 1s");
    EXPECT_FALSE(status.fileSize());
}

// A database named "../../x" once suggested a file two folders above the chosen one.
TEST(ToolLockWaitTexts, SayWhatTheProgramWaitsForAndBehindWhom) {
    struct Row {
        const char* name;
        std::optional<QString> relation;
        std::optional<qint64> holder;
        QString holderName;
        bool own;
        QString text;
    };
    // The rows cover which words win. With `own` set, the process id and name are dropped though
    // both are given. A relation without a holder still gets "locked by another session", and with
    // neither known the sentence ends after "a lock". An empty name leaves out the parentheses.
    const Row rows[] = {
        {"a table, a named holder", QString("orders"), 4242, "psql", false,
         "Waiting for “orders”, locked by process 4242 (psql)"},
        {"a table, a holder without a name", QString("sales.items"), 7, "", false,
         "Waiting for “sales.items”, locked by process 7"},
        {"the window's own transaction", QString("orders"), 4242, "Velto", true,
         "Waiting for “orders”, locked by your open transaction"},
        {"another kind of lock", std::nullopt, 99, "psql", false,
         "Waiting for a lock held by process 99 (psql)"},
        {"a table, its holder gone meanwhile", QString("orders"), std::nullopt, "", false,
         "Waiting for “orders”, locked by another session"},
        {"nothing known but the wait", std::nullopt, std::nullopt, "", false, "Waiting for a lock"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ToolLockWait::waitText(row.relation, row.holder, row.holderName, row.own),
                  row.text);
    }
}

TEST(UnfinishedBackupAlert, SaysWhichBackupDidntFinishInTheAppsAlert) {
    // The picture of what the launch after a killed backup says (the app's information
    // alert, as its presenter shows it).
    for (const QStringList& destinations :
         {QStringList{"/home/u/orders 2024-03-01.dump"},
          QStringList{"/home/u/a.dump", "/home/u/b.sql", "/srv/c.dump"}}) {
        // The pair is the alert's headline and its longer text. One path and three paths are
        // tried, as the wording has to serve both, and each gets a picture under its own name.
        const auto [message, text] = AppModel::unfinishedBackupsAlert(destinations);
        QMessageBox box(QMessageBox::Information, QStringLiteral("Velto"), message,
                        QMessageBox::Ok);
        box.setInformativeText(text);
        // `show()` returns at once, where `exec()` would hold the test until somebody pressed OK.
        box.show();
        snap(box,
             destinations.size() == 1 ? "unfinished-backup-alert" : "unfinished-backups-alert");
    }
    // Folders are left out of the text: "/a.dump" is named “a.dump”. The names are joined by
    // commas, with "and" before the last.
    EXPECT_EQ(
        AppModel::unfinishedBackupsAlert({"/a.dump", "/b.sql", "/c.dump"}).second.toStdString(),
        "Velto quit while they ran: “a.dump”, “b.sql” and “c.dump”. Their unfinished "
        "copies were removed; files the backups would have replaced are as they were. "
        "Back up again to make them.");
}

TEST(BackupFileNames, NamesFromTheServerMakeNoFolders) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("defaults.json"));
    const QDateTime now(QDate(2024, 3, 1), QTime(12, 0), QTimeZone::utc());
    struct Row {
        const char* name;
        QString database;
        QList<BackupOptions::Table> tables;
        QString suggested;
    };
    // Slashes, colons and line feeds each become a hyphen. In "../../x" the two slashes go and the
    // dots stay, giving "..-..-x": without a separator the dots name no folder. A single table
    // gives its own name to the file; without tables the database does.
    const Row rows[] = {
        {"a database that climbs", "../../x", {}, "..-..-x 2024-03-01.dump"},
        {"an absolute table name",
         "shop",
         {{"public", "/etc/passwd"}},
         "-etc-passwd 2024-03-01.dump"},
        {"a colon and a line feed", "shop", {{"public", "a:b\nc"}}, "a-b-c 2024-03-01.dump"},
        {"a plain name", "shop", {}, "shop 2024-03-01.dump"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionProfile profile;
        profile.database = row.database;
        // Never connected: the suggested name needs only the profile and the request.
        auto session = DatabaseSession::create(profile, PGConnectionConfig{});
        BackupSheetModel model(session, "public", BackupRequest{QUuid::createUuid(), row.tables},
                               defaults);
        const QString name = model.suggestedFileName(now);
        EXPECT_EQ(name, row.suggested);
        // Puts the name into a folder and asks for the parent: a separator left in the name would
        // give another folder than the chosen one.
        EXPECT_EQ(QFileInfo(QDir(dir.path()).filePath(name)).absolutePath(), dir.path());
    }
}

// ---- The sheets on the test server ----

namespace {

// Gives each test a temporary folder with its own defaults file, so choices remembered in one test
// don't reach the next. The databases are on the server and do last from test to test.
class Sheets : public ::testing::Test {
protected:
    // `FAIL`, `GTEST_SKIP` and a failed `ASSERT` all leave `SetUp` early, and the test's body is
    // then not run. The tests can therefore take the server and the programs for granted.
    void SetUp() override {
        auto pg = postgresServer();
        if (!pg) {
            if (inCI()) {
                FAIL() << "VELTO_TEST_PG_* is not set: the test server did not start";
            }
            GTEST_SKIP() << "VELTO_TEST_PG_* is not set; run scripts/test-servers start";
        }
        server = *pg;
        ASSERT_TRUE(PGTools::isAvailable()) << "postgresql-client is not on PATH";
        defaults.emplace(dir.filePath("defaults.json"));
        // Static, so the database is made by the first test that gets here and reused by the
        // others in this process. The flag is raised before the statements run, so a failure is
        // not tried again.
        static bool made = false;
        if (!made) {
            made = true;
            // Dropping and creating are separate calls because neither may run in the transaction
            // that psql's `-c` makes of several statements. They go through the configured
            // database, as `shop_sheet` can't be dropped from within.
            sql(server.profile.database, "DROP DATABASE IF EXISTS shop_sheet");
            sql(server.profile.database, "CREATE DATABASE shop_sheet");
            // `big` has 400000 rows so that its dump lasts long enough to be seen running and be
            // stopped. `sales` gives the schema list a second entry beside "public".
            sql("shop_sheet", "CREATE TABLE orders (id int); CREATE TABLE items (id int);"
                              "CREATE TABLE big AS SELECT g, md5(g::text) m FROM "
                              "generate_series(1, 400000) g; CREATE SCHEMA sales;");
        }
    }
    // Runs the statements through psql and returns what they print. `-At` leaves bare values, so a
    // count comes back as just "1", and `ON_ERROR_STOP` turns a failed statement into a non-zero
    // exit code. A failure is recorded with psql's message, but the caller goes on.
    QString sql(const QString& database, const QString& statements) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (server.config.password) {
            env.insert("PGPASSWORD", *server.config.password);
        }
        p.setProcessEnvironment(env);
        p.start("psql", {"-X", "-At", "-v", "ON_ERROR_STOP=1", "-h", server.profile.host, "-p",
                         QString::number(server.profile.port), "-U", server.profile.user, "-d",
                         database, "-c", statements});
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // Returns a connected session for the given database. `readOnly` overrides what the
    // environment would decide; `std::nullopt` leaves the decision to it, which makes a production
    // connection read-only.
    std::shared_ptr<DatabaseSession>
    session(const QString& database,
            ConnectionEnvironment environment = ConnectionEnvironment::none,
            std::optional<bool> readOnly = false) {
        ConnectionProfile profile = server.profile;
        profile.name = "Shop";
        profile.database = database;
        profile.environment = environment;
        profile.readOnlyOverride = readOnly;
        auto s = DatabaseSession::create(profile, profile.pgConfig(server.config.password, {}));
        runTask(s->connect(), 60s, "connect");
        EXPECT_EQ(s->state().kind, DatabaseSession::State::Kind::connected);
        return s;
    }

    PostgresServer server;
    // Declared before `defaults`, so the store is destroyed before the folder that holds its file
    // is removed.
    QTemporaryDir dir;
    std::optional<UserDefaults> defaults;
};

} // namespace

TEST_F(Sheets, BackupOfOneTableFinishesAndOfThreeTablesOffersNoSchemas) {
    auto s = session("shop_sheet");
    BackupSheetModel one(s, "public", BackupRequest{QUuid::createUuid(), {{"public", "orders"}}},
                         *defaults);
    EXPECT_EQ(one.title(), "Back Up orders");
    // The date in the name is the UTC one: 23:30 on 1 March at five hours behind UTC is 04:30 on 2
    // March.
    EXPECT_EQ(
        one.suggestedFileName(QDateTime(QDate(2024, 3, 1), QTime(23, 30), QTimeZone(-5 * 3600))),
        "orders 2024-03-02.dump");
    BackupSheet sheet(&one);
    sheet.show();
    snap(sheet, "backup-sheet-table");
    const QString path = dir.filePath("orders.dump");
    // Starts with a path directly, so no save panel is involved.
    one.startBackup(path);
    ASSERT_TRUE(waitFor([&] { return !one.job()->isRunning(); }));
    ASSERT_EQ(one.job()->state().kind, ToolJob::State::Kind::finished)
        << one.job()->state().message.toStdString();
    EXPECT_TRUE(QFile::exists(path));
    // A finished job swaps the buttons: the result can be shown or the sheet closed, and "Back
    // Up…" is no longer offered.
    EXPECT_TRUE(button(sheet, "Show in Files"));
    EXPECT_TRUE(button(sheet, "Done"));
    EXPECT_FALSE(button(sheet, "Back Up…"));
    snap(sheet, "backup-sheet-finished");

    BackupSheetModel three(
        s, "public",
        BackupRequest{QUuid::createUuid(),
                      {{"public", "orders"}, {"public", "items"}, {"public", "big"}}},
        *defaults);
    // Named tables win over the schema choice: though it is switched on, the options carry no
    // schemas.
    three.setOnlySchemas(true);
    EXPECT_EQ(three.title(), "Back Up 3 tables");
    EXPECT_EQ(three.tablesText(), "public.orders, public.items, public.big");
    EXPECT_TRUE(three.options().schemas.isEmpty());
    BackupSheet threeSheet(&three);
    threeSheet.show();
    EXPECT_TRUE(shows(threeSheet, "public.orders, public.items, public.big"));
    snap(threeSheet, "backup-sheet-three-tables");
}

TEST_F(Sheets, DatabaseBackupSchemasAndRememberedChoices) {
    auto s = session("shop_sheet");
    BackupSheetModel model(s, "sales", BackupRequest{}, *defaults);
    EXPECT_EQ(model.title(), "Back Up shop_sheet");
    EXPECT_EQ(model.schemaChoices(), QStringList({"public", "sales"}));
    // These two choices go through the model into the shared defaults, where the model made at the
    // end of the test finds them.
    model.setFormat(BackupOptions::Format::plain);
    model.setNoOwner(true);
    BackupSheet sheet(&model);
    sheet.show();
    // The schema the model was opened with starts out ticked.
    EXPECT_EQ(model.schemas(), QSet<QString>({"sales"}));
    model.setOnlySchemas(true);
    EXPECT_TRUE(model.canBackUp());
    // With "only schemas" on and the last one unticked there is nothing to back up, so the model
    // refuses until one is ticked again.
    model.setSchemaTicked("sales", false);
    EXPECT_FALSE(model.canBackUp());
    model.setSchemaTicked("sales", true);
    model.setSchemaTicked("public", true);
    // The order is that of the schema list, not of the ticking: "sales" was ticked first here and
    // still comes second.
    EXPECT_EQ(model.options().schemas, QStringList({"public", "sales"}));
    EXPECT_TRUE(button(sheet, "Back Up…")->isEnabled());
    snap(sheet, "backup-sheet-database");
    // The save panel is named as the sheet is: it read as an unnamed dialog titled "Velto".
    button(sheet, "Back Up…")->click();
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        // The panel is a window of its own even with the sheet as its parent, so it is looked for
        // among the top-level widgets. Only a visible one counts.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* shown = qobject_cast<QFileDialog*>(w); shown && shown->isVisible()) {
                panel = shown;
            }
        }
        return panel != nullptr;
    }));
    EXPECT_EQ(panel->windowTitle(), "Back Up shop_sheet");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(panel)->text(QAccessible::Name),
              "Back Up shop_sheet");
    EXPECT_EQ(panel->parentWidget(), &sheet) << "over the sheet that asked";
    panel->reject();
    // The panel was rejected and no backup ran, yet the format and the owner choice carry over.
    // The limit to schemas does not: each new request starts without it.
    BackupSheetModel next(s, "public", BackupRequest{}, *defaults);
    EXPECT_EQ(next.format(), BackupOptions::Format::plain);
    EXPECT_TRUE(next.noOwner());
    EXPECT_FALSE(next.onlySchemas());
}

// Mended: Back Up Database… opened with the keys on Format, and one notch of the wheel over
// it turned "Custom archive (.dump)" into "SQL script (.sql)" though the user never touched it.
// The user's own Tab hands it the wheel.
TEST_F(Sheets, TheWheelOverTheFormatItOpenedOnLeavesItUntilTheUserFocusesIt) {
    auto s = session("shop_sheet");
    BackupSheetModel model(s, "public", BackupRequest{}, *defaults);
    // Set outright, so that the checks below start from a known format.
    model.setFormat(BackupOptions::Format::custom);
    QWidget window;
    window.resize(900, 700);
    // Keyboard focus goes only to the active window, so both the window and the sheet have to be
    // active before `hasFocus()` means anything.
    ASSERT_TRUE(test::showActive(window));
    BackupSheet sheet(&model, &window);
    sheet.open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    auto* format = sheet.findChildren<QComboBox*>().value(0);
    ASSERT_TRUE(format);
    ASSERT_TRUE(spinUntil([&] { return format->hasFocus(); })) << "the sheet opens on Format";
    test::turnWheel(*format, -1);
    EXPECT_EQ(model.format(), BackupOptions::Format::custom);
    // Tab leaves the box and Backtab returns to it, so the focus is now there by the user's keys
    // and not because the sheet opened on it. The same notch of the wheel as before must then
    // change the format.
    QTest::keyClick(format, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_TRUE(format->hasFocus());
    test::turnWheel(*format, -1);
    EXPECT_NE(model.format(), BackupOptions::Format::custom);
    sheet.reject();
}

TEST_F(Sheets, StoppedBackupKeepsNothingAndAFailedOneKeepsTheFileThatWasThere) {
    auto s = session("shop_sheet");
    BackupSheetModel model(s, "public", BackupRequest{QUuid::createUuid(), {{"public", "big"}}},
                           *defaults);
    model.setFormat(BackupOptions::Format::plain);
    BackupSheet sheet(&model);
    sheet.show();
    const QString path = dir.filePath("big.sql");
    model.startBackup(path);
    // No events have run since the start, so the job counts as running from the call itself.
    ASSERT_TRUE(model.job()->isRunning());
    EXPECT_TRUE(button(sheet, "Stop"));
    EXPECT_FALSE(button(sheet, "Cancel")->isEnabled());
    snap(sheet, "backup-sheet-running");
    // Asked again because the picture took some time: if the dump had ended meanwhile, the pointer
    // would be null and the click below would crash the whole test program.
    ASSERT_TRUE(button(sheet, "Stop")) << "the dump ended before it could be stopped";
    button(sheet, "Stop")->click();
    ASSERT_TRUE(waitFor([&] { return !model.job()->isRunning(); }));
    EXPECT_EQ(model.job()->state().kind, ToolJob::State::Kind::stopped);
    EXPECT_TRUE(shows(sheet, "Stopped. Nothing was kept."));
    EXPECT_TRUE(button(sheet, "Done"));
    EXPECT_TRUE(button(sheet, "Back Up…"));
    // The second pattern and `QDir::Hidden` find names with a leading dot as well, and the
    // trailing stars take in any added suffix. An unfinished copy beside the target would
    // therefore show up too.
    EXPECT_TRUE(QDir(dir.path())
                    .entryList({"big.sql*", ".big.sql*"}, QDir::Files | QDir::Hidden)
                    .isEmpty());
    snap(sheet, "backup-sheet-stopped");

    // A table that is not there: pg_dump fails, and the file the save panel replaced stays.
    const QString kept = dir.filePath("kept.dump");
    {
        // The block closes the file, so its bytes are written out before the backup starts.
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier backup");
    }
    BackupSheetModel missing(
        s, "public", BackupRequest{QUuid::createUuid(), {{"public", "no_such_table"}}}, *defaults);
    BackupSheet failing(&missing);
    failing.show();
    missing.startBackup(kept);
    ASSERT_TRUE(waitFor([&] { return !missing.job()->isRunning(); }));
    EXPECT_EQ(missing.job()->state().kind, ToolJob::State::Kind::failed);
    EXPECT_TRUE(missing.job()->state().message.contains("no matching tables"))
        << missing.job()->state().message.toStdString();
    QFile f(kept);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The contents are compared, since a file that merely exists could have been emptied or
    // overwritten by the failed run.
    EXPECT_EQ(f.readAll(), "earlier backup");
    snap(failing, "backup-sheet-failed");
}

TEST_F(Sheets, ABackupHeldBehindALockSaysWhatItWaitsFor) {
    // Behind another session's lock the sheet said "Starting…" and "0 bytes · 8s" for as long
    // as the lock was held, with nothing that said the backup waited, or for what.
    struct Row {
        const char* name;
        bool ownTransaction;
    };
    // The two cases differ in who holds the lock: a separate connection, or the window's own
    // session through an open transaction. pg_dump asks for an ACCESS SHARE lock on the table it
    // dumps, which only ACCESS EXCLUSIVE blocks, hence the mode used in both.
    const Row rows[] = {{"another session's lock", false},
                        {"this window's open transaction", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto s = session("shop_sheet");
        std::shared_ptr<DatabaseConnection> other;
        qint64 holder = 0;
        if (row.ownTransaction) {
            runTask(s->beginTransaction(std::nullopt, false));
            runTask(s->queryOnPrimary("LOCK TABLE orders IN ACCESS EXCLUSIVE MODE", std::nullopt));
            // Brings the session's view of its transaction up to date before the backup starts.
            runTask(s->refreshTransactionState());
        } else {
            PGConnectionConfig config = server.config;
            config.database = "shop_sheet";
            // This name is what the waiting text shows in parentheses after the process id.
            config.applicationName = "lock holder";
            other = await(PGConnection::connect(config, 10s, "lock-holder"), "lock holder");
            // The lock lasts as long as the transaction, so `other` has to stay open and
            // uncommitted until the `ROLLBACK` below.
            await(other->queryAll("BEGIN; LOCK TABLE orders IN ACCESS EXCLUSIVE MODE"), "lock");
            holder = await(other->sessionInfo())->backendPID;
        }
        BackupSheetModel model(
            s, "public", BackupRequest{QUuid::createUuid(), {{"public", "orders"}}}, *defaults);
        // Set before the run starts, so that its polls come every 200 ms and not every two
        // seconds.
        model.lockWait()->period = 200ms;
        BackupSheet sheet(&model);
        sheet.show();
        model.startBackup(dir.filePath("held.dump"));
        const QString expected =
            row.ownTransaction
                ? QStringLiteral("Waiting for “orders”, locked by your open transaction")
                : QStringLiteral("Waiting for “orders”, locked by process %1 (lock holder)")
                      .arg(holder);
        // First the job has to carry the text, then a visible label. If only the second wait
        // fails, the server was read correctly and the fault lies between the job and the sheet.
        EXPECT_TRUE(waitFor([&] { return model.job()->waiting() == expected; }, 20000))
            << model.job()->waiting().value_or("nothing").toStdString();
        EXPECT_TRUE(waitFor([&] { return shows(sheet, expected); }, 5000)) << [&] {
            QStringList texts;
            for (QLabel* l : sheet.findChildren<QLabel*>()) {
                texts << l->text();
            }
            return texts.join(" | ").toStdString();
        }();
        // Waiting is not an end: the job still runs and goes on once the lock is released.
        EXPECT_TRUE(model.job()->isRunning());
        // One picture is enough; both rows would write to the same file name.
        if (!row.ownTransaction) {
            snap(sheet, "backup-sheet-waiting");
        }
        if (row.ownTransaction) {
            runTask(s->endTransaction(false));
        } else {
            await(other->queryAll("ROLLBACK"), "unlock");
        }
        ASSERT_TRUE(waitFor([&] { return !model.job()->isRunning(); }));
        EXPECT_EQ(model.job()->state().kind, ToolJob::State::Kind::finished)
            << model.job()->state().message.toStdString();
        // The text must go when the run ends, or a finished backup would still claim to wait.
        EXPECT_FALSE(model.job()->waiting());
        if (other) {
            await(other->close());
        }
        s->disconnect();
    }
}

TEST_F(Sheets, ARestoreHeldBehindALockSaysWhatItWaitsForToo) {
    // The same for a restore: psql waited on the lock behind "Starting…".
    auto s = session("shop_sheet");
    PGConnectionConfig config = server.config;
    config.database = "shop_sheet";
    config.applicationName = "lock holder";
    auto other = await(PGConnection::connect(config, 10s, "lock-holder"), "lock holder");
    // The script's INSERT needs a ROW EXCLUSIVE lock on `items`, which this one blocks, so psql
    // stops at its first statement.
    await(other->queryAll("BEGIN; LOCK TABLE items IN ACCESS EXCLUSIVE MODE"), "lock");
    const qint64 holder = await(other->sessionInfo())->backendPID;
    const QString script = dir.filePath("items.sql");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("INSERT INTO items VALUES (41);\n");
    }
    RestoreSheetModel model(s);
    RestoreSheet sheet(&model);
    sheet.show();
    model.select(script);
    model.lockWait()->period = 200ms;
    model.restore();
    const QString expected =
        QStringLiteral("Waiting for “items”, locked by process %1 (lock holder)").arg(holder);
    EXPECT_TRUE(waitFor([&] { return model.job()->waiting() == expected; }, 20000))
        << model.job()->waiting().value_or("nothing").toStdString();
    snap(sheet, "restore-sheet-waiting");
    await(other->queryAll("ROLLBACK"), "unlock");
    ASSERT_TRUE(waitFor([&] { return !model.job()->isRunning(); }));
    EXPECT_EQ(model.job()->state().kind, ToolJob::State::Kind::finished)
        << model.job()->state().message.toStdString();
    EXPECT_FALSE(model.job()->waiting());
    // The restore really added the row 41, and other tests use the same database.
    sql("shop_sheet", "DELETE FROM items");
    await(other->close());
    s->disconnect();
}

TEST_F(Sheets, BackUpWithoutAConnectionFails) {
    // The session gave no connection and the sheet used to do nothing at all.
    auto s = session("shop_sheet");
    s->disconnect();
    BackupSheetModel model(s, "public", BackupRequest{}, *defaults);
    model.startBackup(dir.filePath("x.dump"));
    // No events are pumped between the start and this check: the failure is there when
    // `startBackup` returns.
    EXPECT_EQ(model.job()->state(), ToolJob::State::failed("Not connected"));
}

// Mended: a failure of several lines came in a sheet sized for a wider text than it has, and
// the form gave its height up to the message.
TEST_F(Sheets, ALongFailureGrowsTheSheetAndLeavesTheFormWhole) {
    auto s = session("shop_sheet");
    BackupSheetModel model(s, "public", BackupRequest{}, *defaults);
    BackupSheet sheet(&model);
    sheet.show();
    snap(sheet, "backup-sheet-before-failure");
    // Puts the job into the failed state without a run, so the message has a known length and
    // needs no server that refuses.
    model.job()->fail(QStringLiteral(
        "pg_dump: error: query failed: ERROR:  permission denied for table orders\n"
        "pg_dump: detail: Query was: LOCK TABLE public.orders, public.order_lines, "
        "public.customers, public.invoices IN ACCESS SHARE MODE\n"
        "pg_dump: hint: Ask the table's owner to grant you SELECT on it, or back up without "
        "the tables you can't read."));
    // Besides saving the picture this lets the layout take in the new message; the heights
    // measured below would otherwise be the old ones.
    snap(sheet, "backup-sheet-long-failure");
    // A check box lower than its size hint has been squeezed to make room for the message. Those
    // the sheet keeps hidden are passed over, as the layout gives them no place.
    for (QCheckBox* box : sheet.findChildren<QCheckBox*>()) {
        if (box->isVisibleTo(&sheet)) {
            EXPECT_GE(box->height(), box->sizeHint().height()) << box->text().toStdString();
        }
    }
    // The text wraps, so the height it needs depends on the width the sheet has now.
    EXPECT_GE(sheet.height(), sheet.heightForWidth(sheet.width()));
}

TEST_F(Sheets, RestoreAsksProductionForTheNameAndReadOnlyToUnlock) {
    const QString script = dir.filePath("fix.sql");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("CREATE TABLE IF NOT EXISTS restored_here (id int);\n");
    }
    // The name is what the user has to type, so this test has a database called plainly "shop".
    sql(server.profile.database, "DROP DATABASE IF EXISTS shop");
    sql(server.profile.database, "CREATE DATABASE shop");
    // Production but explicitly writable, so only the typed name stands between the user and the
    // restore.
    auto production = session("shop", ConnectionEnvironment::production, false);
    RestoreSheetModel model(production);
    RestoreSheet sheet(&model);
    sheet.show();
    EXPECT_TRUE(shows(sheet, "No backup chosen"));
    snap(sheet, "restore-sheet-empty");
    model.select(script);
    const QString plain = "A SQL script: psql runs it, stopping at the first error. Its own "
                          "commands (\\connect, \\!, \\i …) are refused.";
    EXPECT_EQ(model.summary(), plain);
    EXPECT_TRUE(shows(sheet, plain));
    EXPECT_TRUE(shows(sheet, "This is a production database. Type “shop” to restore."));
    QPushButton* restore = button(sheet, "Restore");
    ASSERT_TRUE(restore);
    // The name must match exactly: nothing typed, another case, a trailing space and a missing
    // letter each keep the button disabled.
    for (const char* typed : {"", "Shop", "shop ", "sho"}) {
        model.setConfirmation(typed);
        EXPECT_FALSE(restore->isEnabled()) << typed;
    }
    snap(sheet, "restore-sheet-production");
    sheet.findChild<QLineEdit*>()->setText("shop");
    // `setText` doesn't send `textEdited`, which Qt reserves for the user's own typing, so the
    // signal is sent by hand to bring the text to the model.
    emit sheet.findChild<QLineEdit*>()->textEdited("shop");
    EXPECT_TRUE(restore->isEnabled());
    restore->click();
    ASSERT_TRUE(waitFor([&] { return !model.job()->isRunning(); }));
    ASSERT_EQ(model.job()->state().kind, ToolJob::State::Kind::finished)
        << model.job()->state().message.toStdString();
    EXPECT_EQ(sql("shop", "SELECT count(*) FROM pg_tables WHERE tablename = 'restored_here'"), "1");
    EXPECT_TRUE(button(sheet, "Done"));
    EXPECT_FALSE(button(sheet, "Restore"));
    snap(sheet, "restore-sheet-finished");

    // Without an override a production connection is read-only, unlike the session above.
    auto locked = session("shop", ConnectionEnvironment::production, std::nullopt);
    ASSERT_TRUE(locked->isReadOnly());
    RestoreSheetModel lockedModel(locked);
    RestoreSheet lockedSheet(&lockedModel);
    lockedSheet.show();
    EXPECT_TRUE(shows(lockedSheet, "This connection is read-only. Unlock it in the toolbar to "
                                   "restore into it."));
    lockedModel.select(script);
    // While the connection is locked no name is asked for; typing it could not enable the button
    // anyway.
    EXPECT_FALSE(lockedModel.asksConfirmation());
    EXPECT_FALSE(button(lockedSheet, "Restore")->isEnabled());
    snap(lockedSheet, "restore-sheet-read-only");
    production->disconnect();
    locked->disconnect();
}

// Choosing a FIFO froze the window: its kind was read with a blocking open(). The sheet
// refuses it at once and says why; a file chosen after it is taken as before.
TEST_F(Sheets, RestoreRefusesAFifoAtOnceAndSaysWhy) {
    auto s = session("shop_sheet", ConnectionEnvironment::staging, false);
    RestoreSheetModel model(s);
    RestoreSheet sheet(&model);
    sheet.show();
    // Opening a FIFO to read waits until somebody opens it to write, which nobody does here. The
    // name ends in ".dump", so only its kind can tell it from an archive.
    UnwrittenFifo fifo(dir.filePath("backup.dump"));
    EXPECT_TRUE(fifo.returnsAtOnce([&] { model.select(fifo.path()); }));
    const QString refused = "Couldn’t read “backup.dump”: it’s a named pipe, not a regular file.";
    EXPECT_EQ(model.fileError(), refused);
    EXPECT_FALSE(model.file());
    EXPECT_TRUE(shows(sheet, refused));
    EXPECT_TRUE(shows(sheet, "No backup chosen"));
    EXPECT_FALSE(button(sheet, "Restore")->isEnabled());
    snap(sheet, "restore-sheet-fifo");

    const QString script = dir.filePath("fix.sql");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("SELECT 1;\n");
    }
    // A good choice after a refused one has to clear the error as well as set the file.
    model.select(script);
    EXPECT_FALSE(model.fileError());
    EXPECT_FALSE(shows(sheet, refused));
    EXPECT_EQ(model.file(), script);
    EXPECT_TRUE(button(sheet, "Restore")->isEnabled());
    s->disconnect();
}

TEST_F(Sheets, RestoreOfAnArchiveShowsItsSummaryAndATruncatedOneCannotBeRead) {
    auto s = session("shop_sheet");
    BackupSheetModel backup(s, "public", BackupRequest{QUuid::createUuid(), {{"public", "orders"}}},
                            *defaults);
    const QString archive = dir.filePath("orders.dump");
    backup.startBackup(archive);
    ASSERT_TRUE(waitFor([&] { return !backup.job()->isRunning(); }));
    sql(server.profile.database, "DROP DATABASE IF EXISTS shop_sheet_copy");
    sql(server.profile.database, "CREATE DATABASE shop_sheet_copy");
    auto target = session("shop_sheet_copy", ConnectionEnvironment::staging, false);
    RestoreSheetModel model(target);
    RestoreSheet sheet(&model);
    sheet.show();
    model.select(archive);
    // The summary comes some time after the choice, so it is waited for.
    ASSERT_TRUE(waitFor([&] { return model.summary().has_value(); }));
    EXPECT_TRUE(model.summary()->startsWith("From shop_sheet · made "))
        << model.summary()->toStdString();
    EXPECT_TRUE(button(sheet, "Restore")->isEnabled()); // staging: no name to type
    snap(sheet, "restore-sheet-archive");
    int reloads = 0;
    // Connected before the restore so that no signal is missed. The count shows that the session
    // announces a changed catalog after the restore, which has just added a table.
    QObject::connect(target.get(), &DatabaseSession::catalogChanged, [&] { ++reloads; });
    model.restore();
    ASSERT_TRUE(waitFor([&] { return !model.job()->isRunning(); }));
    ASSERT_EQ(model.job()->state().kind, ToolJob::State::Kind::finished)
        << model.job()->state().message.toStdString();
    EXPECT_TRUE(waitFor([&] { return reloads > 0; }, 20000));
    EXPECT_EQ(sql("shop_sheet_copy", "SELECT count(*) FROM pg_tables WHERE tablename = 'orders'"),
              "1");

    QFile whole(archive);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QString cut = dir.filePath("cut.dump");
    QFile out(cut);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The first 30 bytes keep the mark an archive begins with but not its contents, so the file
    // looks like an archive that can't be read to the end.
    out.write(whole.read(30));
    out.close();
    model.select(cut);
    // Choosing another file takes the job from finished back to idle, so the old result doesn't
    // stand beside the new file.
    EXPECT_EQ(model.job()->state().kind, ToolJob::State::Kind::idle);
    ASSERT_TRUE(waitFor([&] { return model.summary().has_value(); }));
    EXPECT_EQ(model.summary(), "This archive couldn’t be read.");
    // A summary that couldn't be made doesn't take the button away: the restore can be started,
    // and it is the run that then fails.
    EXPECT_TRUE(button(sheet, "Restore"));
    model.restore();
    ASSERT_TRUE(waitFor([&] { return !model.job()->isRunning(); }));
    EXPECT_EQ(model.job()->state().kind, ToolJob::State::Kind::failed);
    snap(sheet, "restore-sheet-failed");
    s->disconnect();
    target->disconnect();
}

// Mended: with the programs missing, Back Up… and Restore sat disabled with no word of why,
// and a sound archive was reported as one that "couldn’t be read".
TEST_F(Sheets, MissingProgramsAreNamedInTheSheetsAndAnArchiveIsNotBlamed) {
    auto s = session("shop_sheet");
    BackupSheetModel made(s, "public", BackupRequest{QUuid::createUuid(), {{"public", "orders"}}},
                          *defaults);
    const QString archive = dir.filePath("kept.dump");
    // The archive is made while the programs can still be found, so it is a sound one.
    made.startBackup(archive);
    ASSERT_TRUE(waitFor([&] { return !made.job()->isRunning(); }));
    ASSERT_EQ(made.job()->state().kind, ToolJob::State::Kind::finished);

    // An empty tools folder and no PATH search: none of the three programs is found.
    QTemporaryDir noTools;
    const std::optional<QString> folder = PGTools::toolsDirectory();
    PGTools::setToolsDirectory(noTools.path());
    PGTools::setSearchesPath(false);
    // Puts the settings back on every way out, including an `ASSERT` that leaves the test early.
    // They belong to `PGTools` as a whole, so tests that run later would otherwise find no
    // programs.
    struct PutBack {
        std::optional<QString> folder;
        ~PutBack() {
            PGTools::setToolsDirectory(folder);
            PGTools::setSearchesPath(true);
        }
    } putBack{folder};
    const QString dumpMissing = "pg_dump isn’t available in this copy of Velto.";

    BackupSheetModel backup(s, "public", BackupRequest{}, *defaults);
    BackupSheet backupSheet(&backup);
    backupSheet.show();
    QPushButton* backUp = button(backupSheet, "Back Up…");
    ASSERT_TRUE(backUp);
    // The button stays in its place, disabled, and the reason is given twice: in its tool tip and
    // in a visible label.
    EXPECT_FALSE(backUp->isEnabled());
    EXPECT_EQ(backUp->toolTip(), dumpMissing);
    EXPECT_TRUE(shows(backupSheet, dumpMissing));
    snap(backupSheet, "backup-sheet-no-programs");

    auto target = session("shop_sheet", ConnectionEnvironment::staging, false);
    RestoreSheetModel restore(target);
    RestoreSheet restoreSheet(&restore);
    restoreSheet.show();
    restore.select(archive);
    ASSERT_TRUE(waitFor([&] { return restore.summary().has_value(); }));
    // The text names the missing program, not the archive: compare "This archive couldn’t be
    // read." for the cut file.
    EXPECT_EQ(restore.summary(), "pg_restore isn’t available in this copy of Velto.");
    QPushButton* action = button(restoreSheet, "Restore");
    ASSERT_TRUE(action);
    EXPECT_FALSE(action->isEnabled());
    EXPECT_EQ(action->toolTip(), restore.summary());
    EXPECT_TRUE(shows(restoreSheet, *restore.summary()));
    snap(restoreSheet, "restore-sheet-no-programs");
    s->disconnect();
    target->disconnect();
}
