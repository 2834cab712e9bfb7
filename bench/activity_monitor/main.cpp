// The monitor tab's sessions table while the server holds 190 idle backends (the test server
// allows 200 connections) and while it holds 10, each run a process of its own, taking turns
// within each round. The driver opens the backends itself with libpq and leaves them idle; a
// run shows the tab offscreen with idle sessions listed, lets it poll every two seconds and
// sort its rows, and reports the longest gap between ticks of a 1 ms main-thread timer.
// Targets: the longest stall at 190 backends ≤ 16 ms (one frame at 60 Hz), and ≤ 1.2 × the
// longest at 10.
//
// Usage: bench_activity_monitor [ROUNDS [POLLS]]

#include "BenchSupport.h"

#include <libpq-fe.h>

#include <cstdio>
#include <sstream>
#include <string>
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
            const char* keys[] = {"application_name", nullptr};
            const char* values[] = {"velto_bench_idle", nullptr};
            PGconn* c = PQconnectdbParams(keys, values, 1);
            if (PQstatus(c) != CONNECTION_OK) {
                std::fprintf(stderr, "backend %zu: %s", m_connections.size() + 1,
                             PQerrorMessage(c));
                PQfinish(c);
                return false;
            }
            m_connections.push_back(c);
        }
        return true;
    }

private:
    std::vector<PGconn*> m_connections;
};

struct Sample {
    double longest = 0;
    double longestCpu = 0; ///< the main thread's CPU time within the longest gap
    double mostCpu = 0;    ///< the most CPU time between two ticks
    double rows = 0;
    double polls = 0;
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
    bench::loadServerEnvironment();
    if (!bench::usePostgresTestServer()) {
        return 1;
    }
    constexpr int variants = 2;
    const int sizes[variants] = {10, 190};
    Backends backends;
    std::vector<double> longest[variants];
    std::vector<double> longestCpu[variants];
    std::vector<double> mostCpu[variants];
    bench::printLoad("before");
    for (int round = 0; round < rounds; ++round) {
        for (int v : bench::turnOrder(variants, round)) {
            if (!backends.resize(size_t(sizes[v]))) {
                return 1;
            }
            const Sample got = runOnce(sizes[v], polls);
            if (!got.ok) {
                return 1;
            }
            longest[v].push_back(got.longest);
            longestCpu[v].push_back(got.longestCpu);
            mostCpu[v].push_back(got.mostCpu);
            std::fprintf(stderr,
                         "round %d: %d backends, %g rows, longest stall %.3f ms (cpu %.3f ms), "
                         "most cpu between ticks %.3f ms\n",
                         round, sizes[v], got.rows, got.longest, got.longestCpu, got.mostCpu);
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
    }
    // The ratio compares each size's typical worst run, so one preempted tick on a shared
    // machine does not decide it.
    std::printf("ratio: longest_stall_190_over_16ms %.3f\n", bench::maximum(longest[1]) / 16.0);
    std::printf("ratio: longest_stall_190_over_10 %.3f\n",
                bench::median(longest[1]) / bench::median(longest[0]));
    return 0;
}
