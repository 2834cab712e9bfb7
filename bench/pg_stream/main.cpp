// Streams a ROWS-row, 5-column table (1,000,000 by default) from the test server; every
// variant is a process of its own, and they take turns in each round:
//   ours:  bench_pg_stream_ours keep: PGConnection::queryStream, batch 500, into a
//          PGStatementResult;
//   floor: bench_pg_stream_floor: one PQexec, a plain C program linking libpq alone;
//   psql:  psql -X -At -c, output to /dev/null (the peer a user would pick).
// All three get the same PG* settings, sslmode=disable included. Each ratio is the median of
// the per-round ratios (ours / the other's; lower is better). Then ours keeps no rows and its
// consumer waits PAUSE seconds after the first batch: the peak memory shows how far the
// producer reads ahead of a consumer that waits.
//
// Usage: bench_pg_stream [ROWS [ROUNDS [PAUSE]]]. Reads .test-servers.env itself.

#include "BenchSupport.h"
#include "PostgresBenchTable.h"

#include <libpq-fe.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    bench::loadServerEnvironment();
    const long long rows = bench::countArgument(argc, argv, 1, 1000000);
    const int rounds = int(bench::countArgument(argc, argv, 2, 7));
    const int pause = int(bench::countArgument(argc, argv, 3, 5));
    if (!bench::usePostgresTestServer()) {
        return 1;
    }
    if (!bench::preparePostgresBenchTable(rows)) {
        return 1;
    }
    std::string psql = bench::env("VELTO_TEST_PG_BIN") + "/psql";
    if (access(psql.c_str(), X_OK) != 0) {
        psql = "psql";
    }
    const std::string dir = bench::selfDirectory();
    const std::string select = "SELECT * FROM " + bench::postgresBenchTable(rows);
    const std::string count = std::to_string(rows);
    const std::vector<std::vector<std::string>> commands = {
        {dir + "/bench_pg_stream_ours", "keep", select, count},
        {dir + "/bench_pg_stream_floor", select, count},
        {psql, "-X", "-q", "-At", "-c", select},
    };
    const char* names[] = {"ours", "floor", "psql"};

    bench::printLoad("start");
    std::vector<std::vector<double>> wall(3), peak(3);
    std::vector<double> timeVsFloor, memoryVsFloor, timeVsPsql, memoryVsPsql;
    for (int round = 0; round < rounds; ++round) {
        bench::Run runs[3];
        for (int v : bench::turnOrder(3, round)) {
            runs[v] = bench::spawn(commands[size_t(v)]);
            if (runs[v].status != 0) {
                std::fprintf(stderr, "%s failed in round %d (status %d)\n", names[v], round,
                             runs[v].status);
                return 1;
            }
            wall[size_t(v)].push_back(runs[v].wall);
            peak[size_t(v)].push_back(runs[v].peakMB);
        }
        timeVsFloor.push_back(runs[0].wall / runs[1].wall);
        memoryVsFloor.push_back(runs[0].peakMB / runs[1].peakMB);
        timeVsPsql.push_back(runs[0].wall / runs[2].wall);
        memoryVsPsql.push_back(runs[0].peakMB / runs[2].peakMB);
        std::fprintf(stderr, "round %d: ours %.3f s %.1f MB, floor %.3f s %.1f MB, psql %.3f s\n",
                     round, runs[0].wall, runs[0].peakMB, runs[1].wall, runs[1].peakMB,
                     runs[2].wall);
    }
    bench::printLoad("after rounds");

    const bench::Run paused = bench::spawn(
        {dir + "/bench_pg_stream_ours", "pause", select, count, std::to_string(pause)}, true);
    if (paused.status != 0) {
        std::fprintf(stderr, "the paused stream failed (status %d)\n", paused.status);
        return 1;
    }
    const auto pausedResults = bench::results(paused.output);

    std::printf("figure: rows %lld rows, %d rounds\n", rows, rounds);
    for (int v = 0; v < 3; ++v) {
        std::printf("figure: %s_wall %.3f s (median; range %.3f-%.3f)\n", names[v],
                    bench::median(wall[size_t(v)]), bench::minimum(wall[size_t(v)]),
                    bench::maximum(wall[size_t(v)]));
        std::printf("figure: %s_peak_memory %.1f MB (median; range %.1f-%.1f)\n", names[v],
                    bench::median(peak[size_t(v)]), bench::minimum(peak[size_t(v)]),
                    bench::maximum(peak[size_t(v)]));
    }
    std::printf("figure: paused_consumer_peak_memory %.1f MB (no rows kept, %d s pause after "
                "the first batch)\n",
                paused.peakMB, pause);
    std::printf("figure: paused_consumer_peak_before_pause %.1f MB\n",
                pausedResults.count("peak_before_pause_kb")
                    ? pausedResults.at("peak_before_pause_kb") / 1024.0
                    : 0.0);
    std::printf("ratio: stream_time_vs_libpq %.3f\n", bench::median(timeVsFloor));
    std::printf("ratio: stream_memory_vs_libpq %.3f\n", bench::median(memoryVsFloor));
    std::printf("ratio: stream_time_vs_psql %.3f\n", bench::median(timeVsPsql));
    std::printf("ratio: stream_memory_vs_psql %.3f\n", bench::median(memoryVsPsql));
    std::printf("ratio: paused_consumer_peak_memory_vs_50MB %.3f\n", paused.peakMB / 50.0);
    bench::printLoad("end");
    return 0;
}
