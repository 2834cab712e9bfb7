/*
 * Drives the export and import sheets and their models against real SQLite files, a PostgreSQL
 * server when one is configured, and a scripted MongoDB peer. Most tests follow one path: make the
 * data, build a model and then its sheet, start the job, run the event loop until the job or
 * preview is done, and compare the state with what the sheet's labels and buttons show. Previews
 * and jobs report back through the event loop, so nothing arrives unless a test spins it. Sheets
 * point at their model, which has to be declared first and outlive them. Snapshots are saved along
 * the way beside the test program.
 */
#include "MongoClient/tests/MongoPeer.h"
#include "SQLiteClient/SQLiteConnection.h"
#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/RunExport.h"
#include "Velto/query/StatementRun.h"
#include "Velto/shell/AppStyle.h"
#include "Velto/table/TableBrowserModel.h"
#include "Velto/table/TableTransfer.h"
#include "Velto/transfer/ExportSheet.h"
#include "Velto/transfer/ExportSheetModel.h"
#include "Velto/transfer/ImportCSVSheet.h"
#include "Velto/transfer/ImportCSVSheetModel.h"
#include "Velto/transfer/TransferStatus.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/style/Palette.h"
#include "platform/UserDefaults.h"
#include "testsupport/ViewCheck.h"
#include "testsupport/Wheel.h"

#include "testsupport/ActiveWindow.h"
#include "testsupport/OnScreen.h"
#include "testsupport/RunTask.h"
#include "testsupport/StoppedProcess.h"
#include "testsupport/TestEnv.h"
#include <QScreen>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

