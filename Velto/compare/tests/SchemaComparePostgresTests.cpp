// A compare tab on the local PostgreSQL 15 server: another database of the server, a saved
// connection of another user, a snapshot file, the migration opened and run, Stop while
// connecting, and that no connection of a run stays behind.

#include "CompareTestSupport.h"

#include "VeltoCore/schemadiff/SchemaDiff.h"

using namespace velto;
using namespace velto::test;

namespace {

using Phase = SchemaCompareModel::Phase;
using Target = SchemaCompareModel::Target;

// Adds nothing to PostgresCompare, which brings the model, the session and the databases; the
// class only gives these tests their suite name.
class SchemaComparePostgres : public PostgresCompare {};

TEST_F(SchemaComparePostgres, AMissingColumnIsAddedByTheMigrationAndThenTheyMatch) {
    // The window's own session may hold connections to this database, so the number is taken
    // before the run and the later check asks for a return to it, not for 0.
    const int before = backendsOn(shopDB);
    model->setTarget(Target::ofDatabase(stagingDB));
    compareAndWait();
    ASSERT_EQ(model->phase(), Phase::compared()) << model->phase().text.toStdString();
    // Only the first four phases are compared, so the final one is left to the check above. The
    // order matters: this side is read first, then the other is connected, then both are read.
    EXPECT_EQ(phases.mid(0, 4), (QList<Phase>{Phase::reading(QString::fromUtf8("Reading shop…")),
                                              Phase::reading(QString::fromUtf8("Connecting to ") +
                                                             stagingDB + QString::fromUtf8("…")),
                                              Phase::reading(QString::fromUtf8("Reading shop…")),
                                              Phase::reading(QString::fromUtf8("Reading ") +
                                                             stagingDB + QString::fromUtf8("…"))}));
    ASSERT_EQ(model->differences().size(), 1);
    const SchemaDifference& d = model->differences().first();
    EXPECT_EQ(d.parent, QString("public.orders"));
    // A change is named from the side that will be altered: staging lacks the column, so it is
    // "added" although shop has had it all along.
    EXPECT_EQ(d.change, SchemaDifference::Change::added);
    // A finished run selects a difference by itself and includes those that lose no data, so the
    // script below has content without any click.
    EXPECT_EQ(model->selection(), d.id);
    EXPECT_EQ(model->included(), QSet<QString>{d.id});
    const auto groups = model->groups();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups.first().title, "public.orders");
    EXPECT_EQ(model->otherName(), stagingDB);
    EXPECT_EQ(model->changedName(), stagingDB);
    EXPECT_EQ(model->matchedName(), "shop");
    EXPECT_TRUE(model->thisSnapshot().has_value());
    EXPECT_TRUE(model->otherSnapshot().has_value());

    const QString script = model->migrationScript();
    // Unless reversed, the other side is changed to match the window's database, and the first
    // line of the script says so.
    EXPECT_TRUE(script.startsWith("-- Makes " + stagingDB + " match shop.\n"))
        << script.toStdString();
    for (const char* line : {"BEGIN;", "SET LOCAL check_function_bodies = false;",
                             "ALTER TABLE public.orders ADD COLUMN note text;", "COMMIT;"}) {
        EXPECT_TRUE(script.contains(QLatin1String(line))) << line;
    }
    EXPECT_EQ(model->proposedMigrationName(), "migrate-" + stagingDB + ".sql");

    // Opening shows the script in a tab of the derived profile; nothing runs.
    model->openMigration();
    ASSERT_EQ(opened.size(), 1);
    // The tab belongs to a profile derived from the session's own for another database of the same
    // server, so the script can't land in shop.
    EXPECT_EQ(opened[0].id, f.app->databaseProfile(session->profile().id, stagingDB));
    EXPECT_EQ(opened[0].title, "Migration to " + stagingDB);
    EXPECT_EQ(opened[0].sql, script);
    // A backend can outlive the closing of its connection for a moment, so the count is waited
    // for. It is checked before the script is run on staging below.
    EXPECT_TRUE(settlesAt(stagingDB, 0)) << backendsOn(stagingDB);
    EXPECT_TRUE(settlesAt(shopDB, before)) << backendsOn(shopDB);

    // Runs the very text the tab received, so the second comparison tests the generated SQL
    // itself. With no differences left, the included set and the selection have to be cleared as
    // well.
    runOn(stagingDB, opened[0].sql);
    compareAndWait();
    EXPECT_EQ(model->phase(), Phase::compared());
    EXPECT_TRUE(model->differences().isEmpty());
    EXPECT_TRUE(model->included().isEmpty());
    EXPECT_EQ(model->selection(), std::nullopt);
}

