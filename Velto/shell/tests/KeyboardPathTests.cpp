// The application from the keyboard, in this process with the program's own scenes: where
// the focus goes after a command, Tab through a workspace window, F6 between its panes, the
// menus' and buttons' access keys and F10, the Window menu's list of windows, the shortcuts
// window's Escape and Ctrl+W, and Ctrl+N's editor keeping the keys.
// Snapshots: snapshots/app/window-menu.png, snapshots/app/access-keys-*.png,
// snapshots/app/view-menu-panes.png, snapshots/app/shortcuts-panes.png,
// snapshots/app/tab-strip-keys.png.

#include "Velto/app/AppModel.h"
#include "Velto/assistant/AssistantModel.h"
#include "Velto/query/QueryEditorModel.h"
#include "Velto/shell/ShortcutsWindow.h"
#include "Velto/shell/tests/AppTestSupport.h"
#include "Velto/shell/tests/KeyWalk.h"
#include "Velto/table/TableBrowserModel.h"
#include "Velto/table/TableBrowserView.h"
#include "Velto/welcome/ConnectionEditor.h"
#include "Velto/workspace/CatalogSidebar.h"
#include "Velto/workspace/ConnectionCapsule.h"
#include "Velto/workspace/PasswordPrompt.h"
#include "Velto/workspace/SSHQuestionSheet.h"
#include "Velto/workspace/TabChip.h"
#include "Velto/workspace/TabStrip.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceTab.h"
#include "Velto/workspace/WorkspaceToolbar.h"
#include "Velto/workspace/WorkspaceView.h"
#include "Velto/workspace/WorkspaceWindow.h"
#include "VeltoCore/ssh/SSHAsker.h"
#include "VeltoCore/structure/SchemaAction.h"
#include "VeltoUI/editor/SQLTextView.h"
#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"
#include "VeltoUI/style/AccessKeys.h"
#include "testsupport/ActiveWindow.h"
#include "testsupport/SSHTestHome.h"
#include "testsupport/TestEnv.h"
#include "testsupport/ViewCheck.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <iostream>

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

QMenu* barMenu(QMenuBar* bar, const QString& title) {
    for (QAction* a : bar->actions()) {
        if (a->menu() && a->text().remove(u'&') == title) {
            return a->menu();
        }
    }
    return nullptr;
}

bool inside(const QWidget* widget, const QWidget* area) {
    return widget && area && (widget == area || area->isAncestorOf(widget));
}

} // namespace

TEST(VeltoKeyboard, FocusGoesToWhatACommandOpenedAndTabGoesThroughEveryPane) {
    // After the palette, after a tab switch, the keys landed on the sidebar's button, and
    // once in the grid Tab never left it.
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    auto* view = window->findChild<WorkspaceView*>();
    ASSERT_TRUE(view);

    // Ctrl+P, the table's name, Return: the table's grid has the keys.
    QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier);
    QWidget* field = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (field = QApplication::focusWidget()) != nullptr; }));
    QTest::keyClicks(field, "artists");
    QTest::keyClick(field, Qt::Key_Return);
    TableBrowserView* table = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        table = nullptr;
        for (auto* t : window->findChildren<TableBrowserView*>()) {
            if (t->isVisible()) {
                table = t;
            }
        }
        return table && qobject_cast<GridTableView*>(QApplication::focusWidget());
    })) << "focus: "
        << describe(QApplication::focusWidget()).toStdString();
    EXPECT_TRUE(inside(QApplication::focusWidget(), table));

    // A new query tab and back with Ctrl+Shift+Tab: the grid again, not the sidebar's button.
    // (The sample may come back with tabs of earlier runs: the walk back is counted.)
    const qsizetype before = window->workspace()->tabs().size();
    QTest::keyClick(window, Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return window->workspace()->tabs().size() == before + 1; }));
    for (qsizetype i = 0; i <= before && !table->isVisible(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab,
                        Qt::ControlModifier | Qt::ShiftModifier);
        waitUntil([&] { return table->isVisible(); }, 500);
    }
    ASSERT_TRUE(table->isVisible());
    ASSERT_TRUE(waitUntil([&] { return inside(QApplication::focusWidget(), table); }))
        << "focus: " << describe(QApplication::focusWidget()).toStdString();
    auto* grid = qobject_cast<GridTableView*>(QApplication::focusWidget());
    ASSERT_TRUE(grid);

    // Tab walks the cells, then leaves the grid and goes round every pane back to it.
    CatalogSidebar* sidebar = view->sidebar();
    bool left = false;
    bool reachedSidebar = false;
    bool back = false;
    QStringList visited;
    for (int i = 0; i < 60 && !back; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        ASSERT_TRUE(now) << "Tab " << i << " left the focus nowhere";
        visited << describe(now);
        left = left || !inside(now, grid);
        reachedSidebar = reachedSidebar || inside(now, sidebar);
        back = left && now == grid;
    }
    EXPECT_TRUE(left) << "Tab leaves the grid";
    EXPECT_TRUE(reachedSidebar) << "Tab reaches the sidebar: " << visited.join(", ").toStdString();
    EXPECT_TRUE(back) << "Tab comes round to the grid";

    // Shift+Tab goes the other way out of it.
    bool leftBackwards = false;
    for (int i = 0; i < 10 && !leftBackwards; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        leftBackwards = !inside(QApplication::focusWidget(), grid);
    }
    EXPECT_TRUE(leftBackwards) << "Shift+Tab leaves the grid";
    window->close();
}

