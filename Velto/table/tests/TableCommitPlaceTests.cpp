// A commit made near the top of a large SQLite table, through the window the table tab is
// shown in: the page reloads in hand-overs of 250 rows, and the grid ends up showing the
// rows the user was looking at, all the page's rows, and the focus on the cell the user
// left it on. Snapshots before and after each commit land under snapshots/table-browser.

#include "Velto/table/tests/TableTestSupport.h"
#include "Velto/workspace/tests/WorkspaceTestSupport.h"

#include "Velto/inspector/InspectorView.h"
#include "Velto/shell/Scenes.h"
#include "Velto/shell/WorkspaceCommands.h"
#include "Velto/table/TableBrowserView.h"
#include "Velto/workspace/WorkspaceView.h"

#include "VeltoUI/grid/DataGridView.h"
#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"
#include "VeltoUI/pending/PendingChangesBar.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using namespace velto;
using namespace velto::test;

namespace {

void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
}

void snapshot(QWidget& widget, const QString& name) {
    settle();
    const QString dir =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/table-browser");
    QDir().mkpath(dir);
    const QImage image = widget.grab().toImage();
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

enum class Commit { barButton, saveCommand, reloadCommand };

struct Case {
    const char* name;
    const char* table; ///< the CREATE TABLE or CREATE VIEW of "item"
    int topRow;        ///< the grid row at the top of the viewport when the user edits
    QList<int> editedRows;
    int editedColumn; ///< a data column; 2 is "price"
    Commit commit;
    bool inspector = false;
    bool sorted = false;   ///< by price, descending
    bool filtered = false; ///< even ids only
    bool leavesEditorOpen = false;
};

// 10,000 rows: a page of the default size (1,000) comes in four batches, and the first
// hand-over has 250 rows.
const char* const kKeyed =
    "CREATE TABLE item (id INTEGER PRIMARY KEY, name TEXT NOT NULL, price NUMERIC, note TEXT)";
const char* const kRowid = "CREATE TABLE item (id INTEGER, name TEXT, price NUMERIC, note TEXT)";
const char* const kWithoutRowid = "CREATE TABLE item (id INTEGER NOT NULL PRIMARY KEY, name TEXT,"
                                  " price NUMERIC, note TEXT) WITHOUT ROWID";

const Case kCases[] = {
    {"keyed, in the first batch, bar button", kKeyed, 10, {14}, 1, Commit::barButton},
    {"keyed, past the first batch, bar button", kKeyed, 300, {305}, 1, Commit::barButton},
    {"keyed, past the first batch, save command", kKeyed, 300, {305}, 1, Commit::saveCommand},
    {"keyed, several rows, editor left open, save command",
     kKeyed,
     300,
     {304, 306, 308},
     3,
     Commit::saveCommand,
     false,
     false,
     false,
     true},
    {"keyed, inspector shown", kKeyed, 300, {305}, 1, Commit::barButton, true},
    {"rowid table", kRowid, 300, {305}, 1, Commit::barButton},
    {"without rowid", kWithoutRowid, 300, {305}, 1, Commit::saveCommand, true},
    {"sorted, the sort column edited", kKeyed, 300, {305}, 2, Commit::barButton, false, true},
    {"filtered", kKeyed, 300, {305}, 1, Commit::barButton, true, false, true},
    {"near the end of the page", kKeyed, 960, {975}, 1, Commit::saveCommand},
    {"a view, reloaded",
     "CREATE TABLE base (id INTEGER PRIMARY KEY, name TEXT, price NUMERIC,"
     " note TEXT); CREATE VIEW item AS SELECT * FROM base",
     300,
     {},
     1,
     Commit::reloadCommand,
     true},
};

} // namespace

