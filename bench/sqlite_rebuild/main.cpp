// Rebuilds a ROWS-row, 6-column table with two indexes (1,000,000 rows by default) in a
// temporary SQLite file for one type change (amount from INTEGER to REAL). Each run gets a
// fresh copy of the same file; each round runs, in turns,
//   ours:  bench_sqlite_rebuild_ours FILE, a whole process that connects a session, reads the
//          catalog and runs the generated rebuild through the session's structure commit;
//   shell: sqlite3 -batch FILE with the rebuild written by hand (CREATE the new table,
//          INSERT … SELECT, DROP, ALTER TABLE … RENAME, CREATE INDEX twice) in one
//          transaction.
// The ratio is the median of the per-round ratios (ours / the shell's).
//
// Usage: bench_sqlite_rebuild [ROWS [ROUNDS]].

#include "BenchSupport.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char* kCreate = "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT, "
                      "amount INTEGER, created TEXT, note TEXT)";

bool populate(const std::string& path, long long rows) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    const std::string sql =
        std::string(kCreate) +
        ";"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " +
        std::to_string(rows) +
        ") INSERT INTO t SELECT i, 'customer ' || i, 'user' || i || '@example.org', i % 100000, "
        "'2024-01-01 10:00:' || (i % 60), CASE WHEN i % 7 = 0 THEN NULL ELSE 'order note ' || "
        "(i % 997) || ' for shipping' END FROM s;"
        "CREATE INDEX t_name ON t (name);"
        "CREATE INDEX t_email ON t (email);";
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The rebuild as one would write it for the shell.
const char* kHandWritten =
    "PRAGMA foreign_keys = OFF;\n"
    "BEGIN;\n"
    "CREATE TABLE t_new (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT, amount REAL, "
    "created TEXT, note TEXT);\n"
    "INSERT INTO t_new (id, name, email, amount, created, note) SELECT id, name, email, "
    "amount, created, note FROM t;\n"
    "DROP TABLE t;\n"
    "ALTER TABLE t_new RENAME TO t;\n"
    "CREATE INDEX t_name ON t (name);\n"
    "CREATE INDEX t_email ON t (email);\n"
    "COMMIT;\n";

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

// Whether the rebuilt file holds every row with the new type, its indexes included.
bool rebuilt(const std::string& path, long long rows) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
    sqlite3_stmt* statement = nullptr;
    const char* check =
        "SELECT (SELECT count(*) FROM t WHERE typeof(amount) = 'real'), (SELECT count(*) FROM "
        "sqlite_schema WHERE type = 'index' AND tbl_name = 't')";
    ok = ok && sqlite3_prepare_v2(db, check, -1, &statement, nullptr) == SQLITE_OK &&
         sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int64(statement, 0) == rows &&
         sqlite3_column_int64(statement, 1) == 2;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    bench::loadServerEnvironment(); // none is needed; read for the same start as the others
    const long long rows = bench::countArgument(argc, argv, 1, 1000000);
    const int rounds = int(bench::countArgument(argc, argv, 2, 5));
    const std::string shell = findShell();
    if (shell.empty()) {
        std::fprintf(stderr, "the sqlite3 shell is not installed\n");
        return 1;
    }
    char folder[] = "/tmp/velto-bench-rebuild-XXXXXX";
    if (!mkdtemp(folder)) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const std::string source = std::string(folder) + "/source.sqlite";
    const std::string path = std::string(folder) + "/bench.sqlite";
    const std::string script = std::string(folder) + "/rebuild.sql";
    int status = 0;
    if (!populate(source, rows)) {
        std::fprintf(stderr, "could not build the table\n");
        status = 1;
    }
    if (FILE* f = std::fopen(script.c_str(), "w")) {
        std::fputs(kHandWritten, f);
        std::fclose(f);
    } else {
        status = 1;
    }
    const std::string ours = bench::selfDirectory() + "/bench_sqlite_rebuild_ours";
    const std::vector<std::vector<std::string>> commands = {
        {ours, path},
        {shell, "-batch", "-bail", path, ".read " + script},
    };
    const char* names[] = {"ours", "shell"};
    auto freshCopy = [&] {
        std::error_code error;
        std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing,
                                   error);
        return !error;
    };
    std::vector<double> wall[2], peak[2], ratio;
    if (status == 0) {
        bench::printLoad("start");
    }
    for (int round = 0; status == 0 && round < rounds; ++round) {
        bench::Run runs[2];
        for (int v : bench::turnOrder(2, round)) {
            if (!freshCopy()) {
                std::fprintf(stderr, "cannot copy the file\n");
                status = 1;
                break;
            }
            runs[v] = bench::spawn(commands[size_t(v)]);
            if (runs[v].status != 0 || !rebuilt(path, rows)) {
                std::fprintf(stderr, "%s failed in round %d (status %d)\n", names[v], round,
                             runs[v].status);
                status = 1;
                break;
            }
            wall[v].push_back(runs[v].wall);
            peak[v].push_back(runs[v].peakMB);
        }
        if (status == 0) {
            ratio.push_back(runs[0].wall / runs[1].wall);
        }
    }
    if (status == 0) {
        std::printf("figure: rows %lld rows, 6 columns, 2 indexes, %d rounds\n", rows, rounds);
        for (int v = 0; v < 2; ++v) {
            std::printf("figure: %s_rebuild %.3f s (median; range %.3f-%.3f)\n", names[v],
                        bench::median(wall[v]), bench::minimum(wall[v]), bench::maximum(wall[v]));
            std::printf("figure: %s_peak_memory %.1f MB (median)\n", names[v],
                        bench::median(peak[v]));
        }
        std::printf("ratio: rebuild_time %.3f\n", bench::median(ratio));
        bench::printLoad("end");
    }
    std::remove(path.c_str());
    std::remove(source.c_str());
    std::remove(script.c_str());
    rmdir(folder);
    return status;
}