QString snapshotPath(const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots");
    // Creates the folder on the first call and succeeds when it is already there, so no test
    // depends on another having run first.
    QDir().mkpath(dir);
    return dir + u'/' + name + QStringLiteral(".png");
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // A short write counts as failure. The file is closed when f goes out of scope, so its bytes
    // are on disk by the time the caller hands the path to a model.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

void spin(std::chrono::milliseconds time) {
    QElapsedTimer t;
    t.start();
    // For waits that have no condition to ask for, such as a repaint or a layout pass. The 20 ms
    // bounds a single pass, so the total can run slightly over the time asked.
    while (t.elapsed() < time.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

bool spinUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    // Gives up after 30 seconds. The predicate runs many times, and once more after the loop, so
    // it may assign a variable but mustn't count or toggle anything.
    while (!done() && t.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// The preview is read on a worker: a file chosen is shown once it has been read.
bool choose(ImportCSVSheetModel& model, const QString& path) {
    // chooseFile() sets readingPreview() before it returns, so the wait can't end ahead of the
    // read. True means that the read is over, not that it worked: a refused file gives true as
    // well, and tests that need a preview check for one.
    model.chooseFile(path);
    return spinUntil([&] { return !model.readingPreview(); });
}

// A query run's rows as the export sheet gets them, named as a tab's first results.
ExportSheetModel::Source querySource(std::shared_ptr<DatabaseSession> session, QStringList columns,
                                     QString sql) {
    // The kind, the relation and the table's statement keep their defaults: a query's export has
    // only its columns and its SQL to go by.
    ExportSheetModel::Source s;
    s.columns = std::move(columns);
    s.session = std::move(session);
    s.baseName = u"Query 1 results"_qs;
    s.sql = std::move(sql);
    return s;
}

// A SQLite file with a table whose catalog the session has loaded.
class SheetFixture : public ::testing::Test {
protected:
    // Builds the table through a connection of its own, which is closed before the session opens
    // the same file. The columns are chosen for the tests: id and name are NOT NULL without a
    // default and so bring the import's warning, and full_name is generated, so an SQL export
    // leaves it out and an import can't fill it.
    void SetUp() override {
        const QString path = dir.filePath(QStringLiteral("t.sqlite"));
        // The path is a parameter and not a capture: a coroutine keeps its parameters in its own
        // frame, while captures live in the lambda object.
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
        // canImport() refuses a read-only session, so writing is allowed explicitly.
        profile.readOnlyOverride = false;
        session = DatabaseSession::create(profile, PGConnectionConfig());
        runTask(session->connect(), 30s, "connect");
        // The catalog arrives after the connection does. Without this wait the loop below would
        // have no relations to search, and the import model would start a column read of its own.
        ASSERT_TRUE(spinUntil([this] { return session->catalog() != nullptr; }));
        for (const CatalogRelation& r : session->catalog()->relations) {
            if (r.name == u"people") {
                relation = r;
            }
        }
    }
    void TearDown() override {
        // GoogleTest calls this after a failed SetUp too, when the session may not have been made.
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
        // Gives the label "Only this page (1,000)", and matches the LIMIT in the statement for one
        // page.
        s.pageRowCount = 1000;
        s.tableStatement = [](bool whole) {
            return whole ? u"SELECT * FROM people"_qs : u"SELECT * FROM people LIMIT 1000"_qs;
        };
        return s;
    }

    // Declared before the session so that it is destroyed after it: the directory and the database
    // file in it go last.
    QTemporaryDir dir;
    std::shared_ptr<DatabaseSession> session;
    CatalogRelation relation;
};

} // namespace

// Walks the export model through its rules without a sheet. The order matters, since each step
// builds on the selection and the format that the one before it left.
TEST_F(SheetFixture, ExportModelRules) {
    UserDefaults defaults(dir.filePath(u"defaults.json"_qs));
    // Stored settings can hold anything. An unknown format has to fall back to CSV and an empty
    // delimiter to the comma.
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
    // SQL drops the generated full_name from the selection, 5 - 1 = 4. Going back to CSV doesn't
    // bring it back: the summary stays "4 of 5" until all columns are chosen again.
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
    // An empty table name blocks an SQL export, but two spaces count as a name and pass; the text
    // isn't trimmed before the check.
    model.setInsertTable(QString());
    EXPECT_FALSE(model.canExport());
    model.setInsertTable(u"  "_qs);
    EXPECT_TRUE(model.canExport());
    model.setWholeTable(false);
    // With the whole table switched off, the statement comes from the source's function called
    // with false.
    EXPECT_EQ(model.exportStatement(), u"SELECT * FROM people LIMIT 1000");
    EXPECT_EQ(model.exportOptions().dialect, SQLDialect::sqlite);
    // The last format set is written to the settings as it is chosen, with no export needed.
    EXPECT_EQ(defaults.stringValue(u"exportFormat"_qs), u"sql"_qs);
}

TEST_F(SheetFixture, ExportRunsFromTheSheetModel) {
    UserDefaults defaults(dir.filePath(u"defaults.json"_qs));
    const ExportSheetModel::Source q =
        querySource(session, {u"a"_qs}, u"SELECT 1 AS a UNION ALL SELECT 2"_qs);
    ExportSheetModel model(q, defaults);
    model.resetColumns();
    // A query has no table of its own, so its INSERTs would go into "results".
    EXPECT_EQ(model.insertTable(), u"results");
    EXPECT_EQ(model.notes().first(),
              u"The query runs again on the server, and its rows go straight into the file.");
    const QString path = dir.filePath(u"q.csv"_qs);
    model.beginExport(path);
    ASSERT_TRUE(spinUntil([&] { return !model.job()->isRunning(); }));
    // The query is two SELECTs joined by UNION ALL, one row each.
    EXPECT_EQ(model.job()->state(), TransferJob::State::finished(2));
    // The sheet is built after the run has ended, so no state signal reaches it: it has to take
    // the finished line and its buttons from the job's present state.
    ExportSheet sheet(&model);
    sheet.show();
    spin(100ms);
    EXPECT_TRUE(sheet.grab().save(snapshotPath(u"export-sheet-finished"_qs)));
    expectReadableEverywhere(sheet, QStringLiteral("TransferSheetTests.cpp:157"));
}

// Mended: Export opened with the keys on Format, and one notch of the wheel over it turned
// "CSV" into "Tab-separated (TSV)" though the user never touched it. The user's own Tab
// hands it the wheel.
TEST_F(SheetFixture, TheWheelOverTheFormatItOpenedOnLeavesItUntilTheUserFocusesIt) {
    UserDefaults defaults(dir.filePath(u"defaults.json"_qs));
    QWidget window;
    window.resize(900, 700);
    ASSERT_TRUE(test::showActive(window));
    ExportSheet* sheet = ExportSheet::present(tableSource(), defaults, &window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    // Relies on the format picker being the first drop-down among the sheet's children. value(0)
    // gives null when there is none, which the next line catches.
    auto* format = sheet->findChildren<QComboBox*>().value(0);
    ASSERT_TRUE(format);
    ASSERT_TRUE(spinUntil([&] { return format->hasFocus(); })) << "the sheet opens on Format";
    const QString before = format->currentText();
    // One notch while the sheet itself had put the focus there: the choice must stay.
    test::turnWheel(*format, -1);
    EXPECT_EQ(format->currentText(), before);
    // Away and back by the keys: now the user's choice.
    QTest::keyClick(format, Qt::Key_Tab);
    // Sent to whichever widget has the focus now, since Tab has moved it off the picker; Backtab
    // from there returns to it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_TRUE(format->hasFocus());
    test::turnWheel(*format, -1);
    // The same notch as before, now after the user's own keys. Without this half the test would
    // also pass if the wheel were simply dead.
    EXPECT_NE(format->currentText(), before);
    sheet->close();
}

TEST_F(SheetFixture, AfterAFinishedExportReturnPressesDone) {
    // Export hid itself once the file was written, and it was the default button: Return
    // then pressed nothing, and the keys were left on no visible button.
    UserDefaults defaults(dir.filePath(u"defaults.json"_qs));
    ExportSheetModel model(tableSource(), defaults);
    ExportSheet sheet(&model);
    bool closed = false;
    // Return is judged by the dialog's finished signal, which fires when it closes, rather than by
    // which button was hit.
    QObject::connect(&sheet, &QDialog::finished, &sheet, [&] { closed = true; });
    ASSERT_TRUE(showActive(sheet));
    QPushButton* exportButton = nullptr;
    for (QPushButton* b : sheet.findChildren<QPushButton*>()) {
        if (b->text() == u"Export…") {
            exportButton = b;
        }
    }
    ASSERT_TRUE(exportButton);
    // Puts the keys on the button that is about to disappear. TransferStatus::arrangeButtons()
    // hands them to Done because the action had them.
    exportButton->setFocus();
    // The file the save panel would give.
    model.beginExport(dir.filePath(u"people.csv"_qs));
    ASSERT_TRUE(spinUntil([&] { return !model.job()->isRunning(); }));
    ASSERT_EQ(model.job()->state().kind, TransferJob::State::Kind::finished);
    spin(50ms);
    // The cast gives null both when nothing has the focus and when something other than a button
    // does.
    auto* done = qobject_cast<QPushButton*>(QApplication::focusWidget());
    ASSERT_TRUE(done) << "the keys are on a button";
    EXPECT_EQ(done->text(), u"Done");
    EXPECT_TRUE(done->isDefault());
    QTest::keyClick(done, Qt::Key_Return);
    EXPECT_TRUE(closed) << "Return closed the finished sheet";
}

namespace {

/// What the sheet's form shows, top to bottom: each visible row's label, or for a row
/// without one its check box's or caption's text, and the format picker's choice.
QStringList shownRows(const ExportSheet& sheet) {
    QStringList out;
    auto* form = sheet.findChild<QFormLayout*>();
    if (!form) {
        ADD_FAILURE() << "no form";
        return out;
    }
    for (int row = 0; row < form->rowCount(); ++row) {
        // The form keeps the rows of every format and hides those that don't apply, so hidden ones
        // must not count.
        if (!form->isRowVisible(row)) {
            continue;
        }
        QString text;
        if (auto* label = form->itemAt(row, QFormLayout::LabelRole)) {
            if (auto* widget = qobject_cast<QLabel*>(label->widget())) {
                text = widget->text();
            }
        }
        QLayoutItem* field = form->itemAt(row, QFormLayout::FieldRole);
        // A row whose widget spans both columns has no item in the field role, so the spanning
        // role is asked next.
        if (!field) {
            field = form->itemAt(row, QFormLayout::SpanningRole);
        }
        QWidget* widget = field ? field->widget() : nullptr;
        if (text.isEmpty()) {
            // Used for rows without a label: the check box or caption speaks for itself. Any other
            // widget there leaves an empty string in the list, so an unexpected row still shows up
            // in the comparison.
            if (auto* box = qobject_cast<QCheckBox*>(widget)) {
                text = box->text();
            } else if (auto* label = qobject_cast<QLabel*>(widget)) {
                text = label->text();
            }
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            // A labelled drop-down adds its choice, as in "Delimiter: Comma". Other labelled rows
            // give the label alone, such as "Columns".
            text += u": "_qs + combo->currentText();
        }
        out << text;
    }
    return out;
}

} // namespace

// The snapshots were only saved, never read: each format's form is checked row by row.
TEST_F(SheetFixture, ExportSheetSnapshotsPerFormat) {
    UserDefaults defaults(dir.filePath(u"defaults.json"_qs));
    ExportSheetModel model(tableSource(), defaults);
    ExportSheet sheet(&model);
    sheet.show();
    // Taken from the model, so the expectation follows its default. Only 1000 is written with a
    // separator here.
    const int64_t n = model.rowsPerInsert();
    const QString perInsert = n == 1000 ? u"1,000"_qs : QString::number(n);
    const QString sqlCaption = u"Generated columns are left out: the database computes them."_qs;
    struct Row {
        ExportFormat format;
        QStringList shown;
    };
    // The formats differ in their rows: CSV has a delimiter and TSV doesn't, JSON and JSON Lines
    // have a caption instead of options, and SQL adds the table, the batch size, the transaction
    // switch and the note on generated columns.
    const Row rows[] = {
        {ExportFormat::csv,
         {u"Format: CSV"_qs, u"Columns"_qs, u"Rows"_qs, u"Delimiter: Comma"_qs,
          u"Column names in the first line"_qs, u"NULL as: Nothing (empty strings are quoted)"_qs}},
        {ExportFormat::tsv,
         {u"Format: "_qs + ExportFormats::title(ExportFormat::tsv), u"Columns"_qs, u"Rows"_qs,
          u"Column names in the first line"_qs, u"NULL as: Nothing (empty strings are quoted)"_qs}},
        {ExportFormat::json,
         {u"Format: "_qs + ExportFormats::title(ExportFormat::json), u"Columns"_qs, u"Rows"_qs,
          u"One array of objects, keyed by column name."_qs}},
        {ExportFormat::jsonLines,
         {u"Format: "_qs + ExportFormats::title(ExportFormat::jsonLines), u"Columns"_qs, u"Rows"_qs,
          u"One object per line, keyed by column name."_qs}},
        {ExportFormat::sql,
         {u"Format: "_qs + ExportFormats::title(ExportFormat::sql), u"Columns"_qs, u"Rows"_qs,
          u"Table"_qs, u"Rows per INSERT: "_qs + perInsert,
          u"Inside a transaction (BEGIN … COMMIT)"_qs, sqlCaption}},
        {ExportFormat::xlsx,
         {u"Format: "_qs + ExportFormats::title(ExportFormat::xlsx), u"Columns"_qs, u"Rows"_qs,
          u"Column names in the first row"_qs,
          u"Numbers and true/false arrive as numbers and TRUE/FALSE, not text. "
          u"Excel holds up to 1,048,576 rows."_qs}},
    };
    // One sheet goes through all the formats in turn, so a row left over from the previous format
    // would show up in the next list.
    for (const Row& row : rows) {
        SCOPED_TRACE(ExportFormats::rawValue(row.format).toStdString());
        model.setFormat(row.format);
        spin(50ms);
        // The number of visible rows has just changed, so the sheet is fitted again before it is
        // measured and saved.
        sheet.adjustSize();
        EXPECT_EQ(shownRows(sheet), row.shown) << shownRows(sheet).join(u" | "_qs).toStdString();
        // The SQL form names the table its INSERTs go into.
        if (row.format == ExportFormat::sql) {
            auto* table = sheet.findChild<QLineEdit*>();
            ASSERT_TRUE(table);
            EXPECT_EQ(table->text(), u"people"_qs);
        }
        const QString path =
            snapshotPath(u"export-sheet-"_qs + ExportFormats::rawValue(row.format));
        EXPECT_TRUE(sheet.grab().save(path));
        expectReadableEverywhere(sheet, path);
        // Every row the form shows fits the sheet's width.
        EXPECT_LE(sheet.findChild<QFormLayout*>()->geometry().right(), sheet.width());
    }
}

namespace {

// The save panel that the sheet's Export… button opens.
QFileDialog* openSavePanel(ExportSheet& sheet) {
    for (QPushButton* button : sheet.findChildren<QPushButton*>()) {
        if (button->text() == u"Export…") {
            // click() comes back only when the slot has, so the panel has to be opened without an
            // event loop of its own for the lookup below to be reached. Without an Export… button
            // the result is whatever file dialog the sheet already has, or null.
            button->click();
        }
    }
    return sheet.findChild<QFileDialog*>();
}

} // namespace

// A table named "../../pwn" opened the save panel two folders up with "../../pwn.csv" as
// its name, and Save wrote there; a query tab's title did the same.
TEST_F(SheetFixture, TheSavePanelOffersTheNameAsOneFileInTheLastFolder) {
    // Quoting lets SQLite take slashes and dots in a table's name, so such a name can reach the
    // sheet from a real database.
    runTask(session->queryOnPrimary(u"CREATE TABLE \"../../pwn\" (id integer)"_qs, std::nullopt));
    // The table was made behind the catalog's back and can't be found in it before a reload.
    runTask(session->reloadCatalog(), 30s, "reload the catalog");
    std::optional<CatalogRelation> hostile;
    for (const CatalogRelation& r : session->catalog()->relations) {
        if (r.name == u"../../pwn") {
            hostile = r;
        }
    }
    ASSERT_TRUE(hostile);
    TableBrowserModel table(session, *hostile, {}, 100);

    // U+202E RIGHT-TO-LEFT OVERRIDE would show "…exe.csv" as "…vsc.exe".
    QueryEditorModel tab(QUuid::createUuid(), session, u"../../pwn\u202Evsc.exe"_qs,
                         u"SELECT 1 AS a"_qs);
    // RunExport::source() needs a finished run, whose columns it passes on; the second case gets
    // its hostile name from the tab's title.
    tab.run(true);
    ASSERT_TRUE(spinUntil([&] { return !tab.isRunning(); }));
    ASSERT_TRUE(tab.selectedRun());
    const std::optional<ExportSheetModel::Source> results =
        RunExport::source(tab, *tab.selectedRun());
    ASSERT_TRUE(results);

    struct Row {
        const char* name;
        ExportSheetModel::Source source;
        QString proposed;
    };
    // Each slash becomes a hyphen, so "../../pwn" turns into "..-..-pwn" and has no folder part
    // left. The override character is dropped from the tab's title, and " results" is added to it.
    const Row rows[] = {
        {"table", TableTransfer::exportSource(table), u"..-..-pwn.csv"_qs},
        {"run", *results, u"..-..-pwnvsc.exe results.csv"_qs},
    };
    // The folder the user was in last, as another panel left it.
    QTemporaryDir last;
    QFileDialog().setDirectory(last.path());
    UserDefaults defaults(dir.filePath(u"defaults.json"_qs));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExportSheetModel model(row.source, defaults);
        model.setFormat(ExportFormat::csv);
        // Checked on the model first and in the panel's field below, so a failure tells which of
        // the two changed the name.
        EXPECT_EQ(model.suggestedFileName(), row.proposed);
        ExportSheet sheet(&model);
        sheet.show();
        QFileDialog* panel = openSavePanel(sheet);
        ASSERT_TRUE(panel);
        ASSERT_TRUE(spinUntil([&] { return panel->isVisible(); }));
        // Named as the sheet is: the kept panel read as an unnamed dialog titled "Velto".
        EXPECT_EQ(panel->windowTitle(), sheet.windowTitle());
        EXPECT_EQ(QAccessible::queryAccessibleInterface(panel)->text(QAccessible::Name),
                  sheet.windowTitle());
        EXPECT_EQ(panel->directory().absolutePath(), last.path());
        // fileNameEdit is the object name in Qt's own file dialog. A panel of the platform has no
        // such child, so the test needs Qt's.
        auto* name = panel->findChild<QLineEdit*>(u"fileNameEdit"_qs);
        ASSERT_TRUE(name);
        EXPECT_EQ(name->text(), row.proposed);
        ASSERT_EQ(panel->selectedFiles().size(), 1);
        // Checks the folder apart from the name: a name with separators would look right in the
        // field and still resolve to another folder.
        EXPECT_EQ(QFileInfo(panel->selectedFiles().first()).absolutePath(), last.path());
        EXPECT_TRUE(panel->grab().save(snapshotPath(u"export-save-panel-"_qs + row.name)));
        // Closes the panel before its sheet and model go out of scope at the end of this pass.
        panel->reject();
    }
}

namespace {

// The strongest contrast a drawn pixel of `area` of `widget` has with `background`: what a
// reader makes out of thin, antialiased strokes.
double strongestContrast(QWidget& widget, const QRect& area, const QColor& background) {
    const QImage image = widget.grab(area).toImage();
    // 1 is the lowest contrast ratio there is, that of a colour with itself, so an area with
    // nothing drawn gives 1 and fails any threshold.
    double strongest = 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            strongest = std::max(strongest, Palette::contrast(image.pixelColor(x, y), background));
        }
    }
    return strongest;
}

// How the strokes of a small text read as drawn: the contrast that the strongest quarter of
// its inked pixels (those that differ from `background`) reach; antialiasing lightens the
// edges of a thin stroke. The faint colour read 4.67:1 where its strokes read under 3.6:1.
double strokeContrast(QWidget& label, const QColor& background) {
    const QImage image = label.grab().toImage();
    QList<double> inked;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const double c = Palette::contrast(image.pixelColor(x, y), background);
            // Pixels this close to the background count as empty. Without the cut the many
            // background pixels would fill the list and push the quarter down to 1.
            if (c > 1.1) {
                inked.append(c);
            }
        }
    }
    std::sort(inked.begin(), inked.end());
    // The list is ascending, so this is where its top quarter begins: of 8 values it takes index
    // 6. A single value gives index 0. No ink at all gives 1, which fails the check instead of
    // passing unseen.
    return inked.isEmpty() ? 1 : inked.at(inked.size() * 3 / 4);
}

