// Scrolling the data grid: 200 page-downs and a jump to the end over a synthetic source of
// 1,000,000 rows × 20 columns, and the same over 1,000 rows, each rendered offscreen after
// every step. Each size runs as a process of its own, taking turns within each round, so
// its peak memory is its own. Prints the median and worst time per step and the peak
// memory of each size, and the ratio of the peak memories (the grid holds no per-row state).
// A third run scrolls a query tab's real result source (a statement run) of 100,000 rows, the
// most a query tab keeps, with the same steps and targets.
// Wall time is what a user waits; the main thread's CPU time beside it shows how much of
// that the neighbours on a shared machine took.
// Targets: median step ≤ 8 ms and worst ≤ 16 ms (one frame at 60 Hz); peak memory at
// 1,000,000 rows at most 1.1 × that at 1,000 rows.
//
// Usage: bench_grid_scroll [ROUNDS]

#include "BenchSupport.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Sample {
    std::vector<double> steps;
    std::vector<double> cpu;
    double peakMB = 0;
    bool ok = false;
};

Sample runOnce(int rows, bool result) {
    std::vector<std::string> args{bench::selfDirectory() + "/bench_grid_scroll_run",
                                  std::to_string(rows)};
    if (result) {
        args.emplace_back("result");
    }
    const auto run = bench::spawn(args, true);
    Sample s;
    s.peakMB = run.peakMB;
    std::istringstream in(run.output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("step: ", 0) == 0) {
            std::istringstream words(line.substr(6));
            double wall = 0, cpu = 0;
            words >> wall >> cpu;
            s.steps.push_back(wall);
            s.cpu.push_back(cpu);
        }
    }
    s.ok = run.status == 0 && !s.steps.empty();
    return s;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = int(bench::countArgument(argc, argv, 1, 5));
    constexpr int variants = 3;
    const int sizes[variants] = {1000, 1000000, 100000};
    const bool results[variants] = {false, false, true};
    std::vector<double> all[variants];
    std::vector<double> cpu[variants];
    std::vector<double> peaks[variants];
    std::vector<double> medians[variants];
    std::vector<double> memoryRatios;
    bench::printLoad("before");
    for (int round = 0; round < rounds; ++round) {
        Sample got[variants];
        for (int v : bench::turnOrder(variants, round)) {
            got[v] = runOnce(sizes[v], results[v]);
            if (!got[v].ok) {
                std::fprintf(stderr, "run of %d rows failed\n", sizes[v]);
                return 1;
            }
        }
        for (int v = 0; v < variants; ++v) {
            all[v].insert(all[v].end(), got[v].steps.begin(), got[v].steps.end());
            cpu[v].insert(cpu[v].end(), got[v].cpu.begin(), got[v].cpu.end());
            peaks[v].push_back(got[v].peakMB);
            medians[v].push_back(bench::median(got[v].steps));
        }
        memoryRatios.push_back(got[1].peakMB / got[0].peakMB);
    }
    bench::printLoad("after");
    const char* names[] = {"1k", "1m", "result_100k"};
    for (int v = 0; v < variants; ++v) {
        std::printf("figure: step_median_%s %.3f ms\n", names[v], bench::median(all[v]));
        std::printf("figure: step_worst_%s %.3f ms\n", names[v], bench::maximum(all[v]));
        std::printf("figure: step_cpu_median_%s %.3f ms\n", names[v], bench::median(cpu[v]));
        std::printf("figure: step_cpu_worst_%s %.3f ms\n", names[v], bench::maximum(cpu[v]));
        std::printf("figure: peak_memory_%s %.1f MB\n", names[v], bench::median(peaks[v]));
    }
    std::printf("ratio: step_median_1m_over_8ms %.3f\n", bench::median(all[1]) / 8.0);
    std::printf("ratio: step_worst_1m_over_16ms %.3f\n", bench::maximum(all[1]) / 16.0);
    std::printf("ratio: step_median_result_100k_over_8ms %.3f\n", bench::median(all[2]) / 8.0);
    std::printf("ratio: step_worst_result_100k_over_16ms %.3f\n", bench::maximum(all[2]) / 16.0);
    std::printf("ratio: peak_memory_1m_over_1k %.3f\n", bench::median(memoryRatios));
    return 0;
}