TEST(VeltoKeyboard, MenusHaveAccessKeysAndF10OpensTheFirst) {
    // Alt+F and F10 did nothing, and Alt+T typed a "t" into the focused field.
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    QMenuBar* bar = window->menuBar();
    QSet<QChar> keys;
    for (QAction* a : bar->actions()) {
        const QString text = a->text();
        const qsizetype mark = text.indexOf(u'&');
        ASSERT_GE(mark, 0) << text.toStdString() << " has an access key";
        keys.insert(text[mark + 1].toLower());
    }
    EXPECT_EQ(keys.size(), bar->actions().size()) << "no two menus share a key";
    for (QAction* a : barMenu(bar, QStringLiteral("File"))->actions()) {
        if (!a->isSeparator()) {
            EXPECT_TRUE(a->text().contains(u'&')) << a->text().toStdString();
        }
    }

    QTest::keyClick(window, Qt::Key_F10);
    ASSERT_TRUE(waitUntil([&] { return QApplication::activePopupWidget() != nullptr; }));
    EXPECT_EQ(QApplication::activePopupWidget(), barMenu(bar, QStringLiteral("File")));
    QApplication::activePopupWidget()->close();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activePopupWidget() == nullptr; }));

    auto* filter = window->findChild<WorkspaceView*>()->sidebar()->filterField();
    filter->setFocus();
    ASSERT_TRUE(waitUntil([&] { return filter->hasFocus(); }));
    QTest::keyClick(filter, Qt::Key_T, Qt::AltModifier);
    ASSERT_TRUE(waitUntil([&] { return QApplication::activePopupWidget() != nullptr; }));
    EXPECT_EQ(QApplication::activePopupWidget(), barMenu(bar, QStringLiteral("Table")));
    EXPECT_EQ(filter->text(), QString()) << "Alt+T typed nothing";
    QApplication::activePopupWidget()->close();
    window->close();
}

TEST(VeltoKeyboard, TheWindowMenuListsEveryWindowWithTheWelcomeWindow) {
    // Once a workspace opened, the welcome window was gone and the Window menu held only
    // Minimize: no menu led back to the connection list.
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : app.scenes.windows()) {
            if (w->objectName() == u"welcome" && w->isVisible()) {
                return false;
            }
        }
        return true;
    })) << "opening the workspace put the welcome window away";
    QMenu* menu = barMenu(window->menuBar(), QStringLiteral("Window"));
    ASSERT_TRUE(menu);
    menu->popup(window->mapToGlobal(QPoint(200, 0)));
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    QStringList titles;
    QAction* welcome = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            continue;
        }
        QString title = a->text();
        title.remove(u'&');
        titles << (a->isChecked() ? QStringLiteral("✓ ") + title : title);
        if (title == u"Welcome to Velto") {
            welcome = a;
        }
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Minimize"), QStringLiteral("Welcome to Velto"),
                                   QStringLiteral("✓ ") + window->windowTitle()}));
    EXPECT_TRUE(menu->grab().save(snapshotPath(QStringLiteral("window-menu.png"))));
    velto::test::expectReadableEverywhere(*menu, QStringLiteral("Window menu"));
    ASSERT_TRUE(welcome);
    menu->hide();
    welcome->trigger();
    QWidget* shown = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : app.scenes.windows()) {
            if (w->objectName() == u"welcome" && w->isVisible()) {
                shown = w;
            }
        }
        return shown != nullptr;
    })) << "the menu's item brought the connection list back";
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("Welcome to Velto"));
    shown->close();
    window->close();
}

TEST(VeltoKeyboard, EscapeAndCtrlWCloseTheShortcutsWindow) {
    App app;
    const auto shortcutsWindow = [&]() -> QWidget* {
        for (QWidget* w : app.scenes.windows()) {
            if (w->objectName() == u"shortcuts" && w->isVisible()) {
                return w;
            }
        }
        return nullptr;
    };
    for (const auto& [name, key, modifiers] :
         {std::tuple{"Escape", Qt::Key_Escape, Qt::NoModifier},
          std::tuple{"Ctrl+W", Qt::Key_W, Qt::ControlModifier}}) {
        SCOPED_TRACE(name);
        app.scenes.openWindow(QStringLiteral("shortcuts"));
        QPointer<QWidget> shortcuts = shortcutsWindow();
        ASSERT_TRUE(shortcuts);
        shortcuts->activateWindow();
        QApplication::setActiveWindow(shortcuts);
        ASSERT_TRUE(QTest::qWaitForWindowActive(shortcuts));
        QWidget* target = shortcuts->focusWidget() ? shortcuts->focusWidget() : shortcuts.data();
        QTest::keyClick(target, key, modifiers);
        EXPECT_TRUE(waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !shortcuts;
        })) << "the key closed the window";
        EXPECT_FALSE(app.scenes.windows().isEmpty()) << "only the shortcuts window closed";
    }
}

namespace {

QWidget* sceneWindow(App& app, const QString& id) {
    for (QWidget* w : app.scenes.windows()) {
        if (w->objectName() == id && w->isVisible()) {
            return w;
        }
    }
    return nullptr;
}

ConnectionEditor* shownEditor() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* editor = qobject_cast<ConnectionEditor*>(w); editor && editor->isVisible()) {
            return editor;
        }
    }
    return nullptr;
}

