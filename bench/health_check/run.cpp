// Ours, as a process of its own: a real DatabaseSession connects to PGDATABASE (PG*
// variables) and waits for its catalog load to end, so nothing else runs beside the check;
// then HealthCheck::run reads through the session's meta connection, as the monitor's
// health section does, with the section's limits.
//   run             reports `result: key value` lines: connect_ms (to a loaded catalog),
//                   run_ms (the whole run: every statement, its rows, the findings built
//                   and sorted), run_cpu_ms (this process's CPU time over the run: the
//                   client's share, which the server's time does not blur), findings,
//                   skipped, and pane_ms, the health list grouping a second run's report
//                   (pane_measured 0 when not);
//   statements FILE runs the check once, recording every statement it sends in order, and
//                   writes them to FILE as a psql script with \timing on; each statement's
//                   time through the session goes to standard error, for profiling.

#include "pane.h"

#include "VeltoCore/health/HealthCheck.h"
#include "VeltoCore/session/DatabaseSession.h"

#include "SessionBench.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace velto;

namespace {

std::shared_ptr<DatabaseSession> connected(double* connectMilliseconds) {
    ConnectionProfile profile = ::bench::postgresProfile();
    profile.name = QStringLiteral("Health bench");
    auto session = ::bench::makeSession(profile, ::bench::variable("PGPASSWORD"));
    QElapsedTimer clock;
    clock.start();
    session->connect();
    while (clock.elapsed() < 300000) {
        if (session->state().kind == DatabaseSession::State::Kind::failed) {
            std::fprintf(stderr, "run: connect failed: %s\n",
                         qUtf8Printable(session->state().error->message));
            return nullptr;
        }
        if (session->catalogError()) {
            std::fprintf(stderr, "run: %s\n", qUtf8Printable(*session->catalogError()));
            return nullptr;
        }
        if (session->state().kind == DatabaseSession::State::Kind::connected &&
            session->catalog() && session->catalog()->detailsLoaded &&
            !session->isLoadingCatalog()) {
            *connectMilliseconds = clock.nsecsElapsed() / 1e6;
            return session;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    std::fprintf(stderr, "run: the session did not connect in time\n");
    return nullptr;
}

struct Recorded {
    QStringList statements;
    QList<double> milliseconds;
};

QCoro::Task<PGStatementResult> recordedRead(std::shared_ptr<DatabaseSession> session,
                                            std::shared_ptr<Recorded> recorded, QString sql) {
    recorded->statements.append(sql);
    QElapsedTimer clock;
    clock.start();
    PGStatementResult result = co_await session->metaQuery(sql, std::nullopt);
    recorded->milliseconds.append(clock.nsecsElapsed() / 1e6);
    co_return result;
}

double cpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

int64_t versionOf(const DatabaseSession& session) {
    return session.info() ? session.info()->serverVersion : 0;
}

int run() {
    double connect = 0;
    const auto session = connected(&connect);
    if (!session) {
        return 1;
    }
    HealthCheck::Read read = [session](QString sql) {
        return session->metaQuery(sql, std::nullopt);
    };
    const int64_t version = versionOf(*session);
    const double cpuBefore = cpuMilliseconds();
    QElapsedTimer clock;
    clock.start();
    const HealthCheck::Report report =
        QCoro::waitFor(HealthCheck::run(version, HealthCheck::Limits{}, read));
    const double took = clock.nsecsElapsed() / 1e6;
    const double cpu = cpuMilliseconds() - cpuBefore;
    for (const HealthCheck::Skipped& skipped : report.skipped) {
        std::fprintf(stderr, "run: %s not checked: %s\n",
                     qUtf8Printable(HealthFinding::rawValue(skipped.check)),
                     qUtf8Printable(skipped.reason));
    }
    const std::optional<double> pane = velto::bench::paneGroupingMilliseconds(session);
    std::printf("result: connect_ms %.3f\nresult: run_ms %.3f\nresult: run_cpu_ms %.3f\n"
                "result: findings %lld\nresult: skipped %lld\n",
                connect, took, cpu, qlonglong(report.findings.size()),
                qlonglong(report.skipped.size()));
    if (pane) {
        std::printf("result: pane_measured 1\nresult: pane_ms %.3f\n", *pane);
    } else {
        std::printf("result: pane_measured 0\n");
    }
    std::fflush(stdout);
    session->disconnect();
    return 0;
}

int statements(const QString& path) {
    double connect = 0;
    const auto session = connected(&connect);
    if (!session) {
        return 1;
    }
    auto recorded = std::make_shared<Recorded>();
    HealthCheck::Read read = [session, recorded](QString sql) {
        return recordedRead(session, recorded, std::move(sql));
    };
    const HealthCheck::Report report =
        QCoro::waitFor(HealthCheck::run(versionOf(*session), HealthCheck::Limits{}, read));
    session->disconnect();
    QString script = QStringLiteral("\\timing on\n");
    for (qsizetype i = 0; i < recorded->statements.size(); ++i) {
        script += recorded->statements[i] + QStringLiteral(";\n");
        std::fprintf(stderr, "statement %lld: %.3f ms: %s\n", qlonglong(i),
                     recorded->milliseconds.value(i),
                     qUtf8Printable(recorded->statements[i].left(70).replace(u'\n', u' ')));
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(script.toUtf8()) < 0) {
        std::fprintf(stderr, "statements: cannot write %s\n", qUtf8Printable(path));
        return 1;
    }
    std::printf("result: statements %lld\nresult: findings %lld\nresult: skipped %lld\n",
                qlonglong(recorded->statements.size()), qlonglong(report.findings.size()),
                qlonglong(report.skipped.size()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "run" && !(mode == "statements" && argc > 2)) {
        std::fprintf(stderr, "usage: %s run | statements FILE\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    return mode == "run" ? run() : statements(QString::fromLocal8Bit(argv[2]));
}
