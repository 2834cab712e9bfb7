// Which window a file, an alert, an editor and a changed setting reach, in this process with
// the program's own scenes, delegate and application model (its default environment), offscreen
// in a private home.

#include "MSSQLClient/tests/TDSPeer.h"
#include "MongoClient/tests/MongoPeer.h"
#include "Velto/app/AppModel.h"
#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/QueryEditorView.h"
#include "Velto/query/tests/QueryTestSupport.h"
#include "Velto/shell/tests/AppTestSupport.h"
#include "Velto/welcome/ConnectionEditor.h"
#include "Velto/welcome/WelcomeModel.h"
#include "Velto/welcome/WelcomeWindow.h"
#include "Velto/workspace/ConnectionCapsule.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceTab.h"
#include "Velto/workspace/WorkspaceWindow.h"
#include "VeltoCore/connections/SQLiteFile.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/editor/SQLEditor.h"
#include "VeltoUI/editor/SQLTextView.h"
#include "testsupport/OnScreen.h"
#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace velto;
using velto::test::App;
using velto::test::waitUntil;

namespace {

QString shotsFolder() {
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/app");
    QDir().mkpath(shots);
    return shots;
}

// An empty SQLite database at the path.
void makeDatabase(const QString& path) {
    velto::test::runTask(SQLiteFile::create(path, QStringLiteral("CREATE TABLE t (n int);")));
}

QStringList tabTitles(const WorkspaceWindow& window) {
    QStringList titles;
    for (const auto& tab : window.workspace()->tabs()) {
        titles << tab->title();
    }
    return titles;
}

QFileDialog* shownFileDialog() {
    for (QWidget* w : QApplication::allWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

QMessageBox* shownBox() {
    for (QWidget* w : QApplication::allWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

WelcomeWindow* welcomeWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* welcome = qobject_cast<WelcomeWindow*>(w); welcome && welcome->isVisible()) {
            return welcome;
        }
    }
    return nullptr;
}

// Closes every window but the welcome window: the last window's close would quit the app,
// and every later event loop of the process would end at once.
void closeAll(App& app) {
    app.scenes.openWindow(QStringLiteral("welcome"));
    for (QWidget* w : app.scenes.windows()) {
        if (!qobject_cast<WelcomeWindow*>(w)) {
            w->close();
        }
    }
    QTest::qWait(50);
}

} // namespace

// File ▸ Open… in the front window put the file in the window opened first: the menu's
// command asked for the panel without a window, and the panel's files went to the first.
TEST(VeltoWindows, AFileOpenedFromAWindowOpensInThatWindow) {
    App app;
    QTemporaryDir dir;
    makeDatabase(dir.filePath("first.sqlite"));
    makeDatabase(dir.filePath("front.sqlite"));
    app.model.openSQLiteFile(dir.filePath("first.sqlite"), QStringLiteral("first"));
    WorkspaceWindow* first = app.connectedWindow("first");
    ASSERT_TRUE(first);
    app.model.openSQLiteFile(dir.filePath("front.sqlite"), QStringLiteral("front"));
    WorkspaceWindow* front = app.connectedWindow("front");
    ASSERT_TRUE(front);

    enum class Way { key, menu };
    const struct {
        const char* name;
        Way way;
        const char* file;
    } rows[] = {{"Ctrl+O", Way::key, "by-key.sql"}, {"File ▸ Open…", Way::menu, "by-menu.sql"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(row.file);
        QFile sql(path);
        ASSERT_TRUE(sql.open(QIODevice::WriteOnly));
        sql.write("select 1;\n");
        sql.close();
        const QStringList firstBefore = tabTitles(*first);
        // Offscreen, the closed panel stays the active window until told otherwise.
        front->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(front));
        if (row.way == Way::key) {
            QTest::keyClick(front, Qt::Key_O, Qt::ControlModifier);
        } else {
            QAction* open = nullptr;
            for (QAction* menu : front->menuBar()->actions()) {
                for (QAction* item : menu->menu() ? menu->menu()->actions() : QList<QAction*>{}) {
                    if (item->text().remove(u'&') == u"Open…") {
                        open = item;
                    }
                }
            }
            ASSERT_TRUE(open) << "the window's File menu has Open…";
            open->trigger();
        }
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = shownFileDialog()) != nullptr; }))
            << "an open panel";
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
        ASSERT_TRUE(waitUntil([&] { return tabTitles(*front).join(u' ').contains(row.file); }))
            << "in the front window: " << tabTitles(*front).join(", ").toStdString();
        EXPECT_EQ(tabTitles(*first), firstBefore) << "nothing reached the first window";
    }
    closeAll(app);
}

