#include "Velto/shell/AppDelegate.h"

#include "Velto/assistant/AssistantModel.h"

#include "Velto/app/AppModel.h"
#include "Velto/app/DisplaySettings.h"
#include "Velto/app/PassOfItsOwn.h"
#include "Velto/app/ProfileColor.h"
#include "Velto/app/WorkspaceHandle.h"
#include "Velto/diagnostics/Diagnostics.h"
#include "Velto/query/PlanReaders.h"
#include "Velto/shell/AppStyle.h"
#include "Velto/shell/DesktopPresenter.h"
#include "Velto/shell/Scenes.h"
#include "Velto/shell/Snapshotter.h"
#include "Velto/shell/TipHooks.h"
#include "Velto/shell/UnixSignals.h"
#include "Velto/table/TableStores.h"
#include "Velto/tips/AppTips.h"
#include "Velto/updates/Updater.h"
#include "Velto/workspace/WorkspaceWindow.h"
#include "VeltoCore/connections/SQLiteFile.h"
#include "VeltoCore/connections/SecretCalls.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/ssh/AskPassServer.h"
#include "VeltoCore/ssh/SSHTunnel.h"
#include "VeltoUI/controls/FilePanels.h"
#include "platform/LocalFile.h"
#include "platform/Logging.h"
#include "platform/OpenSSLOnDemand.h"
#include "platform/SleepWatcher.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <csignal>
#include <cstdio>

namespace velto {

namespace {

// Calls once, on the turn after the widget's first paint or when that frame is on screen, or
// on the turn after it is hidden or gone before it painted. Owned by the caller's object, so
// the call never outlives it.
class FirstPaintWatch : public QObject {
public:
    FirstPaintWatch(QWidget* widget, QObject* owner, AppDelegate::AfterPaint when,
                    std::function<void()> then)
        : QObject(owner), m_when(when), m_then(std::move(then)) {
        widget->installEventFilter(this);
        connect(widget, &QObject::destroyed, this, [this] { fire(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            if (m_when == AppDelegate::AfterPaint::frameShown) {
                runOnceFrameShown(this, [this] { fire(); });
            } else {
                QTimer::singleShot(0, this, [this] { fire(); });
            }
        } else if (event->type() == QEvent::Hide) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { fire(); });
        }
        return false;
    }

private:
    void fire() {
        if (auto then = std::exchange(m_then, nullptr)) {
            then();
        }
        deleteLater();
    }

    AppDelegate::AfterPaint m_when;
    std::function<void()> m_then;
};

const QLoggingCategory& lcApp() {
    return Logging::category("App");
}

QIcon dot(const QColor& color) {
    QPixmap pixmap(24, 24);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(0.5, 0.5, 11, 11));
    return QIcon(pixmap);
}

} // namespace

AppDelegate::AppDelegate(AppModel& app, Scenes& scenes, QObject* parent)
    : QObject(parent), m_app(app), m_scenes(scenes),
      m_presenter(std::make_unique<DesktopPresenter>([&scenes] { return scenes.activeWindow(); })) {
    m_app.setPresenter(m_presenter.get());
    TableStores::install(m_app);
    m_scenes.quit = [this] { requestQuit(); };
    m_signals = new UnixSignals(this);
    connect(m_signals, &UnixSignals::quitRequested, this, &AppDelegate::requestQuit);
    connect(&m_scenes, &Scenes::lastWindowClosed, this, [this] {
        // With a tray the application keeps running without windows, as on a dock; without
        // one nothing would be left to reach it, so the last window's close quits.
        if (!m_tray && !m_app.isTerminating()) {
            requestQuit();
        }
    });
}

AppDelegate::~AppDelegate() {
    m_app.setPresenter(nullptr);
    m_scenes.quit = nullptr;
}

void AppDelegate::willFinishLaunching() {
    std::signal(SIGPIPE, SIG_IGN);
    installPlanReaders();
    AssistantModel::useLaunchAddress(m_app.launch().claudeURL);
    AppTips::configure(m_app.launch());
    TipHooks::install(m_app, AppTips::engine());
    Appearance::apply(Appearance::atLaunch(m_app.launch().appearance, UserDefaults::standard()));
    // Qt's raster engine hands the strips of a tall antialiased fill (the welcome window's
    // panel, its logo) to the global pool, which starts a thread per strip on first use: the
    // threads cost the start more than the fill they share. Until the first paint one thread
    // takes the strips in turn; the pixels are the same. A first window that doesn't paint
    // soon (one started minimised) gives the pool back its limit after a second.
    QThreadPool* pool = QThreadPool::globalInstance();
    m_poolThreads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QTimer::singleShot(std::chrono::seconds(1), this, [this] { releaseThreadPool(); });
}

