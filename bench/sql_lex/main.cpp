// Lexing and splitting speed on large dump-like texts (PostgreSQL dump; MySQL dump with
// DELIMITER blocks) of 5, 10, 20, 40 and 80 MB, against SQLite's own statement scanner
// (sqlite3_complete), which walks the same kinds of tokens but keeps only a state.
//
// Every measurement is a process of its own over the same file (the peer a plain C program
// linking SQLite alone), timed by its own thread CPU time, page faults included: the machines
// that run this are shared, and wall time mostly measures the neighbours. In each round the
// peer, lexing and splitting take turns; each ratio is the median of the per-round ratios.
// Targets: lexing at most 3x sqlite3_complete and splitting at most 1.25x lexing at every
// size, and the cost per MB of each varying less than 1.5x across the sizes.
//
// Usage: bench_sql_lex [ROUNDS [SIZE_MB ...]].

#include "BenchSupport.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// The finished text must stay below 1024 bytes. snprintf() returns the length the whole text
// needs, and that many bytes are copied out of buf, so longer pieces have to be appended in parts.
std::string format(const char* f, auto... args) {
    char buf[1024];
    const int n = std::snprintf(buf, sizeof buf, f, args...);
    return std::string(buf, size_t(n));
}

// Appends whole tables until the text has at least `size` bytes, so it ends on a complete
// statement and runs over by less than one table. One table is far smaller than the extra 65536
// bytes reserved, so the string does not reallocate. The fixed seed gives the same text for the
// same size on every run with the same standard library.
std::string postgresDump(size_t size) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> n(1, 1000000);
    std::string out;
    out.reserve(size + 65536);
    out += "-- PostgreSQL database dump\n\nSET statement_timeout = 0;\n"
           "SET client_encoding = 'UTF8';\nSELECT pg_catalog.set_config('search_path', '', "
           "false);\n\n";
    int table = 0;
    while (out.size() < size) {
        ++table;
        const std::string t = format("public.table_%d", table);
        out += format("--\n-- Name: table_%d; Type: TABLE; Schema: public\n--\n\n", table);
        out += "CREATE TABLE " + t +
               " (\n    id bigint NOT NULL,\n    name text,\n"
               "    \"Amount\" numeric(12,2) DEFAULT 0.00,\n"
               "    created_at timestamp with time zone DEFAULT now(),\n"
               "    flags bit varying(8) DEFAULT B'0101'::bit varying\n);\n\n";
        // The body holds semicolons in code and in a comment, an escape string and a nested $$
        // quote. Only the matching $fn$ closes it, so the whole function has to come out as one
        // statement.
        out += format("CREATE FUNCTION public.touch_%d() RETURNS trigger\n    LANGUAGE plpgsql\n"
                      "    AS $fn$\nBEGIN\n  -- keep the time current; a ; inside the body\n"
                      "  NEW.created_at := now();\n  IF NEW.name IS NULL THEN\n"
                      "    NEW.name := E'unnamed\\n' || $$x$$;\n  END IF;\n  RETURN "
                      "NEW;\nEND;\n$fn$;\n\n",
                      table);
        out += "INSERT INTO " + t + " (id, name, \"Amount\", created_at) VALUES\n";
        for (int row = 0; row < 200; ++row) {
            // Separate declarators are evaluated from left to right, which fixes the order of the
            // draws. As arguments of one call they could be drawn in any order, and the text could
            // differ between compilers.
            const int a = n(rng), b = n(rng) % 10000, c = n(rng) % 100;
            // Row 30 with a = 12, b = 7 and c = 5 gives (30, 'name 12 it''s', 7.05, '2024-01-03
            // 10:00:00+00'). The day stays within 1 to 28, and the doubled quote must not end the
            // string.
            out += format("(%d, 'name %d it''s', %d.%02d, '2024-01-%02d 10:00:00+00')", row, a, b,
                          c, row % 28 + 1);
            // Only the last row ends with a semicolon, so the 200 rows form one long INSERT.
            out += row == 199 ? ";\n\n" : ",\n";
        }
        out += format("ALTER TABLE ONLY %s\n    ADD CONSTRAINT table_%d_pkey PRIMARY KEY (id);"
                      "\n\n/* index for lookups */\nCREATE INDEX table_%d_name ON %s USING "
                      "btree (name);\n\n",
                      t.c_str(), table, table, t.c_str());
    }
    return out;
}

