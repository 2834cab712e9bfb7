// The diagram of synthetic schemas of 500, 5,000 and 20,000 tables with 1.5 foreign keys per
// table. Each round runs, in turns:
//   ours:  bench_diagram_layout_ours, first the tab opened as a user opens it, the clock
//          started at the command: the longest main-thread stall up to the first paint of the
//          whole canvas with its cards, and the main thread's CPU inside that stall, and the
//          same for the tab opened again once its places are stored; then the
//          diagram's graph, card measurement and layout alone (wall and CPU time), then
//          offscreen the paints a user sees first: zoom to fit, a page scrolled there, a card
//          selected there, the overview, pans zoomed in (100 % and 250 %) and a drag step;
//          and the Export menu's Copy as Mermaid, Copy Image and Save as PNG… (through the
//          save panel, from its Save), each up to its result, with its longest stall;
//   floor: bench_diagram_layout_floor, the cards' sizes from the same fonts' metrics, then
//          the same levelling and four barycentre passes over plain integer arrays;
//   read:  bench_diagram_layout_read, only the reading, from ours's input catalog, of what a
//          diagram cannot do without.
// Each ratio is the median of per-round ratios of ours's build to the floor's, in wall and
// in CPU time. Beside them, the least a build over that catalog could take against the
// floor: the bare read plus the floor's time after its cards are sized, and the pages each
// build touched first (a cost of its memory, which the clocks count). The worst paint of
// a round, against a 16 ms frame, is the paint figure; the longest stall (overview paint or
// drag step) is kept beside it. The longest stall of the two openings (first, and again over
// stored places) and the worst step of a pan zoomed in are ratios against a 16 ms frame too,
// each printed with the main thread's own CPU inside it: on a loaded machine a stall is the
// scheduler's as much as ours, and the target is then judged on that CPU.
//
// Usage: bench_diagram_layout [ROUNDS [TABLES KEYS]]. Without TABLES all three sizes run.
// Needs no server.

#include "BenchSupport.h"
#include "Stalls.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Figures {
    std::vector<double> ratio, cpuRatio, build, buildCPU, buildFaults, floorFaults, graph, layout,
        floorLayout, floorCPU, floorSizes, read, readCPU, leastRatio, paintFit, paintScrolled,
        paintSelected, paintOverview, drag, stall, worstPaint, openPaint, openBuilt, openStall,
        openStallCPU, openBusiest, reopenPaint, reopenStall, reopenStallCPU, stallOpening,
        stallOpeningCPU, pan, panCPU;
    std::vector<bench::Stalls> paints, stalls;
    // The Export menu's commands, from the click (a save from the panel's Save) to the result
    // on the clipboard or on disk: each one's longest stall, its CPU, and the time taken.
    struct Export {
        const char* name;
        std::vector<double> stall, cpu, done;
    };
    Export exports[3] = {
        {"copy_mermaid", {}, {}, {}}, {"copy_image", {}, {}, {}}, {"save_png", {}, {}, {}}};
};

// The highest wall and CPU ratios of the sizes run: the target holds at every size.
double worstWall = 0;
double worstCPU = 0;

