// Run All of a large script in the real window against the engine's own client on the same
// file, each run a process of its own, the variants taking turns within each round:
//   run_all_56mb_dump_vs_mariadb_client          a 56 MB mariadb-dump file (extended INSERTs
//                                                of about 1 MB each) against `mariadb < file`;
//   run_all_200k_statements_vs_mariadb_client    the same table dumped with
//                                                --skip-extended-insert (200,000 INSERTs);
//   run_all_pg_dump_inserts_vs_psql              a pg_dump --inserts file (100,000 INSERTs)
//                                                against `psql -f file`.
// Ours is the time from Ctrl+Shift+Return to the last statement's end (the window open, the
// file opened and shown before); the client's is its process from start to exit. Each with
// its `…_longest_stall_vs_16ms`, the window's main-thread stalls from the key to the end,
// and the window process's peak memory. After every run the table must hold every row.
//
// bench_script_run [ROUNDS]

#include "BenchSupport.h"
#include "Stalls.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The dumps, the row count and the drop all use this name, in places without quotes, so it must
// stay a plain lower-case identifier.
const char* kTable = "velto_bench_script";

struct Workload {
    std::string name;   ///< the ratio's name
    std::string engine; ///< mariadb | postgres
    std::string file;
    // Filled in from the dump writer's return value, then compared with the table's count after
    // every run.
    long long rows = 0;
};

// One parenthesised row, spaced after its commas only in the PostgreSQL form. The amount wraps so
// that it stays below 100000: id 123456 gives 23456.50. Even a 19-digit id fits the buffer.
std::string rowValues(long long id, bool postgres) {
    char text[160];
    std::snprintf(text, sizeof text,
                  postgres ? "(%lld, 'name %lld', 'a note of row %lld, with some words', %lld.50)"
                           : "(%lld,'name %lld','a note of row %lld, with some words',%lld.50)",
                  id, id, id, id % 100000);
    return text;
}

void mariadbHead(std::ofstream& out) {
    out << "-- MariaDB dump 10.19  Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64)\n--\n"
           "-- Host: 127.0.0.1    Database: velto_test\n"
           "-- ------------------------------------------------------\n"
           "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n"
           "/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;\n"
           "/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;\n"
           "/*!40101 SET NAMES utf8mb4 */;\n"
           "/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;\n"
           "/*!40103 SET TIME_ZONE='+00:00' */;\n"
           "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;\n"
           "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;\n"
           "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\n"
           "/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */;\n\n"
           "--\n-- Table structure for table `"
        << kTable << "`\n--\n\nDROP TABLE IF EXISTS `" << kTable
        << "`;\n/*!40101 SET @saved_cs_client     = @@character_set_client */;\n"
           "/*!40101 SET character_set_client = utf8 */;\nCREATE TABLE `"
        << kTable
        << "` (\n  `id` int(11) NOT NULL,\n  `name` varchar(64) NOT NULL,\n  `note` text,\n"
           "  `amount` decimal(12,2) DEFAULT NULL,\n  PRIMARY KEY (`id`)\n"
           ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;\n"
           "/*!40101 SET character_set_client = @saved_cs_client */;\n\n"
           "--\n-- Dumping data for table `"
        << kTable << "`\n--\n\nLOCK TABLES `" << kTable << "` WRITE;\n/*!40000 ALTER TABLE `"
        << kTable << "` DISABLE KEYS */;\n";
}

// Releases the lock and restores the settings from the variables mariadbHead saved, so it belongs
// after the last INSERT of a file that began with that head.
void mariadbTail(std::ofstream& out) {
    out << "/*!40000 ALTER TABLE `" << kTable
        << "` ENABLE KEYS */;\nUNLOCK TABLES;\n"
           "/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;\n\n"
           "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n"
           "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;\n"
           "/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */;\n"
           "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;\n"
           "/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;\n"
           "/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;\n"
           "/*!40111 SET SQL_NOTES=@OLD_SQL_NOTES */;\n\n-- Dump completed\n";
}

