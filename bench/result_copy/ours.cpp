// Ours, as a process of its own: a query tab's model runs SELECT-TEXT (ROWS rows, the most a
// query tab keeps) on the PostgreSQL test server, then
//   find  shows find in results for "name 9" (about a ninth of the rows) and then for "5"
//         (past the match limit), each until its search has been applied: find_ms,
//         find_limit_ms, matches;
//   copy  "Copy All as CSV" of the results' capsule (every row, with the header) until the
//         clipboard holds it: copy_ms, chars.
// Both report "longest_stall_ms": the longest gap between ticks of a 1 ms main-thread timer
// while the find or the copy ran. Usage: bench_result_copy_ours find|copy SELECT-TEXT ROWS.

#include "Velto/query/QueryEditorModel.h"

#include "BenchSupport.h"
#include "SessionBench.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroFuture>
#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace velto;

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
    void stop() {
        m_timer.stop();
        m_longest = std::max(m_longest, m_clock.nsecsElapsed() - m_last);
    }
    double longestMs() const { return double(m_longest) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

void fail(const char* what) {
    std::fprintf(stderr, "ours: %s\n", what);
    QCoreApplication::exit(1);
}

QCoro::Task<double> findOnce(QueryEditorModel& model, const QString& needle) {
    model.hideFind();
    model.setFindText(needle); // hidden: nothing searched yet
    QElapsedTimer clock;
    clock.start();
    model.showFind(); // searches at once
    co_await model.findTask();
    co_return double(clock.nsecsElapsed()) / 1e6;
}

QCoro::Task<void> run(bool find, QString select, int64_t expected) {
    auto session = bench::makeSession();
    co_await session->connect();
    if (session->state().kind != DatabaseSession::State::Kind::connected) {
        co_return fail("not connected");
    }
    QueryEditorModel model(QUuid::createUuid(), session, QStringLiteral("Query 1"), select);
    model.run(true);
    co_await model.runTask();
    const StatementRunRef run = model.selectedRun();
    if (!run || run->result().rowCount != expected) {
        co_return fail("the run did not keep every row");
    }
    StallMeter meter;
    meter.start();
    if (find) {
        const double first = co_await findOnce(model, QStringLiteral("name 9"));
        const qsizetype matches = model.findMatches().size();
        const double limit = co_await findOnce(model, QStringLiteral("5"));
        meter.stop();
        std::printf("result: find_ms %.3f\n", first);
        std::printf("result: find_limit_ms %.3f\n", limit);
        std::printf("result: matches %lld\n", (long long)matches);
        std::printf("result: limit_matches %lld\n", (long long)model.findMatches().size());
    } else {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        QElapsedTimer clock;
        clock.start();
        run->copyRows(GridIndexSet::range(0, int(run->result().rowCount)), CopyFormat::csv);
        while (clipboard->text().isEmpty() && clock.elapsed() < 60000) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        }
        const double copyMs = double(clock.nsecsElapsed()) / 1e6;
        meter.stop();
        std::printf("result: copy_ms %.3f\n", copyMs);
        std::printf("result: chars %lld\n", (long long)clipboard->text().size());
    }
    std::printf("result: longest_stall_ms %.3f\n", meter.longestMs());
    std::fflush(stdout);
    session->disconnect();
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc < 4 || (mode != "find" && mode != "copy")) {
        std::fprintf(stderr, "usage: %s find|copy SELECT-TEXT ROWS\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString select = QString::fromUtf8(argv[2]);
    const int64_t expected = std::atoll(argv[3]);
    QTimer::singleShot(0, [&] { run(mode == "find", select, expected); });
    return app.exec();
}
