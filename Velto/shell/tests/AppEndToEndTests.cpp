// The application as a person uses it, in this process with the program's own scenes and
// delegate, offscreen in a private home: a query typed into the Music Store sample runs and
// its grid shows the rows; quitting with an open transaction asks first.

#include "Velto/app/AppModel.h"
#include "Velto/app/KeyboardShortcuts.h"
#include "Velto/app/PassOfItsOwn.h"
#include "Velto/assistant/AssistantComposer.h"
#include "Velto/assistant/AssistantPanel.h"
#include "Velto/inspector/InspectorView.h"
#include "Velto/monitor/ActivityMonitorModel.h"
#include "Velto/monitor/HealthCheckView.h"
#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/QueryEditorView.h"
#include "Velto/query/QueryResultsView.h"
#include "Velto/query/QuerySheets.h"
#include "Velto/query/RunOutputView.h"
#include "Velto/shell/AppDelegate.h"
#include "Velto/shell/Scenes.h"
#include "Velto/shell/tests/AppTestSupport.h"
#include "Velto/table/EditDrafts.h"
#include "Velto/table/TableBrowserModel.h"
#include "Velto/workspace/CatalogSidebar.h"
#include "Velto/workspace/CommandPalette.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceView.h"
#include "Velto/workspace/WorkspaceWindow.h"
#include "Velto/workspace/tests/WorkspaceTestSupport.h"
#include "VeltoCore/assistant/SchemaContext.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/editor/CompletionPopup.h"
#include "VeltoUI/editor/SQLEditor.h"
#include "VeltoUI/editor/SQLSyntaxHighlighter.h"
#include "VeltoUI/editor/SQLTextView.h"
#include "VeltoUI/grid/DataGridView.h"
#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"
#include "platform/OpenSSLOnDemand.h"
#include "platform/SQLiteOnDemand.h"
#include "platform/SleepWatcher.h"
#include "testsupport/TestEnv.h"
#include "testsupport/ViewCheck.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velto;
using velto::test::App;
using velto::test::expectReadableEverywhere;
using velto::test::waitUntil;

namespace {

QueryEditorView* queryView(QWidget* window) {
    for (auto* view : window->findChildren<QueryEditorView*>()) {
        if (view->isVisible()) {
            return view;
        }
    }
    return nullptr;
}

} // namespace

TEST(VeltoApp, AQueryTypedIntoTheSampleRunsAndItsGridShowsTheRows) {
    App app;
    app.model.openSampleDatabase();
    WorkspaceWindow* window = app.connectedWindow(QString::fromLatin1(AppModel::sampleProfileName));
    ASSERT_TRUE(window) << "the sample's window connects";
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    // New Query (Ctrl+T), typed into its editor, then Run Statement (Ctrl+Return): the keys
    // go through the window's own menu bar.
    QTest::keyClick(window, Qt::Key_T, Qt::ControlModifier);
    QueryEditorView* view = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (view = queryView(window)) != nullptr; }));
    SQLTextView* editor = view->editor()->textView();
    ASSERT_TRUE(waitUntil([&] { return editor->hasFocus(); })) << "the new tab's editor has focus";
    QTest::keyClicks(editor, "SELECT name FROM artists ORDER BY name");
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);

    QueryEditorModel* model = window->workspace()->selectedTab()->query().get();
    ASSERT_TRUE(waitUntil([&] { return !model->runs().isEmpty() && !model->isRunning(); }))
        << "the menu's Run Statement ran it";
    RunOutputView* output = view->results()->output();
    ASSERT_TRUE(output && output->grid());
    const int rows = output->grid()->table().rowCount();
    EXPECT_GT(rows, 0);
    EXPECT_TRUE(model->runs()[0]->valueText(0, 0).has_value());
    EXPECT_EQ(output->capsule()->rowText(), QString::number(rows) + " rows");
    // The catalog comes after the connection; the sidebar lists it once it is there.
    ASSERT_TRUE(waitUntil([&] { return window->session()->catalog() != nullptr; }));
    auto* workspaceView = window->findChild<WorkspaceView*>();
    ASSERT_TRUE(workspaceView);
    EXPECT_TRUE(workspaceView->sidebar()->relationNames().contains(QStringLiteral("main.artists")))
        << workspaceView->sidebar()->relationNames().join(", ").toStdString();
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/app");
    QDir().mkpath(shots);
    EXPECT_TRUE(window->grab().save(shots + QStringLiteral("/sample-query.png")));
    expectReadableEverywhere(*window, QStringLiteral("AppEndToEndTests.cpp:102"));
    window->close();
}

TEST(VeltoApp, AWorkspaceWindowsViewGainsItsInspectorAndTabPagesAfterItsFrame) {
    App app;
    app.model.openSampleDatabase();
    // The view's frame comes first; the tab pages and the inspector follow in later turns of
    // their own, into that same view.
    WorkspaceView* view = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<WorkspaceWindow*>(w)) {
                view = window->findChild<WorkspaceView*>();
            }
        }
        return view != nullptr;
    }));
    WorkspaceWindow* window = app.connectedWindow(QString::fromLatin1(AppModel::sampleProfileName));
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] { return window->findChild<InspectorView*>() != nullptr; }));
    EXPECT_EQ(window->findChild<WorkspaceView*>(), view);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return queryView(window) != nullptr; }));
    window->close();
}

