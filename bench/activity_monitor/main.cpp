// The monitor tab's sessions table while the server holds 190 idle backends and while it
// holds 10, each run a process of its own, taking turns within each round. The server is the
// bench's own (scripts/test-servers private, with room for 300 connections), so the 190
// backends take no connections from the shared test server. The driver opens the backends
// itself with libpq and leaves them idle, but replaces one every 700 ms, so each poll sees
// sessions leave and arrive; a run shows the tab offscreen with idle sessions
// listed, lets it poll every two seconds, and reports the longest gap between ticks of a 1 ms
// main-thread timer, and the main thread's CPU time per poll.
// Targets: the longest stall at 190 backends ≤ 16 ms (one frame at 60 Hz), ≤ 1.2 × the
// longest at 10, and a poll's main-thread CPU time at 10 backends ≤ 2 ms.
//
// Usage: bench_activity_monitor [ROUNDS [POLLS]]

#include "BenchSupport.h"

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Idle backends, opened and closed as the variants need them.
class Backends {
public:
    ~Backends() { resize(0); }

    bool resize(size_t count) {
        while (m_connections.size() > count) {
            PQfinish(m_connections.back());
            m_connections.pop_back();
        }
        while (m_connections.size() < count) {
            PGconn* c = open();
            if (!c) {
                return false;
            }
            m_connections.push_back(c);
        }
        return true;
    }

    /// One session comes and the oldest goes, so a poll sees rows arrive and leave; the
    /// new one opens first, so the server never lists fewer than the count.
    void churn() {
        if (m_connections.empty()) {
            return;
        }
        if (PGconn* c = open()) {
            PQfinish(m_connections.front());
            m_connections.erase(m_connections.begin());
            m_connections.push_back(c);
        }
    }

private:
    PGconn* open() const {
        const char* keys[] = {"application_name", nullptr};
        const char* values[] = {"velto_bench_idle", nullptr};
        PGconn* c = PQconnectdbParams(keys, values, 1);
        if (PQstatus(c) != CONNECTION_OK) {
            std::fprintf(stderr, "backend %zu: %s", m_connections.size() + 1, PQerrorMessage(c));
            PQfinish(c);
            return nullptr;
        }
        return c;
    }

    std::vector<PGconn*> m_connections;
};

// A PostgreSQL server of the bench's own in a temporary folder, stopped and removed with the
// object; its settings go into the PG* variables the runs inherit.
class PrivateServer {
public:
    PrivateServer() {
        char pattern[] = "/tmp/velto-bench-monitor.XXXXXX";
        if (!mkdtemp(pattern)) {
            std::perror("mkdtemp");
            return;
        }
        m_dir = pattern;
        setenv("VELTO_TEST_PG_MAX_CONNECTIONS", "300", 1);
        const auto start = bench::spawn({kScript, "private", "postgres", m_dir}, true);
        if (start.status != 0) {
            std::fprintf(stderr, "the private server did not start:\n%s", start.output.c_str());
            return;
        }
        std::ifstream in(m_dir + "/env");
        std::string line;
        while (std::getline(in, line)) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos && eq > 0) {
                setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
            }
        }
        m_started = bench::usePostgresTestServer();
    }
    ~PrivateServer() {
        if (m_dir.empty()) {
            return;
        }
        bench::spawn({kScript, "stop-private", "postgres", m_dir});
        bench::spawn({"rm", "-rf", m_dir});
    }
    bool started() const { return m_started; }

private:
    static constexpr const char* kScript = VELTO_SOURCE_DIR "/scripts/test-servers";
    std::string m_dir;
    bool m_started = false;
};

struct Sample {
    double longest = 0;
    double longestCpu = 0; ///< the main thread's CPU time within the longest gap
    double mostCpu = 0;    ///< the most CPU time between two ticks
    double rows = 0;
    double polls = 0;
    double cpuPerPoll = 0; ///< the main thread's CPU time per poll, no timer ticking
    bool ok = false;
};

