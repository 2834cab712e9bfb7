#include "testsupport/ViewCheck.h"
#include "SQLiteClient/SQLiteConnection.h"
#include "Velto/transfer/ExportSheet.h"
#include "Velto/transfer/ExportSheetModel.h"
#include "Velto/transfer/ImportCSVSheet.h"
#include "Velto/transfer/ImportCSVSheetModel.h"
#include "Velto/transfer/TransferStatus.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "platform/UserDefaults.h"

#include "testsupport/RunTask.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

QString snapshotPath(const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots");
    QDir().mkpath(dir);
    return dir + u'/' + name + QStringLiteral(".png");
}

void spin(std::chrono::milliseconds time) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < time.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

bool spinUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// A SQLite file with a table whose catalog the session has loaded.
class SheetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const QString path = dir.filePath(QStringLiteral("t.sqlite"));
        auto make = [](QString p) -> QCoro::Task<void> {
            auto made = co_await SQLiteConnection::open(p, false, true, QStringLiteral("sheet"));
            co_await made->queryAll(QStringLiteral(
                "CREATE TABLE people (id integer NOT NULL, name text NOT NULL, email text, "
                "city text, full_name text GENERATED ALWAYS AS (name || ' ' || city))"));
            co_await made->close();
        };
        runTask(make(path), 30s, "make the file");
        ConnectionProfile profile;
        profile.id = QUuid::createUuid();
        profile.setEngine(DatabaseEngine::sqlite);
        profile.filePath = path;
        profile.readOnlyOverride = false;
        session = DatabaseSession::create(profile, PGConnectionConfig());
        runTask(session->connect(), 30s, "connect");
        ASSERT_TRUE(spinUntil([this] { return session->catalog() != nullptr; }));
        for (const CatalogRelation& r : session->catalog()->relations) {
            if (r.name == u"people") {
                relation = r;
            }
        }
    }
    void TearDown() override {
        if (session) {
            session->disconnect();
        }
    }

    ExportSheetModel::Source tableSource() {
        ExportSheetModel::Source s;
        s.kind = ExportSheetModel::Source::Kind::table;
        s.columns = {u"id"_qs, u"name"_qs, u"email"_qs, u"city"_qs, u"full_name"_qs};
        s.session = session;
        s.baseName = u"people"_qs;
        s.relation = relation;
        s.quotedName = u"people"_qs;
        s.pageRowCount = 1000;
        s.tableStatement = [](bool whole) {
            return whole ? u"SELECT * FROM people"_qs : u"SELECT * FROM people LIMIT 1000"_qs;
        };
        return s;
    }

    QTemporaryDir dir;
    std::shared_ptr<DatabaseSession> session;
    CatalogRelation relation;
};

} // namespace

TEST_F(SheetFixture, ExportModelRules) {
    UserDefaults defaults(dir.filePath(u"defaults.json"_qs));
    defaults.set(u"exportFormat"_qs, "nonsense");
    defaults.set(u"exportDelimiter"_qs, "");
    ExportSheetModel model(tableSource(), defaults);
    EXPECT_EQ(model.format(), ExportFormat::csv);
    EXPECT_EQ(model.exportOptions().delimiter, u',');
    model.resetColumns();
    EXPECT_EQ(model.columnSummary(), u"All 5");
    EXPECT_EQ(model.insertTable(), u"people");
    EXPECT_EQ(model.suggestedFileName(), u"people.csv");
    EXPECT_EQ(model.pageRowsLabel(), u"Only this page (1,000)");
    model.setFormat(ExportFormat::sql);
    EXPECT_EQ(model.generatedColumnNames(), QStringList{u"full_name"_qs});
    EXPECT_EQ(model.columnSummary(), u"4 of 5");
    model.setFormat(ExportFormat::csv);
    EXPECT_EQ(model.columnSummary(), u"4 of 5");
    model.chooseNone();
    EXPECT_EQ(model.columnSummary(), u"None");
    EXPECT_FALSE(model.canExport());
    model.chooseAll();
    model.setFormat(ExportFormat::sql);
    model.setInsertTable(QString());
    EXPECT_FALSE(model.canExport());
    model.setInsertTable(u"  "_qs);
    EXPECT_TRUE(model.canExport());
    model.setWholeTable(false);
    EXPECT_EQ(model.exportStatement(), u"SELECT * FROM people LIMIT 1000");
    EXPECT_EQ(model.exportOptions().dialect, SQLDialect::sqlite);
    EXPECT_EQ(defaults.stringValue(u"exportFormat"_qs), u"sql"_qs);
}

