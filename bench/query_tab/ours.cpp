// Ours, as a process of its own, on a connected DatabaseSession:
//   model  SELECT ROWS   a QueryEditorModel runs the text (Run All) until its run task ends;
//                        ROWS is the count the server returns (the run keeps at most the
//                        row cap, the rest counted as dropped);
//   stream SELECT ROWS   the session's queryStream with batches of 500, kept in a
//                        PGStatementResult up to the same row cap as the model's run, the
//                        rest counted: both keep the same rows.
// Both report "longest_stall_ms": the longest gap between ticks of a 1 ms timer on the main
// thread while the statement ran. Connection settings come from the PG* variables the
// driver sets. Runs offscreen; nothing is drawn.

#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/StatementRun.h"

#include "BenchSupport.h"
#include "SessionBench.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The longest gap between ticks of a 1 ms timer, from start() to stop().
class StallMeter {
public:
    void start() {
        m_clock.start();
        m_last = 0;
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.start(1);
    }
    void stop() { m_timer.stop(); }
    double longestMs() const { return double(m_longest) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

QCoro::Task<int64_t> viaModel(std::shared_ptr<velto::DatabaseSession> session, QString select,
                              StallMeter* meter) {
    velto::QueryEditorModel model(QUuid::createUuid(), session, QStringLiteral("Query 1"), select);
    meter->start();
    model.run(true);
    co_await model.runTask();
    meter->stop();
    const auto& run = model.runs().value(0);
    if (!run || run->status().kind != velto::StatementRun::Status::Kind::done) {
        std::fprintf(stderr, "ours: the run did not finish\n");
        co_return -1;
    }
    co_return run->result().rowCount + run->droppedRows();
}

QCoro::Task<int64_t> viaStream(std::shared_ptr<velto::DatabaseSession> session, QString select,
                               StallMeter* meter) {
    velto::PGStatementResult result;
    int64_t dropped = 0;
    meter->start();
    // Batches of 500 divide the cap, so whole batches land on it exactly.
    static_assert(velto::StatementRun::kRowCap % 500 == 0);
    velto::QueryStream stream = session->queryStream(select, std::nullopt, 500);
    while (auto event = co_await stream.next()) {
        if (auto* c = event->asColumns()) {
            result.columns = c->columns;
        } else if (auto* r = event->asRows()) {
            if (result.rowCount < velto::StatementRun::kRowCap) {
                result.appendChunk(r->result);
            } else {
                dropped += r->result->rowCount();
            }
        } else if (auto* done = event->asCompleted()) {
            result.command = done->command;
        }
    }
    meter->stop();
    co_return result.rowCount + dropped;
}

QCoro::Task<void> run(bool model, QString select, int64_t expected, int* status) {
    auto session = bench::makeSession();
    co_await session->connect();
    if (session->state().kind != velto::DatabaseSession::State::Kind::connected) {
        std::fprintf(stderr, "ours: not connected\n");
        QCoreApplication::exit(1);
        co_return;
    }
    StallMeter meter;
    try {
        const int64_t rows = model ? co_await viaModel(session, select, &meter)
                                   : co_await viaStream(session, select, &meter);
        *status = rows == expected ? 0 : 2;
        if (*status != 0) {
            std::fprintf(stderr, "ours: %lld rows, expected %lld\n", (long long)rows,
                         (long long)expected);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ours: %s\n", e.what());
        *status = 1;
    }
    session->disconnect();
    std::printf("result: longest_stall_ms %.3f\n", meter.longestMs());
    std::printf("result: peak_kb %ld\n", bench::highWaterKilobytes());
    std::fflush(stdout);
    QCoreApplication::exit(*status);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (std::string(argv[1]) != "model" && std::string(argv[1]) != "stream")) {
        std::fprintf(stderr, "usage: %s model|stream SELECT-TEXT ROWS\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool model = std::string(argv[1]) == "model";
    const QString select = QString::fromUtf8(argv[2]);
    const int64_t expected = std::atoll(argv[3]);
    QGuiApplication app(argc, argv);
    int status = 1;
    QTimer::singleShot(0, [&] { run(model, select, expected, &status); });
    app.exec();
    return status;
}
