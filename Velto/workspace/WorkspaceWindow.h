#pragma once

// One workspace window: one connection. It owns the window's session handle, its
// WorkspaceModel and whether it waits for a password; runs the start task (the saved password
// read off the window's thread, session, model, restore, connect, completion, launch
// automation); shows the password prompt, the connecting view (which says when it waits for
// the keyring), the failure view, the "Connection not found" state or the workspace with its
// connecting overlay; asks before closing with unsaved work; places itself at a pending frame;
// and gives everything back when it closes.
//
// Hazards: the start task outlives nothing: a window closed while its session connects
// disconnects that session when the connect returns, and nothing more runs for it. The
// WorkspaceModel is a child of the window (Scenes finds it there) and dies with it; the
// content is deleted first, so a view never outlives its model.

#include "ClientCore/PGError.h"
#include "Velto/app/WorkspaceWindowValue.h"
#include "Velto/workspace/ConnectingView.h"
#include "Velto/workspace/SSHQuestionSheet.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceViewFactory.h"

#include <QCoroTask>
#include <QMainWindow>
#include <QPointer>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>

namespace velto {

class AppModel;
class DatabaseSession;
class SecretCallStop;
class DeferralClock;
class WindowCloseGuard;
class WindowPlacer;

class WorkspaceWindow : public QMainWindow {
    Q_OBJECT
public:
    struct Options {
        /// The connected content; none: a workspace view with empty tab pages.
        WorkspaceViewFactory makeView;
        /// Completes the model's environment (table browser factory, history, tips).
        std::function<void(WorkspaceModel::Environment&)> configureModel;
        /// Opens a window of the application by id ("welcome"); none: Edit Connection… is
        /// not offered.
        std::function<void(const QString&)> openWindow;
        /// Opens a help article's address from the failure view; none: the desktop's browser.
        std::function<void(const QUrl&)> openURL;
        /// Where the placer's guard and the automation's waits run; the boot clock when null.
        DeferralClock* clock = nullptr;
        /// The unattended SQL, sending and editing launch options may act.
        bool automationAllowed = false;
    };

    /// What the window shows.
    enum class Shown { missing, password, connecting, failed, workspace };

    WorkspaceWindow(AppModel& app, WorkspaceWindowValue value, Options options,
                    QWidget* parent = nullptr);
    ~WorkspaceWindow() override;

    const WorkspaceWindowValue& value() const { return m_value; }
    const std::shared_ptr<DatabaseSession>& session() const { return m_session; }
    WorkspaceModel* workspace() const { return m_workspace; }
    bool needsPassword() const { return m_needsPassword; }
    Shown shown() const { return m_shown; }
    /// The widget shown for the state (the workspace page holds the view and the overlay).
    QWidget* content() const { return m_content; }
    /// The overlay over the workspace while its session is not connected.
    ConnectingView* overlay() const { return m_overlay; }
    /// The SSH question sheet on screen; none otherwise.
    SSHQuestionSheet* sshSheet() const { return m_sshSheet; }
    WindowCloseGuard* closeGuard() const { return m_guard; }
    WindowPlacer* placer() const { return m_placer; }
    bool isClosed() const { return m_closed; }

    /// The start task; returns when it has ended (tests await it).
    QCoro::Task<void> start();
    /// Starts the start task without waiting for it.
    void startDetached();

    void closeWindow();
    /// The connecting card's Cancel: ends a wait for the keyring (the window then asks for the
    /// password), else closes the window.
    void cancelConnecting();
    /// Whether the start waits for the keyring (the card says so).
    bool waitsForKeyring() const { return m_keyringWait != nullptr; }
    /// The failure view's Try Again, bound to the error and the session that failed.
    void retry(const PGError& error, std::shared_ptr<DatabaseSession> session);
    void startOver();
    void signIn(const QString& password, bool keep);
    void submitPassword(const QString& password);

    /// The main thread's CPU time (ns) sampled just before the last window began to connect.
    static std::uint64_t connectStartCPUTime();
    /// The size a new window takes where its screen has the room (less where it hasn't).
    static QSize usualSize();

    /// The least size of the content: 900 × 520, cut to the room its screen has, so that a
    /// smaller screen gets a window whose content fits rather than one cut at the edge.
    QSize contentMinimum() const;

signals:
    /// The shown state or its content changed.
    void contentChanged();
    /// A start task or a retry has ended.
    void startEnded();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    static QCoro::Task<void> runStart(QPointer<WorkspaceWindow> self);
    static QCoro::Task<void> runRetry(QPointer<WorkspaceWindow> self,
                                      std::shared_ptr<DatabaseSession> session);
    /// Step 16 of the start: the connection stands.
    static void complete(AppModel& app, const QUuid& profileID, const QUuid& windowID,
                         WorkspaceModel& workspace);
    WorkspaceModel::Environment modelEnvironment();
    void watch(const std::shared_ptr<DatabaseSession>& session);
    void refresh();
    void updateOverlay();
    /// The connecting card's notice line: the keyring wait, else the SSH tunnel's.
    std::optional<QString> connectingNotice() const;
    void fitMinimumToScreen();
    void followSSHQuestion();
    void windowDidClose();

    AppModel& m_app;
    WorkspaceWindowValue m_value;
    Options m_options;
    std::shared_ptr<DatabaseSession> m_session;
    QPointer<WorkspaceModel> m_workspace;
    bool m_needsPassword = false;
    bool m_closed = false;
    bool m_appeared = false;
    /// The size it was given before it was shown, by a guess at its frame.
    QSize m_guessedSize;
    Shown m_shown = Shown::connecting;
    QPointer<QWidget> m_content;
    /// Content taken out by a refresh and deleted later: it may be the sender of what led
    /// there. Deleted with the window before the model it reads.
    QList<QPointer<QWidget>> m_retired;
    QPointer<ConnectingView> m_overlay;
    QPointer<SSHQuestionSheet> m_sshSheet;
    // Set while the start reads the saved password from the keyring.
    std::shared_ptr<SecretCallStop> m_keyringWait;
    QList<QMetaObject::Connection> m_sessionLinks;
    WindowCloseGuard* m_guard = nullptr;
    WindowPlacer* m_placer = nullptr;
    // What the content was built for, so a repeated refresh keeps the views (and what the
    // user typed in them).
    struct Built {
        Shown shown;
        const void* session;
        const void* workspace;
        std::optional<PGError> error;
        bool operator==(const Built&) const = default;
    };
    std::optional<Built> m_built;
};

} // namespace velto
