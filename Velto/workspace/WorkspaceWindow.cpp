#include "Velto/workspace/WorkspaceWindow.h"

#include "Velto/app/AppModel.h"
#include "Velto/app/PassOfItsOwn.h"
#include "Velto/query/HistoryRecorder.h"
#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/StatementRun.h"
#include "Velto/workspace/ConnectingView.h"
#include "Velto/workspace/ConnectionFailedView.h"
#include "Velto/workspace/DeferralClock.h"
#include "Velto/workspace/LaunchAutomation.h"
#include "Velto/workspace/PasswordPrompt.h"
#include "Velto/workspace/SSHQuestionSheet.h"
#include "Velto/workspace/WindowCloseGuard.h"
#include "Velto/workspace/WindowPlacement.h"
#include "Velto/workspace/WorkspaceView.h"
#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/history/QueryHistory.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/style/ScreenRoom.h"
#include "platform/Logging.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCoroFuture>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <ctime>
#include <utility>

namespace velto {

namespace {

const QLoggingCategory& lcWorkspace() {
    return Logging::category("Workspace");
}

std::atomic<std::uint64_t> g_connectStartCPUTime{0};

std::uint64_t threadCPUTime() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000000u + std::uint64_t(ts.tv_nsec);
}

bool isConnected(const std::shared_ptr<DatabaseSession>& s) {
    return s && s->state().kind == DatabaseSession::State::Kind::connected;
}

// Centres a card in a page that fills the window, with at least 24 around it.
QWidget* centred(QWidget* card) {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->addWidget(card, 0, 0, Qt::AlignCenter);
    return page;
}

} // namespace

QSize WorkspaceWindow::usualSize() {
    return {1320, 820};
}

std::uint64_t WorkspaceWindow::connectStartCPUTime() {
    return g_connectStartCPUTime.load();
}

WorkspaceWindow::WorkspaceWindow(AppModel& app, WorkspaceWindowValue value, Options options,
                                 QWidget* parent)
    : QMainWindow(parent), m_app(app), m_value(value), m_options(std::move(options)) {
    if (!m_options.clock) {
        m_options.clock = &DeferralClock::boot();
    }
    m_guard = new WindowCloseGuard(this, [this] {
        // While the application terminates its quit question has been answered already.
        return m_workspace && !m_app.isTerminating() ? m_workspace->unsavedWorkSummary(false)
                                                     : QStringList{};
    });
    m_placer = new WindowPlacer(
        this, [this] { return m_app.takePendingFrame(m_value.windowID); }, *m_options.clock, this);
    if (const auto profile = m_app.effectiveProfile(m_value.profileID)) {
        setWindowTitle(profile->displayName());
    }
    // A screen smaller than the window's usual size gets a window of its free area, so the
    // toolbar's last buttons and the bottom of the tab stay on it.
    resize(usualSize().boundedTo(roomOnScreen(*this).size()));
    m_guessedSize = size();
    // The welcome row's key works from every connection window too: the welcome window
    // comes forward and opens the editor from the clipboard over it.
    if (m_options.openWindow) {
        auto* paste = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V), this);
        connect(paste, &QShortcut::activated, this, [this] {
            const QString text = QGuiApplication::clipboard()->text();
            m_options.openWindow(QStringLiteral("welcome"));
            m_app.setPendingEditor(
                AppModel::PendingEditor{AppModel::PendingEditor::FromText{text}});
        });
    }
    refresh();
}

WorkspaceWindow::~WorkspaceWindow() {
    windowDidClose();
    // The views go before the model they read: a page retired by a refresh too, whose
    // deletion was still to come.
    delete takeCentralWidget();
    for (const QPointer<QWidget>& retired : std::exchange(m_retired, {})) {
        delete retired.data();
    }
    delete m_workspace.data();
}

WorkspaceModel::Environment WorkspaceWindow::modelEnvironment() {
    WorkspaceModel::Environment env;
    env.app = &m_app;
    env.recordHistory = historyRecorder(QueryHistory::shared());
    if (m_options.configureModel) {
        m_options.configureModel(env);
    }
    return env;
}

void WorkspaceWindow::startDetached() {
    runStart(QPointer<WorkspaceWindow>(this));
}

QCoro::Task<void> WorkspaceWindow::start() {
    co_await runStart(QPointer<WorkspaceWindow>(this));
}