void AppDelegate::releaseThreadPool() {
    if (m_poolThreads > 0) {
        QThreadPool::globalInstance()->setMaxThreadCount(std::exchange(m_poolThreads, 0));
    }
}

void AppDelegate::didFinishLaunching() {
    qCInfo(lcApp(), "Launched; %ld windows", long(m_scenes.windows().size()));
    Snapshotter::start(
        m_app.launch(), [this] { return m_scenes.windows(); }, [this] { exitAfterSnapshot(); });
    if (m_app.launch().checkForUpdates) {
        if (SoftwareUpdater* updater = Updater::shared().controller()) {
            updater->checkForUpdates();
        }
    }
    Diagnostics::shared().apply();
    // Back in front: SQLite sessions reload a schema another program changed.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive) {
            for (const auto& session : m_app.sessions()) {
                // The session keeps itself alive until the check ends.
                QCoro::connect(session->checkSchemaVersion(), this, [] {});
            }
        }
    });
    // Both ask the desktop's buses, which can take milliseconds: they wait for the first paint,
    // and so do the sweep of old tunnel folders, which would start a pool thread beside it, and
    // the window icon (four renders of its SVG, sent to the display in four sizes). The renders
    // run on a pool thread: on the main thread the raster engine hands their strips to the
    // pool and waits for them, 15-20 ms while a restored window still lays out. Windows
    // already open take the application's icon when it is set; the tray takes it too.
    // The pool's own limit comes back on the turn after that paint: a restored window's paints
    // hand their strips to the pool and wait for them, and one thread busy with a long task (a
    // big draft's split) would hold them up.
    afterFirstPaint(AfterPaint::nextTurn, [this] { releaseThreadPool(); });
    afterFirstPaint(AfterPaint::frameShown, [this] {
        watchForWake();
        // A watcher owned here rather than a continuation: Qt 6.4's continuation asserts when
        // its context is gone before the future ends.
        auto* icon = new QFutureWatcher<QList<QImage>>(this);
        connect(icon, &QFutureWatcherBase::finished, this, [this, icon] {
            const QIcon made = AppStyle::applicationIcon(icon->result());
            icon->deleteLater();
            QApplication::setWindowIcon(made);
            showTray(made);
        });
        icon->setFuture(QtConcurrent::run(&AppStyle::applicationIconImages));
        (void)QtConcurrent::run([] { SSHTunnel::sweepStale(); });
        // What backups that never finished left beside their files goes, and is said once.
        QCoro::connect(m_app.reportUnfinishedBackups(), this, [] {});
        // OpenSSL opens on its first call; a connection opened right after the start (its
        // trust roots, its TLS) would otherwise open it on the main thread.
        (void)QtConcurrent::run([] { OpenSSLOnDemand::open(); });
        // Qt's build of the first file dialog held the window 17-21 ms at the first Open or
        // Save: built once the start has settled (a restored draft, the table list), on a
        // turn of its own.
        QTimer::singleShot(5000, this, [] { FilePanels::prepare(); });
        // The settings window's build held it 24-37 ms at its first opening: made the same
        // way, a second later, so that the two builds share no turn.
        QTimer::singleShot(6000, this,
                           [this] { m_scenes.prepareWindow(QStringLiteral("settings")); });
    });
}

void AppDelegate::afterFirstPaint(AfterPaint when, std::function<void()> then) {
    QWidget* first = m_scenes.windows().value(0);
    if (!first) {
        then();
        return;
    }
    new FirstPaintWatch(first, this, when, std::move(then));
}

void AppDelegate::watchForWake() {
    // After a suspend every session checks that its server still answers.
    m_sleep = new SleepWatcher(SleepWatcher::Source::systemBus, this);
    connect(m_sleep, &SleepWatcher::didWake, this, [this] {
        for (const auto& session : m_app.sessions()) {
            QCoro::connect(session->checkAfterWake(), this, [] {});
        }
    });
}