// The app's own style and the dark appearance while it lives.
struct DarkAppStyle {
    DarkAppStyle() : before(QApplication::palette()) {
        // The application takes ownership of the style, so nothing here deletes it. The palette is
        // set after the style, both here and on the way back, so that the style's own colours
        // don't replace it.
        QApplication::setStyle(new AppStyle);
        Palette::applyToApp(Palette::darkAppearance());
    }
    ~DarkAppStyle() {
        // Only the palette is remembered; the style goes back to Fusion by name, whatever it was
        // before.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        Palette::applyToApp(before);
    }
    QPalette before;
};

} // namespace

// Mended: in the dark appearance the export sheet's unchecked Rows choice read at 1.21:1
// (a control needs 3:1), and the import sheet's sample values at 2.7 to 3.0:1 (text needs
// 4.5:1), as drawn.
TEST_F(SheetFixture, InTheDarkAppearanceTheRowsChoiceAndTheSamplesRead) {
    // Declared first and so destroyed last: the sheets are gone before the old style and palette
    // return.
    const DarkAppStyle dark;
    UserDefaults defaults(dir.filePath(u"defaults.json"_qs));
    ExportSheetModel exportModel(tableSource(), defaults);
    ExportSheet exportSheet(&exportModel);
    exportSheet.show();
    spin(50ms);
    QRadioButton* unchecked = nullptr;
    for (QRadioButton* radio : exportSheet.findChildren<QRadioButton*>()) {
        // Only one button of a radio group is checked, so a visible unchecked one is the choice
        // not taken.
        if (radio->isVisible() && !radio->isChecked()) {
            unchecked = radio;
        }
    }
    ASSERT_TRUE(unchecked) << "the Rows choice not taken";
    QStyleOptionButton option;
    // Fills in the button's rectangle, state and palette, from which the style works out where the
    // indicator sits. Measuring that area alone keeps the dark label text from lending its
    // contrast to the circle.
    option.initFrom(unchecked);
    const QRect indicator =
        unchecked->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, unchecked);
    const QColor window = exportSheet.palette().color(QPalette::Window);
    EXPECT_GE(strongestContrast(*unchecked, indicator, window), 3.0);
    EXPECT_TRUE(exportSheet.grab().save(snapshotPath(u"export-sheet-dark"_qs)));

    const QString csv = dir.filePath(u"people.csv"_qs);
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("name,email\r\nAda,ada@example.com\r\n");
    f.close();
    ImportCSVSheetModel importModel({session, relation, [] {}});
    ImportCSVSheet importSheet(&importModel);
    importSheet.show();
    ASSERT_TRUE(choose(importModel, csv));
    spin(50ms);
    // Counted because the loop below would pass without checking anything if no label matched;
    // both samples have to be found.
    int samples = 0;
    for (QLabel* label : importSheet.findChildren<QLabel*>()) {
        if (label->isVisible() &&
            (label->text() == u"Ada" || label->text() == u"ada@example.com")) {
            ++samples;
            SCOPED_TRACE(label->text().toStdString());
            // A label usually draws no background of its own, so the colour beneath its text is
            // the parent's.
            const QColor under =
                label->parentWidget()->palette().color(label->parentWidget()->backgroundRole());
            EXPECT_GE(strokeContrast(*label, under), 4.5);
        }
    }
    EXPECT_EQ(samples, 2);
    EXPECT_TRUE(importSheet.grab().save(snapshotPath(u"import-sheet-dark"_qs)));
}

