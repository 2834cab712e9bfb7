#pragma once

// What every benchmark driver shares, with no Qt: the test servers' variables, running one
// variant as a process of its own and measuring it, medians, size arguments and the machine's
// load. A driver links only this and what it needs to set its data up, so that its own heap
// never lands in a child's figures.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

inline bool hasTestVariables() {
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "VELTO_TEST_", 11) == 0) {
            return true;
        }
    }
    return false;
}

inline std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// .test-servers.env at the source tree's root: the root this program was built from, else the
// first folder above the program or the working folder that holds one.
inline std::optional<std::string> findServerEnvironment() {
    auto exists = [](const std::string& p) { return access(p.c_str(), R_OK) == 0; };
#ifdef VELTO_SOURCE_DIR
    if (exists(VELTO_SOURCE_DIR "/.test-servers.env")) {
        return std::string(VELTO_SOURCE_DIR "/.test-servers.env");
    }
#endif
    std::vector<std::string> starts;
    char path[4096] = {0};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
        starts.push_back(directoryOf(std::string(path, size_t(n))));
    }
    if (getcwd(path, sizeof path)) {
        starts.emplace_back(path);
    }
    for (std::string dir : starts) {
        for (;;) {
            if (exists(dir + "/.test-servers.env")) {
                return dir + "/.test-servers.env";
            }
            if (dir == "/") {
                break;
            }
            dir = directoryOf(dir);
        }
    }
    return std::nullopt;
}

// VELTO_TEST_* already in the environment win; otherwise they come from .test-servers.env.
inline void loadServerEnvironment() {
    if (hasTestVariables()) {
        return;
    }
    const auto file = findServerEnvironment();
    if (!file) {
        return;
    }
    std::ifstream in(*file);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos || eq == 0) {
            continue;
        }
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        setenv(line.substr(0, eq).c_str(), value.c_str(), 0);
    }
}

// Points libpq's PG* variables at the PostgreSQL test server with TLS off, for this process
// and every variant it spawns: one set of transport settings for all. False when the
// server's variables are missing.
inline bool usePostgresTestServer() {
    if (env("VELTO_TEST_PG_PORT").empty()) {
        std::fprintf(stderr, "VELTO_TEST_PG_* is not set; run scripts/test-servers start\n");
        return false;
    }
    setenv("PGHOST", env("VELTO_TEST_PG_HOST").c_str(), 1);
    setenv("PGPORT", env("VELTO_TEST_PG_PORT").c_str(), 1);
    setenv("PGUSER", env("VELTO_TEST_PG_USER").c_str(), 1);
    setenv("PGPASSWORD", env("VELTO_TEST_PG_PASSWORD").c_str(), 1);
    setenv("PGDATABASE", env("VELTO_TEST_PG_DATABASE").c_str(), 1);
    setenv("PGSSLMODE", "disable", 1);
    setenv("PGGSSENCMODE", "disable", 1);
    unsetenv("PGSERVICE");
    return true;
}

// The path of this program, for spawning its siblings from the same folder.
inline std::string selfDirectory() {
    char path[4096] = {0};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? directoryOf(std::string(path, size_t(n))) : ".";
}

/// CLOCK_MONOTONIC (std::chrono::steady_clock's clock) in nanoseconds: the same clock in
/// every process, so a child can say when something happened in the driver's terms.
inline int64_t monotonicNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Run {
    int64_t startedNs = 0; ///< monotonicNanoseconds() just before the spawn
    double wall = 0;       ///< seconds from spawn to exit
    double cpu = 0;        ///< the child's user + system seconds
    double peakMB = 0;     ///< the child's resident high-water mark
    int status = -1;       ///< exit code, or -1 when it did not exit normally
    int signal = 0;        ///< the signal that ended it, when one did
    std::string output;    ///< what it wrote to standard output, when captured
    long minorFaults = 0;  ///< page faults served without I/O
};

inline double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) * 1e-6;
}

inline double millis(long long nanos) {
    return double(nanos) / 1e6;
}

// The calling thread's own CPU time: what of a main-thread stall was its own work, whatever
// the machine's load.
inline long long threadCpuNanos() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (long long)t.tv_sec * 1'000'000'000 + t.tv_nsec;
}

// Runs a program to its end; standard output is captured, written to `outputPath` or goes to
// /dev/null. The child's high-water mark starts from the spawning process's (Linux carries it
// over the exec), so a driver keeps its own memory small.
inline Run spawn(const std::vector<std::string>& args, bool capture = false,
                 const std::string& outputPath = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) {
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return {};
        }
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    } else if (!outputPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    Run run;
    const auto start = std::chrono::steady_clock::now();
    run.startedNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (capture) {
        close(fds[1]);
    }
    if (rc != 0) {
        if (capture) {
            close(fds[0]);
        }
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(rc));
        return run;
    }
    if (capture) {
        char buf[4096];
        ssize_t got = 0;
        while ((got = read(fds[0], buf, sizeof buf)) != 0) {
            if (got > 0) {
                run.output.append(buf, size_t(got));
            } else if (errno != EINTR) {
                break;
            }
        }
        close(fds[0]);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const auto end = std::chrono::steady_clock::now();
    run.wall = std::chrono::duration<double>(end - start).count();
    run.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.peakMB = double(usage.ru_maxrss) / 1024.0;
    run.minorFaults = usage.ru_minflt;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return run;
}

// This process's peak resident memory (VmHWM) in kilobytes; 0 when it cannot be read. A child
// reports it as its own figure.
inline long highWaterKilobytes() {
    FILE* f = std::fopen("/proc/self/status", "r");
    long kb = 0;
    char line[256];
    while (f && std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "VmHWM: %ld", &kb) == 1) {
            break;
        }
    }
    if (f) {
        std::fclose(f);
    }
    return kb;
}

// The `key value` lines a child wrote; a child reports its own figures this way.
inline std::map<std::string, double> results(const std::string& output) {
    std::map<std::string, double> out;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag, key;
        double value = 0;
        if (words >> tag >> key >> value && tag == "result:") {
            out[key] = value;
        }
    }
    return out;
}

inline double median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double minimum(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

inline double maximum(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// Positional argument `index` as a positive count, else the default.
inline long long countArgument(int argc, char** argv, int index, long long fallback) {
    if (argc > index) {
        char* end = nullptr;
        const long long v = std::strtoll(argv[index], &end, 10);
        if (end && *end == '\0' && v > 0) {
            return v;
        }
        std::fprintf(stderr, "ignoring argument %s: not a positive count\n", argv[index]);
    }
    return fallback;
}

// The load averages, printed with the figures: the machines that run this are shared.
inline std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

/// The 1-minute load average; 0 when it cannot be read.
inline double oneMinuteLoad() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

/// The highest 1-minute load average printLoad has printed in this process.
inline double& highestLoadAverage() {
    static double highest = 0;
    return highest;
}

inline void printLoad(const char* when) {
    const std::string load = loadAverage();
    highestLoadAverage() = std::max(highestLoadAverage(), std::atof(load.c_str()));
    std::printf("load (%s): %s\n", when, load.c_str());
    std::fflush(stdout);
}

// Rotates the order in which the variants of a round run, so no variant always comes first.
inline std::vector<int> turnOrder(int variants, int round) {
    std::vector<int> order;
    for (int k = 0; k < variants; ++k) {
        order.push_back((k + round) % variants);
    }
    return order;
}

} // namespace bench
