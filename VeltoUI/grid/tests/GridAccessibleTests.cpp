// What a screen reader reads of the grid, through Qt's own accessibility entry points.

#include "GridTestSource.h"

#include "VeltoUI/grid/DataGridView.h"
#include "VeltoUI/grid/GridAccessible.h"
#include "VeltoUI/grid/GridCellEditor.h"
#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace velto;
using velto::testing::GridTestSource;

namespace {

// One accessibility event, copied out because Qt's event object belongs to its sender and may be
// gone once the observer returns. recordEvent fills these and the tests search them by type, child
// or object.
struct Announced {
    QAccessible::Event type;
    // The reader's child index: column headers come first, then the cells row by row. With four
    // columns, row 2 and column 1 give 4 + 2 * 4 + 1 = 13.
    int child;
    QObject* object = nullptr;
};

// recordEvent is a free function without access to the fixture, so it reaches the running test's
// list through this pointer. While it is null, events are dropped.
QList<Announced>* g_announced = nullptr;

// Keeps events sent for the table or a cell editor and drops those of other widgets, so a focus
// change elsewhere can't satisfy a search.
void recordEvent(QAccessibleEvent* event) {
    if (g_announced && (qobject_cast<GridTableView*>(event->object()) ||
                        qobject_cast<GridCellEditor*>(event->object()))) {
        g_announced->push_back({event->type(), event->child(), event->object()});
    }
}

class GridAccessibleTest : public ::testing::Test {
public:
    void SetUp() override {
        // Tests that need other rows or cell states change this source before calling make().
        source = std::make_unique<GridTestSource>(
            100, GridTestSource::columnsNamed({"a", "b", "c", "d"}));
    }
    void TearDown() override {
        // The host goes first: its view holds a raw pointer to the source, and events sent while
        // it closes may still be written to the announced list. Clearing the observer and the list
        // pointer afterwards leaves nothing pointing into a finished fixture.
        host.reset();
        GridAccessible::setObserver(nullptr);
        g_announced = nullptr;
    }

    // Builds and shows the grid over the source as it stands; the pending events are run so that
    // layout is done before a test reads geometry or focus.
    void make() {
        DataGridView v;
        v.source = source.get();
        // Supplies the text an editor opens with. It captures the fixture, which outlives the
        // host.
        v.actions.beginEdit = [this](GridPosition p) -> std::optional<QString> {
            return source->cell(p.row, p.column).text;
        };
        v.contentToken = 1;
        v.columnsToken = 1;
        host = std::make_unique<DataGridHost>(v);
        host->resize(900, 400);
        host->show();
        QApplication::processEvents();
    }
    // Announcements are recorded from here on (an offscreen platform has no reader that
    // Qt would hand them to).
    void listen() {
        g_announced = &announced;
        GridAccessible::setObserver(&recordEvent);
    }

    GridTableView& table() { return host->table(); }
    // Qt's accessibility cache owns the interface returned here, so callers must not delete it.
    QAccessibleInterface* tableInterface() {
        return QAccessible::queryAccessibleInterface(&table());
    }
    QAccessibleTableInterface* grid() { return tableInterface()->tableInterface(); }
    QString nameAt(int row, int column) {
        QAccessibleInterface* cell = grid()->cellAt(row, column);
        return cell ? cell->text(QAccessible::Name) : QStringLiteral("<none>");
    }

    // Declared before the host so that it is destroyed after it.
    std::unique_ptr<GridTestSource> source;
    std::unique_ptr<DataGridHost> host;
    QList<Announced> announced;
};

} // namespace

