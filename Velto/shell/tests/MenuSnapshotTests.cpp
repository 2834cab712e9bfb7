// The menu bar of a workspace window on each engine's real session, the way a person sees
// it: snapshots of the File, Query and Table menus under build/…/bin/snapshots/menus/, and
// the items that differ per engine checked on the same menus.

#include "Velto/shell/MenuBar.h"
#include "Velto/shell/WorkspaceCommands.h"
#include "testsupport/ViewCheck.h"

#include "Velto/query/tests/QueryTestSupport.h"
#include "Velto/shell/tests/AppTestSupport.h"
#include "Velto/workspace/tests/WorkspaceTestSupport.h"
#include "testsupport/TestEnv.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// The ampersand that marks an access key is dropped before comparing, so "&File" is found as
// "File". `text()` hands back a copy, so the action keeps its mark. Actions without a submenu are
// passed over, and a title that matches nothing gives null.
QMenu* menuTitled(QMenuBar* bar, const QString& title) {
    for (QAction* a : bar->actions()) {
        if (a->menu() && a->text().remove(u'&') == title) {
            return a->menu();
        }
    }
    return nullptr;
}

// Looks at the menu's own items, not inside submenus, and compares the whole title: "Begin
// Transaction" doesn't find "Begin Transaction As". Null means the item is absent, which is how
// the tests below tell a missing item from a disabled one. `menu` must not be null.
QAction* itemTitled(QMenu* menu, const QString& title) {
    for (QAction* a : menu->actions()) {
        if (a->text().remove(u'&') == title) {
            return a;
        }
    }
    return nullptr;
}

// Shows each menu as a popup, drawn in the program's style, and writes what it draws.
void snapshot(QMainWindow& window, const QString& engine) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/menus");
    // Saving an image doesn't create folders, so the path has to exist first; one already there is
    // no error.
    QDir().mkpath(dir);
    for (const QString& title :
         {QStringLiteral("File"), QStringLiteral("Query"), QStringLiteral("Table")}) {
        QMenu* menu = menuTitled(window.menuBar(), title);
        // A failed ASSERT returns from this helper only: the remaining menus are skipped, but the
        // calling test goes on.
        ASSERT_TRUE(menu) << title.toStdString();
        // The readers' check compares its disabled items with its enabled ones in both
        // appearances: in the dark one, Fusion's etch drew the disabled brighter.
        menu->setStyle(programStyle());
        // `popup` returns at once, where `exec` would block until the menu closed. The pending
        // events are then handled so that the menu is shown before it is grabbed.
        menu->popup(QPoint(0, 0));
        QCoreApplication::processEvents();
        // Engine "postgres" and title "File" give postgres-file.png, so the engines don't
        // overwrite each other's pictures.
        const QString path = dir + QStringLiteral("/%1-%2.png").arg(engine, title.toLower());
        EXPECT_TRUE(menu->grab().save(path)) << path.toStdString();
        expectReadableEverywhere(*menu, QStringLiteral("MenuSnapshotTests.cpp:55"));
        menu->hide();
    }
}

// Members are destroyed in reverse order: the bar goes before the window whose menu bar it was
// given and before the model its callback reads. Keep `bar` last.
struct Window {
    WorkspaceFixture f;
    std::unique_ptr<WorkspaceModel> model;
    QMainWindow window;
    std::unique_ptr<MenuBar> bar;

    void open(std::shared_ptr<DatabaseSession> session) {
        f.app();
        model = f.make(std::move(session));
        // The tab is opened before the bar is built, so the first focus the bar asks for can
        // already take it in.
        model->newQueryTab(QStringLiteral("SELECT 1;"));
        bar = std::make_unique<MenuBar>(
            window.menuBar(),
            [this] {
                // Built anew from the current model on each call, so no state is carried over from
                // an earlier one.
                CommandFocus focus;
                WorkspaceCommands::describe(WorkspaceCommands::focusOf(model.get()), focus);
                return focus;
            },
            [](const QString&) {});
        window.resize(900, 520);
        window.show();
        // The tests read items before any menu is popped up, so their state has to be current from
        // here.
        bar->refresh();
    }
    QMenu* menu(const QString& title) { return menuTitled(window.menuBar(), title); }
};

