// Moving tabs between real top-level windows on an X server (Xvfb, started by
// scripts/test-servers as VELTO_TEST_DISPLAY): "Move to New Window" and a tear-off drag
// keep the query's text, its draft ownership and its results; a new connection window paints
// its first frame as the active window. The program runs on the xcb platform; without the
// display it fails under CI and skips elsewhere.

#include "ChromeTestSupport.h"

#include "Velto/shell/tests/AppTestSupport.h"

#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/QueryEditorView.h"
#include "Velto/workspace/ConnectionCapsule.h"
#include "Velto/workspace/TabBarLayout.h"
#include "Velto/workspace/TabChip.h"
#include "Velto/workspace/TabDragController.h"
#include "Velto/workspace/TabStrip.h"
#include "Velto/workspace/WorkspaceTab.h"
#include "Velto/workspace/WorkspaceView.h"
#include "Velto/workspace/WorkspaceWindow.h"
#include "VeltoUI/editor/SQLEditor.h"
#include "VeltoUI/editor/SQLTextView.h"

#include <QApplication>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

using namespace velto;
using namespace velto::test;

namespace {

void settle() {
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

bool onX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

/// Windows of one profile: each a WorkspaceView in a top-level window, registered with the
/// application model, taking a pending transfer when it opens.
struct Windows {
    explicit Windows(WorkspaceFixture& f, std::shared_ptr<DatabaseSession> session)
        : f(f), session(std::move(session)) {
        f.app().openWindowAction = [this](const WorkspaceWindowValue& value) {
            open(value.windowID);
        };
    }
    WorkspaceModel& open(const QUuid& windowID) {
        auto model = f.make(session, windowID);
        f.app().registerWorkspace(windowID, model.get());
        if (auto transfer = f.app().takePendingTransfer(windowID)) {
            model->acceptTransfer(*transfer, 0, true);
        }
        auto view = std::make_unique<WorkspaceView>(*model, titlePages(), clock);
        view->resize(900, 560);
        if (auto frame = f.app().takePendingFrame(windowID)) {
            view->move(frame->topLeft().toPoint());
        }
        view->show();
        models.push_back(std::move(model));
        views.push_back(std::move(view));
        settle();
        return *models.back();
    }
    ~Windows() {
        views.clear();
        models.clear();
        f.app().openWindowAction = nullptr;
    }
    WorkspaceFixture& f;
    std::shared_ptr<DatabaseSession> session;
    ManualClock clock;
    std::vector<std::unique_ptr<WorkspaceModel>> models;
    std::vector<std::unique_ptr<WorkspaceView>> views;
};

int rowsOf(const std::shared_ptr<QueryEditorModel>& q) {
    auto run = q ? q->selectedRun() : nullptr;
    return run ? run->rowCount() : -1;
}

#define REQUIRE_X11()                                                                              \
    if (!onX11()) {                                                                                \
        if (inCI()) {                                                                              \
            FAIL() << "VELTO_TEST_DISPLAY is not set: Xvfb did not start";                         \
        }                                                                                          \
        GTEST_SKIP() << "no X display; run scripts/test-servers start";                            \
    }

} // namespace

TEST(WorkspaceWindowsXvfb, MoveToNewWindowKeepsTextDraftAndResults) {
    REQUIRE_X11();
    WorkspaceFixture f;
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("moves.db"), f.profile.id);
    Windows windows(f, session);
    WorkspaceModel& source = windows.open(QUuid::createUuid());
    auto q = source.newQueryTab("select 1 union all select 2 union all select 3");
    source.newQueryTab("select 'stays'");
    source.selectTab(source.tabs()[0]);
    q->run(true);
    ASSERT_TRUE(waitUntil([&] { return !q->isRunning() && rowsOf(q) == 3; }));
    const QUuid queryID = q->id();
    ASSERT_TRUE(source.ownedDraftIDs().contains(queryID));

    TabChip::moveToNewWindow(source, source.tabs()[0]);
    settle();
    ASSERT_EQ(windows.models.size(), 2u);
    WorkspaceModel& target = *windows.models.back();
    ASSERT_EQ(target.tabs().size(), 1);
    const auto moved = target.tabs()[0]->query();
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->editor().text(), "select 1 union all select 2 union all select 3");
    EXPECT_EQ(rowsOf(moved), 3) << "the results travel with the tab";
    EXPECT_TRUE(target.ownedDraftIDs().contains(queryID));
    EXPECT_FALSE(source.ownedDraftIDs().contains(queryID));
    EXPECT_EQ(source.tabs().size(), 1);
    EXPECT_TRUE(windows.views.back()->isVisible());
    session->disconnect();
}

