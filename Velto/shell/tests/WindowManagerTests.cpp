// Windows and dialogs on small screens under a real window manager (openbox on an Xvfb of the
// test's own), the way a desktop frames them with a title bar and edges: each fits the screen
// with its frame, its buttons on the screen. Offscreen draws a frame of 2 px, which hid the
// faults. Each test runs itself again in a child on each screen size; the child does the work.

#include "Velto/app/AppModel.h"
#include "Velto/shell/tests/AppTestSupport.h"
#include "Velto/welcome/ConnectionEditor.h"
#include "Velto/welcome/WelcomeWindow.h"
#include "Velto/workspace/ConnectionCapsule.h"
#include "Velto/workspace/WorkspaceWindow.h"
#include "VeltoCore/connections/SQLiteFile.h"
#include "VeltoUI/style/ScreenRoom.h"
#include "testsupport/RunTask.h"
#include "testsupport/WindowManager.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace velto;
using velto::test::App;
using velto::test::waitUntil;

namespace {

const QList<QSize> smallScreens = {QSize(1024, 600), QSize(800, 700)};

QString shotsFolder() {
    const QString shots =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/window-manager");
    QDir().mkpath(shots);
    return shots;
}

// The picture of the whole screen, frames and all, as the window manager shows it.
void saveScreen(const QString& name) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QString path = shotsFolder() + QStringLiteral("/%1-%2x%3.png")
                                             .arg(name)
                                             .arg(screen->size().width())
                                             .arg(screen->size().height());
    EXPECT_TRUE(screen->grabWindow(0).save(path)) << path.toStdString();
}

WelcomeWindow* shownWelcome() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* welcome = qobject_cast<WelcomeWindow*>(w); welcome && welcome->isVisible()) {
            return welcome;
        }
    }
    return nullptr;
}

// Framed by the window manager, and the turn after that, when the window fits itself again
// by its real frame, has passed.
bool settledFramed(QWidget* window) {
    if (!waitUntil([&] { return window->isVisible() && isFramed(*window); }, 5000)) {
        return false;
    }
    QTest::qWait(300);
    return true;
}

// The welcome window's editor once shown and settled in its frame (the window may replace
// the editor it opened first as the request comes through again).
ConnectionEditor* settledEditor(WelcomeWindow*& welcome) {
    QPointer<ConnectionEditor> editor;
    const bool shown = waitUntil(
        [&] {
            welcome = shownWelcome();
            editor = welcome ? welcome->editor() : nullptr;
            return editor && editor->isVisible() && isFramed(*editor) && isFramed(*welcome);
        },
        5000);
    if (!shown) {
        return nullptr;
    }
    QTest::qWait(300);
    welcome = shownWelcome();
    return welcome && welcome->editor() == editor ? editor.data() : nullptr;
}

QString describe(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The window's frame, as the window manager drew it, lies on the free part of the screen.
void expectFrameOnScreen(QWidget* window, const char* what) {
    const QRect free = window->screen()->availableGeometry();
    const QRect frame = window->windowHandle()->frameGeometry();
    EXPECT_TRUE(free.contains(frame))
        << what << ": frame " << describe(frame).toStdString() << " (content "
        << describe(window->geometry()).toStdString() << ") on " << describe(free).toStdString();
}

// Each of the editor's buttons shows whole, on the screen and in the editor.
void expectEditorButtonsShown(ConnectionEditor* editor) {
    const QRect free = editor->screen()->availableGeometry();
    const QRect content = editor->geometry();
    for (const char* name : {"test", "cancel", "save", "confirm"}) {
        QPushButton* button = editor->button(QString::fromLatin1(name));
        ASSERT_TRUE(button) << name;
        const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
        EXPECT_TRUE(free.contains(at) && content.contains(at))
            << name << " '" << button->text().toStdString() << "' at " << describe(at).toStdString()
            << ", the editor's content " << describe(content).toStdString() << ", the screen "
            << describe(free).toStdString();
    }
}

void makeDatabase(const QString& path) {
    velto::test::runTask(SQLiteFile::create(path, QStringLiteral("CREATE TABLE t (n int);")));
}

QAction* menuItem(QMenuBar* bar, const QString& title) {
    for (QAction* menu : bar->actions()) {
        for (QAction* item : menu->menu() ? menu->menu()->actions() : QList<QAction*>{}) {
            if (item->text().remove(u'&') == title) {
                return item;
            }
        }
    }
    return nullptr;
}

} // namespace

