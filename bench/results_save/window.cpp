// The window's side of Save Results: the bundled sample database open in a workspace window
// (offscreen), a new query tab that runs a statement of 100,000 rows, one save of its rows as
// CSV to warm the save panel (its first construction is Qt's), then the timed save: the ask as
// the result's Save as CSV… item makes it, the app's real save panel answered with a path and
// Save pressed, and 2 s after. A main-thread timer ticks every millisecond meanwhile; the gaps
// between its ticks, with the main thread's CPU inside them, are printed as through_save.
//
// bench_results_save_window

#include "BenchSupport.h"
#include "FileDialogs.h"
#include "Stalls.h"
#include "Velto/app/AppModel.h"
#include "Velto/query/QueryEditorModel.h"
#include "Velto/shell/AppStyle.h"
#include "Velto/shell/DesktopPresenter.h"
#include "Velto/shell/Scenes.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceWindow.h"
#include "VeltoCore/connections/InMemorySecretStore.h"
#include "WindowTurns.h"
#include "platform/LargeAllocations.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace velto;

namespace {

constexpr int kRows = 100000;

using bench::settle;
using bench::turn;
using bench::turnUntil;

WorkspaceWindow* workspaceWindow(const Scenes& scenes) {
    for (QWidget* window : scenes.windows()) {
        if (auto* workspace = qobject_cast<WorkspaceWindow*>(window)) {
            return workspace;
        }
    }
    return nullptr;
}

// The run's rows saved as CSV as the user asks for it; true once the file holds every row.
bool saveAsCSV(QueryEditorModel& model, const StatementRunRef& run, const QString& path) {
    model.saveResults(run, CopyFormat::csv);
    if (!bench::answerFileDialog(path, turn)) {
        std::fprintf(stderr, "the save panel never showed or took the path\n");
        return false;
    }
    return turnUntil([&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return false;
        }
        return file.readAll().count('\n') >= kRows;
    });
}

int run() {
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("config/defaults.json")));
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

    app.openSampleDatabase();
    WorkspaceWindow* window = nullptr;
    if (!turnUntil([&] {
            window = workspaceWindow(scenes);
            return window && window->shown() == WorkspaceWindow::Shown::workspace &&
                   window->workspace() && window->session() && window->session()->catalog();
        })) {
        std::fprintf(stderr, "the sample database's window did not open\n");
        return 1;
    }
    settle(300);
    WorkspaceModel* workspace = window->workspace();
    const auto tab = workspace->newQueryTab(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                       "%1) SELECT i AS id, 'item ' || i AS name, i * 1.5 AS price, "
                       "'2024-01-' || (i % 28 + 1) AS day, 'a note of row ' || i AS note FROM n")
            .arg(kRows));
    settle(300);
    tab->run(true);
    if (!turnUntil([&] {
            return !tab->isRunning() && tab->selectedRun() &&
                   tab->selectedRun()->result().rowCount == kRows;
        })) {
        std::fprintf(stderr, "the statement did not give its rows\n");
        return 1;
    }
    const StatementRunRef shown = tab->selectedRun();
    settle(1500);
    if (!saveAsCSV(*tab, shown, folder.filePath(QStringLiteral("warm.csv")))) {
        return 1;
    }
    settle(1500);

    bench::GapMeter meter;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(1);
    QObject::connect(&ticks, &QTimer::timeout, [&meter] { meter.tick(); });
    meter.start();
    ticks.start();
    const QString path = folder.filePath(QStringLiteral("rows.csv"));
    if (!saveAsCSV(*tab, shown, path)) {
        return 1;
    }
    settle(2000);
    meter.tick();
    ticks.stop();
    bench::printStallResults("through_save", meter.stalls());
    std::printf("result: bytes %lld\n", static_cast<long long>(QFileInfo(path).size()));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir home;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        qputenv(name, home.filePath(QString::fromLatin1(name)).toLocal8Bit());
    }
    LargeAllocations::mapSeparately();
    QApplication application(argc, argv);
    QApplication::setStyle(new AppStyle);
    return run();
}
