// The new-table sheet over real sessions: its preview before and after a name, the column
// menu of the fresh draft, the MariaDB refusal inside a transaction, the sheet without a
// model, and a PostgreSQL table created and opened in structure mode.

#include "Velto/structure/NewTableColumns.h"
#include "Velto/structure/NewTableSheet.h"
#include "Velto/structure/StructureModel.h"
#include "Velto/structure/StructurePreview.h"
#include "Velto/table/TableBrowserModel.h"
#include "Velto/table/tests/TableTestSupport.h"
#include "Velto/workspace/WorkspaceTab.h"
#include "Velto/workspace/tests/WorkspaceTestSupport.h"
#include "testsupport/OnScreen.h"
#include "testsupport/ViewCheck.h"

#include "Velto/shell/Scenes.h"
#include "VeltoUI/menus/ClosureMenu.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using namespace velto;
using namespace velto::test;

namespace {

// Each pass can post events that only a later pass delivers, so one call isn't enough to lay out
// and repaint a sheet. It never waits for time to go by; an answer from a server needs waitFor.
void settle(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents();
    }
}

// Polls the condition between event passes until it holds or the time is up. The condition is
// asked once more at the end, so it counts even if the last pass made it true, and it must be
// cheap and harmless to repeat.
bool waitFor(const std::function<bool()>& done, int ms = 15000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// The ASSERT lines here leave only this helper, so a picture that can't be saved marks the test as
// failed while its remaining steps still run.
void snapshot(QWidget& widget, const QString& name) {
    settle();
    const QString dir =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/structure");
    QDir().mkpath(dir);
    const QImage image = widget.grab().toImage();
    expectReadableEverywhere(widget, QStringLiteral("NewTableSheetTests.cpp:54"));
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// Flattens the top level of a menu so that one comparison covers wording, order and separators. A
// submenu gives only its own title; its entries have to be counted separately.
QStringList titles(QMenu* menu) {
    QStringList out;
    for (QAction* action : menu->actions()) {
        out.append(action->isSeparator() ? QStringLiteral("---") : action->text());
    }
    return out;
}

/// A window's model on the session, in `schema`, able to open table tabs.
struct Window {
    Window(std::shared_ptr<DatabaseSession> session, const QString& schema) {
        WorkspaceModel::Environment env = fixture.environment();
        // The environment must be configured before the next statement moves it into the model.
        Scenes::configureModel(env);
        model = std::make_unique<WorkspaceModel>(std::move(session), QUuid::createUuid(),
                                                 std::move(env));
        model->setSelectedSchema(schema);
    }
    // Declared before the model so that it is built first and destroyed last: the model's
    // environment comes from it.
    WorkspaceFixture fixture;
    std::unique_ptr<WorkspaceModel> model;
};

// Selecting everything first makes the first key replace the old name. Real key events are sent,
// so the sheet reacts as it does to a user, and settling lets the preview and the button catch up.
void typeName(NewTableSheet& sheet, const QString& name) {
    sheet.nameField()->setFocus();
    sheet.nameField()->selectAll();
    QTest::keyClicks(sheet.nameField(), name);
    settle();
}

} // namespace

// The catalog is never loaded here and no schema has the selected name, so the sheet has no model.
// Its model and create button are then null, which callers have to allow for.
TEST(NewTableSheet, WithoutACatalogSchemaOnlyCancelIsOffered) {
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("shop.sqlite"));
    Window window(session, QStringLiteral("nowhere"));
    NewTableSheet sheet(*window.model);
    EXPECT_EQ(sheet.model(), nullptr);
    ASSERT_NE(sheet.cancelButton(), nullptr);
    EXPECT_EQ(sheet.createButton(), nullptr);
}

