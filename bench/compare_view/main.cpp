// The compare tab's figures: the main-thread stalls of one filter keystroke over 20,000
// differences and of the side-by-side (targets at most 16 ms) from one offscreen run, and our line
// diff against GNU diff on two 5,000-line files that differ in 50 lines, each a process of its own,
// taking turns; the ratio is the median of per-round CPU ratios (target at most 1.5).
//
// Usage: bench_compare_view [ROUNDS].

#include "BenchSupport.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const int rounds = int(bench::countArgument(argc, argv, 1, 15));
    const std::string dir = bench::selfDirectory();
    const std::string a = "/tmp/velto-bench-compare-a.sql", b = "/tmp/velto-bench-compare-b.sql";
    {
        std::ofstream fa(a), fb(b);
        for (int i = 0; i < 5000; ++i) {
            fa << "  x := x + " << i << ";\n";
            fb << "  x := x + " << i << (i % 100 == 7 ? "; -- changed\n" : ";\n");
        }
    }
    const auto ui = bench::spawn({dir + "/bench_compare_view_ui"}, true);
    std::fputs(ui.output.c_str(), stdout);
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double ours = 0, peer = 0;
        for (int v : bench::turnOrder(2, round)) {
            if (v == 0) {
                ours = bench::spawn({dir + "/bench_compare_view_diff", a, b}).cpu;
            } else {
                peer = bench::spawn({"diff", a, b}).cpu;
            }
        }
        if (peer > 0) {
            ratios.push_back(ours / peer);
        }
    }
    std::printf("ratio: line_diff_vs_gnu_diff %.2f\n",
                ratios.empty() ? 0.0 : bench::median(ratios));
    return 0;
}
