// Find in results and "Copy All as CSV" over a query tab's 100,000-row result (the 5-column
// table of bench/pg_stream), against RowFormatter alone formatting the same rows; each a
// process of its own, taking turns in each round. Prints the longest main-thread stall of
// the find and of the copy (target: one frame, 16 ms) and the copy's time against the
// formatter's (target: 1.5x).
//
// Usage: bench_result_copy [ROWS [ROUNDS]]. Reads .test-servers.env itself.

#include "BenchSupport.h"
#include "PostgresBenchTable.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    bench::loadServerEnvironment();
    const long long rows = bench::countArgument(argc, argv, 1, 100000);
    const int rounds = int(bench::countArgument(argc, argv, 2, 7));
    // The order matters: the table is prepared only once the test server's settings have been
    // accepted.
    if (!bench::usePostgresTestServer() || !bench::preparePostgresBenchTable(rows)) {
        return 1;
    }
    const std::string dir = bench::selfDirectory();
    // A fixed row order gives the copy and the formatter the same rows in the same sequence.
    const std::string select = "SELECT * FROM " + bench::postgresBenchTable(rows) + " ORDER BY id";
    // Both programs take this as the exact number of rows to expect and fail on any other.
    const std::string count = std::to_string(rows);
    // The position in this list identifies the variant: names and got use the same indexes, 0 for
    // find, 1 for copy and 2 for the floor, whatever order a round runs them in.
    const std::vector<std::vector<std::string>> commands = {
        {dir + "/bench_result_copy_ours", "find", select, count},
        {dir + "/bench_result_copy_ours", "copy", select, count},
        {dir + "/bench_result_copy_floor", select, count},
    };
    const char* names[] = {"find", "copy", "floor"};

    bench::printLoad("start");
    std::vector<double> find, findLimit, findStall, copy, copyStall, floorFormat, floorCells;
    std::vector<double> copyVsFormat, copyVsCellsAndFormat;
    for (int round = 0; round < rounds; ++round) {
        std::map<std::string, double> got[3];
        for (int v : bench::turnOrder(3, round)) {
            const bench::Run run = bench::spawn(commands[size_t(v)], true);
            // One failed process ends the whole benchmark, so every list holds one value per
            // finished round and no median mixes in a partial round.
            if (run.status != 0) {
                std::fprintf(stderr, "%s failed in round %d (status %d)\n", names[v], round,
                             run.status);
                return 1;
            }
            got[v] = bench::results(run.output);
        }
        find.push_back(got[0]["find_ms"]);
        findLimit.push_back(got[0]["find_limit_ms"]);
        // Find and copy both print longest_stall_ms; the separate maps keep the two apart.
        findStall.push_back(got[0]["longest_stall_ms"]);
        copy.push_back(got[1]["copy_ms"]);
        copyStall.push_back(got[1]["longest_stall_ms"]);
        floorFormat.push_back(got[2]["format_ms"]);
        floorCells.push_back(got[2]["cells_ms"]);
        // Both ratios read the values just appended for this round, so they must follow those
        // pushes. With a copy of 30 ms, a format of 20 ms and cells of 10 ms they are 1.5 and 1.0.
        copyVsFormat.push_back(copy.back() / floorFormat.back());
        copyVsCellsAndFormat.push_back(copy.back() / (floorFormat.back() + floorCells.back()));
        // Equal lengths are a cheap check that both sides produced the same amount of CSV; a
        // difference stops the run before any figure is printed.
        if (got[1]["chars"] != got[2]["chars"]) {
            std::fprintf(stderr, "the copy holds %.0f characters, the formatter wrote %.0f\n",
                         got[1]["chars"], got[2]["chars"]);
            return 1;
        }
        // Progress goes to stderr, which leaves stdout to the figure and ratio lines. The match
        // count belongs to the first search, not to the one past the limit.
        std::fprintf(stderr,
                     "round %d: find %.1f ms (limit %.1f ms, %.0f matches) stall %.1f ms; copy "
                     "%.1f ms stall %.1f ms; floor cells %.1f ms format %.1f ms\n",
                     round, find.back(), findLimit.back(), got[0]["matches"], findStall.back(),
                     copy.back(), copyStall.back(), floorCells.back(), floorFormat.back());
    }
    bench::printLoad("after rounds");
    std::printf("figure: rows %lld rows, %d rounds\n", rows, rounds);
    auto figure = [](const char* name, const std::vector<double>& v) {
        std::printf("figure: %s %.1f ms (median; range %.1f-%.1f)\n", name, bench::median(v),
                    bench::minimum(v), bench::maximum(v));
    };
    figure("find_name_9", find);
    figure("find_past_match_limit", findLimit);
    figure("find_longest_main_thread_stall", findStall);
    figure("copy_all_csv", copy);
    figure("copy_longest_main_thread_stall", copyStall);
    figure("floor_cells", floorCells);
    figure("floor_format", floorFormat);
    // Stalls are divided by the 16 ms frame, so a median of 8 ms prints 0.500 and anything above 1
    // misses the target.
    std::printf("ratio: find_stall_vs_16ms %.3f\n", bench::median(findStall) / 16.0);
    std::printf("ratio: copy_stall_vs_16ms %.3f\n", bench::median(copyStall) / 16.0);
    // This is the median of the per-round ratios, not a ratio of two medians, so each copy is
    // weighed against the formatter run of its own round.
    std::printf("ratio: copy_vs_row_formatter %.3f\n", bench::median(copyVsFormat));
    std::printf("ratio: copy_vs_cells_and_row_formatter %.3f\n",
                bench::median(copyVsCellsAndFormat));
    bench::printLoad("end");
    return 0;
}
