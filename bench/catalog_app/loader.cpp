// CatalogLoader alone, as a process of its own: connects to PGDATABASE (PG* variables) and
// reads what the application's load reads: the overview, the details and the built-in
// functions. TABLES is how many tables the catalog must at least hold.
// Reports `result: key value` lines: connect_ms, load_ms (the reads and their parsing,
// connect not included), total_ms (both).
//
// Usage: bench_catalog_app_loader TABLES

#include "PGClient/PGConnection.h"
#include "VeltoCore/catalog/CatalogLoader.h"

#include "PostgresVariables.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <stdexcept>

using namespace velto;

namespace {

QCoro::Task<int> run(int tables) {
    const velto::PGConnectionConfig config =
        bench::postgresConfig(QStringLiteral("velto-bench-catalog-app"));
    QElapsedTimer clock;
    clock.start();
    // Tasks are held in named locals: GCC 12 mishandles temporaries awaited in try blocks.
    auto connecting =
        PGConnection::connect(config, std::chrono::seconds(30), QStringLiteral("bench"));
    std::shared_ptr<DatabaseConnection> connection = co_await connecting;
    const double connected = clock.nsecsElapsed() / 1e6;
    auto loading = CatalogLoader::load(connection);
    Catalog catalog = co_await std::move(loading);
    auto fetching = CatalogLoader::fetchDetails(connection, catalog.serverVersion);
    const QList<PGStatementResult> details = co_await std::move(fetching);
    CatalogLoader::applyDetails(details, catalog);
    auto reading = CatalogLoader::builtins(connection);
    catalog.builtinFunctions = co_await std::move(reading);
    const double total = clock.nsecsElapsed() / 1e6;
    if (catalog.relations.size() < tables || catalog.columns.size() < tables) {
        throw std::runtime_error("the catalog is missing tables");
    }
    std::printf("result: connect_ms %.3f\nresult: load_ms %.3f\nresult: total_ms %.3f\n", connected,
                total - connected, total);
    auto closing = connection->close();
    co_await closing;
    co_return 0;
}

QCoro::Task<void> drive(int tables) {
    int status = 1;
    try {
        auto running = run(tables);
        status = co_await std::move(running);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "loader: %s\n", error.what());
    }
    std::fflush(stdout);
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TABLES\n", argv[0]);
        return 2;
    }
    const int tables = std::atoi(argv[1]);
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, &app, [tables] { drive(tables); });
    return app.exec();
}