TEST(NewTableSheet, ItOpensWithinASmallScreenWithTheKeysOnItsName) {
    // Mended: the sheet opened 700 px tall on a 600 px screen, Cancel and Create Table below
    // the edge, and with the keys on Schema, where typed letters opened the schema list.
    if (!inScreenChild()) {
        // The ordinary process only starts this test again by name on a 1024x600 screen and
        // returns; the child process runs the body below. The string must stay equal to the suite
        // and test name.
        runOnScreen("NewTableSheet.ItOpensWithinASmallScreenWithTheKeysOnItsName",
                    QSize(1024, 600));
        return;
    }
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("shop.sqlite"));
    runTask(session->reloadCatalog());
    Window window(session, QStringLiteral("main"));
    QWidget parent;
    const QRect free = parent.screen()->availableGeometry();
    // Only the top edge moves, so with 600 px available the parent is 570 px tall and still
    // reaches the bottom of the free area.
    parent.setGeometry(free.adjusted(0, 30, 0, 0));
    parent.show();
    auto* sheet = new NewTableSheet(*window.model, &parent);
    sheet->open();
    settle();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    // The frame geometry includes the title bar, so the whole window has to fit and not just its
    // contents.
    EXPECT_TRUE(free.contains(sheet->frameGeometry()))
        << sheet->frameGeometry().y() << "+" << sheet->frameGeometry().height();
    for (QPushButton* button : {sheet->cancelButton(), sheet->createButton()}) {
        ASSERT_TRUE(button);
        // A button's own geometry is relative to its parent, so it is mapped to the screen first.
        // Being visible alone proves little, since a widget beyond the screen edge still reports
        // itself visible.
        const QRect shown(button->mapToGlobal(QPoint(0, 0)), button->size());
        EXPECT_TRUE(free.contains(shown)) << button->text().toStdString();
        EXPECT_TRUE(button->isVisible());
    }
    EXPECT_EQ(QApplication::focusWidget(), sheet->nameField());
    // The keys go to whichever widget has the focus, so the text reaches the name field only if
    // the sheet really opened with the focus there.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("orders"));
    settle();
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("orders"));
    snapshot(*sheet, QStringLiteral("new-table-on-1024x600"));
    sheet->reject();
    delete sheet;
}

TEST(NewTableSheet, SQLitePreviewKeepsNewTableAndTheMenuHasNoGeneration) {
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("shop.sqlite"));
    runTask(session->reloadCatalog());
    Window window(session, QStringLiteral("main"));
    NewTableSheet sheet(*window.model);
    ASSERT_NE(sheet.model(), nullptr);
    EXPECT_EQ(sheet.commentField(), nullptr);
    // A blank name in main previews the bare placeholder, no schema in front.
    EXPECT_EQ(sheet.preview()->sql(),
              "CREATE TABLE new_table (\n  id integer NOT NULL,\n  PRIMARY KEY (id)\n);")
        << sheet.preview()->sql().toStdString();
    EXPECT_EQ(sheet.model()->draft().columns[0].type, "integer");
    ClosureMenu menu = NewTableColumns::columnMenu(*sheet.model(), GridPosition{0, 0}, {});
    EXPECT_EQ(titles(menu.menu()), (QStringList{"Set Type", "---", "Remove Column", "Add Column"}));
    // Without a grid position there is no row to act on, which leaves only adding a column. The
    // temporary menu lives until the end of the statement, long enough for its titles to be
    // copied.
    EXPECT_EQ(titles(NewTableColumns::columnMenu(*sheet.model(), std::nullopt, {}).menu()),
              QStringList{"Add Column"});
}

