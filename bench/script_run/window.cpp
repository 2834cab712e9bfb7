// The window's side of Run All: a workspace window on the test server (MariaDB or PostgreSQL,
// offscreen, TLS off as the engine's own client), the script opened through File ▸ Open… and
// the app's real file dialog, then Ctrl+Shift+Return in its editor, as a user runs a dump.
// A main-thread timer ticks every millisecond from the key to the list's end; its gaps, with
// the main thread's CPU inside them, are printed as run_stall, with the time from the key to
// the last statement's end and the process's memory before the key and at its peak.
//
// bench_script_run_window mariadb|postgres FILE

#include "BenchSupport.h"
#include "FileDialogs.h"
#include "Stalls.h"
#include "Velto/app/AppModel.h"
#include "Velto/query/QueryEditorModel.h"
#include "Velto/shell/AppStyle.h"
#include "Velto/shell/DesktopPresenter.h"
#include "Velto/shell/Scenes.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceTab.h"
#include "Velto/workspace/WorkspaceWindow.h"
#include "VeltoCore/connections/InMemorySecretStore.h"
#include "VeltoUI/editor/LongTextView.h"
#include "VeltoUI/editor/SQLEditor.h"
#include "VeltoUI/editor/SQLTextView.h"
#include "WindowTurns.h"
#include "platform/LargeAllocations.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace velto;

namespace {

using bench::settle;
using bench::turn;
using bench::turnUntil;

// An unset variable reads as an empty string, so a missing port reaches the profile as 0 through
// toInt() instead of stopping the program here.
QString variable(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

// The test server of `engine`, with the password its client uses.
std::pair<ConnectionProfile, QString> serverProfile(const QString& engine) {
    ConnectionProfile profile;
    // run() stores the profile and then opens its workspace by this id alone.
    profile.id = QUuid::createUuid();
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    profile.readOnlyOverride = false;
    if (engine == u"mariadb") {
        profile.name = QStringLiteral("Script bench MariaDB");
        profile.setEngine(DatabaseEngine::mysql);
        profile.host = variable("VELTO_TEST_MARIADB_HOST");
        profile.port = variable("VELTO_TEST_MARIADB_PORT").toInt();
        profile.user = variable("VELTO_TEST_MARIADB_USER");
        profile.database = variable("VELTO_TEST_MARIADB_DATABASE");
        return {profile, variable("VELTO_TEST_MARIADB_PASSWORD")};
    }
    // Any engine word other than mariadb takes this path, which leaves the engine at the profile's
    // default.
    profile.name = QStringLiteral("Script bench PostgreSQL");
    profile.host = variable("VELTO_TEST_PG_HOST");
    profile.port = variable("VELTO_TEST_PG_PORT").toInt();
    profile.user = variable("VELTO_TEST_PG_USER");
    profile.database = variable("VELTO_TEST_PG_DATABASE");
    return {profile, variable("VELTO_TEST_PG_PASSWORD")};
}

// Gives the first workspace window among the scenes' windows, or null while there is none, so a
// caller can poll it until one appears.
WorkspaceWindow* workspaceWindow(const Scenes& scenes) {
    for (QWidget* window : scenes.windows()) {
        if (auto* workspace = qobject_cast<WorkspaceWindow*>(window)) {
            return workspace;
        }
    }
    return nullptr;
}

// Returns 0 only when the script ran to its end with no failed statement. The locals are destroyed
// in reverse order, so the folder, defaults and presenter, which the environment holds by plain
// pointer, outlive the app and its scenes.
int run(const QString& engine, const QString& file) {
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("config/defaults.json")));
    // The presenter is needed to build the app, and the app to build the scenes, so the
    // presenter's lambda reads this pointer by reference. It answers null until the pointer is set
    // after the scenes exist.
    Scenes* shownScenes = nullptr;
    DesktopPresenter presenter(
        [&shownScenes] { return shownScenes ? shownScenes->activeWindow() : nullptr; });
    AppModel::Environment environment;
    environment.defaults = &defaults;
    environment.supportDirectory = folder.filePath(QStringLiteral("data/Velto"));
    environment.secrets = std::make_shared<InMemorySecretStore>();
    environment.presenter = &presenter;
    environment.exportTrustRootsAtStart = false;
    AppModel app(std::move(environment));
    Scenes scenes(app);
    shownScenes = &scenes;

    const auto [profile, password] = serverProfile(engine);
    // The profile has to be in the store first, since openWorkspace() is given only its id.
    app.store().upsert(profile, password);
    app.openWorkspace(profile.id);
    WorkspaceWindow* window = nullptr;
    // The window is looked up afresh on each pass, and each pointer is tested before the next one
    // is reached through it. The wait ends only once the session has its catalog.
    if (!turnUntil([&] {
            window = workspaceWindow(scenes);
            return window && window->shown() == WorkspaceWindow::Shown::workspace &&
                   window->workspace() && window->session() && window->session()->catalog();
        })) {
        std::fprintf(stderr, "the server's window did not open\n");
        return 1;
    }
    settle(300);

