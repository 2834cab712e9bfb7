// The table grid's context menu as a table of cases: which items, in which order, with
// which titles and key equivalents.

#include "Velto/table/GridMenu.h"
#include "Velto/table/TableBrowserModel.h"

#include "VeltoCore/tablequery/tests/QStringPrinting.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::GridMenu;

namespace {

/// One line per item: "---" for a separator, the title with "⌘" and its key, submenu
/// items indented under their title.
QStringList render(const QList<Item>& items, const QString& indent = {}) {
    QStringList out;
    for (const Item& i : items) {
        if (i.separator) {
            // A separator is rendered from its flag alone: a title, key or submenu set on it would
            // not show in the output.
            out << indent + "---";
            continue;
        }
        // The key is upper-cased, so an item with key "c" renders as " ⌘C". An item without a key
        // ends right after its title, with no trailing space.
        out << indent + i.title + (i.key.isEmpty() ? QString() : " ⌘" + i.key.toUpper());
        // An ordinary item without a submenu adds nothing here, because an empty list renders to
        // no lines. Submenu items get two more spaces than their parent.
        out += render(i.submenu, indent + "  ");
    }
    return out;
}

// The entries already carry the two spaces render() puts before submenu items, so the list
// compares line by line with the flat output.
const QStringList kCopyAs = {"Copy As", "  Tab-separated",  "  CSV",
                             "  JSON",  "  Markdown table", "  INSERT statements"};

// The head is taken by value, so lists shared between cases, such as kCopyAs, stay unchanged when
// a case appends to them. Nested calls read from the inside out: copies, then kCopyAs, then
// filters, then the case's own end.
QStringList with(QStringList head, const QStringList& tail) {
    head += tail;
    return head;
}

RowLink link(const QString& schema, const QString& name, QStringList columns) {
    RowLink l;
    l.relation.schemaName = schema;
    l.relation.name = name;
    l.columns = std::move(columns);
    return l;
}

// The base that the cases vary: one selected row, its cell at row 0, column 1 holding "Ada",
// editing allowed. Here nullCells is 1 although the text isn't NULL, and the 3 by 2 block below
// sets it to 6, so it doesn't count cells that hold NULL now.
Facts cell() {
    Facts f;
    f.row = 0;
    f.column = 1;
    f.columnName = "name";
    f.selectedRows = 1;
    f.cellText = QString("Ada");
    f.editingAllowed = true;
    f.nullCells = 1;
    f.currentSchema = QString("public");
    return f;
}

} // namespace