// File ▸ Open… started on the filter "SQLite3 database (*.sqlite3)": neither .sql files nor
// .db databases were listed until the user found the filter menu, though the panel asks for
// SQLite databases or SQL files.
TEST(VeltoWindows, FileOpenStartsOnAFilterThatListsEverythingItOpens) {
    App app;
    QTemporaryDir dir;
    makeDatabase(dir.filePath("shown.sqlite"));
    app.model.openSQLiteFile(dir.filePath("shown.sqlite"), QStringLiteral("shown"));
    WorkspaceWindow* window = app.connectedWindow("shown");
    ASSERT_TRUE(window);
    QTemporaryDir files;
    const QStringList names = {"a.sql", "b.db", "c.sqlite", "d.sqlite3", "e.db3", "f.txt"};
    for (const QString& name : names) {
        QFile file(files.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QAction* open = nullptr;
    for (QAction* menu : window->menuBar()->actions()) {
        for (QAction* item : menu->menu() ? menu->menu()->actions() : QList<QAction*>{}) {
            if (item->text().remove(u'&') == u"Open…") {
                open = item;
            }
        }
    }
    ASSERT_TRUE(open);
    open->trigger();
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = shownFileDialog()) != nullptr; }));
    const QString filter = dialog->selectedNameFilter();
    for (const char* pattern :
         {"*.sql", "*.db", "*.sqlite", "*.sqlite3", "*.db3", "*.s3db", "*.sl3", "*.txt"}) {
        EXPECT_TRUE(filter.contains(QString::fromLatin1(pattern) + u' ') ||
                    filter.contains(QString::fromLatin1(pattern) + u')'))
            << pattern << " in " << filter.toStdString();
    }
    // And the panel lists them, in the folder it shows.
    dialog->setDirectory(files.path());
    auto* list = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
    ASSERT_TRUE(list);
    QStringList listed;
    EXPECT_TRUE(waitUntil([&] {
        listed.clear();
        for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
            listed << list->model()->index(row, 0, list->rootIndex()).data().toString();
        }
        return listed.size() == names.size();
    })) << listed.join(", ").toStdString();
    dialog->grab().save(shotsFolder() + QStringLiteral("/file-open-panel.png"));
    dialog->reject();
    closeAll(app);
}

// Edit Connection… in a connection's popover did nothing while the welcome window was
// closed: the request waited until that window was opened by other means.
TEST(VeltoWindows, EditConnectionFromAWorkspaceOpensTheEditorAtOnce) {
    App app;
    QTemporaryDir dir;
    makeDatabase(dir.filePath("edited.sqlite"));
    app.model.openSQLiteFile(dir.filePath("edited.sqlite"), QStringLiteral("edited"));
    WorkspaceWindow* window = app.connectedWindow("edited");
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([] { return welcomeWindow() == nullptr; }))
        << "the welcome window closed";
    auto* capsule = window->findChild<ConnectionCapsule*>();
    ASSERT_TRUE(capsule);
    capsule->setShowDetails(true);
    ASSERT_TRUE(capsule->details());
    QPushButton* edit = nullptr;
    for (auto* button : capsule->details()->findChildren<QPushButton*>()) {
        if (button->text().remove(u'&') == u"Edit Connection…") {
            edit = button;
        }
    }
    ASSERT_TRUE(edit);
    edit->click();
    WelcomeWindow* welcome = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (welcome = welcomeWindow()) && welcome->editor(); }, 3000))
        << "the editor opened";
    EXPECT_EQ(welcome->editor()->field("name")->text(), "edited");
    EXPECT_TRUE(welcome->editor()->isVisible());
    welcome->editor()->grab().save(shotsFolder() +
                                   QStringLiteral("/edit-connection-from-workspace.png"));
    welcome->editor()->reject();
    closeAll(app);
}

