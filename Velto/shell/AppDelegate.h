#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class QIcon;
class QMenu;
class QSystemTrayIcon;

namespace velto {

class AppModel;
class DesktopPresenter;
class Scenes;
class SleepWatcher;
class UnixSignals;

/// Answers the application's events: launch, files handed over, the tray menu, the quit
/// question and termination. Menu Quit, Ctrl+Q, SIGTERM/SIGINT and closing the last window
/// without a tray all take requestQuit().
class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate(AppModel& app, Scenes& scenes, QObject* parent = nullptr);
    ~AppDelegate() override;

    /// Before the first window: SIGPIPE ignored, the tips set up, the appearance applied, and
    /// the global thread pool kept to one thread until the first paint (a second at most).
    void willFinishLaunching();
    /// After the first window: the log line, snapshots, an update check when the launch
    /// asks, the diagnostic reports, the stale-tunnel sweep and the activation check; the
    /// thread pool's own limit on the turn after that window's first paint, and the wake
    /// watcher and the tray once that frame is on screen.
    void didFinishLaunching();
    /// When work that waits for the first window's paint runs.
    enum class AfterPaint { nextTurn, frameShown };
    /// Files from the desktop or a second launch, in order.
    void openFiles(const QStringList& paths);
    /// The recent connections with their colour dots; none without a recent connection.
    void fillTrayMenu(QMenu* menu);

    /// Asks when there is unsaved work, then terminates.
    void requestQuit();
    /// The unsaved-work lines of the quit question, one per workspace with any.
    QStringList unsavedWorkLines() const;
    /// The final saves, the windows closed and clean-up, then the event loop ends; a window
    /// that refuses to close keeps the application running, no longer terminating.
    void terminate(int exitCode = 0);
    /// After a snapshot the launch asked to exit from: says on stderr why a workspace it was
    /// to show isn't there, and exits (non-zero then) even if a window refuses to close.
    void exitAfterSnapshot();
    /// Why the workspace the launch asked for isn't showing; empty when it is (or none was
    /// asked for).
    QString missingWorkspaceReason() const;

private:
    void afterFirstPaint(AfterPaint when, std::function<void()> then);
    /// Gives the global thread pool back the limit the launch held it from.
    void releaseThreadPool();
    void watchForWake();
    void showTray(const QIcon& icon);
    void askForWindow(const QString& file, const QList<class WorkspaceHandle*>& live);

    AppModel& m_app;
    Scenes& m_scenes;
    std::unique_ptr<DesktopPresenter> m_presenter;
    UnixSignals* m_signals = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    SleepWatcher* m_sleep = nullptr;
    int m_poolThreads = 0; ///< the global pool's limit before the launch held it to one
    bool m_asking = false;
};

} // namespace velto
