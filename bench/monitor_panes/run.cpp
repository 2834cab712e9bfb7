// One measured run: a monitor tab's tables pane (its model and view) on a real PostgreSQL
// session, 1200 × 520 offscreen, sorted by Writes with the largest first. Once the catalog
// has loaded and the first read is in, a 1 ms timer on the main thread measures the longest
// gap between its ticks over READS more reads (the read, the sort and the table's update
// and repaint all fall inside). The reads are the poll's own, brought closer than its 15
// seconds (one every two seconds, as Refresh starts them) so a run stays short. Prints the
// gap, the longest paint of the table's rows, the rows of the last read, the reads counted
// and how many of them re-ordered the rows. Server settings come from the PG* variables the
// driver sets; TABLES is what the driver seeded, checked against the rows read.
//
// Usage: bench_monitor_panes_run TABLES READS

#include "Velto/monitor/ActivityMonitorModel.h"
#include "Velto/monitor/TableStatsModel.h"
#include "Velto/monitor/TableStatsView.h"

#include "VeltoCore/session/DatabaseSession.h"

#include "SessionBench.h"

#include <QApplication>
#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QTableView>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

using namespace velto;

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "monitor_panes: %s\n", what);
    QCoreApplication::exit(1);
}

// The longest paint of the table's rows, to tell painting from the rest of a stall.
class PaintClock : public QObject {
public:
    qint64 longest = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) {
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        static_cast<QWidget*>(watched)->removeEventFilter(this);
        QCoreApplication::sendEvent(watched, event);
        watched->installEventFilter(this);
        longest = std::max(longest, clock.nsecsElapsed());
        return true;
    }
};

QList<quint32> order(const QList<TableStats>& rows) {
    QList<quint32> ids;
    ids.reserve(rows.size());
    for (const TableStats& t : rows) {
        ids.append(t.oid);
    }
    return ids;
}

QCoro::Task<void> run(int tables, int reads) {
    auto session = bench::makeSession();
    co_await session->connect();
    if (session->state().kind != DatabaseSession::State::Kind::connected) {
        co_return fail("not connected");
    }
    co_await bench::waitFor([&] { return session->catalog() && !session->isLoadingCatalog(); });

    auto monitor = std::make_shared<ActivityMonitorModel>(session);
    TableStatsModel& model = *monitor->tables();
    model.setSortOrder({TableStatsSort{TableStatsSort::Key::writes, false}});
    int done = 0;
    int reordered = 0;
    QList<quint32> shown;
    std::optional<QDateTime> seen;
    TableStatsView view(monitor, {});
    // After the view's own handler, so the table has taken the read.
    QObject::connect(&model, &TableStatsModel::changed, [&] {
        if (model.lastUpdated() && model.lastUpdated() != seen) {
            seen = model.lastUpdated();
            ++done;
            const QList<quint32> now = order(view.rows()->rows());
            reordered += int(!shown.isEmpty() && now != shown);
            shown = now;
        }
    });
    // No taller than 20 tables' rows: both runs paint the same rows, so the comparison is
    // of what the number of tables costs, not of how many rows a taller window shows.
    view.resize(1200, 520);
    view.show();
    if (!co_await bench::waitFor([&] { return done >= 1; })) {
        co_return fail("the first read did not arrive");
    }
    if (model.lastError()) {
        co_return fail("the read failed");
    }

    // Beside each gap, the main thread's CPU time in it: a gap with little CPU time is the
    // thread waiting (preempted by a neighbour, or blocked), not the pane's own work.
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
    PaintClock paints;
    view.table()->viewport()->installEventFilter(&paints);
    QTimer refreshes;
    QObject::connect(&refreshes, &QTimer::timeout,
                     [&] { QCoro::connect(model.refresh(), &view, [] {}); });
    const int first = done;
    const int firstReordered = reordered;
    clock.start();
    lastCpu = threadCpu();
    ticks.start(1);
    refreshes.start(2000);
    const bool finished = co_await bench::waitFor([&] { return done >= first + reads; });
    refreshes.stop();
    ticks.stop();
    const qsizetype rows = model.tables().size();
    std::printf("result: longest_stall_ms %.3f\n", double(longest) / 1e6);
    std::printf("result: longest_stall_cpu_ms %.3f\n", double(longestCpu) / 1e6);
    std::printf("result: most_cpu_between_ticks_ms %.3f\n", double(mostCpu) / 1e6);
    std::printf("result: longest_paint_ms %.3f\n", double(paints.longest) / 1e6);
    std::printf("result: rows %lld\n", qlonglong(rows));
    std::printf("result: shown %lld\n", qlonglong(view.table()->model()->rowCount()));
    std::printf("result: reads %d\n", done - first);
    std::printf("result: reordered_reads %d\n", reordered - firstReordered);
    view.hide();
    session->disconnect();
    if (!finished || model.lastError() || rows < tables) {
        co_return fail("the reads did not list every table");
    }
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_monitor_panes_run TABLES READS\n");
        return 2;
    }
    QApplication app(argc, argv);
    const int tables = std::atoi(argv[1]);
    const int reads = std::atoi(argv[2]);
    QTimer::singleShot(0, [tables, reads] { run(tables, reads); });
    return app.exec();
}
