// The result grid's links to related rows: the table browser's reference items at the
// foot of the run output's context menu, for the clicked cell's table along its foreign
// keys, on an SQLite file and on the local PostgreSQL server. Snapshots go to
// snapshots/query-links-*.png.

#include "Velto/query/QueryEditorView.h"
#include "Velto/query/QueryResultsView.h"
#include "Velto/query/ResultEditor.h"
#include "Velto/query/RunOutputView.h"
#include "Velto/query/tests/QueryTestSupport.h"
#include "Velto/query/tests/QueryViewTestSupport.h"
#include "Velto/table/TableBrowserView.h"

#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"

#include "testsupport/RunTask.h"
#include "testsupport/ViewCheck.h"

#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Sends one setup statement and discards its result, so it suits the DDL and inserts below but not
// a query whose rows matter.
void exec(DatabaseSession& session, const QString& sql) {
    runTask(session.queryOnPrimary(sql, std::nullopt));
}

/// The menu's items from the first separator after "Copy As" on; a submenu's items
/// follow its title as "title ▸ item".
QStringList linkLines(const QMenu& menu) {
    QStringList out;
    bool past = false;
    for (QAction* action : menu.actions()) {
        if (action->text() == "Copy As") {
            past = true;
            // The "Copy As" item only marks the start; skipping it keeps its own submenu out of
            // the list.
            continue;
        }
        if (!past) {
            continue;
        }
        if (action->isSeparator()) {
            out.append(QStringLiteral("—"));
        } else if (action->menu()) {
            for (QAction* inner : action->menu()->actions()) {
                out.append(action->text() + QStringLiteral(" ▸ ") + inner->text());
            }
        } else {
            out.append(action->text());
        }
    }
    return out;
}

// Depth-first search by exact title. An item's own title is tested before its submenu, so the
// title of a submenu returns the action that opens it. Takes the bare title, not the "title ▸
// item" form of linkLines, and returns null when nothing matches.
QAction* findAction(const QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions()) {
        if (action->text() == title) {
            return action;
        }
        if (action->menu()) {
            if (QAction* inner = findAction(*action->menu(), title)) {
                return inner;
            }
        }
    }
    return nullptr;
}

/// A tab whose view has the window's reference items and whose openRows hook records.
struct LinkScreen {
    ViewStores stores;
    std::shared_ptr<DatabaseSession> session;
    std::unique_ptr<QueryEditorModel> model;
    QWidget window;
    QueryEditorView* view = nullptr;
    QList<RowLink> opened;

    LinkScreen(std::shared_ptr<DatabaseSession> s, const QString& text,
               std::optional<QString> schema)
        : session(std::move(s)) {
        // The default locale is process-wide and only affects QLocale objects created afterwards,
        // so it is set before the model and the widgets exist. It keeps locale-dependent text the
        // same on every machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        model = std::make_unique<QueryEditorModel>(QUuid::createUuid(), session,
                                                   QStringLiteral("Query 1"), text);
        // The hook captures this, so the screen has to stay where it was built. Links accumulate
        // in opened across triggers: a second trigger is checked at index 1.
        model->openRows = [this](const RowLink& link) { opened.append(link); };
        model->currentSchema = [schema] { return schema; };
        QueryViewEnvironment environment = stores.environment();
        environment.referenceMenuItems = &TableBrowserView::referenceMenuItems;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new QueryEditorView(*model, environment);
        // The layout is already installed on the window, so adding the view makes it the window's
        // child; the raw view pointer is not an owner.
        layout->addWidget(view);
        window.setMinimumWidth(narrowestTabWidth());
        window.resize(1000, 640);
        window.show();
        model->run(true);
        // The run has to be finished before a test asks for the output or its menu; the short wait
        // after it lets pending events reach the widgets.
        awaitRun(*model);
        QTest::qWait(10);
    }
    RunOutputView* output() const { return view->results()->output(); }
    // Builds a fresh menu that the caller owns, after selecting the row in question. A missing
    // position stands for the row-number gutter, where row 0 is selected instead; position {1, 1}
    // selects row 1.
    std::unique_ptr<QMenu> menu(std::optional<GridPosition> position) {
        const GridIndexSet rows = GridIndexSet::of({position ? position->row : 0});
        model->setGridSelection(GridSelection::rows(rows));
        return std::unique_ptr<QMenu>(output()->gridMenu(position, rows));
    }
};

