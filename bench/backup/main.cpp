// The backup benchmark: a database of about SIZE megabytes (first argument, 500 by default;
// rounds second, 3 by default) backed up in the custom format through our runner and by the
// same pg_dump command run directly, and restored into a fresh database through psql, ours
// against `pg_restore --file=- A | psql`. Ratios are medians of per-round ratios; the stall
// is the longest gap in ours' main loop while pg_dump's --verbose lines streamed, printed as
// the median of rounds and the worst, each with the main thread's CPU time in that gap.

#include "BenchSupport.h"

#include <libpq-fe.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const char* const kDatabase = "velto_bench_backup";

bool exec(const std::string& database, const std::string& sql, std::string* first = nullptr) {
    const std::string conninfo = "dbname=" + database;
    PGconn* c = PQconnectdb(conninfo.c_str());
    bool ok = PQstatus(c) == CONNECTION_OK;
    if (ok) {
        PQsetNoticeProcessor(
            c, [](void*, const char*) {}, nullptr);
        PGresult* r = PQexec(c, sql.c_str());
        ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        if (!ok) {
            std::fprintf(stderr, "%s: %s", sql.c_str(), PQresultErrorMessage(r));
        } else if (first && PQntuples(r) > 0) {
            *first = PQgetvalue(r, 0, 0);
        }
        PQclear(r);
    } else {
        std::fprintf(stderr, "cannot connect: %s", PQerrorMessage(c));
    }
    PQfinish(c);
    return ok;
}

// Rows of about 150 bytes on disk; made again when the size is off by more than a tenth.
// From template0, so no extension of the server's template1 comes along.
bool prepare(long long megabytes) {
    const std::string admin = bench::env("PGDATABASE");
    std::string exists;
    exec(admin, std::string("SELECT count(*) FROM pg_database WHERE datname = '") + kDatabase + "'",
         &exists);
    if (exists == "1") {
        std::string size;
        exec(kDatabase, "SELECT pg_database_size(current_database()) / 1048576", &size);
        const long long now = std::atoll(size.c_str());
        if (now > megabytes * 9 / 10 && now < megabytes * 11 / 10) {
            return true;
        }
        exec(admin, std::string("DROP DATABASE ") + kDatabase);
    }
    const long long rows = megabytes * 1048576 / 150;
    return exec(admin, std::string("CREATE DATABASE ") + kDatabase + " TEMPLATE template0") &&
           exec(kDatabase, "CREATE TABLE t (id int PRIMARY KEY, a text, b text, at timestamptz)") &&
           exec(kDatabase, "INSERT INTO t SELECT g, md5(g::text), md5((g * 7)::text) || "
                           "md5((g * 13)::text), timestamptz '2024-01-01' + g * interval '1 s' "
                           "FROM generate_series(1, " +
                               std::to_string(rows) + ") g") &&
           exec(kDatabase, "VACUUM ANALYZE t");
}

bool freshTarget() {
    const std::string admin = bench::env("PGDATABASE");
    return exec(admin, "DROP DATABASE IF EXISTS velto_bench_backup_restored") &&
           exec(admin, "CREATE DATABASE velto_bench_backup_restored TEMPLATE template0");
}

} // namespace

