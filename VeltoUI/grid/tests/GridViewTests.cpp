/*
 * Drives a DataGridHost through simulated clicks, key presses, menus and repeated renders, then
 * checks both the grid's own state and what it reported to its owner. The fixture plays the owner:
 * it holds the source, tokens, style and actions, packs them into a DataGridView, and hands that
 * to the host at creation and again on each render. Changes to those members reach the grid
 * through a render, while GridCoordinator calls act at once. Callbacks append to a shared record
 * that tests read back in call order. Two coordinate systems meet here: table columns count the
 * row-number gutter as 0, data columns start at the source's first column.
 */
#include "GridTestSource.h"

#include "VeltoUI/grid/DataGridView.h"
#include "VeltoUI/grid/GridCellView.h"
#include "VeltoUI/grid/GridClipboard.h"
#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridEditing.h"
#include "VeltoUI/grid/GridHeaderView.h"
#include "VeltoUI/grid/GridTableView.h"

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>

#include <gtest/gtest.h>

#include <cmath>

using namespace velto;
using velto::testing::GridTestSource;

namespace {

// Everything the grid told its owner.
struct Calls {
    // Each list grows in call order, so back() is the latest report and an unchanged size() proves
    // that nothing was reported.
    QList<QList<GridSort>> sorts;
    // An entry of nullopt records that the focus was cleared, which differs from no entry at all.
    QList<std::optional<GridPosition>> focus;
    QList<GridIndexSet> selection;
    QList<GridSelection> selectionChanged;
    QList<GridPosition> activated;
    QList<std::pair<GridIndexSet, std::optional<GridPosition>>> copies;
    // The range is half-open: a copy of rows 0 and 1 arrives as {0, 2}. The list holds data
    // columns.
    QList<std::pair<GridIndexSet::Range, QList<int>>> copyCells;
    QList<GridIndexSet> deleted;
    QList<std::pair<GridPosition, QString>> commits;
    QList<std::tuple<GridPosition, QList<int>, GridClipboard::Block>> pastes;
    QList<GridColumnLayout> layouts;
    // The inner optional is the chosen value, so nullopt here means the choice without a value was
    // picked, not that nothing was picked.
    QList<std::pair<GridPosition, std::optional<QString>>> chosen;
    int menus = 0;
};

// Stands in for the grid's owner. A test changes a member such as content or style and calls
// render() to pass it on; until then the host keeps working with the values it was last given.
class GridViewTest : public ::testing::Test {
public:
    // The font is fixed before any grid exists, because the width tests compare column widths with
    // font metrics they compute themselves. The source starts with 100 rows, so the last row is
    // 99, and four columns a to d.
    void SetUp() override {
        m_savedFont = QApplication::font();
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10)); // pinned for widths
        GridCellView::clearAttributeCache();
        source = std::make_unique<GridTestSource>(
            100, GridTestSource::columnsNamed({"a", "b", "c", "d"}));
    }
    void TearDown() override {
        // The host goes while the source it points to and the pinned font are still in place.
        host.reset();
        QApplication::setFont(m_savedFont);
    }

    // Builds actions that log into calls. The lambdas capture the fixture, so a host that uses
    // them must not outlive it. A test that needs an extra action starts from this set and adds
    // its own before make().
    GridActions recordingActions() {
        GridActions a;
        a.sort = [this](const QList<GridSort>& s) { calls.sorts.push_back(s); };
        a.focus = [this](std::optional<GridPosition> p) { calls.focus.push_back(p); };
        a.selection = [this](const GridIndexSet& s) { calls.selection.push_back(s); };
        a.selectionChanged = [this](const GridSelection& s) {
            calls.selectionChanged.push_back(s);
        };
        a.activate = [this](GridPosition p) { calls.activated.push_back(p); };
        a.copy = [this](const GridIndexSet& r, std::optional<GridPosition> p) {
            calls.copies.push_back({r, p});
        };
        a.deleteRows = [this](const GridIndexSet& r) { calls.deleted.push_back(r); };
        // Returning nullopt refuses the edit. Otherwise the returned text fills the editor, which
        // is why an edit that is opened and committed untouched at row 3, column 0 reports "r3c0".
        a.beginEdit = [this](GridPosition p) -> std::optional<QString> {
            if (p.column == 3) {
                return std::nullopt; // column d is read-only
            }
            return source->cell(p.row, p.column).text;
        };
        a.commitEdit = [this](GridPosition p, const QString& t) {
            calls.commits.push_back({p, t});
        };
        a.paste = [this](GridPosition p, const QList<int>& cols, const GridClipboard::Block& b) {
            calls.pastes.push_back({p, cols, b});
        };
        a.layoutChanged = [this](const GridColumnLayout& l) { calls.layouts.push_back(l); };
        return a;
    }

    // Takes a snapshot of the fixture's members. The source goes in as a raw pointer, so the
    // object must stay alive for as long as the host shows it.
    DataGridView value() {
        DataGridView v;
        v.source = source.get();
        v.contentToken = content;
        v.columnsToken = columnsToken;
        v.sort = sort;
        v.style = style;
        v.actions = actions;
        v.requestedFocus = focusRequest;
        v.changedRows = changedRows;
        v.rowsToken = rowsToken;
        return v;
    }

    void make() {
        // A set sort action marks actions as prepared by the test, and they are kept. Without one
        // the whole set is replaced, so custom actions have to be added to the result of
        // recordingActions(), and assigning {} asks for a fresh recording set.
        actions = actions.sort ? actions : recordingActions();
        host = std::make_unique<DataGridHost>(value());
        host->resize(900, 400);
        // The visible row count and keyboard focus depend on a shown, laid-out widget, so pending
        // events are run before the test goes on.
        host->show();
        QApplication::processEvents();
    }
    // Updates the existing host rather than building a new one, so selection, scroll position and
    // user widths can carry over. What is rebuilt depends on the tokens and values that differ
    // from the last render.
    void render() { host->updateView(value()); }

    GridCoordinator& c() { return host->coordinator(); }
    GridTableView& table() { return host->table(); }

    // Sends the press straight to the focused widget, or to the table if nothing has focus. This
    // lets one sequence of calls cross from table to editor: the key that opens an editor goes to
    // the table, and the next goes to whatever then holds the focus.
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, k, mods, text);
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &table();
        QApplication::sendEvent(target, &press);
    }
    // Calls the coordinator directly instead of sending a mouse event, so no pixel positions are
    // involved. The column is a table column: 1 is data column 0 while no column is moved or
    // hidden.
    void clickCell(int row, int tableColumn, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        c().mouseDown(row, tableColumn, mods, 1);
    }

    std::unique_ptr<GridTestSource> source;
    // Declared after source, so it is destroyed first even without TearDown; the view inside it
    // holds a raw pointer to the source.
    std::unique_ptr<DataGridHost> host;
    GridActions actions;
    GridStyle style;
    QList<GridSort> sort;
    std::optional<GridFocusRequest> focusRequest;
    std::optional<GridChangedRows> changedRows;
    // Raised when cell texts or rows are replaced. Rows that merely arrive at the end leave it
    // alone, and the grid then treats the change as growth and keeps its state.
    qint64 content = 1;
    qint64 columnsToken = 1;
    // Tells edits apart from other new content. At 0 the owner makes no such statement and new
    // content may widen columns; at another value that stays the same while content rises, the
    // widths are kept.
    qint64 rowsToken = 0;
    Calls calls;

private:
    QFont m_savedFont;
};

using TC = GridCoordinator::TableCell;

} // namespace

// ------------------------------------------------------------------ keys

