// The roles tab's side, as a process of its own: a real DatabaseSession connects to
// PGDATABASE (PG* variables) and a real roles pane (offscreen, 1100 × 760) lists the server's
// roles and shows the signed-in role, whose privileges are loaded and shown first. Then the
// role OID is selected: its privileges load and the detail builds their list, while a
// main-thread timer ticking every millisecond records the longest gap between its ticks.
// Then the detail is scrolled through the list in steps.
// Reports `result: key value` lines:
//   shown_ms         from the selection to the privileges published and their rows built;
//   stall_ms         the longest main-thread gap from the selection to shown_ms and 300 ms on;
//   stall_cpu_ms     the most main-thread CPU time spent within one gap (a loaded machine's
//                    scheduler makes gaps of its own);
//   stalls_over_16ms how many gaps were longer than 16 ms;
//   scroll_worst_ms, scroll_median_ms   one scroll step of the detail, painted.
//
// Usage: bench_roles_detail OID ROWS

#include "Velto/roles/RoleDetail.h"
#include "Velto/roles/RolesModel.h"
#include "Velto/roles/RolesView.h"
#include "VeltoCore/session/DatabaseSession.h"

#include "SessionBench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

using namespace velto;

namespace {

/// The longest gap between the ticks of a 1 ms timer, from start() on.
class StallMeter : public QObject {
public:
    StallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }
    static qint64 threadCPU() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
    void start() {
        m_longest = m_longestBusy = 0;
        m_over = 0;
        m_lastCPU = threadCPU();
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    void tick() {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 cpu = threadCPU();
        const double gap = double(now - m_last) / 1e6;
        m_longest = std::max(m_longest, gap);
        m_longestBusy = std::max(m_longestBusy, double(cpu - m_lastCPU) / 1e6);
        m_over += gap > 16 ? 1 : 0;
        m_last = now;
        m_lastCPU = cpu;
    }
    double longest() const { return m_longest; }
    double longestBusy() const { return m_longestBusy; }
    int over() const { return m_over; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastCPU = 0;
    double m_longest = 0;
    double m_longestBusy = 0;
    int m_over = 0;
};

void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

/// Spins the event loop until `done` holds; false after `ms`.
bool spinUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

/// The privilege rows the detail shows (built and not on their way out).
int shownRows(const RolesView& view) {
    QWidget* detail = view.detailArea();
    int shown = 0;
    for (const PrivilegeRow* row :
         detail ? detail->findChildren<PrivilegeRow*>() : QList<PrivilegeRow*>()) {
        shown += row->isVisibleTo(detail) ? 1 : 0;
    }
    return shown;
}

int run(quint32 oid, long long rows) {
    ConnectionProfile profile = bench::postgresProfile();
    profile.name = QStringLiteral("Roles bench");
    auto session = bench::makeSession(profile, bench::variable("PGPASSWORD"));
    session->connect();
    const bool loaded = spinUntil(
        [&] {
            return session->state().kind == DatabaseSession::State::Kind::failed ||
                   (session->catalog() && session->catalog()->detailsLoaded &&
                    !session->isLoadingCatalog());
        },
        300000);
    if (!loaded || session->state().kind != DatabaseSession::State::Kind::connected) {
        std::fprintf(stderr, "detail: the session did not connect and load\n");
        return 1;
    }

    auto model = std::make_shared<RolesModel>(session);
    RolesView view(model);
    view.resize(1100, 760);
    view.show();
    // The signed-in role comes first, with its own privileges (it owns every table).
    if (!spinUntil([&] { return !model->principals().isEmpty() && !model->isLoading(); }, 60000) ||
        !spinUntil([&] { return model->selectedID() && !model->privilegesLoading(); }, 120000)) {
        std::fprintf(stderr, "detail: the roles did not load\n");
        return 1;
    }
    settle(300);

    StallMeter meter;
    QElapsedTimer clock;
    clock.start();
    meter.start();
    model->setSelectedID(oid);
    const bool shown = spinUntil(
        [&] {
            auto* detail = qobject_cast<RoleDetail*>(view.detailArea());
            return detail && detail->roleID() == oid && !model->privilegesLoading() &&
                   model->privileges().size() >= rows && shownRows(view) > 0;
        },
        300000);
    const double shownAt = clock.nsecsElapsed() / 1e6;
    if (!shown) {
        std::fprintf(stderr, "detail: the privileges were not shown (%lld of %lld)\n",
                     qlonglong(model->privileges().size()), rows);
        return 1;
    }
    settle(300);
    meter.stop();
    const double stall = meter.longest(), busy = meter.longestBusy();
    const int over = meter.over();

    // Through the list in twenty steps, and back to the top.
    auto* detail = qobject_cast<RoleDetail*>(view.detailArea());
    QScrollBar* bar = detail->verticalScrollBar();
    std::vector<double> steps;
    for (int k = 1; k <= 21; ++k) {
        const int to = k <= 20 ? int(qint64(bar->maximum()) * k / 20) : 0;
        QElapsedTimer step;
        step.start();
        bar->setValue(to);
        QCoreApplication::processEvents();
        steps.push_back(step.nsecsElapsed() / 1e6);
    }
    std::sort(steps.begin(), steps.end());

    std::printf("result: shown_ms %.3f\n", shownAt);
    std::printf("result: stall_ms %.3f\n", stall);
    std::printf("result: stall_cpu_ms %.3f\n", busy);
    std::printf("result: stalls_over_16ms %d\n", over);
    std::printf("result: rows_built %d\n", shownRows(view));
    std::printf("result: scroll_worst_ms %.3f\n", steps.back());
    std::printf("result: scroll_median_ms %.3f\n", steps[steps.size() / 2]);
    std::fflush(stdout);
    session->disconnect();
    settle(50);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OID ROWS\n", argv[0]);
        return 2;
    }
    const quint32 oid = quint32(std::strtoul(argv[1], nullptr, 10));
    const long long rows = std::atoll(argv[2]);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The process's own settings stay out of the user's folders.
    QTemporaryDir home;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        qputenv(name, home.filePath(QString::fromLatin1(name)).toLocal8Bit());
    }
    QApplication app(argc, argv);
    return run(oid, rows);
}