// mariadb-dump's extended INSERTs: a statement ends before it passes about 1 MB (its
// net_buffer_length), until the file holds `bytes`.
long long writeExtendedDump(const std::string& path, long long bytes) {
    std::ofstream out(path, std::ios::binary);
    mariadbHead(out);
    long long id = 0;
    // The size is checked only between statements, so the last one can carry the file past the
    // target by about 1 MB, and the tail comes on top.
    while (out.tellp() < bytes) {
        std::string statement = std::string("INSERT INTO `") + kTable + "` VALUES ";
        bool first = true;
        // The length is tested before a row is added, so a statement ends with the row that brings
        // it to 1,000,000 characters or more. The server's max_allowed_packet has to admit that
        // size.
        while (statement.size() < 1'000'000) {
            // Ids start at 1 and rise without gaps across statements, which makes the last id the
            // row count returned below. Rows after the first in a statement are preceded by a
            // comma.
            statement += (first ? "" : ",") + rowValues(++id, false);
            first = false;
        }
        out << statement << ";\n";
    }
    mariadbTail(out);
    return id;
}

// The head and tail are the same as in the extended dump, so the two MariaDB workloads differ in
// how rows are split into statements and in how many there are.
long long writeSingleRowDump(const std::string& path, long long rows) {
    std::ofstream out(path, std::ios::binary);
    mariadbHead(out);
    for (long long id = 1; id <= rows; ++id) {
        out << "INSERT INTO `" << kTable << "` VALUES " << rowValues(id, false) << ";\n";
    }
    mariadbTail(out);
    return rows;
}

// The table is created without a key, and the primary key is added after the rows, so the INSERTs
// maintain no index and the last statement builds it in one go. The table is written with its
// public schema throughout, so the file doesn't depend on the session's search_path.
long long writePgInsertsDump(const std::string& path, long long rows) {
    std::ofstream out(path, std::ios::binary);
    out << "--\n-- PostgreSQL database dump\n--\n\n"
           "SET statement_timeout = 0;\nSET lock_timeout = 0;\n"
           "SET idle_in_transaction_session_timeout = 0;\nSET client_encoding = 'UTF8';\n"
           "SET standard_conforming_strings = on;\n"
           "SELECT pg_catalog.set_config('search_path', '', false);\n"
           "SET check_function_bodies = false;\nSET xmloption = content;\n"
           "SET client_min_messages = warning;\nSET row_security = off;\n\n"
           "DROP TABLE IF EXISTS public."
        << kTable
        << ";\nSET default_tablespace = '';\n\nSET default_table_access_method = heap;\n\n"
           "--\n-- Name: "
        << kTable << "; Type: TABLE; Schema: public; Owner: -\n--\n\nCREATE TABLE public." << kTable
        << " (\n    id integer NOT NULL,\n    name character varying(64) NOT NULL,\n"
           "    note text,\n    amount numeric(12,2)\n);\n\n--\n-- Data for Name: "
        << kTable << "; Type: TABLE DATA; Schema: public; Owner: -\n--\n\n";
    for (long long id = 1; id <= rows; ++id) {
        out << "INSERT INTO public." << kTable << " VALUES " << rowValues(id, true) << ";\n";
    }
    out << "\n\n--\n-- Name: " << kTable << " " << kTable
        << "_pkey; Type: CONSTRAINT; Schema: public; Owner: -\n--\n\nALTER TABLE ONLY public."
        << kTable << "\n    ADD CONSTRAINT " << kTable
        << "_pkey PRIMARY KEY (id);\n\n\n--\n-- PostgreSQL database dump complete\n--\n\n";
    return rows;
}

// The program name comes first and the database last; callers add options right after the name.
// The values are read from the environment on each call, so loadServerEnvironment must have run.
// The password has to be joined to -p, as a separate word would be taken for the database name.
std::vector<std::string> mariadbClient() {
    return {"mariadb",
            "--skip-ssl",
            "-h" + bench::env("VELTO_TEST_MARIADB_HOST"),
            "-P" + bench::env("VELTO_TEST_MARIADB_PORT"),
            "-u" + bench::env("VELTO_TEST_MARIADB_USER"),
            "-p" + bench::env("VELTO_TEST_MARIADB_PASSWORD"),
            bench::env("VELTO_TEST_MARIADB_DATABASE")};
}