TEST_F(GridViewTest, KeyMovesFromTheTable) {
    struct Row {
        const char* name;
        std::optional<TC> anchor; ///< clicked first (table coordinates), none for no anchor
        // A second click with Shift, which moves the extent and leaves the anchor. With an anchor
        // of {3, 2} and a shiftTo of {4, 3} the block covers rows 3 to 4 and table columns 2 to 3.
        std::optional<TC> shiftTo;
        int key;
        Qt::KeyboardModifiers mods;
        TC expectAnchor;
        TC expectExtent;
    };
    // Table column 0 is the gutter; data columns a..d are table columns 1..4.
    const Row rows[] = {
        {"start move without anchor", std::nullopt, {}, Qt::Key_Down, {}, {0, 1}, {0, 1}},
        {"down", TC{5, 2}, {}, Qt::Key_Down, {}, {6, 2}, {6, 2}},
        {"up at the top stays", TC{0, 2}, {}, Qt::Key_Up, {}, {0, 2}, {0, 2}},
        {"left stops at the first data column", TC{3, 1}, {}, Qt::Key_Left, {}, {3, 1}, {3, 1}},
        {"right at the last column stays", TC{3, 4}, {}, Qt::Key_Right, {}, {3, 4}, {3, 4}},
        {"Ctrl-Down goes to the last row",
         TC{3, 2},
         {},
         Qt::Key_Down,
         Qt::ControlModifier,
         {99, 2},
         {99, 2}},
        {"Ctrl-Left goes to the first data column",
         TC{3, 3},
         {},
         Qt::Key_Left,
         Qt::ControlModifier,
         {3, 1},
         {3, 1}},
        {"Ctrl-Shift-Right extends to the last column",
         TC{3, 2},
         {},
         Qt::Key_Right,
         Qt::ControlModifier | Qt::ShiftModifier,
         {3, 2},
         {3, 4}},
        {"Shift-Down extends from the extent",
         TC{3, 2},
         TC{4, 3},
         Qt::Key_Down,
         Qt::ShiftModifier,
         {3, 2},
         {5, 3}},
        {"Tab moves right in the row", TC{3, 2}, {}, Qt::Key_Tab, {}, {3, 3}, {3, 3}},
        {"Tab on the last column does not wrap", TC{3, 4}, {}, Qt::Key_Tab, {}, {3, 4}, {3, 4}},
        {"Shift-Tab moves left", TC{3, 2}, {}, Qt::Key_Backtab, Qt::ShiftModifier, {3, 1}, {3, 1}},
        {"Tab never extends", TC{3, 2}, TC{5, 3}, Qt::Key_Tab, {}, {3, 3}, {3, 3}},
        {"Escape collapses a block", TC{3, 2}, TC{5, 3}, Qt::Key_Escape, {}, {3, 2}, {3, 2}},
        {"Alt-arrow is not a move", TC{3, 2}, {}, Qt::Key_Down, Qt::AltModifier, {3, 2}, {3, 2}},
        {"Meta-arrow is not a move", TC{3, 2}, {}, Qt::Key_Down, Qt::MetaModifier, {3, 2}, {3, 2}},
    };
    // One grid serves all the cases, so each case has to clear the selection left by the one
    // before it.
    make();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        render();
        // Start each row from nothing selected.
        table().deselectAll();
        ASSERT_FALSE(c().anchor());
        if (row.anchor) {
            clickCell(row.anchor->row, row.anchor->column);
        }
        if (row.shiftTo) {
            clickCell(row.shiftTo->row, row.shiftTo->column, Qt::ShiftModifier);
        }
        // Which corner the key starts from is the point of the two-click cases. Shift-Down goes on
        // from the extent, {4, 3} to {5, 3}, and keeps the anchor {3, 2}. Tab goes on from the
        // anchor, {3, 2} to {3, 3}, and drops the block, although the extent was at {5, 3}.
        key(row.key, row.mods);
        // Stops the test before the optionals below are dereferenced without a value.
        ASSERT_TRUE(c().anchor());
        EXPECT_EQ(*c().anchor(), row.expectAnchor);
        EXPECT_EQ(*c().extent(), row.expectExtent);
        EXPECT_EQ(c().mode(), GridCoordinator::SelectionMode::cells);
    }
}

// A page step leaves one row of overlap: with 10 rows visible, PageDown from row 0 lands on row 9,
// which was the last row in view.
TEST_F(GridViewTest, PageKeysMoveByTheVisibleRowsLessOne) {
    make();
    const int visible = table().visibleRowCount();
    // With two visible rows a page step would be one row, the same as an arrow key, and the test
    // could not tell them apart.
    ASSERT_GT(visible, 2);
    clickCell(0, 1);
    key(Qt::Key_PageDown);
    EXPECT_EQ(c().anchor()->row, visible - 1);
    key(Qt::Key_PageUp);
    EXPECT_EQ(c().anchor()->row, 0);
    // One visible row still moves one.
    host->resize(900, table().headerHeight() + int(style.rowHeight) + 4);
    QApplication::processEvents();
    // The window may not shrink to exactly one visible row on each platform, so the check is
    // conditional. With one row the plain formula gives 1 - 1 = 0 and the key would do nothing;
    // the step is therefore at least one.
    if (table().visibleRowCount() == 1) {
        key(Qt::Key_PageDown);
        EXPECT_EQ(c().anchor()->row, 1);
    }
}