TEST_F(SheetFixture, ExportRunsFromTheSheetModel) {
    UserDefaults defaults(dir.filePath(u"defaults.json"_qs));
    ExportSheetModel::Source q;
    q.columns = {u"a"_qs};
    q.session = session;
    q.baseName = u"Query 1 results"_qs;
    q.sql = u"SELECT 1 AS a UNION ALL SELECT 2"_qs;
    ExportSheetModel model(q, defaults);
    model.resetColumns();
    EXPECT_EQ(model.insertTable(), u"results");
    EXPECT_EQ(model.notes().first(),
              u"The query runs again on the server, and its rows go straight into the file.");
    const QString path = dir.filePath(u"q.csv"_qs);
    model.beginExport(path);
    ASSERT_TRUE(spinUntil([&] { return !model.job()->isRunning(); }));
    EXPECT_EQ(model.job()->state(), TransferJob::State::finished(2));
    ExportSheet sheet(&model);
    sheet.show();
    spin(100ms);
    EXPECT_TRUE(sheet.grab().save(snapshotPath(u"export-sheet-finished"_qs)));
    expectReadable(sheet, QStringLiteral("TransferSheetTests.cpp:157"));
}

TEST_F(SheetFixture, ExportSheetSnapshotsPerFormat) {
    UserDefaults defaults(dir.filePath(u"defaults.json"_qs));
    ExportSheetModel model(tableSource(), defaults);
    ExportSheet sheet(&model);
    sheet.show();
    for (ExportFormat f : ExportFormats::allCases()) {
        model.setFormat(f);
        spin(50ms);
        sheet.adjustSize();
        EXPECT_TRUE(
            sheet.grab().save(snapshotPath(u"export-sheet-"_qs + ExportFormats::rawValue(f))));
            expectReadable(sheet, QStringLiteral("TransferSheetTests.cpp:172"));
    }
}

TEST_F(SheetFixture, ImportSheetMappingMessagesAndStatus) {
    const QString csv = dir.filePath(u"people.csv"_qs);
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Name;E-Mail;e-mail;extra\r\nAda;a@x\tb;c@x;\"two\nlines\"\r\nBob;b@x;d@x;z\r\n");
    f.close();
    bool reloaded = false;
    ImportCSVSheetModel model({session, relation, [&reloaded] { reloaded = true; }});
    ImportCSVSheet sheet(&model);
    sheet.show();
    EXPECT_TRUE(sheet.grab().save(snapshotPath(u"import-sheet-empty"_qs)));
    expectReadable(sheet, QStringLiteral("TransferSheetTests.cpp:184"));
    model.chooseFile(csv);
    ASSERT_TRUE(model.preview());
    EXPECT_EQ(model.preview()->delimiter, u';');
    EXPECT_EQ(model.fileColumns(),
              (QStringList{u"Name"_qs, u"E-Mail"_qs, u"e-mail"_qs, u"extra"_qs}));
    EXPECT_EQ(model.targets(),
              (QList<std::optional<QString>>{u"name"_qs, u"email"_qs, std::nullopt, std::nullopt}));
    model.setTarget(2, u"email"_qs);
    const auto messages = model.messages();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].second,
              u"More than one file column goes into email. Keep one and leave out the others.");
    EXPECT_EQ(messages[1].second,
              u"id needs a value (NOT NULL, no default), but nothing goes into it.");
    EXPECT_FALSE(model.canImport());
    EXPECT_EQ(model.transactionNote(),
              u"Runs in one transaction: if any row fails, nothing is imported.");
    spin(50ms);
    sheet.adjustSize();
    EXPECT_TRUE(sheet.grab().save(snapshotPath(u"import-sheet-mapping"_qs)));
    expectReadable(sheet, QStringLiteral("TransferSheetTests.cpp:204"));

    model.setTarget(2, std::nullopt);
    model.setTarget(3, u"id"_qs);
    EXPECT_TRUE(model.canImport());
    model.importFile();
    ASSERT_TRUE(model.job()->isRunning());
    sheet.adjustSize();
    EXPECT_TRUE(sheet.grab().save(snapshotPath(u"import-sheet-running"_qs)));
    expectReadable(sheet, QStringLiteral("TransferSheetTests.cpp:212"));
    ASSERT_TRUE(spinUntil([&] { return !model.job()->isRunning(); }));
    // "two\nlines" is no integer, but SQLite takes it: the rows go in, the page reloads.
    EXPECT_EQ(model.job()->state(), TransferJob::State::finished(2))
        << model.job()->state().message.toStdString();
    ASSERT_TRUE(spinUntil([&] { return reloaded; }));
    EXPECT_FALSE(model.canImport());
    spin(50ms);
    sheet.adjustSize();
    EXPECT_TRUE(sheet.grab().save(snapshotPath(u"import-sheet-finished"_qs)));
    expectReadable(sheet, QStringLiteral("TransferSheetTests.cpp:221"));
}

TEST(TransferStatus, FinishedTextAndRunningLine) {
    EXPECT_EQ(TransferStatus::finishedText(u"Exported"_qs, 1, 10), u"Exported 1 row (10 bytes)");
    EXPECT_TRUE(
        TransferStatus::finishedText(u"Imported"_qs, 0, 0).startsWith(u"Imported 0 rows ("));
    EXPECT_TRUE(
        TransferStatus::finishedText(u"Imported"_qs, 2000, 0).startsWith(u"Imported 2,000 rows"));
}
