// Ours, as a process of its own: MongoConnection::queryStream of db.rows.find() with batch
// 500 over plain TCP, consumed on the main thread and counted, no row kept.
//   bench_mongo_stream_ours PORT ROWS

#include "MongoClient/connection/MongoConnection.h"

#include "ClientCore/QueryStream.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

// The result goes out through `status`: 0 when the counted rows equal `expected`, 2 when they
// differ, 1 on an exception. `config` is taken by value, so the coroutine frame keeps its own copy
// across suspensions.
QCoro::Task<void> run(velto::MongoConfig config, int64_t expected, int* status) {
    try {
        auto conn = co_await velto::MongoConnection::connect(config, QStringLiteral("bench"));
        int64_t seen = 0;
        velto::QueryStream stream = conn->queryStream(QStringLiteral("db.rows.find()"), {}, 500);
        // An empty event ends the loop; events that carry no rows are passed over uncounted.
        while (auto event = co_await stream.next()) {
            if (auto* r = event->asRows()) {
                seen += r->result->rowCount();
            }
        }
        // Still inside the try, so a throw while closing gives 1 even after a full count.
        co_await conn->close();
        *status = seen == expected ? 0 : 2;
        if (*status != 0) {
            std::fprintf(stderr, "ours: %lld rows\n", static_cast<long long>(seen));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ours: %s\n", e.what());
        *status = 1;
    }
    QCoreApplication::exit(*status);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 64;
    }
    QCoreApplication app(argc, argv);
    velto::MongoConfig config = velto::MongoConfig::make(
        {velto::MongoHost{QStringLiteral("127.0.0.1"), std::atoi(argv[1])}}, std::nullopt,
        std::nullopt, std::nullopt, std::nullopt, QStringLiteral("bench"),
        velto::WireTLSMode::disabled);
    const int64_t expected = std::atoll(argv[2]);
    int status = 1;
    // Queued so that `run` starts inside `exec()`: `QCoreApplication::exit` does nothing before
    // the loop runs. The captured locals outlive it, as `main` blocks there.
    QTimer::singleShot(0, [&] { run(config, expected, &status); });
    app.exec();
    return status;
}