TEST_F(GridViewTest, SpaceKeysTurnTheBlockIntoRowsOrColumns) {
    make();
    clickCell(4, 2);
    clickCell(6, 3, Qt::ShiftModifier);
    key(Qt::Key_Space, Qt::ShiftModifier);
    // Range ends are exclusive: the block of rows 4 to 6 becomes range(4, 7).
    EXPECT_EQ(c().selection(), GridSelection::rows(GridIndexSet::range(4, 7)));
    EXPECT_EQ(c().mode(), GridCoordinator::SelectionMode::rows);

    clickCell(4, 2);
    clickCell(6, 3, Qt::ShiftModifier);
    // On macOS Qt reports the physical Control key as MetaModifier and Command as ControlModifier,
    // so both modifiers have to select columns.
    key(Qt::Key_Space, Qt::MetaModifier); // Control-Space
    // Table columns 2 and 3 come out as data columns 1 and 2, over all 100 rows.
    EXPECT_EQ(c().selection(), GridSelection::cells(0, 100, {1, 2}));

    // And Ctrl+Space, the key Linux users expect for it.
    clickCell(4, 2);
    clickCell(6, 3, Qt::ShiftModifier);
    key(Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(c().selection(), GridSelection::cells(0, 100, {1, 2}));

    clickCell(7, 1);
    // Without a modifier Space leaves the selection's shape alone and activates the focused cell.
    key(Qt::Key_Space);
    EXPECT_EQ(calls.activated.back(), (GridPosition{7, 0}));
}

TEST_F(GridViewTest, ClickAndShiftClickReportTheBlock) {
    make();
    clickCell(2, 1);
    clickCell(4, 3, Qt::ShiftModifier);
    EXPECT_EQ(table().selectedRows(), GridIndexSet::range(2, 5));
    EXPECT_EQ(calls.selection.back(), GridIndexSet::range(2, 5));
    // The focus stays on the anchor cell while the block grows: a Shift-click on row 4 leaves it
    // at row 2, data column 0.
    EXPECT_EQ(calls.focus.back(), (GridPosition{2, 0}));
    EXPECT_EQ(calls.selectionChanged.back(), GridSelection::cells(2, 5, {0, 1, 2}));

    // Marks: a two-cell block marks both, a single cell none.
    EXPECT_TRUE(c().cellMark(2, 1).inRange);
    // The block spans rows 2 to 4 and table columns 1 to 3, so {2, 1} is its top leading corner
    // and {4, 3} its bottom trailing one. The outline is put together from these edge flags, cell
    // by cell.
    EXPECT_TRUE(c().cellMark(2, 1).top && c().cellMark(2, 1).leading);
    EXPECT_TRUE(c().cellMark(4, 3).bottom && c().cellMark(4, 3).trailing);
    EXPECT_FALSE(c().cellMark(5, 1).inRange);
    clickCell(2, 1);
    // A block of one cell carries no range mark, so the mark equals a default one although the
    // cell is selected.
    EXPECT_EQ(c().cellMark(2, 1), GridCellView::Mark{});
    EXPECT_TRUE(c().selection().isSingleCell());

    // Dragging above the table extends to row 0.
    c().mouseDragged(0, 2);
    EXPECT_EQ(c().extent()->row, 0);
}

TEST_F(GridViewTest, RowSelectionFromTheGutterKeepsFocusAndEmptyClearsIt) {
    make();
    clickCell(5, 3);
    // Compared by count rather than by last value, to show that the switch to rows itself caused a
    // report.
    const qsizetype before = calls.selectionChanged.size();
    table().selectRows(GridIndexSet::range(4, 7)); // as a gutter drag does
    EXPECT_EQ(c().mode(), GridCoordinator::SelectionMode::rows);
    // Row 5 is among the selected rows 4 to 6, so the focus keeps both its row and its data column
    // 2, which was table column 3 in the click.
    EXPECT_EQ(c().focused(), (GridPosition{5, 2}));
    EXPECT_EQ(c().selection(), GridSelection::rows(GridIndexSet::range(4, 7)));
    EXPECT_GT(calls.selectionChanged.size(), before);
    table().deselectAll();
    // Clearing the selection also tells the owner that the focus is gone, as an explicit nullopt
    // entry.
    EXPECT_EQ(calls.focus.back(), std::nullopt);
    EXPECT_FALSE(c().focused());
}

TEST_F(GridViewTest, DeleteKeysHandTheSelectedRowsOver) {
    make();
    // A selection with a gap shows that the exact set of rows is handed over and not the span from
    // first to last, which would include row 2.
    table().selectRows(GridIndexSet::of({1, 3}));
    key(Qt::Key_Backspace);
    ASSERT_EQ(calls.deleted.size(), 1);
    EXPECT_EQ(calls.deleted.front(), GridIndexSet::of({1, 3}));
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(calls.deleted.size(), 1) << "Ctrl-Delete is not a row delete";
}

// ------------------------------------------------------------------ editing

TEST_F(GridViewTest, EditingMoves) {
    // start and after are table cells, while commit holds a data position: starting at {3, 1}
    // commits to {3, 0}.
    struct Row {
        const char* name;
        TC start;
        // A function rather than a list of keys, so that a case can mix plain keys, modifiers and
        // typed text across table and editor.
        std::function<void(GridViewTest&)> keys;
        std::optional<std::pair<GridPosition, QString>> commit;
        TC after;
    };
    const Row rows[] = {
        {"Return commits and moves down",
         {3, 1},
         [](GridViewTest& t) {
             // The first Return opens the editor with the cell's text; the second goes to the
             // editor, commits the unchanged text and moves on.
             t.key(Qt::Key_Return);
             t.key(Qt::Key_Return);
         },
         std::pair{GridPosition{3, 0}, QString("r3c0")},
         {4, 1}},
        {"Tab commits and moves right",
         {3, 1},
         [](GridViewTest& t) {
             t.key(Qt::Key_Return);
             t.key(Qt::Key_Tab);
         },
         std::pair{GridPosition{3, 0}, QString("r3c0")},
         {3, 2}},
        {"Shift-Tab commits and moves left",
         {3, 2},
         [](GridViewTest& t) {
             t.key(Qt::Key_Return);
             t.key(Qt::Key_Backtab, Qt::ShiftModifier);
         },
         std::pair{GridPosition{3, 1}, QString("r3c1")},
         {3, 1}},
        {"Escape drops the edit and stays",
         {3, 2},
         [](GridViewTest& t) {
             t.key(Qt::Key_Return);
             // Changes the editor's text first, so that an Escape which committed by mistake would
             // be seen in the record.
             t.key(Qt::Key_X, Qt::NoModifier, "x");
             t.key(Qt::Key_Escape);
         },
         std::nullopt,
         {3, 2}},
        {"typing starts an edit with the typed text",
         {3, 1},
         [](GridViewTest& t) {
             // The first character opens the editor and replaces the old text instead of being
             // added to "r3c0". The second reaches the open editor, which gives "78".
             t.key(Qt::Key_7, Qt::NoModifier, "7");
             t.key(Qt::Key_8, Qt::NoModifier, "8");
             t.key(Qt::Key_Return);
         },
         std::pair{GridPosition{3, 0}, QString("78")},
         {4, 1}},
        {"Alt-Return puts a line feed in the text",
         {3, 1},
         [](GridViewTest& t) {
             t.key(Qt::Key_A, Qt::NoModifier, "a");
             // Return with Alt stays inside the editor, so the edit goes on and one commit holds
             // both lines. The plain Return at the end is what commits.
             t.key(Qt::Key_Return, Qt::AltModifier);
             t.key(Qt::Key_B, Qt::NoModifier, "b");
             t.key(Qt::Key_Return);
         },
         std::pair{GridPosition{3, 0}, QString("a\nb")},
         {4, 1}},
        {"Return on the last row commits without moving",
         {99, 1},
         [](GridViewTest& t) {
             // Row 99 is the last of 100, so the move down after the commit has nowhere to go and
             // the anchor stays.
             t.key(Qt::Key_Return);
             t.key(Qt::Key_Return);
         },
         std::pair{GridPosition{99, 0}, QString("r99c0")},
         {99, 1}},
        {"Tab on the last column stays",
         {3, 3},
         [](GridViewTest& t) {
             t.key(Qt::Key_Return);
             t.key(Qt::Key_Tab);
         },
         std::pair{GridPosition{3, 2}, QString("r3c2")},
         {3, 4}},
    };
    make();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls.commits.clear();
        clickCell(row.start.row, row.start.column);
        // The case's first key has to reach the table, and key() follows the application's focus,
        // which the editor of the case before may have held.
        table().setFocus();
        row.keys(*this);
        QApplication::processEvents();
        EXPECT_FALSE(c().editor()) << "the edit ended";
        if (row.commit) {
            // Exactly one commit is expected: a second report for the same edit, for instance as
            // the editor closes, would fail here.
            ASSERT_EQ(calls.commits.size(), 1);
            EXPECT_EQ(calls.commits.front(), *row.commit);
        } else {
            EXPECT_TRUE(calls.commits.isEmpty());
        }
        EXPECT_EQ(*c().anchor(), row.after);
    }
}

TEST_F(GridViewTest, ReadOnlyCellsActivateAndModifiedTypingDoesNotEdit) {
    make();
    c().doubleClicked(2, 4); // column d refuses editing
    // The beginEdit action returns nullopt for data column 3, so the double-click falls back to
    // activating the cell.
    EXPECT_EQ(calls.activated.back(), (GridPosition{2, 3}));
    clickCell(2, 1);
    table().setFocus();
    // The event carries the text "c", as a real Ctrl-C may. Text alone would start an edit, so the
    // modifier has to be looked at first.
    key(Qt::Key_C, Qt::ControlModifier, "c");
    EXPECT_FALSE(c().editor());
    // beginEditing() takes data columns, so {2, 0} is the cell clicked above as table column 1.
    EXPECT_TRUE(c().beginEditing(2, 0));
    EXPECT_FALSE(c().beginEditing(2, 1)) << "one editor at a time";
    EXPECT_EQ(c().editingPosition(), (GridPosition{2, 0}));
    c().cancelEditing();
    // Cancelling leaves no commit behind, and neither did the refused second call.
    EXPECT_TRUE(calls.commits.isEmpty());
}

TEST_F(GridViewTest, EndEditingNotificationHonoursOnlyItsSource) {
    make();
    ASSERT_TRUE(c().beginEditing(1, 0));
    c().editor()->setText("changed");
    // Has the same type as the grid's source but is another object, so the notice can be matched
    // by the source's identity alone.
    GridTestSource other(1, GridTestSource::columnsNamed({"a"}));
    GridEditing::postGridEndEditing(&other, true);
    EXPECT_TRUE(c().editor()) << "another source's notice leaves the editor open";
    // With true the pending text is committed before the editor closes, without any key press;
    // with false, further down, it is thrown away.
    GridEditing::postGridEndEditing(source.get(), true);
    EXPECT_FALSE(c().editor());
    ASSERT_EQ(calls.commits.size(), 1);
    EXPECT_EQ(calls.commits.front(), (std::pair{GridPosition{1, 0}, QString("changed")}));

    // The same cell is opened again to show that a notice ends one edit and does not block later
    // ones.
    ASSERT_TRUE(c().beginEditing(1, 0));
    GridEditing::postGridEndEditing(source.get(), false);
    EXPECT_FALSE(c().editor());
    EXPECT_EQ(calls.commits.size(), 1) << "keep false drops the edit";
}