TEST(VeltoApp, HelpKeyboardShortcutsOpensTheShortcutsWindowFromAWorkspaceWindow) {
    // The menu's command asked for a window named after the command, which no scene is:
    // Help > Keyboard Shortcuts opened nothing.
    App app;
    app.model.openSampleDatabase();
    WorkspaceWindow* window = app.connectedWindow(QString::fromLatin1(AppModel::sampleProfileName));
    ASSERT_TRUE(window);
    QAction* item = nullptr;
    for (QAction* action : window->menuBar()->findChildren<QAction*>()) {
        if (action->text().remove(u'&') == QStringLiteral("Keyboard Shortcuts")) {
            item = action;
        }
    }
    ASSERT_TRUE(item) << "the window's Help menu has the item";
    item->trigger();
    QWidget* shortcuts = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : app.scenes.windows()) {
            if (w->objectName() == QStringLiteral("shortcuts") && w->isVisible()) {
                shortcuts = w;
            }
        }
        return shortcuts != nullptr;
    }));
    EXPECT_EQ(shortcuts->windowTitle(), "Keyboard Shortcuts");
    shortcuts->close();
    window->close();
}

TEST(VeltoApp, ThePalettePickedWithReturnTwiceInARowNeverCrashes) {
    // The palette was deleted inside its own Return handler: Ctrl+P, "genres", Return, then
    // Ctrl+P, Return crashed the app in most tries.
    App app;
    app.model.openSampleDatabase();
    WorkspaceWindow* window = app.connectedWindow(QString::fromLatin1(AppModel::sampleProfileName));
    ASSERT_TRUE(window);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(waitUntil([&] { return window->session()->catalog() != nullptr; }));
    auto* view = window->findChild<WorkspaceView*>();
    ASSERT_TRUE(view);
    // Ctrl+P through the window's menu bar, then Return in the palette's field.
    auto pick = [&](const QString& typed) {
        QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier);
        if (!waitUntil([&] { return view->palette() && view->palette()->isVisible(); })) {
            return false;
        }
        QPointer<CommandPalette> palette = view->palette();
        QTest::keyClicks(palette->field(), typed);
        QTest::keyClick(palette->field(), Qt::Key_Return);
        const bool outlived = !palette.isNull();
        QCoreApplication::processEvents();
        return outlived && !view->palette();
    };
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(pick(QStringLiteral("genres"))) << "the palette outlives its own Return";
        ASSERT_TRUE(window->workspace()->selectedTab());
        EXPECT_EQ(window->workspace()->selectedTab()->title(), QStringLiteral("genres"));
        ASSERT_TRUE(pick(QString()));
    }
    window->close();
}

namespace {

/// The sample's window with an edited, uncommitted cell in its "genres" table tab; the
/// welcome window closed, so it is the application's last window.
WorkspaceWindow* sampleWithTableEdits(App& app) {
    app.model.openSampleDatabase();
    WorkspaceWindow* window = app.connectedWindow(QString::fromLatin1(AppModel::sampleProfileName));
    if (!window || !waitUntil([&] { return window->session()->catalog() != nullptr; })) {
        return nullptr;
    }
    const auto genres = window->session()->catalog()->relationNamed("main", "genres");
    if (!genres) {
        return nullptr;
    }
    auto table =
        std::dynamic_pointer_cast<TableBrowserModel>(window->workspace()->openTable(*genres, true));
    if (!table || !waitUntil([&] { return table->rowCount() > 0; })) {
        return nullptr;
    }
    table->setCellText(0, 1, QStringLiteral("Edited"));
    for (QWidget* other : app.scenes.windows()) {
        if (other != window) {
            other->close();
        }
    }
    QCoreApplication::processEvents();
    return table->hasRowEdits() ? window : nullptr;
}

/// Clicks the button titled so in the first alert that shows one, on every turn.
struct AlertClicker {
    explicit AlertClicker(QString title) : title(std::move(title)) {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::allWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) {
                    continue;
                }
                for (QAbstractButton* button : box->buttons()) {
                    // The app gives buttons access keys ("&Cancel").
                    if (button->text().remove(u'&') == this->title) {
                        texts << box->text();
                        button->click();
                        return;
                    }
                }
            }
        });
        timer.start(20);
    }
    QString title;
    QStringList texts;
    QTimer timer;
};

/// Runs the application's event loop until it quits (0) or the time is up (2). As in the
/// program, Qt itself never quits when the last window closes.
int runUntilQuit(int timeoutMs = 15000) {
    QApplication::setQuitOnLastWindowClosed(false);
    QTimer::singleShot(timeoutMs, [] { QCoreApplication::exit(2); });
    const int result = QCoreApplication::exec();
    QApplication::setQuitOnLastWindowClosed(true);
    return result;
}

} // namespace

