// The catalog of a big PostgreSQL database arriving in the application, against
// CatalogLoader alone and against psql running the loader's own statements. The database (on
// the local test server) first holds 5,000 tables (12 columns, 5 of them with defaults, 2
// indexes and 1 foreign key each) and one table 1,600 columns wide with 300 defaults, then
// 20,000, with a function for every 20th table, a type for every 40th and two extensions,
// which the sidebar lists too. At each size one unmeasured load of the loader
// writes out every statement it sent, and psql runs them once unmeasured; then each round
// runs, in turns:
//   ours:   bench_catalog_app_ours, the real session connecting and loading into a real
//           workspace view (sidebar and palette), offscreen;
//   loader: bench_catalog_app_loader, CatalogLoader's overview, details and built-ins on one
//           connection;
//   psql:   psql -X -A -t -f with those statements as sent, every result to /dev/null.
// All get the same PG* settings, sslmode=disable included. Each ratio is the median of the
// per-round ratios: the app's connect-to-sidebar time to the loader's connect-to-catalog
// time; and the loader's time from its spawn to the whole catalog in hand (its start, the
// connect, the reads and their parsing) to psql's whole process, with both peaks printed
// beside it. The stall and keystroke figures are ours's own, against a 16 ms frame: each
// stall with the main thread's own CPU inside it, judged on that CPU when the machine is
// loaded (Stalls.h). The database is made for the run and dropped at the end.
//
// Usage: bench_catalog_app [ROUNDS [SMALL LARGE]]. Reads .test-servers.env itself.

#include "BenchSupport.h"
#include "PostgresSetup.h"
#include "Stalls.h"

#include <libpq-fe.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

/// The sidebar's other kinds beside the tables: a function for every 20th table, a type
/// for every 40th (alternately an enumeration and a domain).
std::string objectSQL(long long i) {
    const std::string n = std::to_string(i);
    std::string sql;
    if (i % 20 == 0) {
        sql += "CREATE FUNCTION f_" + n +
               "(a integer, b text) RETURNS integer LANGUAGE sql "
               "RETURN a + length(b);\n";
    }
    if (i % 80 == 0) {
        sql += "CREATE TYPE e_" + n + " AS ENUM ('low', 'mid', 'high');\n";
    } else if (i % 40 == 0) {
        sql += "CREATE DOMAIN d_" + n + " AS integer CHECK (VALUE > 0);\n";
    }
    return sql;
}

std::string tableSQL(long long i) {
    const std::string n = std::to_string(i), parent = std::to_string(i == 0 ? 0 : i - 1);
    return "CREATE TABLE t_" + n + " (id integer PRIMARY KEY, parent_id integer REFERENCES t_" +
           parent +
           "(id), c3 text, c4 integer DEFAULT 0, c5 bigint, c6 numeric(10, 2) DEFAULT 0.00, "
           "c7 timestamptz DEFAULT now(), c8 boolean DEFAULT false, c9 varchar(40), c10 date, "
           "c11 jsonb, c12 text NOT NULL DEFAULT '');\n"
           "CREATE INDEX t_" +
           n + "_c4 ON t_" + n + " (c4);\n" + objectSQL(i);
}

/// A table as wide as PostgreSQL allows, 1,600 columns, 300 of them with defaults and one
/// generated from another column: each default is deparsed by the catalog's column query.
std::string wideTableSQL() {
    std::string sql = "CREATE TABLE wide_defaults (";
    for (int i = 1; i <= 1599; ++i) {
        sql += "w" + std::to_string(i) + (i % 3 == 0 ? " text" : " integer");
        if (i % 5 == 0 && i <= 1500) {
            sql += i % 3 == 0 ? " DEFAULT 'w" + std::to_string(i) + "'"
                              : " DEFAULT " + std::to_string(i) + " * 2";
        }
        sql += ", ";
    }
    return sql + "w1600 integer GENERATED ALWAYS AS (w1 + w2) STORED);\n";
}

/// Adds tables t_FROM up to t_TO - 1.
bool populate(const std::string& database, long long from, long long to) {
    PGconn* c = bench::connectTo(database);
    if (!c) {
        return false;
    }
    // Installed extensions list in the sidebar too (both are trusted: no superuser needed).
    bool ok = from > 0 || bench::exec(c, "CREATE EXTENSION IF NOT EXISTS pg_trgm;\n"
                                         "CREATE EXTENSION IF NOT EXISTS btree_gin;\n" +
                                             wideTableSQL());
    for (long long first = from; ok && first < to; first += 250) {
        std::string batch = "BEGIN;\n";
        for (long long i = first; i < std::min(to, first + 250); ++i) {
            batch += tableSQL(i);
        }
        ok = bench::exec(c, batch + "COMMIT;");
    }
    ok = ok && bench::exec(c, "ANALYZE");
    PQfinish(c);
    return ok;
}

