// Loads the catalog of a PostgreSQL database of TABLES tables (5,000 by default; 12 columns,
// 2 indexes and 1 foreign key each) on the local test server, and runs
// pg_dump --schema-only over the same database as the peer that reads the same catalogs.
// Each round runs, in turns:
//   ours cold: bench_catalog_load_ours cold, a fresh process and connection, connect included;
//   pg_dump:   pg_dump --schema-only, output to /dev/null;
//   ours warm: a first load, then three on the same connection (their median is the figure).
// Both get the same PG* settings, sslmode=disable included. The ratio is the median of the
// per-round ratios of the cold whole-process time to pg_dump's. The database is made for the
// run and dropped at the end.
//
// Usage: bench_catalog_load [TABLES [ROUNDS]]. Reads .test-servers.env itself.

#include "BenchSupport.h"
#include "PostgresSetup.h"

#include <libpq-fe.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::string tableSQL(long long i) {
    const std::string n = std::to_string(i), parent = std::to_string(i == 0 ? 0 : i - 1);
    return "CREATE TABLE t_" + n + " (id integer PRIMARY KEY, parent_id integer REFERENCES t_" +
           parent +
           "(id), c3 text, c4 integer, c5 bigint, c6 numeric(10, 2), c7 timestamptz, "
           "c8 boolean, c9 varchar(40), c10 date, c11 jsonb, c12 text NOT NULL DEFAULT '');\n"
           "CREATE INDEX t_" +
           n + "_c4 ON t_" + n + " (c4);\n";
}

bool populate(const std::string& database, long long tables) {
    PGconn* c = bench::connectTo(database);
    if (!c) {
        return false;
    }
    bool ok = true;
    for (long long first = 0; ok && first < tables; first += 250) {
        std::string batch = "BEGIN;\n";
        for (long long i = first; i < std::min(tables, first + 250); ++i) {
            batch += tableSQL(i);
        }
        ok = bench::exec(c, batch + "COMMIT;");
    }
    ok = ok && bench::exec(c, "ANALYZE");
    PQfinish(c);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    bench::loadServerEnvironment();
    const long long tables = bench::countArgument(argc, argv, 1, 5000);
    const int rounds = int(bench::countArgument(argc, argv, 2, 5));
    if (!bench::usePostgresTestServer()) {
        return 2;
    }
    const std::string admin = bench::env("VELTO_TEST_PG_DATABASE");
    std::random_device seed;
    const std::string database = "velto_bench_catalog_" + std::to_string(seed() % 100000000);

    PGconn* adminConnection = bench::connectTo(admin);
    if (!adminConnection || !bench::exec(adminConnection, "CREATE DATABASE " + database)) {
        return 1;
    }
    int status = 0;
    if (!populate(database, tables)) {
        status = 1;
    }
    setenv("PGDATABASE", database.c_str(), 1);
    std::string pgDump = bench::env("VELTO_TEST_PG_BIN") + "/pg_dump";
    if (access(pgDump.c_str(), X_OK) != 0) {
        pgDump = "pg_dump";
    }
    const std::string ours = bench::selfDirectory() + "/bench_catalog_load_ours";
    const std::string count = std::to_string(tables);
    const std::vector<std::vector<std::string>> commands = {
        {ours, "cold", count},
        {pgDump, "--schema-only"},
        {ours, "warm", count, "3"},
    };
    const char* names[] = {"ours_cold", "pg_dump", "ours_warm"};
    std::vector<double> coldWall, coldInside, dumpWall, warm, coldPeak, dumpPeak, ratio, warmRatio;
    bench::printLoad("start");
    for (int round = 0; status == 0 && round < rounds; ++round) {
        bench::Run runs[3];
        for (int v : bench::turnOrder(3, round)) {
            runs[v] = bench::spawn(commands[size_t(v)], v != 1);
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
        const auto cold = bench::results(runs[0].output);
        const auto hot = bench::results(runs[2].output);
        coldWall.push_back(runs[0].wall * 1000);
        coldInside.push_back(cold.count("first_load_ms") && cold.count("connect_ms")
                                 ? cold.at("connect_ms") + cold.at("first_load_ms")
                                 : 0);
        coldPeak.push_back(runs[0].peakMB);
        dumpWall.push_back(runs[1].wall * 1000);
        dumpPeak.push_back(runs[1].peakMB);
        warm.push_back(hot.count("warm_load_ms") ? hot.at("warm_load_ms") : 0);
        ratio.push_back(runs[0].wall / runs[1].wall);
        warmRatio.push_back(warm.back() / dumpWall.back());
        std::fprintf(stderr, "round %d: ours cold %.0f ms, pg_dump %.0f ms, warm load %.0f ms\n",
                     round, coldWall.back(), dumpWall.back(), warm.back());
    }
    if (status == 0) {
        std::printf("figure: tables %lld, %d rounds\n", tables, rounds);
        std::printf("figure: ours_cold_process %.1f ms (median; fresh process and connection, "
                    "connect included)\n",
                    bench::median(coldWall));
        std::printf("figure: ours_cold_connect_and_load %.1f ms (median, inside the process)\n",
                    bench::median(coldInside));
        std::printf("figure: ours_warm_load %.1f ms (median of per-round medians of 3 loads on "
                    "one connection)\n",
                    bench::median(warm));
        std::printf("figure: ours_cold_peak_memory %.1f MB\n", bench::median(coldPeak));
        std::printf("figure: pg_dump_schema_only %.1f ms (median)\n", bench::median(dumpWall));
        std::printf("figure: pg_dump_peak_memory %.1f MB\n", bench::median(dumpPeak));
        std::printf("ratio: full_load_cold %.3f\n", bench::median(ratio));
        std::printf("figure: warm_vs_pg_dump %.3f (for reference only)\n",
                    bench::median(warmRatio));
        bench::printLoad("end");
    }
    if (!bench::exec(adminConnection, "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)")) {
        status = 1;
    }
    PQfinish(adminConnection);
    return status;
}