// The alert that the first file's connection wasn't saved went with the welcome window that
// the file's new window closed: only the log said it.
TEST(VeltoWindows, AFailedSaveOfAFilesConnectionIsSaidInItsWindow) {
    App app;
    ASSERT_TRUE(waitUntil([] { return welcomeWindow() != nullptr; }));
    QTemporaryDir dir;
    const QString database = dir.filePath("shop6.sqlite");
    makeDatabase(database);
    // A connections file that is a link to nothing is never written through.
    const QString file = app.model.store().fileURL();
    const QString kept = file + QStringLiteral(".kept");
    QFile::remove(kept);
    QFile::rename(file, kept);
    QDir().mkpath(QFileInfo(file).path());
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere.json"), file));
    app.delegate.openFiles({database});
    WorkspaceWindow* window = nullptr;
    waitUntil([&] {
        for (QWidget* w : app.scenes.windows()) {
            auto* workspace = qobject_cast<WorkspaceWindow*>(w);
            if (workspace && workspace->session() &&
                workspace->session()->profile().displayName() == u"shop6.sqlite") {
                window = workspace;
            }
        }
        return window != nullptr;
    });
    QMessageBox* box = nullptr;
    waitUntil([&] { return (box = shownBox()) != nullptr; }, 2000);
    QFile::remove(file);
    QFile::rename(kept, file);
    ASSERT_TRUE(window);
    ASSERT_TRUE(box) << "nothing was said";
    EXPECT_EQ(box->text(), "“shop6.sqlite” wasn’t added to the saved connections");
    EXPECT_TRUE(box->informativeText().endsWith("It opens for this session only."))
        << box->informativeText().toStdString();
    EXPECT_EQ(box->parentWidget() ? box->parentWidget()->window() : nullptr, window)
        << "over the file's window";
    EXPECT_TRUE(waitUntil([] { return welcomeWindow() == nullptr; }));
    QTest::qWait(50);
    EXPECT_TRUE(box->isVisible()) << "it stays when the welcome window goes";
    box->grab().save(shotsFolder() + QStringLiteral("/file-connection-not-saved.png"));
    box->close();
    closeAll(app);
}

// A database given at launch that couldn't be read was taken for an SQL file ("Connect to a
// database to open “u.sqlite”"). Root reads a chmod 000 file, so the rows also hold a file
// that nobody can read: the kernel's write-only /proc/self/clear_refs.
TEST(VeltoWindows, ADatabaseThatCantBeReadIsSaidToBeUnreadable) {
    App app;
    QTemporaryDir dir;
    const QString locked = dir.filePath("u.sqlite");
    makeDatabase(locked);
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    struct Row {
        const char* name;
        QString path;
        QString said;
    };
    QList<Row> rows{{"write-only to everyone", QStringLiteral("/proc/self/clear_refs"),
                     QStringLiteral("“clear_refs” can’t be read: Invalid argument.")}};
    if (::geteuid() != 0) {
        rows.append(
            {"chmod 000", locked, QStringLiteral("“u.sqlite” can’t be read: Permission denied.")});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        app.delegate.openFiles({row.path});
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (box = shownBox()) != nullptr; }, 2000));
        EXPECT_EQ(box->text(), "A file couldn’t be opened");
        EXPECT_EQ(box->informativeText(), row.said);
        box->grab().save(shotsFolder() + QStringLiteral("/unreadable-launch-file.png"));
        box->close();
        QTest::qWait(20);
    }
    closeAll(app);
}