// A macro because FAIL and GTEST_SKIP return from the function they stand in; inside a helper they
// would leave the test running with a null session.
#define REQUIRE_SESSION(session, what)                                                             \
    if (!(session)) {                                                                              \
        if (inCI()) {                                                                              \
            FAIL() << what << " is not running: the test server did not start";                    \
        }                                                                                          \
        GTEST_SKIP() << what << " is not running; run scripts/test-servers start";                 \
    }

} // namespace

TEST(MenuSnapshots, PostgreSQLShowsEveryItem) {
    auto session = postgresSession();
    REQUIRE_SESSION(session, "PostgreSQL");
    Window w;
    w.open(session);
    QMenu* query = w.menu(QStringLiteral("Query"));
    ASSERT_TRUE(query);
    EXPECT_TRUE(itemTitled(query, QStringLiteral("Explain Analyze")));
    EXPECT_TRUE(itemTitled(query, QStringLiteral("Begin Transaction As")));
    EXPECT_TRUE(itemTitled(query, QStringLiteral("Run All"))->isEnabled());
    // Present but disabled: the window has only just opened, with nothing run and no transaction
    // begun.
    EXPECT_FALSE(itemTitled(query, QStringLiteral("Stop"))->isEnabled());
    EXPECT_FALSE(itemTitled(query, QStringLiteral("Commit Transaction"))->isEnabled());
    EXPECT_TRUE(itemTitled(w.menu(QStringLiteral("File")), QStringLiteral("Back Up Database…")));
    snapshot(w.window, QStringLiteral("postgres"));
}

TEST(MenuSnapshots, SQLiteExplainsTheQueryPlan) {
    Window w;
    // The database is a file in the fixture's own folder, so no server is needed and nothing is
    // skipped.
    w.open(sqliteSession(w.f.dir.filePath("menus.sqlite")));
    QMenu* query = w.menu(QStringLiteral("Query"));
    ASSERT_TRUE(query);
    EXPECT_TRUE(itemTitled(query, QStringLiteral("Explain Query Plan")));
    // Passes on a null pointer, so the item must be missing, not merely greyed out.
    EXPECT_FALSE(itemTitled(query, QStringLiteral("Explain Analyze")));
    EXPECT_TRUE(itemTitled(query, QStringLiteral("Begin Transaction")));
    EXPECT_FALSE(itemTitled(query, QStringLiteral("Begin Transaction As")));
    EXPECT_TRUE(itemTitled(query, QStringLiteral("Show Diagram")));
    EXPECT_FALSE(itemTitled(query, QStringLiteral("Show Activity")));
    EXPECT_FALSE(itemTitled(w.menu(QStringLiteral("File")), QStringLiteral("Back Up Database…")));
    snapshot(w.window, QStringLiteral("sqlite"));
}

TEST(MenuSnapshots, RedisOpensKeysAndHasNoTransactions) {
    auto session = redisSession();
    REQUIRE_SESSION(session, "Redis");
    Window w;
    w.open(session);
    EXPECT_TRUE(itemTitled(w.menu(QStringLiteral("File")), QStringLiteral("Open Keys…")));
    QMenu* query = w.menu(QStringLiteral("Query"));
    ASSERT_TRUE(query);
    // Explain and Format SQL stay in the menu disabled, whereas Begin Transaction below must not
    // be there at all.
    EXPECT_FALSE(itemTitled(query, QStringLiteral("Explain"))->isEnabled());
    EXPECT_FALSE(itemTitled(query, QStringLiteral("Format SQL"))->isEnabled());
    EXPECT_FALSE(itemTitled(query, QStringLiteral("Begin Transaction")));
    EXPECT_TRUE(itemTitled(query, QStringLiteral("Show Activity")));
    EXPECT_FALSE(itemTitled(query, QStringLiteral("Show Diagram")));
    snapshot(w.window, QStringLiteral("redis"));
}
