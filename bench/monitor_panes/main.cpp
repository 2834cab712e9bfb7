// The monitor tab's tables pane over a database of 2,000 tables and over one of 20, each run
// a process of its own, taking turns within each round. The driver seeds both databases on
// the test server (tables of 1 to 97 rows), and while a run lasts it keeps writing a row of
// random tables, so every read finds other write counts and the pane, sorted by Writes,
// re-sorts its rows. A run reports the longest gap between ticks of a 1 ms main-thread timer
// over READS reads. Targets: the longest stall at 2,000 tables ≤ 16 ms (one frame at 60 Hz),
// and ≤ 1.2 × the longest at 20. The databases are dropped at the end.
//
// Usage: bench_monitor_panes [ROUNDS [READS]]

#include "BenchSupport.h"
#include "PostgresSetup.h"

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kApplicationName = "velto_bench_panes";

bool seed(const std::string& database, int tables) {
    PGconn* c = bench::connectTo(database, {}, {}, kApplicationName);
    if (!c) {
        return false;
    }
    bool ok = true;
    for (int first = 0; ok && first < tables; first += 250) {
        std::string batch = "BEGIN;\n";
        for (int i = first; i < std::min(tables, first + 250); ++i) {
            const std::string n = std::to_string(i);
            batch += "CREATE TABLE t_" + n + " (id integer PRIMARY KEY, v text);\nINSERT INTO t_" +
                     n + " SELECT g, 'row ' || g FROM generate_series(1, " +
                     std::to_string(1 + (i * 37) % 97) + ") g;\n";
        }
        ok = bench::exec(c, batch + "COMMIT;");
    }
    ok = ok && bench::exec(c, "ANALYZE");
    PQfinish(c);
    return ok;
}

// Updates a row of a random table every few milliseconds until stopped.
class Writer {
public:
    Writer(const std::string& database, int tables) : m_database(database), m_tables(tables) {
        m_thread = std::thread([this] { run(); });
    }
    ~Writer() {
        m_stop = true;
        m_thread.join();
    }
    bool ok() const { return m_ok; }

private:
    void run() {
        PGconn* c = bench::connectTo(m_database, {}, {}, kApplicationName);
        if (!c) {
            m_ok = false;
            return;
        }
        std::mt19937 random{uint32_t(m_tables)};
        while (!m_stop) {
            const std::string n = std::to_string(random() % uint32_t(m_tables));
            if (!bench::exec(c, "UPDATE t_" + n + " SET v = v WHERE id = 1")) {
                m_ok = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        PQfinish(c);
    }

    std::string m_database;
    int m_tables;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ok{true};
    std::thread m_thread;
};

struct Sample {
    double longest = 0;
    double longestCpu = 0; ///< the main thread's CPU time within the longest gap
    double mostCpu = 0;    ///< the most CPU time between two ticks
    double paint = 0;      ///< the longest paint of the table's rows
    double rows = 0;
    double reads = 0;
    double moved = 0; ///< reads after which the rows stood in another order
    bool ok = false;
};

Sample runOnce(const std::string& database, int tables, int reads) {
    setenv("PGDATABASE", database.c_str(), 1);
    Writer writer(database, tables);
    const auto run = bench::spawn({bench::selfDirectory() + "/bench_monitor_panes_run",
                                   std::to_string(tables), std::to_string(reads)},
                                  true);
    const auto got = bench::results(run.output);
    Sample s;
    auto value = [&](const char* key) { return got.count(key) ? got.at(key) : 0.0; };
    s.longest = value("longest_stall_ms");
    s.longestCpu = value("longest_stall_cpu_ms");
    s.mostCpu = value("most_cpu_between_ticks_ms");
    s.paint = value("longest_paint_ms");
    s.rows = value("rows");
    s.reads = value("reads");
    s.moved = value("reordered_reads");
    s.ok = run.status == 0 && writer.ok() && s.reads >= reads && s.rows >= tables;
    if (!s.ok) {
        std::fprintf(stderr, "run over %d tables: status %d, %g rows, %g reads\n", tables,
                     run.status, s.rows, s.reads);
    }
    return s;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = int(bench::countArgument(argc, argv, 1, 5));
    const int reads = int(bench::countArgument(argc, argv, 2, 5));
    bench::loadServerEnvironment();
    if (!bench::usePostgresTestServer()) {
        return 1;
    }
    constexpr int variants = 2;
    const int sizes[variants] = {20, 2000};
    const char* names[variants] = {"20", "2000"};
    std::random_device random;
    const std::string stem = "velto_bench_panes_" + std::to_string(random() % 100000000) + "_";
    PGconn* admin =
        bench::connectTo(bench::env("VELTO_TEST_PG_DATABASE"), {}, {}, kApplicationName);
    if (!admin) {
        return 1;
    }
    int status = 0;
    for (int v = 0; status == 0 && v < variants; ++v) {
        const std::string database = stem + names[v];
        if (!bench::exec(admin, "CREATE DATABASE " + database) || !seed(database, sizes[v])) {
            status = 1;
        }
    }
    std::vector<double> longest[variants];
    std::vector<double> longestCpu[variants];
    std::vector<double> mostCpu[variants];
    std::vector<double> paint[variants];
    bench::printLoad("before");
    for (int round = 0; status == 0 && round < rounds; ++round) {
        for (int v : bench::turnOrder(variants, round)) {
            const Sample got = runOnce(stem + names[v], sizes[v], reads);
            if (!got.ok) {
                status = 1;
                break;
            }
            longest[v].push_back(got.longest);
            longestCpu[v].push_back(got.longestCpu);
            mostCpu[v].push_back(got.mostCpu);
            paint[v].push_back(got.paint);
            std::fprintf(
                stderr,
                "round %d: %d tables, %g rows, %g of %g reads re-ordered, longest stall "
                "%.3f ms (cpu %.3f ms), most cpu between ticks %.3f ms, longest paint %.3f ms\n",
                round, sizes[v], got.rows, got.moved, got.reads, got.longest, got.longestCpu,
                got.mostCpu, got.paint);
        }
    }
    bench::printLoad("after");
    if (status == 0) {
        for (int v = 0; v < variants; ++v) {
            std::printf("figure: longest_stall_%s %.3f ms (max over %d runs)\n", names[v],
                        bench::maximum(longest[v]), rounds);
            std::printf("figure: longest_stall_median_run_%s %.3f ms\n", names[v],
                        bench::median(longest[v]));
            std::printf("figure: longest_stall_cpu_median_run_%s %.3f ms\n", names[v],
                        bench::median(longestCpu[v]));
            std::printf("figure: most_cpu_between_ticks_%s %.3f ms (max over %d runs)\n", names[v],
                        bench::maximum(mostCpu[v]), rounds);
        }
        // The ratio compares each size's typical worst run, so one preempted tick on a shared
        // machine does not decide it.
        std::printf("ratio: longest_stall_2000_over_16ms %.3f\n",
                    bench::maximum(longest[1]) / 16.0);
        std::printf("ratio: longest_stall_2000_over_20 %.3f\n",
                    bench::median(longest[1]) / bench::median(longest[0]));
    }
    for (const char* name : names) {
        if (!bench::exec(admin, "DROP DATABASE IF EXISTS " + stem + name + " WITH (FORCE)")) {
            status = 1;
        }
    }
    PQfinish(admin);
    return status;
}
