// LRANGE of a 1,000,000-element list and HGETALL of a 1,000,000-field hash from the
// local redis-server, four ways, each in its own process so that its peak memory is
// its own, taking turns within each round:
//   ours:    RedisConnection::queryStream, batches of 500 kept as a grid keeps them until
//            the process exits, as the floors keep theirs (bench_redis_stream_ours);
//   peer:    redis-cli, output to /dev/null (what a user would pick);
//   floor:   hiredis reading the whole reply (bench_redis_stream_hiredis, hiredis alone);
//   compact: the same parser keeping the elements in a compact store (the keep-rows floor).
// Each variant's CPU time is the user + system time of its process. Ours and the compact
// floor also read an empty reply each round, and the stream line takes that start-up cost (exec,
// libraries, connect, sign-in, exit) off both sides: a Qt program pays about 9 ms more of
// it than a plain C one, a sixth of the compact floor's whole LRANGE.
// Every variant speaks plain TCP on loopback with the same password. Each ratio is the
// median of the per-round ratios. Needs the VELTO_TEST_REDIS_* variables (or
// .test-servers.env in the source tree).
//   bench_redis_stream [ELEMENTS] [ROUNDS]

#include "BenchSupport.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    bench::loadServerEnvironment();
    const long long elements = bench::countArgument(argc, argv, 1, 1000000);
    const int rounds = int(bench::countArgument(argc, argv, 2, 5));
    const std::string host = bench::env("VELTO_TEST_REDIS_HOST");
    const std::string port = bench::env("VELTO_TEST_REDIS_PORT");
    const std::string password = bench::env("VELTO_TEST_REDIS_PASSWORD");
    if (port.empty()) {
        std::fprintf(stderr, "VELTO_TEST_REDIS_PORT is not set; run scripts/test-servers start\n");
        return 1;
    }
    const std::string dir = bench::selfDirectory();
    const std::string ours = dir + "/bench_redis_stream_ours";
    const std::string floor = dir + "/bench_redis_stream_hiredis";
    if (access(floor.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_redis_stream_hiredis is missing (libhiredis-dev)\n");
        return 1;
    }
    const std::string list = "velto:bench:list:" + std::to_string(elements);
    const std::string hash = "velto:bench:hash:" + std::to_string(elements);
    const std::string missing = "velto:bench:missing";
    if (bench::spawn(
            {floor, host, port, password, "prepare", list, hash, std::to_string(elements), missing})
            .status != 0) {
        std::fprintf(stderr, "could not fill the data set\n");
        return 1;
    }
    struct Case {
        const char* name;
        std::string key;
        std::vector<std::string> peerCommand;
    };
    const Case cases[] = {{"lrange", list, {"LRANGE", list, "0", "-1"}},
                          {"hgetall", hash, {"HGETALL", hash}}};
    bench::printLoad("start");
    for (const Case& c : cases) {
        std::vector<std::string> peer{"redis-cli", "-h", host,     "-p",
                                      port,        "-a", password, "--no-auth-warning"};
        peer.insert(peer.end(), c.peerCommand.begin(), c.peerCommand.end());
        const std::vector<std::vector<std::string>> commands{
            {ours, host, port, password, c.name, c.key, std::to_string(elements)},
            peer,
            {floor, host, port, password, c.name, c.key},
            {floor, host, port, password, c.name, c.key, "compact", std::to_string(elements)},
            {ours, host, port, password, c.name, missing, "0"},
            {floor, host, port, password, c.name, missing, "compact", "0"}};
        constexpr int variants = 6;
        std::vector<double> wall[variants], cpu[variants], memory[variants], timeRatio, memoryRatio,
            cpuRatio, compactTime, compactCpu, compactMemory, streamCpu;
        for (int round = 0; round < rounds; ++round) {
            bench::Run runs[variants];
            for (int v : bench::turnOrder(variants, round)) {
                runs[v] = bench::spawn(commands[size_t(v)]);
            }
            for (int v = 0; v < variants; ++v) {
                if (runs[v].status != 0) {
                    std::fprintf(stderr, "%s: variant %d failed (%d)\n", c.name, v, runs[v].status);
                    return 1;
                }
                wall[v].push_back(runs[v].wall);
                cpu[v].push_back(runs[v].cpu);
                memory[v].push_back(runs[v].peakMB);
            }
            timeRatio.push_back(runs[0].wall / runs[1].wall);
            memoryRatio.push_back(runs[0].peakMB / runs[2].peakMB);
            cpuRatio.push_back(runs[0].cpu / runs[2].cpu);
            compactTime.push_back(runs[0].wall / runs[3].wall);
            compactCpu.push_back(runs[0].cpu / runs[3].cpu);
            compactMemory.push_back(runs[0].peakMB / runs[3].peakMB);
            streamCpu.push_back((runs[0].cpu - runs[4].cpu) / (runs[3].cpu - runs[5].cpu));
        }
        const char* names[variants] = {"ours",    "redis_cli",  "hiredis",
                                       "compact", "ours_empty", "compact_empty"};
        for (int v = 0; v < variants; ++v) {
            std::printf("figure: %s_%s_wall %.3f s\n", c.name, names[v], bench::median(wall[v]));
            std::printf("figure: %s_%s_cpu %.3f s\n", c.name, names[v], bench::median(cpu[v]));
            std::printf("figure: %s_%s_peak_memory %.1f MB\n", c.name, names[v],
                        bench::median(memory[v]));
        }
        std::printf("ratio: %s_time_vs_redis_cli %.3f\n", c.name, bench::median(timeRatio));
        std::printf("ratio: %s_memory_vs_hiredis %.3f\n", c.name, bench::median(memoryRatio));
        std::printf("ratio: %s_cpu_vs_floor %.3f\n", c.name, bench::median(cpuRatio));
        std::printf("ratio: %s_time_vs_compact_floor %.3f\n", c.name, bench::median(compactTime));
        std::printf("ratio: %s_cpu_vs_compact_floor %.3f\n", c.name, bench::median(compactCpu));
        std::printf("ratio: %s_memory_vs_compact_floor %.3f\n", c.name,
                    bench::median(compactMemory));
        std::printf("ratio: %s_stream_cpu_vs_compact_floor %.3f\n", c.name,
                    bench::median(streamCpu));
    }
    bench::printLoad("end");
    return 0;
}
