// A find of 1,000,000 documents (_id, n, name, score, flag) from the scripted MongoDB
// peer, three ways, each in its own process, taking turns within each round:
//   ours:          MongoConnection::queryStream of db.rows.find(), batches of 500 counted
//                  and dropped (bench_mongo_stream_ours);
//   pymongo:       a pymongo program iterating find(), documents decoded (floor.py dict);
//   pymongo_raw:   the same, documents left as bytes (floor.py raw).
// pymongo here is Debian's 3.11 without its C extension, so both floors are pure Python:
// slow floors, said so beside the figures. All speak OP_MSG over plain TCP on loopback to
// one peer process (peer.py), which encodes the documents once and keeps the batches it
// cut; its CPU time during each run is printed beside the variant's. Each ratio is the
// median of the per-round ratios.
//   bench_mongo_stream [ROWS] [ROUNDS]

#include "BenchSupport.h"
#include "ScriptedPeer.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const long long rows = bench::countArgument(argc, argv, 1, 1000000);
    const int rounds = int(bench::countArgument(argc, argv, 2, 5));
    const std::string python = "/usr/bin/python3"; // the one with python3-pymongo
    const std::string dir = bench::selfDirectory();
    const std::string scenario = "/tmp/velto-bench-mongo-" + std::to_string(getpid()) + ".json";
    std::ofstream(scenario) << "{}";
    bench::ScriptedPeer peer({python, PEER_SCRIPT, scenario, std::to_string(rows)});
    if (peer.port() == 0) {
        std::fprintf(stderr, "the MongoDB peer did not start (python3-pymongo)\n");
        return 1;
    }
    const std::string port = std::to_string(peer.port());
    const std::string count = std::to_string(rows);
    const std::vector<std::vector<std::string>> commands{
        {dir + "/bench_mongo_stream_ours", port, count},
        {python, FLOOR_SCRIPT, port, count, "dict"},
        {python, FLOOR_SCRIPT, port, count, "raw"}};
    const char* names[3] = {"ours", "pymongo", "pymongo_raw"};
    // One unmeasured run each: the peer cuts and keeps the batches each side asks for.
    for (const auto& command : commands) {
        if (bench::spawn(command).status != 0) {
            std::fprintf(stderr, "%s failed in the warm-up run\n", command[0].c_str());
            return 1;
        }
    }
    bench::printLoad("start");
    std::vector<double> wall[3], cpu[3], memory[3], peerCpu[3], timeRatio[3], cpuRatio[3];
    for (int round = 0; round < rounds; ++round) {
        bench::Run runs[3];
        for (int v : bench::turnOrder(3, round)) {
            const double before = peer.cpuSeconds();
            runs[v] = bench::spawn(commands[size_t(v)]);
            peerCpu[v].push_back(peer.cpuSeconds() - before);
        }
        for (int v = 0; v < 3; ++v) {
            if (runs[v].status != 0) {
                std::fprintf(stderr, "%s failed (%d)\n", names[v], runs[v].status);
                return 1;
            }
            wall[v].push_back(runs[v].wall);
            cpu[v].push_back(runs[v].cpu);
            memory[v].push_back(runs[v].peakMB);
        }
        for (int f = 1; f < 3; ++f) {
            timeRatio[f].push_back(runs[0].wall / runs[f].wall);
            cpuRatio[f].push_back(runs[0].cpu / runs[f].cpu);
        }
    }
    for (int v = 0; v < 3; ++v) {
        std::printf("figure: %s_wall %.3f s (min %.3f)\n", names[v], bench::median(wall[v]),
                    bench::minimum(wall[v]));
        std::printf("figure: %s_cpu %.3f s\n", names[v], bench::median(cpu[v]));
        std::printf("figure: %s_peak_memory %.1f MB (max %.1f)\n", names[v],
                    bench::median(memory[v]), bench::maximum(memory[v]));
        std::printf("figure: peer_cpu_during_%s %.3f s\n", names[v], bench::median(peerCpu[v]));
    }
    std::printf("ratio: mongo_stream_time_vs_pymongo %.3f\n", bench::median(timeRatio[1]));
    std::printf("ratio: mongo_stream_cpu_vs_floor %.3f\n", bench::median(cpuRatio[1]));
    std::printf("ratio: mongo_stream_time_vs_pymongo_raw %.3f\n", bench::median(timeRatio[2]));
    std::printf("ratio: mongo_stream_cpu_vs_pymongo_raw %.3f\n", bench::median(cpuRatio[2]));
    bench::printLoad("end");
    std::remove(scenario.c_str());
    return 0;
}
