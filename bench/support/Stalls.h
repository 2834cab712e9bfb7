#pragma once

// Main-thread stalls and what the main thread itself did inside them, for every benchmark
// that holds a main thread to a frame. On a shared machine a gap can be the scheduler's: the
// thread was ready and waited for a core while others ran. So each gap is kept with the main
// thread's own CPU time inside it (and, where the kernel keeps scheduler statistics, how long
// it waited for a core), and a stall target is judged on the gaps on a quiet machine but on
// the main thread's CPU inside them on a loaded one, and the report says which. No Qt: a Qt
// benchmark calls GapMeter::tick from a timer of its own, a driver samples another process's
// main thread with threadTimes.

#include "BenchSupport.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

/// A frame: the budget of one main-thread stall.
constexpr double kFrameMs = 16;

/// A thread's time on a CPU, and its time ready to run but waiting for one, in nanoseconds.
struct ThreadTimes {
    int64_t ran = 0;
    int64_t waited = -1; ///< -1 when the kernel keeps no scheduler statistics
};

/// "ran waited slices" from a schedstat file already open; nullopt when it can't be read.
inline std::optional<ThreadTimes> readSchedstat(int fd) {
    char text[128];
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) {
        return std::nullopt;
    }
    text[n] = '\0';
    long long ran = 0, waited = 0;
    if (std::sscanf(text, "%lld %lld", &ran, &waited) != 2) {
        return std::nullopt;
    }
    return ThreadTimes{ran, waited};
}

/// The calling thread's times: its CPU clock, which is exact up to the call, and the wait
/// from its schedstat file, which stays open for the thread's life so that a timer asking
/// every millisecond costs one read.
inline ThreadTimes ownThreadTimes() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    ThreadTimes times{int64_t(t.tv_sec) * 1000000000 + t.tv_nsec, -1};
    thread_local const int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (const auto read = readSchedstat(fd)) {
            times.waited = read->waited;
        }
    }
    return times;
}

/// Thread `tid` of process `pid` (the main thread when they are equal); nullopt once it is
/// gone or can't be read. Another process's thread clock can't be read, so its CPU time
/// comes from schedstat, which lags by up to a scheduler tick while the thread runs.
inline std::optional<ThreadTimes> threadTimes(pid_t pid, pid_t tid) {
    const std::string path =
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    const auto times = readSchedstat(fd);
    close(fd);
    return times;
}

/// One gap in the main thread's answers: how long it was, what the main thread ran inside it,
/// and how long the main thread waited for a core inside it (-1: not known).
struct Gap {
    double ms = 0;
    double cpuMs = 0;
    double waitedMs = -1;
};

/// The gap of `ms` between two samples of the main thread's times.
inline Gap gapBetween(double ms, const ThreadTimes& before, const ThreadTimes& after) {
    Gap gap;
    gap.ms = ms;
    gap.cpuMs = double(after.ran - before.ran) / 1e6;
    if (before.waited >= 0 && after.waited >= 0) {
        gap.waitedMs = double(after.waited - before.waited) / 1e6;
    }
    return gap;
}

/// The gaps of one run: the longest (with its own CPU), the one in which the main thread ran
/// longest, and how many were longer than a frame.
struct Stalls {
    Gap longest;
    Gap busiest;
    int overFrame = 0;

    void add(const Gap& gap) {
        if (gap.ms > longest.ms) {
            longest = gap;
        }
        if (gap.cpuMs > busiest.cpuMs) {
            busiest = gap;
        }
        overFrame += gap.ms > kFrameMs ? 1 : 0;
    }
};

