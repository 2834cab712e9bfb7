// The health check over a PostgreSQL database of TABLES tables (5,000 by default) on the local
// test server, with two indexes and two fifths of a sequence per table: 10,000 indexes and
// 2,000 sequences. The database is made and seeded for the run in one generated script, with
// problems the checks report (tables without a primary key, duplicate indexes, foreign keys
// without an index, autovacuum off, sequences past half their range) and pg_stat_statements,
// and dropped at the end. First bench_health_check_run records every statement one run sends;
// then each round runs, in turns:
//   ours: bench_health_check_run, a real session that runs HealthCheck::run once (every
//         statement, its rows, the findings built and sorted), timed inside the process once
//         the session is connected;
//   psql: psql -X -f with the recorded statements in the same order, \timing on, results to
//         /dev/null; the figure is the sum of its "Time:" lines, psql's own client timing of
//         each statement over a connection already made.
// Both get the same PG* settings, sslmode=disable included. The ratio is the median of the
// per-round ratios of ours's run time to psql's summed statement time; the worst round is
// reported beside it. Ours then runs the check once more through the health list shown
// offscreen, and reports the main-thread time the list takes to group the report's findings
// into its rows (target 16 ms).
//
// Usage: bench_health_check [TABLES [ROUNDS]]. Reads .test-servers.env itself.

#include "BenchSupport.h"
#include "PostgresSetup.h"

#include <libpq-fe.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::string tableName(long long i) {
    return "t_" + std::to_string(i);
}

// Per table: an id (serial for the first two fifths), a column with an index, and a
// reference column. Every tenth table has no primary key, every tenth a second index equal
// to the first, every tenth a foreign key without an index, every hundredth autovacuum off;
// every twentieth sequence has used 70% of its numbers, on a table another one references.
std::string seedScript(long long tables) {
    const long long serials = tables * 2 / 5;
    std::string script;
    for (long long first = 0; first < tables; first += 250) {
        script += "BEGIN;\n";
        for (long long i = first; i < std::min(tables, first + 250); ++i) {
            const std::string t = tableName(i);
            script += "CREATE TABLE " + t + " (id " + (i < serials ? "serial" : "int NOT NULL") +
                      (i % 10 != 0 ? " PRIMARY KEY" : "") + ", a int, ref int" +
                      (i % 10 == 3 ? " REFERENCES " + tableName(i - 1) + " (id)" : "") + ")" +
                      (i % 100 == 7 ? " WITH (autovacuum_enabled = off)" : "") + ";\n";
            script += "CREATE INDEX " + t + "_a ON " + t + " (a);\n";
            if (i % 10 == 5) {
                script += "CREATE INDEX " + t + "_a_copy ON " + t + " (a);\n";
            }
            if (i < serials && i % 20 == 2) {
                script += "SELECT setval('" + t + "_id_seq', 1503238553);\n";
            }
        }
        script += "COMMIT;\n";
    }
    return script;
}

/// The sum of psql's "Time: 12.345 ms" lines, and how many there were.
double psqlTime(const std::string& output, int* lines) {
    double total = 0;
    *lines = 0;
    for (size_t at = output.find("Time: "); at != std::string::npos;
         at = output.find("Time: ", at + 6)) {
        total += std::atof(output.c_str() + at + 6);
        ++*lines;
    }
    return total;
}

} // namespace