TEST(TableCommitPlace, TheGridStaysWhereTheUserWasAfterTheReload) {
    // The page's later hand-overs never reached the grid: after a reload it held the first
    // 250 rows, a place further down was cut to the end of those (rows 222 to 250 in this
    // window), and the focused cell there was dropped.
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        auto session = sqliteSession(dir.filePath("big.sqlite"));
        const bool isView = row.commit == Commit::reloadCommand;
        execute(*session, QString::fromUtf8(row.table) + QStringLiteral(";") +
                              QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT"
                                             " i + 1 FROM n WHERE i < 10000) INSERT INTO %1"
                                             " SELECT i, 'item ' || i, i * 12.5, NULL FROM n")
                                  .arg(isView ? "base" : "item"));
        const CatalogRelation relation = reloadAndFind(*session, "main", "item");

        WorkspaceFixture fixture;
        WorkspaceModel::Environment env = fixture.environment();
        Scenes::configureModel(env);
        WorkspaceModel workspace(session, QUuid::createUuid(), std::move(env));
        workspace.setInspectorShown(row.inspector);
        WorkspaceView view(workspace);
        view.setTabContentFactory(Scenes::tabPages());
        view.setInspector(new InspectorView(workspace));
        view.resize(1280, 800);
        view.show();
        view.openRelation(relation, true);
        settle();
        ASSERT_EQ(workspace.tabs().size(), 1);
        auto model = std::dynamic_pointer_cast<TableBrowserModel>(workspace.tabs()[0]->table());
        ASSERT_TRUE(model);
        ASSERT_TRUE(awaitLoad(*model));
        const auto loaded = [&] {
            return waitUntil([&] {
                return !model->hasLoadTask() && !model->isCommitting() &&
                       model->status().kind == TableBrowserModel::Status::Kind::loaded;
            });
        };
        if (row.sorted) {
            model->setSort({GridSort{"price", false}});
            ASSERT_TRUE(loaded());
        }
        if (row.filtered) {
            model->setUseRawWhere(true);
            model->setDraftRawWhere("id % 2 = 0");
            model->applyFilters();
            ASSERT_TRUE(loaded());
        }
        settle();
        auto* tab = view.findChild<TableBrowserView*>();
        ASSERT_TRUE(tab);
        GridTableView& table = tab->grid()->table();
        GridCoordinator& grid = tab->grid()->coordinator();
        ASSERT_EQ(model->result().rowCount, 1000);
        EXPECT_EQ(table.rowCount(), 1000) << "the whole page reaches the grid";

        table.verticalScrollBar()->setValue(row.topRow * table.rowHeight());
        settle();
        ASSERT_EQ(table.visibleRows()->first, row.topRow);
        const int tableColumn = *grid.tableColumnIndex(row.editedColumn);
        const QString sortedAway = QStringLiteral("0.5"); // the smallest price: to the end
        for (qsizetype i = 0; i < row.editedRows.size(); ++i) {
            const QRect cell = table.cellRect(row.editedRows[i], tableColumn);
            QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, cell.center());
            // The first key opens the cell's editor with it; the rest go to the editor.
            const QString text = row.editedColumn == 2 ? sortedAway : QStringLiteral("new");
            QTest::keyClicks(&table, text.left(1));
            ASSERT_TRUE(grid.editor());
            QTest::keyClicks(grid.editor(), text.mid(1));
            if (!(row.leavesEditorOpen && i == row.editedRows.size() - 1)) {
                QTest::keyClick(grid.editor(), Qt::Key_Return);
            }
        }
        if (row.leavesEditorOpen) {
            ASSERT_TRUE(grid.editor());
        } else if (!row.editedRows.isEmpty()) {
            // Return moved the focus one row down: back to the edited cell.
            QTest::mouseClick(table.viewport(), Qt::LeftButton, {},
                              table.cellRect(row.editedRows.last(), tableColumn).center());
        } else {
            QTest::mouseClick(table.viewport(), Qt::LeftButton, {},
                              table.cellRect(row.topRow + 5, tableColumn).center());
        }
        ASSERT_TRUE(waitUntil([&] { return model->runningChecks() == 0; }));
        settle();
        const int top = table.visibleRows()->first;
        const std::optional<GridPosition> focus = grid.focused();
        ASSERT_TRUE(focus);
        const QString name = QString::fromUtf8(row.name).replace(QRegularExpression("\\W+"), "-");
        snapshot(view, "commit-place-" + name + "-before");

        switch (row.commit) {
        case Commit::barButton: {
            auto* bar = qobject_cast<PendingChangesBar*>(tab->footer());
            ASSERT_TRUE(bar);
            bar->commitButton()->click();
            break;
        }
        case Commit::saveCommand:
            // What the window's Save item (Ctrl+S) runs.
            ASSERT_TRUE(WorkspaceCommands::run("save", WorkspaceCommands::focusOf(&workspace)));
            break;
        case Commit::reloadCommand:
            model->confirmAndReload();
            break;
        }
        ASSERT_TRUE(waitUntil([&] { return model->changes().isEmpty(); }));
        ASSERT_TRUE(loaded());
        settle();
        EXPECT_FALSE(model->commitFailure());
        EXPECT_EQ(model->result().rowCount, 1000);
        EXPECT_EQ(table.rowCount(), 1000) << "the whole page reaches the grid";
        EXPECT_EQ(table.visibleRows()->first, top) << "the rows the user was looking at";
        EXPECT_EQ(grid.focused(), focus) << "the cell the user left the focus on";
        EXPECT_EQ(model->focused(), focus) << "the tab knows where the grid's focus is";
        EXPECT_TRUE(table.selectedRows().contains(focus->row));
        if (!row.editedRows.isEmpty() && row.editedColumn != 2) {
            EXPECT_EQ(loadedValue(*model, row.editedRows.first(), row.editedColumn), "new");
        }
        snapshot(view, "commit-place-" + name + "-after");
    }
}