// On 1024 x 600 New Connection asked for 560 x 600 at y 0, as if the window had no frame: the
// window manager's title bar put it at y 20, and its Test / Cancel / Save / Save & Connect row
// was cut by the screen's bottom edge; the welcome window grown beside it reached below too.
// The same on 800 x 700.
TEST(WindowManager, NewAndEditConnectionFitTheScreenWithTheirFrames) {
    if (!velto::test::underWindowManager()) {
        for (const QSize size : smallScreens) {
            velto::test::runUnderWindowManager(
                "WindowManager.NewAndEditConnectionFitTheScreenWithTheirFrames", size);
        }
        return;
    }
    App app;
    WelcomeWindow* welcome = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (welcome = shownWelcome()) != nullptr; }));
    ASSERT_TRUE(settledFramed(welcome));

    // From the welcome window, by its key.
    {
        SCOPED_TRACE("Ctrl+N in the welcome window");
        QTest::keyClick(welcome->windowHandle(), Qt::Key_N, Qt::ControlModifier);
        ConnectionEditor* editor = settledEditor(welcome);
        ASSERT_TRUE(editor);
        saveScreen(QStringLiteral("new-connection"));
        expectFrameOnScreen(editor, "New Connection");
        expectFrameOnScreen(welcome, "the welcome window");
        expectEditorButtonsShown(editor);
        editor->reject();
        QTest::qWait(100);
    }

    // From a connection's window with the welcome window closed: it opens, and the editor
    // over it, in one turn, before the window manager has framed either.
    QTemporaryDir dir;
    makeDatabase(dir.filePath("framed.sqlite"));
    app.model.openSQLiteFile(dir.filePath("framed.sqlite"), QStringLiteral("framed"));
    WorkspaceWindow* window = app.connectedWindow(QStringLiteral("framed"));
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([] { return shownWelcome() == nullptr; })) << "the welcome closed";
    ASSERT_TRUE(settledFramed(window));
    expectFrameOnScreen(window, "the connection's window");
    {
        SCOPED_TRACE("Edit Connection… in the connection's popover");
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
        ConnectionEditor* editor = settledEditor(welcome);
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->windowTitle(), "Edit Connection");
        saveScreen(QStringLiteral("edit-connection"));
        expectFrameOnScreen(editor, "Edit Connection");
        expectFrameOnScreen(welcome, "the welcome window");
        expectEditorButtonsShown(editor);
        editor->reject();
        QTest::qWait(100);
    }
    {
        // The welcome window stays open behind the connection's window: the menu brings it
        // forward with the editor.
        SCOPED_TRACE("File ▸ New Connection… in a connection's window");
        QAction* item = menuItem(window->menuBar(), QStringLiteral("New Connection…"));
        ASSERT_TRUE(item);
        item->trigger();
        ConnectionEditor* editor = settledEditor(welcome);
        ASSERT_TRUE(editor);
        saveScreen(QStringLiteral("new-connection-from-window"));
        expectFrameOnScreen(editor, "New Connection");
        expectFrameOnScreen(welcome, "the welcome window");
        expectEditorButtonsShown(editor);
        editor->reject();
    }
    QTest::qWait(100);
    app.scenes.openWindow(QStringLiteral("welcome"));
    window->close();
    QTest::qWait(100);
}

// On a 1920 x 1200 screen new connection windows placed at y 395 had their bottom 15 px below
// the screen: they were fitted by their content, the frame's edges left out.
TEST(WindowManager, APlacedConnectionWindowKeepsItsFrameOnTheScreen) {
    if (!velto::test::underWindowManager()) {
        for (const QSize size : {QSize(1920, 1200), QSize(1024, 600), QSize(800, 700)}) {
            velto::test::runUnderWindowManager(
                "WindowManager.APlacedConnectionWindowKeepsItsFrameOnTheScreen", size);
        }
        return;
    }
    App app;
    WelcomeWindow* welcome = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (welcome = shownWelcome()) != nullptr; }));
    ASSERT_TRUE(settledFramed(welcome));
    QTemporaryDir dir;
    makeDatabase(dir.filePath("placed.sqlite"));
    app.model.openSQLiteFile(dir.filePath("placed.sqlite"), QStringLiteral("placed"));
    WorkspaceWindow* first = app.connectedWindow(QStringLiteral("placed"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(settledFramed(first));
    expectFrameOnScreen(first, "the first window");

    // A second window of the connection at the height the report gave, as a tab moved to a
    // new window places one.
    const QRect free = first->screen()->availableGeometry();
    const QRectF asked(free.left() + 40, free.top() + free.height() - 805,
                       std::min(1320, free.width()), std::min(820, free.height()));
    const WorkspaceWindowValue value =
        app.model.newWindowValue(first->session()->profile().id, asked);
    ASSERT_TRUE(app.model.openWindowAction);
    app.model.openWindowAction(value);
    WorkspaceWindow* second = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* ww = qobject_cast<WorkspaceWindow*>(w);
                ww && ww != first && ww->isVisible()) {
                second = ww;
            }
        }
        return second != nullptr;
    }));
    ASSERT_TRUE(settledFramed(second));
    QTest::qWait(1200); // past the second in which the placer holds the frame
    saveScreen(QStringLiteral("placed-window"));
    expectFrameOnScreen(second, "the placed window");
    app.scenes.openWindow(QStringLiteral("welcome"));
    second->close();
    first->close();
    QTest::qWait(100);
}

// Before a window maps, its frame is the window manager's own answer (EWMH's
// _NET_REQUEST_FRAME_EXTENTS), not a guess: a resizable dialog's frame has a handle at its
// bottom that a fixed window's hasn't, and the first window of the process has no other to go
// by.
TEST(WindowManager, TheFrameIsKnownBeforeTheWindowMaps) {
    if (!velto::test::underWindowManager()) {
        velto::test::runUnderWindowManager("WindowManager.TheFrameIsKnownBeforeTheWindowMaps",
                                           QSize(1024, 600));
        return;
    }
    QDialog dialog;
    dialog.resize(400, 300);
    (void)dialog.winId();
    const QMargins before = frameMargins(dialog);
    dialog.show();
    ASSERT_TRUE(settledFramed(&dialog));
    const QMargins framed = dialog.windowHandle()->frameMargins();
    EXPECT_FALSE(framed.isNull()) << "openbox draws a frame";
    EXPECT_EQ(before, framed) << "asked " << before.left() << "," << before.top() << ","
                              << before.right() << "," << before.bottom() << ", framed "
                              << framed.left() << "," << framed.top() << "," << framed.right()
                              << "," << framed.bottom();
}