/// The gaps between calls of tick() on one thread, from start() on: call tick() from a timer
/// that fires every millisecond on the thread watched.
class GapMeter {
public:
    void start() {
        m_stalls = {};
        m_last = now();
        m_lastTimes = ownThreadTimes();
    }
    void tick() {
        const int64_t at = now();
        const ThreadTimes times = ownThreadTimes();
        m_stalls.add(gapBetween(double(at - m_last) / 1e6, m_lastTimes, times));
        m_last = at;
        m_lastTimes = times;
    }
    const Stalls& stalls() const { return m_stalls; }

private:
    static int64_t now() {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
    Stalls m_stalls;
    int64_t m_last = 0;
    ThreadTimes m_lastTimes;
};

/// A child's stalls as `result:` lines for its driver: PREFIX_ms, PREFIX_cpu_ms and
/// PREFIX_waited_ms (the longest gap), PREFIX_busiest_ms and PREFIX_busiest_cpu_ms (the gap
/// with the most main-thread CPU), PREFIX_over_16ms.
inline void printStallResults(const std::string& prefix, const Stalls& s) {
    const char* p = prefix.c_str();
    std::printf("result: %s_ms %.3f\nresult: %s_cpu_ms %.3f\nresult: %s_waited_ms %.3f\n"
                "result: %s_busiest_ms %.3f\nresult: %s_busiest_cpu_ms %.3f\n"
                "result: %s_over_16ms %d\n",
                p, s.longest.ms, p, s.longest.cpuMs, p, s.longest.waitedMs, p, s.busiest.ms, p,
                s.busiest.cpuMs, p, s.overFrame);
}

/// The stalls a child printed with printStallResults; nullopt when a line is missing.
inline std::optional<Stalls> stallResults(const std::map<std::string, double>& results,
                                          const std::string& prefix) {
    const char* keys[] = {"_ms",         "_cpu_ms",         "_waited_ms",
                          "_busiest_ms", "_busiest_cpu_ms", "_over_16ms"};
    double v[6];
    for (int i = 0; i < 6; ++i) {
        const auto found = results.find(prefix + keys[i]);
        if (found == results.end()) {
            return std::nullopt;
        }
        v[i] = found->second;
    }
    Stalls s;
    s.longest = {v[0], v[1], v[2]};
    s.busiest = {v[3], v[4], -1};
    s.overFrame = int(v[5]);
    return s;
}

/// The machine counts as loaded when its 1-minute load average, at any printLoad of the run
/// or now, reached half its cores: from there on other programs' threads take cores from
/// the main thread in bursts, and a gap says more about them than about us.
struct MachineLoad {
    double highest = 0;
    long cores = 1;
    bool loaded() const { return highest >= double(cores) / 2; }
};

inline MachineLoad machineLoad() {
    return {std::max(highestLoadAverage(), oneMinuteLoad()),
            std::max(1L, sysconf(_SC_NPROCESSORS_ONLN))};
}

/// "12.3 ms (its main-thread CPU 4.5 ms, waited for a core 7.0 ms, off the CPU else 0.8 ms)":
/// the last part is the main thread's other waits (on a lock, another thread, the disk or
/// another process), which the CPU figure leaves out.
inline std::string describeGap(const Gap& gap) {
    char text[200];
    if (gap.waitedMs >= 0) {
        std::snprintf(text, sizeof text,
                      "%.1f ms (its main-thread CPU %.1f ms, waited for a core %.1f ms, off the "
                      "CPU else %.1f ms)",
                      gap.ms, gap.cpuMs, gap.waitedMs,
                      std::max(0.0, gap.ms - gap.cpuMs - gap.waitedMs));
    } else {
        std::snprintf(text, sizeof text, "%.1f ms (its main-thread CPU %.1f ms)", gap.ms,
                      gap.cpuMs);
    }
    return text;
}

/// Prints the rounds' stalls as figures: each round's longest gap with its own main-thread
/// CPU, their medians, and the most main-thread CPU inside any one gap.
inline void printStallFigures(const std::string& figure, const std::vector<Stalls>& rounds) {
    std::vector<double> walls, ownCPU, busiest;
    std::string each;
    for (const Stalls& s : rounds) {
        walls.push_back(s.longest.ms);
        ownCPU.push_back(s.longest.cpuMs);
        busiest.push_back(s.busiest.cpuMs);
        each += (each.empty() ? "" : "; ") + describeGap(s.longest);
    }
    std::printf("figure: %s_each_round %s\n", figure.c_str(), each.c_str());
    std::printf("figure: %s %.1f ms (median; worst %.1f ms), its main-thread CPU %.1f ms "
                "(median; worst %.1f ms)\n",
                figure.c_str(), median(walls), maximum(walls), median(ownCPU), maximum(ownCPU));
    std::printf("figure: %s_busiest_cpu %.1f ms (median; worst %.1f ms; the most main-thread "
                "CPU inside one gap)\n",
                figure.c_str(), median(busiest), maximum(busiest));
}

/// printStallFigures, then the target's line `ratio: RATIO value` against a frame: judged on
/// the longest gaps on a quiet machine and on the busiest gaps' main-thread CPU on a loaded
/// one, saying which and giving the other beside it.
inline void printStallTarget(const std::string& figure, const std::string& ratio,
                             const std::vector<Stalls>& rounds) {
    printStallFigures(figure, rounds);
    std::vector<double> walls, busiest;
    for (const Stalls& s : rounds) {
        walls.push_back(s.longest.ms);
        busiest.push_back(s.busiest.cpuMs);
    }
    const MachineLoad load = machineLoad();
    const double wallRatio = median(walls) / kFrameMs;
    const double cpuRatio = median(busiest) / kFrameMs;
    if (load.loaded()) {
        std::printf("ratio: %s %.3f (judged on the main thread's CPU inside its busiest gap: "
                    "the machine is loaded, load %.1f on %ld cores; on the gaps %.3f)\n",
                    ratio.c_str(), cpuRatio, load.highest, load.cores, wallRatio);
    } else {
        std::printf("ratio: %s %.3f (judged on the gaps: load %.1f on %ld cores; on the main "
                    "thread's CPU %.3f)\n",
                    ratio.c_str(), wallRatio, load.highest, load.cores, cpuRatio);
    }
    std::fflush(stdout);
}

} // namespace bench