TEST(VeltoApp, DiscardingTableEditsAsTheLastWindowClosesEndsTheApplication) {
    // After Discard the last window went, but the quit that followed was refused and the
    // terminating flag stayed set: Quit, Ctrl+Q and SIGTERM did nothing from then on.
    App app;
    WorkspaceWindow* window = sampleWithTableEdits(app);
    ASSERT_TRUE(window);
    {
        AlertClicker cancel(QStringLiteral("Cancel"));
        window->close();
        EXPECT_TRUE(waitUntil([&] { return !cancel.texts.isEmpty(); }));
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(window->isVisible()) << "Cancel keeps the window";
    EXPECT_FALSE(app.model.isTerminating());
    AlertClicker discard(QStringLiteral("Discard and Close"));
    QTimer::singleShot(0, window, [window] { window->close(); });
    EXPECT_EQ(runUntilQuit(), 0) << "the application's quit ended its event loop";
    EXPECT_FALSE(discard.texts.isEmpty()) << "the close question was asked";
    app.model.setTerminating(false);
}

TEST(VeltoApp, CtrlQWithTableEditsAsksTheQuitQuestionAndCancelKeepsTheAppRunning) {
    // Ctrl+Q showed the window's close question instead of the quit question, and after
    // Cancel nothing quit any more. The table edits survive a quit as a draft, so the open
    // transaction is what the quit question is about.
    App app;
    WorkspaceWindow* window = sampleWithTableEdits(app);
    ASSERT_TRUE(window);
    const QUuid profile = window->session()->profile().id;
    window->workspace()->beginTransaction(std::nullopt, false);
    ASSERT_TRUE(waitUntil([&] { return window->session()->isInTransaction(); }));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    {
        AlertClicker cancel(QStringLiteral("Cancel"));
        QTimer::singleShot(0, window,
                           [window] { QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier); });
        QTimer::singleShot(0, [&] {
            waitUntil([&] { return !cancel.texts.isEmpty(); }, 5000);
            QTimer::singleShot(200, [] { QCoreApplication::exit(3); });
        });
        EXPECT_EQ(runUntilQuit(), 3) << "Cancel quits nothing";
        ASSERT_EQ(cancel.texts.size(), 1);
        EXPECT_EQ(cancel.texts[0].toStdString(), "Quit Velto and discard unsaved work?");
    }
    EXPECT_FALSE(app.model.isTerminating());
    EXPECT_TRUE(window->isVisible());

    // Quit again, this time discarding: the application ends.
    AlertClicker discard(QStringLiteral("Discard and Quit"));
    QTimer::singleShot(0, [&] { app.delegate.requestQuit(); });
    EXPECT_EQ(runUntilQuit(), 0);
    EXPECT_EQ(discard.texts.join(" | ").toStdString(), "Quit Velto and discard unsaved work?");
    app.model.setTerminating(false);
    EditDrafts::shared().forget(profile);
}

TEST(VeltoApp, QuittingWithTableEditsAsksNothingAndWritesTheirDraft) {
    App app;
    WorkspaceWindow* window = sampleWithTableEdits(app);
    ASSERT_TRUE(window);
    const QUuid profile = window->session()->profile().id;
    EXPECT_TRUE(window->workspace()->unsavedWorkSummary(true).isEmpty());
    AlertClicker never(QStringLiteral("Cancel"));
    // Quitting at once, inside the store's write delay: the quit itself writes the draft.
    QTimer::singleShot(0, [&] { app.delegate.requestQuit(); });
    EXPECT_EQ(runUntilQuit(), 0);
    EXPECT_TRUE(never.texts.isEmpty());
    const auto entries = EditDrafts(EditDrafts::shared().directory()).entries(profile);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.begin()->table, "genres");
    EXPECT_EQ(entries.begin()->draft.changeCount(), 1);
    app.model.setTerminating(false);
    EditDrafts::shared().forget(profile);
}

TEST(VeltoApp, TheWakeWatcherWaitsForTheFirstPaintOrTheWindowsHiding) {
    for (const bool hiddenFirst : {false, true}) {
        App app;
        EXPECT_FALSE(app.delegate.findChild<SleepWatcher*>())
            << "the buses wait for the first window";
        if (hiddenFirst) {
            app.scenes.windows().value(0)->hide();
        }
        EXPECT_TRUE(waitUntil([&] { return app.delegate.findChild<SleepWatcher*>() != nullptr; }))
            << (hiddenFirst ? "hidden before it painted" : "painted");
    }
}

