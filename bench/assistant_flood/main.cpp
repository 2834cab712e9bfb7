// The assistant's client against floods of lines that make no event, each a process of its
// own against the local mock: endless ping events, blank lines and comments after the
// answer has begun. For each: the peak resident memory beside what the mock sent before the
// client stopped the answer (its input), and the peak against that of a whole small answer
// (the floor). A read-ahead without bound held all the mock sent: 1.8 GB in two seconds.
//
// Usage: bench_assistant_flood [ROUNDS].

#include "BenchSupport.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const int rounds = int(bench::countArgument(argc, argv, 1, 3));
    const std::string run = bench::selfDirectory() + "/bench_assistant_flood_run";
    const std::vector<std::string> fixtures = {"answer", "pings", "blanks", "comments"};
    bench::printLoad("start");
    std::map<std::string, std::vector<double>> peaks, sent, growth, seconds, ratios;
    for (int round = 0; round < rounds; ++round) {
        std::map<std::string, double> peak;
        for (int v : bench::turnOrder(int(fixtures.size()), round)) {
            const std::string& fixture = fixtures[size_t(v)];
            const auto r = bench::spawn({run, fixture}, true);
            if (r.status != 0) {
                std::fprintf(stderr, "bench_assistant_flood_run %s failed\n", fixture.c_str());
                return 1;
            }
            auto figures = bench::results(r.output);
            peak[fixture] = figures["peak_mb"];
            peaks[fixture].push_back(figures["peak_mb"]);
            growth[fixture].push_back(figures["peak_mb"] - figures["before_mb"]);
            sent[fixture].push_back(figures["sent_mb"]);
            seconds[fixture].push_back(figures["seconds"]);
        }
        for (const std::string& fixture : fixtures) {
            if (fixture != "answer" && peak["answer"] > 0) {
                ratios[fixture].push_back(peak[fixture] / peak["answer"]);
            }
        }
    }
    std::printf("figure: answer_peak_memory %.1f MB (median of %d)\n",
                bench::median(peaks["answer"]), rounds);
    for (const std::string& fixture : fixtures) {
        if (fixture == "answer") {
            continue;
        }
        const char* f = fixture.c_str();
        std::printf("figure: %s_input %.1f MB (median, sent before the client stopped it)\n", f,
                    bench::median(sent[fixture]));
        std::printf("figure: %s_peak_memory %.1f MB (median; largest %.1f)\n", f,
                    bench::median(peaks[fixture]), bench::maximum(peaks[fixture]));
        std::printf("figure: %s_growth_during_answer %.1f MB (median)\n", f,
                    bench::median(growth[fixture]));
        std::printf("figure: %s_time_to_stop %.2f s (median)\n", f,
                    bench::median(seconds[fixture]));
    }
    for (const std::string& fixture : fixtures) {
        if (fixture != "answer") {
            std::printf("ratio: %s_peak_vs_whole_answer %.2f\n", fixture.c_str(),
                        bench::median(ratios[fixture]));
        }
    }
    bench::printLoad("end");
    return 0;
}