TEST_F(SheetFixture, ImportSheetMappingMessagesAndStatus) {
    const QString csv = dir.filePath(u"people.csv"_qs);
    // Packs several cases into two records: semicolons as delimiter, a tab inside a field, a line
    // break inside a quoted field and CRLF line ends. The preview must settle on the semicolon
    // although a tab is present.
    ASSERT_TRUE(writeFile(
        csv, "Name;E-Mail;e-mail;extra\r\nAda;a@x\tb;c@x;\"two\nlines\"\r\nBob;b@x;d@x;z\r\n"));
    bool reloaded = false;
    ImportCSVSheetModel model({session, relation, [&reloaded] { reloaded = true; }});
    ImportCSVSheet sheet(&model);
    sheet.show();
    EXPECT_TRUE(sheet.grab().save(snapshotPath(u"import-sheet-empty"_qs)));
    expectReadableEverywhere(sheet, QStringLiteral("TransferSheetTests.cpp:184"));
    ASSERT_TRUE(choose(model, csv));
    ASSERT_TRUE(model.preview());
    EXPECT_EQ(model.preview()->delimiter, u';');
    EXPECT_EQ(model.fileColumns(),
              (QStringList{u"Name"_qs, u"E-Mail"_qs, u"e-mail"_qs, u"extra"_qs}));
    // E-Mail and e-mail both resemble the column email. The first gets it, the second stays
    // without a target, and extra matches nothing.
    EXPECT_EQ(model.targets(),
              (QList<std::optional<QString>>{u"name"_qs, u"email"_qs, std::nullopt, std::nullopt}));
    // Gives the third file column the target that the second already has. The model takes it,
    // reports it as an error and refuses the import; id, which nothing fills, adds the warning.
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
    expectReadableEverywhere(sheet, QStringLiteral("TransferSheetTests.cpp:204"));

    // Nothing mapped: the info message. Its symbol was "ⓘ", which no font here draws.
    for (int i = 0; i < model.fileColumns().size(); ++i) {
        model.setTarget(i, std::nullopt);
    }
    ASSERT_FALSE(model.messages().isEmpty());
    EXPECT_EQ(model.messages()[0].first, ImportCSVSheetModel::MessageKind::info);
    EXPECT_EQ(model.messages()[0].second, u"Choose where at least one column goes.");
    spin(50ms);
    sheet.adjustSize();
    EXPECT_TRUE(sheet.grab().save(snapshotPath(u"import-sheet-nothing-mapped"_qs)));
    expectReadableEverywhere(sheet, QStringLiteral("import-sheet-nothing-mapped"));
    bool symbol = false;
    for (QLabel* label : sheet.findChildren<QLabel*>()) {
        if (label->text() == u"Choose where at least one column goes.") {
            for (QLabel* part : label->parentWidget()->findChildren<QLabel*>()) {
                // The symbol is a pixmap in a label beside the text, so the message's parent is
                // searched for any label that has one.
                symbol = symbol || !part->pixmap().isNull();
            }
        }
    }
    EXPECT_TRUE(symbol) << "the info message has its symbol";
    model.setTarget(0, u"name"_qs);
    model.setTarget(1, u"email"_qs);

    model.setTarget(2, std::nullopt);
    // Sends the field with the line break into id, which makes the mapping complete: name, email
    // and id are filled once each, and id no longer lacks a value.
    model.setTarget(3, u"id"_qs);
    EXPECT_TRUE(model.canImport());
    model.importFile();
    // The job has to count as running as soon as importFile() returns; the running snapshot
    // depends on it.
    ASSERT_TRUE(model.job()->isRunning());
    sheet.adjustSize();
    EXPECT_TRUE(sheet.grab().save(snapshotPath(u"import-sheet-running"_qs)));
    expectReadableEverywhere(sheet, QStringLiteral("TransferSheetTests.cpp:212"));
    ASSERT_TRUE(spinUntil([&] { return !model.job()->isRunning(); }));
    // "two\nlines" is no integer, but SQLite takes it: the rows go in, the page reloads.
    EXPECT_EQ(model.job()->state(), TransferJob::State::finished(2))
        << model.job()->state().message.toStdString();
    // Waited for separately, since the state may change before the reload callback has been
    // called.
    ASSERT_TRUE(spinUntil([&] { return reloaded; }));
    // The mapping is still valid; it is the finished state that blocks a second import of the same
    // file.
    EXPECT_FALSE(model.canImport());
    // Import stays but is spent: Return presses Done.
    for (QPushButton* b : sheet.findChildren<QPushButton*>()) {
        // Compares both ways in one go: Done must be the default button and every other button
        // must not.
        EXPECT_EQ(b->isDefault(), b->text() == u"Done") << b->text().toStdString();
    }
    spin(50ms);
    sheet.adjustSize();
    EXPECT_TRUE(sheet.grab().save(snapshotPath(u"import-sheet-finished"_qs)));
    expectReadableEverywhere(sheet, QStringLiteral("TransferSheetTests.cpp:221"));
}

// Choosing a table column in the mapping rebuilt the grid from inside the drop-down's own
// signal and deleted the drop-down that was still emitting: the app crashed on the first change.
TEST_F(SheetFixture, ImportMappingChangedFiveTimesKeepsItsDropDowns) {
    const QString csv = dir.filePath(u"people.csv"_qs);
    ASSERT_TRUE(writeFile(csv, "Name,E-Mail,town\nAda,a@x,Oslo\n"));
    ImportCSVSheetModel model({session, relation, [] {}});
    ImportCSVSheet sheet(&model);
    sheet.show();
    ASSERT_TRUE(choose(model, csv));
    ASSERT_TRUE(model.preview());
    QList<QPointer<QComboBox>> pickers;
    for (QComboBox* box : sheet.findChildren<QComboBox*>()) {
        // Picks out the mapping's drop-downs by length: "Leave out", a separator and the four
        // writable columns make 6 entries. The delimiter picker is shorter, and the count of 3
        // below would reveal it if it weren't.
        if (box->count() > 4) {
            pickers.append(box);
        }
    }
    ASSERT_EQ(pickers.size(), 3);
    for (int change = 0; change < 5; ++change) {
        SCOPED_TRACE(change);
        // Gives rows 1, 2, 1, 2, 1. Row 0 is left alone, so the last line can show that changing
        // the others doesn't disturb it.
        const int row = 1 + change % 2;
        QComboBox* picker = pickers[row];
        picker->setFocus();
        // The keys walk the list the way a user does; each step emits activated.
        QKeyEvent down(QEvent::KeyPress, change < 2 ? Qt::Key_Down : Qt::Key_Up, Qt::NoModifier);
        QApplication::sendEvent(picker, &down);
        spin(20ms);
        for (const QPointer<QComboBox>& p : pickers) {
            // The guarded pointer turns null when its drop-down is deleted, so the test fails here
            // instead of using a dead widget on the next pass.
            ASSERT_TRUE(p) << "a drop-down of the mapping was deleted";
        }
        const QString shown = picker->currentData().toString();
        // "Leave out" has no column name as its data and the model holds no target for it, so both
        // sides become an empty string.
        EXPECT_EQ(model.targets()[row].value_or(QString()), shown);
    }
    EXPECT_EQ(model.targets()[0], u"name"_qs);
}

TEST_F(SheetFixture, ImportExamplesFollowTheFileChosenAnew) {
    // Mended: a second file with the same header kept the first file's "For example" values.
    const QString first = dir.filePath(u"first.csv"_qs);
    const QString second = dir.filePath(u"second.csv"_qs);
    ASSERT_TRUE(writeFile(first, "Name,E-Mail,town\nAda,a@x,Oslo\n"));
    // Same header and same number of columns as the first file; just the values differ. A grid
    // that is rebuilt only when its columns change would keep showing Oslo.
    ASSERT_TRUE(writeFile(second, "Name,E-Mail,town\nGrace,g@y,Arlington\n"));
    ImportCSVSheetModel model({session, relation, [] {}});
    ImportCSVSheet sheet(&model);
    sheet.resize(800, sheet.sizeHint().height());
    sheet.show();
    // Called again after each file, since the labels may have been replaced in between. Hidden
    // ones are skipped, so leftovers don't count.
    const auto shownTexts = [&] {
        QStringList texts;
        for (QLabel* label : sheet.findChildren<QLabel*>()) {
            if (label->isVisible()) {
                texts << label->text();
            }
        }
        return texts;
    };
    ASSERT_TRUE(choose(model, first));
    spin(20ms);
    EXPECT_TRUE(shownTexts().contains(u"Oslo"_qs));
    ASSERT_TRUE(choose(model, second));
    spin(20ms);
    const QStringList texts = shownTexts();
    EXPECT_TRUE(texts.contains(u"Arlington"_qs)) << texts.join(u" | "_qs).toStdString();
    EXPECT_TRUE(texts.contains(u"g@y"_qs));
    // The new values being there isn't enough: the old ones have to be gone as well.
    EXPECT_FALSE(texts.contains(u"Oslo"_qs));
    EXPECT_FALSE(texts.contains(u"a@x"_qs));
    EXPECT_TRUE(sheet.grab().save(snapshotPath(u"import-sheet-second-file"_qs)));
    expectReadableEverywhere(sheet, u"the import sheet after Choose Another…"_qs);
}

