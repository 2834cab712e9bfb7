// Export and import of a ROWS-row, 5-column table (1,000,000 by default), ours against each
// engine's own client, every variant a process of its own; in each round the two variants of
// a pair run back to back, in an order that changes every round:
//   pg_export:      bench_transfer_ours export-pg csv (one COPY … TO STDOUT into a CSV file)
//                   against psql -c "\copy (SELECT …) TO 'f' CSV HEADER";
//   json_export:    bench_transfer_ours export-pg json (a JSON array of row_to_json lines)
//                   against psql -c "\copy (SELECT row_to_json(r) FROM (SELECT …) r) TO 'f'";
//   xlsx_export:    bench_transfer_ours export-pg xlsx against two floors, plain C programs
//                   linking zlib alone that write the same workbook, byte for byte, from
//                   psql's COPY … TO STDOUT (FORMAT csv) of the same rows:
//                   bench_transfer_xlsx_floor 1 on one thread, and bench_transfer_xlsx_floor 2 with
//                   the sheet XML written on one thread and deflated on a second, as ours does (the
//                   files are compared once before the rounds);
//   mariadb_export: bench_transfer_ours export-mariadb (the row exporter) against
//                   mariadb -B --quick into a file;
//   sqlite_export:  bench_transfer_ours export-sqlite against sqlite3 -csv -header into a file;
//   pg_import:      bench_transfer_ours import-pg (the transfer job's CSV import, one
//                   COPY … FROM STDIN) against psql -c "\copy … FROM 'f' CSV HEADER";
//                   pg_import_timed_vs_psql_copy_from compares the imports themselves (ours
//                   from start to end, psql's \timing); the time and cpu ratios take the
//                   whole processes (ours' with the catalog load that runs beside its
//                   import, as in the app). Ours' connect, the catalog overview's
//                   arrival (from the connect's start), the read of the table's columns,
//                   the import and the catalog load are figures of their own.
// Every variant uses plain TCP to the same server (PostgreSQL through the same PG* settings).
// Each round also runs ours at ROWS / 10: the memory ratio is ours' peak at ROWS over its
// peak at ROWS / 10 (flat when close to 1). Each ratio is the median of the per-round ratios
// (ours / the other's; lower is better); the cpu ratios take the user + system time of the
// processes.
//
// Usage: bench_transfer [ROWS [ROUNDS [PAIRS]]], PAIRS a comma-separated list of the pair
// names above (all by default). Reads .test-servers.env itself.

#include "BenchSupport.h"
#include "PostgresBenchTable.h"

#include <libpq-fe.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

const char* const kImportTable = "velto_bench_transfer_import";
const char* const kMariaDBImportTable = "velto_bench_transfer_import";

std::string mariadbTable(long long rows) {
    return "velto_bench_transfer_" + std::to_string(rows);
}

std::vector<std::string> mariadbCommand() {
    return {"mariadb",
            "--no-defaults",
            "--skip-ssl",
            "-h",
            bench::env("VELTO_TEST_MARIADB_HOST"),
            "-P",
            bench::env("VELTO_TEST_MARIADB_PORT"),
            "-u",
            bench::env("VELTO_TEST_MARIADB_USER"),
            bench::env("VELTO_TEST_MARIADB_DATABASE")};
}

bool mariadb(const std::string& sql, std::string* out = nullptr) {
    std::vector<std::string> args = mariadbCommand();
    args.insert(args.end(), {"-N", "-B", "-e", sql});
    const bench::Run r = bench::spawn(args, true);
    if (r.status != 0) {
        std::fprintf(stderr, "mariadb failed: %s\n", sql.c_str());
        return false;
    }
    if (out) {
        *out = r.output;
    }
    return true;
}

bool prepareMariaDBTable(long long rows) {
    const std::string t = mariadbTable(rows);
    if (!mariadb("CREATE TABLE IF NOT EXISTS " + t +
                 " (id INT, name VARCHAR(40), amount DECIMAL(12,2), at DATETIME, flag TINYINT)")) {
        return false;
    }
    std::string count;
    if (!mariadb("SELECT COUNT(*) FROM " + t, &count)) {
        return false;
    }
    if (count == std::to_string(rows) + "\n") {
        return true;
    }
    return mariadb("TRUNCATE " + t + "; INSERT INTO " + t +
                   " SELECT seq, CONCAT('name ', seq), seq * 1.25, TIMESTAMP '2024-01-01 "
                   "00:00:00' + INTERVAL seq SECOND, seq % 2 FROM seq_1_to_" +
                   std::to_string(rows));
}

