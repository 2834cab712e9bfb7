// Save Results of 100,000 shown rows: the window's longest main-thread stall from the user's
// ask (the result's Save as CSV…) through its save panel answered and 2 s after the panel's
// Save, against a frame, the median of the rounds (at least 5), each round a window process
// of its own (bench_results_save_window).
//
// bench_results_save [ROUNDS]

#include "BenchSupport.h"
#include "Stalls.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const int rounds = std::max(5, static_cast<int>(bench::countArgument(argc, argv, 1, 5)));
    bench::printLoad("start");
    const std::string window = bench::selfDirectory() + "/bench_results_save_window";
    std::vector<bench::Stalls> saves;
    for (int round = 0; round < rounds; ++round) {
        const bench::Run run = bench::spawn({window}, true);
        if (run.status != 0) {
            std::fprintf(stderr, "the window's save failed\n");
            return 1;
        }
        const auto stalls = bench::stallResults(bench::results(run.output), "through_save");
        if (!stalls) {
            std::fprintf(stderr, "no through_save stalls in the window's output\n");
            return 1;
        }
        saves.push_back(*stalls);
    }
    // From the ask through 2 s after Save the window answers within a frame: ≤ 16 ms.
    bench::printStallTarget("save_results_100k_longest_stall",
                            "save_results_100k_longest_stall_vs_16ms", saves);
    bench::printLoad("end");
    return 0;
}