// The keys of a window: every shown push button with a title has an access key, and no two
// controls share one (the menu titles count). Answers how many push buttons it looked at.
int expectAccessKeys(QWidget& window, const QString& name) {
    SCOPED_TRACE(name.toStdString());
    QHash<QChar, QString> owners;
    QStringList seen;
    const auto own = [&](const QString& text, bool needed) {
        const std::optional<QChar> key = AccessKeys::markedKey(text);
        EXPECT_TRUE(key || !needed) << "no access key: " << text.toStdString();
        seen << text;
        if (!key) {
            return;
        }
        EXPECT_FALSE(owners.contains(*key))
            << "Alt+" << QString(*key).toStdString() << " is both "
            << owners.value(*key).toStdString() << " and " << text.toStdString();
        owners.insert(*key, text);
    };
    if (auto* main = qobject_cast<QMainWindow*>(&window)) {
        for (QAction* a : main->menuBar()->actions()) {
            own(a->text(), true);
        }
    }
    int buttons = 0;
    for (QAbstractButton* b : window.findChildren<QAbstractButton*>()) {
        if (b->window() != &window || !b->isVisible() || b->text().isEmpty()) {
            continue;
        }
        const bool push = qobject_cast<QPushButton*>(b) != nullptr;
        buttons += push ? 1 : 0;
        own(b->text(), push);
    }
    std::cerr << name.toStdString() << ": " << seen.join(", ").toStdString() << "\n";
    return buttons;
}

} // namespace

TEST(VeltoKeyboard, CtrlNInAWorkspaceGivesTheKeysToTheNewConnectionEditor) {
    // With the welcome window closed, Ctrl+N opened it with the editor over it, and then
    // the window came forward after the editor and took the keys (two times in three).
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(waitUntil([&] { return !sceneWindow(app, QStringLiteral("welcome")); }));
        ASSERT_TRUE(velto::test::showActive(*window));
        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        ConnectionEditor* editor = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (editor = shownEditor()) != nullptr; }));
        // Where the keys end up once every activation has landed.
        QTest::qWait(200);
        EXPECT_EQ(QApplication::activeWindow(), editor);
        EXPECT_TRUE(editor->isAncestorOf(QApplication::focusWidget()))
            << describe(QApplication::focusWidget()).toStdString();
        // The welcome window brought forward again, by Ctrl+N in the workspace while the
        // editor is open or by itself, hands the keys on to the editor over it.
        ASSERT_TRUE(velto::test::showActive(*window));
        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        QTest::qWait(200);
        EXPECT_EQ(QApplication::activeWindow(), editor) << "after Ctrl+N again";
        sceneWindow(app, QStringLiteral("welcome"))->activateWindow();
        QTest::qWait(200);
        EXPECT_EQ(QApplication::activeWindow(), editor) << "after the welcome window's own";
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !shownEditor(); })) << "Escape closed the editor";
        if (QWidget* welcome = sceneWindow(app, QStringLiteral("welcome"))) {
            welcome->close();
        }
    }
    window->close();
}

TEST(VeltoKeyboard, ShiftCtrlVInAWorkspaceOpensTheEditorFromTheClipboardsURL) {
    // Shift+Ctrl+V, the welcome row's key, did nothing in a connection window.
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    if (QWidget* welcome = sceneWindow(app, QStringLiteral("welcome"))) {
        welcome->close();
    }
    QGuiApplication::clipboard()->setText(
        QStringLiteral("  postgresql://alice@db1.example:6543/sales  "));
    ASSERT_TRUE(velto::test::showActive(*window));
    QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    ConnectionEditor* editor = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (editor = shownEditor()) != nullptr; }));
    EXPECT_TRUE(sceneWindow(app, QStringLiteral("welcome")));
    const ConnectionProfile profile = editor->profile();
    EXPECT_EQ(profile.host, QStringLiteral("db1.example"));
    EXPECT_EQ(profile.port, 6543);
    EXPECT_EQ(profile.user, QStringLiteral("alice"));
    EXPECT_EQ(profile.database, QStringLiteral("sales"));
    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !shownEditor(); })) << "Escape closed the editor";
    if (QWidget* welcome = sceneWindow(app, QStringLiteral("welcome"))) {
        welcome->close();
    }
    window->close();
}