TEST(GridMenu, ItemsPerCase) {
    struct Row {
        const char* name;
        Facts facts;
        QStringList expected;
    };
    // Every call starts from a fresh cell(), so a case states just the facts that differ and no
    // edit carries over into the next one.
    auto change = [](auto edit) {
        Facts f = cell();
        edit(f);
        return f;
    };
    const QStringList copies = {"Copy Value ⌘C", "Copy Column “name”", "Copy Row"};
    // The group brings its own leading separator. The block case keeps these same two lines: its
    // filters still come from the one cell's text, not from the six cells.
    const QStringList filters = {"---", "Filter: name = Ada", "Filter: name ≠ Ada"};
    const QStringList tail = {"---", "Show in Inspector", "Insert Row ⌘I"};
    const Row rows[] = {
        {"a loaded cell, no edit, no keys, empty pasteboard", cell(),
         with(with(with(copies, kCopyAs), filters),
              {"---", "Set to NULL", "Duplicate Row ⌘D", "Delete Row", "---", "Show in Inspector",
               "Insert Row ⌘I"})},
        {"a block of 3 rows by 2 columns", change([](Facts& f) {
             // The pair is rows, then columns: 3 × 2 gives "Copy 6 Cells", while "Copy 3 Rows" and
             // "Duplicate 3 Rows" show the row count. Both are set here by hand, so a new block
             // case has to keep block, selectedRows and nullCells in step.
             f.block = std::pair{3, 2};
             f.selectedRows = 3;
             f.nullCells = 6;
         }),
         with(with(with({"Copy 6 Cells ⌘C", "Copy Cells with Column Names", "Copy Column “name”",
                         "Copy 3 Rows"},
                        kCopyAs),
                   filters),
              {"---", "Set Cells to NULL", "Duplicate 3 Rows ⌘D", "Delete 3 Rows", "---",
               "Show in Inspector", "Insert Row ⌘I"})},
        {"something to paste", change([](Facts& f) { f.canPaste = true; }),
         with(with(with(copies, kCopyAs), filters),
              {"---", "Paste ⌘V", "Paste as New Rows", "Set to NULL", "Duplicate Row ⌘D",
               "Delete Row", "---", "Show in Inspector", "Insert Row ⌘I"})},
        {"two rows both marked for deletion", change([](Facts& f) {
             // With every selected row marked, "Undo Delete" stands where "Delete" was and names
             // no count, though the copy and duplicate titles still say 2 Rows.
             f.selectedRows = 2;
             f.allMarkedForDeletion = true;
         }),
         with(with(with({"Copy Value ⌘C", "Copy Column “name”", "Copy 2 Rows"}, kCopyAs), filters),
              {"---", "Set to NULL", "Duplicate 2 Rows ⌘D", "Undo Delete", "---",
               "Show in Inspector", "Insert Row ⌘I"})},
        {"an inserted row", change([](Facts& f) {
             // The cell has an edit, yet "Revert Cell" is not expected: an inserted row offers
             // "Set to DEFAULT" in that place.
             f.row = 5;
             f.insertedRow = true;
             f.cellHasEdit = true;
         }),
         with(with(with(copies, kCopyAs), filters),
              {"---", "Set to NULL", "Set to DEFAULT", "Duplicate Row ⌘D", "Delete Row", "---",
               "Show in Inspector", "Insert Row ⌘I"})},
        {"an inserted row already DEFAULT", change([](Facts& f) {
             // A cell that is already DEFAULT loses the "Set to DEFAULT" item, but can still be
             // set to NULL.
             f.insertedRow = true;
             f.cellIsDefault = true;
         }),
         with(with(with(copies, kCopyAs), filters),
              {"---", "Set to NULL", "Duplicate Row ⌘D", "Delete Row", "---", "Show in Inspector",
               "Insert Row ⌘I"})},
        {"a loaded cell with a pending edit", change([](Facts& f) { f.cellHasEdit = true; }),
         with(with(with(copies, kCopyAs), filters),
              {"---", "Set to NULL", "Revert Cell", "Duplicate Row ⌘D", "Delete Row", "---",
               "Show in Inspector", "Insert Row ⌘I"})},
        {"editing blocked", change([](Facts& f) { f.editingAllowed = false; }),
         with(with(with(copies, kCopyAs), filters), {"---", "Show in Inspector"})},
        {"outside the cells, editing blocked",
         change([](Facts& f) {
             // The other facts still describe the "Ada" cell, so this also shows that noCell
             // outweighs them. Nothing is left when editing is blocked, not even a separator; when
             // it is allowed, "Insert Row" stands alone without one.
             f.noCell = true;
             f.editingAllowed = false;
         }),
         {}},
        {"outside the cells, editing allowed",
         change([](Facts& f) { f.noCell = true; }),
         {"Insert Row ⌘I"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Comparing the whole rendered list checks titles, keys, order and separators at once, so
        // a new menu item has to be added to each case where it appears.
        EXPECT_EQ(render(items(row.facts)), row.expected);
    }
}

TEST(GridMenu, FilterItemsShowTheValueOnOneLineAndShort) {
    struct Row {
        const char* name;
        // No value stands for SQL NULL and is shown as the word; the empty text is a value and is
        // shown as nothing, which leaves the title ending in "= ".
        std::optional<QString> text;
        QString shown;
    };
    // Line breaks and tabs become visible signs, so the title stays on one line. A text of 40
    // characters is cut to its first 30, with no ellipsis added.
    const Row rows[] = {
        {"NULL", std::nullopt, "NULL"},
        {"a line break", QString("two\nlines"), "two↵lines"},
        {"a tab", QString("a\tb"), "a⇥b"},
        {"longer than 30", QString(40, QLatin1Char('x')), QString(30, QLatin1Char('x'))},
        {"the empty text", QString(""), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Facts f = cell();
        f.cellText = row.text;
        // Kept in a variable because the search below needs begin and end of the same list.
        const QList<Item> list = items(f);
        EXPECT_EQ(shownValue(row.text), row.shown);
        // Found by command rather than by title, since the title is what is being checked.
        const auto equals = std::find_if(list.begin(), list.end(), [](const Item& i) {
            return i.command == Command::filterEquals;
        });
        // Stops here if the item is missing; the next line would otherwise dereference the end
        // iterator.
        ASSERT_NE(equals, list.end());
        EXPECT_EQ(equals->title, "Filter: name = " + row.shown);
    }
}

TEST(GridMenu, LinkItems) {
    struct Row {
        const char* name;
        QList<RowLink> outgoing, incoming;
        QStringList expected;
    };
    // A single outgoing link on one column shows the bare table name, even when its schema isn't
    // the current one. With a second link or a second column the columns are added, and the schema
    // too where it isn't "public". Incoming links go into a submenu and name their columns there.
    const Row rows[] = {
        {"none", {}, {}, {}},
        {"the only one-column key, to another schema: the name alone",
         {link("sales", "customers", {"id"})},
         {},
         {"---", "Open Referenced Row in customers"}},
        {"two outgoing links: schema when it differs, and the columns",
         {link("sales", "customers", {"id"}), link("public", "regions", {"country", "code"})},
         {},
         {"---", "Open Referenced Row in sales.customers (id)",
          "Open Referenced Row in regions (country, code)"}},
        {"one outgoing link of two columns",
         {link("public", "regions", {"country", "code"})},
         {},
         {"---", "Open Referenced Row in regions (country, code)"}},
        {"rows that reference this row",
         {},
         {link("public", "orders", {"user_id"}), link("audit", "logins", {"user_id"})},
         {"---", "Rows Referencing This Row", "  orders (user_id)", "  audit.logins (user_id)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(render(referenceItems(row.outgoing, row.incoming, QString("public"))),
                  row.expected);
    }
    // Without a selected schema every label names its schema.
    EXPECT_EQ(
        TableBrowserModel::referenceTitle(link("public", "orders", {"user_id"}), std::nullopt),
        "public.orders (user_id)");
    // The items carry which link they open.
    const QList<Item> list = referenceItems({link("a", "x", {"p"}), link("b", "y", {"q"})},
                                            {link("c", "z", {"r"})}, std::nullopt);
    // One separator, two outgoing items and one parent item for the incoming links, so index 2 is
    // the second outgoing link.
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[2].link, 1);
    EXPECT_FALSE(list[2].incoming);
    // The index starts again at 0 for the incoming links, so it identifies a link only together
    // with the incoming flag.
    EXPECT_EQ(list[3].submenu[0].link, 0);
    EXPECT_TRUE(list[3].submenu[0].incoming);
}
