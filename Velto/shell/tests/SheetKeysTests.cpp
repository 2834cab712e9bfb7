// A workspace window's sheets, menus and panes from the keyboard, in this process with the
// program's own scenes: the import sheet's Tab order and names, the sidebar's and the
// popover's access keys, where a new window puts the keys, and on a database of its own on the
// PostgreSQL test server the backup and restore sheets' Return and keys, the Roles and Health
// panes' names and the lock-wait link's access key.
// Snapshots: snapshots/app/sidebar-menu.png.

#include "Velto/backup/BackupSheet.h"
#include "Velto/backup/RestoreSheet.h"
#include "Velto/monitor/ActivityMonitorModel.h"
#include "Velto/monitor/HealthCheckView.h"
#include "Velto/monitor/HealthFindingDetail.h"
#include "Velto/query/LockWaitNotice.h"
#include "Velto/query/QueryEditorModel.h"
#include "Velto/roles/PrincipalDetail.h"
#include "Velto/shell/tests/AppTestSupport.h"
#include "Velto/shell/tests/KeyWalk.h"
#include "Velto/transfer/ImportCSVSheet.h"
#include "Velto/transfer/ImportCSVSheetModel.h"
#include "Velto/workspace/CatalogSidebar.h"
#include "Velto/workspace/ConnectionCapsule.h"
#include "Velto/workspace/EmptyWorkspacePage.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceTab.h"
#include "Velto/workspace/WorkspaceToolbar.h"
#include "Velto/workspace/WorkspaceView.h"
#include "Velto/workspace/WorkspaceWindow.h"
#include "VeltoUI/style/AccessKeys.h"
#include "testsupport/ActiveWindow.h"
#include "testsupport/TestEnv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace velto;
using velto::test::App;
using velto::test::describe;
using velto::test::keyTarget;
using velto::test::readerName;
using velto::test::tabRound;
using velto::test::waitUntil;

namespace {

QString snapshotPath(const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/app");
    QDir().mkpath(dir);
    return dir + u'/' + name;
}

/// Runs the item of the window's menu bar as its menu would.
void runMenuItem(WorkspaceWindow& window, const QString& menuTitle, const QString& item) {
    for (QAction* title : window.menuBar()->actions()) {
        QMenu* menu = title->menu();
        if (!menu || title->text().remove(u'&') != menuTitle) {
            continue;
        }
        emit menu->aboutToShow(); // fills it, as opening it would
        for (QAction* a : menu->actions()) {
            if (a->text().remove(u'&') == item) {
                ASSERT_TRUE(a->isEnabled()) << item.toStdString();
                a->trigger();
                return;
            }
        }
    }
    FAIL() << "no item " << item.toStdString();
}

template <typename Sheet>
Sheet* shownSheet() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* sheet = qobject_cast<Sheet*>(w); sheet && sheet->isVisible()) {
            return sheet;
        }
    }
    return nullptr;
}

/// The visible widgets of that type in the window now (by their C++ type: not every view
/// declares itself to Qt's meta-objects).
template <typename Part>
QList<Part*> shownParts(QWidget& window) {
    QList<Part*> found;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (auto* part = dynamic_cast<Part*>(w); part && part->isVisible()) {
            found << part;
        }
    }
    return found;
}

/// The visible widget of that type in the window, once there is one.
template <typename Part>
Part* shownPart(QWidget& window) {
    Part* found = nullptr;
    waitUntil([&] {
        const QList<Part*> parts = shownParts<Part>(window);
        found = parts.isEmpty() ? nullptr : parts.last();
        return found != nullptr;
    });
    return found;
}

/// The names a reader reads for the stops of Tab's round from `first`, and those that read none.
QStringList namesRound(QWidget& first, QStringList* nameless) {
    first.setFocus(Qt::TabFocusReason);
    QStringList names{readerName(&first)};
    for (QWidget* w : tabRound()) {
        names << readerName(w).remove(u'&');
        if (readerName(w).isEmpty()) {
            *nameless << describe(w);
        }
    }
    return names;
}

} // namespace

