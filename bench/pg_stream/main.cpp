// Streams a ROWS-row, 5-column table (1,000,000 by default) from the test server; every
// variant is a process of its own, and they take turns in each round:
//   ours:  bench_pg_stream_ours keep: PGConnection::queryStream, batch 500, into a
//          PGStatementResult kept until it exits;
//   floor: bench_pg_stream_floor: one PQexec, a plain C program linking libpq alone, which
//          frees nothing before it exits;
//   compact: bench_pg_stream_compact: libpq's single-row mode, each cell copied into a
//          compact keep-rows store (bytes, end offsets, NULL marks), in plain C;
//   psql:  psql -X -At -c, output to /dev/null (the peer a user would pick).
// All four get the same PG* settings, sslmode=disable included. Each variant's CPU time is
// the user + system time of its process, beside its wall time. Each ratio is the median of
// the per-round ratios (ours / the other's; lower is better; compact_floor_cpu_vs_floor is the
// compact program's CPU over the floor's). Then ours keeps no rows and its consumer waits PAUSE
// seconds after the first batch: the peak memory shows how far the producer reads ahead of a
// consumer that waits.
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
        {dir + "/bench_pg_stream_compact", select, count},
        {psql, "-X", "-q", "-At", "-c", select},
    };
    const char* names[] = {"ours", "floor", "compact", "psql"};
    constexpr int variants = 4;

    bench::printLoad("start");
    std::vector<std::vector<double>> wall(variants), cpu(variants), peak(variants);
    std::vector<double> timeVsFloor, memoryVsFloor, timeVsPsql, memoryVsPsql, cpuVsFloor,
        timeVsCompact, cpuVsCompact, memoryVsCompact, compactCpuVsFloor;
    for (int round = 0; round < rounds; ++round) {
        bench::Run runs[variants];
        for (int v : bench::turnOrder(variants, round)) {
            runs[v] = bench::spawn(commands[size_t(v)]);
            if (runs[v].status != 0) {
                std::fprintf(stderr, "%s failed in round %d (status %d)\n", names[v], round,
                             runs[v].status);
                return 1;
            }
            wall[size_t(v)].push_back(runs[v].wall);
            cpu[size_t(v)].push_back(runs[v].cpu);
            peak[size_t(v)].push_back(runs[v].peakMB);
        }
        timeVsFloor.push_back(runs[0].wall / runs[1].wall);
        memoryVsFloor.push_back(runs[0].peakMB / runs[1].peakMB);
        cpuVsFloor.push_back(runs[0].cpu / runs[1].cpu);
        timeVsCompact.push_back(runs[0].wall / runs[2].wall);
        cpuVsCompact.push_back(runs[0].cpu / runs[2].cpu);
        memoryVsCompact.push_back(runs[0].peakMB / runs[2].peakMB);
        compactCpuVsFloor.push_back(runs[2].cpu / runs[1].cpu);
        timeVsPsql.push_back(runs[0].wall / runs[3].wall);
        memoryVsPsql.push_back(runs[0].peakMB / runs[3].peakMB);
        std::fprintf(stderr,
                     "round %d: ours %.3f s (cpu %.3f) %.1f MB, floor %.3f s (cpu %.3f) %.1f MB, "
                     "compact %.3f s (cpu %.3f) %.1f MB, psql %.3f s (cpu %.3f)\n",
                     round, runs[0].wall, runs[0].cpu, runs[0].peakMB, runs[1].wall, runs[1].cpu,
                     runs[1].peakMB, runs[2].wall, runs[2].cpu, runs[2].peakMB, runs[3].wall,
                     runs[3].cpu);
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
    for (int v = 0; v < variants; ++v) {
        std::printf("figure: %s_wall %.3f s (median; range %.3f-%.3f)\n", names[v],
                    bench::median(wall[size_t(v)]), bench::minimum(wall[size_t(v)]),
                    bench::maximum(wall[size_t(v)]));
        std::printf("figure: %s_cpu %.3f s (median; range %.3f-%.3f)\n", names[v],
                    bench::median(cpu[size_t(v)]), bench::minimum(cpu[size_t(v)]),
                    bench::maximum(cpu[size_t(v)]));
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
    std::printf("ratio: stream_cpu_vs_floor %.3f\n", bench::median(cpuVsFloor));
    std::printf("ratio: stream_time_vs_compact_floor %.3f\n", bench::median(timeVsCompact));
    std::printf("ratio: stream_cpu_vs_compact_floor %.3f\n", bench::median(cpuVsCompact));
    std::printf("ratio: stream_memory_vs_compact_floor %.3f\n", bench::median(memoryVsCompact));
    // What libpq's single-row mode costs by itself: the least a stream with flat memory does.
    std::printf("ratio: compact_floor_cpu_vs_floor %.3f\n", bench::median(compactCpuVsFloor));
    std::printf("ratio: stream_time_vs_psql %.3f\n", bench::median(timeVsPsql));
    std::printf("ratio: stream_memory_vs_psql %.3f\n", bench::median(memoryVsPsql));
    std::printf("ratio: paused_consumer_peak_memory_vs_50MB %.3f\n", paused.peakMB / 50.0);
    bench::printLoad("end");
    return 0;
}