// The engine's own client on the file: a process of its own, reading the file as its input.
bench::Run peer(const Workload& w) {
    // psql takes its connection from the PG* variables, and -X keeps a personal psqlrc out of the
    // run. With -f it can exit with 0 although a statement failed, so main's row count is what
    // shows an incomplete load.
    if (w.engine == "postgres") {
        return bench::spawn({"psql", "-X", "-q", "-f", w.file});
    }
    // The client reads the dump as its standard input, so a shell makes the redirection. With exec
    // the client replaces that shell, and the time and peak memory measured are the client's own.
    std::string command = "exec";
    for (const std::string& arg : mariadbClient()) {
        command += " '" + arg + "'";
    }
    command += " < '" + w.file + "'";
    return bench::spawn({"/bin/sh", "-c", command});
}

// The rows the table holds, as the engine's client counts them; -1 when it can't.
long long storedRows(const Workload& w) {
    const std::string count = std::string("SELECT count(*) FROM ") + kTable;
    std::vector<std::string> args;
    // The options -tA here and -N below leave out headers and alignment, so the output is a bare
    // number that atoll can read.
    if (w.engine == "postgres") {
        args = {"psql", "-X", "-tA", "-c", count};
    } else {
        args = mariadbClient();
        args.insert(args.begin() + 1, {"-N", "-e", count});
    }
    const bench::Run run = bench::spawn(args, true);
    // No workload has -1 rows, so a count that fails also fails main's comparison.
    return run.status == 0 ? std::atoll(run.output.c_str()) : -1;
}

// IF EXISTS lets this succeed before the first run, when there is no table yet. The dumps drop the
// table themselves too, but doing it beforehand keeps that work out of the timed run, and rows
// left by an earlier run can't satisfy the count.
void dropTable(const Workload& w) {
    const std::string drop = std::string("DROP TABLE IF EXISTS ") + kTable;
    if (w.engine == "postgres") {
        bench::spawn({"psql", "-X", "-q", "-c", drop});
    } else {
        std::vector<std::string> args = mariadbClient();
        args.insert(args.begin() + 1, {"-e", drop});
        bench::spawn(args);
    }
}

// One workload's samples, a value per round in each list. The stalls, peaks and before lists
// describe the window's process, and peerPeaks the client's.
struct Figures {
    std::vector<double> ratios, ours, peers, peaks, before, peerPeaks;
    std::vector<bench::Stalls> stalls;
};

} // namespace

