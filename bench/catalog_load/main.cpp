// Loads the catalog of a PostgreSQL database of 5,000 tables (12 columns, 2
// indexes and 1 foreign key each) on the local test server, and runs
// pg_dump --schema-only over the same database as the peer that reads the same
// catalogs. The database is made for the run and dropped at the end.
//
// Needs only the VELTO_TEST_PG_* variables (see scripts/test-servers).

#include "PGClient/postgres/PGConnection.h"
#include "VeltoCore/catalog/CatalogLoader.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace velto;

namespace {

constexpr int tableCount = 5000;
constexpr int tablesPerBatch = 250;
constexpr int rounds = 3;

struct Settings {
    QString host;
    int port = 0;
    QString user;
    QString password;
    QString database;
    QString bin;
};

QString variable(const char* name) {
    return QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(name));
}

std::optional<Settings> settings() {
    Settings s{variable("VELTO_TEST_PG_HOST"),     variable("VELTO_TEST_PG_PORT").toInt(),
               variable("VELTO_TEST_PG_USER"),     variable("VELTO_TEST_PG_PASSWORD"),
               variable("VELTO_TEST_PG_DATABASE"), variable("VELTO_TEST_PG_BIN")};
    if (s.host.isEmpty() || s.port == 0 || s.user.isEmpty() || s.database.isEmpty()) {
        return std::nullopt;
    }
    return s;
}

QCoro::Task<std::shared_ptr<DatabaseConnection>> connectTo(Settings s, QString database) {
    PGConnectionConfig config;
    config.host = s.host;
    config.port = s.port;
    config.user = s.user;
    config.password = s.password;
    config.database = database;
    config.applicationName = QStringLiteral("velto-bench-catalog");
    auto future = PGConnection::connect(config, std::chrono::seconds(30), QStringLiteral("bench"));
    std::shared_ptr<DatabaseConnection> connection = co_await future;
    co_return connection;
}

QCoro::Task<void> exec(std::shared_ptr<DatabaseConnection> connection, QString sql) {
    auto future = connection->queryAll(sql);
    co_await future;
}

QString tableSQL(int i) {
    const int parent = i == 0 ? 0 : i - 1;
    return QStringLiteral(
               "CREATE TABLE t_%1 (id integer PRIMARY KEY, parent_id integer REFERENCES t_%2(id), "
               "c3 text, c4 integer, c5 bigint, c6 numeric(10, 2), c7 timestamptz, c8 boolean, "
               "c9 varchar(40), c10 date, c11 jsonb, c12 text NOT NULL DEFAULT '');\n"
               "CREATE INDEX t_%1_c4 ON t_%1 (c4);\n")
        .arg(i)
        .arg(parent);
}

double megabytes(long kilobytes) {
    return kilobytes / 1024.0;
}

long peakKilobytes(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// pg_dump beside the server's binaries first, then on PATH.
QString pgDumpPath(const Settings& s) {
    if (!s.bin.isEmpty() && QFile::exists(s.bin + QStringLiteral("/pg_dump"))) {
        return s.bin + QStringLiteral("/pg_dump");
    }
    return QStandardPaths::findExecutable(QStringLiteral("pg_dump"));
}

// The high-water mark of a running process's own memory. RUSAGE_CHILDREN would
// report our own peak instead: Linux carries the forking parent's high-water mark
// over the exec.
long highWaterKilobytes(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return 0;
}

struct DumpRun {
    double milliseconds = 0;
    long peakKilobytes = 0; ///< sampled every few milliseconds while it runs
};

DumpRun runPgDump(const Settings& s, const QString& database) {
    QProcess dump;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), s.password);
    dump.setProcessEnvironment(environment);
    dump.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    dump.start(pgDumpPath(s), {QStringLiteral("--schema-only"), QStringLiteral("-h"), s.host,
                               QStringLiteral("-p"), QString::number(s.port), QStringLiteral("-U"),
                               s.user, QStringLiteral("-d"), database});
    if (!dump.waitForStarted(30000)) {
        throw std::runtime_error("pg_dump did not start");
    }
    DumpRun run;
    const qint64 pid = dump.processId();
    while (!dump.waitForFinished(5)) {
        run.peakKilobytes = std::max(run.peakKilobytes, highWaterKilobytes(pid));
        if (clock.elapsed() > 600000) {
            dump.kill();
            throw std::runtime_error("pg_dump took more than ten minutes");
        }
    }
    run.milliseconds = clock.nsecsElapsed() / 1e6;
    if (dump.exitStatus() != QProcess::NormalExit || dump.exitCode() != 0) {
        throw std::runtime_error("pg_dump failed: " + dump.readAllStandardError().toStdString());
    }
    return run;
}