QCoro::Task<void> WorkspaceWindow::runStart(QPointer<WorkspaceWindow> self) {
    if (!self || self->m_closed) {
        co_return;
    }
    AppModel& app = self->m_app;
    const QUuid profileID = self->m_value.profileID;
    const QUuid windowID = self->m_value.windowID;
    qCInfo(lcWorkspace, "Workspace start (session: %s)", self->m_session ? "existing" : "none");
    if (isConnected(self->m_session)) {
        emit self->startEnded();
        co_return;
    }
    if (app.needsPasswordPrompt(profileID)) {
        self->m_needsPassword = true;
        self->refresh();
        emit self->startEnded();
        co_return;
    }
    if (app.needsKeyringRead(profileID)) {
        // The keyring may hold the read for 25 s, or as long as its unlock prompt is up: the
        // window paints and says what it waits for, and Cancel ends the wait.
        auto stop = std::make_shared<SecretCallStop>();
        self->m_keyringWait = stop;
        self->refresh();
        bool stopped = false;
        try {
            QCoro::Task<void> reading = app.readSavedPassword(profileID, stop);
            co_await std::move(reading);
        } catch (const SecretCallStopped&) {
            stopped = true;
        }
        if (!self || self->m_closed) {
            co_return;
        }
        self->m_keyringWait.reset();
        if (stopped) {
            // Typed instead, for this connect.
            self->m_needsPassword = true;
            self->refresh();
            emit self->startEnded();
            co_return;
        }
        self->updateOverlay();
    }
    const std::shared_ptr<DatabaseSession> session = app.session(profileID, windowID);
    if (!session) {
        self->refresh();
        emit self->startEnded();
        co_return;
    }
    if (self->m_session != session) {
        self->m_session = session;
        self->watch(session);
    }
    const bool first = app.registerWindow(windowID, profileID);
    QPointer<WorkspaceModel> workspace =
        new WorkspaceModel(session, windowID, self->modelEnvironment(), self);
    app.registerWorkspace(windowID, workspace);
    if (const auto inspector = app.launch().inspector) {
        workspace->setApplyingLaunchOption(true);
        workspace->setInspectorShown(*inspector);
        workspace->setApplyingLaunchOption(false);
    }
    // The saved tabs are decoded on a worker (megabytes of saved SQL would hold the window
    // for longer than a frame) while the connect is under way.
    std::optional<QFuture<WorkspaceModel::StoredTabs>> reading;
    if (first && workspace->restoresTabs()) {
        reading = workspace->readStoredTabs();
    }
    std::optional<QCoro::Task<void>> connecting;
    if (!isConnected(session)) {
        g_connectStartCPUTime.store(threadCPUTime());
        connecting.emplace(session->connect());
    }
    if (reading) {
        WorkspaceModel::StoredTabs stored = co_await *reading;
        if (!self || self->m_closed || !workspace) {
            if (connecting) {
                co_await std::move(*connecting);
            }
            session->disconnect();
            co_return;
        }
        workspace->restoreTabs(std::move(stored));
        // Restoring (the first query model reads the assistant's key), building the window's
        // view over the tabs and completing the start each take several milliseconds: each
        // gets its own turn of the event loop, so the window keeps answering and painting.
        co_await passOfItsOwn(self.data());
        if (!self || self->m_closed || !workspace) {
            if (connecting) {
                co_await std::move(*connecting);
            }
            session->disconnect();
            co_return;
        }
    }
    if (const auto it = app.pendingTransfers().constFind(windowID);
        it != app.pendingTransfers().cend() && it->kind == TabTransfer::Kind::query) {
        if (const auto transfer = app.takePendingTransfer(windowID)) {
            workspace->acceptTransfer(*transfer, 0, true);
        }
    }
    if (!workspace->selectedTab() && !workspace->tabs().isEmpty()) {
        workspace->selectTab(workspace->tabs().first());
    }
    // The title names the database the statements run in, as the toolbar does.
    QObject::connect(workspace, &WorkspaceModel::sessionDatabaseChanged, self, [self, workspace] {
        if (self && workspace && self->m_workspace == workspace) {
            self->setWindowTitle(workspace->displayName());
        }
    });
    QPointer<WorkspaceModel> old = self->m_workspace;
    self->m_workspace = workspace;
    self->refresh();
    if (old && old != workspace) {
        old->deleteLater();
    }

    if (connecting) {
        co_await std::move(*connecting);
    }
    if (reading) {
        co_await passOfItsOwn(self.data());
    }
    // Closed meanwhile: the window gave its session back, but a connect that was already on
    // its way may have finished; nothing more runs for a window that is gone.
    if (!self || self->m_closed) {
        session->disconnect();
        co_return;
    }
    if (!isConnected(session) || !workspace) {
        emit self->startEnded();
        co_return;
    }
    complete(app, profileID, windowID, *workspace);
    if (app.claimLaunchAutomation()) {
        DeferralClock* clock = self->m_options.clock;
        const LaunchOptions options =
            LaunchAutomation::allowed(app.launch(), self->m_options.automationAllowed);
        co_await LaunchAutomation::run(workspace, session, options, clock);
    }
    if (self) {
        emit self->startEnded();
    }
}