TEST_F(GridAccessibleTest, TheGridIsATableOfItsDataColumns) {
    make();
    QAccessibleInterface* iface = tableInterface();
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Table);
    EXPECT_EQ(iface->text(QAccessible::Name), "Data grid");
    ASSERT_NE(grid(), nullptr);
    // The row-number column is each row's header, not a column.
    EXPECT_EQ(grid()->columnCount(), 4);
    EXPECT_EQ(grid()->rowCount(), 100);
    EXPECT_EQ(grid()->columnDescription(0), "A");
    EXPECT_EQ(grid()->columnDescription(3), "D");
    EXPECT_EQ(grid()->rowDescription(41), "Row 42");
    // Four column headers plus 400 cells make 404; the row headers are reached through a cell and
    // are not counted as children.
    EXPECT_EQ(iface->childCount(), 4 + 100 * 4);

    QAccessibleInterface* cell = grid()->cellAt(3, 1);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->role(), QAccessible::Cell);
    EXPECT_EQ(cell->text(QAccessible::Name), "r3c1");
    EXPECT_EQ(cell->parent(), iface);
    EXPECT_EQ(grid()->cellAt(3, 1), cell); // asked twice, the same interface
    QAccessibleTableCellInterface* place = cell->tableCellInterface();
    ASSERT_NE(place, nullptr);
    EXPECT_EQ(place->rowIndex(), 3);
    EXPECT_EQ(place->columnIndex(), 1);
    ASSERT_EQ(place->columnHeaderCells().size(), 1);
    EXPECT_EQ(place->columnHeaderCells()[0]->role(), QAccessible::ColumnHeader);
    EXPECT_EQ(place->columnHeaderCells()[0]->text(QAccessible::Name), "B");
    ASSERT_EQ(place->rowHeaderCells().size(), 1);
    EXPECT_EQ(place->rowHeaderCells()[0]->role(), QAccessible::RowHeader);
    EXPECT_EQ(place->rowHeaderCells()[0]->text(QAccessible::Name), "Row 4");

    const int index = iface->indexOfChild(cell);
    // 4 headers, three full rows of 4 and one more cell give 17, and child() must lead back from
    // that index to the same interface.
    EXPECT_EQ(index, 4 + 3 * 4 + 1);
    EXPECT_EQ(iface->child(index), cell);
    EXPECT_EQ(iface->child(0)->text(QAccessible::Name), "A");

    // The cell under a point of the screen.
    const QRect r = cell->rect();
    EXPECT_EQ(iface->childAt(r.center().x(), r.center().y()), cell);

    // One past the last row, one past the last column and a negative row each give null.
    EXPECT_EQ(grid()->cellAt(100, 0), nullptr);
    EXPECT_EQ(grid()->cellAt(0, 4), nullptr);
    EXPECT_EQ(grid()->cellAt(-1, 0), nullptr);
}

TEST_F(GridAccessibleTest, CellsReadTheirValueAndState) {
    struct Row {
        const char* name;
        GridCell cell;
        GridCellState rowState;
        const char* read;
    };
    // Each case takes one row of the source. The mixed cases fix which state is read: a deleted
    // row outranks a modified cell, but a cell's conflict outranks the deleted row. A null cell
    // reads "null" because of its flag, not its text "NULL".
    const Row rows[] = {
        {"plain", GridCell{.text = "42"}, GridCellState::normal, "42"},
        {"empty", GridCell{}, GridCellState::normal, ""},
        {"null", GridCell{.text = "NULL", .isNull = true}, GridCellState::normal, "null"},
        {"edited", GridCell{.text = "x", .state = GridCellState::modified}, GridCellState::normal,
         "x, edited"},
        {"row marked for deletion", GridCell{.text = "x", .state = GridCellState::modified},
         GridCellState::deleted, "x, marked for deletion"},
        {"conflict beats the row", GridCell{.text = "x", .state = GridCellState::conflict},
         GridCellState::deleted, "x, conflict"},
        {"new row", GridCell{.text = "y"}, GridCellState::inserted, "y, new row"},
        {"found", GridCell{.text = "z", .state = GridCellState::found}, GridCellState::normal,
         "z, matches the search"},
    };
    for (int i = 0; i < int(std::size(rows)); ++i) {
        source->setCell(i, 2, rows[i].cell);
        source->setRowState(i, rows[i].rowState);
    }
    make();
    for (int i = 0; i < int(std::size(rows)); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(nameAt(i, 2), QString::fromUtf8(rows[i].read));
    }
}