// Built like the PostgreSQL text, with whole tables up to at least `size` bytes and a fixed seed,
// but from what MySQL reads differently: version comments, backtick names, # comments, backslash
// escapes and DELIMITER lines.
std::string mysqlDump(size_t size) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> n(1, 1000000);
    std::string out;
    out.reserve(size + 65536);
    out += "-- MySQL dump\n/*!40101 SET NAMES utf8mb4 */;\nSET "
           "@OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS;\n\n";
    int table = 0;
    while (out.size() < size) {
        ++table;
        out += format("DROP TABLE IF EXISTS `table_%d`;\n"
                      "CREATE TABLE `table_%d` (\n  `id` int NOT NULL AUTO_INCREMENT,\n"
                      "  `name` varchar(255) DEFAULT NULL, # the display name\n"
                      "  `price` decimal(10,2) DEFAULT '0.00',\n  PRIMARY KEY (`id`)\n"
                      ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n\n",
                      table, table);
        out += format("INSERT INTO `table_%d` VALUES ", table);
        for (int row = 0; row < 200; ++row) {
            const int a = n(rng), b = n(rng) % 1000, c = n(rng) % 100;
            // Row 3 with a = 12, b = 7 and c = 5 gives (3,'it\'s "12"',7.05). The backslash keeps
            // the inner quote from ending the string.
            out += format("(%d,'it\\'s \"%d\"',%d.%02d)", row, a, b, c);
            out += row == 199 ? ";\n\n" : ",";
        }
        // Between the two DELIMITER lines a single semicolon belongs to the procedure and only ;;
        // ends it. The second line has to restore the semicolon, because the next table's
        // statements end with it.
        out +=
            format("DELIMITER ;;\nCREATE DEFINER=`root`@`localhost` PROCEDURE `proc_%d`(IN p INT)\n"
                   "BEGIN\n  DECLARE done INT DEFAULT 0;\n  IF p > 0 THEN\n"
                   "    UPDATE `table_%d` SET price = price * 1.1 WHERE id = p;\n  END IF;\n"
                   "  WHILE done < 3 DO\n    SET done = done + 1;\n  END WHILE;\nEND ;;\n"
                   "DELIMITER ;\n\n",
                   table, table);
    }
    return out;
}

// True only if the file opened and fwrite() took every byte. Binary mode keeps the bytes as
// generated, so the size computed from the string holds for the file too.
bool writeFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f) {
        std::fclose(f);
    }
    return ok;
}

// The measurements of one text size in one dialect. The vectors grow together, one entry per
// round, so the same index in each of them means the same round.
struct Series {
    std::vector<double> peer, lex, split, lexRatio, splitRatio, lexFaults, splitFaults;
    double lexBytes = 0, splitBytes = 0;
};

} // namespace

