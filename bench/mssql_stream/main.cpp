// A stream of 1,000,000 rows (int, nvarchar, int, bit) from the scripted TDS peer, two
// ways, each in its own process, taking turns within each round:
//   ours:  MSSQLConnection::queryStream, batches of 500 counted and dropped
//          (bench_mssql_stream_ours);
//   floor: FreeTDS's tsql running the same batch, its output to /dev/null.
// Both speak TDS 7.4 over plain TCP on loopback to one peer process (peer.py), which
// builds the rows once and serves each run with one socket write; its CPU time during
// each run is printed beside the variant's, to show it is not what either side waits on.
// Each ratio is the median of the per-round ratios.
//   bench_mssql_stream [ROWS] [ROUNDS]

#include "BenchSupport.h"
#include "ScriptedPeer.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const long long rows = bench::countArgument(argc, argv, 1, 1000000);
    const int rounds = int(bench::countArgument(argc, argv, 2, 7));
    const std::string dir = bench::selfDirectory();
    const std::string scenario = "/tmp/velto-bench-mssql-" + std::to_string(getpid()) + ".json";
    const std::string input = "/tmp/velto-bench-mssql-" + std::to_string(getpid()) + ".sql";
    std::ofstream(scenario) << R"({"encryption": 2, "password": "secret"})";
    std::ofstream(input) << "SELECT bench rows\ngo\nexit\n";
    bench::ScriptedPeer peer({"python3", PEER_SCRIPT, scenario, std::to_string(rows)});
    if (peer.port() == 0) {
        std::fprintf(stderr, "the TDS peer did not start\n");
        return 1;
    }
    const std::string port = std::to_string(peer.port());
    setenv("TDSVER", "7.4", 1);
    const std::vector<std::vector<std::string>> commands{
        {dir + "/bench_mssql_stream_ours", port, std::to_string(rows)},
        {"sh", "-c", "exec tsql -H 127.0.0.1 -p " + port + " -U sa -P secret < " + input}};
    const char* names[2] = {"ours", "tsql"};
    // One unmeasured run each: the peer packs its reply for each packet size once.
    for (const auto& command : commands) {
        if (bench::spawn(command).status != 0) {
            std::fprintf(stderr, "%s failed in the warm-up run\n", command[0].c_str());
            return 1;
        }
    }
    bench::printLoad("start");
    std::vector<double> wall[2], cpu[2], memory[2], peerCpu[2], timeRatio, cpuRatio;
    for (int round = 0; round < rounds; ++round) {
        bench::Run runs[2];
        for (int v : bench::turnOrder(2, round)) {
            const double before = peer.cpuSeconds();
            runs[v] = bench::spawn(commands[size_t(v)]);
            peerCpu[v].push_back(peer.cpuSeconds() - before);
        }
        for (int v = 0; v < 2; ++v) {
            if (runs[v].status != 0) {
                std::fprintf(stderr, "%s failed (%d)\n", names[v], runs[v].status);
                return 1;
            }
            wall[v].push_back(runs[v].wall);
            cpu[v].push_back(runs[v].cpu);
            memory[v].push_back(runs[v].peakMB);
        }
        timeRatio.push_back(runs[0].wall / runs[1].wall);
        cpuRatio.push_back(runs[0].cpu / runs[1].cpu);
    }
    for (int v = 0; v < 2; ++v) {
        std::printf("figure: %s_wall %.3f s (min %.3f)\n", names[v], bench::median(wall[v]),
                    bench::minimum(wall[v]));
        std::printf("figure: %s_cpu %.3f s\n", names[v], bench::median(cpu[v]));
        std::printf("figure: %s_peak_memory %.1f MB (max %.1f)\n", names[v],
                    bench::median(memory[v]), bench::maximum(memory[v]));
        std::printf("figure: peer_cpu_during_%s %.3f s\n", names[v], bench::median(peerCpu[v]));
    }
    std::printf("ratio: mssql_stream_time_vs_tsql %.3f\n", bench::median(timeRatio));
    std::printf("ratio: mssql_stream_cpu_vs_floor %.3f\n", bench::median(cpuRatio));
    bench::printLoad("end");
    std::remove(scenario.c_str());
    std::remove(input.c_str());
    return 0;
}
