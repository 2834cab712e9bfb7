// A role's privileges in a PostgreSQL database of TABLES tables (20,000 by default) on the
// local test server. The database is made for the run, with a group role that holds SELECT
// and INSERT on every table (with grant option on every seventh); both are dropped at the
// end. Each round runs, in turns:
//   ours:   bench_roles_query, a real session that reads the role's privileges once with
//           its role runner (the query, its rows and their parsing into the list);
//   psql:   psql -X -c with \timing on, running the same query text with the role's oid in
//           place of the parameter, output to /dev/null (its "Time:" line is the figure);
//   detail: bench_roles_detail, the roles tab offscreen selecting the role and building its
//           privilege list, with the longest main-thread stall.
// All get the same PG* settings, sslmode=disable included. The query ratio is the median of
// the per-round ratios of ours's call time to psql's query time, both measured inside their
// process on a connection of their own.
//
// Usage: bench_roles [TABLES [ROUNDS]]. Reads .test-servers.env itself.

#include "BenchSupport.h"
#include "PostgresSetup.h"

#include <libpq-fe.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

bool populate(const std::string& database, const std::string& role, long long tables) {
    PGconn* c = bench::connectTo(database);
    if (!c) {
        return false;
    }
    bool ok = true;
    for (long long first = 0; ok && first < tables; first += 500) {
        std::string batch = "BEGIN;\n";
        for (long long i = first; i < std::min(tables, first + 500); ++i) {
            const std::string t = "t_" + std::to_string(i);
            batch += "CREATE TABLE " + t + " (id integer);\nGRANT SELECT, INSERT ON " + t + " TO " +
                     role + (i % 7 == 0 ? " WITH GRANT OPTION" : "") + ";\n";
        }
        ok = bench::exec(c, batch + "COMMIT;");
    }
    PQfinish(c);
    return ok;
}

/// psql's "Time: 12.345 ms" line; 0 when missing.
double psqlTime(const std::string& output) {
    const size_t at = output.rfind("Time: ");
    return at == std::string::npos ? 0 : std::atof(output.c_str() + at + 6);
}

} // namespace

