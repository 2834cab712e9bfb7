// The result grid's copy commands and the status capsule's copy and save menus on the local
// PostgreSQL server: items are triggered as a user would and the clipboard is read back
// (the offscreen clipboard lives in the process). Snapshots: snapshots/query-copy-*.png.

#include "Velto/query/HistoryRecorder.h"
#include "Velto/query/QueryEditorView.h"
#include "Velto/query/QueryResultsView.h"
#include "Velto/query/RunOutputView.h"
#include "Velto/query/RunStatusCapsule.h"
#include "Velto/query/StatementRun.h"
#include "Velto/query/tests/QueryTestSupport.h"
#include "Velto/query/tests/QueryViewTestSupport.h"
#include "Velto/transfer/ExportSheet.h"
#include "VeltoCore/transfer/TransferJob.h"
#include "VeltoUI/style/Palette.h"
#include "testsupport/ViewCheck.h"

#include "ClientCore/PGResult.h"
#include "ClientCore/TypeOID.h"
#include "VeltoUI/grid/GridClipboard.h"
#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Flattens the menu into strings so a test can compare order and wording in one check. An untitled
// separator becomes a dash, and a titled section keeps its title, so the save menu reads "…", "—",
// "Rows shown here" and so on.
QStringList titles(const QMenu& menu) {
    QStringList out;
    for (QAction* action : menu.actions()) {
        // A section is a separator with a title.
        out.append(action->isSeparator() && action->text().isEmpty() ? QStringLiteral("—")
                                                                     : action->text());
    }
    return out;
}

// Finds an action by its exact text, ellipsis and typographic quotes included; the first match
// wins. A miss records a non-fatal failure that prints the titles present, then hands null to the
// caller.
QAction* item(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    ADD_FAILURE() << "no item " << text.toStdString() << " in "
                  << titles(menu).join(" | ").toStdString();
    return nullptr;
}

QString clipboardText() {
    return QGuiApplication::clipboard()->text();
}

// Reads the private cell format that travels beside the plain text. Here NULL is nullopt, which
// stays distinct from an empty string, something the text alone cannot show. A clipboard without
// that format gives nullopt instead of an empty block.
std::optional<GridClipboard::Block> clipboardCells() {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime || !mime->hasFormat(GridClipboard::cellsFormat())) {
        return std::nullopt;
    }
    return GridClipboard::decode(mime->data(GridClipboard::cellsFormat()));
}

/// One tab on the seven rows, run and shown in a window.
struct CopyScreen {
    // The order of these members matters, because destruction runs in reverse: the window goes
    // first and takes the view with it, then the model the view refers to, then the stores behind
    // its environment.
    ViewStores stores;
    std::unique_ptr<QueryEditorModel> model;
    QWidget window;
    // Not owned here: adding it to the layout makes it a child of the window, which deletes it.
    QueryEditorView* view = nullptr;

    explicit CopyScreen(std::shared_ptr<DatabaseSession> session) {
        // Sets the default locale for the whole process, so locale-dependent text does not vary
        // with the machine's settings.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        model = std::make_unique<QueryEditorModel>(QUuid::createUuid(), std::move(session),
                                                   QStringLiteral("Query 1"), kSevenMixedRows);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new QueryEditorView(*model, stores.environment());
        layout->addWidget(view);
        window.resize(1000, 700);
        window.show();
        // The window is already shown when the query runs, and the constructor waits for the run,
        // so the checks in VELTO_COPY_SCREEN can look at the finished result straight away.
        model->run(true);
        awaitRun(*model);
    }
    RunOutputView* output() const { return view->results()->output(); }
    GridCoordinator& grid() const { return output()->grid()->coordinator(); }
    GridTableView& table() const { return output()->grid()->table(); }
    // Maps a data column to its table column, which differ because the row numbers occupy table
    // column 0. An unmapped column gives -1.
    int tableColumn(int data) const { return grid().tableColumnIndex(data).value_or(-1); }
    /// The menu the grid asks for on a right click at (row, data column); -1: the row-number
    /// gutter (table column 0 when the grid shows row numbers).
    std::unique_ptr<QMenu> menuAt(int row, int dataColumn) const {
        // The gutter click below relies on data starting at table column 1. If row numbers were
        // hidden, column 0 would be a data cell and the gutter tests would examine the wrong menu.
        EXPECT_EQ(grid().firstDataTableColumn(), 1) << "the grid shows row numbers";
        const int column = dataColumn < 0 ? 0 : tableColumn(dataColumn);
        // The caller owns the returned menu. Asking for it can also change the selection, as a
        // right click does on an unselected cell.
        return std::unique_ptr<QMenu>(grid().contextMenu(row, column));
    }
};

