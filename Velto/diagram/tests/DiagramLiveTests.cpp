// Diagrams of catalogs that real engines load: the local PostgreSQL 15 and MariaDB test
// servers (scripts/test-servers) and an SQLite file. Each writes a snapshot of the tab.

#include "Velto/diagram/DiagramCanvas.h"
#include "Velto/diagram/DiagramView.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "testsupport/ViewCheck.h"

#include "../../query/tests/QueryTestSupport.h"
#include "../../workspace/tests/WorkspaceTestSupport.h"
#include "DiagramFixtures.h"
#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using velto::test::expectReadableEverywhere;

namespace velto {
namespace {

using namespace diagramtest;
using namespace std::chrono_literals;
using test::runTask;

// Both arguments are taken by value because the coroutine outlives the call expression and needs
// them after each suspension. Statements run strictly one after another, which the foreign keys
// rely on, and the closing reload is what makes the new tables visible in the session's catalog.
QCoro::Task<void> execute(std::shared_ptr<DatabaseSession> session, QStringList statements) {
    for (const QString& sql : statements) {
        co_await session->queryOnPrimary(sql, std::nullopt);
    }
    co_await session->reloadCatalog();
}

// customers ← orders ← order_items → products, and a view; the same on every engine.
QStringList shopStatements(const QString& prefix, const QString& serial) {
    // The order matters, as a table must exist before another references it or the view selects
    // from it. The prefix goes straight in front of each name, so it can be a schema with its dot,
    // a plain name prefix or nothing; serial is the engine's spelling of the id type.
    return {
        "CREATE TABLE " + prefix + "customers (id " + serial +
            " PRIMARY KEY, email varchar(255) NOT NULL, note text)",
        "CREATE TABLE " + prefix + "products (id " + serial +
            " PRIMARY KEY, name varchar(80) NOT NULL, price numeric(10,2))",
        "CREATE TABLE " + prefix + "orders (id " + serial +
            " PRIMARY KEY, customer_id integer NOT NULL REFERENCES " + prefix +
            "customers (id), placed_at timestamp NULL)",
        "CREATE TABLE " + prefix + "order_items (order_id integer NOT NULL REFERENCES " + prefix +
            "orders (id), product_id integer REFERENCES " + prefix +
            "products (id), quantity integer NOT NULL, PRIMARY KEY (order_id, product_id))",
        "CREATE VIEW " + prefix + "big_orders AS SELECT id FROM " + prefix + "orders",
    };
}

// Shared by the engines whose test schema holds nothing but the shop tables. A failed ASSERT
// returns only from this helper, so the PostgreSQL test still goes on to drop its schema.
void checkAndSnapshot(const std::shared_ptr<DatabaseSession>& session, const QString& schema,
                      const QString& name) {
    // A fresh store holds no saved positions, so the snapshot shows the computed layout. It is
    // declared before the model, which keeps a plain pointer to it, and so outlives it.
    Defaults defaults;
    auto model = std::make_shared<DiagramModel>(session, schema, defaults.store.get());
    DiagramView view(model);
    view.resize(1200, 760);
    view.show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(view.state(), DiagramView::State::diagram);
    QStringList names;
    for (const auto& t : model->graph().tables()) {
        names << t.name;
    }
    // The graph lists tables and views together by name, not in order of creation.
    EXPECT_EQ(names, (QStringList{"big_orders", "customers", "order_items", "orders", "products"}));
    EXPECT_EQ(view.summary(), "4 tables · 1 view · 3 foreign keys");
    // The engine assigns the oids, so the table is looked up by name. Were it not found, 0 would
    // match no card and the label check would fail.
    OID orders = 0;
    for (const auto& t : model->graph().tables()) {
        if (t.name == "orders") {
            orders = t.oid;
        }
    }
    ASSERT_TRUE(view.canvas());
    QString label;
    for (const auto& card : view.canvas()->accessibleCards()) {
        if (card.oid == orders) {
            label = card.label;
        }
    }
    // The label covers both directions: orders has one outgoing key, to customers, and one
    // incoming, from order_items.
    EXPECT_EQ(label, "Table orders, 3 columns; references customers; referenced by order_items");
    model->setSelection(orders);
    QCoreApplication::processEvents();
    view.grab().save(snapshotPath(name + "-selection.png"));
    expectReadableEverywhere(view, QStringLiteral("DiagramLiveTests.cpp:82"));
    // The selection is cleared first so that the second picture shows the search alone.
    model->setSelection(std::nullopt);
    model->setSearch("product");
    QCoreApplication::processEvents();
    view.grab().save(snapshotPath(name + "-find.png"));
    expectReadableEverywhere(view, QStringLiteral("DiagramLiveTests.cpp:86"));
}

TEST(DiagramLive, PostgreSQL) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    auto session = test::postgresSession();
    ASSERT_TRUE(session);
    // The name goes unquoted into the SQL, where PostgreSQL folds it to lower case, and is also
    // handed to the model as it stands. The two agree only while it has no capitals.
    const QString schema = test::uniqueName("diagram");
    QStringList statements{"CREATE SCHEMA " + schema};
    statements << shopStatements(schema + ".", "serial");
    runTask(execute(session, statements), 60s, "create the schema");
    checkAndSnapshot(session, schema, "postgres");
    // CASCADE takes the tables and the view along with the schema.
    runTask(execute(session, {"DROP SCHEMA " + schema + " CASCADE"}), 60s, "drop the schema");
}

TEST(DiagramLive, MariaDB) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_MARIADB_HOST");
    auto session = test::mariadbSession();
    ASSERT_TRUE(session);
    // MariaDB has no schemas inside a database, so the database name serves as the diagram's
    // schema and a name prefix sets this test's tables apart.
    const QString database = session->profile().database;
    const QString prefix = test::uniqueName("d") + "_";
    QStringList statements = shopStatements(prefix, "integer AUTO_INCREMENT");
    runTask(execute(session, statements), 60s, "create the tables");
    // The shared database holds other tests' tables too: draw a copy with only ours.
    auto catalog = std::make_shared<Catalog>(*session->catalog());
    // Works on a copy, so the session's own catalog keeps the real names. erase() already returns
    // the next entry, hence the increment only in the other branch. Only relations are pruned:
    // columns and keys of the other tables stay in the copy, and the edge count below shows that
    // they draw nothing.
    for (auto it = catalog->relations.begin(); it != catalog->relations.end();) {
        if (it->name.startsWith(prefix)) {
            it->name = it->name.mid(prefix.size());
            ++it;
        } else {
            it = catalog->relations.erase(it);
        }
    }
    Defaults defaults;
    // Built from a profile and a catalog instead of the session, so that the pruned copy is what
    // gets drawn.
    DiagramView view(std::make_shared<DiagramModel>(session->profile(), catalog, database,
                                                    defaults.store.get()));
    EXPECT_EQ(view.model().graph().edges().size(), 3);
    view.resize(1200, 760);
    view.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(view.summary(), "4 tables · 1 view · 3 foreign keys");
    OID orders = 0;
    for (const auto& t : view.model().graph().tables()) {
        if (t.name == "orders") {
            orders = t.oid;
        }
    }
    view.model().setSelection(orders);
    QCoreApplication::processEvents();
    view.grab().save(snapshotPath("mariadb-selection.png"));
    expectReadableEverywhere(view, QStringLiteral("DiagramLiveTests.cpp:135"));
    view.model().setSelection(std::nullopt);
    view.model().setSearch("product");
    QCoreApplication::processEvents();
    view.grab().save(snapshotPath("mariadb-find.png"));
    expectReadableEverywhere(view, QStringLiteral("DiagramLiveTests.cpp:139"));
    QStringList drops;
    // Dependents go first: the view, then order_items before orders and products, and orders
    // before customers. Otherwise the foreign keys would refuse the drop.
    for (const char* t : {"big_orders", "order_items", "orders", "products", "customers"}) {
        drops << (QString(t) == "big_orders" ? "DROP VIEW " : "DROP TABLE ") + prefix + t;
    }
    runTask(execute(session, drops), 60s, "drop the tables");
}

