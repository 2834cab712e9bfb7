// Takes a schema snapshot of a PostgreSQL database of TABLES tables (5,000 by default; 12
// columns, 2 indexes and 1 foreign key each) and FUNCTIONS functions (2,000 by default) on
// the local test server, and runs pg_dump --schema-only over the same database as the peer
// that reads the same catalogs and writes them out. Each round runs, in turns:
//   ours:    bench_schema_snapshot_ours snapshot, a fresh process and connection: connect,
//            list the schemas, take the snapshot, write the snapshot file;
//   pg_dump: pg_dump --schema-only, output to /dev/null.
// Both get the same PG* settings, sslmode=disable included. The ratio is the median of the
// per-round ratios of our whole-process time to pg_dump's. Once, after the rounds, the time
// to compare two snapshots of the database is printed. The database is made for the run
// and dropped at the end.
//
// Usage: bench_schema_snapshot [TABLES [ROUNDS [FUNCTIONS]]]. Reads .test-servers.env itself.

#include "BenchSupport.h"
#include "PostgresSetup.h"

#include <libpq-fe.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Table i refers to table i - 1, so tables must be created in ascending order: i = 3 gives t_3
// with parent_id referencing t_2(id). Table 0 refers to itself, which PostgreSQL accepts inside
// the same CREATE TABLE. The primary key brings an index of its own, and the one on c4 makes two
// per table.
std::string tableSQL(long long i) {
    const std::string n = std::to_string(i), parent = std::to_string(i == 0 ? 0 : i - 1);
    return "CREATE TABLE t_" + n + " (id integer PRIMARY KEY, parent_id integer REFERENCES t_" +
           parent +
           "(id), c3 text, c4 integer, c5 bigint, c6 numeric(10, 2), c7 timestamptz, "
           "c8 boolean, c9 varchar(40), c10 date, c11 jsonb, c12 text NOT NULL DEFAULT '');\n"
           "CREATE INDEX t_" +
           n + "_c4 ON t_" + n + " (c4);\n";
}

// The number goes into both the name and the body, so no two functions share their source text:
// f_7 adds 7, and f_7(1) returns 'x8' with the default b. Dollar quoting lets the body hold
// semicolons.
std::string functionSQL(long long i) {
    const std::string n = std::to_string(i);
    return "CREATE FUNCTION f_" + n +
           "(a integer, b text DEFAULT 'x') RETURNS text LANGUAGE plpgsql STABLE AS $$\n"
           "BEGIN\n  RETURN b || (a + " +
           n + ")::text;\nEND\n$$;\n";
}