void AppDelegate::showTray(const QIcon& icon) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(icon, this);
        auto* menu = new QMenu;
        connect(this, &QObject::destroyed, menu, &QObject::deleteLater);
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { fillTrayMenu(menu); });
        fillTrayMenu(menu);
        m_tray->setContextMenu(menu);
        m_tray->setToolTip(QStringLiteral("Velto"));
        m_tray->show();
    }
}

void AppDelegate::fillTrayMenu(QMenu* menu) {
    menu->clear();
    const QList<ConnectionProfile> recent = m_app.recentProfiles();
    for (const ConnectionProfile& profile : recent) {
        QAction* action =
            menu->addAction(dot(profileDotColor(profile, menu->palette())), profile.displayName());
        connect(action, &QAction::triggered, this,
                [this, id = profile.id] { m_app.openWorkspace(id); });
    }
    if (!recent.isEmpty()) {
        menu->addSeparator();
    }
    connect(menu->addAction(QStringLiteral("Welcome to Velto")), &QAction::triggered, this,
            [this] { m_scenes.openWindow(QStringLiteral("welcome")); });
    connect(menu->addAction(QStringLiteral("Quit")), &QAction::triggered, this,
            &AppDelegate::requestQuit);
}

void AppDelegate::openFiles(const QStringList& paths) {
    // A folder, a device or a pipe is never read, and a missing file can't be: the user is
    // told which, not left wondering why nothing opened.
    QStringList refused;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // The name, not the path: an alert wraps at spaces, and a path has none.
        const QString clean = QDir::cleanPath(info.absoluteFilePath());
        const QString name = clean.section(u'/', -1).isEmpty() ? clean : clean.section(u'/', -1);
        if (!info.isFile()) {
            refused << (info.exists() ? QStringLiteral("“%1” isn’t a regular file.")
                                      : QStringLiteral("“%1” doesn’t exist."))
                           .arg(name);
            continue;
        }
        // A database that can't be read is no SQL file either: its first bytes say which
        // it is, and without them the user hears why.
        if (const LocalFile::Read head = LocalFile::head(path, 16);
            head.outcome == LocalFile::Outcome::unreadable) {
            refused << QStringLiteral("“%1” can’t be read: %2.").arg(name, head.error);
            continue;
        }
        const QString file = info.absoluteFilePath();
        // A text file goes to the connection window the user was last in; with several and
        // none of them last, the user picks one. Never whichever window the map yields first.
        WorkspaceHandle* target = m_scenes.activeWorkspace();
        const QList<WorkspaceHandle*> live = m_app.liveWorkspaces();
        if (!target && live.size() == 1) {
            target = live.first();
        }
        if (target || live.isEmpty() || SQLiteFile::isDatabase(file)) {
            m_app.openChosenFiles({file}, target);
            continue;
        }
        askForWindow(file, live);
    }
    if (!paths.isEmpty()) {
        qCInfo(lcApp(), "Opening %ld of %ld files given", long(paths.size() - refused.size()),
               long(paths.size()));
    }
    if (!refused.isEmpty() && m_app.presenter()) {
        m_app.presenter()->showAlert(
            refused.size() == 1 ? QStringLiteral("A file couldn’t be opened")
                                : QStringLiteral("%1 files couldn’t be opened").arg(refused.size()),
            refused.join(u'\n'));
    }
}