bool prepareSQLiteFile(const std::string& path, long long rows) {
    const std::string n = std::to_string(rows);
    const bench::Run r = bench::spawn(
        {"sqlite3", path,
         "CREATE TABLE t (id INTEGER, name TEXT, amount REAL, at TEXT, flag INTEGER); "
         "WITH RECURSIVE g(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM g WHERE x < " +
             n +
             ") INSERT INTO t SELECT x, 'name ' || x, x * 1.25, datetime('2024-01-01 00:00:00', "
             "'+' || x || ' seconds'), x % 2 FROM g;"});
    return r.status == 0;
}

bool pgExec(PGconn* c, const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    const bool fine = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!fine) {
        std::fprintf(stderr, "%s: %s", sql.c_str(), PQresultErrorMessage(r));
    }
    PQclear(r);
    return fine;
}

long long pgCount(PGconn* c, const std::string& table) {
    PGresult* r = PQexec(c, ("SELECT count(*) FROM " + table).c_str());
    const long long n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoll(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    return n;
}

long long fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

struct Variant {
    std::vector<std::string> command;
    std::string output;           ///< a file the variant writes, removed after the run
    std::string redirect;         ///< standard output goes here, when set
    std::function<bool()> before; ///< runs untimed before the variant, when set
    std::function<bool()> after;  ///< checks the variant's work, when set
    /// The timed phase's seconds read from the captured output, when the ratio takes that
    /// instead of the process's wall time.
    std::function<double(const std::string&)> phase;
};

// psql's "Time: 1234.567 ms" line (\timing on) in seconds; 0 when there is none.
double psqlTiming(const std::string& output) {
    const size_t at = output.rfind("Time: ");
    return at == std::string::npos ? 0 : std::atof(output.c_str() + at + 6) / 1000.0;
}

double oursImport(const std::string& output) {
    const auto r = bench::results(output);
    return r.count("import_s") ? r.at("import_s") : 0;
}

/// A peer's runs and ours' ratios to them.
struct PeerFigures {
    const char* name = nullptr;
    Variant variant;
    std::vector<double> wall, cpu, peak, time, cpuRatio;
    long long bytes = 0;
};

struct Pair {
    const char* name;
    const char* peerName;
    Variant ours, oursSmall, peer;
    /// Another peer ours runs against in the same rounds, when named.
    PeerFigures second;
    std::vector<double> oursWall, peerWall, oursCpu, peerCpu, oursPeak, smallPeak, peerPeak;
    std::vector<double> time, cpu, timed, memory, oursPhase, peerPhase;
    /// Ours' `result:` lines reported as figures (median per key, seconds), in this order.
    std::vector<std::string> oursSteps;
    std::map<std::string, std::vector<double>> stepSeconds;
    long long oursBytes = 0, peerBytes = 0;
};

/// How a run of a variant went wrong, in words; empty when it ran and its checks held.
std::string failure(const Variant& v, bench::Run& run) {
    if (v.before && !v.before()) {
        return "its preparation failed";
    }
    run = bench::spawn(v.command, v.redirect.empty(), v.redirect);
    if (run.signal != 0) {
        return std::string("it was ended by signal ") + std::to_string(run.signal) + " (" +
               strsignal(run.signal) + ")";
    }
    if (run.status < 0) {
        return "it could not be started";
    }
    if (run.status != 0) {
        return "it exited with status " + std::to_string(run.status);
    }
    if (v.after && !v.after()) {
        return "the check of its work failed";
    }
    return {};
}

bool runVariant(const Variant& v, bench::Run& run, long long* bytes = nullptr) {
    const std::string failed = failure(v, run);
    if (!failed.empty()) {
        std::fprintf(stderr, "%s failed: %s\n%s", v.command[0].c_str(), failed.c_str(),
                     run.output.c_str());
        return false;
    }
    if (!v.output.empty()) {
        if (bytes) {
            *bytes = fileSize(v.output);
        }
        unlink(v.output.c_str());
    }
    return true;
}

/// Whether two files hold the same bytes, read a block at a time: the driver's own memory
/// stays small, since every variant it spawns starts from its high-water mark.
bool sameBytes(const std::string& a, const std::string& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(65536), q(65536);
    while (x && y) {
        x.read(p.data(), std::streamsize(p.size()));
        y.read(q.data(), std::streamsize(q.size()));
        if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) {
            return false;
        }
    }
    return x.eof() && y.eof();
}

