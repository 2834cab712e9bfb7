// Ours, as a process of its own: connects to PGDATABASE (PG* variables, as pg_dump gets them)
// and loads its catalog, overview and details.
//   cold TABLES        one load on a fresh connection; the driver times the whole process;
//   warm TABLES COUNT  a first load, then COUNT more on the same connection; their median.
// TABLES is how many tables the catalog must at least hold.
// Reports `result: key value` lines: connect_ms, first_load_ms, warm_load_ms.

#include "PGClient/PGConnection.h"
#include "VeltoCore/catalog/CatalogLoader.h"

#include "PostgresVariables.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using namespace velto;

namespace {

int g_tables = 5000;

QCoro::Task<double> loadOnce(std::shared_ptr<DatabaseConnection> connection) {
    QElapsedTimer clock;
    clock.start();
    Catalog catalog = co_await CatalogLoader::load(connection);
    const auto details = co_await CatalogLoader::fetchDetails(connection, catalog.serverVersion);
    CatalogLoader::applyDetails(details, catalog);
    if (catalog.relations.size() < g_tables || catalog.columns.size() < g_tables) {
        throw std::runtime_error("the catalog is missing tables");
    }
    co_return clock.nsecsElapsed() / 1e6;
}

QCoro::Task<int> run(int warmLoads) {
    const velto::PGConnectionConfig config =
        bench::postgresConfig(QStringLiteral("velto-bench-catalog"));
    QElapsedTimer clock;
    clock.start();
    // Tasks are held in named locals: GCC 12 mishandles temporaries awaited in try blocks.
    auto connecting =
        PGConnection::connect(config, std::chrono::seconds(30), QStringLiteral("bench"));
    std::shared_ptr<DatabaseConnection> connection = co_await connecting;
    std::printf("result: connect_ms %.3f\n", clock.nsecsElapsed() / 1e6);
    auto first = loadOnce(connection);
    std::printf("result: first_load_ms %.3f\n", co_await std::move(first));
    std::vector<double> warm;
    for (int k = 0; k < warmLoads; ++k) {
        auto again = loadOnce(connection);
        warm.push_back(co_await std::move(again));
    }
    if (!warm.empty()) {
        std::sort(warm.begin(), warm.end());
        std::printf("result: warm_load_ms %.3f\n", warm[warm.size() / 2]);
    }
    auto closing = connection->close();
    co_await closing;
    co_return 0;
}

QCoro::Task<void> drive(int warmLoads) {
    int status = 1;
    try {
        auto running = run(warmLoads);
        status = co_await std::move(running);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ours: %s\n", error.what());
    }
    std::fflush(stdout);
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode != "cold" && mode != "warm") || argc < 3) {
        std::fprintf(stderr, "usage: %s cold TABLES | warm TABLES COUNT\n", argv[0]);
        return 2;
    }
    g_tables = std::atoi(argv[2]);
    const int warmLoads = mode == "warm" ? std::max(1, argc > 3 ? std::atoi(argv[3]) : 3) : 0;
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, &app, [warmLoads] { drive(warmLoads); });
    return app.exec();
}