TEST_F(GridViewTest, ChoiceMenuInsteadOfAnEditor) {
    // Starts from the recording set because make() would replace actions that have no sort
    // callback.
    actions = recordingActions();
    actions.choices = [](GridPosition) {
        return std::optional<QList<GridChoice>>(QList<GridChoice>{{"one", QString("1"), true},
                                                                  {"two", QString("2"), false},
                                                                  {"none", std::nullopt, false}});
    };
    actions.choose = [this](GridPosition p, const std::optional<QString>& v) {
        calls.chosen.push_back({p, v});
    };
    make();
    // Returns true although no line editor opens: the menu counts as the edit having begun. The
    // call also returns while the menu is up, which lets the test go on to inspect it.
    ASSERT_TRUE(c().beginEditing(2, 1));
    EXPECT_FALSE(c().editor());
    // The menu is reached through a dynamic property on the table, held as a QObject pointer. If
    // the property is missing the cast gives null, and the next line stops the test.
    auto* menu = qobject_cast<QMenu*>(table().property("velto.lastChoiceMenu").value<QObject*>());
    ASSERT_NE(menu, nullptr);
    const auto items = menu->actions();
    // Three choices make four entries because a separator is put before the choice without a
    // value: 0 is "one", 1 is "two", 2 the separator and 3 "none".
    ASSERT_EQ(items.size(), 4);
    EXPECT_TRUE(items[0]->isChecked());
    EXPECT_TRUE(items[2]->isSeparator());
    // Triggering the action picks the choice without a mouse. Choosing reports through choose with
    // nullopt as the value, not through commitEdit.
    items[3]->trigger();
    ASSERT_EQ(calls.chosen.size(), 1);
    EXPECT_EQ(calls.chosen.front(), (std::pair{GridPosition{2, 1}, std::optional<QString>()}));
    menu->close();
    // Typed text never opens the menu.
    EXPECT_TRUE(c().beginEditing(2, 1, QString("t")));
    // A typed character means the user wants to enter text, so the editor opens even though
    // choices exist for the cell.
    EXPECT_TRUE(c().editor());
    c().cancelEditing();
}

// ------------------------------------------------------------- sort