struct LoadTimes {
    double overview = 0;
    double details = 0;
};

QCoro::Task<LoadTimes> loadOnce(std::shared_ptr<DatabaseConnection> connection) {
    QElapsedTimer clock;
    clock.start();
    Catalog catalog = co_await CatalogLoader::load(connection);
    LoadTimes times;
    times.overview = clock.nsecsElapsed() / 1e6;
    const auto details = co_await CatalogLoader::fetchDetails(connection, catalog.serverVersion);
    CatalogLoader::applyDetails(details, catalog);
    times.details = clock.nsecsElapsed() / 1e6 - times.overview;
    if (catalog.relations.size() < tableCount || catalog.columns.size() < tableCount) {
        throw std::runtime_error("the catalog is missing tables");
    }
    co_return times;
}

QCoro::Task<int> run() {
    const auto s = settings();
    if (!s) {
        std::fprintf(stderr, "VELTO_TEST_PG_* is not set; run scripts/test-servers start\n");
        co_return 2;
    }
    const QString database =
        QStringLiteral("velto_bench_catalog_%1")
            .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    auto admin = co_await connectTo(*s, s->database);
    co_await exec(admin, QStringLiteral("CREATE DATABASE \"%1\"").arg(database));
    int status = 0;
    try {
        // Tasks are held in named locals: GCC 12 mishandles temporaries awaited in try blocks.
        auto connecting = connectTo(*s, database);
        auto connection = co_await std::move(connecting);
        QElapsedTimer setup;
        setup.start();
        for (int first = 0; first < tableCount; first += tablesPerBatch) {
            QString batch = QStringLiteral("BEGIN;\n");
            for (int i = first; i < std::min(tableCount, first + tablesPerBatch); ++i) {
                batch += tableSQL(i);
            }
            batch += QStringLiteral("COMMIT;");
            auto creating = exec(connection, batch);
            co_await std::move(creating);
        }
        auto analysing = exec(connection, QStringLiteral("ANALYZE"));
        co_await std::move(analysing);
        std::fprintf(stderr, "set up %d tables in %.1f s\n", tableCount, setup.elapsed() / 1000.0);

        const long baseline = peakKilobytes(RUSAGE_SELF);
        std::vector<double> overview;
        std::vector<double> details;
        std::vector<double> full;
        for (int round = 0; round < rounds; ++round) {
            auto loading = loadOnce(connection);
            const LoadTimes times = co_await std::move(loading);
            overview.push_back(times.overview);
            details.push_back(times.details);
            full.push_back(times.overview + times.details);
        }
        const long ourPeak = peakKilobytes(RUSAGE_SELF);
        auto close = connection->close();
        co_await close;

        std::vector<double> dumps;
        long dumpPeak = 0;
        for (int round = 0; round < rounds; ++round) {
            const DumpRun run = runPgDump(*s, database);
            dumps.push_back(run.milliseconds);
            dumpPeak = std::max(dumpPeak, run.peakKilobytes);
        }

        std::printf("overview_publish: %.1f ms\n", median(overview));
        std::printf("details_publish: %.1f ms\n", median(details));
        std::printf("full_load: %.1f ms\n", median(full));
        std::printf("peak_memory: %.1f MB\n", megabytes(ourPeak));
        std::printf("peak_memory_before_load: %.1f MB\n", megabytes(baseline));
        std::printf("pg_dump_schema_only: %.1f ms\n", median(dumps));
        std::printf("pg_dump_peak_memory: %.1f MB\n", megabytes(dumpPeak));
        std::printf("ratio: full_load %.3f\n", median(full) / median(dumps));
        std::fflush(stdout);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        status = 1;
    }
    co_await exec(admin,
                  QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(database));
    auto closeAdmin = admin->close();
    co_await closeAdmin;
    co_return status;
}

QCoro::Task<void> drive(QCoreApplication* app) {
    int status = 1;
    try {
        auto running = run();
        status = co_await std::move(running);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
    }
    app->exit(status);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, &app, [&app] { drive(&app); });
    return app.exec();
}