// The buses, the tray and OpenSSL's opening came in the pass right after the first paint,
// beside that frame's delivery to the display: they wait until the frame is on screen.
TEST(VeltoApp, TheWorkAfterTheFirstPaintWaitsUntilTheFrameIsShown) {
    App app;
    QWidget* first = app.scenes.windows().value(0);
    ASSERT_TRUE(first);
    struct PaintSpy : QObject {
        AppDelegate* delegate = nullptr;
        QElapsedTimer paintedAt;
        bool watchingAtPaint = false;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && !paintedAt.isValid()) {
                paintedAt.start();
                watchingAtPaint = delegate->findChild<SleepWatcher*>() != nullptr;
            }
            return false;
        }
    } spy;
    spy.delegate = &app.delegate;
    first->installEventFilter(&spy);
    QElapsedTimer waited;
    waited.start();
    while (!spy.paintedAt.isValid() && waited.elapsed() < 15000) {
        QThread::msleep(1);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(spy.paintedAt.isValid());
    ASSERT_FALSE(spy.watchingAtPaint) << "the window painted before this test watched it";
    for (int pass = 0; pass < 3; ++pass) {
        QThread::msleep(5);
        QCoreApplication::processEvents();
    }
    // A machine that held this thread for longer than the wait proves nothing here.
    if (spy.paintedAt.elapsed() < kFrameShownDelay.count()) {
        EXPECT_FALSE(app.delegate.findChild<SleepWatcher*>()) << "not beside the frame's delivery";
    }
    // The pool's limit comes back at once: a restored window's paints hand their strips to
    // the pool and wait for them behind whatever its one thread runs.
    EXPECT_EQ(QThreadPool::globalInstance()->maxThreadCount(), QThread::idealThreadCount());
    EXPECT_TRUE(waitUntil([&] { return app.delegate.findChild<SleepWatcher*>() != nullptr; }));
    first->removeEventFilter(&spy);
}

TEST(VeltoApp, OpenSSLOpensOnAPoolThreadAfterTheFirstPaint) {
    if (OpenSSLOnDemand::isOpen()) {
        // It opens once per process; ctest runs each test in a process of its own.
        GTEST_SKIP() << "an earlier test of this run opened OpenSSL";
    }
    App app;
    EXPECT_FALSE(OpenSSLOnDemand::isOpen()) << "nothing before the first window needs it";
    // Well before the trust-roots export, which opens it a second after the start.
    EXPECT_TRUE(waitUntil([] { return OpenSSLOnDemand::isOpen(); }, 700));
}

TEST(VeltoApp, SQLiteOpensAfterTheFirstPaintAndTheVersionLineGainsIt) {
    // An earlier test's window may still be opening it.
    QThreadPool::globalInstance()->waitForDone();
    if (SQLiteOnDemand::isOpen()) {
        // It opens once per process; ctest runs each test in a process of its own.
        GTEST_SKIP() << "an earlier test of this run opened SQLite";
    }
    App app;
    EXPECT_FALSE(SQLiteOnDemand::isOpen()) << "nothing before the first window needs it";
    QLabel* version = nullptr;
    for (QWidget* window : app.scenes.windows()) {
        if (!version) {
            version = window->findChild<QLabel*>("version");
        }
    }
    ASSERT_TRUE(version);
    EXPECT_FALSE(version->text().contains(QStringLiteral("SQLite")))
        << version->text().toStdString();
    EXPECT_TRUE(waitUntil([&] { return version->text().contains(QStringLiteral(" · SQLite 3.")); }))
        << version->text().toStdString();
    EXPECT_TRUE(SQLiteOnDemand::isOpen());
}

TEST(VeltoApp, QuittingWithAnOpenTransactionAsksAndCancelKeepsIt) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_PG_PORT");
    VELTO_REQUIRE_ENV(user, "VELTO_TEST_PG_USER");
    VELTO_REQUIRE_ENV(database, "VELTO_TEST_PG_DATABASE");
    VELTO_REQUIRE_ENV(password, "VELTO_TEST_PG_PASSWORD");
    App app;
    // libpq takes the password from its own variable: the profile keeps none.
    qputenv("PGPASSWORD", password.toUtf8());
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("Local");
    profile.host = host;
    profile.port = port.toInt();
    profile.user = user;
    profile.database = database;
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    app.model.store().upsert(profile, std::nullopt);
    app.model.openWorkspace(profile.id);
    WorkspaceWindow* window = app.connectedWindow(profile.name);
    ASSERT_TRUE(window);
    WorkspaceModel* workspace = window->workspace();
    workspace->beginTransaction(std::nullopt, false);
    ASSERT_TRUE(waitUntil([&] { return window->session()->isInTransaction(); }));

    app.delegate.requestQuit();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if ((box = qobject_cast<QMessageBox*>(w)) && box->isVisible()) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(box->text(), QStringLiteral("Quit Velto and discard unsaved work?"));
    EXPECT_TRUE(box->informativeText().contains(
        QStringLiteral("An open transaction, which will be rolled back")))
        << box->informativeText().toStdString();
    EXPECT_EQ(box->defaultButton()->text().remove(u'&'), QStringLiteral("Cancel"))
        << "Return never discards";
    box->defaultButton()->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(app.model.isTerminating());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->session()->isInTransaction()) << "Cancel keeps everything";
    workspace->endTransaction(false);
    ASSERT_TRUE(waitUntil([&] { return !window->session()->isInTransaction(); }));
    window->close();
    qunsetenv("PGPASSWORD");
}

