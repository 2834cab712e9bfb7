// The compare model without a server: targets, names, the refusals of compare and stop,
// file names, and a window that isn't PostgreSQL.

#include "CompareTestSupport.h"
#include "platform/FileNames.h"

using namespace velto;
using namespace velto::test;

namespace {

// Each call makes a new id, so two profiles with the same name are still different connections. A
// test that looks a profile up later has to keep the one it got here.
ConnectionProfile profileNamed(const QString& name,
                               DatabaseEngine engine = DatabaseEngine::postgres) {
    ConnectionProfile p;
    p.id = QUuid::createUuid();
    p.name = name;
    p.host = QStringLiteral("db.example.com");
    p.user = QStringLiteral("alice");
    p.database = QStringLiteral("shop");
    p.engineValue = engine;
    return p;
}

using Target = SchemaCompareModel::Target;

TEST(SchemaCompareModel, TargetsAreEqualByCaseAndPayload) {
    const QUuid id = QUuid::createUuid();
    EXPECT_EQ(Target::ofDatabase("a"), Target::ofDatabase("a"));
    EXPECT_NE(Target::ofDatabase("a"), Target::ofDatabase("b"));
    EXPECT_EQ(Target::ofConnection(id), Target::ofConnection(id));
    EXPECT_NE(Target::ofConnection(id), Target::ofConnection(QUuid::createUuid()));
    // The same text as a database name and as a file is not the same target.
    EXPECT_NE(Target::ofDatabase("x"), Target::ofSnapshot("x"));
    // Equal targets must hash alike to work as keys of a QHash or QSet. The next line asks for
    // more than that contract does: the case has to enter the hash as well as the text.
    EXPECT_EQ(qHash(Target::ofSnapshot("/tmp/a.json")), qHash(Target::ofSnapshot("/tmp/a.json")));
    EXPECT_NE(qHash(Target::ofDatabase("x")), qHash(Target::ofSnapshot("x")));
}

TEST(SchemaCompareModel, TargetNames) {
    CompareFixture f;
    auto saved = profileNamed("Staging");
    // The name of a connection target is looked up by id in the store, so the profile has to be
    // there before targetName is asked.
    f.app->store().upsert(saved, std::nullopt);
    auto model = SchemaCompareModel::create(
        DatabaseSession::create(profileNamed("shop"), PGConnectionConfig{}), std::nullopt,
        f.app.get());
    EXPECT_EQ(model->targetName(Target::ofDatabase("shop_staging")), "shop_staging");
    EXPECT_EQ(model->targetName(Target::ofConnection(saved.id)), "Staging");
    // An id the store doesn't know still gets a readable name, the plain word "Connection".
    EXPECT_EQ(model->targetName(Target::ofConnection(QUuid::createUuid())), "Connection");
    // A snapshot is named after its file, without the folder and the extension.
    EXPECT_EQ(model->targetName(Target::ofSnapshot("/home/me/nightly.json")), "nightly");
}

TEST(SchemaCompareModel, CompareWithoutTargetOrWhileReadingStartsNothing) {
    CompareFixture f;
    // Not connected: the run fails at once, so the second compare meets a failed phase.
    auto model = SchemaCompareModel::create(
        DatabaseSession::create(profileNamed("shop"), PGConnectionConfig{}), std::nullopt,
        f.app.get());
    int phases = 0;
    QObject::connect(model.get(), &SchemaCompareModel::phaseChanged, [&] { ++phases; });
    // No target is set yet, so compare returns without even a passing phase change; the counter
    // would catch one that had already been followed by idle again.
    model->compare();
    EXPECT_EQ(phases, 0);
    EXPECT_FALSE(model->isRunning());

    model->setTarget(Target::ofDatabase("other"));
    model->compare();
    // The failure may arrive after compare has returned, so the phase is looked at only once the
    // run has ended.
    ASSERT_TRUE(waitUntil([&] { return !model->isRunning(); }));
    EXPECT_EQ(model->phase(), SchemaCompareModel::Phase::failed("Not connected"));
    EXPECT_TRUE(model->differences().isEmpty());
}

TEST(SchemaCompareModel, StopLeavesIdleOnlyWhileReading) {
    CompareFixture f;
    auto model = SchemaCompareModel::create(
        DatabaseSession::create(profileNamed("shop"), PGConnectionConfig{}), std::nullopt,
        f.app.get());
    // Nothing is running, so stop has nothing to end and the phase stays idle.
    model->stop();
    EXPECT_EQ(model->phase(), SchemaCompareModel::Phase::idle());
    model->setTarget(Target::ofDatabase("other"));
    model->compare();
    ASSERT_TRUE(waitUntil([&] { return !model->isRunning(); }));
    model->stop(); // failed stays failed
    EXPECT_EQ(model->phase().kind, SchemaCompareModel::Phase::Kind::failed);
}

TEST(SchemaCompareModel, AWindowThatIsNotPostgresCannotCompare) {
    CompareFixture f;
    QFile notes(f.dir.filePath("notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    // This content is no snapshot, so a run that got as far as reading the file would fail with a
    // message about the file. The message expected below therefore also shows which check comes
    // first.
    notes.write("shopping list\n");
    notes.close();
    auto model = SchemaCompareModel::create(
        DatabaseSession::create(profileNamed("maria", DatabaseEngine::mysql), PGConnectionConfig{}),
        std::nullopt, f.app.get());
    model->setTarget(Target::ofSnapshot(notes.fileName()));
    model->compare();
    ASSERT_TRUE(waitUntil([&] { return !model->isRunning(); }));
    // Refused before the file is read.
    EXPECT_EQ(model->phase(), SchemaCompareModel::Phase::failed(
                                  QString::fromUtf8("Comparing schemas needs PostgreSQL.")));
}

TEST(SchemaCompareModel, EqualAssignmentsNotifyNoOne) {
    CompareFixture f;
    auto model = SchemaCompareModel::create(
        DatabaseSession::create(profileNamed("shop"), PGConnectionConfig{}), QString("public"),
        f.app.get());
    EXPECT_EQ(model->schema(), QString("public"));
    int changes = 0;
    // The braced list works only because the four signals have the same member pointer type. A
    // signal with other parameters would need a connect of its own.
    for (auto signal : {&SchemaCompareModel::schemaChanged, &SchemaCompareModel::differencesChanged,
                        &SchemaCompareModel::includedChanged, &SchemaCompareModel::filterChanged}) {
        QObject::connect(model.get(), signal, [&] { ++changes; });
    }
    // Each value assigned here equals what the model already has: the schema given to create, and
    // empty differences, included set and filter. Excluding an id that was never included leaves
    // the set as it was, too.
    model->setSchema(QString("public"));
    model->setDifferences({});
    model->setIncludedSet({});
    model->setFilter(QString());
    model->setIncluded({"nothing:here"}, false);
    EXPECT_EQ(changes, 0);
    SchemaDifference d;
    d.id = "table:public.a";
    model->setDifferences({d});
    model->setDifferences({d});
    // The first assignment is the one change and the equal second one is silent. As the counter
    // listens to all four signals, 1 also means that setDifferences leaves the schema, the
    // included set and the filter alone.
    EXPECT_EQ(changes, 1);
}

TEST(SchemaCompareModel, ProposedFileNamesMakeNoFolders) {
    struct Row {
        const char* name;
        QString in;
        QString out;
    } rows[] = {
        {"fallback display name", "alice@db/shop", "alice@db-shop"},
        {"colon", "db:5432", "db-5432"},
        {"control characters", QStringLiteral("a\tb\nc"), "a-b-c"},
        {"plain", "shop staging", "shop staging"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A slash, a colon and control characters each become one "-", while spaces and "@" stay:
        // "a\tb\nc" has two control characters and gives "a-b-c".
        EXPECT_EQ(FileNames::safeFileName(row.in), row.out);
    }
    CompareFixture f;
    // Without a name the profile falls back to its display name, which is the text that has to be
    // cleaned before it can start a file name.
    ConnectionProfile unnamed = profileNamed(QString());
    auto model = SchemaCompareModel::create(DatabaseSession::create(unnamed, PGConnectionConfig{}),
                                            std::nullopt, f.app.get());
    // A fixed clock makes the date in the name predictable. At 23:30 UTC it is already 8 March in
    // zones further east, yet the name must carry 7 March, the date of the time the clock
    // returned.
    model->setClock([] { return QDateTime(QDate(2025, 3, 7), QTime(23, 30), QTimeZone::utc()); });
    const QString name = model->proposedSnapshotName();
    EXPECT_FALSE(name.contains(u'/')) << name.toStdString();
    EXPECT_TRUE(name.endsWith(" 2025-03-07.json")) << name.toStdString();
    EXPECT_EQ(name, FileNames::safeFileName(unnamed.displayName()) + " 2025-03-07.json");
}

TEST(SchemaCompareModel, ASnapshotTargetChangesNoDatabase) {
    CompareFixture f;
    auto model = SchemaCompareModel::create(
        DatabaseSession::create(profileNamed("shop"), PGConnectionConfig{}), std::nullopt,
        f.app.get());
    int opened = 0;
    // Counts the requests to open a query tab in place of opening one.
    model->setOpenQuery([&](const QUuid&, const QString&, const QString&) { ++opened; });
    EXPECT_EQ(model->changedProfileID(), std::nullopt);
    model->setTarget(Target::ofSnapshot("/tmp/nightly.json"));
    EXPECT_EQ(model->changedProfileID(), std::nullopt);
    // With a file as the side to change there is no profile to open a tab for, so the call does
    // nothing.
    model->openMigration();
    EXPECT_EQ(opened, 0);
    model->setReversed(true);
    // Reversed, the window's own database is the one to change, so its profile is the one that
    // gets the migration.
    EXPECT_EQ(model->changedProfileID(), model->session()->profile().id);
    model->openMigration();
    // No comparison has run in this test: having a profile to change is enough for the tab to
    // open.
    EXPECT_EQ(opened, 1);
}

} // namespace