TEST(VeltoSheetKeys, TheImportSheetsMappingIsNamedAndComesBetweenTheDelimiterAndTheButtons) {
    // The mapping was a nameless Tab stop, and its drop-downs, made once a file was read,
    // came after Cancel and Import.
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    const auto artists = window->session()->catalog()->relationNamed("main", "artists");
    ASSERT_TRUE(artists);
    ASSERT_TRUE(window->workspace()->openTable(*artists, true));
    ASSERT_TRUE(waitUntil([&] { return window->workspace()->selectedTab()->table() != nullptr; }));
    runMenuItem(*window, QStringLiteral("Table"), QStringLiteral("Import CSV…"));
    ImportCSVSheet* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = shownSheet<ImportCSVSheet>()) != nullptr; }));
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("artists.csv"));
    {
        QFile file(csv);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("ArtistId,Name\n9001,Keys Only\n");
    }
    sheet->model()->chooseFile(csv);
    QList<QComboBox*> pickers;
    ASSERT_TRUE(waitUntil([&] {
        pickers.clear();
        for (QComboBox* c : sheet->findChildren<QComboBox*>()) {
            if (c->isVisible() && c->accessibleName().startsWith(QStringLiteral("Column for"))) {
                pickers << c;
            }
        }
        return pickers.size() == 2;
    }));
    ASSERT_TRUE(velto::test::showActive(*sheet));
    QPushButton* choose = nullptr;
    for (QPushButton* b : sheet->findChildren<QPushButton*>()) {
        if (b->text().remove(u'&').startsWith(QStringLiteral("Choose"))) {
            choose = b;
        }
    }
    ASSERT_TRUE(choose);
    QStringList nameless;
    const QStringList names = namesRound(*choose, &nameless);
    EXPECT_TRUE(nameless.isEmpty()) << nameless.join(", ").toStdString();
    EXPECT_EQ(names.join(u'|').toStdString(),
              "Choose Another…|First line has column names|Delimiter|Column for ArtistId|"
              "Column for Name|Cancel|Import");
    sheet->reject();
    window->close();
}

TEST(VeltoSheetKeys, TheSidebarsMenuOpensFromTheKeysWithItsAccessKeys) {
    // The sidebar's context menu drew no access key.
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    CatalogSidebar* sidebar = window->findChild<WorkspaceView*>()->sidebar();
    QTreeWidget* tree = sidebar->tree();
    QTreeWidgetItem* artists = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        const auto found =
            tree->findItems(QStringLiteral("artists"), Qt::MatchExactly | Qt::MatchRecursive);
        artists = found.isEmpty() ? nullptr : found.first();
        return artists != nullptr;
    }));
    tree->setFocus(Qt::TabFocusReason);
    tree->setCurrentItem(artists);
    // The menu key as the desktop's platform hands it on (the offscreen one has no keyboard
    // of its own): a context menu by the keys at the focused widget's cursor, here the row.
    const QPoint at = tree->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, at, tree->mapToGlobal(at));
    QApplication::sendEvent(tree, &menuKey);
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
    QSet<QChar> keys;
    int items = 0;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            continue;
        }
        ++items;
        const std::optional<QChar> key = AccessKeys::markedKey(a->text());
        EXPECT_TRUE(key) << a->text().toStdString();
        if (key) {
            EXPECT_FALSE(keys.contains(*key)) << a->text().toStdString();
            keys.insert(*key);
        }
    }
    EXPECT_GT(items, 3) << "the menu of the table the keys are on";
    EXPECT_TRUE(menu->grab().save(snapshotPath(QStringLiteral("sidebar-menu.png"))));
    menu->close();
    window->close();
}

TEST(VeltoSheetKeys, ThePopoversBeginHasAnAccessKey) {
    // The connection popover's Begin had none, its other buttons had theirs.
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    ConnectionCapsule* capsule = window->findChild<WorkspaceView*>()->toolbar()->capsule();
    capsule->setShowDetails(true);
    ASSERT_TRUE(waitUntil([&] { return capsule->details() && capsule->details()->isVisible(); }));
    QPushButton* begin = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QPushButton* b : capsule->details()->findChildren<QPushButton*>()) {
            if (b->isVisible() && b->text().remove(u'&') == u"Begin" &&
                AccessKeys::markedKey(b->text())) {
                begin = b;
            }
        }
        return begin != nullptr;
    })) << "Begin is keyed";
    const QChar key = *AccessKeys::markedKey(begin->text());
    // The button's menu runs a loop of its own until it closes: it is looked at from there.
    bool opened = false;
    QTimer::singleShot(300, begin, [&] {
        if (QMenu* menu = begin->menu(); menu && menu->isVisible()) {
            opened = true;
            menu->close();
        }
    });
    QTest::keyClick(keyTarget(), Qt::Key(key.toUpper().unicode()), Qt::AltModifier);
    EXPECT_TRUE(waitUntil([&] { return opened; }, 2000))
        << "Alt+" << QString(key).toStdString() << " opens its levels";
    capsule->setShowDetails(false);
    window->close();
}

