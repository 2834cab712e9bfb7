// Commits EDITS pending edits (1,000 by default) of a table tab, review sheet included, on
// PostgreSQL and on MariaDB, against the same statements (literals bound in, as the review
// shows them) run as a script in one transaction by `psql -X -1 -f` and by `mariadb`; each
// a process of its own, taking turns in each round. The table is reset before every run.
// Ours reports the time from the sheet's opening to the commit's end, and the longest
// main-thread stall from the edits on (their value checks' answers, the sheet opened once
// they have all answered, the commit) until the page has reloaded; the checks' time is a
// figure of its own. The clients' figure is their whole process (start, connect, script,
// exit). A run of each client with an empty script is measured
// too, so the connect-and-exit share of their figure can be read off.
//
// Usage: bench_table_commit [EDITS [ROUNDS]]. Reads .test-servers.env itself.

#include "BenchSupport.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char* const kTable = "velto_bench_commit";

struct Engine {
    const char* name;
    std::vector<std::string> client; ///< the client with its connection settings
};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool runSQL(const Engine& engine, const std::string& sql) {
    const std::vector<std::string> args =
        engine.name == std::string("pg")
            ? with(engine.client, {"-q", "-v", "ON_ERROR_STOP=1", "-c", sql})
            : with(engine.client, {"-e", sql});
    const bench::Run run = bench::spawn(args);
    if (run.status != 0) {
        std::fprintf(stderr, "%s: setup failed: %s\n", engine.name, sql.c_str());
        return false;
    }
    return true;
}

std::string reset(bool postgres, long long rows) {
    const std::string t = kTable;
    if (postgres) {
        return "SET client_min_messages = warning; CREATE TABLE IF NOT EXISTS " + t +
               " (id int PRIMARY KEY, name text NOT NULL, qty int); TRUNCATE " + t +
               "; INSERT INTO " + t + " SELECT g, 'name ' || g, g % 100 FROM generate_series(1, " +
               std::to_string(rows) + ") g";
    }
    return "CREATE TABLE IF NOT EXISTS " + t +
           " (id int PRIMARY KEY, name varchar(100) NOT NULL, qty int); TRUNCATE " + t +
           "; INSERT INTO " + t + " SELECT seq, concat('name ', seq), seq % 100 FROM seq_1_to_" +
           std::to_string(rows);
}

} // namespace