namespace {

QueryEditorView* shownQueryView(QWidget* window) {
    for (auto* view : window->findChildren<QueryEditorView*>()) {
        if (view->isVisible()) {
            return view;
        }
    }
    return nullptr;
}

// A new query tab with the statement typed into its editor and run (Run Statement); its
// model once the run is done.
QueryEditorModel* runInNewTab(WorkspaceWindow* window, const QString& sql) {
    const auto tab = window->workspace()->newQueryTab(QString());
    if (!tab) {
        ADD_FAILURE() << "no new tab";
        return nullptr;
    }
    QueryEditorView* view = nullptr;
    if (!waitUntil([&] {
            view = shownQueryView(window);
            return view && &view->model() == tab.get();
        })) {
        ADD_FAILURE() << "the new tab's editor isn't shown";
        return nullptr;
    }
    view->editor()->textView()->setFocus();
    QTest::keyClicks(view->editor()->textView(), sql);
    tab->run(false);
    if (!waitUntil([&] { return !tab->runs().isEmpty() && !tab->isRunning(); })) {
        ADD_FAILURE() << "the run didn't end: " << tab->runs().size() << " runs, running "
                      << tab->isRunning() << ", text “"
                      << view->editor()->textView()->toPlainText().toStdString() << "”";
        return nullptr;
    }
    return tab.get();
}

// A window on the saved profile `p` (its password given), after `USE other`, and a new tab's
// `askCurrent` ("select database()"): the title, the toolbar and the details name `other`,
// and the profile's name again after `USE` of the profile's database. `shot` names the
// snapshots; `useForm` writes the USE of a name (%1).
void expectTheWindowFollowsUse(ConnectionProfile p, const QString& password, const QString& other,
                               const QString& askCurrent, const QString& shot,
                               const QString& useForm = QStringLiteral("USE %1")) {
    App app;
    p.id = QUuid::createUuid();
    p.sslMode = PGConnectionConfig::SSLMode::disable;
    p.readOnlyOverride = false;
    p.passwordStorage = PasswordStorage::askEveryTime;
    p.createdAt = QDateTime::currentDateTimeUtc();
    app.model.store().upsert(p, std::nullopt);
    app.model.storePromptedPassword(password, p.id, false);
    app.model.openWorkspace(p.id);
    WorkspaceWindow* window = app.connectedWindow(p.name);
    ASSERT_TRUE(window);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* capsule = window->findChild<ConnectionCapsule*>();
    ASSERT_TRUE(capsule);
    EXPECT_EQ(window->windowTitle(), p.name);

    ASSERT_TRUE(runInNewTab(window, useForm.arg(other)));
    const QString moved = p.name + QStringLiteral(" · ") + other;
    EXPECT_TRUE(waitUntil([&] { return window->windowTitle() == moved; }))
        << window->windowTitle().toStdString();
    EXPECT_EQ(capsule->nameText(), moved);
    capsule->setShowDetails(true);
    ASSERT_TRUE(capsule->details());
    QStringList shown;
    for (auto* label : capsule->details()->findChildren<QLabel*>()) {
        shown << label->text();
    }
    EXPECT_TRUE(shown.contains(other)) << shown.join(" | ").toStdString();
    window->grab().save(shotsFolder() + QStringLiteral("/%1.png").arg(shot));
    capsule->details()->grab().save(shotsFolder() + QStringLiteral("/%1-details.png").arg(shot));
    capsule->setShowDetails(false);

    // What the title says is where another tab's statement goes.
    QueryEditorModel* asked = runInNewTab(window, askCurrent);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->runs()[0]->valueText(0, 0), other);

    // Back in the profile's database, the title is the connection's name again.
    ASSERT_TRUE(runInNewTab(window, "USE " + p.database));
    EXPECT_TRUE(waitUntil([&] { return window->windowTitle() == p.name; }))
        << window->windowTitle().toStdString();
    EXPECT_EQ(capsule->nameText(), p.name);
    closeAll(app);
}

} // namespace

// After `USE other` the window still named its first database while every unqualified
// statement of every tab went to the other: the title and toolbar now say where they go.
TEST(VeltoWindows, AfterUseTheWindowNamesTheDatabaseItsStatementsRunIn) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_MARIADB_HOST");
    ConnectionProfile p;
    p.name = velto::test::uniqueName("shop");
    p.setEngine(DatabaseEngine::mysql);
    p.host = host;
    p.port = velto::test::env("VELTO_TEST_MARIADB_PORT").value_or(QString()).toInt();
    p.user = velto::test::env("VELTO_TEST_MARIADB_USER").value_or(QString());
    p.database = velto::test::env("VELTO_TEST_MARIADB_DATABASE").value_or(QString());
    expectTheWindowFollowsUse(p,
                              velto::test::env("VELTO_TEST_MARIADB_PASSWORD").value_or(QString()),
                              QStringLiteral("information_schema"),
                              QStringLiteral("select database()"), QStringLiteral("after-use"));
}