TEST_F(GridAccessibleTest, FocusAndSelectionAreAnnounced) {
    make();
    listen();
    // A widget gets keyboard focus only in an active window, so activation comes first and the
    // events are run before focus is checked.
    table().activateWindow();
    table().setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(table().hasFocus());
    // Drops what gaining focus announced, so the Focus event found below comes from the click.
    announced.clear();

    // Table column 2 is data column b, the reader's column 1.
    host->coordinator().mouseDown(2, 2, Qt::NoModifier, 1);
    const int child = 4 + 2 * 4 + 1;
    const auto focus = std::find_if(announced.begin(), announced.end(), [](const Announced& a) {
        return a.type == QAccessible::Focus;
    });
    ASSERT_NE(focus, announced.end());
    EXPECT_EQ(focus->child, child);
    EXPECT_TRUE(std::any_of(announced.begin(), announced.end(), [](const Announced& a) {
        return a.type == QAccessible::SelectionWithin;
    }));
    QAccessibleInterface* cell = grid()->cellAt(2, 1);
    EXPECT_TRUE(cell->state().focused);
    EXPECT_TRUE(cell->state().selected);
    EXPECT_FALSE(grid()->cellAt(2, 0)->state().selected);
    EXPECT_EQ(tableInterface()->focusChild(), cell);
    EXPECT_EQ(grid()->selectedCellCount(), 1);
    ASSERT_EQ(grid()->selectedCells().size(), 1);
    EXPECT_EQ(grid()->selectedCells()[0], cell);

    // A block of two rows by three columns.
    host->coordinator().mouseDown(3, 4, Qt::ShiftModifier, 1);
    // The shift-click extends from the first click at row 2, table column 2 to row 3, table column
    // 4: rows 2 to 3 by data columns 1 to 3.
    EXPECT_EQ(grid()->selectedCellCount(), 6);
    QStringList names;
    for (QAccessibleInterface* selected : grid()->selectedCells()) {
        names << selected->text(QAccessible::Name);
    }
    EXPECT_EQ(names, (QStringList{"r2c1", "r2c2", "r2c3", "r3c1", "r3c2", "r3c3"}));
    EXPECT_EQ(grid()->selectedRowCount(), 0);

    // Whole rows, from the row numbers.
    table().selectRows(GridIndexSet::range(5, 8));
    // The range's end is exclusive, so 5 to 8 means rows 5, 6 and 7. They replace the block, hence
    // 3 * 4 = 12 selected cells below.
    EXPECT_EQ(grid()->selectedRowCount(), 3);
    EXPECT_EQ(grid()->selectedRows(), (QList<int>{5, 6, 7}));
    EXPECT_TRUE(grid()->isRowSelected(6));
    EXPECT_FALSE(grid()->isRowSelected(8));
    EXPECT_EQ(grid()->selectedCellCount(), 12);
}

// Opening a cell's editor was not announced, and its field read only "Edit cell": a reader
// heard nothing of which cell took the keys.
TEST_F(GridAccessibleTest, OpeningACellsEditorIsAnnouncedWithItsColumnAndRow) {
    make();
    listen();
    table().activateWindow();
    table().setFocus();
    QApplication::processEvents();
    announced.clear();

    // The column here is a data column, unlike mouseDown's table column: 1 is "B", and row 2 is
    // read as "Row 3".
    ASSERT_TRUE(host->coordinator().beginEditing(2, 1));
    auto* editor = table().viewport()->findChild<GridCellEditor*>();
    ASSERT_NE(editor, nullptr);
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(editor);
    EXPECT_EQ(field->text(QAccessible::Name), "Edit cell");
    EXPECT_EQ(field->text(QAccessible::Description), "B, Row 3");
    // The object is compared as well, since a Focus event sent for the table would not show that
    // the editor was announced.
    const auto focus = std::find_if(announced.begin(), announced.end(), [&](const Announced& a) {
        return a.type == QAccessible::Focus && a.object == editor;
    });
    EXPECT_NE(focus, announced.end());
    EXPECT_TRUE(editor->hasFocus());
}

