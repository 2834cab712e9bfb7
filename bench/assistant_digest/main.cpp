// Targets: a digest for a changed word over a 5,000-table catalog, its blocks cached for the
// catalog's generation, at most 16 ms; and the answer's segments read after each of 8,000
// pieces of a 250,000-character answer at most 2x one cut of the final text. Each variant is
// a process of its own, timed by its own thread CPU time; the variants take turns in each
// round and the ratio is the median of the per-round ratios.
//
// Usage: bench_assistant_digest [ROUNDS].

#include "BenchSupport.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const int rounds = int(bench::countArgument(argc, argv, 1, 7));
    const std::string dir = bench::selfDirectory();
    const std::string ours = dir + "/bench_assistant_digest_ours";
    const std::string floor = dir + "/bench_assistant_digest_floor";
    bench::printLoad("before");
    std::vector<double> digests, fed, parsed, ratios;
    for (int round = 0; round < rounds; ++round) {
        double roundFed = 0, roundParsed = 0;
        for (int variant : bench::turnOrder(3, round)) {
            const bench::Run run = variant == 0   ? bench::spawn({ours, "digest"}, true)
                                   : variant == 1 ? bench::spawn({ours, "segments"}, true)
                                                  : bench::spawn({floor}, true);
            if (run.status != 0) {
                std::fprintf(stderr, "variant %d failed\n", variant);
                return 1;
            }
            const auto r = bench::results(run.output);
            if (variant == 0) {
                digests.push_back(r.at("digest_ms"));
            } else if (variant == 1) {
                roundFed = r.at("fed_ms");
                fed.push_back(roundFed);
            } else {
                roundParsed = r.at("parse_ms");
                parsed.push_back(roundParsed);
            }
        }
        ratios.push_back(roundFed / roundParsed);
    }
    bench::printLoad("after");
    const double digest = bench::median(digests);
    const double ratio = bench::median(ratios);
    std::printf("digest_changed_word: %.2f ms\n", digest);
    std::printf("segments_fed_in_pieces: %.2f ms\n", bench::median(fed));
    std::printf("segments_one_parse: %.2f ms\n", bench::median(parsed));
    std::printf("ratio: segments_pieces_vs_one_parse %.2f\n", ratio);
    std::printf("target: digest_changed_word <= 16 ms: %s\n", digest <= 16 ? "met" : "missed");
    std::printf("target: segments ratio <= 2.0: %s\n", ratio <= 2.0 ? "met" : "missed");
    return 0;
}