TEST_F(GridViewTest, HeaderClicksCycleTheSort) {
    make();
    // The cases are steps of one sequence: each starts from the sort the previous one left, so
    // their order matters and none can be dropped or moved alone.
    struct Row {
        const char* name;
        const char* column;
        bool shift;
        QList<GridSort> expect;
    };
    // A click takes a column from ascending to descending to unsorted. With Shift the cycle runs
    // on that column's key alone and the other keys stay, so b comes and goes while a remains. The
    // last step shows the other side: with a and b both ascending, a plain click on b drops a and
    // leaves b ascending.
    const Row rows[] = {
        {"click a", "a", false, {{"a", true}}},
        {"again: descending", "a", false, {{"a", false}}},
        {"again: unsorted", "a", false, {}},
        {"click a", "a", false, {{"a", true}}},
        {"shift-click b adds it", "b", true, {{"a", true}, {"b", true}}},
        {"shift-click b flips it in place", "b", true, {{"a", true}, {"b", false}}},
        {"shift-click b removes it", "b", true, {{"a", true}}},
        {"shift-click b again", "b", true, {{"a", true}, {"b", true}}},
        {"plain click on b replaces", "b", false, {{"b", true}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        c().headerClicked(row.column, row.shift);
        EXPECT_EQ(calls.sorts.back(), row.expect);
        // The grid applies the new sort itself; there is no render between the clicks and the
        // fixture's own sort member stays empty.
        EXPECT_EQ(c().appliedSort(), row.expect);
    }
}

TEST_F(GridViewTest, TwoKeySortHeaderShowsPriorities) {
    // The order of the list is the priority: b, in table column 2, is the first key and a, in
    // table column 1, the second.
    sort = {{"b", true}, {"a", false}};
    make();
    EXPECT_EQ(c().sortState(2), (GridCoordinator::SortState{true, 1}));
    EXPECT_EQ(c().sortState(1), (GridCoordinator::SortState{false, 2}));
    EXPECT_EQ(c().sortState(3), std::nullopt);
    // The highlight follows the first sort key, not the leftmost sorted column.
    EXPECT_EQ(table().highlightedColumn(), 2);
    sort = {{"b", true}};
    render();
    // A single key has no priority number, as there is nothing to rank it against.
    EXPECT_EQ(c().sortState(2), (GridCoordinator::SortState{true, std::nullopt}));
    EXPECT_TRUE(calls.sorts.isEmpty()) << "the owner's own sort is not reported back";
}

TEST_F(GridViewTest, HeaderMenuSortItems) {
    // Writes separators as "-" so that the grouping of the menu is compared together with its
    // texts.
    auto titles = [](QMenu* m) {
        QStringList out;
        for (QAction* a : m->actions()) {
            out.push_back(a->isSeparator() ? QString("-") : a->text());
        }
        return out;
    };
    sort = {{"a", true}};
    make();
    // The caller owns the returned menu, hence the unique_ptr. The argument is a table column, so
    // 0 asks for the gutter's menu, which has just the entries that concern the whole table.
    std::unique_ptr<QMenu> onA(c().headerMenu(1));
    EXPECT_EQ(titles(onA.get()),
              (QStringList{"Sort Ascending", "Sort Descending", "Clear Sort", "-", "Hide “A”",
                           "Copy Name", "-", "Columns", "Reset Widths and Order"}));
    EXPECT_TRUE(onA->actions()[0]->isChecked());
    EXPECT_FALSE(onA->actions().last()->isEnabled()) << "nothing to reset on a fresh grid";
    std::unique_ptr<QMenu> onB(c().headerMenu(2));
    // The entry appears because the table is already sorted by a, a column other than b.
    EXPECT_TRUE(titles(onB.get()).contains("Add to Sort"));
    std::unique_ptr<QMenu> onGutter(c().headerMenu(0));
    EXPECT_EQ(titles(onGutter.get()), (QStringList{"Columns", "Reset Widths and Order"}));

    c().addSortKey("b", false);
    // A menu describes the state at the time it was built, so a new one is needed after the key
    // was added.
    std::unique_ptr<QMenu> onB2(c().headerMenu(2));
    QAction* remove = nullptr;
    for (QAction* a : onB2->actions()) {
        if (a->text() == "Remove from Sort") {
            remove = a;
        }
    }
    ASSERT_NE(remove, nullptr);
    remove->trigger();
    // Removing b leaves the first key as it was, so the report is the list {a ascending} and not
    // an empty one.
    EXPECT_EQ(calls.sorts.back(), (QList<GridSort>{{"a", true}}));
}

// ---------------------------------------------------------- layout and widths

TEST_F(GridViewTest, StoredLayoutOrdersHidesAndSizes) {
    // The parts are the order, the widths by id and the hidden ids. c and d are not in the stored
    // order and follow after the columns that are, in the source's own order.
    source->storedLayout = GridColumnLayout{{"b", "a"}, {{"a", 200}}, {}};
    make();
    auto ids = [this] {
        QStringList out;
        for (const auto& col : table().tableColumns()) {
            out.push_back(col.identifier);
        }
        return out;
    };
    EXPECT_EQ(ids(), (QStringList{"velto.rownumber", "b", "a", "c", "d"}));
    EXPECT_EQ(table().tableColumns()[2].width, 200);
    // A stored width counts as one the user chose, so automatic measuring leaves it alone.
    EXPECT_TRUE(c().userSizedColumns().contains("a"));

    source->storedLayout = GridColumnLayout{{"b", "a"}, {}, {"a"}};
    // Tells the grid to read the columns and the stored layout again.
    ++columnsToken;
    render();
    EXPECT_EQ(ids(), (QStringList{"velto.rownumber", "b", "c", "d"}));
    // Data column coordinates survive the hidden column.
    EXPECT_EQ(c().tableColumnIndex(0), std::nullopt);
    // Table column 1 shows b, and b is still data column 1: hiding a shifts table columns but not
    // data columns. That is why positions given to the owner use data columns.
    EXPECT_EQ(c().columnIndex(1), 1);
}

TEST_F(GridViewTest, UserChangesReportTheLayoutAndRoundTrip) {
    make();
    // Drag b in front of a.
    ASSERT_TRUE(table().userMoveColumn(2, 1));
    ASSERT_FALSE(calls.layouts.isEmpty());
    // The reported order holds data column ids and leaves the gutter out.
    EXPECT_EQ(calls.layouts.back().order, (QStringList{"b", "a", "c", "d"}));
    EXPECT_FALSE(table().userMoveColumn(1, 0)) << "nothing goes in front of the gutter";
    // Resize a divider by hand: the width is recorded rounded.
    table().userResizeColumn(3, 120.4);
    EXPECT_EQ(calls.layouts.back().widths.value("c"), 120);
    EXPECT_TRUE(c().userSizedColumns().contains("c"));
    const double gutter = table().tableColumns()[0].width;
    // Remembers the number of reports, so that the refused resize of the gutter can be shown to
    // report nothing as well as change nothing.
    const qsizetype reports = calls.layouts.size();
    table().userResizeColumn(0, 90);
    EXPECT_EQ(table().tableColumns()[0].width, gutter) << "the gutter is not resizable";
    EXPECT_EQ(calls.layouts.size(), reports);
    // Hide and show.
    c().setColumnHidden("d", true);
    EXPECT_TRUE(calls.layouts.back().hidden.contains("d"));
    // The gutter plus b, a and c.
    EXPECT_EQ(table().columnCount(), 4);

    // The owner stores the layout as JSON and gives it back: the same arrangement returns.
    const GridColumnLayout stored =
        *GridColumnLayout::fromJson(nlohmann::json::parse(calls.layouts.back().toJson().dump()));
    auto fresh =
        std::make_unique<GridTestSource>(100, GridTestSource::columnsNamed({"a", "b", "c", "d"}));
    fresh->storedLayout = stored;
    // After the swap fresh holds the old source and keeps it alive, which matters because the host
    // still points to it until the render below.
    std::swap(source, fresh);
    render(); // a source switch
    QStringList ids;
    for (const auto& col : table().tableColumns()) {
        ids.push_back(col.identifier);
    }
    EXPECT_EQ(ids, (QStringList{"velto.rownumber", "b", "a", "c"}));
    // Table column 3 is c again, with the width that was recorded as 120 from a drag to 120.4.
    EXPECT_EQ(table().tableColumns()[3].width, 120);

    c().setColumnHidden("d", false);
    EXPECT_EQ(table().tableColumns()[4].identifier, "d");
    EXPECT_EQ(table().tableColumns()[4].width, style.minColumnWidth)
        << "shown again without a stored width: the minimum";
    c().resetWidthsAndOrder();
    // After a reset the report equals a default layout, so an owner that stores it keeps no trace
    // of the earlier order, widths or hidden columns.
    EXPECT_EQ(calls.layouts.back(), GridColumnLayout{});
    std::swap(source, fresh);
}

TEST_F(GridViewTest, LastShownColumnCannotBeHidden) {
    source = std::make_unique<GridTestSource>(3, GridTestSource::columnsNamed({"a", "b"}));
    make();
    c().setColumnHidden("a", true);
    // With a already hidden this call is refused, since no data column would be left to show.
    c().setColumnHidden("b", true);
    EXPECT_EQ(table().columnCount(), 2) << "the gutter and b";
    std::unique_ptr<QMenu> menu(c().headerMenu(1));
    QAction* hide = nullptr;
    for (QAction* a : menu->actions()) {
        // The title is the column's name in capitals, so the id "b" appears as “B” in the menu.
        if (a->text() == "Hide “B”") {
            hide = a;
        }
    }
    ASSERT_NE(hide, nullptr);
    EXPECT_FALSE(hide->isEnabled());
    EXPECT_EQ(menu->actions().last()->text(), "Reset Widths and Order");
    bool found = false;
    for (QAction* a : menu->actions()) {
        // The entry carries the number of hidden columns, which is 1 here because the second hide
        // had no effect.
        found |= a->text() == "Show All Columns (1 hidden)";
    }
    EXPECT_TRUE(found);
}

// Needs no fixture: mergedOrder() is a static function of two lists.
TEST(GridMergedOrder, StoredIdsKeepTheirNeighbours) {
    struct Row {
        const char* name;
        QStringList current, stored, merged;
    };
    // An id that is stored but not in the current list goes right after the id before it in the
    // stored list. For {"a"} and {"a", "x", "y"}, x goes after a and y after x. In {"b", "c"}
    // nothing comes before b, so it goes to the front. Ids present in both keep the current order.
    const Row rows[] = {
        {"hidden id after its neighbour", {"a", "c"}, {"a", "b", "c"}, {"a", "b", "c"}},
        {"no neighbour before: front", {"c", "a"}, {"b", "c"}, {"b", "c", "a"}},
        {"current order wins", {"c", "a"}, {"a", "c"}, {"c", "a"}},
        {"two stored in a row", {"a"}, {"a", "x", "y"}, {"a", "x", "y"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(GridCoordinator::mergedOrder(row.current, row.stored), row.merged);
    }
}

TEST_F(GridViewTest, MeasuredWidthsWithAPinnedFont) {
    QList<GridColumn> cols = GridTestSource::columnsNamed({"short", "long", "mid"});
    source = std::make_unique<GridTestSource>(1000, cols);
    // The long text sits in row 0, well inside the sample, so what limits this column is the cap
    // and not the sampling.
    source->setCell(0, 1, GridCell{.text = QString(200, u'W')}); // far past the largest width
    source->setCell(10, 2, GridCell{.text = "a medium sized value"});
    source->setCell(70, 2, GridCell{.text = QString(100, u'M')}); // past the 60 sampled rows
    // One-letter values leave the title or the minimum to decide the first column's width.
    for (int r = 0; r < 1000; ++r) {
        source->setCell(r, 0, GridCell{.text = "x"});
    }
    make();
    const QFontMetricsF header(GridHeaderView::titleFont());
    const QFontMetricsF cell(style.font());
    EXPECT_EQ(QFontInfo(style.font()).family(), "DejaVu Sans");
    const double shortWidth = std::max(56.0, std::round(header.horizontalAdvance("SHORT") + 34));
    EXPECT_EQ(table().tableColumns()[1].width, shortWidth);
    EXPECT_EQ(table().tableColumns()[2].width, 340) << "capped at the largest automatic width";
    // The widest of three amounts: the title plus 34, the text of row 10 plus 14, and 56. The
    // 100-letter text in row 70 has no part in it, as rows 0 to 59 are read.
    const double mid =
        std::round(std::max({header.horizontalAdvance("MID") + 34,
                             cell.horizontalAdvance("a medium sized value") + 14, 56.0}));
    EXPECT_EQ(table().tableColumns()[3].width, mid) << "row 70 is not sampled";
    // The count stops at 60 although the source has 1000 rows.
    EXPECT_EQ(c().measuredRows(), 60);

    // The user may drag it wider than the automatic cap.
    table().userResizeColumn(2, 900);
    EXPECT_EQ(table().tableColumns()[2].width, 900);
    const qint64 reads = source->cellReads;
    source->setRows(2000);
    render();
    EXPECT_EQ(table().tableColumns()[2].width, 900) << "a user width is never re-measured";
    EXPECT_LT(source->cellReads - reads, 200) << "no re-measure past 60 rows";
}

TEST_F(GridViewTest, AWiderTextOfTheSameLengthSetsTheWidth) {
    // Three INTEGERs were kept over a NUMERIC of the same length, which then showed "NUME…".
    source = std::make_unique<GridTestSource>(5, GridTestSource::columnsNamed({"t"}));
    for (int r = 0; r < 5; ++r) {
        // All five texts have seven characters, so length cannot tell them apart, and the wide one
        // comes after three equally long narrow ones. It is found only if equally long texts are
        // compared by their drawn width as well.
        source->setCell(r, 0, GridCell{.text = r == 3 ? "WWWWWWW" : "iiiiiii"});
    }
    make();
    const QFontMetricsF header(GridHeaderView::titleFont());
    const QFontMetricsF cell(style.font());
    EXPECT_EQ(table().tableColumns()[1].width,
              std::round(std::max({header.horizontalAdvance("T") + 34,
                                   cell.horizontalAdvance("WWWWWWW") + 14, 56.0})));
}

TEST_F(GridViewTest, GrowingRowsReMeasuresUpToSixty) {
    source = std::make_unique<GridTestSource>(10, GridTestSource::columnsNamed({"a"}));
    make();
    const double before = table().tableColumns()[1].width;
    // Row 25 is beyond the ten rows known so far, so this text cannot affect the width until the
    // row count grows.
    source->setCell(25, 0, GridCell{.text = QString(30, u'W')});
    source->setRows(30);
    render(); // same tokens: the table only grows
    // Growth below the 60-row limit extends the sample from 10 to 30 rows, and the wide text in
    // row 25 is then part of it.
    EXPECT_EQ(c().measuredRows(), 30);
    EXPECT_GT(table().tableColumns()[1].width, before);
}

TEST_F(GridViewTest, NewContentWidensUnsizedColumnsAndNeverNarrowsOne) {
    // The widths kept the first page's measure: a last page of longer ids showed "49…" and
    // a sort that brought 4500.00 to the top "450…".
    struct Row {
        const char* name;
        // Functions from row number to cell text. In the first case the texts go from "1" to "50"
        // over to "49001" to "49050"; in the second just row 0 gets longer.
        std::function<QString(int)> before, after;
    };
    const Row rows[] = {
        {"a last page with longer ids", [](int r) { return QString::number(r + 1); },
         [](int r) { return QString::number(49001 + r); }},
        {"a sort that brings a wider value first",
         [](int r) { return QString::number(r % 9 + 1) + ".00"; },
         [](int r) { return r == 0 ? QStringLiteral("4500.00") : QStringLiteral("1.00"); }},
    };
    const QFontMetricsF cell(style.font());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        source = std::make_unique<GridTestSource>(50, GridTestSource::columnsNamed({"i", "j"}));
        for (int r = 0; r < 50; ++r) {
            source->setCell(r, 0, GridCell{.text = row.before(r)});
            source->setCell(r, 1, GridCell{.text = row.before(r)});
        }
        make();
        const double first = table().tableColumns()[1].width;
        // Gives column j, which has the same texts as i, a user width. The two columns then show
        // the automatic and the chosen case side by side.
        table().userResizeColumn(2, 60);
        double widest = 0;
        for (int r = 0; r < 50; ++r) {
            source->setCell(r, 0, GridCell{.text = row.after(r)});
            source->setCell(r, 1, GridCell{.text = row.after(r)});
            widest = std::max(widest, cell.horizontalAdvance(row.after(r)) + 14);
        }
        ++content;
        render();
        const double widened = table().tableColumns()[1].width;
        // A lower bound is enough: the column may be wider than the new texts need, as its title
        // or the earlier width can still be the larger one.
        EXPECT_GE(widened, std::round(widest));
        EXPECT_GE(widened, first);
        EXPECT_EQ(table().tableColumns()[2].width, 60) << "a width the user chose stays";

        // Narrower values again: the column keeps its width.
        for (int r = 0; r < 50; ++r) {
            source->setCell(r, 0, GridCell{.text = QStringLiteral("1")});
        }
        ++content;
        render();
        // Automatic widths go up and not down when content changes, so paging back and forth does
        // not make columns jump.
        EXPECT_EQ(table().tableColumns()[1].width, widened);
    }
}

TEST_F(GridViewTest, AnEditThatNamesItsRowsReadsOnlyThoseForTheWidths) {
    // Every edit read the sixty measured rows again: a wide table's structure grid paid for
    // all of them to widen to one changed name.
    struct Row {
        const char* name;
        int row;            ///< the changed row
        qint64 sinceOffset; ///< added to the grid's token for the hint's `since`
        int addedRows;      ///< the row count grows by this
        bool reReadsAll;    ///< every measured row is read again
        bool widens;        ///< column "a" takes the changed row's wider text
    };
    // The hint is used when its token matches the content the grid shows and the row count is
    // unchanged. Then the named row alone is read if it is among the first 60, and nothing is read
    // if it lies past them. If either condition fails, the measured rows are read again, and the
    // wide text is found that way.
    const Row rows[] = {
        {"a named row among the measured ones", 5, 0, 0, false, true},
        {"a named row past the measured ones", 70, 0, 0, false, false},
        {"a hint since another token", 5, -1, 0, true, true},
        {"a hint with more rows", 5, 0, 1, true, true},
    };
    const QFontMetricsF cell(style.font());
    const QString wide(12, u'W');
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        source = std::make_unique<GridTestSource>(100, GridTestSource::columnsNamed({"a", "b"}));
        // Drops the previous case's hint, so that the new grid starts without one.
        changedRows.reset();
        make();
        const double before = table().tableColumns()[1].width;
        const qint64 reads = source->cellReads;
        source->setCell(row.row, 0, GridCell{.text = wide});
        source->setRows(100 + row.addedRows);
        // Built before content rises, because since names the content the change starts from. With
        // an offset of 0 it equals the token the grid has now; with -1 it names older content and
        // cannot be applied.
        changedRows = GridChangedRows{content + row.sinceOffset, {row.row}};
        ++content;
        render();
        const qint64 read = source->cellReads - reads;
        if (row.reReadsAll) {
            // Two columns of 60 rows make at least 120 reads.
            EXPECT_GE(read, 2 * GridCoordinator::measuredRowLimit);
        } else {
            // One changed row costs one read for each of the two columns, so row 5 costs 2 and row
            // 70 costs 0.
            EXPECT_EQ(read, row.row < GridCoordinator::measuredRowLimit ? 2 : 0);
        }
        const double after = table().tableColumns()[1].width;
        if (row.widens) {
            // The new width is the text's advance plus 14, held to the style's largest automatic
            // width, and not below the width from before.
            EXPECT_EQ(after, std::round(std::max(before, std::min(cell.horizontalAdvance(wide) + 14,
                                                                  style.maxInitialColumnWidth))));
        } else {
            EXPECT_EQ(after, before);
        }
    }
}

TEST_F(GridViewTest, AnEditOfTheRowsShownKeepsTheWidthsAndOtherRowsMayWidenThem) {
    // After a cell edit the column widened to the new text, and the next double-click at the
    // same place landed in the neighbouring column. The owner says which content is an edit of
    // the rows shown: the same rowsToken.
    source = std::make_unique<GridTestSource>(20, GridTestSource::columnsNamed({"a", "b"}));
    for (int r = 0; r < 20; ++r) {
        source->setCell(r, 0, GridCell{.text = QStringLiteral("ok")});
    }
    // Set to a value other than 0 before the grid is built, so that the first edit below finds the
    // same rowsToken it was shown with.
    rowsToken = 1;
    make();
    const double before = table().tableColumns()[1].width;
    const QString wide(20, u'W');
    source->setCell(3, 0, GridCell{.text = wide});
    ++content;
    render();
    EXPECT_EQ(table().tableColumns()[1].width, before) << "an edit widened its column";

    // Other rows (a page, an order, the rows read again) widen it as before.
    ++rowsToken;
    ++content;
    render();
    // The wide text from the edit is still in row 3; it counts now that the rows are no longer
    // declared to be the ones already shown.
    EXPECT_GT(table().tableColumns()[1].width, before);
}

TEST(GridSampleTexts, KeepsTheThreeLongest) {
    // Of 4, 2 and 3 units followed by 4, the kept are 4, 4 and 3; a later 3 replaces none.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    GridTestSource src(5, GridTestSource::columnsNamed({"a"}));
    const char* texts[] = {"WWWW", "WW", "WWW", "WWWW", "iii"};
    for (int r = 0; r < 5; ++r) {
        src.setCell(r, 0, GridCell{.text = texts[r]});
    }
    DataGridView v;
    v.source = &src;
    GridStyle style;
    // Lowers the minimum so far that it cannot cover up the width measured from the texts.
    style.minColumnWidth = 1;
    v.style = style;
    // Built without the fixture and not shown: the widths are already measured when the
    // constructor returns. It is declared after src and so is destroyed before it.
    DataGridHost host(v);
    const QFontMetricsF cell(style.font());
    const double expected =
        std::round(std::max(QFontMetricsF(GridHeaderView::titleFont()).horizontalAdvance("A") + 34,
                            cell.horizontalAdvance("WWWW") + 14));
    EXPECT_EQ(host.table().tableColumns()[1].width, expected);
}

// ---------------------------------------------------------- update pass

TEST_F(GridViewTest, IdenticalRenderDoesNothingAndGrowingRowsKeepsState) {
    make();
    clickCell(5, 2);
    // A full copy of the record; the renders that follow must add nothing to it.
    const Calls before = calls;
    const qint64 reads = source->cellReads;
    render();
    render();
    EXPECT_EQ(calls.selectionChanged.size(), before.selectionChanged.size());
    EXPECT_EQ(calls.focus.size(), before.focus.size());
    EXPECT_EQ(source->cellReads, reads) << "no rebuild, no re-measure";

    ASSERT_TRUE(c().beginEditing(5, 1));
    source->setRows(100000);
    // The content token did not change, so the larger row count is taken as rows arriving and the
    // editor, focus and selection stay.
    render();
    EXPECT_TRUE(c().editor()) << "an open edit survives rows arriving";
    EXPECT_EQ(c().focused(), (GridPosition{5, 1}));
    EXPECT_EQ(table().rowCount(), 100000);
    EXPECT_GT(table().tableColumns()[0].width, 30) << "the gutter widened for 100,000";
    c().cancelEditing();

    // New content with fewer rows than the focus: focus cleared, anchor clamped.
    clickCell(50, 2);
    source->setRows(20);
    ++content;
    render();
    EXPECT_FALSE(c().focused());
    // Row 50 is gone from 20 rows, so the anchor is held at the last one, 19. The focus is cleared
    // rather than moved, so the owner is not pointed to a row the user did not pick.
    EXPECT_EQ(c().anchor()->row, 19);
    const qsizetype changed = calls.selectionChanged.size();
    source->setRows(0);
    ++content;
    render();
    EXPECT_EQ(c().selection(), GridSelection::empty());
    // With no rows left the grid drops its selection quietly: the owner emptied the source itself.
    EXPECT_EQ(calls.selectionChanged.size(), changed) << "emptied without a callback";
}

TEST_F(GridViewTest, APageArrivingInHandOversTakesTheUserBackToTheirPlace) {
    // A reload's first 250 rows cut the scroll position and dropped the focused cell past
    // them, and the later rows left both there: the grid jumped up to row 250.
    enum class Meanwhile { nothing, scrolled, chose };
    struct Case {
        const char* name;
        QList<int> handOvers; ///< row counts of the page as it arrives, after the first 250
        Meanwhile meanwhile;
    };
    const Case cases[] = {
        {"all at once", {1000}, Meanwhile::nothing},
        {"in two steps", {500, 1000}, Meanwhile::nothing},
        {"the user scrolled", {1000}, Meanwhile::scrolled},
        {"the user chose a cell", {1000}, Meanwhile::chose},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        source = std::make_unique<GridTestSource>(1000, GridTestSource::columnsNamed({"a", "b"}));
        calls = {};
        // Empty actions make make() build a new recording set for this case.
        actions = {};
        make();
        const int h = table().rowHeight();
        table().setScrollOrigin(QPoint(0, 600 * h));
        // Row 605 is in view when the scroll position is at row 600, so the click should not
        // scroll; the assertions below make sure of both.
        clickCell(605, 2);
        ASSERT_EQ(c().focused(), (GridPosition{605, 1}));
        ASSERT_EQ(table().scrollOrigin().y(), 600 * h);

        source->setRows(250);
        // Just the first hand-over raises the token. The later ones only raise the row count,
        // which is how the grid can tell that the same page is still arriving.
        ++content;
        render();
        EXPECT_FALSE(c().focused()) << "no row 605 yet";
        EXPECT_LT(table().scrollOrigin().y(), 250 * h);
        if (row.meanwhile == Meanwhile::scrolled) {
            table().setScrollOrigin(QPoint(0, 10 * h));
        } else if (row.meanwhile == Meanwhile::chose) {
            clickCell(3, 1);
        }
        // Read after the user's action, so for the interrupted cases this is the position that has
        // to survive the remaining rows.
        const int there = table().scrollOrigin().y();
        // In the two-step case 500 rows are still too few for row 605, so the remembered place has
        // to outlast that render and take effect at 1000.
        for (int rows : row.handOvers) {
            source->setRows(rows);
            render();
        }
        // The scroll position and the cell are restored separately. A user who scrolled keeps the
        // new position but still gets cell {605, 1} back; a user who chose a cell keeps both the
        // choice and the position.
        if (row.meanwhile == Meanwhile::nothing) {
            EXPECT_EQ(table().scrollOrigin().y(), 600 * h);
        } else {
            EXPECT_EQ(table().scrollOrigin().y(), there) << "where the user went";
        }
        if (row.meanwhile == Meanwhile::chose) {
            EXPECT_EQ(c().focused(), (GridPosition{3, 0}));
        } else {
            EXPECT_EQ(c().focused(), (GridPosition{605, 1}));
            EXPECT_EQ(c().anchor(), (TC{605, 2}));
            EXPECT_TRUE(table().selectedRows().contains(605));
            ASSERT_FALSE(calls.focus.isEmpty());
            EXPECT_EQ(calls.focus.last(), (GridPosition{605, 1})) << "the owner hears of it";
        }
        // The next case replaces the source, and the host points to the present one, so the host
        // has to go first.
        host.reset();
    }
}

TEST_F(GridViewTest, FocusRequestWaitsForItsRowAndAppliesOnce) {
    make();
    // Row 120 does not exist among 100 rows, so the request stays pending instead of being dropped
    // or moved to the last row.
    focusRequest = GridFocusRequest::make({120, 1}, GridPosition{122, 2});
    render();
    EXPECT_FALSE(c().focused());
    source->setRows(130);
    render();
    EXPECT_EQ(c().focused(), (GridPosition{120, 1}));
    // The request's second position is the opposite corner: rows 120 to 122 and data columns 1 to
    // 2, with the row end exclusive.
    EXPECT_EQ(c().selection(), GridSelection::cells(120, 123, {1, 2}));
    clickCell(0, 1);
    render(); // the same request again: already handled
    // The view still carries the request on each render. Applying it again would pull the user
    // back from the cell they have clicked since.
    EXPECT_EQ(c().focused(), (GridPosition{0, 0}));
}

TEST_F(GridViewTest, SourceSwitchRemembersScrollPositions) {
    make();
    table().setScrollOrigin(QPoint(0, 500));
    auto b = std::make_unique<GridTestSource>(300, GridTestSource::columnsNamed({"x", "y"}));
    // Swapping keeps both sources alive, so the grid can leave one and return to it, and finds the
    // same object each time.
    std::swap(source, b); // source is now B, b holds A
    render();
    EXPECT_EQ(table().scrollOrigin(), QPoint(0, 0)) << "a new source starts top-left";
    table().setScrollOrigin(QPoint(0, 300));
    std::swap(source, b);
    render();
    EXPECT_EQ(table().scrollOrigin(), QPoint(0, 500));
    std::swap(source, b);
    render();
    EXPECT_EQ(table().scrollOrigin(), QPoint(0, 300));
    // Puts the first source back and renders once more, so that the host no longer points to the
    // second one when the local b destroys it at the end of the test.
    std::swap(source, b);
    render();
}

// Rows took their height from the size alone, so Noto Sans Mono at 18 points (33 px high)
// was drawn in 29 px rows.
TEST_F(GridViewTest, RowsAreNeverShorterThanTheirFontAtAnySizeTheSettingsOffer) {
    make();
    for (const GridStyle::FontDesign design : GridStyle::allFontDesigns()) {
        // A step of 0.5 is exact in binary, so the loop does reach 18 and runs 17 sizes for each
        // design.
        for (double size = 10; size <= 18; size += 0.5) {
            style = GridStyle::make(size, design, GridStyle::Density::compact);
            // Names the family that was really used, because Qt substitutes another one when the
            // requested font is not installed.
            SCOPED_TRACE(QStringLiteral("%1 at %2 points, in %3")
                             .arg(GridStyle::rawValue(design))
                             .arg(size)
                             .arg(QFontInfo(style.font()).family())
                             .toStdString());
            render();
            EXPECT_GE(table().rowHeight(), QFontMetrics(style.font()).height());
            // Growing for a tall font must not let the row fall below the height the style asks
            // for.
            EXPECT_GE(table().rowHeight(), int(std::lround(style.rowHeight)));
        }
    }
}

// A style change reloads the rows; only a change of font measures the columns again. After
// a larger size the columns kept their widths and cut their values.
TEST_F(GridViewTest, StyleChangeReloadsAndAFontChangeRemeasures) {
    const QString wide = QStringLiteral("a wide value, cut");
    source->setCell(0, 0, GridCell{.text = wide});
    make();
    // The width at the starting font, which later steps are compared with.
    const double w = table().tableColumns()[1].width;
    style.nullText = "∅";
    render();
    EXPECT_EQ(table().rowHeight(), 22);
    EXPECT_EQ(table().tableColumns()[1].width, w) << "the font is the same";
    style = GridStyle::make(13, GridStyle::FontDesign::system, GridStyle::Density::comfortable);
    render();
    EXPECT_EQ(table().rowHeight(), 29);
    style = GridStyle::make(18, GridStyle::FontDesign::system, GridStyle::Density::comfortable);
    render();
    EXPECT_GE(table().tableColumns()[1].width,
              QFontMetricsF(style.font()).horizontalAdvance(wide) + 2 * style.cellPadding)
        << "the value fits its column in the larger font";
    style = GridStyle::make(12.5, GridStyle::FontDesign::system, GridStyle::Density::comfortable);
    render();
    // A font change measures from scratch, so a column can get narrower here, unlike on new
    // content, where the earlier width is a lower limit.
    EXPECT_EQ(table().tableColumns()[1].width, w) << "and narrows again with a smaller one";
    style.showsRowNumbers = false;
    // The gutter is one of the table's columns, so turning it off goes along with a columns
    // change.
    ++columnsToken;
    render();
    // Without the gutter table columns and data columns have the same numbers.
    EXPECT_EQ(table().tableColumns()[0].identifier, "a") << "no gutter without row numbers";
}

// ------------------------------------------------------- copy and paste

TEST_F(GridViewTest, CopyForms) {
    // The shown text of a null cell must not end up on the clipboard. In the copied text the cell
    // is an empty field, which gives "a\t\tc", and reading the clipboard gives nullopt for it.
    source->setCell(0, 1, GridCell{.text = "NULL", .isNull = true});
    source->setCell(0, 0, GridCell{.text = "a"});
    source->setCell(0, 2, GridCell{.text = "c"});
    source->setCell(1, 0, GridCell{.text = "d"});
    source->setCell(1, 1, GridCell{.text = "e"});
    source->setCell(1, 2, GridCell{.text = "f"});
    make();
    clickCell(0, 1);
    clickCell(1, 3, Qt::ShiftModifier);
    c().copySelection();
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime->text(), "a\t\tc\nd\te\tf");
    EXPECT_EQ(GridClipboard::read(),
              (GridClipboard::Block{{QString("a"), std::nullopt, QString("c")},
                                    {QString("d"), QString("e"), QString("f")}}));

    // With copyCells the owner copies; the grid writes nothing.
    QApplication::clipboard()->clear();
    actions.copyCells = [this](GridIndexSet::Range r, const QList<int>& cols) {
        calls.copyCells.push_back({r, cols});
    };
    // The new callback reaches the grid with this render; until then the host has the earlier
    // actions.
    render();
    c().copySelection();
    ASSERT_EQ(calls.copyCells.size(), 1);
    EXPECT_EQ(calls.copyCells.front().first, (GridIndexSet::Range{0, 2}));
    EXPECT_EQ(calls.copyCells.front().second, (QList<int>{0, 1, 2}));
    // The clipboard was cleared before, so finding nothing to paste shows that the grid wrote
    // nothing.
    EXPECT_FALSE(GridClipboard::canPaste());

    clickCell(4, 2);
    c().copySelection();
    // A single cell goes to the copy action with its row and position, even though copyCells is
    // set; that one is for blocks.
    EXPECT_EQ(calls.copies.back().first, GridIndexSet::of({4}));
    EXPECT_EQ(calls.copies.back().second, (GridPosition{4, 1}));
    table().selectRows(GridIndexSet::range(6, 9));
    c().copySelection();
    // Whole rows go to the copy action too, as the set of selected rows.
    EXPECT_EQ(calls.copies.back().first, GridIndexSet::range(6, 9));
}

TEST_F(GridViewTest, PasteFillsOnlyASingleValueIntoABlock) {
    make();
    EXPECT_FALSE(c().canPaste()) << "no anchor yet";
    QApplication::clipboard()->setText("v");
    clickCell(2, 2);
    clickCell(4, 3, Qt::ShiftModifier);
    EXPECT_TRUE(c().canPaste());
    c().pasteClipboard();
    ASSERT_EQ(calls.pastes.size(), 1);
    // In order: the data position where the paste starts, the data columns it may fill, and the
    // values.
    auto [at, cols, block] = calls.pastes.back();
    EXPECT_EQ(at, (GridPosition{2, 1}));
    EXPECT_EQ(cols, (QList<int>{1, 2, 3})) << "every column to the right edge";
    // The selection covers rows 2 to 4 and data columns 1 and 2, so one value becomes three rows
    // of two. The column list above goes on to 3, but the fill stops at the selection.
    EXPECT_EQ(block, GridClipboard::Block(3, {QString("v"), QString("v")}));

    QApplication::clipboard()->setText("1\t2\n3\t4\n");
    c().pasteClipboard();
    // The selection is still three rows by two, yet the block stays two by two. The line feed at
    // the end of the text adds no empty third row.
    EXPECT_EQ(std::get<2>(calls.pastes.back()),
              (GridClipboard::Block{{QString("1"), QString("2")}, {QString("3"), QString("4")}}))
        << "a block is neither filled nor trimmed";

    QApplication::clipboard()->setText("v");
    clickCell(7, 3);
    c().pasteClipboard();
    EXPECT_EQ(std::get<2>(calls.pastes.back()), (GridClipboard::Block{{QString("v")}}));

    table().selectRows(GridIndexSet::range(5, 8));
    c().pasteClipboard();
    // Row 7 was focused and is among the rows, so it stays the anchor.
    EXPECT_EQ(std::get<0>(calls.pastes.back()), (GridPosition{7, 0}))
        << "rows mode starts at the anchor row's first data column";
    // A rows selection is not filled: three rows are selected, and the single value still arrives
    // once.
    EXPECT_EQ(std::get<2>(calls.pastes.back()), (GridClipboard::Block{{QString("v")}}));

    actions.paste = nullptr;
    render();
    // Without a paste action there is no one to hand the values to, so pasting is off although the
    // clipboard has text and a cell range exists.
    EXPECT_FALSE(c().canPaste());
}

TEST_F(GridViewTest, ContextMenuSelectsTheClickedCellFirst) {
    QList<std::pair<std::optional<GridPosition>, GridIndexSet>> asked;
    actions = recordingActions();
    // Records the request and returns no menu, so none opens that would wait for the user.
    actions.menu = [&](std::optional<GridPosition> p, const GridIndexSet& rows) -> QMenu* {
        asked.push_back({p, rows});
        return nullptr;
    };
    make();
    clickCell(2, 1);
    clickCell(3, 2, Qt::ShiftModifier);
    c().contextMenu(3, 1); // inside the block: kept
    EXPECT_EQ(asked.back().first, (GridPosition{3, 0}));
    // A click inside the block keeps it, so the action is asked about rows 2 and 3 while the
    // position names the clicked cell.
    EXPECT_EQ(asked.back().second, GridIndexSet::range(2, 4));
    c().contextMenu(8, 3); // outside: selected first
    EXPECT_EQ(asked.back().second, GridIndexSet::of({8}));
    EXPECT_TRUE(c().selection().isSingleCell());
    c().contextMenu(10, 0); // a row number
    EXPECT_EQ(c().mode(), GridCoordinator::SelectionMode::rows);
    // A row number belongs to no data column, so the position is nullopt and the rows alone say
    // what was clicked.
    EXPECT_EQ(asked.back().first, std::nullopt);
    c().contextMenu(-1, -1); // below the rows
    // Below the rows there is nothing to select, so row 10 from the click before stays selected
    // and is passed on.
    EXPECT_EQ(asked.back().second, GridIndexSet::of({10}));
}