TEST(VeltoSheetKeys, ANewWorkspaceGivesTheKeysToTheRowAUserStartsWith) {
    // A new window focused no control until the first Tab.
    App app;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("keys-start.sqlite"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    app.model.openSQLiteFile(path, QStringLiteral("keys-start"));
    WorkspaceWindow* window = app.connectedWindow(QStringLiteral("keys-start"));
    ASSERT_TRUE(window);
    ASSERT_TRUE(velto::test::showActive(*window));
    ASSERT_TRUE(window->workspace()->tabs().isEmpty());
    EmptyWorkspacePage* page = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        page = window->findChild<WorkspaceView*>()->emptyPage();
        return page && page->isVisible() && !page->rowTitles().isEmpty();
    }));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != nullptr; }))
        << "the keys are nowhere";
    auto* row = qobject_cast<QPushButton*>(QApplication::focusWidget());
    ASSERT_TRUE(row && page->isAncestorOf(row))
        << describe(QApplication::focusWidget()).toStdString();
    EXPECT_EQ(row->property("title").toString().toStdString(),
              page->rowTitles().first().toStdString());
    window->close();
}

// ---- On a database of its own on the PostgreSQL test server ----

namespace {

class PostgresKeys : public ::testing::Test {
protected:
    void SetUp() override {
        const auto host = velto::test::env("VELTO_TEST_PG_HOST");
        const auto port = velto::test::env("VELTO_TEST_PG_PORT");
        const auto user = velto::test::env("VELTO_TEST_PG_USER");
        const auto database = velto::test::env("VELTO_TEST_PG_DATABASE");
        if (!host || !port || !user || !database) {
            if (velto::test::inCI()) {
                FAIL() << "VELTO_TEST_PG_* is not set: the test server did not start";
            }
            GTEST_SKIP() << "VELTO_TEST_PG_* is not set; run scripts/test-servers start";
        }
        m_password = velto::test::env("VELTO_TEST_PG_PASSWORD").value_or(QString());
        m_host = *host;
        m_port = *port;
        m_user = *user;
        m_server = *database;
        // Each test's own: the runs of a test program go side by side.
        m_database =
            QStringLiteral("keys_") + QUuid::createUuid().toString(QUuid::Id128).left(12).toLower();
        psql(m_server, "CREATE DATABASE " + m_database);
        psql(m_database, "CREATE TABLE orders (id int PRIMARY KEY, total int); "
                         "INSERT INTO orders VALUES (1, 10); CREATE TABLE notes (body text)");
        // libpq takes the password from its own variable: the profile keeps none.
        qputenv("PGPASSWORD", m_password.toUtf8());
    }
    void TearDown() override {
        qunsetenv("PGPASSWORD");
        if (!m_database.isEmpty()) {
            psql(m_server, "DROP DATABASE IF EXISTS " + m_database + " WITH (FORCE)");
        }
    }

    void psql(const QString& database, const QString& statement) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSWORD"), m_password);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("psql"), {"-X", "-v", "ON_ERROR_STOP=1", "-h", m_host, "-p", m_port,
                                         "-U", m_user, "-d", database, "-c", statement});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }

    /// Its connected window, active.
    WorkspaceWindow* open(App& app) {
        ConnectionProfile profile;
        profile.id = QUuid::createUuid();
        profile.name = QStringLiteral("Keys %1").arg(profile.id.toString(QUuid::WithoutBraces));
        profile.host = m_host;
        profile.port = m_port.toInt();
        profile.user = m_user;
        profile.database = m_database;
        profile.sslMode = PGConnectionConfig::SSLMode::disable;
        app.model.store().upsert(profile, std::nullopt);
        // For the window's own tools too (pg_dump), which take it from the session.
        app.model.storePromptedPassword(m_password, profile.id, false);
        app.model.openWorkspace(profile.id);
        WorkspaceWindow* window = app.connectedWindow(profile.name);
        if (!window || !velto::test::showActive(*window) ||
            !waitUntil([&] { return window->session()->catalog() != nullptr; })) {
            return nullptr;
        }
        return window;
    }

    QString m_host;
    QString m_port;
    QString m_user;
    QString m_password;
    QString m_server;
    QString m_database;
};

} // namespace