// The first batch that fails clears ok, which ends both loops, skips ANALYZE and still closes the
// connection. Batches committed before it stay in the database, which main drops in that case too.
bool populate(const std::string& database, long long tables, long long functions) {
    PGconn* c = bench::connectTo(database);
    if (!c) {
        return false;
    }
    bool ok = true;
    // Each batch is one transaction, which saves a commit per table while bounding the locks held
    // until COMMIT. With 600 tables the batches start at 0, 250 and 500, and the last stops at
    // 600. Table 250 can reference t_249 because the batch before is already committed.
    for (long long first = 0; ok && first < tables; first += 250) {
        std::string batch = "BEGIN;\n";
        for (long long i = first; i < std::min(tables, first + 250); ++i) {
            batch += tableSQL(i);
        }
        ok = bench::exec(c, batch + "COMMIT;");
    }
    for (long long first = 0; ok && first < functions; first += 500) {
        std::string batch = "BEGIN;\n";
        for (long long i = first; i < std::min(functions, first + 500); ++i) {
            batch += functionSQL(i);
        }
        ok = bench::exec(c, batch + "COMMIT;");
    }
    // Statistics are gathered only once everything exists, so both sides plan their catalog
    // queries against the final contents.
    ok = ok && bench::exec(c, "ANALYZE");
    PQfinish(c);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    bench::loadServerEnvironment();
    const long long tables = bench::countArgument(argc, argv, 1, 5000);
    const int rounds = int(bench::countArgument(argc, argv, 2, 5));
    const long long functions = bench::countArgument(argc, argv, 3, 2000);
    if (!bench::usePostgresTestServer()) {
        return 2;
    }
    const std::string admin = bench::env("VELTO_TEST_PG_DATABASE");
    std::random_device seed;
    // The random suffix gives the run a database name of its own. Lower-case letters, digits and
    // underscores need no quoting where the name is pasted into SQL.
    const std::string database = "velto_bench_snapshot_" + std::to_string(seed() % 100000000);

    // This connection stays on the admin database until the end, because PostgreSQL can't drop the
    // database a session is itself connected to.
    PGconn* adminConnection = bench::connectTo(admin);
    if (!adminConnection || !bench::exec(adminConnection, "CREATE DATABASE " + database)) {
        return 1;
    }
    // Once the database exists, failures set status instead of returning, so that control still
    // reaches the DROP DATABASE below.
    int status = 0;
    if (!populate(database, tables, functions)) {
        status = 1;
    }
    // Neither command below names a database; both take it from PGDATABASE, so it must be set
    // before the first spawn.
    setenv("PGDATABASE", database.c_str(), 1);
    std::string pgDump = bench::env("VELTO_TEST_PG_BIN") + "/pg_dump";
    if (access(pgDump.c_str(), X_OK) != 0) {
        pgDump = "pg_dump";
    }
    const std::string ours = bench::selfDirectory() + "/bench_schema_snapshot_ours";
    const std::string count = std::to_string(tables);
    // mkdtemp replaces the Xs in place, so this has to be a writable array. The folder pointer
    // points into it.
    char fileTemplate[] = "/tmp/velto-bench-snapshot-XXXXXX";
    const char* folder = mkdtemp(fileTemplate);
    if (!folder) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        status = 1;
    }
    // The /tmp fallback only avoids building a string from null. Without a folder, status is
    // already 1 and no round runs.
    const std::string file = std::string(folder ? folder : "/tmp") + "/snapshot.json";
    // Index 0 is ours and 1 is pg_dump in commands, names and runs alike; keep the three in the
    // same order.
    const std::vector<std::vector<std::string>> commands = {
        {ours, "snapshot", count, file},
        {pgDump, "--schema-only"},
    };
    const char* names[] = {"ours", "pg_dump"};
    std::vector<double> oursWall, take, write, oursPeak, dumpWall, dumpPeak, ratio, bytes;
    bench::printLoad("start");
    for (int round = 0; status == 0 && round < rounds; ++round) {
        bench::Run runs[2];
        for (int v : bench::turnOrder(2, round)) {
            // Only ours has its output captured, since its result lines are parsed below. The run
            // is stored by variant, not by turn, so the readings stay right whichever went first.
            runs[v] = bench::spawn(commands[size_t(v)], v == 0);
            if (runs[v].status != 0) {
                std::fprintf(stderr, "%s failed in round %d (status %d)\n", names[v], round,
                             runs[v].status);
                status = 1;
                break;
            }
        }
        // The break above leaves only the inner loop. This one ends the rounds before a run that
        // failed or never started is read.
        if (status != 0) {
            break;
        }
        const auto inside = bench::results(runs[0].output);
        oursWall.push_back(runs[0].wall * 1000);
        take.push_back(inside.count("take_ms") ? inside.at("take_ms") : 0);
        write.push_back(inside.count("write_ms") ? inside.at("write_ms") : 0);
        bytes.push_back(inside.count("bytes") ? inside.at("bytes") : 0);
        oursPeak.push_back(runs[0].peakMB);
        dumpWall.push_back(runs[1].wall * 1000);
        dumpPeak.push_back(runs[1].peakMB);
        // Dividing within a round compares two runs made under similar load. With ours at 1.2 s
        // and pg_dump at 1.5 s the ratio is 0.8, so below 1 means ours was faster.
        ratio.push_back(runs[0].wall / runs[1].wall);
        std::fprintf(stderr, "round %d: ours %.0f ms (take %.0f, write %.0f), pg_dump %.0f ms\n",
                     round, oursWall.back(), take.back(), write.back(), dumpWall.back());
    }
    // A value of -1 means not reported. Only compare_ms is required; the other three may be
    // printed as -1.
    double compareMs = -1;
    double differences = -1;
    double batchMs = -1;
    double readMs = -1;
    if (status == 0) {
        const bench::Run compared = bench::spawn({ours, "compare", count, "3"}, true);
        const auto inside = bench::results(compared.output);
        if (compared.status != 0 || !inside.count("compare_ms")) {
            std::fprintf(stderr, "the comparison failed (status %d)\n", compared.status);
            status = 1;
        } else {
            compareMs = inside.at("compare_ms");
            differences = inside.count("differences") ? inside.at("differences") : -1;
            batchMs = inside.count("batch_ms") ? inside.at("batch_ms") : -1;
            readMs = inside.count("read_ms") ? inside.at("read_ms") : -1;
        }
    }
    if (status == 0) {
        std::printf("figure: tables %lld, functions %lld, %d rounds\n", tables, functions, rounds);
        std::printf("figure: ours_process %.1f ms (median; fresh process and connection, "
                    "connect, schema list, snapshot and file)\n",
                    bench::median(oursWall));
        std::printf("figure: ours_take %.1f ms (median, inside the process)\n",
                    bench::median(take));
        std::printf("figure: ours_write %.1f ms (median, inside the process)\n",
                    bench::median(write));
        std::printf("figure: snapshot_file %.1f MB\n", bench::median(bytes) / 1e6);
        std::printf("figure: ours_peak_memory %.1f MB\n", bench::median(oursPeak));
        std::printf("figure: pg_dump_schema_only %.1f ms (median)\n", bench::median(dumpWall));
        std::printf("figure: pg_dump_peak_memory %.1f MB\n", bench::median(dumpPeak));
        std::printf("ratio: schema_snapshot %.3f\n", bench::median(ratio));
        std::printf("figure: compare_two_snapshots %.1f ms (median of 3; %.0f differences)\n",
                    compareMs, differences);
        std::printf("figure: snapshot_batch_round_trip %.1f ms (once; the twelve statements' "
                    "reply received)\n",
                    batchMs);
        std::printf("figure: snapshot_reading_replies %.1f ms (once; the replies made a "
                    "snapshot)\n",
                    readMs);
        bench::printLoad("end");
    }
    // The file goes first, because rmdir removes only an empty folder. If no snapshot was written,
    // unlink just fails and its result is ignored.
    if (folder) {
        unlink(file.c_str());
        rmdir(folder);
    }
    // FORCE ends sessions still open on the database, which would otherwise block the drop. A
    // failed drop makes the whole run fail, even after its figures were printed.
    if (!bench::exec(adminConnection, "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)")) {
        status = 1;
    }
    PQfinish(adminConnection);
    return status;
}