int main(int argc, char** argv) {
    bench::loadServerEnvironment();
    const long long tables = bench::countArgument(argc, argv, 1, 20000);
    const int rounds = int(bench::countArgument(argc, argv, 2, 5));
    if (!bench::usePostgresTestServer()) {
        return 2;
    }
    const std::string superuser = bench::env("VELTO_TEST_PG_SUPERUSER");
    if (superuser.empty()) {
        std::fprintf(stderr,
                     "VELTO_TEST_PG_SUPERUSER is not set; run scripts/test-servers start\n");
        return 2;
    }
    const std::string admin = bench::env("VELTO_TEST_PG_DATABASE");
    std::random_device seed;
    const std::string suffix = std::to_string(seed() % 100000000);
    const std::string database = "velto_bench_roles_" + suffix;
    const std::string role = "velto_bench_readers_" + suffix;

    // Roles are the cluster's: the superuser makes the group and drops it at the end.
    PGconn* super = bench::connectTo(admin, superuser, bench::env("VELTO_TEST_PG_SUPERPASSWORD"));
    PGconn* adminConnection = bench::connectTo(admin);
    if (!super || !adminConnection || !bench::exec(super, "CREATE ROLE " + role) ||
        !bench::exec(adminConnection, "CREATE DATABASE " + database)) {
        return 1;
    }
    bool ok = true;
    const std::string oid =
        bench::scalar(super, "SELECT oid FROM pg_roles WHERE rolname = '" + role + "'", &ok);
    int status = ok && populate(database, role, tables) ? 0 : 1;
    setenv("PGDATABASE", database.c_str(), 1);
    if (PGconn* c = status == 0 ? bench::connectTo(database) : nullptr) {
        status = bench::exec(c, "ANALYZE") ? 0 : 1;
        PQfinish(c);
    }

    const std::string dir = bench::selfDirectory();
    const bench::Run text = bench::spawn({dir + "/bench_roles_query", "text", oid}, true);
    std::string psql = bench::env("VELTO_TEST_PG_BIN") + "/psql";
    if (access(psql.c_str(), X_OK) != 0) {
        psql = "psql";
    }
    const std::string count = std::to_string(tables);
    // The same number of rows: every table, the database and public's schema.
    const std::vector<std::vector<std::string>> commands = {
        {dir + "/bench_roles_query", "run", oid, count},
        {psql, "-X", "-c", "\\timing on", "-c", text.output},
        {dir + "/bench_roles_detail", oid, count},
    };
    const char* names[] = {"ours", "psql", "detail"};
    std::vector<double> ours, floor, floorProcess, ratio, shown, stall, stallCPU, over, built,
        scrollWorst, scrollMedian;
    if (text.status != 0 || text.output.empty()) {
        status = 1;
    }
    bench::printLoad("start");
    for (int round = 0; status == 0 && round < rounds; ++round) {
        bench::Run runs[3];
        for (int v : bench::turnOrder(3, round)) {
            runs[v] = bench::spawn(commands[size_t(v)], true);
            if (runs[v].status != 0) {
                std::fprintf(stderr, "%s failed in round %d (status %d)\n", names[v], round,
                             runs[v].status);
                status = 1;
                break;
            }
        }
        if (status != 0) {
            break;
        }
        const auto query = bench::results(runs[0].output);
        const auto detail = bench::results(runs[2].output);
        ours.push_back(query.at("privileges_ms"));
        floor.push_back(psqlTime(runs[1].output));
        floorProcess.push_back(runs[1].wall * 1000);
        if (floor.back() <= 0) {
            std::fprintf(stderr, "psql printed no time in round %d\n", round);
            status = 1;
            break;
        }
        ratio.push_back(ours.back() / floor.back());
        shown.push_back(detail.at("shown_ms"));
        stall.push_back(detail.at("stall_ms"));
        stallCPU.push_back(detail.at("stall_cpu_ms"));
        over.push_back(detail.at("stalls_over_16ms"));
        built.push_back(detail.at("rows_built"));
        scrollWorst.push_back(detail.at("scroll_worst_ms"));
        scrollMedian.push_back(detail.at("scroll_median_ms"));
        std::fprintf(stderr,
                     "round %d: ours %.1f ms, psql %.1f ms (process %.0f ms), detail shown %.0f "
                     "ms, stall %.1f ms (cpu %.1f), scroll worst %.1f ms\n",
                     round, ours.back(), floor.back(), floorProcess.back(), shown.back(),
                     stall.back(), stallCPU.back(), scrollWorst.back());
    }
    if (status == 0) {
        std::printf("figure: tables %lld, %d rounds\n", tables, rounds);
        std::printf("figure: ours_role_privileges %.1f ms (median; the call, rows parsed)\n",
                    bench::median(ours));
        std::printf("figure: psql_query %.1f ms (median; psql's \\timing)\n", bench::median(floor));
        std::printf("figure: psql_process %.1f ms (median; for reference)\n",
                    bench::median(floorProcess));
        std::printf("figure: detail_shown %.1f ms (median; selection to rows built)\n",
                    bench::median(shown));
        std::printf("figure: detail_longest_stall %.1f ms (median; worst %.1f ms)\n",
                    bench::median(stall), bench::maximum(stall));
        std::printf("figure: detail_longest_stall_cpu %.1f ms (median; the main thread's own CPU "
                    "time in its busiest gap)\n",
                    bench::median(stallCPU));
        std::printf("figure: detail_stalls_over_16ms %.1f (median)\n", bench::median(over));
        std::printf("figure: detail_rows_built %.0f (median)\n", bench::median(built));
        std::printf("figure: detail_scroll_step_worst %.1f ms (median of per-round worst; "
                    "median step %.1f ms)\n",
                    bench::median(scrollWorst), bench::median(scrollMedian));
        std::printf("ratio: role_privileges_vs_psql %.3f\n", bench::median(ratio));
        std::printf("ratio: detail_longest_stall_vs_16ms %.3f\n", bench::median(stall) / 16);
        bench::printLoad("end");
    }
    if (!bench::exec(adminConnection, "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)") ||
        !bench::exec(super, "DROP ROLE IF EXISTS " + role)) {
        status = 1;
    }
    PQfinish(adminConnection);
    PQfinish(super);
    return status;
}