// A USE inside an executable comment, which the server runs, was never sent; sent, it moved
// the statements while the window went on naming its first database.
TEST(VeltoWindows, AfterAUseInAnExecutableCommentTheWindowNamesItsDatabase) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_MARIADB_HOST");
    ConnectionProfile p;
    p.name = velto::test::uniqueName("shop");
    p.setEngine(DatabaseEngine::mysql);
    p.host = host;
    p.port = velto::test::env("VELTO_TEST_MARIADB_PORT").value_or(QString()).toInt();
    p.user = velto::test::env("VELTO_TEST_MARIADB_USER").value_or(QString());
    p.database = velto::test::env("VELTO_TEST_MARIADB_DATABASE").value_or(QString());
    expectTheWindowFollowsUse(
        p, velto::test::env("VELTO_TEST_MARIADB_PASSWORD").value_or(QString()),
        QStringLiteral("information_schema"), QStringLiteral("select database()"),
        QStringLiteral("after-executable-use"), QStringLiteral("/*!40000 USE %1 */;"));
}

// The same in a SQL Server window: it kept naming its first database after `USE other`. No
// SQL Server runs here: the window signs in to the scripted TDS peer (tds_peer.py), which
// keeps its session's database across USE and answers DB_NAME() with it.
TEST(VeltoWindows, AfterUseTheSQLServerWindowNamesTheDatabaseItsStatementsRunIn) {
    QFile replies(QStringLiteral(VELTO_SOURCE_DIR
                                 "/VeltoCore/catalog/tests/data/mssql_catalog_replies.json"));
    ASSERT_TRUE(replies.open(QIODevice::ReadOnly));
    velto::test::TDSPeer peer(QJsonObject{
        {"catalog", QJsonDocument::fromJson(replies.readAll()).array()}, {"database", "shop"}});
    ConnectionProfile p;
    p.name = velto::test::uniqueName("sales");
    p.setEngine(DatabaseEngine::mssql);
    p.host = QStringLiteral("127.0.0.1");
    p.port = peer.port();
    p.user = QStringLiteral("sa");
    p.database = QStringLiteral("shop");
    expectTheWindowFollowsUse(p, QStringLiteral("secret"), QStringLiteral("staging"),
                              QStringLiteral("SELECT DB_NAME()"),
                              QStringLiteral("after-use-sql-server"));
}

namespace {

// A saved profile `p` of the app (no password when `password` is empty), opened in a window
// whose session has connected.
WorkspaceWindow* openSaved(App& app, ConnectionProfile& p, const QString& password) {
    p.id = QUuid::createUuid();
    p.sslMode = PGConnectionConfig::SSLMode::disable;
    p.passwordStorage = password.isEmpty() ? PasswordStorage::none : PasswordStorage::askEveryTime;
    p.createdAt = QDateTime::currentDateTimeUtc();
    app.model.store().upsert(p, std::nullopt);
    if (!password.isEmpty()) {
        app.model.storePromptedPassword(password, p.id, false);
    }
    app.model.openWorkspace(p.id);
    WorkspaceWindow* window = app.connectedWindow(p.name);
    if (window) {
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window)) {
            ADD_FAILURE() << "the window didn't become active";
        }
    }
    return window;
}

// Run All of `text` in a new tab; its model once the run is over.
QueryEditorModel* runAllInNewTab(WorkspaceWindow* window, const QString& text) {
    const auto tab = window->workspace()->newQueryTab(text);
    if (!tab) {
        ADD_FAILURE() << "no new tab";
        return nullptr;
    }
    if (!waitUntil([&] { return shownQueryView(window) != nullptr; })) {
        ADD_FAILURE() << "the new tab's editor isn't shown";
        return nullptr;
    }
    tab->run(true);
    if (!waitUntil([&] { return !tab->runs().isEmpty() && !tab->isRunning(); })) {
        ADD_FAILURE() << "the run didn't end";
        return nullptr;
    }
    return tab.get();
}

} // namespace

