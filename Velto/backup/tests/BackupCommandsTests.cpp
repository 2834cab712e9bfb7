// The menu's commands and the sidebar's "Back Up Table…" put their requests into the
// window's model, and the window presents the sheets for them and clears the requests when
// the sheets close. Against the PostgreSQL test server.

#include "Velto/app/VeltoCommands.h"
#include "Velto/backup/BackupSheet.h"
#include "Velto/backup/RestoreSheet.h"
#include "Velto/shell/WorkspaceCommands.h"
#include "Velto/workspace/CatalogSidebar.h"
#include "Velto/workspace/WorkspaceView.h"
#include "Velto/workspace/tests/WorkspaceTestSupport.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QProcess>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Walks one window through three requests against a live server. It makes a database with a single
// table through psql, connects a session, and hands it to a model and a view that share it. Each
// request enters by a command or a sidebar action, is read back from the model, appears as a sheet
// under the view, and must be gone from the model after that sheet is rejected. The steps share
// the model and the view, so each waits for the last request to clear before the next is made; the
// helper here pumps the event loop for those waits.
bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

} // namespace

TEST(BackupCommands, TheMenuAndTheSidebarOpenTheSheetsOverTheWindow) {
    const auto host = env("VELTO_TEST_PG_HOST");
    const auto port = env("VELTO_TEST_PG_PORT");
    const auto user = env("VELTO_TEST_PG_USER");
    const auto database = env("VELTO_TEST_PG_DATABASE");
    // The password is not among the four: a server may let the user in without one. Without the
    // others a developer's run is skipped, while a CI run fails so that the gap shows.
    if (!host || !port || !user || !database) {
        if (inCI()) {
            FAIL() << "VELTO_TEST_PG_* is not set: the test server did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_PG_* is not set; run scripts/test-servers start";
    }
    WorkspaceFixture f;
    f.app();
    f.profile.host = *host;
    f.profile.port = port->toInt();
    f.profile.user = *user;
    f.profile.database = "shop_commands";
    f.profile.sslMode = PGConnectionConfig::SSLMode::disable;
    const auto password = env("VELTO_TEST_PG_PASSWORD");
    QProcess psql;
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    if (password) {
        penv.insert("PGPASSWORD", *password);
    }
    psql.setProcessEnvironment(penv);
    // One psql run for each statement, because several statements in one `-c` string share a
    // transaction and neither of these may run inside one. Both connect to the configured
    // database, since a server won't drop the one a session is in.
    for (const char* statement :
         {"DROP DATABASE IF EXISTS shop_commands", "CREATE DATABASE shop_commands"}) {
        psql.start("psql",
                   {"-X", "-h", *host, "-p", *port, "-U", *user, "-d", *database, "-c", statement});
        ASSERT_TRUE(psql.waitForFinished(60000));
        ASSERT_EQ(psql.exitCode(), 0);
    }
    psql.start("psql", {"-X", "-h", *host, "-p", *port, "-U", *user, "-d", "shop_commands", "-c",
                        "CREATE TABLE orders (id int)"});
    ASSERT_TRUE(psql.waitForFinished(60000));
    auto s = DatabaseSession::create(f.profile, f.profile.pgConfig(password, std::nullopt));
    runTask(s->connect(), 60s, "connect");
    ASSERT_EQ(s->state().kind, DatabaseSession::State::Kind::connected);
    auto m = f.make(s);
    WorkspaceView view(*m);
    // The view makes its sheets with these, so both are set before the first request.
    view.setBackupSheetFactory(&BackupSheet::make);
    view.setRestoreSheetFactory(&RestoreSheet::make);
    view.show();
    CommandFocus focus;
    WorkspaceCommands::describe(WorkspaceCommands::focusOf(m.get()), focus);
    const auto backUp = VeltoCommands::find(VeltoCommands::menus(focus), "backUp");
    ASSERT_TRUE(backUp);
    EXPECT_TRUE(backUp->enabled);
    EXPECT_EQ(backUp->title, "Back Up Database…");
    EXPECT_EQ(backUp->key, (MenuKey{"b", MenuModifier::command | MenuModifier::shift}));
    const auto restoreItem = VeltoCommands::find(VeltoCommands::menus(focus), "restore");
    ASSERT_TRUE(restoreItem);
    EXPECT_TRUE(restoreItem->enabled);

    ASSERT_TRUE(WorkspaceCommands::run("backUp", WorkspaceCommands::focusOf(m.get())));
    ASSERT_TRUE(m->backupRequest());
    // No tables means the whole database, which is why the sheet's title names `shop_commands`.
    EXPECT_TRUE(m->backupRequest()->tables.isEmpty());
    auto* sheet = view.findChild<BackupSheet*>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->model()->title(), "Back Up shop_commands");
    sheet->reject();
    EXPECT_TRUE(waitFor([&] { return !m->backupRequest(); }, 5000));

    CatalogSidebar sidebar(*m, {});
    sidebar.rebuild();
    // The tree fills while events run; a search before that ends could miss the table.
    ASSERT_TRUE(waitFor([&] { return !sidebar.isFilling(); }, 10000));
    const auto items = sidebar.tree()->findItems("orders", Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_FALSE(items.isEmpty());
    // The caller owns the menu, and the menu its actions, so `backUpTable` is good only while
    // `menu` lives.
    std::unique_ptr<QMenu> menu(sidebar.menuFor(items.first()));
    QAction* backUpTable = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->text() == "Back Up Table…") {
            backUpTable = a;
        }
    }
    ASSERT_TRUE(backUpTable);
    EXPECT_TRUE(backUpTable->isEnabled());
    backUpTable->trigger();
    ASSERT_TRUE(m->backupRequest());
    EXPECT_EQ(m->backupRequest()->tables,
              QList<BackupOptions::Table>({BackupOptions::Table{"public", "orders"}}));
    // Looked up afresh, as the first sheet has been rejected; the title tells the two apart.
    sheet = view.findChild<BackupSheet*>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->model()->title(), "Back Up orders");
    sheet->reject();
    EXPECT_TRUE(waitFor([&] { return !m->backupRequest(); }, 5000));

    ASSERT_TRUE(WorkspaceCommands::run("restore", WorkspaceCommands::focusOf(m.get())));
    auto* restore = view.findChild<RestoreSheet*>();
    ASSERT_TRUE(restore);
    EXPECT_EQ(restore->model()->title(), "Restore into shop_commands");
    restore->reject();
    EXPECT_TRUE(waitFor([&] { return !m->showRestore(); }, 5000));
    s->disconnect();
}