TEST_F(PostgresKeys, ReturnOnRestoresChooseBackupOpensThePanel) {
    // Return on "Choose Backup…" did nothing: the button passed it to Restore, which was off.
    App app;
    WorkspaceWindow* window = open(app);
    ASSERT_TRUE(window);
    runMenuItem(*window, QStringLiteral("File"), QStringLiteral("Restore from Backup…"));
    RestoreSheet* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = shownSheet<RestoreSheet>()) != nullptr; }));
    ASSERT_TRUE(velto::test::showActive(*sheet));
    QPushButton* choose = nullptr;
    for (QPushButton* b : sheet->findChildren<QPushButton*>()) {
        if (b->text().remove(u'&') == u"Choose Backup…") {
            choose = b;
        }
    }
    ASSERT_TRUE(choose);
    choose->setFocus(Qt::TabFocusReason);
    QTest::keyClick(choose, Qt::Key_Return);
    QFileDialog* panel = nullptr;
    EXPECT_TRUE(waitUntil([&] { return (panel = shownSheet<QFileDialog>()) != nullptr; }))
        << "Return chose a backup";
    if (panel) {
        panel->reject();
    }
    ASSERT_TRUE(waitUntil([&] { return !shownSheet<QFileDialog>(); }));
    sheet->reject();
    window->close();
}

TEST_F(PostgresKeys, AfterABackupDoneHasTheKeysAndReturn) {
    // After a backup the keys sat on a schema check box and Return pressed nothing: Back Up…,
    // the default, had gone.
    App app;
    WorkspaceWindow* window = open(app);
    ASSERT_TRUE(window);
    QTest::keyClick(window, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    BackupSheet* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = shownSheet<BackupSheet>()) != nullptr; }));
    ASSERT_TRUE(velto::test::showActive(*sheet));
    // Only some schemas, by the keys: its check boxes show.
    QCheckBox* only = nullptr;
    for (QCheckBox* box : sheet->findChildren<QCheckBox*>()) {
        if (box->text().remove(u'&') == u"Only some schemas") {
            only = box;
        }
    }
    ASSERT_TRUE(only);
    only->setFocus(Qt::TabFocusReason);
    QTest::keyClick(only, Qt::Key_Space);
    ASSERT_TRUE(only->isChecked());
    // Its first schema ticked, by the keys too; Return presses Back Up…, and the panel gets a
    // file.
    QTest::keyClick(only, Qt::Key_Tab);
    auto* schema = qobject_cast<QCheckBox*>(QApplication::focusWidget());
    ASSERT_TRUE(schema) << describe(QApplication::focusWidget()).toStdString();
    if (!schema->isChecked()) {
        QTest::keyClick(schema, Qt::Key_Space);
    }
    QTest::keyClick(schema, Qt::Key_Return);
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (panel = shownSheet<QFileDialog>()) != nullptr; }));
    QTemporaryDir dir;
    panel->selectFile(dir.filePath(QStringLiteral("keys.dump")));
    QMetaObject::invokeMethod(panel, "accept");
    // The window system gives the keys back to the sheet the panel was over.
    ASSERT_TRUE(velto::test::showActive(*sheet));
    ASSERT_TRUE(waitUntil(
        [&] {
            for (QPushButton* b : sheet->findChildren<QPushButton*>()) {
                if (b->isVisible() && b->text().remove(u'&') == u"Show in Files") {
                    return true;
                }
            }
            return false;
        },
        60000))
        << "the backup finished: " << [&] {
               QStringList shown;
               for (QLabel* l : sheet->findChildren<QLabel*>()) {
                   if (l->isVisible() && !l->text().isEmpty()) {
                       shown << l->text();
                   }
               }
               return shown.join(" | ").toStdString();
           }();
    QTest::qWait(50);
    auto* done = qobject_cast<QPushButton*>(QApplication::focusWidget());
    ASSERT_TRUE(done) << describe(QApplication::focusWidget()).toStdString();
    EXPECT_EQ(done->text().remove(u'&').toStdString(), "Done");
    EXPECT_TRUE(done->isDefault());
    QPointer<BackupSheet> open(sheet);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return !open || !open->isVisible(); })) << "Return is Done";
    window->close();
}