TEST(WorkspaceWindowsXvfb, ATabDraggedIntoAnotherWindowsStripMovesThere) {
    REQUIRE_X11();
    WorkspaceFixture f;
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("drags.db"), f.profile.id);
    Windows windows(f, session);
    WorkspaceModel& a = windows.open(QUuid::createUuid());
    WorkspaceModel& b = windows.open(QUuid::createUuid());
    windows.views[0]->move(20, 20);
    windows.views[1]->move(20, 620);
    settle();
    a.newQueryTab("select 'a1'");
    a.newQueryTab("select 'a2'");
    b.newQueryTab("select 'b1'");
    settle();
    auto& controller = TabDragController::shared();
    auto* stripA = windows.views[0]->tabStrip();
    auto* stripB = windows.views[1]->tabStrip();
    const auto tab = a.tabs()[1];
    const QRectF frame = windows.views[0]->tabLayout()->chipFrames().value(tab->id());
    const QPointF press = QPointF(stripA->chipRow()->mapToGlobal(frame.center().toPoint()));
    controller.begin(tab, a, windows.views[0]->window(), press, 1, {});
    controller.move(press + QPointF(0, 10));
    ASSERT_TRUE(controller.drag());
    EXPECT_EQ(controller.drag()->phase.kind, TabDragController::Phase::Kind::inStrip);
    // Over the other window's strip, right of its only chip: a placeholder at 1.
    const QPointF over =
        QPointF(stripB->chipRow()->mapToGlobal(QPoint(stripB->chipRow()->width() - 40, 20)));
    controller.move(over);
    EXPECT_EQ(controller.drag()->phase.window, b.windowID());
    ASSERT_TRUE(windows.views[1]->tabLayout()->placeholder());
    EXPECT_EQ(windows.views[1]->tabLayout()->placeholder()->index, 1);
    EXPECT_EQ(windows.views[0]->tabLayout()->hiddenTabID(), tab->id());
    controller.drop(over);
    settle();
    ASSERT_EQ(b.tabs().size(), 2);
    EXPECT_EQ(b.tabs()[1]->query()->editor().text(), "select 'a2'");
    EXPECT_EQ(a.tabs().size(), 1);
    EXPECT_FALSE(windows.views[0]->tabLayout()->hiddenTabID());
    EXPECT_FALSE(windows.views[1]->tabLayout()->placeholder());
    session->disconnect();
}

TEST(WorkspaceWindowsXvfb, ATabTornOffOverEmptyScreenOpensItsOwnWindow) {
    REQUIRE_X11();
    WorkspaceFixture f;
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("tear.db"), f.profile.id);
    Windows windows(f, session);
    WorkspaceModel& a = windows.open(QUuid::createUuid());
    windows.views[0]->move(20, 20);
    settle();
    a.newQueryTab("select 'keep'");
    a.newQueryTab("select 'torn'");
    settle();
    auto& controller = TabDragController::shared();
    const auto tab = a.tabs()[1];
    auto* strip = windows.views[0]->tabStrip();
    const QRectF frame = windows.views[0]->tabLayout()->chipFrames().value(tab->id());
    const QPointF press = QPointF(strip->chipRow()->mapToGlobal(frame.center().toPoint()));
    bool tornOff = false;
    controller.begin(tab, a, windows.views[0]->window(), press, 1,
                     {{}, {}, [&](const WorkspaceWindowValue& v) {
                          tornOff = true;
                          windows.open(v.windowID);
                      }});
    controller.move(press + QPointF(0, 10));
    const QPointF away(1200, 800);
    controller.move(away);
    EXPECT_EQ(controller.drag()->phase.kind, TabDragController::Phase::Kind::floating);
    ASSERT_TRUE(controller.ghost());
    EXPECT_TRUE(controller.ghost()->isVisible());
    controller.drop(away);
    settle();
    EXPECT_TRUE(tornOff);
    ASSERT_EQ(windows.models.size(), 2u);
    EXPECT_EQ(windows.models.back()->tabs().size(), 1);
    EXPECT_EQ(windows.models.back()->tabs()[0]->query()->editor().text(), "select 'torn'");
    EXPECT_EQ(a.tabs().size(), 1);
    session->disconnect();
}