TEST(VeltoApp, CheckDatabaseHealthOpensTheMonitorAtItsHealthSection) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_PG_PORT");
    VELTO_REQUIRE_ENV(user, "VELTO_TEST_PG_USER");
    VELTO_REQUIRE_ENV(database, "VELTO_TEST_PG_DATABASE");
    VELTO_REQUIRE_ENV(password, "VELTO_TEST_PG_PASSWORD");
    App app;
    qputenv("PGPASSWORD", password.toUtf8());
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("Health");
    profile.host = host;
    profile.port = port.toInt();
    profile.user = user;
    profile.database = database;
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    app.model.store().upsert(profile, std::nullopt);
    app.model.openWorkspace(profile.id);
    WorkspaceWindow* window = app.connectedWindow(profile.name);
    ASSERT_TRUE(window);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    WorkspaceModel* workspace = window->workspace();
    const auto healthShown = [&] {
        const auto tab = workspace->selectedTab();
        const auto monitor = tab ? tab->monitor() : nullptr;
        if (!monitor || monitor->section() != MonitorSection::health) {
            return false;
        }
        for (auto* pane : window->findChildren<HealthCheckView*>()) {
            if (pane->isVisible() && pane->model() == monitor->health()) {
                return true;
            }
        }
        return false;
    };

    // The item of the window's own menu bar, as its menu shows it (opening a menu
    // rebuilds its items for the connected window).
    QAction* item = nullptr;
    QMenu* itemMenu = nullptr;
    for (QAction* top : window->menuBar()->actions()) {
        QMenu* menu = top->menu();
        if (!menu || item) {
            continue;
        }
        menu->popup(QPoint(0, 0));
        QCoreApplication::processEvents();
        for (QAction* action : menu->actions()) {
            if (action->text().remove(u'&') == QStringLiteral("Check Database Health")) {
                item = action;
                itemMenu = menu;
            }
        }
        if (!item) {
            menu->hide();
        }
    }
    ASSERT_TRUE(item) << "the window's menu has the item";
    EXPECT_TRUE(item->isEnabled());
    item->trigger();
    itemMenu->hide();
    ASSERT_TRUE(waitUntil(healthShown)) << "the monitor tab shows its health section";
    const auto health = workspace->selectedTab()->monitor()->health();
    EXPECT_TRUE(waitUntil([&] { return health->report() && !health->isRunning(); }, 60000))
        << "showing the pane ran the checks";

    // Elsewhere again, then the palette's command: the same monitor, at the same section.
    workspace->selectedTab()->monitor()->setSection(MonitorSection::sessions);
    workspace->newQueryTab();
    ASSERT_FALSE(healthShown());
    auto* view = window->findChild<WorkspaceView*>();
    ASSERT_TRUE(view);
    window->activateWindow();
    // The menus popped up above were windows of their own here, each made active in turn, and
    // the platform hands activation back later: qWaitForWindowActive asks the platform, while
    // shortcuts go by QApplication's active window, which may still be a menu that closed.
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window; }));
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier); // Command Palette…
    ASSERT_TRUE(waitUntil([&] { return view->palette() && view->palette()->isVisible(); }));
    QTest::keyClicks(view->palette()->field(), "Check Database Health");
    ASSERT_FALSE(view->palette()->shown().isEmpty());
    EXPECT_EQ(view->palette()->shown().first().title, QStringLiteral("Check Database Health"));
    QTest::keyClick(view->palette()->field(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil(healthShown)) << "the palette opened the health section";
    EXPECT_EQ(workspace->selectedTab()->monitor()->health(), health) << "one monitor tab";
    window->close();
    qunsetenv("PGPASSWORD");
}