TEST(TransferStatus, FinishedTextAndRunningLine) {
    EXPECT_EQ(TransferStatus::finishedText(u"Exported"_qs, 1, 10), u"Exported 1 row (10 bytes)");
    // Stops at the bracket, leaving open how the locale writes zero bytes. Zero takes the plural.
    EXPECT_TRUE(
        TransferStatus::finishedText(u"Imported"_qs, 0, 0).startsWith(u"Imported 0 rows ("));
    EXPECT_TRUE(
        TransferStatus::finishedText(u"Imported"_qs, 2000, 0).startsWith(u"Imported 2,000 rows"));
}

// The finished line of an import that changed rows on the way in says what it changed.
TEST_F(SheetFixture, ImportSheetSaysWhatTheImportChanged) {
    const QString csv = dir.filePath(u"changed.csv"_qs);
    // The sheet sees the first rows only; the last one has a field more.
    ASSERT_TRUE(writeFile(csv, "id;name\n1;Ada\n2;B\xffob\n3;Cy\n4;Di\n5;Ed\n6;Flo;spare\n"));
    ImportCSVSheetModel model({session, relation, [] {}});
    ImportCSVSheet sheet(&model);
    sheet.show();
    ASSERT_TRUE(choose(model, csv));
    // No target is set by hand: id and name match the table's columns, so the suggested mapping is
    // complete already.
    ASSERT_TRUE(model.canImport());
    model.importFile();
    ASSERT_TRUE(spinUntil([&] { return !model.job()->isRunning(); }));
    ASSERT_EQ(model.job()->state().kind, TransferJob::State::Kind::finished)
        << model.job()->state().message.toStdString();
    // Neither change stops the import. The run finishes and its summary carries both, each with
    // the line where it happened.
    EXPECT_EQ(
        model.job()->state().changes.summary(),
        u"1 value replaced (invalid UTF-8, line 3), 1 row had extra fields, dropped (line 7)");
    spin(50ms);
    sheet.adjustSize();
    EXPECT_TRUE(sheet.grab().save(snapshotPath(u"import-sheet-changed"_qs)));
}

// The sheet showed "For example 12 x 4 board" for a field stored as 12" x 4" board, and a
// CR-only file ("CSV (Macintosh)") mapped its columns and then imported 0 rows under a green
// tick; a file ending inside a quoted field said nothing of it. The sheet's examples are
// now the records the import stores, and the finished line names the open quote.
TEST_F(SheetFixture, ImportSheetShowsTheRecordsTheImportStores) {
    struct Row {
        const char* name;
        QByteArray file;
        bool header;
        QStringList columns;
        QString example;
        int64_t rows;
        QString summary;
    };
    // Three files whose examples are easy to get wrong. Quotes inside an unquoted field are plain
    // characters; without a header the spaces and the tab belong to the value; and an open quote
    // swallows the record after it, so two lines become one row.
    const Row rows[] = {
        {"cr-only",
         "id,name\r2,12\" x 4\" board\r3,Cy\r",
         true,
         {u"id"_qs, u"name"_qs},
         u"12\" x 4\" board"_qs,
         2,
         QString()},
        {"no-header",
         " 7 ,\tAda \r\n",
         false,
         {u"Column 1"_qs, u"Column 2"_qs},
         u"\tAda "_qs,
         1,
         QString()},
        {"open-quote",
         "id,name\n1,\"Ada\n2,Bob\n",
         true,
         {u"id"_qs, u"name"_qs},
         u"Ada\n2,Bob\n"_qs,
         1,
         u"the file ended inside the quoted field that begins on line 2: its value runs to the "
         "end of the file"_qs},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString csv = dir.filePath(QString::fromUtf8(row.name) + u".csv"_qs);
        ASSERT_TRUE(writeFile(csv, row.file));
        ImportCSVSheetModel model({session, relation, [] {}});
        ImportCSVSheet sheet(&model);
        sheet.show();
        ASSERT_TRUE(choose(model, csv));
        // Comes before the targets are set, because changing the switch maps the columns again and
        // would discard them.
        model.setHasHeader(row.header);
        EXPECT_EQ(model.fileColumns(), row.columns);
        // Column 1 is the name field, the one in which each file hides its difficulty.
        EXPECT_EQ(model.sampleValue(1), row.example);
        model.setTarget(0, u"id"_qs);
        model.setTarget(1, u"name"_qs);
        spin(50ms);
        sheet.adjustSize();
        EXPECT_TRUE(sheet.grab().save(
            snapshotPath(u"import-sheet-preview-"_qs + QString::fromUtf8(row.name))));
        ASSERT_TRUE(model.canImport());
        model.importFile();
        ASSERT_TRUE(spinUntil([&] { return !model.job()->isRunning(); }));
        ASSERT_EQ(model.job()->state().kind, TransferJob::State::Kind::finished)
            << model.job()->state().message.toStdString();
        EXPECT_EQ(model.job()->state().rows, row.rows);
        EXPECT_EQ(model.job()->state().changes.summary(), row.summary);
        spin(50ms);
        sheet.adjustSize();
        EXPECT_TRUE(sheet.grab().save(
            snapshotPath(u"import-sheet-imported-"_qs + QString::fromUtf8(row.name))));
        expectReadableEverywhere(sheet, u"import-sheet-imported-"_qs + QString::fromUtf8(row.name));
    }
    // Reads through a separate connection after the imports, so it sees what was committed and not
    // what the session holds.
    const auto stored = [](QString p) -> QCoro::Task<QString> {
        auto db = co_await SQLiteConnection::open(p, true, true, QStringLiteral("check"));
        const PGStatementResult r = co_await db->query(
            QStringLiteral("SELECT group_concat(id || '=' || name, '|') FROM people"));
        co_await db->close();
        co_return r.chunks.front()->value(0, 0).value_or(QString());
    };
    // The three cases share one table, so their rows add up: two from the first, then one from
    // each of the others. " 7 " is stored as 7, since SQLite converts number-like text for an
    // integer column, while the name keeps its tab and its space.
    EXPECT_EQ(runTask(stored(dir.filePath(u"t.sqlite"_qs)), 30s, "read").toStdString(),
              "2=12\" x 4\" board|3=Cy|7=\tAda |1=Ada\n2,Bob\n");
}

namespace {

// A PostgreSQL session on the test server, not connected; none (the test skips, or fails in
// CI) when the server is not configured.
std::shared_ptr<DatabaseSession> postgresSession() {
    // The host decides whether a server is configured. The port, user and database are then read
    // without a check, so they have to be set along with it.
    const auto host = env("VELTO_TEST_PG_HOST");
    if (!host) {
        return nullptr;
    }
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = u"Sheet test"_qs;
    profile.host = *host;
    profile.port = env("VELTO_TEST_PG_PORT")->toInt();
    profile.user = *env("VELTO_TEST_PG_USER");
    profile.database = *env("VELTO_TEST_PG_DATABASE");
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    // Lets the tests create and drop tables and import rows whatever the profile's default would
    // be.
    profile.readOnlyOverride = false;
    return DatabaseSession::create(profile,
                                   profile.pgConfig(env("VELTO_TEST_PG_PASSWORD"), std::nullopt));
}

} // namespace

/// Makes `var` the session of postgresSession(); skips (fails in CI) without a server.
#define VELTO_REQUIRE_POSTGRES(var)                                                                \
    auto var = postgresSession();                                                                  \
    if (!var) {                                                                                    \
        if (inCI()) {                                                                              \
            FAIL() << "VELTO_TEST_PG_* is not set: the test server did not start";                 \
        }                                                                                          \
        GTEST_SKIP() << "VELTO_TEST_PG_* is not set; run scripts/test-servers start";              \
    }