// The display's activation of a new connection window came after its first frame: that
// frame was painted inactive, and the activation then repainted the whole window at once,
// waiting for the display to take in the first frame.
TEST(WorkspaceWindowsXvfb, ANewConnectionWindowPaintsItsFirstFrameAsTheActiveWindow) {
    REQUIRE_X11();
    App app;
    struct FirstPaint : QObject {
        std::optional<bool> active;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint && !active) {
                if (auto* window = qobject_cast<WorkspaceWindow*>(watched)) {
                    active = window->isActiveWindow();
                }
            }
            return false;
        }
    } watch;
    qApp->installEventFilter(&watch);
    app.model.openSampleDatabase();
    ASSERT_TRUE(waitUntil([&] { return watch.active.has_value(); }, 30000));
    qApp->removeEventFilter(&watch);
    EXPECT_TRUE(*watch.active);
    WorkspaceWindow* window = app.connectedWindow(QString::fromLatin1(AppModel::sampleProfileName));
    ASSERT_TRUE(window);
    // The display's own activation, when it comes, leaves it the active window.
    settle();
    EXPECT_TRUE(window->isActiveWindow());
    window->close();
}

// Ctrl+T and Ctrl+Return were said to do nothing in a window that had just shown and closed
// its connection popover. On a display they go through, however the popover closes: the keys
// are back on the editor the user left, and nothing grabs them. (Offscreen they don't: that
// platform activates the popover as a window of its own, and Qt hands the keys back to the
// popover's own button, hidden with it.)
TEST(WorkspaceWindowsXvfb, AfterTheConnectionPopoverClosesTheKeysGoBackToTheEditor) {
    REQUIRE_X11();
    App app;
    app.model.openSampleDatabase();
    WorkspaceWindow* window = app.connectedWindow(QString::fromLatin1(AppModel::sampleProfileName));
    ASSERT_TRUE(window);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* capsule = window->findChild<ConnectionCapsule*>();
    ASSERT_TRUE(capsule);
    const auto clickAt = [](QWidget* popup, QPoint global) {
        QTest::mouseClick(popup->windowHandle(), Qt::LeftButton, {}, popup->mapFromGlobal(global));
    };
    struct Case {
        const char* name;
        std::function<void()> close;
    };
    const Case cases[] = {
        {"Escape", [&] { QTest::keyClick(capsule->details()->windowHandle(), Qt::Key_Escape); }},
        {"a second click on the capsule",
         [&] { clickAt(capsule->details(), capsule->mapToGlobal(capsule->rect().center())); }},
        {"a click in the window",
         [&] {
             clickAt(capsule->details(),
                     window->mapToGlobal(QPoint(window->width() / 2, window->height() - 40)));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = window->workspace()->tabs().size();
        QTest::keyClick(window->windowHandle(), Qt::Key_T, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return window->workspace()->tabs().size() == before + 1; }));
        QueryEditorModel* query = window->workspace()->selectedTab()->query().get();
        ASSERT_TRUE(query);
        SQLTextView* editor = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (auto* view : window->findChildren<QueryEditorView*>()) {
                if (view->isVisible() && &view->model() == query) {
                    editor = view->editor()->textView();
                }
            }
            return editor && editor->hasFocus();
        }));
        QTest::keyClicks(editor, "SELECT 1");

        QTest::mouseClick(capsule, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return capsule->showDetails(); }));
        c.close();
        ASSERT_TRUE(waitUntil([&] { return !capsule->showDetails(); }));
        settle();
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the popover still grabs";
        EXPECT_EQ(QApplication::focusWidget(), editor)
            << "focus: "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "nothing");

        // Keys as the keyboard sends them, to the window the user sees.
        QTest::keyClick(window->windowHandle(), Qt::Key_Return, Qt::ControlModifier);
        EXPECT_TRUE(waitUntil([&] { return !query->runs().isEmpty() && !query->isRunning(); }))
            << "Ctrl+Return ran nothing";
        QTest::keyClick(window->windowHandle(), Qt::Key_T, Qt::ControlModifier);
        EXPECT_TRUE(waitUntil([&] { return window->workspace()->tabs().size() == before + 2; }))
            << "Ctrl+T opened no tab";
    }
    window->close();
}

int main(int argc, char** argv) {
    // The servers' variables, as the other test programs read them.
    QFile file(QStringLiteral(VELTO_SOURCE_DIR "/.test-servers.env"));
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            const int eq = line.indexOf('=');
            if (eq > 0 && !line.startsWith('#')) {
                setenv(line.left(eq).constData(), line.mid(eq + 1).constData(), 0);
            }
        }
    }
    // On the X server when there is one; else offscreen, where the tests fail (CI) or skip.
    if (const char* display = std::getenv("VELTO_TEST_DISPLAY"); display && *display) {
        setenv("DISPLAY", display, 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
