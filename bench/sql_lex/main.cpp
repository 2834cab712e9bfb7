// Lexing and splitting speed on large dump-like texts, against SQLite's own statement scanner
// (sqlite3_complete), which walks the same kinds of tokens but keeps only a state.
//
// Prints one line per figure ("name: value unit") and one "ratio: name value" line per target
// (ours divided by the peer's; lower is better). Targets: lexing at most 3x sqlite3_complete,
// splitting at most 1.25x lexing, memory linear in the text.

#include "sql/SQLLexer.h"
#include "sql/StatementSplitter.h"

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <vector>

using namespace velto;

namespace {

constexpr qsizetype kTarget = 20 * 1024 * 1024;
constexpr int kRounds = 15;

QString postgresDump(qsizetype size) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> n(1, 1000000);
    QString out;
    out.reserve(size + 4096);
    out += u"-- PostgreSQL database dump\n\nSET statement_timeout = 0;\n"
           u"SET client_encoding = 'UTF8';\nSELECT pg_catalog.set_config('search_path', '', "
           u"false);\n\n";
    int table = 0;
    while (out.size() < size) {
        ++table;
        const QString t = QStringLiteral("public.table_%1").arg(table);
        out +=
            QStringLiteral("--\n-- Name: table_%1; Type: TABLE; Schema: public\n--\n\n").arg(table);
        out += QStringLiteral("CREATE TABLE %1 (\n    id bigint NOT NULL,\n    name text,\n"
                              "    \"Amount\" numeric(12,2) DEFAULT 0.00,\n"
                              "    created_at timestamp with time zone DEFAULT now(),\n"
                              "    flags bit varying(8) DEFAULT B'0101'::bit varying\n);\n\n")
                   .arg(t);
        out += QStringLiteral(
                   "CREATE FUNCTION public.touch_%1() RETURNS trigger\n    LANGUAGE plpgsql\n"
                   "    AS $fn$\nBEGIN\n  -- keep the time current; a ; inside the body\n"
                   "  NEW.created_at := now();\n  IF NEW.name IS NULL THEN\n"
                   "    NEW.name := E'unnamed\\n' || $$x$$;\n  END IF;\n  RETURN "
                   "NEW;\nEND;\n$fn$;\n\n")
                   .arg(table);
        out += QStringLiteral("INSERT INTO %1 (id, name, \"Amount\", created_at) VALUES\n").arg(t);
        for (int row = 0; row < 200; ++row) {
            out += QStringLiteral("(%1, 'name %2 it''s', %3.%4, '2024-01-%5 10:00:00+00')")
                       .arg(row)
                       .arg(n(rng))
                       .arg(n(rng) % 10000)
                       .arg(n(rng) % 100, 2, 10, QLatin1Char('0'))
                       .arg(row % 28 + 1, 2, 10, QLatin1Char('0'));
            out += row == 199 ? u";\n\n"_qs : u",\n"_qs;
        }
        out +=
            QStringLiteral("ALTER TABLE ONLY %1\n    ADD CONSTRAINT table_%2_pkey PRIMARY KEY (id);"
                           "\n\n/* index for lookups */\nCREATE INDEX table_%2_name ON %1 USING "
                           "btree (name);\n\n")
                .arg(t)
                .arg(table);
    }
    return out;
}

QString mysqlDump(qsizetype size) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> n(1, 1000000);
    QString out;
    out.reserve(size + 4096);
    out +=
        u"-- MySQL dump\n/*!40101 SET NAMES utf8mb4 */;\nSET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS;\n\n"_qs;
    int table = 0;
    while (out.size() < size) {
        ++table;
        out += QStringLiteral("DROP TABLE IF EXISTS `table_%1`;\n"
                              "CREATE TABLE `table_%1` (\n  `id` int NOT NULL AUTO_INCREMENT,\n"
                              "  `name` varchar(255) DEFAULT NULL, # the display name\n"
                              "  `price` decimal(10,2) DEFAULT '0.00',\n  PRIMARY KEY (`id`)\n"
                              ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n\n")
                   .arg(table);
        out += QStringLiteral("INSERT INTO `table_%1` VALUES ").arg(table);
        for (int row = 0; row < 200; ++row) {
            out += QStringLiteral("(%1,'it\\'s \"%2\"',%3.%4)")
                       .arg(row)
                       .arg(n(rng))
                       .arg(n(rng) % 1000)
                       .arg(n(rng) % 100, 2, 10, QLatin1Char('0'));
            out += row == 199 ? u";\n\n"_qs : u","_qs;
        }
        out += QStringLiteral(
                   "DELIMITER ;;\nCREATE DEFINER=`root`@`localhost` PROCEDURE `proc_%1`(IN p INT)\n"
                   "BEGIN\n  DECLARE done INT DEFAULT 0;\n  IF p > 0 THEN\n"
                   "    UPDATE `table_%1` SET price = price * 1.1 WHERE id = p;\n  END IF;\n"
                   "  WHILE done < 3 DO\n    SET done = done + 1;\n  END WHILE;\nEND ;;\n"
                   "DELIMITER ;\n\n")
                   .arg(table);
    }
    return out;
}