// Mended: completion answered only Meta+Space and the tabs only Ctrl+Shift+] and [; most
// Linux desktops keep Meta keys for themselves, and Linux users reach for Ctrl+Space,
// Ctrl+Tab and Ctrl+Page Down.
TEST(VeltoApp, LinuxKeysCompleteAndSelectTabsThroughTheWindow) {
    App app;
    app.model.openSampleDatabase();
    WorkspaceWindow* window = app.connectedWindow(QString::fromLatin1(AppModel::sampleProfileName));
    ASSERT_TRUE(window);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(waitUntil([&] { return window->session()->catalog() != nullptr; }));
    WorkspaceModel* workspace = window->workspace();
    const qsizetype before = workspace->tabs().size();
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(window, Qt::Key_T, Qt::ControlModifier);
    }
    ASSERT_TRUE(waitUntil([&] { return workspace->tabs().size() == before + 3; }));

    QueryEditorView* view = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (view = queryView(window)) != nullptr; }));
    SQLTextView* editor = view->editor()->textView();
    ASSERT_TRUE(waitUntil([&] { return editor->hasFocus(); }));
    editor->suggestsWhileTyping = false;
    QTest::keyClicks(editor, "SELECT * FROM ");
    ASSERT_FALSE(editor->completion().isVisible());
    QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return editor->completion().isVisible(); })) << "Ctrl+Space";
    QTest::keyClick(editor, Qt::Key_Escape);

    const auto selected = [&] {
        const auto& tabs = workspace->tabs();
        for (qsizetype i = 0; i < tabs.size(); ++i) {
            if (tabs[i] == workspace->selectedTab()) {
                return i;
            }
        }
        return qsizetype(-1);
    };
    workspace->selectAdjacentTab(-1); // away from the last tab, so no step wraps
    struct Row {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int step;
    };
    const Row rows[] = {
        {"Ctrl+Tab", Qt::Key_Tab, Qt::ControlModifier, 1},
        {"Ctrl+Shift+Tab", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, -1},
        {"Ctrl+Page Down", Qt::Key_PageDown, Qt::ControlModifier, 1},
        {"Ctrl+Page Up", Qt::Key_PageUp, Qt::ControlModifier, -1},
        {"Ctrl+Shift+] stays", Qt::Key_BracketRight, Qt::ControlModifier | Qt::ShiftModifier, 1},
        {"Ctrl+Shift+[ stays", Qt::Key_BracketLeft, Qt::ControlModifier | Qt::ShiftModifier, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const qsizetype from = selected();
        ASSERT_GT(from, 0);
        // The key goes where the user types: the focused widget of the selected tab.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(target, row.key, row.modifiers);
        EXPECT_TRUE(waitUntil([&] { return selected() == from + row.step; }))
            << "from " << from << " to " << selected();
    }

    // The shortcuts window lists the keys in force, the Linux ones among them.
    QList<Shortcut> listed;
    for (const ShortcutSection& section :
         KeyboardShortcuts::menuSections(window->menuBar()->actions()) +
             KeyboardShortcuts::fixedSections()) {
        listed << section.shortcuts;
    }
    const Shortcut expected[] = {
        {"Show completions", {"Ctrl", "Space"}},
        {"Show completions", {"Meta", "Space"}},
        {"Toggle Sidebar", {"F9"}},
        {"Toggle Sidebar", {"Meta", "Ctrl", "S"}},
        {"Next Tab", {"Ctrl", "Tab"}},
        {"Next Tab", {"Ctrl", "Page Down"}},
        {"Previous Tab", {"Shift", "Ctrl", "Tab"}},
        {"Previous Tab", {"Ctrl", "Page Up"}},
        {"Previous Tab", {"Shift", "Ctrl", "["}},
        {"Go to Row…", {"Meta", "G"}},
    };
    for (const Shortcut& shortcut : expected) {
        EXPECT_TRUE(listed.contains(shortcut))
            << shortcut.title.toStdString() << ": " << shortcut.keys.join('+').toStdString();
    }
    window->close();
}

// Every key typed into a big file's tab, every tab switch beside it and Ctrl+S made the whole
// text three times over (to ask whether it was unsaved), and the draft and tab list saves made
// it again on the window's thread: none of them asks the editor for its whole text now.
TEST(VeltoApp, TypingSwitchingTabsAndSavingNeverMakeTheEditorsWholeText) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.sql"));
    QString original;
    for (int i = 0; i < 40000; ++i) {
        original += QStringLiteral("SELECT c%1 FROM t%2 x; -- %3\n").arg(i % 1000).arg(i).arg(i);
    }
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(original.toUtf8());
    }
    App app;
    app.model.openSampleDatabase();
    WorkspaceWindow* window = app.connectedWindow(QString::fromLatin1(AppModel::sampleProfileName));
    ASSERT_TRUE(window);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    WorkspaceModel* workspace = window->workspace();
    workspace->openFile(path);
    std::shared_ptr<QueryEditorModel> model;
    ASSERT_TRUE(waitUntil([&] {
        const auto tab = workspace->selectedTab();
        model = tab ? tab->query() : nullptr;
        return model && model->source();
    }));
    QueryEditorView* view = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (view = queryView(window)) != nullptr; }));
    SQLTextView* editor = view->editor()->textView();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(waitUntil([&] { return !editor->isLoading() && editor->hasFocus(); }));
    QTest::qWait(700); // the tab list's save after the open
    const qint64 before = SQLTextView::wholeTextReads();

    QTest::keyClicks(editor, "abc");
    EXPECT_TRUE(model->hasUnsavedChanges());
    QTest::qWait(1300); // the draft save a second after the keys
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/app");
    QDir().mkpath(shots);
    EXPECT_TRUE(window->grab().save(shots + QStringLiteral("/file-tab-typed.png")));
    QTest::keyClick(editor, Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return workspace->selectedTab()->query() != model; }));
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    QTest::keyClick(target, Qt::Key_PageUp, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return workspace->selectedTab()->query() == model; }));
    QTest::keyClick(editor, Qt::Key_PageDown, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return workspace->selectedTab()->query() != model; }));
    QTest::qWait(700); // the tab list's save after the switches
    workspace->selectAdjacentTab(-1);
    ASSERT_TRUE(waitUntil([&] { return editor->hasFocus(); }));
    QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return !model->hasUnsavedChanges(); })) << "Ctrl+S saved";
    QTest::qWait(1300); // the draft save after the save
    EXPECT_TRUE(window->grab().save(shots + QStringLiteral("/file-tab-saved.png")));
    EXPECT_EQ(SQLTextView::wholeTextReads(), before)
        << "the editor's whole text was asked for on a key's, a switch's or a save's turn";

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), QStringLiteral("abc") + original);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("abc") + original);
    window->close();
}

