// Runs `SELECT * FROM` the ROWS-row, 5-column table of bench/pg_stream (1,000,000 rows by
// default) through a query tab's model until its run completes, and the same statement
// through the session's bare queryStream keeping the same rows (up to the run's row cap, the
// rest counted); each a process of its own,
// taking turns in each round. A third variant runs the model over the first 100,000 rows:
// the row cap must keep the full run's memory near it. Each run reports its wall time, its
// peak memory and the longest stall of its main thread while rows arrived.
//
// Usage: bench_query_tab [ROWS [ROUNDS]]. Reads .test-servers.env itself.

#include "BenchSupport.h"
#include "PostgresBenchTable.h"

#include <libpq-fe.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    bench::loadServerEnvironment();
    const long long rows = bench::countArgument(argc, argv, 1, 1000000);
    const int rounds = int(bench::countArgument(argc, argv, 2, 5));
    if (!bench::usePostgresTestServer()) {
        return 1;
    }
    const std::string table = bench::postgresBenchTable(rows);
    if (!bench::preparePostgresBenchTable(rows)) {
        return 1;
    }
    const std::string dir = bench::selfDirectory();
    const std::string select = "SELECT * FROM " + table;
    const long long capped = std::min(rows, 100000LL);
    const std::vector<std::vector<std::string>> commands = {
        {dir + "/bench_query_tab_ours", "model", select, std::to_string(rows)},
        {dir + "/bench_query_tab_ours", "stream", select, std::to_string(rows)},
        {dir + "/bench_query_tab_ours", "model", select + " LIMIT 100000", std::to_string(capped)},
    };
    const char* names[] = {"model", "bare_stream", "model_100k"};

    bench::printLoad("start");
    std::vector<std::vector<double>> wall(3), cpu(3), peak(3), stall(3);
    std::vector<double> timeVsStream, cpuVsStream, memoryVsCapped;
    for (int round = 0; round < rounds; ++round) {
        bench::Run runs[3];
        double stalls[3] = {0, 0, 0};
        for (int v : bench::turnOrder(3, round)) {
            runs[v] = bench::spawn(commands[size_t(v)], true);
            if (runs[v].status != 0) {
                std::fprintf(stderr, "%s failed in round %d (status %d)\n", names[v], round,
                             runs[v].status);
                return 1;
            }
            const auto reported = bench::results(runs[v].output);
            stalls[v] = reported.count("longest_stall_ms") ? reported.at("longest_stall_ms") : 0;
            wall[size_t(v)].push_back(runs[v].wall);
            cpu[size_t(v)].push_back(runs[v].cpu);
            peak[size_t(v)].push_back(runs[v].peakMB);
            stall[size_t(v)].push_back(stalls[v]);
        }
        timeVsStream.push_back(runs[0].wall / runs[1].wall);
        cpuVsStream.push_back(runs[0].cpu / runs[1].cpu);
        memoryVsCapped.push_back(runs[0].peakMB / runs[2].peakMB);
        std::fprintf(stderr,
                     "round %d: model %.3f s (cpu %.3f) %.1f MB stall %.1f ms, stream %.3f s "
                     "(cpu %.3f) %.1f MB, model 100k %.3f s %.1f MB\n",
                     round, runs[0].wall, runs[0].cpu, runs[0].peakMB, stalls[0], runs[1].wall,
                     runs[1].cpu, runs[1].peakMB, runs[2].wall, runs[2].peakMB);
    }
    bench::printLoad("after rounds");

    std::printf("figure: rows %lld rows, %d rounds\n", rows, rounds);
    for (int v = 0; v < 3; ++v) {
        std::printf("figure: %s_wall %.3f s (median; range %.3f-%.3f)\n", names[v],
                    bench::median(wall[size_t(v)]), bench::minimum(wall[size_t(v)]),
                    bench::maximum(wall[size_t(v)]));
        std::printf("figure: %s_cpu %.3f s (median; range %.3f-%.3f)\n", names[v],
                    bench::median(cpu[size_t(v)]), bench::minimum(cpu[size_t(v)]),
                    bench::maximum(cpu[size_t(v)]));
        std::printf("figure: %s_peak_memory %.1f MB (median; range %.1f-%.1f)\n", names[v],
                    bench::median(peak[size_t(v)]), bench::minimum(peak[size_t(v)]),
                    bench::maximum(peak[size_t(v)]));
        std::printf("figure: %s_longest_main_thread_stall %.1f ms (median; max %.1f)\n", names[v],
                    bench::median(stall[size_t(v)]), bench::maximum(stall[size_t(v)]));
    }
    std::printf("ratio: model_time_vs_bare_stream %.3f\n", bench::median(timeVsStream));
    std::printf("ratio: model_cpu_vs_bare_stream %.3f\n", bench::median(cpuVsStream));
    std::printf("ratio: model_memory_vs_100k_rows %.3f\n", bench::median(memoryVsCapped));
    std::printf("ratio: model_stall_vs_16ms %.3f\n", bench::median(stall[0]) / 16.0);
    bench::printLoad("end");
    return 0;
}
