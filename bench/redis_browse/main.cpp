// The first page of a key browse (1,000 keys, the five built-in columns key, type, ttl,
// size and value, scan order) of a logical database of 1,000,000 keys of five types, three
// ways, each in its own process, taking turns within each round:
//   ours:    RedisBrowse::run on a RedisConnection opened on database 0, as the table
//            browser runs it (bench_redis_browse_ours);
//   same:    hiredis sending the reads of our page in the same three pipelines, no cell
//            text made (bench_redis_browse_floor same): the honest floor;
//   typettl: hiredis sending SCAN COUNT 1000 until the page is full and one pipeline of
//            TYPE and PTTL per key (bench_redis_browse_floor typettl). It leaves out what
//            the size and value columns need: MEMORY USAGE, the lengths and the values.
// Figures: each process's wall and CPU time and peak memory, and the page time each one
// measures itself (connect to last reply). Each ratio is the median of the per-round
// ratios. The data set lives in a database of its own (15 unless given), filled by a
// pipeline and emptied at the end. Needs the VELTO_TEST_REDIS_* variables (or
// .test-servers.env in the source tree).
//   bench_redis_browse [ROUNDS] [KEYS] [DATABASE]

#include "BenchSupport.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    bench::loadServerEnvironment();
    const int rounds = int(bench::countArgument(argc, argv, 1, 21));
    const long long keys = bench::countArgument(argc, argv, 2, 1000000);
    const std::string database = std::to_string(bench::countArgument(argc, argv, 3, 15));
    const std::string pageSize = "1000";
    const std::string host = bench::env("VELTO_TEST_REDIS_HOST");
    const std::string port = bench::env("VELTO_TEST_REDIS_PORT");
    const std::string password = bench::env("VELTO_TEST_REDIS_PASSWORD");
    if (port.empty()) {
        std::fprintf(stderr, "VELTO_TEST_REDIS_PORT is not set; run scripts/test-servers start\n");
        return 1;
    }
    const std::string dir = bench::selfDirectory();
    const std::string ours = dir + "/bench_redis_browse_ours";
    const std::string floor = dir + "/bench_redis_browse_floor";
    const std::vector<std::string> server{host, port, password, database};
    auto floorCommand = [&](std::vector<std::string> more) {
        std::vector<std::string> args{floor};
        args.insert(args.end(), server.begin(), server.end());
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    if (bench::spawn(floorCommand({"prepare", std::to_string(keys)})).status != 0) {
        std::fprintf(stderr, "could not fill the data set\n");
        return 1;
    }
    std::vector<std::vector<std::string>> commands{{ours, host, port, password, database, pageSize},
                                                   floorCommand({"same", pageSize}),
                                                   floorCommand({"typettl", pageSize})};
    const char* names[3] = {"ours", "floor_same_reads", "floor_type_pttl"};
    bench::printLoad("start");
    std::vector<double> wall[3], cpu[3], memory[3], page[3];
    std::vector<double> wallRatio[3], cpuRatio[3], pageRatio[3];
    int status = 0;
    for (int round = 0; round < rounds && status == 0; ++round) {
        bench::Run runs[3];
        for (int v : bench::turnOrder(3, round)) {
            runs[v] = bench::spawn(commands[size_t(v)], true);
        }
        double pages[3] = {0, 0, 0};
        for (int v = 0; v < 3; ++v) {
            if (runs[v].status != 0) {
                std::fprintf(stderr, "%s failed (%d)\n", names[v], runs[v].status);
                status = 1;
                break;
            }
            pages[v] = bench::results(runs[v].output)["page_ms"];
            wall[v].push_back(runs[v].wall);
            cpu[v].push_back(runs[v].cpu);
            memory[v].push_back(runs[v].peakMB);
            page[v].push_back(pages[v]);
        }
        for (int f = 1; f < 3 && status == 0; ++f) {
            wallRatio[f].push_back(runs[0].wall / runs[f].wall);
            cpuRatio[f].push_back(runs[0].cpu / std::max(runs[f].cpu, 1e-4));
            pageRatio[f].push_back(pages[0] / pages[f]);
        }
    }
    if (status == 0) {
        for (int v = 0; v < 3; ++v) {
            std::printf("figure: %s_wall %.1f ms (min %.1f)\n", names[v],
                        bench::median(wall[v]) * 1e3, bench::minimum(wall[v]) * 1e3);
            std::printf("figure: %s_page %.1f ms (min %.1f)\n", names[v], bench::median(page[v]),
                        bench::minimum(page[v]));
            std::printf("figure: %s_cpu %.1f ms\n", names[v], bench::median(cpu[v]) * 1e3);
            std::printf("figure: %s_peak_memory %.1f MB\n", names[v], bench::maximum(memory[v]));
        }
        for (int f = 1; f < 3; ++f) {
            std::printf("ratio: page_time_vs_%s %.3f\n", names[f], bench::median(pageRatio[f]));
            std::printf("ratio: wall_vs_%s %.3f\n", names[f], bench::median(wallRatio[f]));
            std::printf("ratio: cpu_vs_%s %.3f\n", names[f], bench::median(cpuRatio[f]));
        }
        std::printf("ratio: ours_peak_memory_mb %.1f (target <= 64)\n", bench::maximum(memory[0]));
    }
    bench::printLoad("end");
    if (bench::spawn(floorCommand({"cleanup"})).status != 0) {
        std::fprintf(stderr, "could not empty database %s\n", database.c_str());
        status = 1;
    }
    return status;
}