// The focused cell kept reporting focus after focus had moved to another widget.
TEST_F(GridAccessibleTest, TheFocusedCellIsFocusedOnlyWhileTheTableHasFocus) {
    make();
    auto* field = new QLineEdit(host.get());
    field->show();
    table().activateWindow();
    table().setFocus();
    host->coordinator().mouseDown(2, 2, Qt::NoModifier, 1);
    ASSERT_TRUE(table().hasFocus());
    // The same interface is asked again after each focus change, so its state has to be worked out
    // when read.
    QAccessibleInterface* cell = grid()->cellAt(2, 1);
    EXPECT_TRUE(cell->state().focused);

    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    EXPECT_FALSE(cell->state().focused);
    EXPECT_EQ(tableInterface()->focusChild(), nullptr);

    // The focused cell is remembered while the table lacks focus, so it reads as focused again
    // without another click.
    table().setFocus();
    EXPECT_TRUE(cell->state().focused);
    EXPECT_EQ(tableInterface()->focusChild(), cell);
}

TEST_F(GridAccessibleTest, ChangedRowsAreAnnouncedAndOldCellsGoInvalid) {
    make();
    listen();
    QAccessibleInterface* last = grid()->cellAt(99, 0);
    ASSERT_NE(last, nullptr);
    // The id is taken now because the pointer must not be used after the update, when the
    // interface has been deleted.
    const QAccessible::Id id = QAccessible::uniqueId(last);
    announced.clear();

    source->setRows(10);
    DataGridView v;
    v.source = source.get();
    // The raised content token tells the grid its rows changed; the columns token stays at 1
    // because the columns are the same.
    v.contentToken = 2;
    v.columnsToken = 1;
    host->updateView(v);
    EXPECT_TRUE(std::any_of(announced.begin(), announced.end(), [](const Announced& a) {
        return a.type == QAccessible::TableModelChanged;
    }));
    EXPECT_EQ(grid()->rowCount(), 10);
    EXPECT_EQ(grid()->cellAt(99, 0), nullptr);
    // The cells made before the change were let go; a reader asking by id finds none.
    EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr);
    EXPECT_EQ(nameAt(9, 0), "r9c0");
}

// A million rows: nothing is made per row, counts stay exact, lists stop at their limit.
TEST_F(GridAccessibleTest, AMillionRowsCostOnlyTheCellsRead) {
    source->setRows(1'000'000);
    make();
    EXPECT_EQ(tableInterface()->childCount(), 4 + 4'000'000);
    EXPECT_EQ(nameAt(999'999, 3), "r999999c3");
    // The row number is grouped by the current locale, so the expected text is built with QLocale
    // instead of fixed separators.
    EXPECT_EQ(grid()->rowDescription(999'999), QLocale().toString(1'000'000).prepend("Row "));
    table().selectAllRows();
    EXPECT_EQ(grid()->selectedRowCount(), 1'000'000);
    EXPECT_EQ(grid()->selectedCellCount(), 4'000'000);
    // The counts above stay exact while the lists of interfaces and row numbers are capped.
    EXPECT_EQ(grid()->selectedCells().size(), GridAccessible::listLimit);
    EXPECT_EQ(grid()->selectedRows().size(), GridAccessible::listLimit);
    // Walking far more cells than are kept never hands back a let-go interface.
    for (int row = 0; row < 6000; ++row) {
        QAccessibleInterface* cell = grid()->cellAt(row * 160, row % 4);
        ASSERT_NE(cell, nullptr);
        // A non-null pointer could still be stale, so the name is read too and must match the cell
        // asked for.
        ASSERT_EQ(cell->text(QAccessible::Name),
                  QStringLiteral("r%1c%2").arg(row * 160).arg(row % 4));
    }
}
