// Ours, as a process of its own: connects to PGDATABASE (PG* variables, as pg_dump gets them)
// with the snapshot connection's settings, lists the user schemas, takes their snapshot and
// writes it as a snapshot file.
//   snapshot TABLES FILE   one snapshot on a fresh connection; the driver times the process;
//   compare TABLES COUNT   two snapshots, then COUNT comparisons of one with the other.
// TABLES is how many tables the snapshot must at least hold.
// Reports `result: key value` lines: connect_ms, take_ms, write_ms, bytes; compare_ms,
// differences, and batch_ms and read_ms (the two halves of a snapshot, timed apart).

#include "PGClient/PGConnection.h"
#include "VeltoCore/schemadiff/SchemaDiff.h"
#include "VeltoCore/schemadiff/SchemaSnapshot.h"
#include "VeltoCore/schemadiff/SnapshotConnection.h"

#include "PostgresVariables.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using namespace velto;

namespace {

int g_tables = 5000;
std::string g_mode;
std::string g_file;
int g_compares = 3;

double msSince(const QElapsedTimer& clock) {
    return double(clock.nsecsElapsed()) / 1e6;
}

QCoro::Task<std::shared_ptr<DatabaseConnection>> openWithoutSession(PGConnectionConfig config,
                                                                    QString suffix) {
    auto connecting =
        PGConnection::connect(config, std::chrono::seconds(30), QStringLiteral("bench") + suffix);
    co_return co_await connecting;
}

QCoro::Task<SchemaSnapshot> takeAll(std::shared_ptr<DatabaseConnection> connection) {
    auto listing = SchemaSnapshot::schemaNames(connection);
    const QStringList schemas = co_await std::move(listing);
    auto taking = SchemaSnapshot::take(connection, schemas);
    SchemaSnapshot snapshot = co_await std::move(taking);
    if (snapshot.tables.size() < g_tables) {
        throw std::runtime_error("the snapshot is missing tables");
    }
    co_return snapshot;
}

QCoro::Task<int> run() {
    const velto::PGConnectionConfig config =
        bench::postgresConfig(QStringLiteral("velto-bench-snapshot"));
    QElapsedTimer clock;
    clock.start();
    // Tasks are held in named locals: GCC 12 mishandles temporaries awaited in try blocks.
    // The compare screen's snapshot connection, opened without a session.
    auto connecting = SnapshotConnection::open(
        [config](QString suffix) { return openWithoutSession(config, std::move(suffix)); });
    std::shared_ptr<DatabaseConnection> connection = co_await std::move(connecting);
    std::printf("result: connect_ms %.3f\n", msSince(clock));

    clock.restart();
    auto first = takeAll(connection);
    const SchemaSnapshot snapshot = co_await std::move(first);
    std::printf("result: take_ms %.3f\n", msSince(clock));

    if (g_mode == "snapshot") {
        clock.restart();
        snapshot.writeFile(QString::fromStdString(g_file));
        std::printf("result: write_ms %.3f\n", msSince(clock));
        std::printf("result: bytes %lld\n",
                    static_cast<long long>(QFileInfo(QString::fromStdString(g_file)).size()));
    } else {
        auto second = takeAll(connection);
        const SchemaSnapshot other = co_await std::move(second);
        // Where a snapshot's time goes: the batch's round trip, then reading its replies.
        clock.restart();
        auto batch = connection->queryAll(
            SchemaSnapshot::takeSQL(other.schemas.keys(), other.serverVersion));
        const QList<PGStatementResult> replies = co_await batch;
        std::printf("result: batch_ms %.3f\n", msSince(clock));
        clock.restart();
        const SchemaSnapshot read = SchemaSnapshot::fromReplies(replies, other.serverVersion,
                                                                other.database, other.takenAt);
        std::printf("result: read_ms %.3f\n", msSince(clock));
        if (read.tables.size() != other.tables.size()) {
            throw std::runtime_error("the replies were read differently");
        }
        std::vector<double> times;
        qsizetype differences = 0;
        for (int k = 0; k < g_compares; ++k) {
            clock.restart();
            differences = SchemaDiff::compare(snapshot, other).size();
            times.push_back(msSince(clock));
        }
        std::sort(times.begin(), times.end());
        std::printf("result: compare_ms %.3f\n", times[times.size() / 2]);
        std::printf("result: differences %lld\n", static_cast<long long>(differences));
    }
    auto closing = connection->close();
    co_await closing;
    co_return 0;
}

QCoro::Task<void> drive() {
    int status = 1;
    try {
        auto running = run();
        status = co_await std::move(running);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ours: %s\n", error.what());
    }
    std::fflush(stdout);
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char** argv) {
    g_mode = argc > 1 ? argv[1] : "";
    if ((g_mode != "snapshot" && g_mode != "compare") || argc < 4) {
        std::fprintf(stderr, "usage: %s snapshot TABLES FILE | compare TABLES COUNT\n", argv[0]);
        return 2;
    }
    g_tables = std::atoi(argv[2]);
    if (g_mode == "snapshot") {
        g_file = argv[3];
    } else {
        g_compares = std::max(1, std::atoi(argv[3]));
    }
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, &app, [] { drive(); });
    return app.exec();
}