TEST(VeltoApp, TypingAndSwitchingTabsBesideTheOpenAssistantNeverMakeTheEditorsWholeText) {
    // With the assistant open beside a large file tab, every key made the whole text seven
    // times for the composer's include toggle and summary.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.sql"));
    QString original;
    for (int i = 0; i < 40000; ++i) {
        original += QStringLiteral("SELECT c%1 FROM t%2 x; -- %3\n").arg(i % 1000).arg(i).arg(i);
    }
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(original.toUtf8());
    }
    App app;
    app.model.openSampleDatabase();
    WorkspaceWindow* window = app.connectedWindow(QString::fromLatin1(AppModel::sampleProfileName));
    ASSERT_TRUE(window);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    WorkspaceModel* workspace = window->workspace();
    workspace->openFile(path);
    std::shared_ptr<QueryEditorModel> model;
    ASSERT_TRUE(waitUntil([&] {
        const auto tab = workspace->selectedTab();
        model = tab ? tab->query() : nullptr;
        return model && model->source();
    }));
    QueryEditorView* view = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (view = queryView(window)) != nullptr; }));
    SQLTextView* editor = view->editor()->textView();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(waitUntil([&] { return !editor->isLoading() && editor->hasFocus(); }));
    model->assistant().present(AssistantModel::Context::ask());
    QTest::qWait(700); // the panel's opening and the tab list's save after the open
    editor->setFocus();
    ASSERT_TRUE(waitUntil([&] { return editor->hasFocus(); }));
    const qint64 before = SQLTextView::wholeTextReads();

    QTest::keyClicks(editor, "abc");
    QTest::keyClick(editor, Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return workspace->selectedTab()->query() != model; }));
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    QTest::keyClick(target, Qt::Key_PageUp, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return workspace->selectedTab()->query() == model; }));
    editor->setFocus();
    QTest::keyClicks(editor, "d");
    EXPECT_EQ(SQLTextView::wholeTextReads(), before)
        << "the editor's whole text was asked for on a key's or a switch's turn";
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("abcd") + original);
    QTest::qWait(700); // the composer's summary once typing pauses
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/app");
    QDir().mkpath(shots);
    EXPECT_TRUE(window->grab().save(shots + QStringLiteral("/file-tab-beside-assistant.png")));
    window->close();
}

// The window's action named `text` (its menu item's words), enabled; null when none.
QAction* windowAction(QWidget* window, const QString& text) {
    for (QAction* action : window->findChildren<QAction*>()) {
        if (action->text().remove(u'&').section(u'\t', 0, 0) == text && action->isEnabled()) {
            return action;
        }
    }
    return nullptr;
}

