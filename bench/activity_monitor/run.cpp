// One measured run: a monitor tab (its model and view) on a real PostgreSQL session, 1200 ×
// 800 offscreen, idle sessions listed, polling every two seconds as the tab does. Once the
// catalog has loaded, the first read is in and the table has laid out and painted it, a 1 ms
// timer on the main thread measures the longest gap between its ticks over POLLS more reads
// (the read, the table's update and repaint all fall inside), and then, with the timer
// stopped, the main thread's CPU time per read over POLLS more. Prints the gap, the CPU time
// per read, the rows of the last read and the reads counted. Server settings come from the PG*
// variables the driver sets; BACKENDS is what the driver holds open, checked against the rows read.
//
// Usage: bench_activity_monitor_run BACKENDS POLLS

#include "Velto/monitor/ActivityMonitorModel.h"
#include "Velto/monitor/ActivityMonitorView.h"

#include "VeltoCore/session/DatabaseSession.h"

#include "SessionBench.h"

#include <QApplication>
#include <QCoroSignal>
#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QMessageBox> // the view keeps a QPointer to its question
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

using namespace velto;

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "activity_monitor: %s\n", what);
    QCoreApplication::exit(1);
}

QCoro::Task<void> run(int backends, int polls) {
    auto session = bench::makeSession();
    co_await session->connect();
    if (session->state().kind != DatabaseSession::State::Kind::connected) {
        co_return fail("not connected");
    }
    co_await bench::waitFor([&] { return session->catalog() && !session->isLoadingCatalog(); });

    auto model = std::make_shared<ActivityMonitorModel>(session);
    model->setHideIdle(false);
    int reads = 0;
    std::optional<QDateTime> seen;
    QObject::connect(model.get(), &ActivityMonitorModel::changed, [&] {
        if (model->lastUpdated() && model->lastUpdated() != seen) {
            seen = model->lastUpdated();
            ++reads;
        }
    });
    ActivityMonitorView view(model, {});
    view.resize(1200, 800);
    view.show();
    if (!co_await bench::waitFor([&] { return reads >= 1; })) {
        co_return fail("the first read did not arrive");
    }
    if (model->lastError()) {
        co_return fail("the read failed");
    }
    // The first read fills the empty table: its reset, layout and first paint run from the
    // event loop after the read and are the tab's opening, not a poll. Let them finish, well
    // before the next read, so the measured gaps are the polls' own.
    co_await QCoro::sleepFor(std::chrono::milliseconds(300));

    // Beside each gap, the main thread's CPU time in it: a gap with little CPU time is the
    // thread waiting (preempted by a neighbour, or blocked), not the monitor's own work.
    auto threadCpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 lastCpu = 0;
    qint64 longest = 0;
    qint64 longestCpu = 0;
    qint64 mostCpu = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = threadCpu();
        if (now - last > longest) {
            longest = now - last;
            longestCpu = cpu - lastCpu;
        }
        mostCpu = std::max(mostCpu, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
    });
    const int first = reads;
    clock.start();
    lastCpu = threadCpu();
    ticks.start(1);
    const bool done = co_await bench::waitFor([&] { return reads >= first + polls; });
    ticks.stop();
    // Then the main thread's CPU time per read with no timer ticking: everything a poll costs
    // there (the read's hand-over, the table's update and its repaint), and whatever else the
    // idle tab spends in between, which counts against it.
    const int second = reads;
    const qint64 cpuFrom = threadCpu();
    // Woken by the model's own signal: a wait that polls would spend CPU time of its own.
    QElapsedTimer waited;
    waited.start();
    while (done && reads < second + polls && waited.elapsed() < 120000) {
        co_await qCoro(model.get(), &ActivityMonitorModel::changed, std::chrono::seconds(10));
    }
    const bool measured = done && reads >= second + polls;
    const double cpuPerPoll = double(threadCpu() - cpuFrom) / 1e6 / std::max(1, reads - second);
    const qsizetype rows = model->backends().size();
    const qsizetype shown = view.rows()->rowCount();
    std::printf("result: longest_stall_ms %.3f\n", double(longest) / 1e6);
    std::printf("result: longest_stall_cpu_ms %.3f\n", double(longestCpu) / 1e6);
    std::printf("result: most_cpu_between_ticks_ms %.3f\n", double(mostCpu) / 1e6);
    std::printf("result: rows %lld\n", qlonglong(rows));
    std::printf("result: shown %lld\n", qlonglong(shown));
    std::printf("result: polls %d\n", second - first);
    std::printf("result: cpu_per_poll_ms %.3f\n", cpuPerPoll);
    view.hide();
    session->disconnect();
    if (!done || !measured || model->lastError() || rows < backends) {
        co_return fail("the reads did not list every backend");
    }
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_activity_monitor_run BACKENDS POLLS\n");
        return 2;
    }
    QApplication app(argc, argv);
    const int backends = std::atoi(argv[1]);
    const int polls = std::atoi(argv[2]);
    QTimer::singleShot(0, [backends, polls] { run(backends, polls); });
    return app.exec();
}