// Needs no server and no cleanup statements, as the database file goes with the temporary folder.
// The folder is declared before the session so that the session is released first. main is
// SQLite's own name for the opened file's schema.
TEST(DiagramLive, SQLite) {
    QTemporaryDir dir;
    auto session = test::sqliteSession(dir.filePath("shop.sqlite"));
    ASSERT_TRUE(session);
    runTask(execute(session, shopStatements("", "integer")), 60s, "create the tables");
    checkAndSnapshot(session, "main", "sqlite");
}

// Follows one dragged card through everything that could lose its place: a catalog reload with a
// new table, then a transfer of the tab to a second window that has only the stored positions to
// go by.
TEST(DiagramLive, WorkspaceTabKeepsPositionsThroughCatalogReloadsAndOpensTables) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    test::WorkspaceFixture f;
    auto session = test::postgresSession();
    ASSERT_TRUE(session);
    const QString schema = test::uniqueName("ws_diagram");
    runTask(execute(
        session,
        {"CREATE SCHEMA " + schema, "CREATE TABLE " + schema + ".customers (id int PRIMARY KEY)",
         "CREATE TABLE " + schema + ".orders (id int PRIMARY KEY, customer_id int REFERENCES " +
             schema + ".customers (id))"}));
    auto m = f.make(session);
    auto diagram = m->openDiagram(schema);
    ASSERT_EQ(m->tabs().size(), 1);
    const auto tab = m->tabs()[0];
    EXPECT_EQ(tab->kind(), TabTransfer::Kind::diagram);
    EXPECT_EQ(tab->title(), "Diagram");
    EXPECT_EQ(tab->longTitle(), "Diagram of " + schema);
    EXPECT_EQ(m->makeTransfer(*tab).schema, schema);
    ASSERT_EQ(diagram->graph().tables().size(), 2);
    // Tables are sorted by name, so customers is 0 and orders is 1. The oid is kept because the
    // index shifts to 2 once invoices is added.
    const OID orders = diagram->graph().tables()[1].oid;
    diagram->move(orders, QPointF(804, 404));
    // Writes the move to the store, which the receiving window's model reads at the end of the
    // test.
    diagram->savePositions();
    EXPECT_EQ(m->openDiagram(schema), diagram); // the one diagram tab is reused

    runTask(execute(session, {"CREATE TABLE " + schema + ".invoices (id int)"}));
    // The reload inside execute() refreshes the session; this call passes the new catalog on to
    // the workspace and its open diagram.
    m->catalogDidReload();
    EXPECT_EQ(diagram->graph().tables().size(), 3);
    EXPECT_EQ(diagram->positions().value(orders), QPointF(804, 404));

    // A card opens its table as a regular tab, switching the window to its schema.
    diagram->openTable(diagram->graph().tables()[0], false);
    ASSERT_EQ(m->tabs().size(), 2);
    EXPECT_EQ(m->tabs()[1]->title(), "customers");
    EXPECT_EQ(m->selectedSchema(), schema);

    // A diagram tab moved in from another window gets a model of its own on this session,
    // and its cards come back from the stored positions.
    TabTransfer moved = m->makeTransfer(*tab);
    // New random ids make the transfer look foreign: it names neither this window nor a tab that
    // is open here.
    moved.sourceWindowID = QUuid::createUuid();
    moved.tabID = QUuid::createUuid();
    auto other = f.make(session);
    ASSERT_TRUE(other->acceptTransfer(moved, 0, true));
    const auto received = other->tabs().last()->diagram();
    ASSERT_TRUE(received);
    EXPECT_NE(received, diagram);
    EXPECT_EQ(received->positions().value(orders), QPointF(804, 404));
    runTask(execute(session, {"DROP SCHEMA " + schema + " CASCADE"}));
}

} // namespace
} // namespace velto