// A macro and not a function, because a failed ASSERT returns from the function it is written in
// and so has to stand in the test body. It declares both session and the named screen, so it fits
// once per scope. The final line has no semicolon; the call supplies it.
#define VELTO_COPY_SCREEN(screen)                                                                  \
    VELTO_REQUIRE_PG_SESSION(session);                                                             \
    CopyScreen screen(session);                                                                    \
    ASSERT_TRUE(screen.output());                                                                  \
    ASSERT_EQ(screen.output()->content(), RunOutputView::Content::grid);                           \
    ASSERT_EQ(screen.output()->run()->result().rowCount, 7)

} // namespace

TEST(QueryCopyViews, GutterClickOffersOnlyTheRowItems) {
    VELTO_COPY_SCREEN(screen);
    // Row indexes count from 0, so index 1 is the row with id 2, and {1, 3, 4} below are ids 2, 4
    // and 5.
    screen.table().selectRows(GridIndexSet::of({1}));
    std::unique_ptr<QMenu> menu = screen.menuAt(1, -1);
    ASSERT_TRUE(menu);
    EXPECT_EQ(titles(*menu), (QStringList{"Copy Row", "Copy As"}));
    QAction* copyAs = item(*menu, "Copy As");
    ASSERT_TRUE(copyAs && copyAs->menu());
    EXPECT_EQ(titles(*copyAs->menu()),
              (QStringList{"Tab-separated", "CSV", "JSON", "Markdown table", "INSERT statements"}));

    // The click lands on row 3, which belongs to the selection, so the selection survives and the
    // item counts three rows.
    screen.table().selectRows(GridIndexSet::of({1, 3, 4}));
    menu = screen.menuAt(3, -1);
    ASSERT_TRUE(menu);
    EXPECT_EQ(titles(*menu), (QStringList{"Copy 3 Rows", "Copy As"}));
    item(*menu, "Copy 3 Rows")->trigger();
    // Row copies start with the column names and end without a newline. The tags value holds
    // double quotes, so it is wrapped in quotes and its inner ones are doubled. The comma in a,b
    // and the backslash in C:\tmp need no quoting in tab-separated text.
    EXPECT_EQ(clipboardText(), "id\teven\ttags\tname\n"
                               "2\tt\t\"{\"\"n\"\": 2}\"\ta,b\n"
                               "4\tt\t\"{\"\"n\"\": 4}\"\tC:\\tmp\n"
                               "5\tf\t\"{\"\"n\"\": 5}\"\tname 5");
    // The cells carry raw values: no header row and none of the quoting the text needed.
    EXPECT_EQ(clipboardCells(), (GridClipboard::Block{{"2", "t", "{\"n\": 2}", "a,b"},
                                                      {"4", "t", "{\"n\": 4}", "C:\\tmp"},
                                                      {"5", "f", "{\"n\": 5}", "name 5"}}));
    EXPECT_EQ(GridClipboard::read(), clipboardCells()) << "the grid pastes the exact cells";
}