int main(int argc, char** argv) {
    bench::loadServerEnvironment();
    const long long edits = bench::countArgument(argc, argv, 1, 1000);
    const int rounds = int(bench::countArgument(argc, argv, 2, 7));
    if (!bench::usePostgresTestServer() || bench::env("VELTO_TEST_MARIADB_PORT").empty()) {
        std::fprintf(stderr, "the PostgreSQL and MariaDB test servers' variables are needed\n");
        return 1;
    }
    // Keeps the password off the client's command line.
    setenv("MYSQL_PWD", bench::env("VELTO_TEST_MARIADB_PASSWORD").c_str(), 1);
    const std::string dir = bench::selfDirectory();
    const std::vector<Engine> engines = {
        {"pg", {"psql", "-X"}},
        {"mysql",
         {"mariadb", "--no-defaults", "--skip-ssl", "-h", bench::env("VELTO_TEST_MARIADB_HOST"),
          "-P", bench::env("VELTO_TEST_MARIADB_PORT"), "-u", bench::env("VELTO_TEST_MARIADB_USER"),
          bench::env("VELTO_TEST_MARIADB_DATABASE")}},
    };

    bench::printLoad("start");
    std::printf("figure: edits %lld cell edits, %d rounds\n", edits, rounds);
    for (const Engine& engine : engines) {
        const bool postgres = engine.name == std::string("pg");
        if (!runSQL(engine, reset(postgres, edits))) {
            return 1;
        }
        const std::string script = "/tmp/velto_bench_commit_" + std::string(engine.name) + "_" +
                                   std::to_string(getpid()) + ".sql";
        const std::string empty = script + ".empty";
        const bench::Run written = bench::spawn({dir + "/bench_table_commit_ours", engine.name,
                                                 "script", std::to_string(edits), script});
        if (written.status != 0) {
            std::fprintf(stderr, "%s: the script was not written\n", engine.name);
            return 1;
        }
        if (!postgres) {
            // psql's -1 frames the script itself; the mariadb client gets the same frame written.
            std::ifstream in(script);
            const std::string body((std::istreambuf_iterator<char>(in)), {});
            std::ofstream(script) << "START TRANSACTION;\n" << body << "COMMIT;\n";
        }
        std::ofstream(empty) << "";
        auto clientRun = [&](const std::string& file) {
            return postgres ? with(engine.client, {"-q", "-v", "ON_ERROR_STOP=1", "-1", "-f", file})
                            : with(engine.client, {"-e", "source " + file});
        };
        const std::vector<std::vector<std::string>> commands = {
            {dir + "/bench_table_commit_ours", engine.name, "commit", std::to_string(edits)},
            clientRun(script),
            clientRun(empty),
        };
        std::vector<double> ours, stalls, reviews, editing, checks, client, connectOnly, ratio,
            ratioNet;
        for (int round = 0; round < rounds; ++round) {
            bench::Run runs[3];
            for (int v : bench::turnOrder(3, round)) {
                if (v != 2 && !runSQL(engine, reset(postgres, edits))) {
                    return 1;
                }
                runs[v] = bench::spawn(commands[size_t(v)], v == 0);
                if (runs[v].status != 0) {
                    std::fprintf(stderr, "%s: variant %d failed in round %d (status %d)\n",
                                 engine.name, v, round, runs[v].status);
                    return 1;
                }
            }
            const auto reported = bench::results(runs[0].output);
            const double total = reported.count("total_ms") ? reported.at("total_ms") / 1000 : 0;
            ours.push_back(total);
            stalls.push_back(reported.count("longest_stall_ms") ? reported.at("longest_stall_ms")
                                                                : 0);
            reviews.push_back(reported.count("review_ms") ? reported.at("review_ms") : 0);
            editing.push_back(reported.count("edits_ms") ? reported.at("edits_ms") : 0);
            checks.push_back(reported.count("checks_ms") ? reported.at("checks_ms") : 0);
            client.push_back(runs[1].wall);
            connectOnly.push_back(runs[2].wall);
            ratio.push_back(total / runs[1].wall);
            ratioNet.push_back(total / std::max(1e-6, runs[1].wall - runs[2].wall));
            std::fprintf(stderr,
                         "%s round %d: ours %.3f s (review %.1f ms, stall %.1f ms), client %.3f s, "
                         "client empty %.3f s\n",
                         engine.name, round, total, reviews.back(), stalls.back(), runs[1].wall,
                         runs[2].wall);
        }
        std::remove(script.c_str());
        std::remove(empty.c_str());
        const char* n = engine.name;
        std::printf("figure: %s_ours_review_and_commit %.3f s (median; range %.3f-%.3f)\n", n,
                    bench::median(ours), bench::minimum(ours), bench::maximum(ours));
        std::printf("figure: %s_ours_review_open %.1f ms (median)\n", n, bench::median(reviews));
        std::printf("figure: %s_ours_making_the_edits %.1f ms (median)\n", n,
                    bench::median(editing));
        std::printf("figure: %s_ours_value_checks_after_the_edits %.1f ms (median)\n", n,
                    bench::median(checks));
        std::printf("figure: %s_client_script %.3f s (median; range %.3f-%.3f)\n", n,
                    bench::median(client), bench::minimum(client), bench::maximum(client));
        std::printf("figure: %s_client_empty_script %.3f s (median)\n", n,
                    bench::median(connectOnly));
        std::printf("figure: %s_longest_main_thread_stall %.1f ms (median; max %.1f)\n", n,
                    bench::median(stalls), bench::maximum(stalls));
        std::printf("ratio: %s_commit_vs_client %.3f\n", n, bench::median(ratio));
        std::printf("ratio: %s_commit_vs_client_without_connect %.3f\n", n,
                    bench::median(ratioNet));
        std::printf("ratio: %s_stall_vs_16ms %.3f\n", n, bench::median(stalls) / 16.0);
        std::fflush(stdout);
    }
    bench::printLoad("end");
    return 0;
}