TEST(VeltoKeyboard, EveryWindowAndSheetGivesItsButtonsTheirOwnAccessKeys) {
    // Menus had access keys; no push button had one.
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    const auto settle = [] {
        QTest::qWait(50);
        QCoreApplication::sendPostedEvents();
    };
    settle();
    expectAccessKeys(*window, QStringLiteral("workspace window"));

    // Ctrl+P, a table, Return: its table tab, for the sheets that work on a table.
    QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != nullptr; }));
    QTest::keyClicks(QApplication::focusWidget(), "artists");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil(
        [&] { return qobject_cast<GridTableView*>(QApplication::focusWidget()) != nullptr; }));

    struct Sheet {
        const char* name;
        std::function<void()> open;
    };
    const auto menuItem = [window](const QString& menuTitle, const QString& item) {
        QMenu* menu = barMenu(window->menuBar(), menuTitle);
        ASSERT_TRUE(menu);
        emit menu->aboutToShow(); // fills it, as opening it would
        for (QAction* a : menu->actions()) {
            if (a->text().remove(u'&') == item) {
                ASSERT_TRUE(a->isEnabled()) << item.toStdString();
                a->trigger();
                return;
            }
        }
        FAIL() << "no item " << item.toStdString();
    };
    const Sheet sheets[] = {
        {"export sheet",
         [&] { QTest::keyClick(window, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier); }},
        {"import sheet", [&] { menuItem(QStringLiteral("Table"), QStringLiteral("Import CSV…")); }},
        {"about box", [&] { menuItem(QStringLiteral("Help"), QStringLiteral("About Velto")); }},
        // Its Copy SQL beside Cancel and the action.
        {"drop sheet",
         [&] {
             const auto artists = window->session()->catalog()->relationNamed(
                 QStringLiteral("main"), QStringLiteral("artists"));
             ASSERT_TRUE(artists);
             window->workspace()->setPendingSchemaAction(
                 SchemaAction::make(SchemaAction::Kind::drop, SchemaObject::relation(*artists)));
         }},
        {"new connection editor", [&] { QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier); }},
    };
    for (const Sheet& sheet : sheets) {
        SCOPED_TRACE(sheet.name);
        ASSERT_TRUE(velto::test::showActive(*window));
        const QWidgetList windows = QApplication::topLevelWidgets();
        const QSet<QWidget*> before(windows.cbegin(), windows.cend());
        sheet.open();
        QDialog* shown = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QDialog*>(w);
                    d && d->isVisible() && !before.contains(w)) {
                    shown = d;
                }
            }
            return shown != nullptr;
        }));
        settle();
        EXPECT_GT(expectAccessKeys(*shown, QString::fromLatin1(sheet.name)), 0);
        EXPECT_TRUE(shown->grab().save(snapshotPath(QStringLiteral("access-keys-%1.png")
                                                        .arg(QString::fromLatin1(sheet.name))
                                                        .replace(u' ', u'-'))));
        shown->reject();
        settle();
        if (QWidget* welcome = sceneWindow(app, QStringLiteral("welcome"))) {
            expectAccessKeys(*welcome, QStringLiteral("welcome window"));
            welcome->close();
        }
    }

    // The connection popover is a panel of its own: its buttons (Show in Files for a file's
    // connection) had no keys, a popup being taken for a menu.
    auto* capsule = window->findChild<ConnectionCapsule*>();
    ASSERT_TRUE(capsule);
    ASSERT_TRUE(velto::test::showActive(*window));
    capsule->setShowDetails(true);
    ASSERT_TRUE(waitUntil([&] { return capsule->details() && capsule->details()->isVisible(); }));
    settle();
    EXPECT_GT(expectAccessKeys(*capsule->details(), QStringLiteral("connection popover")), 0);
    EXPECT_TRUE(
        capsule->details()->grab().save(snapshotPath("access-keys-connection-popover.png")));
    capsule->setShowDetails(false);
    settle();

    // The windows of their own.
    for (const char* id : {"settings", "shortcuts", "whatsNew"}) {
        SCOPED_TRACE(id);
        app.scenes.openWindow(QString::fromLatin1(id));
        QWidget* shown = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (shown = sceneWindow(app, QString::fromLatin1(id))); }));
        settle();
        if (!shown->findChildren<QPushButton*>().isEmpty()) {
            expectAccessKeys(*shown, QString::fromLatin1(id));
        }
        shown->close();
    }
    window->close();
}