TEST(QueryCopyViews, CopyAsWritesEachFormat) {
    VELTO_COPY_SCREEN(screen);
    // These two rows exercise the hard values: row 0 has an apostrophe and JSON with quotes, row 2
    // has NULL tags.
    screen.table().selectRows(GridIndexSet::of({0, 2}));
    struct Row {
        const char* title;
        QString text;
    };
    // NULL takes a different form per format: an empty field in tab-separated text and CSV, null
    // in JSON, the word NULL in Markdown and INSERT. JSON output keeps types, so id is a bare
    // number, even is false and tags is a nested object instead of a string. INSERT doubles the
    // apostrophe in O'Brien, and Markdown aligns the numeric id column to the right.
    const Row rows[] = {
        {"Tab-separated",
         "id\teven\ttags\tname\n1\tf\t\"{\"\"n\"\": 1}\"\tO'Brien\n3\tf\t\tname 3"},
        {"CSV", "id,even,tags,name\n1,f,\"{\"\"n\"\": 1}\",O'Brien\n3,f,,name 3"},
        {"JSON", "[\n  {\"id\": 1, \"even\": false, \"tags\": {\"n\": 1}, \"name\": \"O'Brien\"},\n"
                 "  {\"id\": 3, \"even\": false, \"tags\": null, \"name\": \"name 3\"}\n]"},
        {"Markdown table", "| id | even | tags | name |\n| ---: | --- | --- | --- |\n"
                           "| 1 | f | {\"n\": 1} | O'Brien |\n| 3 | f | NULL | name 3 |"},
        {"INSERT statements",
         "INSERT INTO table_name (id, even, tags, name) VALUES (1, FALSE, '{\"n\": 1}', "
         "'O''Brien');\n"
         "INSERT INTO table_name (id, even, tags, name) VALUES (3, FALSE, NULL, 'name 3');"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        // Row 2 is part of the selection, so opening the menu again on each pass leaves both rows
        // selected.
        std::unique_ptr<QMenu> menu = screen.menuAt(2, -1);
        ASSERT_TRUE(menu);
        QAction* copyAs = item(*menu, "Copy As");
        ASSERT_TRUE(copyAs && copyAs->menu());
        // Without this, a format that wrote nothing would be judged on what the previous pass left
        // behind.
        QGuiApplication::clipboard()->clear();
        item(*copyAs->menu(), row.title)->trigger();
        EXPECT_EQ(clipboardText(), row.text);
        // Every format carries the same exact cells for a paste into a grid.
        EXPECT_EQ(clipboardCells(), (GridClipboard::Block{{"1", "f", "{\"n\": 1}", "O'Brien"},
                                                          {"3", "f", std::nullopt, "name 3"}}));
    }
}

TEST(QueryCopyViews, CellItemsForACellAndForABlock) {
    VELTO_COPY_SCREEN(screen);
    // A right click on an unselected cell selects it: one cell gives Copy Value.
    std::unique_ptr<QMenu> menu = screen.menuAt(5, 3);
    ASSERT_TRUE(menu);
    // A click on a data cell adds value and column items above the row items that a gutter click
    // gives.
    EXPECT_EQ(titles(*menu), (QStringList{"Copy Value", QString::fromUtf8("Copy Column “name”"),
                                          "Copy Row", "Copy As"}));
    EXPECT_EQ(item(*menu, "Copy Value")->shortcut(), QKeySequence(QKeySequence::Copy));
    item(*menu, "Copy Value")->trigger();
    EXPECT_EQ(clipboardText(), "NULL") << "row 6's name is NULL";
    // The text says NULL, but the cell block holds nullopt, so a paste into a grid can tell a real
    // NULL from a cell containing that word.
    EXPECT_EQ(clipboardCells(), (GridClipboard::Block{{std::nullopt}}));

    menu = screen.menuAt(1, 3);
    item(*menu, "Copy Value")->trigger();
    EXPECT_EQ(clipboardText(), "a,b");

    // The column copy takes every row of the result, not only the selected ones.
    item(*menu, QString::fromUtf8("Copy Column “name”"))->trigger();
    // A column copy has one value per line and no header. Row 6's NULL is an empty line here,
    // between name 5 and name 7, unlike the word NULL that Copy Value writes.
    EXPECT_EQ(clipboardText(), "O'Brien\na,b\nname 3\nC:\\tmp\nname 5\n\nname 7");
    ASSERT_TRUE(clipboardCells());
    EXPECT_EQ(clipboardCells()->size(), 7);
    // Index 5 is the sixth row: a one-cell row holding nullopt, not an empty string.
    EXPECT_EQ((*clipboardCells())[5], (QList<std::optional<QString>>{std::nullopt}));

    // A block of 3 rows by 2 columns.
    screen.grid().selectCell(1, screen.tableColumn(0), false);
    // The true flag extends the selection from the cell picked before, so the order of the two
    // calls defines the block.
    screen.grid().selectCell(3, screen.tableColumn(1), true);
    // The row range is half-open: 1 to 4 means rows 1, 2 and 3. With columns 0 and 1 that makes
    // the 6 cells named in the menu.
    ASSERT_EQ(screen.model->gridSelection(), GridSelection::cells(1, 4, {0, 1}));
    // The click is inside the block, so it does not collapse to one cell. The row item counts the
    // rows the block touches, which gives "Copy 3 Rows".
    menu = screen.menuAt(2, 1);
    ASSERT_TRUE(menu);
    EXPECT_EQ(titles(*menu),
              (QStringList{"Copy 6 Cells", "Copy Cells with Column Names",
                           QString::fromUtf8("Copy Column “even”"), "Copy 3 Rows", "Copy As"}));
    EXPECT_EQ(item(*menu, "Copy 6 Cells")->shortcut(), QKeySequence(QKeySequence::Copy));
    item(*menu, "Copy 6 Cells")->trigger();
    // A plain cell copy leaves out the column names; the separate item below adds them as a first
    // line.
    EXPECT_EQ(clipboardText(), "2\tt\n3\tf\n4\tt");
    EXPECT_EQ(clipboardCells(), (GridClipboard::Block{{"2", "t"}, {"3", "f"}, {"4", "t"}}));
    item(*menu, "Copy Cells with Column Names")->trigger();
    EXPECT_EQ(clipboardText(), "id\teven\n2\tt\n3\tf\n4\tt");

    // Ctrl+C on the block goes through the same cell copy.
    QGuiApplication::clipboard()->clear();
    screen.grid().copySelection();
    EXPECT_EQ(clipboardText(), "2\tt\n3\tf\n4\tt");
}

// Calls the static function directly with chosen rows and focus, so no clicks are needed. The
// value alone is copied when exactly one row is selected and the focused cell lies in that row;
// otherwise the rows are copied with their header.
TEST(QueryCopyViews, CopyCommandCopiesTheFocusedCellOrTheRows) {
    VELTO_COPY_SCREEN(screen);
    const StatementRun& run = *screen.output()->run();
    struct Row {
        const char* name;
        GridIndexSet rows;
        std::optional<GridPosition> position;
        QString text;
    };
    // Selected rows {2} with focus (2, 3) gives "name 3". Rows {4} with focus (2, 0) ignores the
    // focus, since row 2 is not selected, and gives the header and the row with id 5.
    const Row rows[] = {
        {"one row, the focused one: its value", GridIndexSet::of({2}), GridPosition{2, 3},
         "name 3"},
        {"one row, a NULL: the word NULL", GridIndexSet::of({2}), GridPosition{2, 2}, "NULL"},
        {"two rows: both as tab-separated text", GridIndexSet::of({2, 3}), GridPosition{2, 0},
         "id\teven\ttags\tname\n3\tf\t\tname 3\n4\tt\t\"{\"\"n\"\": 4}\"\tC:\\tmp"},
        {"one row that is not the focused one: the row", GridIndexSet::of({4}), GridPosition{2, 0},
         "id\teven\ttags\tname\n5\tf\t\"{\"\"n\"\": 5}\"\tname 5"},
        {"no focus: the row", GridIndexSet::of({6}), std::nullopt,
         "id\teven\ttags\tname\n7\tf\t\"{\"\"n\"\": 7}\"\tname 7"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QGuiApplication::clipboard()->clear();
        RunOutputView::copyCellOrRows(run, row.rows, row.position);
        EXPECT_EQ(clipboardText(), row.text);
    }
}

TEST(QueryCopyViews, CapsuleCopiesAllRowsInEachFormat) {
    VELTO_COPY_SCREEN(screen);
    const StatementRun& run = *screen.output()->run();
    RunStatusCapsule* capsule = screen.output()->capsule();
    ASSERT_TRUE(capsule);
    QMenu* menu = capsule->copyMenuButton()->menu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(titles(*menu),
              (QStringList{"Copy All as Tab-separated", "Copy All as CSV", "Copy All as JSON",
                           "Copy All as Markdown table", "Copy All as INSERT statements"}));
    for (CopyFormat format : CopyFormat::allCases()) {
        SCOPED_TRACE(format.rawValue().toStdString());
        QGuiApplication::clipboard()->clear();
        item(*menu, "Copy All as " + format.title())->trigger();
        // The expected text comes from the run's own formatter, so this checks that the menu item
        // is wired to the right format and to the whole result. The exact strings are pinned in
        // CopyAsWritesEachFormat.
        EXPECT_EQ(clipboardText(), run.formattedRows(GridIndexSet::range(0, 7), format));
        ASSERT_TRUE(clipboardCells());
        // Seven, not eight: the header of the text never enters the cell block.
        EXPECT_EQ(clipboardCells()->size(), 7);
    }
    item(*menu, "Copy All as INSERT statements")->trigger();
    // Counts literal statements, one per row, as a check that does not lean on the formatter.
    EXPECT_EQ(clipboardText().count("INSERT INTO table_name (id, even, tags, name) VALUES ("), 7);

    // Snapshot of the open copy menu, under the capsule.
    menu->popup(capsule->mapToGlobal(QPoint(0, capsule->height())));
    // Runs the event loop briefly so the popup is laid out and painted before it is grabbed.
    QTest::qWait(50);
    EXPECT_TRUE(menu->grab().save(snapshotPath("query-copy-capsule-menu")));
    expectReadableEverywhere(*menu, QStringLiteral("QueryCopyViewsTests.cpp:270"));
    menu->hide();
}

TEST(QueryCopyViews, CapsuleSaveAsksForTheFileAndWritesIt) {
    VELTO_COPY_SCREEN(screen);
    const StatementRun& run = *screen.output()->run();
    QMenu* menu = screen.output()->capsule()->exportMenuButton()->menu();
    ASSERT_TRUE(menu);
    // A read offers its export above the saves of the rows shown.
    EXPECT_EQ(titles(*menu), (QStringList{"Export All Rows…",
                                          "Runs the query again and streams every row to a file",
                                          "—", "Rows shown here", "Tab-separated…", "CSV…", "JSON…",
                                          "Markdown table…", "INSERT statements…"}));

    QTemporaryDir dir;
    // Triggering the item opens a panel that the view keeps, which is why the test can reach it
    // through resultsSavePanel and drive it without blocking.
    item(*menu, "CSV…")->trigger();
    QFileDialog* panel = screen.view->resultsSavePanel();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(waitUntil([&] { return panel->isVisible(); }));
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    // Named by what it saves: the kept panel read as an unnamed dialog titled "Velto".
    EXPECT_EQ(panel->windowTitle(), "Export Rows as CSV");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(panel)->text(QAccessible::Name),
              "Export Rows as CSV");
    EXPECT_TRUE(panel->nameFilters().isEmpty() ||
                panel->nameFilters() == QStringList{QFileDialog::tr("All Files (*)")})
        << "no file types imposed";
    // The model holds the pending save while the panel is open; accepting or cancelling clears it.
    ASSERT_TRUE(screen.model->pendingResultsSave());
    // The proposed name is the tab's title, then " results", then the extension of the chosen
    // format.
    EXPECT_EQ(screen.model->pendingResultsSave()->fileName, "Query 1 results.csv");
    const QString path = dir.filePath("saved.csv");
    panel->selectFile(path);
    // QFileDialog declares accept as protected while QDialog has it public, so the call goes
    // through the base class. It is virtual, so the file dialog's own accept still runs.
    static_cast<QDialog*>(panel)->accept();
    // The panel goes away asynchronously. Later steps fetch a new panel from the same accessor, so
    // the old one has to be gone first.
    ASSERT_TRUE(waitUntil([&] { return !screen.view->resultsSavePanel(); }));
    EXPECT_FALSE(screen.model->pendingResultsSave());
    // The writer thread renames the finished file into place.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path); }));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file matches the copied CSV for rows 0 to 6 exactly, down to the lack of a trailing
    // newline.
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              run.formattedRows(GridIndexSet::range(0, 7), CopyFormat::csv));
    EXPECT_FALSE(screen.view->saveErrorAlert());

    // Cancelling writes nothing and shows no alert.
    item(*menu, "JSON…")->trigger();
    panel = screen.view->resultsSavePanel();
    ASSERT_TRUE(panel);
    panel->selectFile(dir.filePath("cancelled.json"));
    static_cast<QDialog*>(panel)->reject();
    ASSERT_TRUE(waitUntil([&] { return !screen.view->resultsSavePanel(); }));
    EXPECT_FALSE(screen.model->pendingResultsSave());
    EXPECT_FALSE(QFile::exists(dir.filePath("cancelled.json")));
    EXPECT_FALSE(screen.view->saveErrorAlert());

    // A file that cannot be written is reported in the error alert.
    item(*menu, "Markdown table…")->trigger();
    panel = screen.view->resultsSavePanel();
    ASSERT_TRUE(panel);
    // The folder "missing" is not created inside the temporary directory, so the file cannot be
    // opened there.
    const QString unwritable = dir.filePath("missing/out.md");
    panel->selectFile(unwritable);
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(waitUntil([&] { return screen.view->saveErrorAlert() != nullptr; }));
    EXPECT_EQ(screen.view->saveErrorAlert()->text(), QString::fromUtf8("Couldn’t save"));
    const QString message = screen.view->saveErrorAlert()->informativeText();
    // The prefix is 24 UTF-16 units long, so a size above 24 means that a reason follows it. The
    // message shows just the file name, not the full path.
    EXPECT_TRUE(message.startsWith(QString::fromUtf8("Couldn’t save “out.md”: ")) &&
                message.size() > 24)
        << message.toStdString();
    EXPECT_FALSE(QFile::exists(unwritable));
    // Dismisses the alert so it does not stay open when the screen is torn down.
    screen.view->saveErrorAlert()->reject();
}