std::string psqlProgram() {
    std::string psql = bench::env("VELTO_TEST_PG_BIN") + "/psql";
    return access(psql.c_str(), X_OK) == 0 ? psql : "psql";
}

/// The rounds at one size; false when a variant failed.
bool measure(long long tables, int rounds) {
    const std::string dir = bench::selfDirectory();
    const std::string count = std::to_string(tables);
    const std::string script = dir + "/bench_catalog_app_statements_" + count + ".sql";
    // The statements exactly as the loader sent them, from a load of its own, which also
    // leaves the server's caches as warm for psql's first run as for ours.
    const bench::Run recorded =
        bench::spawn({dir + "/bench_catalog_app_loader", count, script}, true);
    const auto sent = bench::results(recorded.output);
    if (recorded.status != 0 || !sent.count("statements")) {
        std::fprintf(stderr, "recording the loader's statements failed at %lld tables\n", tables);
        return false;
    }
    const std::vector<std::vector<std::string>> commands = {
        {dir + "/bench_catalog_app_ours", count},
        {dir + "/bench_catalog_app_loader", count},
        {psqlProgram(), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-o", "/dev/null", "-f",
         script},
    };
    const char* names[] = {"ours", "loader", "psql"};
    if (bench::spawn(commands[2], true).status != 0) {
        std::fprintf(stderr, "psql failed on the loader's statements\n");
        unlink(script.c_str());
        return false;
    }
    std::vector<double> ratio, loadRatio, oursTotal, loaderTotal, oursLoad, loaderLoad, first, over,
        keyWorst, keyMedian, loaderToCatalog, loaderProcess, psqlProcess, psqlRatio, oursPeak,
        loaderPeak, psqlPeak;
    std::vector<bench::Stalls> stalls, paletteStalls;
    bool fine = true;
    for (int round = 0; fine && round < rounds; ++round) {
        bench::Run runs[3];
        for (int v : bench::turnOrder(3, round)) {
            runs[v] = bench::spawn(commands[size_t(v)], true);
            if (runs[v].status != 0) {
                std::fprintf(stderr, "%s failed at %lld tables in round %d (status %d)\n", names[v],
                             tables, round, runs[v].status);
                fine = false;
                break;
            }
        }
        const auto ours = bench::results(runs[0].output);
        const auto loader = bench::results(runs[1].output);
        const auto stall = bench::stallResults(ours, "stall");
        const auto palette = bench::stallResults(ours, "palette_open");
        if (!fine) {
            break;
        }
        if (!stall || !palette || !loader.count("done_at_ms")) {
            std::fprintf(stderr, "a variant's report is incomplete in round %d\n", round);
            fine = false;
            break;
        }
        oursTotal.push_back(ours.at("total_ms"));
        oursLoad.push_back(ours.at("load_ms"));
        loaderTotal.push_back(loader.at("total_ms"));
        loaderLoad.push_back(loader.at("load_ms"));
        first.push_back(ours.at("first_schema_ms"));
        stalls.push_back(*stall);
        paletteStalls.push_back(*palette);
        over.push_back(stall->overFrame);
        keyWorst.push_back(ours.at("keystroke_worst_ms"));
        keyMedian.push_back(ours.at("keystroke_median_ms"));
        ratio.push_back(oursTotal.back() / loaderTotal.back());
        loadRatio.push_back(oursLoad.back() / loaderLoad.back());
        loaderToCatalog.push_back(loader.at("done_at_ms") - double(runs[1].startedNs) / 1e6);
        loaderProcess.push_back(runs[1].wall * 1000);
        psqlProcess.push_back(runs[2].wall * 1000);
        psqlRatio.push_back(loaderToCatalog.back() / psqlProcess.back());
        oursPeak.push_back(runs[0].peakMB);
        loaderPeak.push_back(runs[1].peakMB);
        psqlPeak.push_back(runs[2].peakMB);
        std::fprintf(stderr,
                     "%lld tables, round %d: ours %.0f ms (load %.0f), loader %.0f ms (load "
                     "%.0f; spawn to catalog %.0f, %.0f MB), psql %.0f ms (%.0f MB), stall %s, "
                     "worst key %.1f ms, load %s\n",
                     tables, round, oursTotal.back(), oursLoad.back(), loaderTotal.back(),
                     loaderLoad.back(), loaderToCatalog.back(), loaderPeak.back(),
                     psqlProcess.back(), psqlPeak.back(),
                     bench::describeGap(stall->longest).c_str(), keyWorst.back(),
                     bench::loadAverage().c_str());
    }
    unlink(script.c_str());
    if (!fine) {
        return false;
    }
    const long long n = tables;
    const std::string size = std::to_string(n);
    std::printf("figure: tables_%lld %d rounds, %.0f statements\n", n, rounds,
                sent.at("statements"));
    std::printf("figure: ours_connect_to_sidebar_%lld %.1f ms (median)\n", n,
                bench::median(oursTotal));
    std::printf("figure: ours_load_%lld %.1f ms (median, connect not included)\n", n,
                bench::median(oursLoad));
    std::printf("figure: loader_connect_and_load_%lld %.1f ms (median)\n", n,
                bench::median(loaderTotal));
    std::printf("figure: loader_load_%lld %.1f ms (median, connect not included)\n", n,
                bench::median(loaderLoad));
    std::printf("figure: loader_spawn_to_catalog_%lld %.1f ms (median; worst %.1f ms; its start, "
                "the connect, the reads and their parsing)\n",
                n, bench::median(loaderToCatalog), bench::maximum(loaderToCatalog));
    std::printf("figure: loader_process_%lld %.1f ms (median; to its exit, the catalog's frees "
                "included)\n",
                n, bench::median(loaderProcess));
    std::printf("figure: psql_same_statements_%lld %.1f ms (median; worst %.1f ms; the whole "
                "process)\n",
                n, bench::median(psqlProcess), bench::maximum(psqlProcess));
    std::printf("figure: peak_memory_%lld loader %.1f MB, psql %.1f MB, ours %.1f MB (medians)\n",
                n, bench::median(loaderPeak), bench::median(psqlPeak), bench::median(oursPeak));
    std::printf("figure: ours_first_schema_%lld %.1f ms (median, from connect)\n", n,
                bench::median(first));
    std::printf("figure: stalls_over_16ms_%lld %.1f (median)\n", n, bench::median(over));
    bench::printStallFigures("palette_open_stall_" + size, paletteStalls);
    std::printf("figure: palette_keystroke_worst_%lld %.1f ms (median of per-round worst)\n", n,
                bench::median(keyWorst));
    std::printf("figure: palette_keystroke_median_%lld %.1f ms\n", n, bench::median(keyMedian));
    std::printf("figure: load_only_vs_loader_%lld %.3f (for reference)\n", n,
                bench::median(loadRatio));
    std::printf("ratio: app_load_vs_loader_%lld %.3f\n", n, bench::median(ratio));
    std::printf("ratio: catalog_load_vs_psql_same_statements_%lld %.3f (worst round %.3f; peak "
                "memory: loader %.1f MB, psql %.1f MB)\n",
                n, bench::median(psqlRatio), bench::maximum(psqlRatio), bench::median(loaderPeak),
                bench::median(psqlPeak));
    bench::printStallTarget("longest_stall_" + size, "longest_stall_vs_16ms_" + size, stalls);
    std::printf("ratio: palette_keystroke_vs_16ms_%lld %.3f\n", n, bench::median(keyWorst) / 16);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    bench::loadServerEnvironment();
    const int rounds = int(bench::countArgument(argc, argv, 1, 5));
    const long long small = bench::countArgument(argc, argv, 2, 5000);
    const long long large = std::max(small, bench::countArgument(argc, argv, 3, 20000));
    if (!bench::usePostgresTestServer()) {
        return 2;
    }
    const std::string admin = bench::env("VELTO_TEST_PG_DATABASE");
    std::random_device seed;
    const std::string database = "velto_bench_catalog_app_" + std::to_string(seed() % 100000000);

    PGconn* adminConnection = bench::connectTo(admin);
    if (!adminConnection || !bench::exec(adminConnection, "CREATE DATABASE " + database)) {
        return 1;
    }
    setenv("PGDATABASE", database.c_str(), 1);
    bench::printLoad("start");
    int status = 0;
    if (!populate(database, 0, small) || !measure(small, rounds)) {
        status = 1;
    }
    if (status == 0 && large > small &&
        (!populate(database, small, large) || !measure(large, rounds))) {
        status = 1;
    }
    bench::printLoad("end");
    if (!bench::exec(adminConnection, "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)")) {
        status = 1;
    }
    PQfinish(adminConnection);
    return status;
}