TEST(VeltoKeyboard, ANewConnectionThroughSSHIsAskedItsPassphraseOnce) {
    // Return in the editor's passphrase row closed the editor; answered with Continue, the
    // workspace that Save & Connect opened asked for the same passphrase again.
    VELTO_REQUIRE_ENV(pgHost, "VELTO_TEST_PG_HOST");
    VELTO_REQUIRE_ENV(pgPort, "VELTO_TEST_PG_PORT");
    VELTO_REQUIRE_ENV(pgUser, "VELTO_TEST_PG_USER");
    VELTO_REQUIRE_ENV(pgPassword, "VELTO_TEST_PG_PASSWORD");
    VELTO_REQUIRE_ENV(pgDatabase, "VELTO_TEST_PG_DATABASE");
    VELTO_REQUIRE_ENV(sshHost, "VELTO_TEST_SSH_HOST");
    VELTO_REQUIRE_ENV(sshPort, "VELTO_TEST_SSH_PORT");
    VELTO_REQUIRE_ENV(hostKey, "VELTO_TEST_SSH_HOST_KEY");
    VELTO_REQUIRE_ENV(sshUser, "VELTO_TEST_SSH_KEY_USER");
    VELTO_REQUIRE_ENV(keyFile, "VELTO_TEST_SSH_KEY_FILE");
    VELTO_REQUIRE_ENV(passphrase, "VELTO_TEST_SSH_KEY_PASSPHRASE");
    velto::test::SSHTestHome home(sshHost, sshPort, hostKey);
    ASSERT_TRUE(home.isValid());
    App app;
    app.scenes.run(QStringLiteral("newConnection"));
    ConnectionEditor* editor = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (editor = shownEditor()) != nullptr; }));
    const QString name = QStringLiteral("Through sshd %1").arg(QUuid::createUuid().toString());
    editor->field("name")->setText(name);
    editor->field("host")->setText(pgHost);
    editor->number("port")->setValue(pgPort.toInt());
    editor->field("user")->setText(pgUser);
    editor->field("database")->setText(pgDatabase);
    QComboBox* storage = editor->choice("passwordStorage");
    // Asked at connect: nothing goes to a keyring.
    storage->setCurrentIndex(
        storage->findData(PasswordStorage(PasswordStorage::askEveryTime).rawValue()));
    QComboBox* ssl = editor->choice("sslMode");
    ssl->setCurrentIndex(
        ssl->findData(PGConnectionConfig::rawValue(PGConnectionConfig::SSLMode::disable)));
    editor->field("password")->setText(pgPassword);
    editor->findChild<QGroupBox*>()->setChecked(true);
    editor->field("sshHost")->setText(sshHost);
    editor->number("sshPort")->setValue(sshPort.toInt());
    editor->field("sshUser")->setText(sshUser);
    editor->field("sshIdentityFile")->setText(keyFile);

    // Test, and the passphrase typed into the row with Return.
    int asked = 0;
    QObject::connect(editor->sshAsker(), &SSHAsker::questionChanged, editor, [&] {
        if (!editor->sshAsker()->question()) {
            return;
        }
        ++asked;
        QMetaObject::invokeMethod(
            editor,
            [editor, passphrase] {
                QLineEdit* answer = editor->findChild<QLineEdit*>("sshAnswer");
                QTest::keyClicks(answer, passphrase);
                QTest::keyClick(answer, Qt::Key_Return);
            },
            Qt::QueuedConnection);
    });
    QPointer<ConnectionEditor> open(editor);
    editor->button("test")->click();
    ASSERT_TRUE(waitUntil([&] { return open && !open->isTesting(); }, 90000))
        << "the editor stayed open through the test";
    ASSERT_EQ(editor->testStatus(), "Connected") << editor->testStatus().toStdString();
    EXPECT_EQ(asked, 1);

    // Return in the form presses Save & Connect.
    editor->field("name")->setFocus();
    QTest::keyClick(editor->field("name"), Qt::Key_Return);
    WorkspaceWindow* window = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* ws = qobject_cast<WorkspaceWindow*>(w);
            if (ws && ws->windowTitle() == name) {
                window = ws;
            }
        }
        return window != nullptr;
    }));
    // The database password is asked at connect; Return in its field submits it.
    PasswordPrompt* prompt = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (prompt = window->findChild<PasswordPrompt*>()); }));
    QTest::keyClicks(prompt->field(), pgPassword);
    QTest::keyClick(prompt->field(), Qt::Key_Return);
    bool sheet = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            sheet = sheet || window->findChild<SSHQuestionSheet*>() != nullptr ||
                    (window->session() && window->session()->sshQuestion());
            return window->session() &&
                   window->session()->state().kind == DatabaseSession::State::Kind::connected;
        },
        90000))
        << (window->session() && window->session()->state().error
                ? window->session()->state().error->message.toStdString()
                : std::string());
    EXPECT_FALSE(sheet) << "the workspace didn't ask for the passphrase again";
    EXPECT_FALSE(window->session()->holdsSSHHandOver()) << "nothing of it stays";
    EXPECT_FALSE(app.model.holdsSSHHandOver(window->session()->profile().id));
    const QUuid id = window->session()->profile().id;
    window->close();
    try {
        app.model.store().remove(id);
    } catch (const std::exception&) {
        // No keyring here to delete its secrets from: the private home goes with the run.
    }
}

namespace {

using Pane = WorkspaceView::Pane;

std::string paneNames(const QList<Pane>& panes) {
    static const char* const names[] = {"toolbar", "sidebar", "tab strip", "page", "inspector"};
    std::string out;
    for (const Pane pane : panes) {
        out += (out.empty() ? "" : ", ") + std::string(names[int(pane)]);
    }
    return out;
}

/// The panes F6 (or Shift+F6) visits from where the keys are until it is back in `until`.
QList<Pane> walkPanes(WorkspaceView& view, Qt::KeyboardModifiers modifiers, Pane until) {
    QList<Pane> visited;
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6, modifiers);
        const std::optional<Pane> pane = view.focusedPane();
        if (!pane) {
            break;
        }
        visited << *pane;
        if (*pane == until) {
            break;
        }
    }
    return visited;
}

} // namespace