/// The psql binary itself: from VELTO_TEST_PG_BIN, else PostgreSQL's own bin folder. The psql
/// on PATH is Debian's Perl wrapper, which adds about 60 ms to every run it times; a script is
/// refused. Empty, having said why, when there is none.
std::string realPsql() {
    std::string psql;
    const std::string bin = bench::env("VELTO_TEST_PG_BIN");
    if (!bin.empty()) {
        psql = bin + "/psql";
    } else {
        for (int version = 30; version >= 9 && psql.empty(); --version) {
            const std::string at = "/usr/lib/postgresql/" + std::to_string(version) + "/bin/psql";
            if (access(at.c_str(), X_OK) == 0) {
                psql = at;
            }
        }
    }
    if (psql.empty() || access(psql.c_str(), X_OK) != 0) {
        std::fprintf(stderr,
                     "no psql binary in %s: set VELTO_TEST_PG_BIN to PostgreSQL's bin folder\n",
                     bin.empty() ? "/usr/lib/postgresql/*/bin" : bin.c_str());
        return {};
    }
    char magic[4] = {};
    std::ifstream file(psql, std::ios::binary);
    file.read(magic, sizeof magic);
    if (file.gcount() != 4 || std::string(magic, 4) != "\x7f"
                                                       "ELF") {
        std::fprintf(stderr,
                     "%s is not a program but a script (a wrapper): its own start would be timed "
                     "with psql's; set VELTO_TEST_PG_BIN to PostgreSQL's bin folder\n",
                     psql.c_str());
        return {};
    }
    return psql;
}

struct Named {
    std::string name;
    const Variant& variant;
};

/// Runs each variant once, unmeasured, and says what went wrong: a variant that failed to run
/// (how, with what it printed: its standard error went to ours as it ran), one that wrote no
/// file, or one whose file differs from the first one's. Empty when all wrote the same bytes.
std::string differentFiles(const std::vector<Named>& variants) {
    std::string problem;
    for (const Named& n : variants) {
        bench::Run run;
        const std::string failed = failure(n.variant, run);
        if (!failed.empty()) {
            problem = n.name + " failed to run, so its file wasn't compared: " + failed +
                      (run.output.empty() ? std::string() : "; it printed:\n" + run.output);
        } else if (fileSize(n.variant.output) <= 0) {
            problem = n.name + " ran but wrote no file (" + n.variant.output + ")";
        } else if (!sameBytes(variants.front().variant.output, n.variant.output)) {
            problem = n.name + " wrote a file that differs from " + variants.front().name + "'s";
        }
        if (!problem.empty()) {
            break;
        }
    }
    for (const Named& n : variants) {
        unlink(n.variant.output.c_str());
    }
    return problem;
}

} // namespace