TEST_F(PostgresKeys, TheRolesAndHealthDetailPanesAreNamedTabStops) {
    // The Roles pane's detail and the Health pane's detail were Tab stops with no name.
    App app;
    WorkspaceWindow* window = open(app);
    ASSERT_TRUE(window);
    auto* view = window->findChild<WorkspaceView*>();
    QTest::keyClick(window, Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
    PrincipalDetail* role = shownPart<PrincipalDetail>(*window);
    ASSERT_TRUE(role) << "a role's detail shows";
    EXPECT_FALSE(readerName(role).isEmpty());
    QStringList nameless;
    namesRound(*view->toolbar()->capsule(), &nameless);
    EXPECT_TRUE(nameless.isEmpty()) << "roles: " << nameless.join(", ").toStdString();

    runMenuItem(*window, QStringLiteral("Query"), QStringLiteral("Check Database Health"));
    HealthCheckView* health = shownPart<HealthCheckView>(*window);
    ASSERT_TRUE(health);
    FindingDetail* finding = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (finding = health->detail()) && finding->isVisible(); }, 30000))
        << "a finding's detail shows: " << int(HealthCheckView::state(*health->model()));
    EXPECT_EQ(readerName(finding).toStdString(), finding->finding().title.toStdString());
    nameless.clear();
    namesRound(*view->toolbar()->capsule(), &nameless);
    EXPECT_TRUE(nameless.isEmpty()) << "health: " << nameless.join(", ").toStdString();
    window->close();
}

TEST_F(PostgresKeys, TheLockWaitLinksAccessKeyIsALetterAndShowsTheSession) {
    // "Show Session 3548 in Activity" took the 3 of the PID for its access key.
    App app;
    WorkspaceWindow* window = open(app);
    ASSERT_TRUE(window);
    QProcess holder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), m_password);
    holder.setProcessEnvironment(env);
    holder.start(QStringLiteral("psql"),
                 {"-X", "-h", m_host, "-p", m_port, "-U", m_user, "-d", m_database, "-c",
                  "BEGIN; LOCK TABLE orders IN SHARE MODE; SELECT pg_sleep(60)"});
    ASSERT_TRUE(holder.waitForStarted());
    const auto query = window->workspace()->newQueryTab(QStringLiteral("SELECT 1"));
    ASSERT_TRUE(query);
    // Once the holder has its lock, the update waits on it.
    QTest::qWait(1000);
    query->editor().setText(QStringLiteral("UPDATE orders SET total = 11 WHERE id = 1"));
    query->run(true);
    // The running view makes its notice anew as the run goes: the one that shows the link.
    LockWaitNotice* notice = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            notice = nullptr;
            for (LockWaitNotice* n : shownParts<LockWaitNotice>(*window)) {
                if (n->showButton()->isVisible()) {
                    notice = n;
                }
            }
            return notice != nullptr;
        },
        15000));
    // Alt keys the window first, as pressing it does.
    AccessKeys::assign(*window);
    const std::optional<QChar> key = AccessKeys::markedKey(notice->showButton()->text());
    ASSERT_TRUE(key) << notice->showButton()->text().toStdString();
    EXPECT_TRUE(key->isLetter()) << notice->showButton()->text().toStdString();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key->toUpper().unicode()),
                    Qt::AltModifier);
    EXPECT_TRUE(waitUntil([&] {
        const auto tab = window->workspace()->selectedTab();
        return tab && tab->monitor() && !tab->monitor()->selection().isEmpty();
    })) << "Alt+"
        << QString(*key).toStdString() << " showed the session";
    holder.kill();
    holder.waitForFinished();
    query->stop();
    window->close();
}
