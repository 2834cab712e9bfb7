// The diagram of a synthetic schema of 20,000 tables and 30,000 foreign keys. Each round
// runs, in turns:
//   ours:  bench_diagram_layout_ours, the diagram model's graph, card measurement and
//          layout, then offscreen one canvas paint at the fitted overview, one at the
//          overview zoom and one drag step;
//   floor: bench_diagram_layout_floor, the same levelling and four barycentre passes over
//          plain integer arrays with fixed card sizes (no Qt).
// The ratio is the median of per-round ratios of ours's build to the floor's layout. The
// stall is the longer of ours's overview paint and drag step, against a 16 ms frame; the
// paint of the whole diagram fitted at 10 % is reported beside it.
//
// Usage: bench_diagram_layout [ROUNDS [TABLES KEYS]]. Needs no server.

#include "BenchSupport.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const int rounds = int(bench::countArgument(argc, argv, 1, 5));
    const std::string tables = std::to_string(bench::countArgument(argc, argv, 2, 20000));
    const std::string keys = std::to_string(bench::countArgument(argc, argv, 3, 30000));
    const std::string dir = bench::selfDirectory();
    const std::vector<std::vector<std::string>> commands = {
        {dir + "/bench_diagram_layout_ours", tables, keys},
        {dir + "/bench_diagram_layout_floor", tables, keys},
    };
    const char* names[] = {"ours", "floor"};
    std::vector<double> ratio, build, graph, layout, floorLayout, paintFit, paintOverview, drag,
        stall;
    bench::printLoad("start");
    for (int round = 0; round < rounds; ++round) {
        bench::Run runs[2];
        for (int v : bench::turnOrder(2, round)) {
            runs[v] = bench::spawn(commands[size_t(v)], true);
            if (runs[v].status != 0) {
                std::fprintf(stderr, "%s failed in round %d (status %d)\n", names[v], round,
                             runs[v].status);
                return 1;
            }
        }
        const auto ours = bench::results(runs[0].output);
        const auto floor = bench::results(runs[1].output);
        if (ours.at("dragged") != 1) {
            std::fprintf(stderr, "no card was under the pointer for the drag step\n");
            return 1;
        }
        build.push_back(ours.at("build_ms"));
        graph.push_back(ours.at("graph_ms"));
        layout.push_back(ours.at("layout_ms"));
        floorLayout.push_back(floor.at("layout_ms"));
        paintFit.push_back(ours.at("paint_fit_ms"));
        paintOverview.push_back(ours.at("paint_overview_ms"));
        drag.push_back(ours.at("drag_step_ms"));
        stall.push_back(std::max(paintOverview.back(), drag.back()));
        ratio.push_back(build.back() / floorLayout.back());
        std::fprintf(stderr,
                     "round %d: ours %.1f ms (graph %.1f, layout %.1f), floor %.1f ms, paint "
                     "fit %.1f ms, overview %.1f ms, drag %.1f ms\n",
                     round, build.back(), graph.back(), layout.back(), floorLayout.back(),
                     paintFit.back(), paintOverview.back(), drag.back());
    }
    std::printf("figure: tables %s, foreign keys %s, %d rounds\n", tables.c_str(), keys.c_str(),
                rounds);
    std::printf("figure: ours_graph_cards_layout %.1f ms (median)\n", bench::median(build));
    std::printf("figure: ours_graph_only %.1f ms (median)\n", bench::median(graph));
    std::printf("figure: ours_layout_only %.1f ms (median)\n", bench::median(layout));
    std::printf("figure: floor_layout %.1f ms (median)\n", bench::median(floorLayout));
    std::printf("figure: paint_fitted_at_10_percent %.1f ms (median, for reference)\n",
                bench::median(paintFit));
    std::printf("figure: paint_overview %.1f ms (median)\n", bench::median(paintOverview));
    std::printf("figure: drag_step %.1f ms (median)\n", bench::median(drag));
    std::printf("figure: longest_stall %.1f ms (median; worst %.1f ms)\n", bench::median(stall),
                bench::maximum(stall));
    std::printf("ratio: diagram_layout_vs_floor %.3f\n", bench::median(ratio));
    std::printf("ratio: longest_stall_vs_16ms %.3f\n", bench::median(stall) / 16);
    bench::printLoad("end");
    return 0;
}