int main(int argc, char** argv) {
    bench::loadServerEnvironment();
    const long long rows = bench::countArgument(argc, argv, 1, 1000000);
    const int rounds = int(bench::countArgument(argc, argv, 2, 5));
    const long long small = std::max(1LL, rows / 10);
    if (!bench::usePostgresTestServer()) {
        return 1;
    }
    if (bench::env("VELTO_TEST_MARIADB_PORT").empty()) {
        std::fprintf(stderr, "VELTO_TEST_MARIADB_* is not set; run scripts/test-servers start\n");
        return 1;
    }
    setenv("MYSQL_PWD", bench::env("VELTO_TEST_MARIADB_PASSWORD").c_str(), 1);
    char dirTemplate[] = "/tmp/velto-bench-transfer-XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = dirTemplate;
    const std::string psql = realPsql();
    if (psql.empty()) {
        return 1;
    }

    PGconn* pg = PQconnectdb("");
    if (PQstatus(pg) != CONNECTION_OK) {
        std::fprintf(stderr, "cannot connect: %s", PQerrorMessage(pg));
        return 1;
    }
    PQsetNoticeProcessor(
        pg, [](void*, const char*) {}, nullptr);
    bool ready = pgExec(pg, std::string("CREATE TABLE IF NOT EXISTS ") + kImportTable +
                                " (id int, name text, amount numeric, at timestamptz, flag bool)");
    for (long long n : {rows, small}) {
        const std::string csv = dir + "/in_" + std::to_string(n) + ".csv";
        ready = ready && bench::preparePostgresBenchTable(n) && prepareMariaDBTable(n) &&
                prepareSQLiteFile(dir + "/db_" + std::to_string(n) + ".sqlite", n) &&
                bench::spawn(
                    {psql, "-X", "-q", "-c",
                     "\\copy " + bench::postgresBenchTable(n) + " TO '" + csv + "' CSV HEADER"})
                        .status == 0;
    }
    if (!ready) {
        return 1;
    }

    const auto truncate = [pg] { return pgExec(pg, std::string("TRUNCATE ") + kImportTable); };
    ready = mariadb(std::string("CREATE TABLE IF NOT EXISTS ") + kMariaDBImportTable +
                    " (id INT, name VARCHAR(40), amount DECIMAL(12,2), at DATETIME, flag TINYINT)");
    for (long long n : {rows, small}) {
        // The file both MariaDB imports read: the table as ours' export writes it.
        ready =
            ready && bench::spawn({bench::selfDirectory() + "/bench_transfer_ours",
                                   "export-mariadb", "SELECT * FROM " + mariadbTable(n),
                                   dir + "/my_" + std::to_string(n) + ".csv", std::to_string(n)})
                             .status == 0;
    }
    if (!ready) {
        return 1;
    }
    const auto truncateMariaDB = [] {
        return mariadb(std::string("TRUNCATE ") + kMariaDBImportTable);
    };
    const auto importedMariaDB = [](long long n) {
        return [n] {
            std::string got;
            if (!mariadb(std::string("SELECT COUNT(*) FROM ") + kMariaDBImportTable, &got)) {
                return false;
            }
            if (got != std::to_string(n) + "\n") {
                std::fprintf(stderr, "mariadb import: %s rows, expected %lld\n", got.c_str(), n);
                return false;
            }
            return true;
        };
    };
    const auto imported = [pg](long long n) {
        return [pg, n] {
            const long long got = pgCount(pg, kImportTable);
            if (got != n) {
                std::fprintf(stderr, "import: %lld rows, expected %lld\n", got, n);
            }
            return got == n;
        };
    };
    const std::string ours = bench::selfDirectory() + "/bench_transfer_ours";
    const std::string oursOut = dir + "/ours.csv", peerOut = dir + "/peer.csv";
    const auto pgSelect = [](long long n) {
        return "SELECT * FROM " + bench::postgresBenchTable(n);
    };
    const auto mySelect = [](long long n) { return "SELECT * FROM " + mariadbTable(n); };
    const auto sqliteFile = [&dir](long long n) {
        return dir + "/db_" + std::to_string(n) + ".sqlite";
    };
    const auto csvFile = [&dir](long long n) { return dir + "/in_" + std::to_string(n) + ".csv"; };
    const auto count = [](long long n) { return std::to_string(n); };

    std::vector<Pair> pairs(7);
    pairs[0].name = "pg_export";
    pairs[0].peerName = "psql_copy";
    for (long long n : {rows, small}) {
        Variant& v = n == rows ? pairs[0].ours : pairs[0].oursSmall;
        v.command = {ours, "export-pg", "csv", pgSelect(n), oursOut, count(n)};
        v.output = oursOut;
    }
    pairs[0].peer.command = {psql, "-X", "-q", "-c",
                             "\\copy (" + pgSelect(rows) + ") TO '" + peerOut + "' CSV HEADER"};
    pairs[0].peer.output = peerOut;

    pairs[1].name = "mariadb_export";
    pairs[1].peerName = "mariadb_quick";
    for (long long n : {rows, small}) {
        Variant& v = n == rows ? pairs[1].ours : pairs[1].oursSmall;
        v.command = {ours, "export-mariadb", mySelect(n), oursOut, count(n)};
        v.output = oursOut;
    }
    pairs[1].peer.command = mariadbCommand();
    pairs[1].peer.command.insert(pairs[1].peer.command.end(),
                                 {"-B", "--quick", "-e", mySelect(rows)});
    pairs[1].peer.output = peerOut;
    pairs[1].peer.redirect = peerOut;

    pairs[2].name = "sqlite_export";
    pairs[2].peerName = "sqlite3_csv";
    for (long long n : {rows, small}) {
        Variant& v = n == rows ? pairs[2].ours : pairs[2].oursSmall;
        v.command = {ours, "export-sqlite", sqliteFile(n), "SELECT * FROM t", oursOut, count(n)};
        v.output = oursOut;
    }
    pairs[2].peer.command = {"sqlite3", "-csv", "-header", sqliteFile(rows), "SELECT * FROM t"};
    pairs[2].peer.output = peerOut;
    pairs[2].peer.redirect = peerOut;

    pairs[3].name = "pg_import";
    pairs[3].peerName = "psql_copy_from";
    for (long long n : {rows, small}) {
        Variant& v = n == rows ? pairs[3].ours : pairs[3].oursSmall;
        v.command = {ours, "import-pg", csvFile(n), kImportTable, count(n)};
        v.before = truncate;
        v.after = imported(n);
    }
    // The import is timed from its start to its end on both sides: ours' session connect
    // and psql's start are left out. Ours starts it once the session is connected, as the
    // app does, while the catalog loads beside it: the steps show where ours' time goes.
    pairs[3].ours.phase = oursImport;
    pairs[3].oursSteps = {"connect_s", "overview_s", "columns_s", "import_s", "catalog_s"};
    pairs[3].peer.phase = psqlTiming;
    pairs[3].peer.command = {psql,
                             "-X",
                             "-q",
                             "-c",
                             "\\timing on",
                             "-c",
                             std::string("\\copy ") + kImportTable + " FROM '" + csvFile(rows) +
                                 "' CSV HEADER"};
    pairs[3].peer.before = truncate;
    pairs[3].peer.after = imported(rows);

    pairs[4].name = "json_export";
    pairs[4].peerName = "psql_copy";
    for (long long n : {rows, small}) {
        Variant& v = n == rows ? pairs[4].ours : pairs[4].oursSmall;
        v.command = {ours, "export-pg", "json", pgSelect(n), oursOut, count(n)};
        v.output = oursOut;
    }
    pairs[4].peer.command = {psql, "-X", "-q", "-c",
                             "\\copy (SELECT row_to_json(r) FROM (" + pgSelect(rows) +
                                 ") AS r) TO '" + peerOut + "'"};
    pairs[4].peer.output = peerOut;

    pairs[5].name = "xlsx_export";
    pairs[5].peerName = "floor";
    for (long long n : {rows, small}) {
        Variant& v = n == rows ? pairs[5].ours : pairs[5].oursSmall;
        v.command = {ours, "export-pg", "xlsx", pgSelect(n), oursOut, count(n)};
        v.output = oursOut;
    }
    const std::string floor = bench::selfDirectory() + "/bench_transfer_xlsx_floor";
    const std::string secondOut = dir + "/second.xlsx";
    pairs[5].peer.command = {floor, "1", peerOut, count(rows), psql, pgSelect(rows)};
    pairs[5].peer.output = peerOut;
    pairs[5].second.name = "two_thread_floor";
    pairs[5].second.variant.command = {floor, "2", secondOut, count(rows), psql, pgSelect(rows)};
    pairs[5].second.variant.output = secondOut;

    const auto myCSV = [&dir](long long n) { return dir + "/my_" + std::to_string(n) + ".csv"; };
    pairs[6].name = "mariadb_import";
    pairs[6].peerName = "load_data_local_infile";
    for (long long n : {rows, small}) {
        Variant& v = n == rows ? pairs[6].ours : pairs[6].oursSmall;
        v.command = {ours, "import-mariadb", myCSV(n), kMariaDBImportTable, count(n)};
        v.before = truncateMariaDB;
        v.after = importedMariaDB(n);
    }
    pairs[6].oursSteps = {"connect_s", "columns_s", "import_s", "catalog_s"};
    pairs[6].peer.command = mariadbCommand();
    pairs[6].peer.command.insert(
        pairs[6].peer.command.end(),
        {"--local-infile=1", "-e",
         "LOAD DATA LOCAL INFILE '" + myCSV(rows) + "' INTO TABLE " + kMariaDBImportTable +
             " CHARACTER SET utf8mb4 FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"' "
             "ESCAPED BY '' LINES TERMINATED BY '\\n' IGNORE 1 LINES"});
    pairs[6].peer.before = truncateMariaDB;
    pairs[6].peer.after = importedMariaDB(rows);

    if (argc > 3) {
        const std::string wanted = std::string(",") + argv[3] + ",";
        std::erase_if(pairs, [&wanted](const Pair& p) {
            return wanted.find(std::string(",") + p.name + ",") == std::string::npos;
        });
        if (pairs.empty()) {
            std::fprintf(stderr, "no pair named in %s\n", argv[3]);
            return 1;
        }
    }

    // Ours and the floors write the same workbook: checked once, unmeasured, before the rounds.
    for (const Pair& p : pairs) {
        if (!p.second.name) {
            continue;
        }
        const std::string problem = differentFiles(
            {{"ours", p.ours}, {p.peerName, p.peer}, {p.second.name, p.second.variant}});
        if (!problem.empty()) {
            std::fprintf(stderr, "%s: %s\n", p.name, problem.c_str());
            return 1;
        }
    }

    bench::printLoad("start");
    for (int round = 0; round < rounds; ++round) {
        for (int k : bench::turnOrder(int(pairs.size()), round)) {
            Pair& p = pairs[size_t(k)];
            bench::Run mine, theirs, second, mineSmall;
            // Ours and its peers take turns, in an order that changes every round.
            const int variants = p.second.name ? 3 : 2;
            bool fine = true;
            for (int v : bench::turnOrder(variants, round + k)) {
                if (fine && v == 0) {
                    fine = runVariant(p.ours, mine, &p.oursBytes);
                } else if (fine && v == 1) {
                    fine = runVariant(p.peer, theirs, &p.peerBytes);
                } else if (fine) {
                    fine = runVariant(p.second.variant, second, &p.second.bytes);
                }
            }
            fine = fine && runVariant(p.oursSmall, mineSmall);
            if (!fine) {
                std::fprintf(stderr, "%s failed in round %d\n", p.name, round);
                return 1;
            }
            p.oursWall.push_back(mine.wall);
            p.peerWall.push_back(theirs.wall);
            p.oursCpu.push_back(mine.cpu);
            p.peerCpu.push_back(theirs.cpu);
            p.oursPeak.push_back(mine.peakMB);
            p.smallPeak.push_back(mineSmall.peakMB);
            p.peerPeak.push_back(theirs.peakMB);
            if (p.ours.phase) {
                const double a = p.ours.phase(mine.output), b = p.peer.phase(theirs.output);
                if (a <= 0 || b <= 0) {
                    std::fprintf(stderr, "%s: no timed phase in the output\n", p.name);
                    return 1;
                }
                p.oursPhase.push_back(a);
                p.peerPhase.push_back(b);
                p.timed.push_back(a / b);
            }
            if (!p.oursSteps.empty()) {
                const auto steps = bench::results(mine.output);
                for (const std::string& key : p.oursSteps) {
                    if (steps.count(key)) {
                        p.stepSeconds[key].push_back(steps.at(key));
                    }
                }
            }
            p.time.push_back(mine.wall / theirs.wall);
            p.cpu.push_back(mine.cpu / theirs.cpu);
            p.memory.push_back(mine.peakMB / mineSmall.peakMB);
            if (p.second.name) {
                p.second.wall.push_back(second.wall);
                p.second.cpu.push_back(second.cpu);
                p.second.peak.push_back(second.peakMB);
                p.second.time.push_back(mine.wall / second.wall);
                p.second.cpuRatio.push_back(mine.cpu / second.cpu);
                std::fprintf(stderr, "round %d %s: %s %.3f s (cpu %.3f) %.1f MB\n", round, p.name,
                             p.second.name, second.wall, second.cpu, second.peakMB);
            }
            std::fprintf(stderr,
                         "round %d %s: ours %.3f s (cpu %.3f) %.1f MB, %s %.3f s (cpu %.3f) "
                         "%.1f MB, ours at %lld rows %.1f MB\n",
                         round, p.name, mine.wall, mine.cpu, mine.peakMB, p.peerName, theirs.wall,
                         theirs.cpu, theirs.peakMB, small, mineSmall.peakMB);
        }
    }
    bench::printLoad("after rounds");
    PQfinish(pg);
    for (long long n : {rows, small}) {
        unlink(sqliteFile(n).c_str());
        unlink(csvFile(n).c_str());
        unlink(myCSV(n).c_str());
    }
    rmdir(dir.c_str());

    std::printf("figure: rows %lld rows, %d rounds, small %lld rows\n", rows, rounds, small);
    for (const Pair& p : pairs) {
        std::printf("figure: %s_ours_wall %.3f s (median; range %.3f-%.3f)\n", p.name,
                    bench::median(p.oursWall), bench::minimum(p.oursWall),
                    bench::maximum(p.oursWall));
        std::printf("figure: %s_%s_wall %.3f s (median; range %.3f-%.3f)\n", p.name, p.peerName,
                    bench::median(p.peerWall), bench::minimum(p.peerWall),
                    bench::maximum(p.peerWall));
        std::printf("figure: %s_ours_cpu %.3f s (median)\n", p.name, bench::median(p.oursCpu));
        std::printf("figure: %s_%s_cpu %.3f s (median)\n", p.name, p.peerName,
                    bench::median(p.peerCpu));
        std::printf("figure: %s_ours_peak_memory %.1f MB (median; %.1f MB at %lld rows)\n", p.name,
                    bench::median(p.oursPeak), bench::median(p.smallPeak), small);
        std::printf("figure: %s_%s_peak_memory %.1f MB (median)\n", p.name, p.peerName,
                    bench::median(p.peerPeak));
        if (!p.oursPhase.empty()) {
            std::printf("figure: %s_ours_timed %.3f s (median; start to end of the import)\n",
                        p.name, bench::median(p.oursPhase));
            std::printf("figure: %s_%s_timed %.3f s (median; psql's \\timing of the \\copy)\n",
                        p.name, p.peerName, bench::median(p.peerPhase));
        }
        for (const std::string& key : p.oursSteps) {
            const auto found = p.stepSeconds.find(key);
            if (found != p.stepSeconds.end()) {
                const std::string step = key.substr(0, key.size() - 2);
                std::printf("figure: %s_ours_%s %.3f s (median; range %.3f-%.3f)\n", p.name,
                            step.c_str(), bench::median(found->second),
                            bench::minimum(found->second), bench::maximum(found->second));
            }
        }
        if (p.second.name) {
            const PeerFigures& f = p.second;
            std::printf("figure: %s_%s_wall %.3f s (median; range %.3f-%.3f)\n", p.name, f.name,
                        bench::median(f.wall), bench::minimum(f.wall), bench::maximum(f.wall));
            std::printf("figure: %s_%s_cpu %.3f s (median)\n", p.name, f.name,
                        bench::median(f.cpu));
            std::printf("figure: %s_%s_peak_memory %.1f MB (median)\n", p.name, f.name,
                        bench::median(f.peak));
        }
        if (p.oursBytes > 0) {
            std::printf("figure: %s_file_bytes %lld ours, %lld %s", p.name, p.oursBytes,
                        p.peerBytes, p.peerName);
            if (p.second.name) {
                std::printf(", %lld %s", p.second.bytes, p.second.name);
            }
            std::printf("\n");
        }
    }
    for (const Pair& p : pairs) {
        std::printf("ratio: %s_time_vs_%s %.3f\n", p.name, p.peerName, bench::median(p.time));
        std::printf("ratio: %s_cpu_vs_%s %.3f\n", p.name, p.peerName, bench::median(p.cpu));
        if (!p.timed.empty()) {
            std::printf("ratio: %s_timed_vs_%s %.3f\n", p.name, p.peerName, bench::median(p.timed));
        }
        if (p.second.name) {
            std::printf("ratio: %s_time_vs_%s %.3f\n", p.name, p.second.name,
                        bench::median(p.second.time));
            std::printf("ratio: %s_cpu_vs_%s %.3f\n", p.name, p.second.name,
                        bench::median(p.second.cpuRatio));
        }
    }
    for (const Pair& p : pairs) {
        if (std::string(p.name) == "mariadb_import") {
            std::printf("ratio: mariadb_import_%s_vs_load_data_local_infile %.3f\n",
                        rows == 1000000 ? "1m" : std::to_string(rows).c_str(),
                        bench::median(p.time));
        }
    }
    for (const Pair& p : pairs) {
        std::printf("ratio: %s_peak_memory_%lld_vs_%lld_rows %.3f\n", p.name, rows, small,
                    bench::median(p.memory));
    }
    bench::printLoad("end");
    return 0;
}