TEST_F(SchemaComparePostgres, AnExtraTableIsLeftOutAndReversingMakesThisSideMatch) {
    // A table only staging has: to match shop it would have to be dropped, which loses its rows.
    runOn(stagingDB, "CREATE TABLE public.extra (id integer)");
    model->setTarget(Target::ofDatabase(stagingDB));
    compareAndWait();
    ASSERT_EQ(model->phase(), Phase::compared()) << model->phase().text.toStdString();
    // The missing column and the extra table. Only the table counts as data loss.
    EXPECT_EQ(model->differences().size(), 2);
    EXPECT_EQ(model->dataLossCount(), 1);
    const SchemaDifference* extra = find("table:public.extra");
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->risk, SchemaDifference::Risk::dataLoss);
    // A difference that loses data starts outside the migration and needs a choice by the user, so
    // only the column is included at first.
    EXPECT_FALSE(model->included().contains(extra->id));
    EXPECT_EQ(model->included().size(), 1);
    // The user leaves out the column too; a new comparison includes it again.
    model->setIncluded({model->differences().first().id}, false);
    // The set held just the column, so its becoming empty also shows that the column is the first
    // difference and the table the second.
    EXPECT_TRUE(model->included().isEmpty());

    model->setReversed(true);
    EXPECT_EQ(model->changedName(), "shop"); // the names follow at once, the result does not
    EXPECT_EQ(model->differences().size(), 2);
    compareAndWait();
    ASSERT_EQ(model->phase(), Phase::compared());
    EXPECT_EQ(model->changedName(), "shop");
    EXPECT_EQ(model->matchedName(), stagingDB);
    EXPECT_EQ(model->changedProfileID(), session->profile().id);
    // Reversed, the extra table is one to create here and the column one to drop here.
    const SchemaDifference* created = find("table:public.extra");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->change, SchemaDifference::Change::added);
    // Still one, but another one: now the column would be dropped from shop, while the table, a
    // loss before, is only created and so starts out included.
    EXPECT_EQ(model->dataLossCount(), 1);
    EXPECT_TRUE(model->included().contains(created->id));
}

TEST_F(SchemaComparePostgres, ASavedConnectionOfAnotherUserCompares) {
    model->setTarget(Target::ofConnection(adminProfile));
    compareAndWait();
    ASSERT_EQ(model->phase(), Phase::compared()) << model->phase().text.toStdString();
    EXPECT_EQ(model->otherName(), "staging admin");
    EXPECT_EQ(model->differences().size(), 1);
    // The changed profile is the saved connection itself, not one derived from the window's
    // session.
    EXPECT_EQ(model->changedProfileID(), adminProfile);
    EXPECT_TRUE(settlesAt(stagingDB, 0)) << backendsOn(stagingDB);
}

TEST_F(SchemaComparePostgres, StopWhileConnectingLeavesNoBackendOfTheRun) {
    const int before = backendsOn(shopDB);
    model->setTarget(Target::ofDatabase(stagingDB));
    model->compare();
    // Waits for the phase text, so that stop comes in the middle of connecting and not before the
    // run has begun its work.
    ASSERT_TRUE(waitUntil(
        [this] { return model->phase().text.startsWith(QString::fromUtf8("Connecting to ")); }));
    model->stop();
    // The phase is idle as soon as stop returns, though the run may still be winding down. It is
    // checked again after the run has ended, because the late end must not put another phase in
    // its place.
    EXPECT_EQ(model->phase(), Phase::idle());
    ASSERT_TRUE(waitUntil([this] { return !model->isRunning(); }));
    EXPECT_EQ(model->phase(), Phase::idle());
    EXPECT_TRUE(model->differences().isEmpty());
    EXPECT_TRUE(settlesAt(stagingDB, 0)) << backendsOn(stagingDB);
    EXPECT_TRUE(settlesAt(shopDB, before)) << backendsOn(shopDB);
}

TEST_F(SchemaComparePostgres, AStoppedRunThatEndsLateLeavesTheNewerRunAlone) {
    // What went wrong: the stopped run's cancellation set the newer run's phase to idle.
    model->setTarget(Target::ofDatabase(stagingDB));
    model->compare();
    // Nothing waits between these calls, so the first run has no chance to wind down before the
    // second starts. Its late end then meets a newer run, whose phase and result it must not
    // touch.
    model->stop();
    model->compare();
    ASSERT_TRUE(waitUntil([this] { return !model->isRunning(); }));
    EXPECT_EQ(model->phase(), Phase::compared()) << model->phase().text.toStdString();
    EXPECT_EQ(model->differences().size(), 1);
}