TEST(VeltoApp, TheAssistantBesideALargeTabAndAQuoteNearItsTopNeverMakeTheEditorsWholeText) {
    // Opening the assistant beside a large file tab, each pause in typing with it open and
    // Save As… made the editor's whole text for the composer's summary, lower-cased with
    // every word of it kept, four times per opening (1.8 s at 10 MB); and a quote typed near
    // the top had completion copy its statement to the end of the text.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.sql"));
    QString original = QStringLiteral("SELECT Name FROM Artist;\n");
    for (int i = 0; i < 40000; ++i) {
        original += QStringLiteral("SELECT c%1 FROM t%2 x; -- %3\n").arg(i % 1000).arg(i).arg(i);
    }
    original += QStringLiteral("SELECT * FROM Track JOIN Album USING (AlbumId);\n");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(original.toUtf8());
    }
    App app;
    app.model.openSampleDatabase();
    WorkspaceWindow* window = app.connectedWindow(QString::fromLatin1(AppModel::sampleProfileName));
    ASSERT_TRUE(window);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    WorkspaceModel* workspace = window->workspace();
    workspace->openFile(path);
    std::shared_ptr<QueryEditorModel> model;
    ASSERT_TRUE(waitUntil([&] {
        const auto tab = workspace->selectedTab();
        model = tab ? tab->query() : nullptr;
        return model && model->source();
    }));
    QueryEditorView* view = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (view = queryView(window)) != nullptr; }));
    SQLTextView* editor = view->editor()->textView();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(waitUntil([&] { return !editor->isLoading() && editor->hasFocus(); }));
    ASSERT_TRUE(waitUntil([&] { return !editor->highlighter().hasPendingSplit(); }));
    QTest::qWait(700); // the tab list's save after the open
    const qint64 before = SQLTextView::wholeTextReads();
    AssistantModel& assistant = model->assistant();

    // Ctrl+L, and the names the text mentions found on a worker.
    int found = 0;
    QObject::connect(&assistant, &AssistantModel::schemaChanged, [&found] { ++found; });
    QTest::keyClick(editor, Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(assistant.isPresented());
    AssistantPanel* panel = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        panel = window->findChild<AssistantPanel*>();
        return panel && panel->isVisible();
    }));
    EXPECT_TRUE(waitUntil([&] { return found > 0; })) << "no worker's names came";
    QLabel* summary = panel->composer()->summary();
    const QString opened = summary->text();
    EXPECT_TRUE(opened.contains(QStringLiteral("your editor’s SQL"))) << opened.toStdString();

    // A pause in typing with it open.
    editor->setFocus();
    ASSERT_TRUE(waitUntil([&] { return editor->hasFocus(); }));
    QTest::keyClicks(editor, "abc");
    QTest::qWait(900);

    // Save As…, through its sheet and the file dialog.
    const QString savedPath = dir.filePath(QStringLiteral("saved-as.sql"));
    QAction* saveAs = windowAction(window, QStringLiteral("Save As…"));
    ASSERT_TRUE(saveAs);
    saveAs->trigger();
    SaveQuerySheet* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        sheet = window->findChild<SaveQuerySheet*>();
        return sheet && sheet->isVisible();
    }));
    sheet->fileButton()->click();
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) {
                dialog = d;
            }
        }
        return dialog != nullptr;
    }));
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(savedPath);
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    for (QAbstractButton* button : buttons->buttons()) {
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
            button->click();
        }
    }
    ASSERT_TRUE(waitUntil([&] {
        return model->source() && model->source()->url().toLocalFile() == savedPath &&
               !model->hasUnsavedChanges();
    }));
    QTest::qWait(900); // the pause after the save, and its summary

    // A quote into the first statement, letters inside the string, its closing quote.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    editor->setFocus();
    ASSERT_TRUE(waitUntil([&] { return editor->hasFocus(); }));
    const QString first = QStringLiteral("abcSELECT Name FROM Artist");
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(int(first.size()));
    editor->setTextCursor(cursor);
    QTest::keyClicks(editor, "'abcde'");
    ASSERT_TRUE(waitUntil([&] { return !editor->highlighter().hasPendingSplit(); }));
    QTest::qWait(900);
    EXPECT_EQ(SQLTextView::wholeTextReads(), before)
        << "the editor's whole text was asked for while the assistant opened, in a pause, at "
           "Save As or on a quote's keys";

    // What the summary read holds against the whole text.
    const QString whole = editor->toPlainText();
    EXPECT_EQ(whole, first + QStringLiteral("'abcde'") + original.mid(first.size() - 3));
    EXPECT_EQ(summary->text(), assistant.summary());
    const auto catalog = model->session()->catalog();
    ASSERT_TRUE(catalog);
    EXPECT_EQ(assistant.schemaContext(),
              SchemaContext::build(*catalog, SchemaContext::mentionedWords(whole),
                                   AssistantModel::schemaBudget));
    QFile saved(savedPath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), QStringLiteral("abc") + original);
    window->close();
}

TEST(VeltoApp, CtrlCommaOpensTheSettingsWindowOnItsTab) {
    App app;
    app.model.setSettingsTab(QStringLiteral("editor"));
    app.scenes.openWindow(QStringLiteral("welcome"));
    QWidget* welcome = nullptr;
    for (QWidget* w : app.scenes.windows()) {
        if (w->objectName() == QStringLiteral("welcome")) {
            welcome = w;
        }
    }
    ASSERT_TRUE(welcome);
    welcome->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(welcome));
    QTest::keyClick(welcome, Qt::Key_Comma, Qt::ControlModifier);
    QWidget* settings = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : app.scenes.windows()) {
            if (w->objectName() == QStringLiteral("settings") && w->isVisible()) {
                settings = w;
            }
        }
        return settings != nullptr;
    })) << "File > Settings… (Ctrl+,) opened nothing";
    EXPECT_EQ(settings->windowTitle(), "Editor");
    EXPECT_EQ(settings->width(), 540);
    settings->close();
    welcome->close();
}

// A file given at launch that was missing, a folder or a pipe was dropped without a word.
TEST(VeltoApp, FilesGivenAtLaunchThatCantBeOpenedAreNamedInOneAlert) {
    App app;
    QTemporaryDir dir;
    const QString missing = dir.filePath("gone.sqlite");
    const QString pipe = dir.filePath("pipe.sql");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    app.delegate.openFiles({missing, pipe, dir.path()});
    QMessageBox* shown = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            shown = box;
        }
    }
    ASSERT_TRUE(shown) << "nothing was said";
    EXPECT_EQ(shown->text(), "3 files couldn’t be opened");
    EXPECT_EQ(shown->informativeText(),
              QStringLiteral("“gone.sqlite” doesn’t exist.\n“pipe.sql” isn’t a regular file.\n“%1” "
                             "isn’t a regular file.")
                  .arg(QFileInfo(dir.path()).fileName()));
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/app");
    QDir().mkpath(shots);
    EXPECT_TRUE(shown->grab().save(shots + QStringLiteral("/refused-launch-files.png")));
    expectReadableEverywhere(*shown, QStringLiteral("refused launch files"));
    shown->close();
}
