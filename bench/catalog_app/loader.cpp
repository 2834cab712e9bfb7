// CatalogLoader alone, as a process of its own: connects to PGDATABASE (PG* variables) and
// reads what the application's load reads: the overview, the details and the built-in
// functions. TABLES is how many tables the catalog must at least hold.
// Reports `result: key value` lines: connect_ms, load_ms (the reads and their parsing,
// connect not included), total_ms (both), done_at_ms (when the catalog was complete, on
// the clock of bench::monotonicNanoseconds, which the driver's spawn time is on too), and
// peak_kb, the process's resident high-water mark by then.
// With a FILE, the load also writes every statement text it sent, in order, to FILE as a
// psql script (each ended with ";"), and reports `result: statements N`.
//
// Usage: bench_catalog_app_loader TABLES [FILE]

#include "ClientCore/ForwardingConnection.h"
#include "PGClient/PGConnection.h"
#include "VeltoCore/catalog/CatalogLoader.h"

#include "BenchSupport.h"
#include "PostgresVariables.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <stdexcept>

using namespace velto;

namespace {

/// Passes every operation to the real connection and keeps the text of each statement sent,
/// so the peer runs what the loader ran rather than a copy that could drift from it.
class RecordingConnection : public ForwardingConnection {
public:
    using ForwardingConnection::ForwardingConnection;
    QStringList sent;

    QueryStream queryStream(const QString& sql, const StatementParameters& parameters,
                            int batchSize) override {
        sent.append(sql);
        return ForwardingConnection::queryStream(sql, parameters, batchSize);
    }
    QueryStream queryStreamIgnoringCancel(const QString& sql, const StatementParameters& parameters,
                                          int batchSize) override {
        sent.append(sql);
        return ForwardingConnection::queryStreamIgnoringCancel(sql, parameters, batchSize);
    }
    using DatabaseConnection::query;
    using DatabaseConnection::queryAll;
    QFuture<QList<PGStatementResult>> queryAll(const QString& sql,
                                               const StatementParameters& parameters) override {
        sent.append(sql);
        return ForwardingConnection::queryAll(sql, parameters);
    }
    QFuture<PGStatementResult> query(const QString& sql,
                                     const StatementParameters& parameters) override {
        sent.append(sql);
        return ForwardingConnection::query(sql, parameters);
    }
};

/// The texts as one psql script; false when it cannot be written. The loader's statements
/// take no parameters, so each text runs as sent.
bool writeScript(const QString& path, const QStringList& texts) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    QByteArray script;
    for (const QString& text : texts) {
        script += text.trimmed().toUtf8();
        if (!script.endsWith(';')) {
            script += ';';
        }
        script += '\n';
    }
    return file.write(script) == script.size() && file.flush();
}

QCoro::Task<int> run(int tables, QString scriptPath) {
    const velto::PGConnectionConfig config =
        bench::postgresConfig(QStringLiteral("velto-bench-catalog-app"));
    QElapsedTimer clock;
    clock.start();
    // Tasks are held in named locals: GCC 12 mishandles temporaries awaited in try blocks.
    auto connecting =
        PGConnection::connect(config, std::chrono::seconds(30), QStringLiteral("bench"));
    std::shared_ptr<DatabaseConnection> connection = co_await connecting;
    const double connected = clock.nsecsElapsed() / 1e6;
    std::shared_ptr<RecordingConnection> recording;
    if (!scriptPath.isEmpty()) {
        recording = std::make_shared<RecordingConnection>(connection);
        connection = recording;
    }
    auto loading = CatalogLoader::load(connection);
    Catalog catalog = co_await std::move(loading);
    auto fetching = CatalogLoader::fetchDetails(connection, catalog.serverVersion);
    const QList<PGStatementResult> details = co_await std::move(fetching);
    CatalogLoader::applyDetails(details, catalog);
    auto reading = CatalogLoader::builtins(connection);
    catalog.builtinFunctions = co_await std::move(reading);
    const double total = clock.nsecsElapsed() / 1e6;
    const double doneAt = double(bench::monotonicNanoseconds()) / 1e6;
    const long peak = bench::highWaterKilobytes();
    if (catalog.relations.size() < tables || catalog.columns.size() < tables) {
        throw std::runtime_error("the catalog is missing tables");
    }
    std::printf("result: connect_ms %.3f\nresult: load_ms %.3f\nresult: total_ms %.3f\n"
                "result: done_at_ms %.3f\nresult: peak_kb %ld\n",
                connected, total - connected, total, doneAt, peak);
    if (recording) {
        if (!writeScript(scriptPath, recording->sent)) {
            throw std::runtime_error("cannot write the statements");
        }
        std::printf("result: statements %lld\n", qlonglong(recording->sent.size()));
    }
    auto closing = connection->close();
    co_await closing;
    co_return 0;
}

QCoro::Task<void> drive(int tables, QString scriptPath) {
    int status = 1;
    try {
        auto running = run(tables, scriptPath);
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
        std::fprintf(stderr, "usage: %s TABLES [FILE]\n", argv[0]);
        return 2;
    }
    const int tables = std::atoi(argv[1]);
    QCoreApplication app(argc, argv);
    const QString scriptPath = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QTimer::singleShot(0, &app, [tables, scriptPath] { drive(tables, scriptPath); });
    return app.exec();
}
