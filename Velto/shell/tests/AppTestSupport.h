#pragma once

// The application in a test process, with the program's own scenes and delegate, offscreen
// in a private home; and the connected workspace window of a profile.

#include "Velto/app/AppModel.h"
#include "Velto/shell/AppDelegate.h"
#include "Velto/shell/AppStyle.h"
#include "Velto/shell/Scenes.h"
#include "Velto/workspace/WorkspaceWindow.h"
#include "Velto/workspace/tests/WorkspaceTestSupport.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace velto::test {

// One private home for the process: the application model is made once, on first use.
inline QTemporaryDir& home() {
    static QTemporaryDir dir;
    static const bool made = [] {
        const QByteArray path = QFile::encodeName(dir.path());
        qputenv("HOME", path);
        qputenv("XDG_CONFIG_HOME", path + "/config");
        qputenv("XDG_DATA_HOME", path + "/data");
        qputenv("XDG_CACHE_HOME", path + "/cache");
        QDir(dir.path()).mkpath("runtime");
        QFile::setPermissions(dir.filePath("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", path + "/runtime");
        return true;
    }();
    (void)made;
    return dir;
}

/// The program's style (main.cpp sets it for the application), for what a test draws as the
/// program does: tests otherwise draw in plain Fusion. It goes with the application object.
inline QStyle* programStyle() {
    static QStyle* const style = [] {
        auto* made = new AppStyle;
        made->setParent(qApp);
        return made;
    }();
    return style;
}

struct App {
    AppModel& model;
    Scenes scenes;
    AppDelegate delegate;
    App() : model((home(), AppModel::shared())), scenes(model), delegate(model, scenes) {
        delegate.willFinishLaunching();
        scenes.openWindow(QStringLiteral("welcome"));
        delegate.didFinishLaunching();
    }

    /// The connected workspace window of the profile named so, once there is one.
    WorkspaceWindow* connectedWindow(const QString& profile) {
        WorkspaceWindow* found = nullptr;
        waitUntil(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    auto* window = qobject_cast<WorkspaceWindow*>(w);
                    if (window && window->workspace() && window->session() &&
                        window->session()->profile().name == profile &&
                        window->session()->state().kind ==
                            DatabaseSession::State::Kind::connected) {
                        found = window;
                        return true;
                    }
                }
                return false;
            },
            30000);
        return found;
    }

    /// The sample database's window, opened, active and with its catalog; none if it
    /// doesn't get there.
    WorkspaceWindow* sampleWindow() {
        model.openSampleDatabase();
        WorkspaceWindow* window = connectedWindow(QString::fromLatin1(AppModel::sampleProfileName));
        if (!window) {
            return nullptr;
        }
        window->activateWindow();
        QApplication::setActiveWindow(window);
        if (!QTest::qWaitForWindowActive(window) ||
            !waitUntil([&] { return window->session()->catalog() != nullptr; })) {
            return nullptr;
        }
        return window;
    }
};

} // namespace velto::test