/// The window with the menu painted where a right-click on the cell opens it.
void snapshotMenu(LinkScreen& screen, QMenu& menu, GridPosition at, const QString& name) {
    QTest::qWait(30);
    QPixmap picture = screen.window.grab();
    // The menu has not been shown yet, so it needs its size set before it is grabbed.
    menu.adjustSize();
    const QPixmap shown = menu.grab();
    GridTableView& table = screen.output()->grid()->table();
    const QRect cell = table.cellRect(at.row, at.column);
    // The cell rectangle is in viewport coordinates and has to be mapped to the window. The point
    // lies three quarters across the cell: for a width of 100 it is 50 + 25 = 75 from the left
    // edge.
    const QPoint origin =
        table.viewport()->mapTo(&screen.window, cell.center() + QPoint(cell.width() / 4, 0));
    QPainter painter(&picture);
    painter.drawPixmap(origin, shown);
    // An incoming list is a submenu: drawn beside its item, as hovering opens it.
    for (QAction* action : menu.actions()) {
        if (action->menu() && action->text() != "Copy As") {
            action->menu()->adjustSize();
            // Item geometry is relative to the menu, hence the added origin when the submenu is
            // drawn at the item's right edge.
            const QRect item = menu.actionGeometry(action);
            painter.drawPixmap(origin + QPoint(item.right(), item.top()), action->menu()->grab());
        }
    }
    // Painting must end before the pixmap is saved.
    painter.end();
    EXPECT_TRUE(picture.save(snapshotPath(name))) << name.toStdString();

    expectReadableEverywhere(screen.window, name);
    // popup() returns at once, unlike exec(), so the wait that follows gives the menu time to
    // appear before it is checked.
    menu.popup(table.viewport()->mapToGlobal(cell.center()));
    QTest::qWait(30);
    expectReadableEverywhere(menu, name + QStringLiteral(" menu"));
    for (QAction* action : menu.actions()) {
        if (action->menu() && action->text() != "Copy As") {
            menu.setActiveAction(action);
            action->menu()->popup(menu.mapToGlobal(menu.actionGeometry(action).topRight()));
            QTest::qWait(30);
            expectReadableEverywhere(*action->menu(), name + QStringLiteral(" submenu"));
            action->menu()->hide();
        }
    }
    // The menu is only hidden, not destroyed: callers go on to trigger its actions.
    menu.hide();
}

// The directory is declared before the session and so outlives it; the destructor disconnects
// before the database file is removed with the directory.
struct SQLiteOrders {
    QTemporaryDir dir;
    std::shared_ptr<DatabaseSession> session;

    SQLiteOrders() {
        session = sqliteSession(dir.filePath("orders.sqlite"));
        exec(*session, "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL)");
        exec(*session, "CREATE TABLE orders (id INTEGER PRIMARY KEY, item_id INTEGER "
                       "REFERENCES items (id), note TEXT)");
        exec(*session, "INSERT INTO items VALUES (1, 'pen'), (2, 'ink')");
        // Order 10 points to item 1, while order 11 has a NULL key for the case without a target.
        exec(*session, "INSERT INTO orders VALUES (10, 1, 'first'), (11, NULL, 'loose')");
        // The session was opened on a file without these tables, so the catalog is reloaded once
        // they and their foreign key exist.
        runTask(session->reloadCatalog());
    }
    ~SQLiteOrders() { session->disconnect(); }
};

} // namespace

