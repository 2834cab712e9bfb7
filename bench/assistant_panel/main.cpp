// The assistant panel while the local mock streams a 250,000-character answer in 8,000 deltas,
// offscreen: the longest main-thread stall (target at most 16 ms) and the panel's total render
// time against rendering the final answer once (the floor; target ratio at most 2.0). The
// streamed run and the floor are processes of their own and take turns; the ratio is the
// median of per-round ratios.
//
// Usage: bench_assistant_panel [ROUNDS].

#include "BenchSupport.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const int rounds = int(bench::countArgument(argc, argv, 1, 5));
    const std::string ui = bench::selfDirectory() + "/bench_assistant_panel_ui";
    bench::printLoad("start");
    std::vector<double> stalls, renders, floors, ratios, network;
    for (int round = 0; round < rounds; ++round) {
        double render = 0, floor = 0;
        for (int v : bench::turnOrder(2, round)) {
            const auto run = bench::spawn({ui, v == 0 ? "stream" : "floor"}, true);
            if (run.status != 0) {
                std::fprintf(stderr, "bench_assistant_panel_ui %s failed\n",
                             v == 0 ? "stream" : "floor");
                return 1;
            }
            auto r = bench::results(run.output);
            if (v == 0) {
                render = r["render_ms"];
                stalls.push_back(r["stall_ms"]);
                renders.push_back(render);
                network.push_back(r["network_ms"]);
            } else {
                floor = r["floor_ms"];
                floors.push_back(floor);
            }
        }
        if (floor > 0) {
            ratios.push_back(render / floor);
        }
    }
    std::printf("figure: longest_main_thread_stall %.1f ms (longest of all rounds)\n",
                bench::maximum(stalls));
    std::printf("figure: render_time_streamed %.1f ms (median)\n", bench::median(renders));
    std::printf("figure: network_and_model_time_streamed %.1f ms (median)\n",
                bench::median(network));
    std::printf("figure: render_final_answer_once %.1f ms (median)\n", bench::median(floors));
    std::printf("ratio: stall_to_budget %.2f\n", bench::maximum(stalls) / 16.0);
    std::printf("ratio: streamed_render_vs_once %.2f\n",
                ratios.empty() ? 0.0 : bench::median(ratios));
    bench::printLoad("end");
    return 0;
}
