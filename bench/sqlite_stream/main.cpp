// Streams SELECT * of a ROWS-row, 5-column table (1,000,000 by default) from a temporary
// SQLite file, measured alike on both sides: each round runs, in turns,
//   ours:  bench_sqlite_stream_ours print, a whole process writing the rows as the shell does;
//   shell: sqlite3 -batch -noheader FILE "SELECT * FROM t";
// both writing to /dev/null. The shell is the floor; each variant's CPU time is the user +
// system time of its process. The ratios are the medians of the per-round ratios (ours / the
// shell's). Then ours keeps every batch, and the memory the rows take is set against their
// cell text.
//
// Usage: bench_sqlite_stream [ROWS [ROUNDS]].

#include "BenchSupport.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool populate(const std::string& path, long long rows) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    const std::string sql =
        "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
        "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, email TEXT, amount REAL, note TEXT);"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " +
        std::to_string(rows) +
        ") INSERT INTO t SELECT i, 'customer ' || i, 'user' || i || '@example.org', i * 1.25, "
        "CASE WHEN i % 7 = 0 THEN NULL ELSE 'order note ' || (i % 997) || ' for shipping' END "
        "FROM s;";
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

std::string findShell() {
    const std::string path = bench::env("PATH");
    size_t from = 0;
    while (from <= path.size()) {
        const size_t colon = path.find(':', from);
        const std::string dir =
            path.substr(from, colon == std::string::npos ? colon : colon - from);
        const std::string candidate = (dir.empty() ? "." : dir) + "/sqlite3";
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string::npos) {
            break;
        }
        from = colon + 1;
    }
    return "";
}

} // namespace

int main(int argc, char** argv) {
    bench::loadServerEnvironment(); // none is needed; read for the same start as the others
    const long long rows = bench::countArgument(argc, argv, 1, 1000000);
    const int rounds = int(bench::countArgument(argc, argv, 2, 7));
    const std::string shell = findShell();
    if (shell.empty()) {
        std::fprintf(stderr, "the sqlite3 shell is not installed\n");
        return 1;
    }
    char folder[] = "/tmp/velto-bench-sqlite-XXXXXX";
    if (!mkdtemp(folder)) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const std::string path = std::string(folder) + "/bench.sqlite";
    int status = 0;
    if (!populate(path, rows)) {
        std::fprintf(stderr, "could not build the table\n");
        status = 1;
    }
    const std::string ours = bench::selfDirectory() + "/bench_sqlite_stream_ours";
    const std::string count = std::to_string(rows);
    const std::vector<std::vector<std::string>> commands = {
        {ours, "print", path, count},
        {shell, "-batch", "-noheader", path, "SELECT * FROM t"},
    };
    const char* names[] = {"ours", "shell"};
    std::vector<double> wall[2], cpu[2], peak[2], ratio, cpuRatio;
    if (status == 0) {
        bench::spawn(commands[1]); // the page cache warmed once for both
        bench::printLoad("start");
    }
    for (int round = 0; status == 0 && round < rounds; ++round) {
        bench::Run runs[2];
        for (int v : bench::turnOrder(2, round)) {
            runs[v] = bench::spawn(commands[size_t(v)]);
            if (runs[v].status != 0) {
                std::fprintf(stderr, "%s failed in round %d (status %d)\n", names[v], round,
                             runs[v].status);
                status = 1;
                break;
            }
            wall[v].push_back(runs[v].wall);
            cpu[v].push_back(runs[v].cpu);
            peak[v].push_back(runs[v].peakMB);
        }
        if (status == 0) {
            ratio.push_back(runs[0].wall / runs[1].wall);
            cpuRatio.push_back(runs[0].cpu / runs[1].cpu);
        }
    }
    if (status == 0) {
        const bench::Run kept = bench::spawn({ours, "keep", path, count}, true);
        const auto r = bench::results(kept.output);
        if (kept.status != 0 || !r.count("cell_text_bytes")) {
            std::fprintf(stderr, "keeping the rows failed (status %d)\n", kept.status);
            status = 1;
        } else {
            const double cells = r.at("cell_text_bytes");
            const double memory = r.at("rows_memory_bytes");
            std::printf("figure: rows %lld rows, %d rounds\n", rows, rounds);
            for (int v = 0; v < 2; ++v) {
                std::printf("figure: %s_process %.3f s (median; range %.3f-%.3f)\n", names[v],
                            bench::median(wall[v]), bench::minimum(wall[v]),
                            bench::maximum(wall[v]));
                std::printf("figure: %s_cpu %.3f s (median; range %.3f-%.3f)\n", names[v],
                            bench::median(cpu[v]), bench::minimum(cpu[v]), bench::maximum(cpu[v]));
                std::printf("figure: %s_peak_memory %.1f MB (median)\n", names[v],
                            bench::median(peak[v]));
            }
            std::printf("ratio: stream_time %.3f\n", bench::median(ratio));
            std::printf("ratio: stream_cpu_vs_floor %.3f\n", bench::median(cpuRatio));
            std::printf("figure: cell_text %.0f bytes\n", cells);
            std::printf("figure: rows_kept_memory %.0f bytes\n", memory);
            // Kept rows pay an end offset and a NULL bit per cell on top of the text.
            std::printf("ratio: memory_kept_vs_cell_text %.3f\n", memory / cells);
            bench::printLoad("end");
        }
    }
    std::remove(path.c_str());
    rmdir(folder);
    return status;
}