TEST(RunOutputLinks, TheGridMenuEndsWithTheLinksOfTheClickedCell) {
    // The result grid's menu offered no related rows although the table browser's does.
    SQLiteOrders shop;
    // Grid columns are id 0, item_id 1, note 2 and one 3. The ordering fixes order 10 as row 0 and
    // order 11 as row 1, which the positions below rely on.
    LinkScreen screen(shop.session, "SELECT id, item_id, note, 1 AS one FROM orders ORDER BY id",
                      QStringLiteral("main"));
    ASSERT_EQ(screen.output()->content(), RunOutputView::Content::grid);
    struct Row {
        const char* name;
        std::optional<GridPosition> position;
        QStringList links;
    };
    const Row rows[] = {
        {"a key column leads to the referenced row",
         GridPosition{0, 1},
         {"—", "Open Referenced Row in items"}},
        {"a NULL key leads nowhere", GridPosition{1, 1}, {}},
        {"a column outside the key, nothing references orders", GridPosition{0, 2}, {}},
        {"an expression has no table origin", GridPosition{0, 3}, {}},
        {"the row-number gutter", std::nullopt, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<QMenu> menu = screen.menu(row.position);
        EXPECT_EQ(linkLines(*menu), row.links) << linkLines(*menu).join(" | ").toStdString();
    }

    std::unique_ptr<QMenu> menu = screen.menu(GridPosition{0, 1});
    snapshotMenu(screen, *menu, {0, 1}, "query-links-outgoing");
    QAction* open = findAction(*menu, "Open Referenced Row in items");
    ASSERT_TRUE(open);
    open->trigger();
    ASSERT_EQ(screen.opened.size(), 1);
    EXPECT_EQ(screen.opened[0].relation.name, "items");
    ASSERT_EQ(screen.opened[0].filters.size(), 1);
    EXPECT_EQ(screen.opened[0].filters[0].column, "id");
    // Row 0 holds item_id 1, so the link filters items on id = 1, with the value carried as text.
    EXPECT_EQ(screen.opened[0].filters[0].value, "1");

    // A pending edit of the key leads where the row will point once committed.
    ASSERT_TRUE(screen.model->runs()[0]->editor());
    // Changes item_id of order 10 from 1 to 2 without committing. The menu is built anew
    // afterwards, and its link must carry 2 although the database still holds 1.
    screen.model->runs()[0]->editor()->setCellText(0, 1, "2");
    menu = screen.menu(GridPosition{0, 1});
    findAction(*menu, "Open Referenced Row in items")->trigger();
    ASSERT_EQ(screen.opened.size(), 2);
    EXPECT_EQ(screen.opened[1].filters[0].value, "2");

    // Without the window's hook to open rows there are no link items.
    screen.model->openRows = nullptr;
    EXPECT_TRUE(linkLines(*screen.menu(GridPosition{0, 2})).isEmpty());
    EXPECT_TRUE(linkLines(*screen.menu(GridPosition{1, 1})).isEmpty());
}

TEST(RunOutputLinks, ReferencedRowsOfferTheRowsThatReferenceThem) {
    SQLiteOrders shop;
    // No current schema is given here, and the expected title names the table as main.orders. The
    // PostgreSQL test passes public and expects the bare table name.
    LinkScreen screen(shop.session, "SELECT id, name FROM items ORDER BY id", std::nullopt);
    // The click is on name, not on the key; the filter must still carry the row's id, 1, rather
    // than the clicked text "pen".
    std::unique_ptr<QMenu> menu = screen.menu(GridPosition{0, 1});
    EXPECT_EQ(linkLines(*menu),
              (QStringList{"—", "Rows Referencing This Row ▸ main.orders (item_id)"}));
    findAction(*menu, "main.orders (item_id)")->trigger();
    ASSERT_EQ(screen.opened.size(), 1);
    EXPECT_EQ(screen.opened[0].relation.name, "orders");
    ASSERT_EQ(screen.opened[0].filters.size(), 1);
    EXPECT_EQ(screen.opened[0].filters[0].column, "item_id");
    EXPECT_EQ(screen.opened[0].filters[0].value, "1");
}

TEST(RunOutputLinksPostgres, AJoinLinksEachColumnThroughItsOwnTable) {
    VELTO_REQUIRE_PG_SESSION(session);
    // Unique names keep the tables apart from others on the shared server.
    const QString owners = uniqueName("velto_links_owners");
    const QString pets = uniqueName("velto_links_pets");
    exec(*session, "CREATE TABLE " + owners + " (id int PRIMARY KEY, name text NOT NULL)");
    exec(*session, "CREATE TABLE " + pets + " (id int PRIMARY KEY, owner_id int REFERENCES " +
                       owners + ", nick text)");
    exec(*session, "INSERT INTO " + owners + " VALUES (1, 'ann'), (2, 'bob')");
    exec(*session, "INSERT INTO " + pets + " VALUES (7, 1, 'rex'), (8, 2, NULL)");
    runTask(session->reloadCatalog());
    {
        // The enclosing block destroys the screen before the tables are dropped and the session
        // disconnects. Columns are p.id 0, owner_id 1, nick 2, owner 3 and o.name 4; row 1 is pet
        // 8, owned by bob with id 2.
        LinkScreen screen(session,
                          "SELECT p.id, p.owner_id, p.nick, o.id AS owner, o.name FROM " + pets +
                              " p JOIN " + owners + " o ON o.id = p.owner_id ORDER BY p.id",
                          QStringLiteral("public"));
        ASSERT_EQ(screen.output()->content(), RunOutputView::Content::grid);
        // Column 1 comes from pets, so only the outgoing link is expected; column 4 of the same
        // row comes from owners and yields only the incoming one.
        std::unique_ptr<QMenu> outgoing = screen.menu(GridPosition{1, 1});
        EXPECT_EQ(linkLines(*outgoing), (QStringList{"—", "Open Referenced Row in " + owners}))
            << linkLines(*outgoing).join(" | ").toStdString();
        std::unique_ptr<QMenu> incoming = screen.menu(GridPosition{1, 4});
        EXPECT_EQ(linkLines(*incoming),
                  (QStringList{"—", "Rows Referencing This Row ▸ " + pets + " (owner_id)"}))
            << linkLines(*incoming).join(" | ").toStdString();

        snapshotMenu(screen, *incoming, {1, 4}, "query-links-incoming");
        findAction(*incoming, pets + " (owner_id)")->trigger();
        ASSERT_EQ(screen.opened.size(), 1);
        EXPECT_EQ(screen.opened[0].relation.name, pets);
        EXPECT_EQ(screen.opened[0].relation.schemaName, "public");
        ASSERT_EQ(screen.opened[0].filters.size(), 1);
        EXPECT_EQ(screen.opened[0].filters[0].value, "2") << "bob's pets";
    }
    // Naming both tables in one statement lets PostgreSQL drop them despite the foreign key
    // between them.
    exec(*session, "DROP TABLE " + pets + ", " + owners);
    session->disconnect();
}