TEST(QueryCopyViews, SnapshotOfTheOpenContextMenu) {
    VELTO_COPY_SCREEN(screen);
    screen.grid().selectCell(1, screen.tableColumn(0), false);
    screen.grid().selectCell(3, screen.tableColumn(1), true);
    QMenu* menu = screen.grid().contextMenu(2, screen.tableColumn(1));
    ASSERT_TRUE(menu);
    // This test holds the menu as a raw pointer, unlike those using menuAt, so closing it is what
    // deletes it. The close at the end must therefore stay, and be the last use of the menu.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QRect cell = screen.table().cellRect(2, screen.tableColumn(1));
    // cellRect is in viewport coordinates, so the point is mapped from the viewport and not from
    // the table, whose headers would shift it.
    menu->popup(screen.table().viewport()->mapToGlobal(cell.center()));
    QTest::qWait(50);
    EXPECT_TRUE(screen.window.grab().save(snapshotPath("query-copy-grid-window")));
    expectReadableEverywhere(screen.window, QStringLiteral("QueryCopyViewsTests.cpp:343"));
    EXPECT_TRUE(menu->grab().save(snapshotPath("query-copy-context-menu")));
    expectReadableEverywhere(*menu, QStringLiteral("QueryCopyViewsTests.cpp:344"));
    QAction* copyAs = item(*menu, "Copy As");
    ASSERT_TRUE(copyAs && copyAs->menu());
    menu->setActiveAction(copyAs);
    // The submenu is opened by hand at the right edge of its entry, where hovering would put it,
    // so the snapshot needs no mouse movement or hover delay.
    copyAs->menu()->popup(menu->mapToGlobal(menu->actionGeometry(copyAs).topRight()));
    QTest::qWait(50);
    EXPECT_TRUE(copyAs->menu()->grab().save(snapshotPath("query-copy-context-copy-as")));
    expectReadableEverywhere(*copyAs->menu(), QStringLiteral("QueryCopyViewsTests.cpp:350"));
    menu->close();
}