Sample runOnce(int backends, int polls) {
    const auto run = bench::spawn({bench::selfDirectory() + "/bench_activity_monitor_run",
                                   std::to_string(backends), std::to_string(polls)},
                                  true);
    const auto got = bench::results(run.output);
    Sample s;
    s.longest = got.count("longest_stall_ms") ? got.at("longest_stall_ms") : 0;
    s.longestCpu = got.count("longest_stall_cpu_ms") ? got.at("longest_stall_cpu_ms") : 0;
    s.mostCpu = got.count("most_cpu_between_ticks_ms") ? got.at("most_cpu_between_ticks_ms") : 0;
    s.rows = got.count("rows") ? got.at("rows") : 0;
    s.polls = got.count("polls") ? got.at("polls") : 0;
    s.cpuPerPoll = got.count("cpu_per_poll_ms") ? got.at("cpu_per_poll_ms") : 0;
    s.ok = run.status == 0 && s.polls >= polls && s.rows >= backends;
    if (!s.ok) {
        std::fprintf(stderr, "run over %d backends: status %d, %g rows, %g polls\n", backends,
                     run.status, s.rows, s.polls);
    }
    return s;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = int(bench::countArgument(argc, argv, 1, 5));
    const int polls = int(bench::countArgument(argc, argv, 2, 5));
    const PrivateServer server;
    if (!server.started()) {
        return 1;
    }
    constexpr int variants = 2;
    const int sizes[variants] = {10, 190};
    Backends backends;
    std::vector<double> longest[variants];
    std::vector<double> longestCpu[variants];
    std::vector<double> mostCpu[variants];
    std::vector<double> cpuPerPoll[variants];
    bench::printLoad("before");
    for (int round = 0; round < rounds; ++round) {
        for (int v : bench::turnOrder(variants, round)) {
            if (!backends.resize(size_t(sizes[v]))) {
                return 1;
            }
            // Meanwhile a session comes and one goes every 700 ms, as on a busy server.
            std::atomic<bool> running{true};
            std::thread churner([&] {
                while (running) {
                    for (int i = 0; i < 7 && running; ++i) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                    if (running) {
                        backends.churn();
                    }
                }
            });
            const Sample got = runOnce(sizes[v], polls);
            running = false;
            churner.join();
            if (!got.ok) {
                return 1;
            }
            longest[v].push_back(got.longest);
            longestCpu[v].push_back(got.longestCpu);
            mostCpu[v].push_back(got.mostCpu);
            cpuPerPoll[v].push_back(got.cpuPerPoll);
            std::fprintf(stderr,
                         "round %d: %d backends, %g rows, longest stall %.3f ms (cpu %.3f ms), "
                         "most cpu between ticks %.3f ms, cpu per poll %.3f ms, load %s\n",
                         round, sizes[v], got.rows, got.longest, got.longestCpu, got.mostCpu,
                         got.cpuPerPoll, bench::loadAverage().c_str());
        }
    }
    bench::printLoad("after");
    const char* names[] = {"10", "190"};
    for (int v = 0; v < variants; ++v) {
        std::printf("figure: longest_stall_%s %.3f ms (max over %d runs)\n", names[v],
                    bench::maximum(longest[v]), rounds);
        std::printf("figure: longest_stall_median_run_%s %.3f ms\n", names[v],
                    bench::median(longest[v]));
        std::printf("figure: longest_stall_cpu_median_run_%s %.3f ms\n", names[v],
                    bench::median(longestCpu[v]));
        std::printf("figure: most_cpu_between_ticks_%s %.3f ms (max over %d runs)\n", names[v],
                    bench::maximum(mostCpu[v]), rounds);
        std::printf("figure: cpu_per_poll_%s %.3f ms (median run; max %.3f)\n", names[v],
                    bench::median(cpuPerPoll[v]), bench::maximum(cpuPerPoll[v]));
    }
    // The ratio compares each size's typical worst run, so one preempted tick on a shared
    // machine does not decide it.
    std::printf("ratio: longest_stall_190_over_16ms %.3f\n", bench::maximum(longest[1]) / 16.0);
    std::printf("ratio: longest_stall_190_over_10 %.3f\n",
                bench::median(longest[1]) / bench::median(longest[0]));
    std::printf("ratio: poll_cpu_10_vs_2ms %.3f\n", bench::maximum(cpuPerPoll[0]) / 2.0);
    return 0;
}