// After Run All of `use other` / `db.c.find()` the session stayed in `other`, as the mongo
// shell's does, while the title and toolbar kept naming `app`: the window didn't follow the
// shell's database. No MongoDB runs here: the window signs in to the scripted OP_MSG peer
// (mongo_peer.py), whose log says which database each command went to.
TEST(VeltoWindows, AfterUseTheMongoDBWindowNamesTheDatabaseItsStatementsRunIn) {
    velto::test::MongoPeer peer(
        QJsonObject{{"collections", QJsonObject{{"app.c", 1}, {"other.c", 2}}}});
    App app;
    ConnectionProfile p;
    p.name = velto::test::uniqueName("documents");
    p.setEngine(DatabaseEngine::mongodb);
    p.host = QStringLiteral("127.0.0.1");
    p.port = peer.port();
    p.database = QStringLiteral("app");
    WorkspaceWindow* window = openSaved(app, p, QString());
    ASSERT_TRUE(window);
    auto* capsule = window->findChild<ConnectionCapsule*>();
    ASSERT_TRUE(capsule);
    EXPECT_EQ(window->windowTitle(), p.name);

    QueryEditorModel* tab = runAllInNewTab(window, QStringLiteral("use other\ndb.c.find()"));
    ASSERT_TRUE(tab);
    const QString moved = p.name + QStringLiteral(" · other");
    EXPECT_TRUE(waitUntil([&] { return window->windowTitle() == moved; }))
        << window->windowTitle().toStdString();
    EXPECT_EQ(capsule->nameText(), moved);
    // Completion offers the collections of the database the statements go to.
    EXPECT_EQ(tab->completionDatabase(), QStringLiteral("other"));
    window->grab().save(shotsFolder() + QStringLiteral("/after-use-mongodb.png"));
    capsule->setShowDetails(true);
    ASSERT_TRUE(capsule->details());
    QStringList details;
    for (auto* label : capsule->details()->findChildren<QLabel*>()) {
        details << label->text();
    }
    EXPECT_TRUE(details.contains(QStringLiteral("other"))) << details.join(" | ").toStdString();
    capsule->details()->grab().save(shotsFolder() +
                                    QStringLiteral("/after-use-mongodb-details.png"));
    capsule->setShowDetails(false);

    // What the title says is where another tab's statement goes.
    ASSERT_TRUE(runAllInNewTab(window, QStringLiteral("db.c.find()")));
    const QList<QJsonObject> finds = peer.commands(QStringLiteral("find"));
    ASSERT_GE(finds.size(), 2);
    EXPECT_EQ(finds.last()[QStringLiteral("db")].toString(), QStringLiteral("other"));

    ASSERT_TRUE(runAllInNewTab(window, QStringLiteral("use app")));
    EXPECT_TRUE(waitUntil([&] { return window->windowTitle() == p.name; }))
        << window->windowTitle().toStdString();
    EXPECT_EQ(capsule->nameText(), p.name);
    closeAll(app);
}

// A production PostgreSQL window, Read-only, ran `begin` / `set U&"transaction\005fread\005fonly"
// = off` / `insert` / `commit` with four ✓ and the row written while the toolbar said
// "Read-only". Now the run stops at the statement that turned the mode off, and says so.
TEST(VeltoWindows, ALockedWindowNamesTheStatementThatTurnedReadOnlyModeOff) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    App app;
    ConnectionProfile p;
    p.name = velto::test::uniqueName("ledger");
    p.host = host;
    p.port = velto::test::env("VELTO_TEST_PG_PORT").value_or(QString()).toInt();
    p.user = velto::test::env("VELTO_TEST_PG_USER").value_or(QString());
    p.database = velto::test::env("VELTO_TEST_PG_DATABASE").value_or(QString());
    p.environment = ConnectionEnvironment::production;
    WorkspaceWindow* window =
        openSaved(app, p, velto::test::env("VELTO_TEST_PG_PASSWORD").value_or(QString()));
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->session()->isReadOnly());
    const QString table = velto::test::uniqueName("velto_lock_window");
    QueryEditorModel* tab = runAllInNewTab(
        window, "begin;\nset U&\"transaction\\005fread\\005fonly\" = off;\ninsert into " + table +
                    " values (50, 'bypass');\ncommit;");
    ASSERT_TRUE(tab);
    ASSERT_EQ(tab->runs().size(), 4);
    ASSERT_TRUE(tab->runs()[1]->status().error);
    const QString message = tab->runs()[1]->status().error->message;
    EXPECT_TRUE(message.startsWith(
        QString::fromUtf8("“set U&\"transaction\\005fread\\005fonly\" = off” turned off")))
        << message.toStdString();
    EXPECT_TRUE(window->session()->isReadOnly());
    // The window shows the failure where the statement's result would be.
    QStringList shown;
    EXPECT_TRUE(waitUntil([&] {
        shown.clear();
        for (auto* label : window->findChildren<QLabel*>()) {
            if (label->isVisible()) {
                shown << label->text();
            }
        }
        return shown.join(u'\n').contains(QString::fromUtf8("turned off this connection’s"));
    })) << shown.join(" | ").toStdString();
    window->grab().save(shotsFolder() + QStringLiteral("/read-only-lifted.png"));
    // Roomier, where the message has its width.
    window->resize(1280, 800);
    QTest::qWait(100);
    window->grab().save(shotsFolder() + QStringLiteral("/read-only-lifted-wide.png"));
    closeAll(app);
}