TEST(QueryCopyViews, ABigCopyCutIntoSlicesGivesTheSameTextAndCellsAsOnePass) {
    // A big copy is read, encoded and formatted in slices on several threads and joined:
    // a slice boundary must neither drop, repeat nor reorder a row, nor add a line.
    const QString sql = QStringLiteral("SELECT * FROM t");
    // Built by hand with no server session: the test plays the part of the connection by setting
    // columns, appending batches and completing the run.
    StatementRun run(1, sql, TextRange{0, sql.size()}, SQLDialect::postgres);
    const QList<PGColumn> columns = {PGColumn(QStringLiteral("id"), TypeOID::int8),
                                     PGColumn(QStringLiteral("name"), TypeOID::text),
                                     PGColumn(QStringLiteral("note"), TypeOID::text)};
    run.setColumns(columns);
    run.setStatus(StatementRun::Status::running());
    // Fills nine batches of 1000 and a last one with a single row, index 9000, so an uneven tail
    // is covered too.
    constexpr int kRows = 9001;
    for (int first = 0; first < kRows; first += 1000) {
        PGResultBuilder batch(columns);
        for (int r = first; r < std::min(kRows, first + 1000); ++r) {
            const QByteArray id = QByteArray::number(r);
            // Each name holds a comma, quotes, a line break and a non-ASCII letter. A row thus
            // spans several lines of CSV, and counting lines would not find row boundaries.
            const QByteArray name = "name, \"" + id + "\"\nnext é";
            // Row numbers restart in each batch, hence r - first: row 2500 is row 500 of the third
            // batch.
            batch.setCell(r - first, 0, id.constData(), int(id.size()));
            batch.setCell(r - first, 1, name.constData(), int(name.size()));
            // Every fifth note is NULL, passed as a null pointer with length -1. The others
            // contain a tab, which tab-separated output has to quote.
            batch.setCell(r - first, 2, r % 5 == 0 ? nullptr : "x\ty", r % 5 == 0 ? -1 : 3);
        }
        run.appendRows(batch.finish());
    }
    run.complete(QStringLiteral("SELECT %1").arg(kRows), kRows);

    // Ranges with gaps make a row's place in the copy differ from its index: 0 to 2998 is followed
    // by 3100, so index 3100 is the 3000th row copied.
    GridIndexSet rows = GridIndexSet::range(0, 2999);
    rows.insertRange(3100, 7777);
    rows.insertRange(8000, kRows + 50); // past the end: cut to the result
    struct Case {
        const char* name;
        CopyFormat format;
    };
    const Case cases[] = {
        {"csv", CopyFormat::csv}, {"tsv", CopyFormat::tsv}, {"json", CopyFormat::json}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference result, computed directly in this call; copyRows below delivers its result
        // to the clipboard.
        const StatementRun::Copy expected = run.rowsCopy(rows, c.format);
        QGuiApplication::clipboard()->clear();
        run.copyRows(rows, c.format);
        // Polls for up to about 5 seconds, running the event loop so that the copy can arrive. It
        // relies on the clear above, since the wait ends as soon as any text is present. On a
        // timeout the comparisons below fail.
        for (int i = 0; i < 1000 && QGuiApplication::clipboard()->text().isEmpty(); ++i) {
            QTest::qWait(5);
        }
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        ASSERT_TRUE(mime);
        EXPECT_EQ(mime->text(), expected.text);
        // Compares the encoded bytes, so joined slices must match the single pass exactly and not
        // merely decode to equal cells.
        EXPECT_EQ(mime->data(GridClipboard::cellsFormat()), GridClipboard::encode(expected.block));
    }
}