TEST(VeltoKeyboard, F6MovesTheKeysBetweenThePanesOfAWindowWhoseOnlyTabIsAQuery) {
    // Tab and Shift+Tab indent in a query tab's editor, and no key or menu item took the keys
    // out of it: in a window whose only tab is a query the sidebar, the toolbar and the
    // connection popover were out of the keys' reach.
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    auto* view = window->findChild<WorkspaceView*>();
    ASSERT_TRUE(view);
    WorkspaceModel* workspace = window->workspace();
    for (const auto& tab : QList(workspace->tabs())) {
        workspace->closeTab(tab);
    }
    QTest::keyClick(window, Qt::Key_T, Qt::ControlModifier);
    SQLTextView* editor = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] { return (editor = qobject_cast<SQLTextView*>(QApplication::focusWidget())); }));
    ASSERT_EQ(workspace->tabs().size(), 1);

    // Tab stays the editor's: it indents.
    QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), editor);
    EXPECT_FALSE(editor->document()->toPlainText().isEmpty()) << "Tab indented";

    // F6 goes round the shown panes in reading order and comes back to the editor.
    const QList<Pane> forward = walkPanes(*view, Qt::NoModifier, Pane::page);
    QList<Pane> expected{Pane::toolbar, Pane::sidebar, Pane::tabStrip, Pane::page};
    if (forward.value(0) == Pane::inspector) {
        expected.prepend(Pane::inspector);
    }
    EXPECT_EQ(forward, expected) << paneNames(forward);
    EXPECT_EQ(QApplication::focusWidget(), editor) << "back where the keys were in the page";
    QList<Pane> backward = walkPanes(*view, Qt::ShiftModifier, Pane::page);
    std::reverse(backward.begin(), backward.end() - 1);
    EXPECT_EQ(backward, expected) << "Shift+F6 the other way: " << paneNames(backward);

    // The sidebar, and the toolbar with its connection capsule, whose popover's controls Tab
    // then reaches.
    for (int i = 0; i < 6 && view->focusedPane() != Pane::sidebar; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    }
    ASSERT_EQ(view->focusedPane(), Pane::sidebar);
    EXPECT_TRUE(inside(QApplication::focusWidget(), view->sidebar()));

    for (int i = 0; i < 6 && view->focusedPane() != Pane::toolbar; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    }
    ASSERT_EQ(view->focusedPane(), Pane::toolbar);
    ConnectionCapsule* capsule = view->toolbar()->capsule();
    for (int i = 0; i < 12 && QApplication::focusWidget() != capsule; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), capsule)
        << describe(QApplication::focusWidget()).toStdString();
    QTest::keyClick(capsule, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return capsule->details() && capsule->details()->isVisible(); }));
    QStringList reached;
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(keyTarget(), Qt::Key_Tab);
        auto* button = qobject_cast<QAbstractButton*>(keyTarget());
        if (button && capsule->details()->isAncestorOf(button)) {
            const QString text = button->text().remove(u'&');
            if (reached.contains(text)) {
                break;
            }
            reached << text;
        }
    }
    for (const char* control : {"Automatically", "Begin", "Refresh Schema", "Edit Connection…"}) {
        EXPECT_TRUE(reached.contains(QString::fromUtf8(control))) << control;
    }
    QTest::keyClick(keyTarget(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !capsule->details()->isVisible(); }));
    EXPECT_EQ(QApplication::focusWidget(), capsule) << "Escape gives the keys back to the capsule";

    // On the tab strip the arrow keys choose a tab and the keys stay on it; F6 then takes them
    // into its page. (The offscreen platform activates a closed popup late: the window first.)
    QTest::qWait(50);
    ASSERT_TRUE(velto::test::showActive(*window));
    QTest::keyClick(window, Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] {
        return workspace->tabs().size() == 2 && QApplication::focusWidget() != editor &&
               qobject_cast<SQLTextView*>(QApplication::focusWidget());
    }));
    for (int i = 0; i < 6 && view->focusedPane() != Pane::tabStrip; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    }
    ASSERT_EQ(view->focusedPane(), Pane::tabStrip);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(workspace->selectedTab(), workspace->tabs().first());
    QTest::qWait(50);
    auto* chip = qobject_cast<TabChip*>(QApplication::focusWidget());
    ASSERT_TRUE(chip) << describe(QApplication::focusWidget()).toStdString();
    EXPECT_EQ(chip->tab(), workspace->tabs().first());
    EXPECT_TRUE(view->tabStrip()->grab().save(snapshotPath(QStringLiteral("tab-strip-keys.png"))));
    QTest::keyClick(chip, Qt::Key_F6);
    EXPECT_EQ(QApplication::focusWidget(), editor) << "F6 goes on into the tab's page";

    // The View menu names the keys, and the shortcuts window lists them.
    QMenu* menu = barMenu(window->menuBar(), QStringLiteral("View"));
    ASSERT_TRUE(menu);
    menu->popup(window->mapToGlobal(QPoint(80, 0)));
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    QHash<QString, QString> keys;
    for (QAction* a : menu->actions()) {
        keys.insert(a->text().remove(u'&'), a->shortcut().toString());
    }
    EXPECT_EQ(keys.value(QStringLiteral("Next Pane")), QStringLiteral("F6"));
    EXPECT_EQ(keys.value(QStringLiteral("Previous Pane")), QStringLiteral("Shift+F6"));
    EXPECT_TRUE(menu->grab().save(snapshotPath(QStringLiteral("view-menu-panes.png"))));
    menu->hide();
    app.scenes.openWindow(QStringLiteral("shortcuts"));
    QWidget* shortcuts = sceneWindow(app, QStringLiteral("shortcuts"));
    ASSERT_TRUE(shortcuts);
    auto* list = shortcuts->findChild<ShortcutsView*>();
    ASSERT_TRUE(list);
    list->setSearch(QStringLiteral("pane"));
    QList<Shortcut> listed;
    for (const ShortcutSection& section : list->shownSections()) {
        listed << section.shortcuts;
    }
    EXPECT_EQ(listed, (QList<Shortcut>{{QStringLiteral("Next Pane"), {QStringLiteral("F6")}},
                                       {QStringLiteral("Previous Pane"),
                                        {QStringLiteral("Shift"), QStringLiteral("F6")}}}));
    QTest::qWait(50);
    EXPECT_TRUE(shortcuts->grab().save(snapshotPath(QStringLiteral("shortcuts-panes.png"))));
    shortcuts->close();
    window->close();
}