// A sheet opened the moment its session connected, before the catalog has the table's
// columns, offered no table column to map to. It reads them itself, maps the file once
// they come, and says so in our words when the table can't be read.
TEST(ImportSheetOnPostgres, MapsOnceItsOwnReadOfTheColumnsArrivesAndSaysWhenItFails) {
    // This session makes and drops the table. Each case below opens another, because the test
    // needs a session that has only just connected.
    VELTO_REQUIRE_POSTGRES(admin);
    runTask(admin->connect(), 60s, "connect");
    // Twelve digits of a random ID keep runs that share a server from meeting in one table. The
    // Id128 form has no hyphens, so the name needs no quotes.
    const QString table =
        u"velto_sheet_"_qs + QUuid::createUuid().toString(QUuid::Id128).left(12).toLower();
    runTask(
        admin->queryOnPrimary(
            QStringLiteral("CREATE TABLE %1 (id int NOT NULL, name text, city text)").arg(table),
            std::nullopt),
        30s, "create");
    QTemporaryDir dir;
    const QString csv = dir.filePath(u"people.csv"_qs);
    ASSERT_TRUE(writeFile(csv, "Name,City,ID\nAda,Oslo,1\n"));

    struct Row {
        const char* name;
        QString table;
    };
    // The second name is that of the first with a suffix, a table that was not created, so the
    // model's own read fails.
    const Row rows[] = {{"the table", table}, {"no such table", table + u"_gone"_qs}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto session = postgresSession();
        CatalogRelation relation;
        relation.schemaName = u"public"_qs;
        relation.name = row.table;
        std::unique_ptr<ImportCSVSheetModel> model;
        std::unique_ptr<ImportCSVSheet> shown;
        // The sheet and its file come before the columns do: the grid is rebuilt for them.
        QObject::connect(session.get(), &DatabaseSession::stateChanged, session.get(), [&] {
            // The slot runs on every state change but acts on the first connected one; without the
            // second condition a later signal would replace the model under its sheet.
            if (session->state().kind == DatabaseSession::State::Kind::connected && !model) {
                model = std::make_unique<ImportCSVSheetModel>(
                    ImportCSVSheetModel::Target{session, relation, [] {}});
                shown = std::make_unique<ImportCSVSheet>(model.get());
                shown->show();
                model->chooseFile(csv);
            }
        });
        runTask(session->connect(), 60s, "connect");
        // Fails here when the connected state was never announced, instead of dereferencing null
        // below.
        ASSERT_TRUE(model);
        ImportCSVSheet& sheet = *shown;
        ASSERT_TRUE(spinUntil([&] {
            // Two reads run side by side and either may end first. The wait covers the preview and
            // then one of the two outcomes for the columns, so the failing case doesn't sit out
            // the full 30 seconds.
            return !model->readingPreview() &&
                   (!model->targetColumns().isEmpty() || model->columnsError().has_value());
        }));
        spin(50ms);
        sheet.adjustSize();
        const QString shot =
            row.table == table ? u"import-sheet-own-columns"_qs : u"import-sheet-columns-failed"_qs;
        EXPECT_TRUE(sheet.grab().save(snapshotPath(shot)));
        expectReadableEverywhere(sheet, shot);
        if (row.table == table) {
            EXPECT_FALSE(model->columnsError());
            // The header is in another order than the table, which shows that the columns are
            // matched by name and not by position.
            EXPECT_EQ(model->targets(),
                      (QList<std::optional<QString>>{u"name"_qs, u"city"_qs, u"id"_qs}));
            EXPECT_TRUE(model->canImport());
            QStringList offered;
            for (QComboBox* box : sheet.findChildren<QComboBox*>()) {
                if (box->accessibleName() == u"Column for City") {
                    for (int i = 0; i < box->count(); ++i) {
                        offered << box->itemText(i);
                    }
                    EXPECT_EQ(box->currentText(), u"city"_qs);
                }
            }
            // The empty entry is the separator between "Leave out" and the columns, which follow
            // in the table's order.
            EXPECT_EQ(offered,
                      (QStringList{u"Leave out"_qs, QString(), u"id"_qs, u"name"_qs, u"city"_qs}));
        } else {
            ASSERT_FALSE(model->messages().isEmpty());
            // The failed read comes first in the list, ahead of the message that nothing is
            // mapped.
            EXPECT_EQ(model->messages()[0].first, ImportCSVSheetModel::MessageKind::error);
            EXPECT_EQ(model->messages()[0].second,
                      u"Couldn’t read the columns of public."_qs + row.table +
                          u": there is no table or view of that name."_qs);
            EXPECT_FALSE(model->canImport());
        }
        // The sheet points at the model, so it goes first. Both are gone before the session
        // disconnects, and the slot makes no new one since it asks for the connected state.
        shown.reset();
        model.reset();
        session->disconnect();
    }
    runTask(admin->queryOnPrimary(QStringLiteral("DROP TABLE %1").arg(table), std::nullopt), 30s,
            "drop");
    admin->disconnect();
}

// A PostgreSQL export, whose rows pass through to the file: while it runs the sheet's
// counter shows bytes already on their way, and once it ends the line gives the file's size.
TEST(ExportSheetOnPostgres, CountsWhileRunningAndEndsOnTheFilesSize) {
    VELTO_REQUIRE_POSTGRES(session);
    runTask(session->connect(), 60s, "connect");
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(u"defaults.json"_qs));
    // Slow enough to be seen running: a pause every 20,000 rows.
    const ExportSheetModel::Source q =
        querySource(session, {u"g"_qs, u"pad"_qs, u"pause"_qs},
                    u"SELECT g, repeat('x', 40) AS pad, CASE WHEN g % 20000 = 0 THEN "
                    "pg_sleep(0.05) END AS pause FROM generate_series(1, 400000) g"_qs);
    ExportSheetModel model(q, defaults);
    model.resetColumns();
    ExportSheet sheet(&model);
    sheet.show();
    const QString path = dir.filePath(u"rows.csv"_qs);
    model.beginExport(path);
    ASSERT_TRUE(spinUntil(
        [&] { return !model.job()->isRunning() || model.job()->progress()->count() > (1 << 20); }));
    ASSERT_TRUE(model.job()->isRunning()) << "the export ended before a mebibyte was counted";
    // Three ticks of the status line's 200 ms timer.
    spin(600ms); // the counter's own refresh
    QStringList counters;
    for (QLabel* label : sheet.findChildren<QLabel*>()) {
        // The dot between bytes and seconds is in the running counter's text, which makes it the
        // mark to look for. Exactly one visible label may have it.
        if (label->isVisible() && label->text().contains(u" · ")) {
            counters << label->text();
        }
    }
    ASSERT_EQ(counters.size(), 1) << counters.join(u'|').toStdString();
    EXPECT_TRUE(counters[0].contains(u" MB · ")) << counters[0].toStdString();
    EXPECT_TRUE(sheet.grab().save(snapshotPath(u"export-sheet-running-postgres"_qs)));
    ASSERT_TRUE(spinUntil([&] { return !model.job()->isRunning(); }));
    EXPECT_EQ(model.job()->state(), TransferJob::State::finished(400000));
    // The job's counter and the file agree to the byte, so what was counted while running is what
    // was written.
    EXPECT_EQ(model.job()->progress()->count(), QFileInfo(path).size());
    spin(100ms);
    EXPECT_TRUE(sheet.grab().save(snapshotPath(u"export-sheet-finished-postgres"_qs)));
    bool said = false;
    for (QLabel* label : sheet.findChildren<QLabel*>()) {
        // The expected line is built by the same function the sheet uses, with the size from disk;
        // the bytes in the text are thus checked without writing them out here.
        said = said || label->text() == TransferStatus::finishedText(u"Exported"_qs, 400000,
                                                                     QFileInfo(path).size(), {});
    }
    EXPECT_TRUE(said);
    expectReadableEverywhere(sheet, QStringLiteral("export-sheet-finished-postgres"));
    session->disconnect();
}

namespace {

// The visible label whose text starts with `start`, or none.
QLabel* labelStartingWith(QWidget& sheet, const QString& start) {
    for (QLabel* label : sheet.findChildren<QLabel*>()) {
        // Asks for the start only, so a message may go on with details that vary, and for
        // visibility, since a hidden label keeps its old text.
        if (label->isVisible() && label->text().startsWith(start)) {
            return label;
        }
    }
    return nullptr;
}

void clickStop(QWidget& sheet) {
    for (QPushButton* button : sheet.findChildren<QPushButton*>()) {
        if (button->isVisible() && button->text() == u"Stop") {
            button->click();
            return;
        }
    }
    // Records a failure but doesn't end the test, as an ASSERT in a helper would only leave the
    // helper. The wait that follows in the caller then runs into its limit.
    ADD_FAILURE() << "no Stop button";
}

} // namespace

