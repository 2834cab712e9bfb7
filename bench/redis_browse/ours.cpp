// Ours: the first page of a key browse (the five built-in columns, 1,000 keys, scan order)
// through RedisBrowse::run on a RedisConnection, consumed into a PGStatementResult as the
// table browser keeps it. Prints `result: connect_ms` (open alone) and `result: page_ms`
// (from the open's start to the last row).
//   bench_redis_browse_ours HOST PORT PASSWORD DATABASE PAGESIZE

#include "RedisClient/RedisBrowse.h"
#include "RedisClient/RedisConnection.h"

#include "ClientCore/PGStatementResult.h"
#include "ClientCore/QueryStream.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

QCoro::Task<void> run(velto::RedisConfig config, int64_t database, int64_t pageSize, int* status) {
    try {
        QElapsedTimer clock;
        clock.start();
        auto conn = co_await velto::RedisConnection::open(config, QStringLiteral("bench"));
        const double connectMs = double(clock.nsecsElapsed()) / 1e6;
        velto::RedisBrowse request;
        request.database = database;
        request.pattern = QStringLiteral("*");
        request.columns = velto::RedisBrowse::builtInColumns();
        request.limit = pageSize;
        auto [stream, producer] = velto::QueryStream::make();
        velto::RedisBrowse::run(request, conn, nullptr, producer);
        velto::PGStatementResult result;
        while (auto event = co_await stream.next()) {
            if (auto* c = event->asColumns()) {
                result.columns = c->columns;
            } else if (auto* r = event->asRows()) {
                result.appendChunk(r->result);
            } else if (auto* done = event->asCompleted()) {
                result.command = done->command;
            }
        }
        const double pageMs = double(clock.nsecsElapsed()) / 1e6;
        co_await conn->close();
        *status = result.rowCount == pageSize && result.columns.size() == 5 ? 0 : 2;
        if (*status != 0) {
            std::fprintf(stderr, "ours: %lld rows\n", static_cast<long long>(result.rowCount));
        }
        std::printf("result: connect_ms %.3f\nresult: page_ms %.3f\n", connectMs, pageMs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ours: %s\n", e.what());
        *status = 1;
    }
    QCoreApplication::exit(*status);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        return 64;
    }
    QCoreApplication app(argc, argv);
    velto::RedisConfig config;
    config.host = QString::fromLocal8Bit(argv[1]);
    config.port = std::atoi(argv[2]);
    config.password = QString::fromLocal8Bit(argv[3]);
    config.clientName = QStringLiteral("Velto");
    int status = 1;
    const int64_t database = std::atoll(argv[4]);
    const int64_t pageSize = std::atoll(argv[5]);
    QTimer::singleShot(0, [&] { run(config, database, pageSize, &status); });
    app.exec();
    return status;
}