void AppDelegate::askForWindow(const QString& file, const QList<WorkspaceHandle*>& live) {
    auto* dialog = new QInputDialog(m_scenes.activeWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Velto"));
    dialog->setLabelText(
        QStringLiteral("Open “%1” in which connection’s window?").arg(QFileInfo(file).fileName()));
    QStringList names;
    QList<QPointer<WorkspaceHandle>> handles;
    for (WorkspaceHandle* workspace : live) {
        names << workspace->profileDisplayName();
        handles << workspace;
    }
    dialog->setComboBoxItems(names);
    dialog->setComboBoxEditable(false);
    connect(dialog, &QInputDialog::accepted, this, [this, dialog, file, handles, names] {
        const qsizetype index = names.indexOf(dialog->textValue());
        if (index >= 0 && handles[index]) {
            m_app.openChosenFiles({file}, handles[index].data());
        }
    });
    dialog->open();
}

QStringList AppDelegate::unsavedWorkLines() const {
    QStringList lines;
    for (WorkspaceHandle* workspace : m_app.liveWorkspaces()) {
        const QStringList summary = workspace->unsavedWorkSummary(true);
        if (!summary.isEmpty()) {
            lines << workspace->profileDisplayName() + QStringLiteral(": ") +
                         summary.join(QStringLiteral("; "));
        }
    }
    // A write the keyring still holds is lost with the process, which never waits for it.
    lines << SecretCalls::unsavedWrites();
    return lines;
}

void AppDelegate::requestQuit() {
    if (m_asking || m_app.isTerminating()) {
        return;
    }
    const QStringList lines = unsavedWorkLines();
    if (lines.isEmpty()) {
        m_app.setTerminating(true);
        terminate();
        return;
    }
    QStringList bullets;
    for (const QString& line : lines) {
        bullets << QStringLiteral("• ") + line;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Velto"),
                                QStringLiteral("Quit Velto and discard unsaved work?"),
                                QMessageBox::NoButton, m_scenes.activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(bullets.join(u'\n'));
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* discard =
        box->addButton(QStringLiteral("Discard and Quit"), QMessageBox::DestructiveRole);
    // Return never discards work.
    box->setDefaultButton(cancel);
    m_asking = true;
    // A question that goes with its window unanswered must not block every later quit.
    connect(box, &QObject::destroyed, this, [this] { m_asking = false; });
    connect(box, &QMessageBox::finished, this, [this, box, discard] {
        m_asking = false;
        if (box->clickedButton() == discard) {
            m_app.setTerminating(true);
            terminate();
        }
    });
    box->open();
}

QString AppDelegate::missingWorkspaceReason() const {
    const LaunchOptions& launch = m_app.launch();
    if (launch.autoconnectRefusal) {
        return *launch.autoconnectRefusal;
    }
    if (!launch.autoconnectURL) {
        return QString();
    }
    QString reason = QStringLiteral("the workspace window didn’t open");
    for (QWidget* window : m_scenes.windows()) {
        auto* workspace = qobject_cast<WorkspaceWindow*>(window);
        if (!workspace || !workspace->session()) {
            continue;
        }
        const DatabaseSession::State state = workspace->session()->state();
        if (state.kind == DatabaseSession::State::Kind::connected) {
            return QString();
        }
        reason = state.kind == DatabaseSession::State::Kind::failed && state.error
                     ? QStringLiteral("the workspace couldn’t connect: ") + state.error->message
                     : QStringLiteral("the workspace wasn’t connected yet (waiting for a "
                                      "password or the keyring?)");
    }
    return reason;
}

void AppDelegate::exitAfterSnapshot() {
    const QString missing = missingWorkspaceReason();
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "velto: no workspace to snapshot: %s\n", qUtf8Printable(missing));
        std::fflush(stderr);
    }
    const int code = missing.isEmpty() ? 0 : 1;
    terminate(code);
    if (!m_app.isTerminating()) {
        // A window kept itself open (a question, unsaved work): a scripted launch still ends.
        std::fprintf(stderr, "velto: a window refused to close; exiting after the snapshot\n");
        std::fflush(stderr);
        m_app.setTerminating(true);
        SSHTunnel::terminateAll();
        AskPassServer::shared().stop();
        QCoreApplication::exit(code == 0 ? 2 : code);
    }
}

void AppDelegate::terminate(int exitCode) {
    m_app.setTerminating(true);
    for (WorkspaceHandle* workspace : m_app.liveWorkspaces()) {
        workspace->prepareForTermination();
    }
    // The table tabs' last edits reached their drafts above.
    TableStores::flush();
    // The windows close here rather than in Qt's quit, which would ask each again and could
    // end the quit with the flag still set. One that still refuses keeps the app running.
    for (QWidget* window : m_scenes.windows()) {
        if (window->isVisible() && !window->close()) {
            qCInfo(lcApp(), "Quit refused by a window");
            m_app.setTerminating(false);
            return;
        }
    }
    SSHTunnel::terminateAll();
    AskPassServer::shared().stop();
    QCoreApplication::exit(exitCode);
}

} // namespace velto