    // File ▸ Open… and the dialog answered, as the user opens the dump.
    const qsizetype tabsBefore = window->workspace()->tabs().size();
    QAction* open = nullptr;
    for (QAction* action : window->findChildren<QAction*>()) {
        // The menu text may carry a mnemonic and a shortcut after a tab: "&Open…\tCtrl+O" is
        // compared as "Open…". Disabled actions are passed over, and of several matches the last
        // one stays.
        if (action->text().remove(u'&').section(u'\t', 0, 0) == QStringLiteral("Open…") &&
            action->isEnabled()) {
            open = action;
        }
    }
    if (!open) {
        std::fprintf(stderr, "the window has no Open… item\n");
        return 1;
    }
    // trigger() has to return while the dialog is still up, because the answer is given by the
    // next call on this same thread.
    open->trigger();
    if (!bench::answerFileDialog(file, turn)) {
        std::fprintf(stderr, "the file dialog never showed or took the file\n");
        return 1;
    }
    // The file's whole text in its tab: an editable editor, or the read-only view a text of
    // too many or too long lines opens in.
    const qint64 bytes = QFileInfo(file).size();
    QWidget* view = nullptr;
    std::shared_ptr<QueryEditorModel> query;
    if (!turnUntil([&] {
            // The count taken before the dialog tells the file's new tab from those already open.
            if (window->workspace()->tabs().size() <= tabsBefore) {
                return false;
            }
            const auto tab = window->workspace()->selectedTab();
            query = tab ? tab->query() : nullptr;
            // Cleared on each pass, so a view found earlier is not kept once its editor is hidden
            // or has gone back to loading.
            view = nullptr;
            for (SQLEditor* editor : window->findChildren<SQLEditor*>()) {
                if (!editor->isVisible()) {
                    continue;
                }
                // A text view that is still loading does not count. The long text view is then
                // taken if the editor has one.
                if (editor->textView() && !editor->textView()->isLoading()) {
                    view = editor->textView();
                } else if (editor->longTextView()) {
                    view = editor->longTextView();
                }
            }
            // A tab with a view is not enough: the wait goes on until the editor's length has
            // reached the file's size, so the key never lands on a half-loaded script.
            return query && view && query->editor().textLength() >= bytes;
        })) {
        std::fprintf(stderr, "the file did not open in a tab\n");
        return 1;
    }
    settle(1500);
    // This is a high-water mark, not the memory in use now. The peak printed at the end is the
    // same figure read again, so the two are equal when the run stays below an earlier peak.
    const long before = bench::highWaterKilobytes();

    bench::GapMeter meter;
    QTimer ticks;
    // A coarse timer may shift its ticks, and that would show up as gaps the main thread did not
    // cause.
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(1);
    QObject::connect(&ticks, &QTimer::timeout, [&meter] { meter.tick(); });
    // isRunning() is false both before the run starts and after it ends. This flag stays true once
    // a run was seen, which lets the wait below tell the two apart.
    bool ran = false;
    QObject::connect(query.get(), &QueryEditorModel::isRunningChanged, query.get(),
                     [&] { ran = ran || query->isRunning(); });
    view->setFocus();
    QElapsedTimer clock;
    // When the statements were read and listed (the first statement leaves then).
    double listedMs = -1;
    QObject::connect(query.get(), &QueryEditorModel::runsChanged, query.get(), [&] {
        // Only the first change that leaves the list non-empty is timed. With changes at 40 ms and
        // 900 ms the figure stays 40, and it stays -1 if none comes.
        if (listedMs < 0 && !query->runs().isEmpty()) {
            listedMs = bench::millis(clock.nsecsElapsed());
        }
    });
    // The meter, the timer and the clock all start before the key. keyClick() delivers the event
    // before it returns, so work done inside the key's handler counts in the run time and in the
    // gaps.
    meter.start();
    ticks.start();
    clock.start();
    QTest::keyClick(view, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    if (!turnUntil([&] { return ran && !query->isRunning() && !query->runs().isEmpty(); },
                   600'000)) {
        std::fprintf(stderr, "the script did not run to its end\n");
        return 1;
    }
    const double runMs = bench::millis(clock.nsecsElapsed());
    // Closes the gap still open when the run ended, which no timer tick would otherwise record.
    meter.tick();
    ticks.stop();
    qsizetype done = 0, failed = 0;
    QString firstFailure;
    for (const StatementRunRef& run : query->runs()) {
        // A statement that is neither done nor failed enters neither count, so the two can add up
        // to less than the number of statements.
        if (run->status().kind == StatementRun::Status::Kind::done) {
            ++done;
        } else if (run->status().kind == StatementRun::Status::Kind::failed) {
            // The counter rises for every failure, but only the first one can supply the message.
            // If that one carries no error, the message stays empty.
            if (failed++ == 0 && run->status().error) {
                firstFailure = run->status().error->message;
            }
        }
    }
    // Failures do not suppress the figures: they are still printed below, and the exit status then
    // becomes 1.
    if (failed > 0) {
        std::fprintf(stderr, "%lld statements failed, the first: %s\n", (long long)failed,
                     qUtf8Printable(firstFailure));
    }
    std::printf("result: run_ms %.3f\n", runMs);
    std::printf("result: listed_ms %.3f\n", listedMs);
    std::printf("result: statements %lld\n", (long long)query->runs().size());
    std::printf("result: done %lld\n", (long long)done);
    std::printf("result: failed %lld\n", (long long)failed);
    std::printf("result: before_run_mb %.1f\n", double(before) / 1024.0);
    std::printf("result: peak_mb %.1f\n", double(bench::highWaterKilobytes()) / 1024.0);
    bench::printStallResults("run_stall", meter.stalls());
    std::fflush(stdout);
    return failed > 0 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_script_run_window mariadb|postgres FILE\n");
        return 2;
    }
    // QApplication picks its platform when it is constructed, so this must come before it. A
    // platform already set by the caller is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Points the per-user folders into a temporary one, so the run neither reads nor changes the
    // user's own settings. Declared before the application, it is removed only after the
    // application is gone.
    QTemporaryDir home;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        qputenv(name, home.filePath(QString::fromLatin1(name)).toLocal8Bit());
    }
    LargeAllocations::mapSeparately();
    QApplication application(argc, argv);
    // The application takes ownership of the style, so it is not deleted here.
    QApplication::setStyle(new AppStyle);
    return run(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
}