// CPU time of this thread (page faults included): the machines that run this are shared, and
// wall time mostly measures the neighbours.
double cpuNow() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double seconds(const std::function<void()>& f) {
    const double t0 = cpuNow();
    f();
    return cpuNow() - t0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::atomic<size_t> g_sink{0}; // keeps results alive past the optimiser

// The peer, lexing and splitting take turns within each round, so a slow spell of the machine
// lands on all three alike; each ratio is the median of the per-round ratios, each speed the
// best round.
void measure(const char* name, const QString& text, SQLDialect dialect) {
    const QByteArray utf8 = text.toUtf8();
    const double mb = double(utf8.size()) / (1024.0 * 1024.0);
    const std::vector<Token> tokens = SQLLexer(text, dialect).tokens();
    std::vector<double> peer, lex, split, pass, lexRatio, splitRatio;
    for (int round = 0; round < kRounds; ++round) {
        peer.push_back(seconds([&] { g_sink += size_t(sqlite3_complete(utf8.constData())); }));
        lex.push_back(seconds([&] { g_sink += SQLLexer(text, dialect).tokens().size(); }));
        split.push_back(seconds([&] { g_sink += StatementSplitter::split(text, dialect).size(); }));
        pass.push_back(seconds(
            [&] { g_sink += StatementSplitter::splitTokens(text, dialect, tokens).size(); }));
        lexRatio.push_back(lex.back() / peer.back());
        splitRatio.push_back(split.back() / lex.back());
    }
    auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    std::printf("text-%s: %.1f MB\n", name, mb);
    std::printf("sqlite3_complete-%s: %.1f MB/s\n", name, mb / best(peer));
    std::printf("lex-%s: %.1f MB/s\n", name, mb / best(lex));
    std::printf("split-%s: %.1f MB/s\n", name, mb / best(split));
    std::printf("splitTokens-%s: %.1f MB/s\n", name, mb / best(pass)); // over ready tokens
    std::printf("ratio: lex-vs-sqlite3_complete-%s %.2f\n", name, median(lexRatio));
    std::printf("ratio: split-vs-lex-%s %.2f\n", name, median(splitRatio));
}

// Bytes held by the tokens and statements of a text, per byte of UTF-8 input.
double memoryPerByte(const QString& text, SQLDialect dialect) {
    const std::vector<Token> tokens = SQLLexer(text, dialect).tokens();
    size_t bytes = tokens.capacity() * sizeof(Token);
    const auto statements = StatementSplitter::splitTokens(text, dialect, tokens);
    bytes += statements.capacity() * sizeof(SQLStatement);
    for (const auto& s : statements) {
        bytes += size_t(s.text.capacity()) * sizeof(QChar);
    }
    return double(bytes) / double(text.toUtf8().size());
}

void memory(const char* name, QString (*make)(qsizetype), SQLDialect dialect) {
    const double small = memoryPerByte(make(kTarget / 8), dialect);
    const double large = memoryPerByte(make(kTarget), dialect);
    std::printf("memory-%s-2.5MB: %.2f bytes/byte\n", name, small);
    std::printf("memory-%s-20MB: %.2f bytes/byte\n", name, large);
    std::printf("ratio: memory-growth-%s %.2f\n", name, large / small);
}

} // namespace

int main() {
    measure("postgres", postgresDump(kTarget), SQLDialect::postgres);
    measure("mysql", mysqlDump(kTarget), SQLDialect::mysql);
    memory("postgres", postgresDump, SQLDialect::postgres);
    memory("mysql", mysqlDump, SQLDialect::mysql);
    return g_sink == 0 ? 1 : 0;
}
