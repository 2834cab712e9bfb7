// Ours: RedisConnection::queryStream with batches of 500, consumed on the main thread
// into a PGStatementResult, as a result grid holds it.
//   bench_redis_stream_ours HOST PORT PASSWORD lrange|hgetall KEY EXPECTEDROWS

#include "RedisClient/RedisConnection.h"

#include "ClientCore/PGStatementResult.h"
#include "ClientCore/QueryStream.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

QCoro::Task<void> run(velto::RedisConfig config, QString text, int64_t expected, int* status) {
    try {
        auto conn = co_await velto::RedisConnection::open(config, QStringLiteral("bench"));
        // Kept until exit, as the floors keep their replies: giving the rows back is a cost
        // of closing the tab, not of reading them.
        auto& result = *new velto::PGStatementResult;
        velto::QueryStream stream = conn->queryStream(text, std::nullopt, 500);
        while (auto event = co_await stream.next()) {
            if (auto* c = event->asColumns()) {
                result.columns = c->columns;
            } else if (auto* r = event->asRows()) {
                result.appendChunk(r->result);
            } else if (auto* done = event->asCompleted()) {
                result.command = done->command;
            }
        }
        co_await conn->close();
        *status = result.rowCount == expected ? 0 : 2;
        if (*status != 0) {
            std::fprintf(stderr, "ours: %lld rows\n", static_cast<long long>(result.rowCount));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ours: %s\n", e.what());
        *status = 1;
    }
    QCoreApplication::exit(*status);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        return 64;
    }
    QCoreApplication app(argc, argv);
    velto::RedisConfig config;
    config.host = QString::fromLocal8Bit(argv[1]);
    config.port = std::atoi(argv[2]);
    config.password = QString::fromLocal8Bit(argv[3]);
    config.clientName = QStringLiteral("Velto");
    const QString what = QString::fromLocal8Bit(argv[4]);
    const QString key = QString::fromLocal8Bit(argv[5]);
    const QString text = what == u"lrange"
                             ? QStringLiteral("LRANGE ") + key + QStringLiteral(" 0 -1")
                             : QStringLiteral("HGETALL ") + key;
    const int64_t expected = std::atoll(argv[6]);
    int status = 1;
    QTimer::singleShot(0, [&] { run(config, text, expected, &status); });
    app.exec();
    return status;
}