void WorkspaceWindow::complete(AppModel& app, const QUuid& profileID, const QUuid& windowID,
                               WorkspaceModel& workspace) {
    app.connectionSucceeded(profileID);
    workspace.ensureSelectedSchema();
    workspace.loadDatabases();
    workspace.openPendingTables();
    if (const auto transfer = app.takePendingTransfer(windowID)) {
        workspace.acceptTransfer(*transfer, 0, true);
    }
}

void WorkspaceWindow::retry(const PGError& error, std::shared_ptr<DatabaseSession> session) {
    if (m_workspace && !m_workspace->tabs().isEmpty() && !error.isAuthenticationFailure()) {
        runRetry(QPointer<WorkspaceWindow>(this), std::move(session));
    } else {
        startOver();
    }
}

QCoro::Task<void> WorkspaceWindow::runRetry(QPointer<WorkspaceWindow> self,
                                            std::shared_ptr<DatabaseSession> session) {
    co_await session->reconnect();
    if (!self || self->m_closed) {
        session->disconnect();
        co_return;
    }
    // A retry in place that connects completes the workspace as the start task would.
    if (isConnected(session) && self->m_session == session && self->m_workspace &&
        self->m_workspace->session() == session) {
        complete(self->m_app, self->m_value.profileID, self->m_value.windowID, *self->m_workspace);
    }
    emit self->startEnded();
}

void WorkspaceWindow::startOver() {
    m_app.connectionFailed(m_value.windowID);
    watch(nullptr);
    m_session.reset();
    QPointer<WorkspaceModel> old = std::exchange(m_workspace, nullptr);
    refresh();
    if (old) {
        old->deleteLater();
    }
    startDetached();
}

void WorkspaceWindow::signIn(const QString& password, bool keep) {
    m_app.connectionFailed(m_value.windowID);
    m_app.storePromptedPassword(password, m_value.profileID, keep);
    startOver();
}

void WorkspaceWindow::submitPassword(const QString& password) {
    m_app.storePromptedPassword(password, m_value.profileID, false);
    m_needsPassword = false;
    refresh();
    startDetached();
}

void WorkspaceWindow::closeWindow() {
    close();
}

void WorkspaceWindow::cancelConnecting() {
    if (m_keyringWait) {
        m_keyringWait->stop();
        return;
    }
    closeWindow();
}

QSize WorkspaceWindow::contentMinimum() const {
    QSize minimum(900, 520);
    if (QScreen* shown = screen()) {
        // The frame's edges take their share of the screen (its own once framed).
        minimum = minimum.boundedTo((shown->availableGeometry() - frameMargins(*this)).size());
    }
    return minimum;
}

void WorkspaceWindow::fitMinimumToScreen() {
    if (m_content) {
        m_content->setMinimumSize(contentMinimum());
    }
}

void WorkspaceWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (QWindow* handle = windowHandle()) {
        connect(handle, &QWindow::screenChanged, this, &WorkspaceWindow::fitMinimumToScreen,
                Qt::UniqueConnection);
    }
    fitMinimumToScreen();
    if (m_appeared) {
        return;
    }
    m_appeared = true;
    const bool placed = m_placer->frameToApply().has_value();
    m_placer->apply();
    // Once the window system has framed it, the frame the size was taken by is known, and
    // where the system put it (a cascade from the last window) may reach past the screen's
    // edge. Asked a turn after the show, the frame often wasn't known yet on X11, and the
    // window stayed 15 px past the bottom of the screen. A placed window is its placer's.
    whenFramed(*this, [this, placed] {
        fitMinimumToScreen();
        if (!placed) {
            // Sized by a guess at the frame, it takes what the real one leaves of its usual
            // size; one sized since keeps that size.
            const QSize wanted = size() == m_guessedSize ? usualSize() : size();
            resize(wanted.boundedTo(roomOnScreen(*this).size()));
            keepOnScreen(*this, false);
        }
    });
    if (!m_app.pendingFiles().isEmpty() && m_app.openWindowAction) {
        m_app.openSQLFiles();
    }
    startDetached();
}

void WorkspaceWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) {
        windowDidClose();
    }
}

void WorkspaceWindow::windowDidClose() {
    if (m_closed) {
        return;
    }
    m_closed = true;
    qCInfo(lcWorkspace, "Workspace window closed");
    if (m_keyringWait) {
        m_keyringWait->stop();
    }
    if (m_sshSheet) {
        m_sshSheet->dismissQuietly();
    }
    if (m_workspace) {
        m_workspace->saveQueryDrafts();
        m_workspace->windowDidClose(m_app.isTerminating());
    }
    watch(nullptr);
    m_app.closeWindow(m_value.windowID);
    // A closed window holds no session: a connect still on its way ends with nobody to
    // show it, and the start task lets go of it then.
    m_session.reset();
}

void WorkspaceWindow::watch(const std::shared_ptr<DatabaseSession>& session) {
    for (const auto& link : std::as_const(m_sessionLinks)) {
        disconnect(link);
    }
    m_sessionLinks.clear();
    if (!session) {
        followSSHQuestion();
        return;
    }
    DatabaseSession* s = session.get();
    m_sessionLinks.append(
        connect(s, &DatabaseSession::stateChanged, this, &WorkspaceWindow::refresh));
    m_sessionLinks.append(
        connect(s, &DatabaseSession::sshNoticeChanged, this, &WorkspaceWindow::updateOverlay));
    m_sessionLinks.append(connect(s, &DatabaseSession::sshQuestionChanged, this,
                                  &WorkspaceWindow::followSSHQuestion));
    followSSHQuestion();
}

void WorkspaceWindow::followSSHQuestion() {
    const std::optional<SSHQuestion> question =
        m_session && !m_closed ? m_session->sshQuestion() : std::nullopt;
    if (m_sshSheet && (!question || m_sshSheet->question().id() != question->id())) {
        SSHQuestionSheet* sheet = m_sshSheet;
        m_sshSheet = nullptr;
        sheet->dismissQuietly();
        sheet->deleteLater();
    }
    if (!question || m_sshSheet) {
        return;
    }
    // The question may be a side session's (a schema compare's other side): the session
    // that asked keeps the answer.
    const bool canRemember = m_session->canRememberSSHAnswer();
    auto* sheet = new SSHQuestionSheet(
        *question, canRemember,
        [this](std::optional<QString> text, bool remember) {
            if (m_session) {
                m_session->answerPrompt(std::move(text), remember);
            }
        },
        this);
    connect(sheet, &SSHQuestionSheet::dismissed, this, [this] {
        // Closed any other way: the question counts as declined.
        if (m_session && m_session->sshQuestion()) {
            m_session->answerPrompt(std::nullopt, false);
        }
    });
    m_sshSheet = sheet;
    sheet->show(); // not open(): that would make it window-modal
    emit contentChanged();
}

