// The application's side, as a process of its own: the real DatabaseSession connects to
// PGDATABASE (PG* variables) and loads its catalog into a real workspace view (sidebar,
// palette, inspector; offscreen widgets), while a main-thread timer ticking every
// millisecond records the longest gap between its ticks. Then the command palette opens
// and takes a few keystrokes over everything the catalog holds.
// Reports `result: key value` lines:
//   connect_ms        to the session's connected state;
//   total_ms          from connect to the full catalog published and every relation, routine
//                     and type in the sidebar;
//   load_ms           total_ms less connect_ms;
//   first_schema_ms   from connect to the sidebar's first schema with its relations;
//   stall_*           the main-thread gaps from connect to total_ms, as Stalls.h's
//                     printStallResults writes them: the longest with the main thread's own
//                     CPU time and wait for a core inside it, the gap with the most
//                     main-thread CPU (a loaded machine's scheduler makes gaps of its own),
//                     how many were longer than 16 ms;
//   palette_open_*    the same while the palette opens;
//   keystroke_worst_ms, keystroke_median_ms   one key typed into the palette, painted.
//
// Usage: bench_catalog_app_ours TABLES [FOLDER]. With a folder, once everything is measured,
// pictures of the palette over every table and of the loaded window.

#include "Velto/app/OpenTabs.h"
#include "Velto/workspace/CatalogSidebar.h"
#include "Velto/workspace/CommandPalette.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceView.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "platform/UserDefaults.h"

#include "SessionBench.h"
#include "Stalls.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace velto;

namespace {

/// A main-thread timer ticking every millisecond into a GapMeter, with a hook per tick.
class StallProbe {
public:
    StallProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            m_meter.tick();
            if (onTick) {
                onTick();
            }
        });
    }
    void start() {
        m_meter.start();
        m_timer.start();
    }
    const bench::Stalls& stalls() const { return m_meter.stalls(); }
    std::function<void()> onTick;

private:
    QTimer m_timer;
    bench::GapMeter m_meter;
};

/// The object rows shown (relations, routines, types), read off the schemas' sections.
int sidebarObjects(const CatalogSidebar& sidebar, bool* anySchema) {
    int count = 0;
    QTreeWidget* tree = sidebar.tree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* schema = tree->topLevelItem(i);
        for (int j = 0; j < schema->childCount(); ++j) {
            const int rows = schema->child(j)->childCount();
            count += rows;
            *anySchema = *anySchema || rows > 0;
        }
    }
    return count;
}

void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

double typeKey(QLineEdit* field, int key, const QString& text) {
    QElapsedTimer clock;
    clock.start();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(field, &release);
    // The repaint the keystroke asked for.
    QCoreApplication::processEvents();
    return clock.nsecsElapsed() / 1e6;
}

int run(int tables, const QString& pictures) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    OpenTabs openTabs(dir.filePath(QStringLiteral("tabs")));

    ConnectionProfile profile = bench::postgresProfile();

    profile.name = QStringLiteral("Catalog bench");

    auto session = bench::makeSession(profile, bench::variable("PGPASSWORD"));

    WorkspaceModel::Environment environment;
    environment.defaults = &defaults;
    environment.openTabs = &openTabs;
    WorkspaceModel model(session, QUuid::createUuid(), environment);
    WorkspaceView view(model);
    view.resize(1280, 760);
    view.show();
    settle(100);

    StallProbe meter;
    QElapsedTimer clock;
    double connected = -1, firstSchema = -1, done = -1;
    bool finished = false;
    QObject::connect(session.get(), &DatabaseSession::stateChanged, &view, [&] {
        if (connected < 0 && session->state().kind == DatabaseSession::State::Kind::connected) {
            connected = clock.nsecsElapsed() / 1e6;
        }
    });
    meter.onTick = [&] {
        if (finished) {
            return;
        }
        bool anySchema = false;
        const int shown = sidebarObjects(*view.sidebar(), &anySchema);
        if (anySchema && firstSchema < 0) {
            firstSchema = clock.nsecsElapsed() / 1e6;
        }
        const auto& catalog = session->catalog();
        // Routines and types follow a schema's relations, so a whole fill is done.
        if (catalog && catalog->detailsLoaded && !session->isLoadingCatalog() &&
            !view.sidebar()->isFilling() &&
            shown >= tables + int(catalog->functions.size()) + int(catalog->types.size())) {
            done = clock.nsecsElapsed() / 1e6;
            finished = true;
        }
    };
    clock.start();
    meter.start();
    session->connect();
    while (!finished && clock.elapsed() < 300000) {
        if (session->state().kind == DatabaseSession::State::Kind::failed) {
            std::fprintf(stderr, "ours: connect failed: %s\n",
                         qUtf8Printable(session->state().error->message));
            return 1;
        }
        if (session->catalogError()) {
            std::fprintf(stderr, "ours: %s\n", qUtf8Printable(*session->catalogError()));
            return 1;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (!finished) {
        std::fprintf(stderr, "ours: the catalog did not arrive\n");
        return 1;
    }
    const bench::Stalls loading = meter.stalls();
    settle(200);

    meter.onTick = nullptr;
    meter.start();
    model.showPalette(WorkspaceModel::PaletteMode::everything);
    settle(100);
    const bench::Stalls paletteOpen = meter.stalls();
    if (!view.palette()) {
        std::fprintf(stderr, "ours: the palette did not open\n");
        return 1;
    }
    QLineEdit* field = view.palette()->field();
    std::vector<double> keys;
    // "t" matches every table; the later keys narrow it down, backspace widens it again.
    for (const QChar c : QStringLiteral("t_19")) {
        keys.push_back(typeKey(field, c == u'_' ? int(Qt::Key_Underscore) : int(c.unicode()), c));
    }
    keys.push_back(typeKey(field, Qt::Key_Backspace, QString()));
    keys.push_back(typeKey(field, Qt::Key_Backspace, QString()));
    if (view.palette()->shown().size() < tables / 10) {
        std::fprintf(stderr, "ours: the palette shows %lld entries for \"t_\"\n",
                     qlonglong(view.palette()->shown().size()));
        return 1;
    }
    std::vector<double> sorted = keys;
    std::sort(sorted.begin(), sorted.end());

    std::printf("result: connect_ms %.3f\n", connected);
    std::printf("result: total_ms %.3f\n", done);
    std::printf("result: load_ms %.3f\n", done - connected);
    std::printf("result: first_schema_ms %.3f\n", firstSchema);
    bench::printStallResults("stall", loading);
    bench::printStallResults("palette_open", paletteOpen);
    std::printf("result: keystroke_worst_ms %.3f\n", sorted.back());
    std::printf("result: keystroke_median_ms %.3f\n", sorted[sorted.size() / 2]);
    std::fflush(stdout);
    if (!pictures.isEmpty()) {
        view.palette()->grab().save(pictures + QStringLiteral("/catalog_palette.png"));
        model.showPalette(std::nullopt);
        settle(100);
        view.grab().save(pictures + QStringLiteral("/catalog_loaded.png"));
    }
    session->disconnect();
    settle(50);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TABLES [FOLDER]\n", argv[0]);
        return 2;
    }
    const QString pictures = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const int tables = std::atoi(argv[1]);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The process's own settings and saved tabs stay out of the user's folders.
    QTemporaryDir home;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        qputenv(name, home.filePath(QString::fromLatin1(name)).toLocal8Bit());
    }
    QApplication app(argc, argv);
    return run(tables, pictures);
}