// Stop against a backend that never acted on it: the sheet ran on, saying nothing, until
// the server moved again. Now it ends within the stop's limit and says the connection was
// closed, and the old file at the destination stays.
TEST(ExportSheetOnPostgres, AStopTheServerNeverActsOnEndsAndSaysTheConnectionWasClosed) {
    VELTO_REQUIRE_POSTGRES(session);
    runTask(session->connect(), 60s, "connect");
    // The process ID is fetched before the export begins, while the server still answers. It names
    // the backend that is frozen further down.
    const auto background = runTask(session->backgroundConnection(), 30s, "background");
    const std::optional<PGSessionInfo> info = runTask(background->sessionInfo(), 10s, "info");
    ASSERT_TRUE(info);
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(u"defaults.json"_qs));
    const ExportSheetModel::Source q =
        querySource(session, {u"g"_qs, u"pad"_qs},
                    u"SELECT g, repeat('x', 200) AS pad FROM generate_series(1, 100000000) g"_qs);
    ExportSheetModel model(q, defaults);
    model.resetColumns();
    ExportSheet sheet(&model);
    sheet.show();
    const QString path = dir.filePath(u"rows.csv"_qs);
    // Stands in for a file the user is about to overwrite. It must survive an export that didn't
    // finish.
    ASSERT_TRUE(writeFile(path, "old\n"));
    model.beginExport(path);
    // Waits until rows are flowing, so the backend is stopped in the middle of a transfer and not
    // before its start.
    ASSERT_TRUE(spinUntil(
        [&] { return !model.job()->isRunning() || model.job()->progress()->count() > (1 << 20); }));
    StoppedProcess backend(pid_t(info->backendPID));
    ASSERT_TRUE(backend.stopped()) << "the backend could not be signalled";
    // With the backend frozen the export has to stay running: it is the Stop that ends it, not the
    // silence.
    spin(500ms);
    ASSERT_TRUE(model.job()->isRunning());
    QElapsedTimer timer;
    timer.start();
    clickStop(sheet);
    ASSERT_TRUE(spinUntil([&] { return !model.job()->isRunning(); }));
    // An upper bound for the whole way from the click to the end of the job, well below the 30
    // seconds spinUntil() would allow.
    EXPECT_LT(timer.elapsed(), 7000);
    // Wakes the backend before the remaining checks, so that it can notice the closed connection
    // and end.
    backend.resume();
    spin(100ms);
    sheet.adjustSize();
    EXPECT_TRUE(sheet.grab().save(snapshotPath(u"export-sheet-stop-unanswered"_qs)));
    EXPECT_TRUE(labelStartingWith(sheet, u"The server didn’t answer the stop request, so the "
                                         "connection was closed"_qs));
    expectReadableEverywhere(sheet, QStringLiteral("export-sheet-stop-unanswered"));
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "old\n");
    // The old file is the only one in the directory, so no partly written file stays beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{u"rows.csv"_qs});
    session->disconnect();
}

// A row COPY refused was named by COPY's line; the sheet names the file's.
TEST(ImportSheetOnPostgres, AFailedRowIsNamedByItsLineInTheFile) {
    VELTO_REQUIRE_POSTGRES(session);
    runTask(session->connect(), 60s, "connect");
    const QString table =
        u"velto_sheet_"_qs + QUuid::createUuid().toString(QUuid::Id128).left(12).toLower();
    runTask(session->queryOnPrimary(
                QStringLiteral("CREATE TABLE %1 (id int NOT NULL, name text)").arg(table),
                std::nullopt),
            30s, "create");
    // The catalog was loaded before the table existed. With the reload the relation comes from the
    // catalog, and the sheet needs no column read of its own.
    runTask(session->reloadCatalog(), 60s, "reload");
    const std::optional<CatalogRelation> relation =
        session->catalog()->relationNamed(u"public"_qs, table);
    ASSERT_TRUE(relation);
    QTemporaryDir dir;
    const QString csv = dir.filePath(u"people.csv"_qs);
    ASSERT_TRUE(writeFile(csv, "id,name\n1,Ada\n\n2,\"two\nlines\"\n\nx3,Cy\n"));
    ImportCSVSheetModel model({session, *relation, [] {}});
    ImportCSVSheet sheet(&model);
    sheet.show();
    ASSERT_TRUE(choose(model, csv));
    ASSERT_TRUE(model.canImport());
    model.importFile();
    ASSERT_TRUE(spinUntil([&] { return !model.job()->isRunning(); }));
    // The whole message is compared, the server's own first line included, since the line number
    // sits in the middle of its context.
    EXPECT_EQ(model.job()->state(),
              TransferJob::State::failed(
                  QStringLiteral("invalid input syntax for type integer: \"x3\"\nCOPY %1, line "
                                 "7, column id: \"x3\"")
                      .arg(table)))
        << model.job()->state().message.toStdString();
    spin(100ms);
    sheet.adjustSize();
    EXPECT_TRUE(sheet.grab().save(snapshotPath(u"import-sheet-failed-line"_qs)));
    EXPECT_TRUE(labelStartingWith(sheet, u"invalid input syntax for type integer"_qs));
    expectReadableEverywhere(sheet, QStringLiteral("import-sheet-failed-line"));
    runTask(session->queryOnPrimary(QStringLiteral("DROP TABLE %1").arg(table), std::nullopt), 30s,
            "drop");
    session->disconnect();
}

// A SQLite table whose trigger skipped a row kept 2 of the 3 rows while the sheet said the
// import finished with 3: it says how many the table kept and why, and nothing stays.
TEST_F(SheetFixture, AnImportTheTableKeptFewerRowsOfSaysSo) {
    // raise(ignore) makes SQLite skip the row without an error, so the insert looks successful and
    // only a count of the rows shows the difference.
    runTask(session->queryOnPrimary(
                u"CREATE TRIGGER skipper BEFORE INSERT ON people WHEN new.name = 'drop' BEGIN "
                "SELECT raise(ignore); END"_qs,
                std::nullopt),
            30s, "trigger");
    // Hides the fixture's directory of the same name. The database stays in that one; just the CSV
    // file goes here.
    QTemporaryDir dir;
    const QString csv = dir.filePath(u"people.csv"_qs);
    ASSERT_TRUE(writeFile(csv, "id,name\n1,keep\n2,drop\n3,keep\n"));
    ImportCSVSheetModel model({session, relation, [] {}});
    ImportCSVSheet sheet(&model);
    sheet.show();
    ASSERT_TRUE(choose(model, csv));
    ASSERT_TRUE(model.canImport());
    model.importFile();
    ASSERT_TRUE(spinUntil([&] { return !model.job()->isRunning(); }));
    // Two of three rows were kept, and that counts as failed, not as finished with a note.
    EXPECT_EQ(model.job()->state().kind, TransferJob::State::Kind::failed)
        << model.job()->state().message.toStdString();
    spin(100ms);
    sheet.adjustSize();
    EXPECT_TRUE(sheet.grab().save(snapshotPath(u"import-sheet-kept-fewer"_qs)));
    EXPECT_TRUE(labelStartingWith(sheet, u"SQLite took 2 of the 3 rows sent from the file, so the "
                                         "import was undone."_qs));
    expectReadableEverywhere(sheet, QStringLiteral("import-sheet-kept-fewer"));
    const PGStatementResult left = runTask(
        session->queryOnPrimary(u"SELECT count(*) FROM people"_qs, std::nullopt), 30s, "count");
    // The two rows that did go in are gone as well: the import is undone as a whole.
    EXPECT_EQ(left.chunks.front()->value(0, 0), u"0"_qs);
}

// The preview reads on to the end of a long first record; one that doesn't end within 4 MB
// is refused with its reason instead of being shown cut, with fewer columns than it has.
TEST_F(SheetFixture, AFirstRecordPastTheLimitIsRefusedWithItsReason) {
    QTemporaryDir dir;
    const QString csv = dir.filePath(u"huge.csv"_qs);
    // 5 << 20 is 5,242,880 bytes inside quotes, past the 4 MB limit. The record does end, and a
    // short one follows, so it is the length that is refused and not a missing quote.
    ASSERT_TRUE(writeFile(csv, "a,\"" + QByteArray(5 << 20, 'x') + "\",c\n1,2,3\n"));
    ImportCSVSheetModel model({session, relation, [] {}});
    ImportCSVSheet sheet(&model);
    sheet.show();
    ASSERT_TRUE(choose(model, csv));
    // The read left no preview, so there is no plan and nothing to import.
    EXPECT_FALSE(model.canImport());
    spin(50ms);
    sheet.adjustSize();
    EXPECT_TRUE(sheet.grab().save(snapshotPath(u"import-sheet-record-too-long"_qs)));
    EXPECT_TRUE(labelStartingWith(sheet, u"⚠ Couldn’t read the columns of “huge.csv”: its first "
                                         "record is longer than 4 MB."_qs));
    expectReadableEverywhere(sheet, QStringLiteral("import-sheet-record-too-long"));
}