int main(int argc, char** argv) {
    const int rounds = static_cast<int>(bench::countArgument(argc, argv, 1, 3));
    bench::loadServerEnvironment();
    // The variables must be loaded before this check. The MariaDB port alone is tested, standing
    // for the whole MariaDB set.
    if (bench::env("VELTO_TEST_MARIADB_PORT").empty() || !bench::usePostgresTestServer()) {
        std::fprintf(stderr, "the test servers' variables are missing\n");
        return 1;
    }
    char folderTemplate[] = "/tmp/velto-bench-script-XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = folderTemplate;
    // The order matters: the writers below fill in rows by index, and figures uses the same index.
    std::vector<Workload> workloads = {
        {"run_all_56mb_dump_vs_mariadb_client", "mariadb", folder + "/dump.sql", 0},
        {"run_all_200k_statements_vs_mariadb_client", "mariadb", folder + "/rows.sql", 0},
        {"run_all_pg_dump_inserts_vs_psql", "postgres", folder + "/pg_inserts.sql", 0},
    };
    // The extended dump is sized in bytes, so its row count is known only once it is written; the
    // other two are given theirs. The files are written once, before any timing, and serve every
    // round.
    workloads[0].rows = writeExtendedDump(workloads[0].file, 56LL * 1000 * 1000);
    workloads[1].rows = writeSingleRowDump(workloads[1].file, 200'000);
    workloads[2].rows = writePgInsertsDump(workloads[2].file, 100'000);
    bench::printLoad("start");
    const std::string window = bench::selfDirectory() + "/bench_script_run_window";
    std::vector<Figures> figures(workloads.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < workloads.size(); ++k) {
            const Workload& w = workloads[k];
            double ours = 0, theirs = 0;
            // Variant 0 is the window and 1 the client. Both begin without the table, so neither
            // gains from what the other left.
            for (const int variant : bench::turnOrder(2, round)) {
                dropTable(w);
                if (variant == 0) {
                    const bench::Run run = bench::spawn({window, w.engine, w.file}, true);
                    const auto results = bench::results(run.output);
                    const auto stalls = bench::stallResults(results, "run_stall");
                    // A zero exit status isn't enough: the stall results and run_ms must have been
                    // reported too, as both are read below.
                    if (run.status != 0 || !stalls || !results.count("run_ms")) {
                        std::fprintf(stderr, "%s: the window's run failed\n", w.name.c_str());
                        return 1;
                    }
                    ours = results.at("run_ms");
                    figures[k].stalls.push_back(*stalls);
                    figures[k].peaks.push_back(run.peakMB);
                    figures[k].before.push_back(results.at("before_run_mb"));
                } else {
                    const bench::Run run = peer(w);
                    if (run.status != 0) {
                        std::fprintf(stderr, "%s: the client failed\n", w.name.c_str());
                        return 1;
                    }
                    // The wall time is in seconds and run_ms in milliseconds, so 2.5 becomes 2500
                    // before the two are divided.
                    theirs = run.wall * 1000;
                    figures[k].peerPeaks.push_back(run.peakMB);
                }
                // Counted after each variant, outside both timings and before the next turn drops
                // the table. A run that lost or repeated rows ends the benchmark instead of giving
                // a figure.
                const long long stored = storedRows(w);
                if (stored != w.rows) {
                    std::fprintf(stderr, "%s: %s stored %lld rows of %lld\n", w.name.c_str(),
                                 variant == 0 ? "the window" : "the client", stored, w.rows);
                    return 1;
                }
            }
            figures[k].ours.push_back(ours);
            figures[k].peers.push_back(theirs);
            // Both times are set by now, since any failed variant has already returned from main.
            figures[k].ratios.push_back(ours / theirs);
            std::printf("round %d %s: ours %.0f ms, the client %.0f ms\n", round + 1,
                        w.name.c_str(), ours, theirs);
            std::fflush(stdout);
        }
    }
    for (size_t k = 0; k < workloads.size(); ++k) {
        const Workload& w = workloads[k];
        const Figures& f = figures[k];
        // The figures are named by the part before _vs_: run_all_pg_dump_inserts_vs_psql gives
        // run_all_pg_dump_inserts. The ratio lines keep the full name.
        const std::string stem = w.name.substr(0, w.name.find("_vs_"));
        std::printf("figure: %s_ours %.0f ms (median of %d; %lld rows stored)\n", stem.c_str(),
                    bench::median(f.ours), rounds, w.rows);
        std::printf("figure: %s_client %.0f ms (median of %d)\n", stem.c_str(),
                    bench::median(f.peers), rounds);
        std::printf("figure: %s_peak_memory %.0f MB (the window process's peak, median; %.0f MB "
                    "before the key; the client's %.0f MB)\n",
                    stem.c_str(), bench::median(f.peaks), bench::median(f.before),
                    bench::median(f.peerPeaks));
        std::printf("ratio: %s %.3f (median of %d per-round ratios)\n", w.name.c_str(),
                    bench::median(f.ratios), rounds);
        bench::printStallTarget(stem + "_longest_stall", w.name + "_longest_stall_vs_16ms",
                                f.stalls);
        // The last run of the last round leaves its table behind. Both MariaDB workloads use the
        // same one, so the second drop finds nothing to remove.
        dropTable(w);
    }
    // The dumps are removed first because rmdir works only on an empty folder.
    for (const Workload& w : workloads) {
        unlink(w.file.c_str());
    }
    rmdir(folder.c_str());
    bench::printLoad("end");
    return 0;
}
