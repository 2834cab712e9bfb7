// LRANGE of a 1,000,000-element list and HGETALL of a 1,000,000-field hash from the
// local redis-server, three ways, each in its own process so that its peak memory is
// its own, taking turns within each round:
//   ours:    RedisConnection::queryStream, batches of 500 (bench_redis_stream_ours);
//   peer:    redis-cli, output to /dev/null (what a user would pick);
//   floor:   hiredis reading the whole reply (bench_redis_stream_hiredis).
// Every variant speaks plain TCP on loopback with the same password. Each ratio is the
// median of the per-round ratios. Needs the VELTO_TEST_REDIS_* variables (or
// .test-servers.env in the source tree).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const long long kElements = 1000000;
const int kRounds = 5;
const char* const kList = "velto:bench:list";
const char* const kHash = "velto:bench:hash";

void loadServerEnvironment() {
    std::ifstream file(VELTO_SOURCE_DIR "/.test-servers.env");
    std::string line;
    while (std::getline(file, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos && eq > 0 && line[0] != '#') {
            setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 0);
        }
    }
}

std::string var(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

struct Measure {
    double seconds = 0;
    double megabytes = 0;
    int status = -1;
};

Measure spawnAndMeasure(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return {};
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss / 1024.0,
            WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string sibling(const std::string& self, const char* name) {
    const auto slash = self.rfind('/');
    return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + name;
}

} // namespace

int main(int, char** argv) {
    loadServerEnvironment();
    const std::string host = var("VELTO_TEST_REDIS_HOST");
    const std::string port = var("VELTO_TEST_REDIS_PORT");
    const std::string password = var("VELTO_TEST_REDIS_PASSWORD");
    if (port.empty()) {
        std::fprintf(stderr, "VELTO_TEST_REDIS_PORT is not set; run scripts/test-servers start\n");
        return 1;
    }
    char path[4096] = {0};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string self = n > 0 ? std::string(path, size_t(n)) : std::string(argv[0]);
    const std::string ours = sibling(self, "bench_redis_stream_ours");
    const std::string floor = sibling(self, "bench_redis_stream_hiredis");
    if (access(floor.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_redis_stream_hiredis is missing (libhiredis-dev)\n");
        return 1;
    }
    if (spawnAndMeasure(
            {floor, host, port, password, "prepare", kList, kHash, std::to_string(kElements)})
            .status != 0) {
        std::fprintf(stderr, "could not fill the data set\n");
        return 1;
    }
    struct Case {
        const char* name;
        const char* what;
        const char* key;
        long long rows;
    };
    const Case cases[] = {{"lrange", "lrange", kList, kElements},
                          {"hgetall", "hgetall", kHash, kElements}};
    int status = 0;
    for (const Case& c : cases) {
        std::vector<double> oursTime, oursMemory, peerTime, peerMemory, floorTime, floorMemory;
        std::vector<double> timeRatio, memoryRatio;
        const std::string command = std::string(c.what) == "lrange" ? "LRANGE" : "HGETALL";
        for (int round = 0; round < kRounds; ++round) {
            // Turns rotate so that no variant always runs on a warm or a cold server.
            Measure o, p, f;
            for (int turn = 0; turn < 3; ++turn) {
                switch ((round + turn) % 3) {
                case 0:
                    o = spawnAndMeasure(
                        {ours, host, port, password, c.what, c.key, std::to_string(c.rows)});
                    break;
                case 1: {
                    std::vector<std::string> args{"redis-cli", "-h", host,     "-p",
                                                  port,        "-a", password, "--no-auth-warning",
                                                  command,     c.key};
                    if (command == "LRANGE") {
                        args.insert(args.end(), {"0", "-1"});
                    }
                    p = spawnAndMeasure(args);
                    break;
                }
                default:
                    f = spawnAndMeasure({floor, host, port, password, c.what, c.key});
                    break;
                }
            }
            if (o.status != 0 || p.status != 0 || f.status != 0) {
                std::fprintf(stderr, "%s: a variant failed (ours %d, redis-cli %d, hiredis %d)\n",
                             c.name, o.status, p.status, f.status);
                return 1;
            }
            oursTime.push_back(o.seconds);
            oursMemory.push_back(o.megabytes);
            peerTime.push_back(p.seconds);
            peerMemory.push_back(p.megabytes);
            floorTime.push_back(f.seconds);
            floorMemory.push_back(f.megabytes);
            timeRatio.push_back(o.seconds / p.seconds);
            memoryRatio.push_back(o.megabytes / f.megabytes);
        }
        std::printf("figure: %s_ours_wall %.3f s\n", c.name, median(oursTime));
        std::printf("figure: %s_ours_peak_memory %.1f MB\n", c.name, median(oursMemory));
        std::printf("figure: %s_redis_cli_wall %.3f s\n", c.name, median(peerTime));
        std::printf("figure: %s_redis_cli_peak_memory %.1f MB\n", c.name, median(peerMemory));
        std::printf("figure: %s_hiredis_wall %.3f s\n", c.name, median(floorTime));
        std::printf("figure: %s_hiredis_peak_memory %.1f MB\n", c.name, median(floorMemory));
        std::printf("ratio: %s_time_vs_redis_cli %.3f\n", c.name, median(timeRatio));
        std::printf("ratio: %s_memory_vs_hiredis %.3f\n", c.name, median(memoryRatio));
    }
    return status;
}