// A MongoDB export to CSV took its columns from the first 1000 documents and finished as
// complete while the fields only later documents held were missing from the file. Against
// the scripted OP_MSG peer (MongoClient/tests/mongo_peer.py; MongoDB can't run here).
TEST(ExportSheetOnMongo, SaysHowManyDocumentsHadFieldsLeftOut) {
    // Documents 1101 to 1200 of 1200 carry a field "late" the others lack.
    MongoPeer peer(
        QJsonObject{{"collections", QJsonObject{{"app.items", 1200}}}, {"extraFieldAfter", 1100}});
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = u"Items"_qs;
    profile.setEngine(DatabaseEngine::mongodb);
    profile.host = u"127.0.0.1"_qs;
    profile.port = peer.port();
    profile.database = u"app"_qs;
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    auto session = DatabaseSession::create(profile, profile.pgConfig(QString(), std::nullopt));
    runTask(session->connect(), 60s, "connect");
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(u"defaults.json"_qs));
    const ExportSheetModel::Source q =
        querySource(session, {u"_id"_qs, u"n"_qs, u"name"_qs}, u"db.items.find()"_qs);
    ExportSheetModel model(q, defaults);
    model.resetColumns();
    ExportSheet sheet(&model);
    sheet.show();
    const QString path = dir.filePath(u"items.csv"_qs);
    model.beginExport(path);
    ASSERT_TRUE(spinUntil([&] { return !model.job()->isRunning(); }));
    ASSERT_EQ(model.job()->state().kind, TransferJob::State::Kind::finished)
        << model.job()->state().message.toStdString();
    // All 1200 documents are written. Those with the extra field lose the field, not their row.
    EXPECT_EQ(model.job()->state().rows, 1200);
    EXPECT_EQ(model.job()->state().changes.summary(),
              u"100 documents had fields outside the columns, left out");
    spin(100ms);
    const QString said = TransferStatus::finishedText(u"Exported"_qs, 1200, QFileInfo(path).size(),
                                                      model.job()->state().changes);
    EXPECT_TRUE(said.endsWith(u"; 100 documents had fields outside the columns, left out"))
        << said.toStdString();
    bool shown = false;
    for (QLabel* label : sheet.findChildren<QLabel*>()) {
        // Visibility is asked for as well as the text, so a line that was set but left hidden
        // doesn't pass.
        shown = shown || (label->isVisible() && label->text() == said);
    }
    EXPECT_TRUE(shown) << "the sheet's finished line says what was left out";
    bool warned = false;
    for (QLabel* label : sheet.findChildren<QLabel*>()) {
        // The icon is a label of its own that holds just this sign, hence the comparison with the
        // whole text.
        warned = warned || (label->isVisible() && label->text() == u"⚠");
    }
    EXPECT_TRUE(warned) << "not the tick of a clean run";
    sheet.adjustSize();
    EXPECT_TRUE(sheet.grab().save(snapshotPath(u"export-sheet-fields-left-out-mongo"_qs)));
    expectReadableEverywhere(sheet, QStringLiteral("export-sheet-fields-left-out-mongo"));
    session->disconnect();
}

// A file chosen with Return in the import's file dialog left the hidden dialog holding the
// keys: the sheet showed the file and its mapping, but Tab moved nothing and Return imported
// nothing. Through the running sheet and real keys: the keys come back to Choose CSV…, Tab
// moves on in the sheet and Return imports.
TEST_F(SheetFixture, AFileChosenWithReturnGivesTheKeysBackToTheImportSheet) {
    const QString csv = dir.filePath(u"back.csv"_qs);
    ASSERT_TRUE(writeFile(csv, "id,name\n1,Ada\n2,Grace\n"));
    ImportCSVSheetModel model({session, relation, [] {}});
    // Declared after the model, so it is destroyed first and takes the sheet, its child, with it
    // while the model still exists.
    QWidget window;
    window.resize(900, 700);
    window.show();
    auto* sheet = new ImportCSVSheet(&model, &window);
    // open() shows the sheet as a modal dialog and returns, which leaves the test free to send
    // keys and spin the event loop itself.
    sheet->open();
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == sheet; }));
    // Hides the helper function of the same name for the rest of this test; the file is chosen
    // through the panel here.
    QPushButton* choose = nullptr;
    for (QPushButton* b : sheet->findChildren<QPushButton*>()) {
        if (b->text() == u"Choose CSV…") {
            choose = b;
        }
    }
    ASSERT_TRUE(choose);
    choose->setFocus();
    // Sent to the window and not to the button, so Qt finds the receiver by the focus, as it does
    // for real keys. A key sent to the widget would arrive even if the focus were elsewhere.
    QTest::keyClick(sheet->windowHandle(), Qt::Key_Space);
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        // The predicate stores what it finds, so panel holds the dialog once the wait succeeds.
        // Any other active window gives null and the wait goes on.
        panel = qobject_cast<QFileDialog*>(QApplication::activeWindow());
        return panel != nullptr;
    }));
    EXPECT_EQ(panel->windowTitle(), "Choose a CSV File");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(panel)->text(QAccessible::Name),
              "Choose a CSV File");
    auto* name = panel->findChild<QLineEdit*>(u"fileNameEdit"_qs);
    ASSERT_TRUE(name);
    QTest::keyClicks(name, csv);
    QTest::keyClick(name, Qt::Key_Return);
    // Two things have to happen: the panel closes and the chosen file's preview arrives from its
    // worker.
    ASSERT_TRUE(spinUntil([&] { return !panel->isVisible() && model.preview(); }));
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == sheet; }))
        << "the keys stayed with "
        << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className()
                                         : "no window");
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    // The focus must be back on the very button that opened the panel, not merely somewhere in the
    // sheet.
    EXPECT_EQ(QApplication::focusWidget(), choose) << "the keys aren't on Choose CSV…";
    EXPECT_TRUE(sheet->grab().save(snapshotPath(u"import-sheet-after-return-in-panel"_qs)));
    QTest::keyClick(sheet->windowHandle(), Qt::Key_Tab);
    spin(20ms);
    EXPECT_NE(QApplication::focusWidget(), choose) << "Tab moved nothing";
    // Tab has to stay within the sheet; the window behind it could take the focus just as well.
    EXPECT_EQ(QApplication::focusWidget()->window(), sheet);
    ASSERT_TRUE(model.canImport());
    // No button is focused on purpose here: Return has to reach the sheet's default button,
    // Import, from wherever Tab led.
    QTest::keyClick(sheet->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] {
        return model.job()->state().kind == TransferJob::State::Kind::finished;
    })) << "Return imported nothing";
    sheet->reject();
    spin(20ms);
}

TEST_F(SheetFixture, TheImportSheetGrownByAChosenFileKeepsItsButtonsOnItsScreen) {
    // The Import CSV sheet grew from 620 x 146 to 620 x 426 once a file was chosen, its top
    // kept at y 214 of a 1024 x 600 screen: Cancel and Import ended below its edge. Dialogs
    // were fitted to their screen when first shown only.
    if (!test::inScreenChild()) {
        test::runOnScreen("SheetFixture.TheImportSheetGrownByAChosenFileKeepsItsButtonsOnItsScreen",
                          QSize(1024, 600));
        return;
    }
    QString rows = u"id,name,email,city\n"_qs;
    // Forty records are far more than the sheet needs to reach its full height with a preview.
    for (int i = 1; i <= 40; ++i) {
        rows += QString::number(i) + u",name "_qs + QString::number(i) + u",a@b.c,town\n"_qs;
    }
    const QString csv = dir.filePath(u"grown.csv"_qs);
    ASSERT_TRUE(writeFile(csv, rows.toUtf8()));
    ImportCSVSheetModel model({session, relation, [] {}});
    QWidget window;
    const QRect free = window.screen()->availableGeometry();
    // Leaves 40 pixels at the top for the window's frame and otherwise fills the screen, so the
    // sheet opens over a window that reaches the lower edge.
    window.setGeometry(free.adjusted(0, 40, 0, 0));
    window.show();
    auto* sheet = new ImportCSVSheet(&model, &window);
    sheet->open();
    spin(50ms);
    // Taken while the sheet has no file yet, as the size to compare with.
    const QSize before = sheet->size();
    ASSERT_TRUE(choose(model, csv));
    spin(100ms);
    // Without growth the checks below would prove nothing, as the small sheet fits anyway.
    ASSERT_GT(sheet->height(), before.height()) << "the preview made it grow";
    // The frame is included, so a title bar pushed off the top would fail too.
    EXPECT_TRUE(free.contains(sheet->frameGeometry()))
        << sheet->frameGeometry().y() << "+" << sheet->frameGeometry().height();
    for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
        if (!button->isVisible()) {
            continue;
        }
        // A button's position is relative to its parent, so it is mapped to the screen before it
        // is compared with the free area.
        const QRect shown(button->mapToGlobal(QPoint(0, 0)), button->size());
        EXPECT_TRUE(free.contains(shown))
            << button->text().toStdString() << " at y " << shown.y() << " of " << free.height();
    }
    EXPECT_TRUE(sheet->grab().save(snapshotPath(u"import-sheet-grown-1024x600"_qs)));
    sheet->reject();
    spin(20ms);
}