TEST(VeltoKeyboard, F6IntoTheTabStripLandsOnTheShownTab) {
    // F6 into the tab strip went back to the control last focused there, a close button, also
    // of a tab no longer shown, and Space there closed that tab.
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    auto* view = window->findChild<WorkspaceView*>();
    ASSERT_TRUE(view);
    WorkspaceModel* workspace = window->workspace();
    for (const auto& tab : QList(workspace->tabs())) {
        workspace->closeTab(tab);
    }
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(window, Qt::Key_T, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return workspace->tabs().size() == i + 1; }));
    }
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<SQLTextView*>(QApplication::focusWidget()); }));
    const auto toStrip = [&] {
        for (int i = 0; i < 8 && view->focusedPane() != Pane::tabStrip; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
        }
        return view->focusedPane() == Pane::tabStrip;
    };
    ASSERT_TRUE(toStrip());
    // Tab on to the shown (last) tab's close button.
    QToolButton* close = view->tabStrip()->chips().last()->closeButton();
    for (int i = 0; i < 12 && QApplication::focusWidget() != close; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), close)
        << describe(QApplication::focusWidget()).toStdString();
    // Into the page, then the first tab is shown.
    QTest::keyClick(close, Qt::Key_F6);
    ASSERT_EQ(view->focusedPane(), Pane::page);
    workspace->selectTab(workspace->tabs().first());
    ASSERT_TRUE(toStrip());
    auto* chip = qobject_cast<TabChip*>(QApplication::focusWidget());
    ASSERT_TRUE(chip) << describe(QApplication::focusWidget()).toStdString();
    EXPECT_EQ(chip->tab(), workspace->tabs().first()) << "the shown tab";
    QTest::keyClick(chip, Qt::Key_Space);
    EXPECT_EQ(workspace->tabs().size(), 3) << "Space closed no tab";
    window->close();
}