int main(int argc, char** argv) {
    bench::loadServerEnvironment();
    const long long tables = bench::countArgument(argc, argv, 1, 5000);
    const int rounds = int(bench::countArgument(argc, argv, 2, 7));
    if (!bench::usePostgresTestServer()) {
        return 2;
    }
    const std::string superuser = bench::env("VELTO_TEST_PG_SUPERUSER");
    if (superuser.empty()) {
        std::fprintf(stderr,
                     "VELTO_TEST_PG_SUPERUSER is not set; run scripts/test-servers start\n");
        return 2;
    }
    const std::string admin = bench::env("VELTO_TEST_PG_DATABASE");
    std::random_device seed;
    const std::string database = "velto_bench_health_" + std::to_string(seed() % 100000000);

    PGconn* adminConnection = bench::connectTo(admin);
    if (!adminConnection || !bench::exec(adminConnection, "CREATE DATABASE " + database)) {
        return 1;
    }
    int status = 0;
    const auto seeding = std::chrono::steady_clock::now();
    if (PGconn* c = bench::connectTo(database)) {
        status = bench::exec(c, seedScript(tables)) && bench::exec(c, "ANALYZE") ? 0 : 1;
        PQfinish(c);
    } else {
        status = 1;
    }
    // The extension is the superuser's to make; with it the slow-query check runs too.
    if (PGconn* c = status == 0 ? bench::connectTo(database, superuser,
                                                   bench::env("VELTO_TEST_PG_SUPERPASSWORD"))
                                : nullptr) {
        status = bench::exec(c, "CREATE EXTENSION pg_stat_statements") ? 0 : 1;
        PQfinish(c);
    }
    std::fprintf(stderr, "seeded %s in %.1f s\n", database.c_str(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - seeding).count());
    setenv("PGDATABASE", database.c_str(), 1);

    const std::string dir = bench::selfDirectory();
    const std::string script = dir + "/bench_health_check_" + database + ".sql";
    const bench::Run recorded =
        status == 0 ? bench::spawn({dir + "/bench_health_check_run", "statements", script}, true)
                    : bench::Run{};
    const auto counts = bench::results(recorded.output);
    if (status == 0 && (recorded.status != 0 || !counts.count("statements"))) {
        std::fprintf(stderr, "recording the statements failed\n");
        status = 1;
    }
    std::string psql = bench::env("VELTO_TEST_PG_BIN") + "/psql";
    if (access(psql.c_str(), X_OK) != 0) {
        psql = "psql";
    }
    const std::vector<std::vector<std::string>> commands = {
        {dir + "/bench_health_check_run", "run"},
        {psql, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-o", "/dev/null", "-f", script},
    };
    const char* names[] = {"ours", "psql"};
    // One unmeasured psql run, as recording was one for ours: both start from warm caches.
    if (status == 0 && bench::spawn(commands[1], true).status != 0) {
        std::fprintf(stderr, "psql failed on the recorded statements\n");
        status = 1;
    }
    std::vector<double> ours, oursCPU, floor, floorProcess, ratio, pane;
    double findings = 0, skipped = 0;
    bool paneMeasured = true;
    bench::printLoad("start");
    for (int round = 0; status == 0 && round < rounds; ++round) {
        bench::Run runs[2];
        for (int v : bench::turnOrder(2, round)) {
            runs[v] = bench::spawn(commands[size_t(v)], true);
            if (runs[v].status != 0) {
                std::fprintf(stderr, "%s failed in round %d (status %d)\n", names[v], round,
                             runs[v].status);
                status = 1;
                break;
            }
        }
        if (status != 0) {
            break;
        }
        const auto result = bench::results(runs[0].output);
        int lines = 0;
        ours.push_back(result.at("run_ms"));
        oursCPU.push_back(result.at("run_cpu_ms"));
        floor.push_back(psqlTime(runs[1].output, &lines));
        floorProcess.push_back(runs[1].wall * 1000);
        findings = result.at("findings");
        skipped = result.at("skipped");
        if (lines != int(counts.at("statements")) || floor.back() <= 0) {
            std::fprintf(stderr, "psql timed %d statements of %.0f in round %d\n", lines,
                         counts.at("statements"), round);
            status = 1;
            break;
        }
        ratio.push_back(ours.back() / floor.back());
        if (result.at("pane_measured") > 0) {
            pane.push_back(result.at("pane_ms"));
        } else {
            paneMeasured = false;
        }
        std::fprintf(stderr,
                     "round %d: ours %.1f ms (cpu %.1f ms), psql %.1f ms (process %.0f ms), "
                     "ratio %.3f, load %s\n",
                     round, ours.back(), oursCPU.back(), floor.back(), floorProcess.back(),
                     ratio.back(), bench::loadAverage().c_str());
    }
    if (status == 0) {
        std::printf("figure: tables %lld, indexes %lld, sequences %lld, %d rounds\n", tables,
                    tables * 2, tables * 2 / 5, rounds);
        std::printf("figure: statements %.0f, findings %.0f, not checked %.0f\n",
                    counts.at("statements"), findings, skipped);
        std::printf("figure: ours_run %.1f ms (median; worst %.1f ms; the whole run, findings "
                    "built and sorted)\n",
                    bench::median(ours), bench::maximum(ours));
        std::printf("figure: ours_run_cpu %.1f ms (median; worst %.1f ms; the client's own CPU "
                    "time over the run)\n",
                    bench::median(oursCPU), bench::maximum(oursCPU));
        std::printf("figure: psql_statements %.1f ms (median; worst %.1f ms; sum of psql's "
                    "\\timing)\n",
                    bench::median(floor), bench::maximum(floor));
        std::printf("figure: psql_process %.1f ms (median; for reference)\n",
                    bench::median(floorProcess));
        if (paneMeasured && !pane.empty()) {
            std::printf("figure: pane_group_sort %.2f ms (median; worst %.2f ms)\n",
                        bench::median(pane), bench::maximum(pane));
        } else {
            std::printf("figure: pane_group_sort not measured (the pane's run gave no report)\n");
        }
        std::printf("ratio: health_check_vs_psql %.3f (median; worst round %.3f; target 1.25)\n",
                    bench::median(ratio), bench::maximum(ratio));
        if (paneMeasured && !pane.empty()) {
            std::printf("ratio: pane_group_sort_vs_16ms %.3f\n", bench::median(pane) / 16);
        }
        bench::printLoad("end");
    }
    unlink(script.c_str());
    if (!bench::exec(adminConnection, "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)")) {
        status = 1;
    }
    PQfinish(adminConnection);
    return status;
}