TEST(QueryCopyViews, TheExportExplanationReadsAsQuietTextTheKeysPassOver) {
    // In dark the explanation under "Export All Rows…" was a disabled entry drawn as bright
    // as the commands around it.
    VELTO_COPY_SCREEN(screen);
    RunStatusCapsule* capsule = screen.output()->capsule();
    QMenu* menu = capsule->exportMenuButton()->menu();
    ASSERT_TRUE(menu);
    // The palette is changed for the whole application, so the original is kept and put back after
    // the loop for the tests that follow.
    const QPalette before = QApplication::palette();
    struct Row {
        const char* name;
        QPalette palette;
    } rows[] = {{"light", Palette::lightAppearance()}, {"dark", Palette::darkAppearance()}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Palette::applyToApp(row.palette);
        menu->popup(capsule->mapToGlobal(QPoint(0, capsule->height())));
        // The label has to be on screen before it is grabbed, and isVisible on a child is true
        // only once its menu is shown.
        ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
        auto* line = menu->findChild<QLabel*>(QStringLiteral("exportAllExplanation"));
        ASSERT_TRUE(line);
        ASSERT_TRUE(line->isVisible());
        // The ink as drawn: the pixel that stands out most from the menu's fill.
        const QColor window = menu->palette().color(QPalette::Window);
        const QImage drawn = line->grab().toImage();
        // Starts at the fill colour, which has the lowest contrast with itself, so any inked pixel
        // replaces it. Taking the strongest pixel discounts the paler edges of smoothed letters.
        QColor shown = window;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                if (Palette::contrast(drawn.pixelColor(x, y), window) >
                    Palette::contrast(shown, window)) {
                    shown = drawn.pixelColor(x, y);
                }
            }
        }
        const QColor commands = menu->palette().color(QPalette::Active, QPalette::Text);
        // Sets a band: the line must reach a contrast of 4.5 and stay more than 2 below the
        // commands. With commands at 12, for example, anything from 4.5 to just under 10 passes.
        EXPECT_LT(Palette::contrast(shown, window) + 2.0, Palette::contrast(commands, window))
            << "quieter than the commands";
        EXPECT_GE(Palette::contrast(shown, window), 4.5) << "and still readable";
        // The keys go from the command straight to the saves: the line is no entry.
        menu->setActiveAction(item(*menu, "Export All Rows…"));
        // One press of Down has to pass the explanation, the separator and the "Rows shown here"
        // title in a single step.
        QTest::keyClick(menu, Qt::Key_Down);
        ASSERT_TRUE(menu->activeAction());
        EXPECT_EQ(menu->activeAction()->text(), "Tab-separated…");
        EXPECT_TRUE(menu->grab().save(
            snapshotPath(QStringLiteral("query-export-all-menu-%1").arg(row.name))));
        expectReadableEverywhere(
            *menu,
            QStringLiteral("QueryCopyViewsTests.cpp:export-%1").arg(QString::fromLatin1(row.name)));
        menu->hide();
    }
    Palette::applyToApp(before);
}