// A SQL Server batch whose USE came after another statement (`PRINT 'moving'; USE staging`)
// moved the session while the window kept its old name: it looked for USE as the text's first
// word. It takes the database the server reported (the database ENVCHANGE) now. The window
// signs in to the scripted TDS peer (tds_peer.py), which moves its session's database so.
TEST(VeltoWindows, ABatchThatMovesTheSQLServerSessionAfterAnotherStatementIsFollowed) {
    QFile replies(QStringLiteral(VELTO_SOURCE_DIR
                                 "/VeltoCore/catalog/tests/data/mssql_catalog_replies.json"));
    ASSERT_TRUE(replies.open(QIODevice::ReadOnly));
    velto::test::TDSPeer peer(QJsonObject{
        {"catalog", QJsonDocument::fromJson(replies.readAll()).array()}, {"database", "shop"}});
    App app;
    ConnectionProfile p;
    p.name = velto::test::uniqueName("sales");
    p.setEngine(DatabaseEngine::mssql);
    p.host = QStringLiteral("127.0.0.1");
    p.port = peer.port();
    p.user = QStringLiteral("sa");
    p.readOnlyOverride = false;
    WorkspaceWindow* window = openSaved(app, p, QStringLiteral("secret"));
    ASSERT_TRUE(window);
    // The profile names no database: the session opens in the login's default ("shop"),
    // which is no move.
    ASSERT_TRUE(runAllInNewTab(window, QStringLiteral("PRINT 'hello'")));
    QTest::qWait(100);
    EXPECT_EQ(window->windowTitle(), p.name);
    ASSERT_TRUE(runAllInNewTab(window, QStringLiteral("PRINT 'moving'; USE staging")));
    const QString moved = p.name + QStringLiteral(" · staging");
    EXPECT_TRUE(waitUntil([&] { return window->windowTitle() == moved; }))
        << window->windowTitle().toStdString();
    auto* capsule = window->findChild<ConnectionCapsule*>();
    ASSERT_TRUE(capsule);
    EXPECT_EQ(capsule->nameText(), moved);
    closeAll(app);
}

TEST(VeltoWindows, TheShortcutsAndWhatsNewWindowsFitTheirScreen) {
    // The Keyboard Shortcuts window was a fixed 560 x 680 and What's New a fixed 500 x 700:
    // on a 600 px screen their lower parts (What's New's Continue among them) were out of reach.
    if (!test::inScreenChild()) {
        for (const QSize size : {QSize(1024, 600), QSize(1280, 800)}) {
            test::runOnScreen("VeltoWindows.TheShortcutsAndWhatsNewWindowsFitTheirScreen", size);
        }
        return;
    }
    App app;
    for (const char* id : {"shortcuts", "whatsNew"}) {
        SCOPED_TRACE(id);
        app.scenes.openWindow(QString::fromLatin1(id));
        QWidget* window = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget* w : app.scenes.windows()) {
                if (w->objectName() == QLatin1String(id) && w->isVisible()) {
                    window = w;
                }
            }
            return window != nullptr;
        }));
        QTest::qWait(50);
        const QRect free = window->screen()->availableGeometry();
        EXPECT_TRUE(free.contains(window->frameGeometry()))
            << window->frameGeometry().y() << "+" << window->frameGeometry().height() << " of "
            << free.height();
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            if (button->isVisible()) {
                const QRect shown(button->mapToGlobal(QPoint(0, 0)), button->size());
                EXPECT_TRUE(free.contains(shown)) << button->text().toStdString();
            }
        }
        if (free.height() >= 800 && QLatin1String(id) == QLatin1String("shortcuts")) {
            EXPECT_EQ(window->size(), QSize(560, 680)) << "its own size where it fits";
        }
        EXPECT_TRUE(window->grab().save(
            shotsFolder() +
            QStringLiteral("/%1-%2.png").arg(QLatin1String(id)).arg(free.height())));
        window->close();
    }
}