TEST(NewTableSheet, PostgresTableIsCreatedAndOpensInStructureMode) {
    VELTO_REQUIRE_PG_SESSION(session);
    runTask(session->reloadCatalog());
    Window window(session, QStringLiteral("public"));
    auto* sheet = new NewTableSheet(*window.model);
    // The sheet deletes itself on closing, so it must be on the heap, and the guarded pointer
    // turning null is how the test learns that it closed. The raw pointer must not be used after
    // that.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<NewTableSheet> alive(sheet);
    sheet->show();
    settle();
    ASSERT_NE(sheet->model(), nullptr);
    EXPECT_TRUE(sheet->preview()->sql().startsWith(QString::fromUtf8("CREATE TABLE public.… (")))
        << sheet->preview()->sql().toStdString();
    EXPECT_FALSE(sheet->createButton()->isEnabled());
    EXPECT_FALSE(sheet->failureLine()->isVisibleTo(sheet)) << "an empty name shows nothing";
    ASSERT_NE(sheet->columns(), nullptr);
    EXPECT_EQ(sheet->columns()->constraintTexts(), QStringList{"PRIMARY KEY (id)"});

    // The fresh id row's menu.
    ClosureMenu menu = NewTableColumns::columnMenu(*sheet->model(), GridPosition{0, 0}, {});
    const QStringList items = titles(menu.menu());
    EXPECT_EQ(items, (QStringList{"Set Type", "Stop Generating Values", "---", "Remove Column",
                                  "Add Column"}));
    EXPECT_EQ(menu.menu()->actions()[0]->menu()->actions().size(), 20);
    // Entry 1 switches generation off. The menu built next shows the opposite title, and
    // triggering that one switches it back on, so the table is created with the id column as it
    // started.
    menu.menu()->actions()[1]->trigger();
    ClosureMenu again = NewTableColumns::columnMenu(*sheet->model(), GridPosition{0, 0}, {});
    EXPECT_EQ(titles(again.menu())[1], "Generate Values (Identity)");
    again.menu()->actions()[1]->trigger();

    const QString name = uniqueName("orders");
    // The trailing space is deliberate: the preview, the created table and the opened tab must all
    // carry the name without it.
    typeName(*sheet, name + " ");
    // The preview shows the statement that runs: the table is created under the trimmed name.
    EXPECT_TRUE(sheet->preview()->sql().startsWith("CREATE TABLE public." + name + " ("))
        << sheet->preview()->sql().toStdString();
    ASSERT_TRUE(sheet->createButton()->isEnabled()) << sheet->failureLine()->text().toStdString();
    snapshot(*sheet, "postgres-new-table");
    sheet->create();
    ASSERT_TRUE(waitFor([&] { return !alive; })) << "the sheet closes once the table exists";
    EXPECT_EQ(scalar(*session, "SELECT count(*) FROM pg_class WHERE relname = '" + name + "'"),
              QString("1"));
    const auto tab = window.model->selectedTab();
    ASSERT_NE(tab, nullptr);
    const auto table = std::dynamic_pointer_cast<TableBrowserModel>(tab->table());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->relation().name, name) << "the trimmed name";
    EXPECT_EQ(table->mode(), TableTabModel::Mode::structure);
    // Removes the table from the shared server. A failed ASSERT above skips this, and the unique
    // name then keeps the leftover from clashing with a later run.
    execute(*session, "DROP TABLE public." + name);
}

TEST(NewTableSheet, MariaDBRefusesWhileATransactionIsOpen) {
    auto session = mariadbSession();
    if (!session) {
        // A missing server fails the test in CI, where one is expected, and only skips it
        // elsewhere.
        if (inCI()) {
            FAIL() << "VELTO_TEST_MARIADB_* is not set: the test server did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_MARIADB_* is not set; run scripts/test-servers start";
    }
    runTask(session->reloadCatalog());
    Window window(session, session->profile().database);
    runTask(session->beginTransaction(std::nullopt, false));
    settle();
    NewTableSheet sheet(*window.model);
    sheet.show();
    settle();
    ASSERT_NE(sheet.model(), nullptr);
    // A usable name rules out the empty-name reason, so the disabled button must come from the
    // open transaction.
    typeName(sheet, uniqueName("orders"));
    EXPECT_FALSE(sheet.createButton()->isEnabled());
    EXPECT_EQ(sheet.failureLine()->text(),
              QString::fromUtf8("A transaction is open, and MySQL commits it before changing a "
                                "table. Commit or roll it back first."));
    snapshot(sheet, "mariadb-new-table-in-transaction");
    execute(*session, "ROLLBACK");
}