// "Export All Rows…" was never offered: the tab's exportingRun was declared and never set.
TEST(QueryCopyViews, ExportAllRowsOpensTheExportSheetAndWritesEveryRowAgain) {
    VELTO_COPY_SCREEN(screen);
    // Keeps a reference to the run, so it can be compared with the one the model reports as
    // exporting.
    const StatementRunRef run = screen.output()->run();
    RunStatusCapsule* capsule = screen.output()->capsule();
    QMenu* menu = capsule->exportMenuButton()->menu();
    ASSERT_TRUE(menu);
    menu->popup(capsule->mapToGlobal(QPoint(0, capsule->height())));
    QTest::qWait(50);
    EXPECT_TRUE(menu->grab().save(snapshotPath("query-export-all-menu")));
    menu->hide();
    // The explanation is an action in the menu, found by its text, but disabled so it cannot be
    // chosen.
    EXPECT_FALSE(item(*menu, "Runs the query again and streams every row to a file")->isEnabled());
    // The trigger sets the model's exportingRun, and the view answers by opening the sheet for
    // that run.
    item(*menu, "Export All Rows…")->trigger();
    EXPECT_EQ(screen.model->exportingRun(), run);
    ExportSheet* sheet = screen.view->exportSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
    ExportSheetModel* model = sheet->model();
    EXPECT_EQ(model->source().kind, ExportSheetModel::Source::Kind::query);
    // The sheet receives the statement text, not the fetched rows, because the export runs the
    // query again.
    EXPECT_EQ(model->source().sql, run->textToSend());
    EXPECT_EQ(model->source().columns, (QStringList{"id", "even", "tags", "name"}));
    // Compares the part before the first dot, so the check does not depend on the format the sheet
    // starts with.
    EXPECT_EQ(model->suggestedFileName().section('.', 0, 0), "Query 1 results");

    QTemporaryDir dir;
    const QString path = dir.filePath("all.csv");
    model->setFormat(ExportFormat::csv);
    model->setHeader(true);
    // Starts the job with a given path, so no file dialog is involved.
    model->beginExport(path);
    ASSERT_TRUE(waitUntil([&] {
        return model->job()->state().kind == TransferJob::State::Kind::finished;
    })) << model->job()->state().message.toStdString();
    EXPECT_EQ(model->job()->state().rows, 7);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Newlines can stand for lines because none of the seven rows contains one. Eight means the
    // last row ends with a newline too, unlike text from the copy commands.
    EXPECT_EQ(file.readAll().count('\n'), 8) << "a header and the seven rows, read again";
    EXPECT_TRUE(sheet->grab().save(snapshotPath("query-export-all-sheet")));

    // Closing the sheet ends the export request.
    sheet->reject();
    EXPECT_FALSE(screen.model->exportingRun());
    // Objects released with deleteLater are destroyed by the event loop, which is not running
    // here, so their deletion is forced. The sheet pointer must not be used after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(screen.view->exportSheet()) << "the sheet goes with its model";
}