int main(int argc, char** argv) {
    const int rounds = int(bench::countArgument(argc, argv, 1, 7));
    std::vector<long long> sizes;
    for (int k = 2; k < argc; ++k) {
        sizes.push_back(bench::countArgument(argc, argv, k, 0));
    }
    // Sizes given on the command line replace this list, they do not add to it.
    if (sizes.empty()) {
        sizes = {5, 10, 20, 40, 80};
    }
    // mkdtemp() writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/velto-bench-sql-XXXXXX";
    if (!mkdtemp(folder)) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const std::string dir = bench::selfDirectory();
    const char* dialects[] = {"postgres", "mysql"};
    int status = 0;
    bench::printLoad("start");
    for (const char* dialect : dialects) {
        // series, files and megabytes all share the index of sizes.
        std::vector<Series> series(sizes.size());
        std::vector<std::string> files;
        std::vector<double> megabytes;
        for (long long mb : sizes) {
            const size_t size = size_t(mb) * 1024 * 1024;
            const std::string text =
                std::string(dialect) == "mysql" ? mysqlDump(size) : postgresDump(size);
            // The name is listed before the write, so a file left incomplete by a failed write is
            // removed with the others.
            files.push_back(std::string(folder) + "/" + dialect + "-" + std::to_string(mb) +
                            ".sql");
            // The true length, a little above the size asked for. The costs and speeds below are
            // divided by this one.
            megabytes.push_back(double(text.size()) / (1024.0 * 1024.0));
            if (!writeFile(files.back(), text)) {
                std::fprintf(stderr, "cannot write %s\n", files.back().c_str());
                status = 1;
            }
        }
        for (int round = 0; status == 0 && round < rounds; ++round) {
            for (size_t s = 0; status == 0 && s < sizes.size(); ++s) {
                // The position in this list is the variant's number: 0 the peer, 1 lexing, 2
                // splitting. The reads of r below depend on that order.
                const std::vector<std::vector<std::string>> commands = {
                    {dir + "/bench_sql_lex_peer", files[s]},
                    {dir + "/bench_sql_lex_ours", "lex", dialect, files[s]},
                    {dir + "/bench_sql_lex_ours", "split", dialect, files[s]},
                };
                std::map<std::string, double> r[3];
                // The size's index is added to the round, so round 0 asks for turn order 0 at the
                // first size and 1 at the second, instead of the same order for a whole round.
                for (int v : bench::turnOrder(3, round + int(s))) {
                    const bench::Run run = bench::spawn(commands[size_t(v)], true);
                    r[v] = bench::results(run.output);
                    // count() looks without inserting, whereas r[v]["seconds"] would create a 0
                    // and hide a missing figure. Only the seconds are required: absent faults or
                    // bytes read as 0 below.
                    if (run.status != 0 || !r[v].count("seconds")) {
                        std::fprintf(stderr, "variant %d failed on %s (status %d)\n", v,
                                     files[s].c_str(), run.status);
                        status = 1;
                        // Leaves only the loop over the variants. The test after it stops the
                        // sizes before a half-filled r is used.
                        break;
                    }
                }
                if (status != 0) {
                    break;
                }
                Series& x = series[s];
                x.peer.push_back(r[0]["seconds"]);
                x.lex.push_back(r[1]["seconds"]);
                x.split.push_back(r[2]["seconds"]);
                // Both times come from the same round, so a slowdown that hits the whole round
                // largely cancels out. With 0.30 s for the peer, 0.60 s for lexing and 0.66 s for
                // splitting the ratios are 2.0 and 1.1.
                x.lexRatio.push_back(x.lex.back() / x.peer.back());
                x.splitRatio.push_back(x.split.back() / x.lex.back());
                x.lexFaults.push_back(r[1]["faults"]);
                x.splitFaults.push_back(r[2]["faults"]);
                // Overwritten in each round, so the last round's value is printed, not a median.
                x.lexBytes = r[1]["bytes"];
                x.splitBytes = r[2]["bytes"];
            }
        }
        // The break skips the removal at the end of the loop, so the files are removed here,
        // before rmdir() needs the folder empty.
        if (status != 0) {
            for (const std::string& f : files) {
                std::remove(f.c_str());
            }
            break;
        }
        // Cost per MB of each size, then how far it spreads across the sizes.
        std::vector<double> lexPerMB, splitPerMB, peerPerMB;
        for (size_t s = 0; s < sizes.size(); ++s) {
            const Series& x = series[s];
            const double mb = megabytes[s];
            // The tag carries the size asked for, as in postgres-5MB, while the figure printed
            // beside it is the real one.
            const std::string tag = std::string(dialect) + "-" + std::to_string(sizes[s]) + "MB";
            // Median seconds per MB, the inverse of the speeds printed below.
            peerPerMB.push_back(bench::median(x.peer) / mb);
            lexPerMB.push_back(bench::median(x.lex) / mb);
            splitPerMB.push_back(bench::median(x.split) / mb);
            std::printf("figure: text-%s %.1f MB\n", tag.c_str(), mb);
            std::printf("figure: sqlite3_complete-%s %.1f MB/s (median)\n", tag.c_str(),
                        mb / bench::median(x.peer));
            // The last figure divides the bytes reported for the tokens by the text's own length:
            // 20971520 bytes for a text of exactly 10 MB print as 2.00.
            std::printf("figure: lex-%s %.1f MB/s (median; %.0f faults per MB; tokens %.2f "
                        "bytes/byte)\n",
                        tag.c_str(), mb / bench::median(x.lex), bench::median(x.lexFaults) / mb,
                        x.lexBytes / (mb * 1024 * 1024));
            std::printf("figure: split-%s %.1f MB/s (median; %.0f faults per MB; statements "
                        "%.2f bytes/byte)\n",
                        tag.c_str(), mb / bench::median(x.split), bench::median(x.splitFaults) / mb,
                        x.splitBytes / (mb * 1024 * 1024));
            // The median of the ratios is not the ratio of the medians. Lexing times 2, 3, 10
            // against peer times 1, 3, 4 give ratios 2, 1, 2.5 and print 2.00, while the medians
            // alone would give 1.00.
            std::printf("ratio: lex-vs-sqlite3_complete-%s %.2f\n", tag.c_str(),
                        bench::median(x.lexRatio));
            std::printf("ratio: split-vs-lex-%s %.2f\n", tag.c_str(), bench::median(x.splitRatio));
        }
        // The dearest size over the cheapest: 0.012 and 0.010 s per MB print 1.20. A single size
        // gives 1.00.
        std::printf("ratio: lex-per-MB-spread-%s %.2f\n", dialect,
                    bench::maximum(lexPerMB) / bench::minimum(lexPerMB));
        std::printf("ratio: split-per-MB-spread-%s %.2f\n", dialect,
                    bench::maximum(splitPerMB) / bench::minimum(splitPerMB));
        std::printf("figure: sqlite3_complete-per-MB-spread-%s %.2f\n", dialect,
                    bench::maximum(peerPerMB) / bench::minimum(peerPerMB));
        // Shows one dialect's figures before the long work on the next, even when the output goes
        // to a pipe.
        std::fflush(stdout);
        for (const std::string& f : files) {
            std::remove(f.c_str());
        }
    }
    // rmdir() removes only an empty folder, which is why both ways out of the loop delete the
    // files first.
    rmdir(folder);
    bench::printLoad("end");
    // Reflects failed writes and failed runs only. The ratios are printed but not checked against
    // the targets, so a slow result still exits with 0.
    return status;
}
