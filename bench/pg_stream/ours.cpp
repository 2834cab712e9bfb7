// Ours, as a process of its own: PGConnection::queryStream with batch 500, consumed on the
// main thread.
//   keep ROWS          every batch appended to a PGStatementResult, as the grid keeps them;
//   pause ROWS SECONDS no row kept; the consumer waits SECONDS after the first batch, so the
//                      process's peak memory shows how far the producer reads ahead.
// Connection settings come from the PG* variables the driver sets for every variant.

#include "PGClient/PGConnection.h"

#include "BenchSupport.h"
#include "PostgresVariables.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTimer>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Options {
    bool keep = true;
    int64_t rows = 0;
    int pauseSeconds = 0;
    QString select;
};

QCoro::Task<int64_t> consume(std::shared_ptr<velto::PGConnection> conn, Options o) {
    // Kept until exit, as the floor keeps its result: giving the rows back is a cost of
    // closing the tab, not of reading them.
    auto& result = *new velto::PGStatementResult;
    int64_t seen = 0;
    bool paused = false;
    velto::QueryStream stream = conn->queryStream(o.select, std::nullopt, 500);
    while (auto event = co_await stream.next()) {
        if (auto* c = event->asColumns()) {
            result.columns = c->columns;
        } else if (auto* r = event->asRows()) {
            seen += r->result->rowCount();
            if (o.keep) {
                result.appendChunk(r->result);
            } else if (!paused && o.pauseSeconds > 0) {
                paused = true;
                std::printf("result: peak_before_pause_kb %ld\n", bench::highWaterKilobytes());
                co_await QCoro::sleepFor(std::chrono::seconds(o.pauseSeconds));
            }
        } else if (auto* done = event->asCompleted()) {
            result.command = done->command;
        }
    }
    co_await conn->close();
    co_return o.keep ? result.rowCount : seen;
}

QCoro::Task<void> run(Options o, int* status) {
    const velto::PGConnectionConfig config = bench::postgresConfig(QStringLiteral("velto bench"));
    try {
        auto conn =
            co_await velto::PGConnection::connect(config, std::chrono::seconds(20), "bench");
        const int64_t rows = co_await consume(conn, o);
        *status = rows == o.rows ? 0 : 2;
        if (*status != 0) {
            std::fprintf(stderr, "ours: %lld rows, expected %lld\n", (long long)rows,
                         (long long)o.rows);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ours: %s\n", e.what());
        *status = 1;
    }
    std::printf("result: peak_kb %ld\n", bench::highWaterKilobytes());
    std::fflush(stdout);
    QCoreApplication::exit(*status);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (std::string(argv[1]) != "keep" && std::string(argv[1]) != "pause")) {
        std::fprintf(stderr, "usage: %s keep|pause SELECT-TEXT ROWS [SECONDS]\n", argv[0]);
        return 2;
    }
    Options o;
    o.keep = std::string(argv[1]) == "keep";
    o.select = QString::fromUtf8(argv[2]);
    o.rows = std::atoll(argv[3]);
    o.pauseSeconds = argc > 4 ? std::atoi(argv[4]) : 0;
    QCoreApplication app(argc, argv);
    int status = 1;
    QTimer::singleShot(0, [&] { run(o, &status); });
    app.exec();
    return status;
}
