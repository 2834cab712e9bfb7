// One variant of the backup benchmark through our runner: "dump FILE DB" or "restore FILE DB".
// Prints the wall time of the run, the longest gap between the main loop's 1 ms ticks while
// it ran (the stall) and the main thread's CPU time in that gap: a gap with little CPU in it
// is the machine's load taking the thread away, not our work holding it. The connection comes from
// libpq's PG* variables of this process, which the runner never hands on: it is written out as the
// connection string.

#include "VeltoCore/tools/PGTools.h"

#include "PostgresVariables.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

using namespace velto;

namespace {

qint64 threadCPUNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

PGToolConnection connection(const QString& database) {
    const auto quoted = [](QString v) {
        v.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
        return u'\'' + v + u'\'';
    };
    PGToolConnection c;
    c.connectionString =
        QStringLiteral("host=%1 port=%2 user=%3 dbname=%4 sslmode='disable' "
                       "application_name='Velto bench'")
            .arg(quoted(bench::variable("PGHOST")), quoted(bench::variable("PGPORT")),
                 quoted(bench::variable("PGUSER")), quoted(database));
    if (!qgetenv("PGPASSWORD").isEmpty()) {
        c.password = bench::variable("PGPASSWORD");
    }
    return c;
}

QCoro::Task<void> work(QStringList args, int* status) {
    try {
        if (args.value(1) == u"dump") {
            co_await PGTools::dump(
                BackupOptions(), args.value(2), connection(args.value(3)), [](const QString&) {},
                nullptr);
        } else {
            co_await PGTools::restore(
                args.value(2), BackupFileKind::custom, RestoreOptions(), connection(args.value(3)),
                150000, [](const QString&) {}, nullptr);
        }
        *status = 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        *status = 1;
    }
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QElapsedTimer wall;
    wall.start();
    QElapsedTimer tick;
    tick.start();
    qint64 stall = 0;    // nanoseconds
    qint64 stallCPU = 0; // the main thread's CPU nanoseconds in that gap
    qint64 cpuAtTick = threadCPUNanoseconds();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    bool first = true; // the first tick waits for the start-up, not for the run
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 gap = tick.nsecsElapsed();
        tick.restart();
        const qint64 cpu = threadCPUNanoseconds();
        const qint64 gapCPU = cpu - std::exchange(cpuAtTick, cpu);
        if (!std::exchange(first, false) && gap > stall) {
            stall = gap;
            stallCPU = gapCPU;
        }
    });
    ticker.start();
    int status = 1;
    QTimer::singleShot(0, [&] { work(QCoreApplication::arguments(), &status); });
    app.exec();
    std::printf("result: wall %.6f\nresult: stall_ms %.3f\nresult: stall_cpu_ms %.3f\n",
                double(wall.nsecsElapsed()) / 1e9, double(stall) / 1e6, double(stallCPU) / 1e6);
    return status;
}