int main(int argc, char** argv) {
    bench::loadServerEnvironment();
    if (!bench::usePostgresTestServer()) {
        return 1;
    }
    const long long megabytes = bench::countArgument(argc, argv, 1, 500);
    const int rounds = int(bench::countArgument(argc, argv, 2, 3));
    if (!prepare(megabytes)) {
        return 1;
    }
    const std::string ours = bench::selfDirectory() + "/bench_backup_ours";
    const std::string dir = "/tmp/velto-bench-backup-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    const std::string oursFile = dir + "/ours.dump", peerFile = dir + "/peer.dump";
    const std::string conn = std::string("--dbname=dbname=") + kDatabase;
    const std::vector<std::string> peerDump = {"pg_dump",   "--format=c",    "--file=" + peerFile,
                                               "--verbose", "--no-password", "--compress=6",
                                               conn};
    const std::string pipeline =
        "pg_restore --file=- " + peerFile +
        " | psql --no-psqlrc --set=ON_ERROR_STOP=1 --quiet --single-transaction "
        "--dbname=dbname=velto_bench_backup_restored";

    std::vector<double> dumpRatio, restoreRatio, stall, stallCPU, oursDump, peerDumpWall,
        oursRestore, peerRestore;
    bench::printLoad("start");
    for (int round = 0; round < rounds; ++round) {
        double a = 0, b = 0;
        for (int k : bench::turnOrder(2, round)) {
            if (k == 0) {
                const bench::Run r = bench::spawn({ours, "dump", oursFile, kDatabase}, true);
                if (r.status != 0) {
                    std::fprintf(stderr, "our dump failed\n");
                    return 1;
                }
                a = r.wall;
                const auto results = bench::results(r.output);
                stall.push_back(results.at("stall_ms"));
                stallCPU.push_back(results.at("stall_cpu_ms"));
            } else {
                const bench::Run r = bench::spawn(peerDump);
                if (r.status != 0) {
                    std::fprintf(stderr, "pg_dump failed\n");
                    return 1;
                }
                b = r.wall;
            }
        }
        oursDump.push_back(a);
        peerDumpWall.push_back(b);
        dumpRatio.push_back(a / b);
        for (int k : bench::turnOrder(2, round)) {
            if (!freshTarget()) {
                return 1;
            }
            const bench::Run r =
                k == 0
                    ? bench::spawn({ours, "restore", oursFile, "velto_bench_backup_restored"}, true)
                    : bench::spawn({"sh", "-c", pipeline});
            if (r.status != 0) {
                std::fprintf(stderr, "%s failed\n", k == 0 ? "our restore" : "the pipeline");
                return 1;
            }
            (k == 0 ? a : b) = r.wall;
        }
        oursRestore.push_back(a);
        peerRestore.push_back(b);
        restoreRatio.push_back(a / b);
        std::fprintf(stderr,
                     "round %d: dump ours %.2f s, pg_dump %.2f s; restore ours %.2f s, "
                     "pipeline %.2f s\n",
                     round, oursDump.back(), peerDumpWall.back(), a, b);
    }
    exec(bench::env("PGDATABASE"), "DROP DATABASE IF EXISTS velto_bench_backup_restored");
    unlink(oursFile.c_str());
    unlink(peerFile.c_str());
    rmdir(dir.c_str());
    std::printf("figure: database %lld MB, %d rounds\n", megabytes, rounds);
    std::printf("figure: dump_ours_wall %.3f s (median)\n", bench::median(oursDump));
    std::printf("figure: dump_pg_dump_wall %.3f s (median)\n", bench::median(peerDumpWall));
    std::printf("figure: restore_ours_wall %.3f s (median)\n", bench::median(oursRestore));
    std::printf("figure: restore_pipeline_wall %.3f s (median)\n", bench::median(peerRestore));
    // The CPU beside each gap tells our work from the machine's load.
    const size_t worst = size_t(std::max_element(stall.begin(), stall.end()) - stall.begin());
    std::printf("figure: dump_main_thread_stall %.1f ms (median of rounds), main-thread CPU in "
                "the gap %.1f ms (median)\n",
                bench::median(stall), bench::median(stallCPU));
    std::printf("figure: dump_main_thread_stall_worst %.1f ms (longest of all rounds), "
                "main-thread CPU in that gap %.1f ms\n",
                stall[worst], stallCPU[worst]);
    std::printf("ratio: dump_vs_pg_dump %.3f\n", bench::median(dumpRatio));
    std::printf("ratio: restore_vs_pipeline %.3f\n", bench::median(restoreRatio));
    bench::printLoad("end");
    return 0;
}
