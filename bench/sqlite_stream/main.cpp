// Streams SELECT * of a 1,000,000-row, 5-column table from a temporary file in batches
// of 500 and compares the time with the sqlite3 shell writing the same rows to
// /dev/null; measures the memory the rows take against their cell text.
//
// Prints `figure: name value unit` lines and `ratio: name value` (ours / the peer's, or
// ours / the cell text for memory; lower is better).

#include "SQLiteClient/SQLiteConnection.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace velto;

namespace {

constexpr int kRows = 1000000;
constexpr int kRuns = 5;

struct Outcome {
    bool done = false;
    QEventLoop* loop = nullptr;
    std::shared_ptr<SQLiteConnection> connection;
    int64_t rows = 0;
    int64_t cellBytes = 0;
    QList<PGResultRef> kept;
    QString error;
};

QCoro::Task<void> openTask(QString path, Outcome* out) {
    try {
        out->connection =
            co_await SQLiteConnection::open(path, true, false, QStringLiteral("bench"));
    } catch (const PGError& e) {
        out->error = e.message;
    }
    out->done = true;
    if (out->loop) {
        out->loop->quit();
    }
}

QCoro::Task<void> streamTask(std::shared_ptr<SQLiteConnection> c, bool keep, Outcome* out) {
    try {
        QueryStream stream = c->queryStream(QStringLiteral("SELECT * FROM t"), std::nullopt, 500);
        while (auto event = co_await stream.next()) {
            if (auto* rows = event->asRows()) {
                const PGResultRef& chunk = rows->result;
                out->rows += chunk->rowCount();
                if (keep) {
                    out->kept.push_back(chunk);
                }
            }
        }
    } catch (const PGError& e) {
        out->error = e.message;
    }
    out->done = true;
    if (out->loop) {
        out->loop->quit();
    }
}

// Runs the main loop until the task behind `out` has finished.
void drive(Outcome& out) {
    if (!out.done) {
        QEventLoop loop;
        out.loop = &loop;
        loop.exec();
        out.loop = nullptr;
    }
}

int64_t cellTextBytes(const QList<PGResultRef>& chunks) {
    int64_t total = 0;
    for (const auto& chunk : chunks) {
        for (int64_t r = 0; r < chunk->rowCount(); ++r) {
            for (int64_t col = 0; col < chunk->columnCount(); ++col) {
                total += chunk->length(r, col);
            }
        }
    }
    return total;
}

// Resident set and its high-water mark, in bytes.
int64_t statusBytes(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLongLong() * 1024;
        }
    }
    return -1;
}

void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

bool populate(const QString& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
        return false;
    }
    const char* sql =
        "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
        "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, email TEXT, amount REAL, note TEXT);"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 1000000) "
        "INSERT INTO t SELECT i, 'customer ' || i, 'user' || i || '@example.org', i * 1.25, "
        "CASE WHEN i % 7 = 0 THEN NULL ELSE 'order note ' || (i % 997) || ' for shipping' END "
        "FROM s;";
    const bool ok = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

double shellSeconds(const QString& shell, const QString& path) {
    QProcess process;
    process.setProgram(shell);
    process.setArguments({QStringLiteral("-batch"), QStringLiteral("-noheader"), path,
                          QStringLiteral("SELECT * FROM t")});
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start();
    process.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (shell.isEmpty()) {
        std::fprintf(stderr, "the sqlite3 shell is not installed\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.sqlite"));
    if (!populate(path)) {
        std::fprintf(stderr, "could not build the table\n");
        return 1;
    }

    Outcome opened;
    openTask(path, &opened);
    drive(opened);
    if (!opened.connection) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(opened.error));
        return 1;
    }

    // Memory: the rows kept as a grid keeps them, against their cell text.
    int64_t streamedPeak = 0;
    {
        const int64_t before = statusBytes("VmRSS:");
        resetPeak();
        Outcome out;
        streamTask(opened.connection, false, &out);
        drive(out);
        streamedPeak = statusBytes("VmHWM:") - before;
    }
    const int64_t before = statusBytes("VmRSS:");
    resetPeak();
    Outcome kept;
    streamTask(opened.connection, true, &kept);
    drive(kept);
    const int64_t keptPeak = statusBytes("VmHWM:") - before;
    const int64_t cells = cellTextBytes(kept.kept);

    kept.kept.clear();
    malloc_trim(0);

    // Warm the page cache for both sides once.
    shellSeconds(shell, path);

    double ours = 1e9;
    double peer = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        Outcome out;
        QElapsedTimer timer;
        timer.start();
        streamTask(opened.connection, false, &out);
        drive(out);
        ours = std::min(ours, timer.nsecsElapsed() / 1e9);
        if (!out.error.isEmpty() || out.rows != kRows) {
            std::fprintf(stderr, "stream failed: %s (%lld rows)\n", qPrintable(out.error),
                         static_cast<long long>(out.rows));
            return 1;
        }
        peer = std::min(peer, shellSeconds(shell, path));
    }

    std::printf("figure: rows %d rows\n", kRows);
    std::printf("figure: velto_stream_time %.3f s\n", ours);
    std::printf("figure: sqlite3_shell_time %.3f s\n", peer);
    std::printf("ratio: stream_time %.3f\n", ours / peer);
    std::printf("figure: cell_text %lld bytes\n", static_cast<long long>(cells));
    std::printf("figure: peak_memory_rows_kept %lld bytes\n", static_cast<long long>(keptPeak));
    std::printf("figure: peak_memory_rows_dropped %lld bytes\n",
                static_cast<long long>(streamedPeak));
    // Kept rows pay an end offset (2 bytes in batches under 64 KiB) and a NULL bit per
    // cell on top of the text; the target is at most 1.25.
    std::printf("ratio: memory_kept_vs_cell_text %.3f\n", double(keptPeak) / double(cells));
    std::printf("ratio: memory_streamed_vs_cell_text %.3f\n", double(streamedPeak) / double(cells));
    return 0;
}
