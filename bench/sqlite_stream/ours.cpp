// Ours, as a process of its own over a SQLite file: SELECT * FROM t streamed in batches of 500.
//   print FILE ROWS  every row written to standard output as the sqlite3 shell's list mode
//                    writes it (cells joined by |, NULL as nothing, a line feed a row);
//   keep FILE ROWS   every batch kept as the grid keeps them; reports the cell text and the
//                    memory the rows took above the process's resident size before the stream.

#include "SQLiteClient/SQLiteConnection.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace velto;

namespace {

long statusKilobytes(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "r");
    long kb = 0;
    char line[256];
    const size_t n = std::strlen(key);
    while (f && std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, key, n) == 0) {
            kb = std::atol(line + n);
            break;
        }
    }
    if (f) {
        std::fclose(f);
    }
    return kb;
}

// Standard output through one large buffer, as the shell's stdio does.
class Output {
public:
    Output() { buffer_.reserve(kSize + 4096); }
    ~Output() { flush(); }
    void append(const char* p, size_t n) {
        if (buffer_.size() + n > kSize) {
            flush();
        }
        if (n > kSize) {
            std::fwrite(p, 1, n, stdout);
            return;
        }
        buffer_.insert(buffer_.end(), p, p + n);
    }
    void put(char c) {
        if (buffer_.size() + 1 > kSize) {
            flush();
        }
        buffer_.push_back(c);
    }
    void flush() {
        if (!buffer_.empty()) {
            std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
            buffer_.clear();
        }
    }

private:
    static constexpr size_t kSize = 64 * 1024;
    std::vector<char> buffer_;
};

QCoro::Task<int> run(QString path, bool print, int64_t expected) {
    auto opening = SQLiteConnection::open(path, true, false, QStringLiteral("bench"));
    std::shared_ptr<SQLiteConnection> connection = co_await opening;
    const long before = statusKilobytes("VmRSS:");
    Output out;
    QList<PGResultRef> kept;
    int64_t rows = 0;
    QueryStream stream =
        connection->queryStream(QStringLiteral("SELECT * FROM t"), std::nullopt, 500);
    while (auto event = co_await stream.next()) {
        auto* batch = event->asRows();
        if (!batch) {
            continue;
        }
        const PGResultRef& chunk = batch->result;
        rows += chunk->rowCount();
        if (!print) {
            kept.push_back(chunk);
            continue;
        }
        const int64_t columns = chunk->columnCount();
        for (int64_t r = 0; r < chunk->rowCount(); ++r) {
            for (int64_t c = 0; c < columns; ++c) {
                if (c > 0) {
                    out.put('|');
                }
                // NULL has no bytes and prints as nothing.
                if (const char* bytes = chunk->bytes(r, c)) {
                    out.append(bytes, size_t(chunk->length(r, c)));
                }
            }
            out.put('\n');
        }
    }
    out.flush();
    if (!print) {
        int64_t cells = 0;
        for (const auto& chunk : kept) {
            for (int64_t r = 0; r < chunk->rowCount(); ++r) {
                for (int64_t c = 0; c < chunk->columnCount(); ++c) {
                    cells += chunk->length(r, c);
                }
            }
        }
        std::printf("result: cell_text_bytes %lld\n", static_cast<long long>(cells));
        std::printf("result: rows_memory_bytes %lld\n",
                    static_cast<long long>(statusKilobytes("VmHWM:") - before) * 1024);
    }
    auto closing = connection->close();
    co_await closing;
    if (rows != expected) {
        std::fprintf(stderr, "ours: %lld rows, expected %lld\n", static_cast<long long>(rows),
                     static_cast<long long>(expected));
        co_return 1;
    }
    co_return 0;
}

QCoro::Task<void> drive(QString path, bool print, int64_t expected) {
    int status = 1;
    try {
        auto running = run(path, print, expected);
        status = co_await std::move(running);
    } catch (const PGError& e) {
        std::fprintf(stderr, "ours: %s\n", qPrintable(e.message));
    }
    std::fflush(stdout);
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode != "print" && mode != "keep") || argc < 4) {
        std::fprintf(stderr, "usage: %s print|keep FILE ROWS\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    const QString path = QString::fromLocal8Bit(argv[2]);
    const int64_t rows = std::atoll(argv[3]);
    const bool print = mode == "print";
    QTimer::singleShot(0, &app, [=] { drive(path, print, rows); });
    return app.exec();
}