bool runSize(int rounds, long long tableCount, long long keyCount) {
    const std::string tables = std::to_string(tableCount);
    const std::string keys = std::to_string(keyCount);
    const std::string dir = bench::selfDirectory();
    const std::vector<std::vector<std::string>> commands = {
        {dir + "/bench_diagram_layout_ours", tables, keys},
        {dir + "/bench_diagram_layout_floor", tables, keys},
        {dir + "/bench_diagram_layout_read", tables, keys},
    };
    const char* names[] = {"ours", "floor", "read"};
    Figures f;
    double fitZoom = 0;
    for (int round = 0; round < rounds; ++round) {
        bench::Run runs[3];
        for (int v : bench::turnOrder(3, round)) {
            runs[v] = bench::spawn(commands[size_t(v)], true);
            if (runs[v].status != 0) {
                std::fprintf(stderr, "%s failed in round %d (status %d)\n", names[v], round,
                             runs[v].status);
                return false;
            }
        }
        const auto ours = bench::results(runs[0].output);
        const auto floor = bench::results(runs[1].output);
        const auto read = bench::results(runs[2].output);
        const auto paints = bench::stallResults(ours, "paints");
        const auto stalls = bench::stallResults(ours, "stall");
        if (!paints || !stalls) {
            std::fprintf(stderr, "ours reported no paint times\n");
            return false;
        }
        f.paints.push_back(*paints);
        f.stalls.push_back(*stalls);
        if (ours.at("dragged") != 1 || ours.at("picked") != 1) {
            std::fprintf(stderr, "no card was under the pointer for the drag step or in view\n");
            return false;
        }
        fitZoom = ours.at("fit_zoom");
        f.build.push_back(ours.at("build_ms"));
        f.buildCPU.push_back(ours.at("build_cpu_ms"));
        f.buildFaults.push_back(ours.at("build_page_faults"));
        f.floorFaults.push_back(floor.at("page_faults"));
        f.graph.push_back(ours.at("graph_ms"));
        f.layout.push_back(ours.at("layout_ms"));
        f.floorLayout.push_back(floor.at("layout_ms"));
        f.floorCPU.push_back(floor.at("layout_cpu_ms"));
        f.floorSizes.push_back(floor.at("sizes_ms"));
        f.read.push_back(read.at("read_ms"));
        f.readCPU.push_back(read.at("read_cpu_ms"));
        f.leastRatio.push_back((f.read.back() + f.floorLayout.back() - f.floorSizes.back()) /
                               f.floorLayout.back());
        f.paintFit.push_back(ours.at("paint_fit_ms"));
        f.paintScrolled.push_back(ours.at("paint_fit_scrolled_ms"));
        f.paintSelected.push_back(ours.at("paint_fit_selected_ms"));
        f.paintOverview.push_back(ours.at("paint_overview_ms"));
        f.drag.push_back(ours.at("drag_step_ms"));
        f.stall.push_back(std::max(f.paintOverview.back(), f.drag.back()));
        f.worstPaint.push_back(std::max(
            {f.paintFit.back(), f.paintScrolled.back(), f.paintSelected.back(), f.stall.back()}));
        f.openPaint.push_back(ours.at("open_first_paint_ms"));
        f.openBuilt.push_back(ours.at("open_built_ms"));
        f.openStall.push_back(ours.at("open_stall_ms"));
        f.openStallCPU.push_back(ours.at("open_stall_cpu_ms"));
        f.openBusiest.push_back(ours.at("open_busiest_cpu_ms"));
        f.reopenPaint.push_back(ours.at("reopen_first_paint_ms"));
        f.reopenStall.push_back(ours.at("reopen_stall_ms"));
        f.reopenStallCPU.push_back(ours.at("reopen_stall_cpu_ms"));
        // The longer of the two openings' longest stalls is the round's.
        const bool firstLonger = f.openStall.back() >= f.reopenStall.back();
        f.stallOpening.push_back(firstLonger ? f.openStall.back() : f.reopenStall.back());
        f.stallOpeningCPU.push_back(firstLonger ? f.openStallCPU.back() : f.reopenStallCPU.back());
        const bool worstAt100 = ours.at("pan_100_worst_ms") >= ours.at("pan_250_worst_ms");
        f.pan.push_back(ours.at(worstAt100 ? "pan_100_worst_ms" : "pan_250_worst_ms"));
        f.panCPU.push_back(ours.at(worstAt100 ? "pan_100_worst_cpu_ms" : "pan_250_worst_cpu_ms"));
        for (auto& e : f.exports) {
            const std::string name = e.name;
            e.stall.push_back(ours.at(name + "_stall_ms"));
            e.cpu.push_back(ours.at(name + "_stall_cpu_ms"));
            e.done.push_back(ours.at(name + "_done_ms"));
            std::fprintf(stderr,
                         "%s tables, round %d: %s longest stall %.1f ms (%.1f ms CPU), "
                         "done in %.1f ms\n",
                         tables.c_str(), round, e.name, e.stall.back(), e.cpu.back(),
                         e.done.back());
        }
        f.ratio.push_back(f.build.back() / f.floorLayout.back());
        f.cpuRatio.push_back(f.buildCPU.back() / f.floorCPU.back());
        std::fprintf(
            stderr,
            "%s tables, round %d: ours %.1f ms, %.1f ms CPU (graph %.1f, layout %.1f), "
            "floor %.1f ms, %.1f ms CPU, read %.1f ms; paints: fit %.1f, scrolled %.1f, selected "
            "%.1f, overview %.1f, drag %.1f ms; opened: first paint %.1f ms, longest stall %.1f ms "
            "(main thread %.1f ms CPU in it); opened again over stored places: first paint %.1f "
            "ms, longest stall %.1f ms (%.1f ms CPU); pan's worst step %.1f ms (%.1f ms CPU)\n",
            tables.c_str(), round, f.build.back(), f.buildCPU.back(), f.graph.back(),
            f.layout.back(), f.floorLayout.back(), f.floorCPU.back(), f.read.back(),
            f.paintFit.back(), f.paintScrolled.back(), f.paintSelected.back(),
            f.paintOverview.back(), f.drag.back(), f.openPaint.back(), f.openStall.back(),
            f.openStallCPU.back(), f.reopenPaint.back(), f.reopenStall.back(),
            f.reopenStallCPU.back(), f.pan.back(), f.panCPU.back());
    }
    using bench::median;
    const char* n = tables.c_str();
    std::printf("figure: tables %s, foreign keys %s, %d rounds, fitted zoom %.3f\n", n,
                keys.c_str(), rounds, fitZoom);
    std::printf("figure: ours_graph_cards_layout_%s %.1f ms, %.1f ms CPU (median)\n", n,
                median(f.build), median(f.buildCPU));
    std::printf("figure: ours_graph_only_%s %.1f ms (median)\n", n, median(f.graph));
    std::printf("figure: ours_layout_only_%s %.1f ms (median)\n", n, median(f.layout));
    std::printf("figure: floor_cards_layout_%s %.1f ms, %.1f ms CPU (median)\n", n,
                median(f.floorLayout), median(f.floorCPU));
    std::printf("figure: floor_sizes_%s %.1f ms (median)\n", n, median(f.floorSizes));
    std::printf("figure: page_faults_%s ours %.0f, floor %.0f (median)\n", n, median(f.buildFaults),
                median(f.floorFaults));
    std::printf("figure: catalog_read_%s %.1f ms, %.1f ms CPU (median)\n", n, median(f.read),
                median(f.readCPU));
    std::printf("figure: least_build_vs_floor_%s %.3f (median)\n", n, median(f.leastRatio));
    std::printf("figure: paint_fit_%s %.1f ms (median; worst %.1f ms)\n", n, median(f.paintFit),
                bench::maximum(f.paintFit));
    std::printf("figure: paint_fit_scrolled_%s %.1f ms (median; worst %.1f ms)\n", n,
                median(f.paintScrolled), bench::maximum(f.paintScrolled));
    std::printf("figure: paint_fit_selected_%s %.1f ms (median; worst %.1f ms)\n", n,
                median(f.paintSelected), bench::maximum(f.paintSelected));
    std::printf("figure: paint_overview_%s %.1f ms (median)\n", n, median(f.paintOverview));
    std::printf("figure: drag_step_%s %.1f ms (median)\n", n, median(f.drag));
    std::printf("figure: worst_paint_%s %.1f ms (median of rounds; worst %.1f ms)\n", n,
                median(f.worstPaint), bench::maximum(f.worstPaint));
    std::printf("figure: open_first_paint_%s %.1f ms from the command (median; layout arrived "
                "at %.1f ms)\n",
                n, median(f.openPaint), median(f.openBuilt));
    std::printf("figure: open_longest_stall_%s %.1f ms, main thread %.1f ms CPU inside it "
                "(medians; worst %.1f ms, %.1f ms CPU); most main-thread CPU in one gap %.1f ms\n",
                n, median(f.openStall), median(f.openStallCPU), bench::maximum(f.openStall),
                bench::maximum(f.openStallCPU), median(f.openBusiest));
    std::printf("figure: reopen_over_stored_places_%s first paint %.1f ms, longest stall %.1f ms, "
                "main thread %.1f ms CPU inside it (medians)\n",
                n, median(f.reopenPaint), median(f.reopenStall), median(f.reopenStallCPU));
    std::printf("figure: pan_zoomed_in_worst_step_%s %.1f ms, main thread %.1f ms CPU inside it "
                "(medians; worst %.1f ms)\n",
                n, median(f.pan), median(f.panCPU), bench::maximum(f.pan));
    for (const auto& e : f.exports) {
        std::printf("figure: %s_%s longest stall %.1f ms, main thread %.1f ms CPU inside it, "
                    "done in %.1f ms (medians; worst stall %.1f ms)\n",
                    e.name, n, median(e.stall), median(e.cpu), median(e.done),
                    bench::maximum(e.stall));
    }
    std::printf("ratio: diagram_layout_vs_floor_%s %.3f\n", n, median(f.ratio));
    std::printf("ratio: diagram_layout_cpu_vs_floor_%s %.3f\n", n, median(f.cpuRatio));
    bench::printStallTarget(std::string("paints_") + n,
                            std::string("diagram_paint_worst_vs_16ms_") + n, f.paints);
    std::printf("ratio: diagram_open_longest_stall_vs_16ms_%s %.3f\n", n,
                median(f.stallOpening) / 16);
    std::printf("ratio: diagram_open_longest_stall_cpu_vs_16ms_%s %.3f\n", n,
                median(f.stallOpeningCPU) / 16);
    for (const auto& e : f.exports) {
        std::printf("ratio: diagram_%s_longest_stall_vs_16ms_%s %.3f\n", e.name, n,
                    median(e.stall) / 16);
        std::printf("ratio: diagram_%s_longest_stall_cpu_vs_16ms_%s %.3f\n", e.name, n,
                    median(e.cpu) / 16);
    }
    std::printf("ratio: diagram_pan_zoomed_in_vs_16ms_%s %.3f\n", n, median(f.pan) / 16);
    std::printf("ratio: diagram_pan_zoomed_in_cpu_vs_16ms_%s %.3f\n", n, median(f.panCPU) / 16);
    if (tableCount == 20000) {
        bench::printStallTarget("longest_stall", "longest_stall_vs_16ms", f.stalls);
    }
    worstWall = std::max(worstWall, median(f.ratio));
    worstCPU = std::max(worstCPU, median(f.cpuRatio));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = int(bench::countArgument(argc, argv, 1, 5));
    std::vector<std::pair<long long, long long>> sizes = {{500, 750}, {5000, 7500}, {20000, 30000}};
    if (argc > 2) {
        const long long tables = bench::countArgument(argc, argv, 2, 20000);
        sizes = {{tables, bench::countArgument(argc, argv, 3, tables * 3 / 2)}};
    }
    bench::printLoad("start");
    for (const auto& [tables, keys] : sizes) {
        if (!runSize(rounds, tables, keys)) {
            return 1;
        }
    }
    std::printf("ratio: diagram_layout_vs_floor %.3f\n", worstWall);
    std::printf("ratio: diagram_layout_cpu_vs_floor %.3f\n", worstCPU);
    bench::printLoad("end");
    return 0;
}