TEST_F(SchemaComparePostgres, ASavedSnapshotComparesAsTheOtherSide) {
    const int before = backendsOn(shopDB);
    f.presenter.savePath = f.dir.filePath("saved.json");
    model->setClock([] { return QDateTime(QDate(2025, 3, 7), QTime(12, 0), QTimeZone::utc()); });
    runTask(model->saveSnapshot());
    // The file is written off the main thread; the model then says where it went.
    ASSERT_TRUE(waitUntil([this] { return model->saved() || model->error(); }));
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(f.presenter.proposed, QStringList{"shop 2025-03-07.json"});
    ASSERT_TRUE(QFile::exists(*f.presenter.savePath));
    EXPECT_EQ(model->saved()->path, *f.presenter.savePath);
    EXPECT_EQ(model->saved()->text,
              "Snapshot saved as “saved.json” in " + QDir::toNativeSeparators(f.dir.path()));
    EXPECT_FALSE(model->thisSnapshot().has_value()); // taken only for the file

    // The file still describes the table as it was, so the new column is the one difference
    // between the database and the snapshot.
    runOn(shopDB, "ALTER TABLE public.orders ADD COLUMN total numeric");
    f.presenter.openPath = f.presenter.savePath;
    // Choosing the file sets the target and starts the comparison at once; no call of compare is
    // needed.
    model->openSnapshot();
    EXPECT_EQ(f.presenter.messages, QStringList{"Choose a schema snapshot saved by Velto"});
    ASSERT_TRUE(waitUntil([this] { return !model->isRunning(); }));
    ASSERT_EQ(model->phase(), Phase::compared()) << model->phase().text.toStdString();
    EXPECT_EQ(model->otherName(), "saved");
    ASSERT_EQ(model->differences().size(), 1);
    EXPECT_EQ(model->differences().first().name, "total");
    // The side to change is a file, so there is no profile to run a migration on.
    EXPECT_EQ(model->changedProfileID(), std::nullopt);
    EXPECT_TRUE(settlesAt(shopDB, before)) << backendsOn(shopDB);
}

TEST_F(SchemaComparePostgres, AFileThatIsNoSnapshotFailsWithItsName) {
    QFile notes(f.dir.filePath("notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("shopping list\n");
    notes.close();
    model->setTarget(Target::ofSnapshot(notes.fileName()));
    compareAndWait();
    // The message names the file without its folder.
    EXPECT_EQ(model->phase(), Phase::failed(QString::fromUtf8(
                                  "“notes.txt” isn’t a schema snapshot saved by Velto.")));
}

// A snapshot file over the cap was read up to it and then called no snapshot: the comparison
// now says it is too large, at once.
TEST_F(SchemaComparePostgres, AFileOverTheCapFailsAsTooLarge) {
    QFile big(f.dir.filePath("big.json"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // 3 << 29 is 1,610,612,736 bytes. Resizing sets the length without writing that much data, and
    // the size alone has to be enough for the refusal.
    ASSERT_TRUE(big.resize(qint64(3) << 29)); // 1.5 GB, sparse
    big.close();
    model->setTarget(Target::ofSnapshot(big.fileName()));
    compareAndWait();
    EXPECT_EQ(model->phase(), Phase::failed(QString::fromUtf8(
                                  "“big.json” is too large to read: it is larger than 1 GB.")));
}

TEST_F(SchemaComparePostgres, AConnectionThatAsksForItsPasswordEachTimeFails) {
    auto asking = *f.app->store().profile(adminProfile);
    // A new id makes this a second profile in the store; with the copied id, upsert would replace
    // the admin connection. Apart from id and name only the password setting differs, so it alone
    // causes the failure.
    asking.id = QUuid::createUuid();
    asking.name = "asks";
    asking.passwordStorage = PasswordStorage::askEveryTime;
    f.app->store().upsert(asking, std::nullopt);
    model->setTarget(Target::ofConnection(asking.id));
    compareAndWait();
    EXPECT_EQ(model->phase(),
              Phase::failed(QString::fromUtf8(
                  "“asks” asks for its password each time: open it once, then compare again.")));
}

TEST_F(SchemaComparePostgres, ServerDatabasesLeaveOutThisOneAndSchemaChoicesLeaveOutSystemSchemas) {
    runTask(model->loadServerDatabases());
    EXPECT_TRUE(model->serverDatabases().contains(stagingDB));
    // The window's own database is no useful target, as it would be compared with itself.
    EXPECT_FALSE(model->serverDatabases().contains(shopDB));
    const QStringList choices = model->schemaChoices();
    EXPECT_TRUE(choices.contains("public"));
    // The prefix covers system schemas such as pg_catalog and pg_toast; information_schema doesn't
    // have it and needs a check of its own.
    for (const QString& name : choices) {
        EXPECT_FALSE(name.startsWith("pg_")) << name.toStdString();
        EXPECT_NE(name, "information_schema");
    }
}

} // namespace