TEST(VeltoKeyboard, AKeyGivenToATabActsOnThatTabWhateverWasShownBefore) {
    // A menu opened on a tab without a query (an Activity tab) and closed rebuilt every menu
    // for that tab and gave only its own items their keys back: the first Ctrl+L on the query
    // tab the user went back to did nothing, and so did every key of the other menus.
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    WorkspaceModel* workspace = window->workspace();
    const auto artists = window->session()->catalog()->relationNamed("main", "artists");
    ASSERT_TRUE(artists);
    const auto query = workspace->newQueryTab();
    const auto queryTab = workspace->selectedTab();
    const auto table =
        std::dynamic_pointer_cast<TableBrowserModel>(workspace->openTable(*artists, true));
    ASSERT_TRUE(query && table);
    const auto tableTab = workspace->selectedTab();
    ASSERT_TRUE(workspace->openDiagram());
    const auto diagramTab = workspace->selectedTab();

    struct Row {
        const char* name;
        const char* menu; // opened and closed on the diagram's tab first
        std::shared_ptr<WorkspaceTab> tab;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::function<bool()> done;
    };
    const Row rows[] = {
        {"Ctrl+L asks Claude in the query tab", "View", queryTab, Qt::Key_L, Qt::ControlModifier,
         [&] { return query->assistant().isPresented(); }},
        {"Ctrl+2 shows the table's structure", "Query", tableTab, Qt::Key_2, Qt::ControlModifier,
         [&] { return table->mode() == TableTabModel::Mode::structure; }},
        {"Ctrl+1 shows its data again", "Help", tableTab, Qt::Key_1, Qt::ControlModifier,
         [&] { return table->mode() == TableTabModel::Mode::data; }},
        {"Ctrl+F opens the table's filters", "File", tableTab, Qt::Key_F, Qt::ControlModifier,
         [&] { return table->showFilters(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        workspace->selectTab(diagramTab);
        QMenu* menu = barMenu(window->menuBar(), QString::fromLatin1(row.menu));
        ASSERT_TRUE(menu);
        menu->popup(window->mapToGlobal(QPoint(60, 0)));
        ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
        QTest::keyClick(menu, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !QApplication::activePopupWidget(); }));
        ASSERT_TRUE(velto::test::showActive(*window));
        // Back as a click on its tab brings it.
        workspace->selectTab(row.tab);
        ASSERT_TRUE(waitUntil([&] {
            return QApplication::focusWidget() &&
                   window->findChild<WorkspaceView*>()->contentPage()->isAncestorOf(
                       QApplication::focusWidget());
        })) << describe(QApplication::focusWidget()).toStdString()
            << " in " << describe(QApplication::activeWindow()).toStdString();
        QTest::keyClick(QApplication::focusWidget(), row.key, row.modifiers);
        EXPECT_TRUE(waitUntil(row.done, 1000)) << "the first key acts";
    }
    window->close();
}

TEST(VeltoKeyboard, CtrlOneAndTwoBringTheKeysToThePageAlsoWhenItShowsAlready) {
    // Ctrl+1 on a table tab already showing its data (Ctrl+2 on its structure) left the keys
    // in the inspector: only a switch of the page moved them.
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    auto* view = window->findChild<WorkspaceView*>();
    ASSERT_TRUE(view);
    const auto artists = window->session()->catalog()->relationNamed("main", "artists");
    ASSERT_TRUE(artists);
    const auto table = std::dynamic_pointer_cast<TableBrowserModel>(
        window->workspace()->openTable(*artists, true));
    ASSERT_TRUE(table);
    TableBrowserView* page = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        page = qobject_cast<TableBrowserView*>(view->contentPage());
        return page && qobject_cast<GridTableView*>(QApplication::focusWidget());
    }));
    // A cell with the keys, once the rows are in: the inspector shows it, with controls to take
    // them.
    ASSERT_TRUE(waitUntil([&] { return table->result().rowCount > 0; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    ASSERT_TRUE(waitUntil([&] { return table->focused().has_value(); }));
    const auto toInspector = [&] {
        // Round the panes until the inspector, which shows the cell a turn later, has them.
        return waitUntil([&] {
            if (view->focusedPane() != Pane::inspector) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
            }
            return view->focusedPane() == Pane::inspector;
        });
    };
    struct Row {
        const char* name;
        Qt::Key key;
        TableTabModel::Mode mode;
    };
    const Row rows[] = {
        {"Ctrl+1 on the data shown", Qt::Key_1, TableTabModel::Mode::data},
        {"Ctrl+2 switching to the structure", Qt::Key_2, TableTabModel::Mode::structure},
        {"Ctrl+2 on the structure shown", Qt::Key_2, TableTabModel::Mode::structure},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(toInspector()) << describe(QApplication::focusWidget()).toStdString();
        QTest::keyClick(QApplication::focusWidget(), row.key, Qt::ControlModifier);
        EXPECT_EQ(table->mode(), row.mode);
        EXPECT_TRUE(waitUntil([&] { return inside(QApplication::focusWidget(), page); }, 1000))
            << "the keys are in " << describe(QApplication::focusWidget()).toStdString();
        if (row.mode == TableTabModel::Mode::data) {
            EXPECT_TRUE(qobject_cast<GridTableView*>(QApplication::focusWidget()));
        }
    }
    window->close();
}

TEST(VeltoKeyboard, TabGoesRoundThePanesInTheirOrderOnScreenAndEveryStopHasAName) {
    // Qt's Tab order is the order widgets are made in: a Structure tab's sections, made when
    // it first showed, came after the inspector.
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    auto* view = window->findChild<WorkspaceView*>();
    ASSERT_TRUE(view);
    WorkspaceModel* workspace = window->workspace();
    const auto artists = window->session()->catalog()->relationNamed("main", "artists");
    ASSERT_TRUE(artists);
    ASSERT_TRUE(workspace->newQueryTab());
    const auto queryTab = workspace->selectedTab();
    const auto table =
        std::dynamic_pointer_cast<TableBrowserModel>(workspace->openTable(*artists, true));
    ASSERT_TRUE(table);
    const auto tableTab = workspace->selectedTab();
    ASSERT_TRUE(
        waitUntil([&] { return qobject_cast<GridTableView*>(QApplication::focusWidget()); }));
    // A cell with the keys, once the rows are in, so that the inspector has controls.
    ASSERT_TRUE(waitUntil([&] { return table->result().rowCount > 0; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    ASSERT_TRUE(waitUntil([&] { return table->focused().has_value(); }));

    struct Row {
        const char* name;
        std::shared_ptr<WorkspaceTab> tab;
        TableTabModel::Mode mode;
    };
    const Row rows[] = {
        {"a table's data", tableTab, TableTabModel::Mode::data},
        {"a table's structure", tableTab, TableTabModel::Mode::structure},
        {"a query", queryTab, TableTabModel::Mode::data},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        workspace->selectTab(row.tab);
        table->setMode(row.mode);
        QTest::qWait(100);
        // From the toolbar's first control, round the window.
        ASSERT_TRUE(waitUntil([&] {
            if (view->focusedPane() != Pane::toolbar) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
            }
            return view->focusedPane() == Pane::toolbar;
        }));
        const QList<QWidget*> stops = tabRound();
        QStringList walk;
        QStringList nameless;
        int rank = 0;
        bool inOrder = true;
        bool sawInspector = false;
        for (QWidget* w : stops) {
            const std::optional<Pane> pane = view->paneOf(w);
            const int here = pane ? int(*pane) : int(Pane::tabStrip);
            inOrder = inOrder && here >= rank;
            rank = std::max(rank, here);
            sawInspector = sawInspector || pane == Pane::inspector;
            walk << (pane ? QString::fromStdString(paneNames({*pane})) : QStringLiteral("-")) +
                        u':' + describe(w);
            if (readerName(w).isEmpty()) {
                nameless << describe(w);
            }
        }
        EXPECT_TRUE(inOrder) << walk.join(", ").toStdString();
        EXPECT_TRUE(nameless.isEmpty()) << nameless.join(", ").toStdString();
        if (row.tab == tableTab) {
            EXPECT_TRUE(sawInspector) << walk.join(", ").toStdString();
        }
        if (!qobject_cast<SQLTextView*>(stops.value(stops.size() - 1))) {
            QList<QWidget*> back = tabRound(Qt::Key_Backtab);
            std::reverse(back.begin(), back.end());
            EXPECT_EQ(back, stops) << "Shift+Tab goes the other way";
        }
    }
    window->close();
}