void WorkspaceWindow::refresh() {
    const auto profile = m_app.effectiveProfile(m_value.profileID);
    Built built{Shown::connecting, m_session.get(), m_workspace.data(), std::nullopt};
    if (!profile) {
        built.shown = Shown::missing;
    } else if (m_needsPassword) {
        built.shown = Shown::password;
    } else if (m_session && m_session->state().kind == DatabaseSession::State::Kind::failed) {
        built.shown = Shown::failed;
        built.error = m_session->state().error.value_or(
            PGError{PGError::Kind::connectionFailed, QStringLiteral("Couldn’t connect.")});
    } else if (m_workspace) {
        built.shown = Shown::workspace;
    }
    // The connecting card shows the profile alone (its notice follows the session in
    // updateOverlay): the session the connect makes keeps the page, which a rebuild would
    // repaint whole right after the window's first paint.
    if (built.shown == Shown::connecting) {
        built.session = nullptr;
    }
    if (m_built == built) {
        updateOverlay();
        return;
    }
    m_built = built;
    m_shown = built.shown;

    QWidget* next = nullptr;
    m_overlay = nullptr;
    switch (built.shown) {
    case Shown::missing: {
        auto* card = new QWidget;
        auto* column = new QVBoxLayout(card);
        auto* icon = new QLabel(QStringLiteral("?"));
        QFont big = icon->font();
        big.setPointSizeF(big.pointSizeF() * 3);
        icon->setFont(big);
        icon->setAccessibleName(QStringLiteral("Missing"));
        icon->setForegroundRole(QPalette::PlaceholderText);
        icon->setAlignment(Qt::AlignCenter);
        column->addWidget(icon);
        auto* title = new QLabel(QStringLiteral("Connection not found"));
        QFont bold = title->font();
        bold.setPointSizeF(bold.pointSizeF() * 1.3);
        bold.setWeight(QFont::DemiBold);
        title->setFont(bold);
        title->setObjectName(QStringLiteral("emptyTitle"));
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        auto* message = new QLabel(QStringLiteral(
            "It may have been deleted. Close this window and pick a connection from the list."));
        message->setForegroundRole(QPalette::PlaceholderText);
        message->setAlignment(Qt::AlignCenter);
        message->setWordWrap(true);
        column->addWidget(message);
        next = centred(card);
        break;
    }
    case Shown::password:
        next = new PasswordPrompt(
            *profile, [this](const QString& password) { submitPassword(password); },
            [this] { closeWindow(); });
        break;
    case Shown::failed: {
        ConnectionFailedView::Actions actions;
        const PGError error = *built.error;
        const std::shared_ptr<DatabaseSession> failed = m_session;
        actions.retry = [this, error, failed] { retry(error, failed); };
        actions.signIn = [this](const QString& password, bool keep) { signIn(password, keep); };
        const QUuid stored = m_app.databaseProfileSource(m_value.profileID);
        if (m_options.openWindow && m_app.store().profile(stored)) {
            actions.editConnection = [this, stored] {
                // The window first, then the editor over it, which then keeps the keys.
                m_options.openWindow(QStringLiteral("welcome"));
                m_app.setPendingEditor(
                    AppModel::PendingEditor{AppModel::PendingEditor::Edit{stored}});
            };
        }
        actions.openURL = m_options.openURL;
        next = centred(new ConnectionFailedView(
            *profile, error, m_app.canKeepPassword(m_value.profileID), std::move(actions)));
        break;
    }
    case Shown::workspace: {
        auto* page = new QWidget;
        auto* grid = new QGridLayout(page);
        grid->setContentsMargins(0, 0, 0, 0);
        QWidget* view = m_options.makeView ? m_options.makeView(*m_workspace, page)
                                           : new WorkspaceView(*m_workspace, page);
        grid->addWidget(view, 0, 0);
        m_overlay = new ConnectingView(*profile, [this] { cancelConnecting(); });
        grid->addWidget(m_overlay, 0, 0, Qt::AlignCenter);
        m_overlay->raise();
        next = page;
        break;
    }
    case Shown::connecting: {
        auto* card = new ConnectingView(*profile, [this] { cancelConnecting(); });
        card->setNotice(connectingNotice());
        next = centred(card);
        break;
    }
    }
    next->setMinimumSize(contentMinimum());
    // The old content may be the sender of the action that brought us here.
    if (QWidget* old = takeCentralWidget()) {
        old->hide();
        old->deleteLater();
        m_retired.removeAll(nullptr);
        m_retired.append(old);
    }
    setCentralWidget(next);
    m_content = next;
    updateOverlay();
    emit contentChanged();
}

std::optional<QString> WorkspaceWindow::connectingNotice() const {
    if (m_keyringWait) {
        return QStringLiteral("Waiting for the keyring…");
    }
    return m_session ? m_session->sshNotice() : std::nullopt;
}

void WorkspaceWindow::updateOverlay() {
    const std::optional<QString> notice = connectingNotice();
    if (m_shown == Shown::connecting && m_content) {
        if (auto* card = m_content->findChild<ConnectingView*>()) {
            card->setNotice(notice);
        }
    }
    if (!m_overlay || !m_workspace) {
        return;
    }
    const auto& own = m_workspace->session();
    m_overlay->setNotice(own ? own->sshNotice() : std::nullopt);
    m_overlay->setVisible(!isConnected(own));
}

} // namespace velto
