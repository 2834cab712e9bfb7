// Generated statements that put the constructs a reader must read as the server does round the
// destructive verbs: versioned executable comments (below and above the server's version),
// MariaDB's SET STATEMENT … FOR and CREATE OR REPLACE, PostgreSQL's MERGE and quoted EXPLAIN
// options, SQLite's [names]. Each is built knowing whether the server would destroy rows or a
// table with it; the classifier must ask exactly then, and the splitter must keep it one
// statement. A DELETE whose WHERE stood in a comment the server skips ran unasked before.

#include "sql/StatementSplitter.h"
#include "sql/analysis/StatementClassifier.h"

#include <gtest/gtest.h>

#include <random>

using namespace velto;

namespace {

struct Built {
    QString text;
    bool destroys = false;
};

template <typename T>
const T& pick(std::mt19937& rng, const std::vector<T>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
}

bool chance(std::mt19937& rng, int percent) {
    return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
}

// On MariaDB 10.11: a WHERE, a table name and whole statements in executable comments of
// versions the server runs or skips, under SET STATEMENT or not.
Built mariadbStatement(std::mt19937& rng) {
    const QString table = pick(rng, std::vector<QString>{"dup_test", "`odd;name`", "s.`t`"});
    // A version the server runs (none, a MySQL one before 5.7, MariaDB's own up to 10.11) or
    // skips (later ones, MySQL 5.7 and later in /*!).
    struct Comment {
        const char* open;
        bool runs;
    };
    const std::vector<Comment> comments = {
        {"/*!", true},        {"/*!40101 ", true},    {"/*M!100100 ", true},
        {"/*!100500 ", true}, {"/*M!999999 ", false}, {"/*!110000 ", false},
        {"/*!50700 ", false}, {"/*!80023 ", false},   {"/*M!101200 ", false}};
    Built b;
    switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
    case 0:
    case 1: { // DELETE or UPDATE, its WHERE plain, absent, or in a comment
        const bool del = chance(rng, 50);
        b.text = del ? "delete from " + table : "update " + table + " set n = 0";
        const int where = std::uniform_int_distribution<int>(0, 2)(rng);
        if (where == 0) {
            b.text += " where id = 1";
        } else if (where == 1) {
            b.destroys = true;
        } else {
            const Comment& c = pick(rng, comments);
            b.text += " " + QString::fromLatin1(c.open) + "where id = 1 */";
            b.destroys = !c.runs;
        }
        if (chance(rng, 40)) {
            b.text = "set statement max_statement_time=100 for " + b.text;
        }
        break;
    }
    case 2: { // a DROP or TRUNCATE in a comment: an empty statement where the server skips it
        const Comment& c = pick(rng, comments);
        b.text = QString::fromLatin1(c.open) +
                 (chance(rng, 50) ? "drop table " : "truncate table ") + table + " */";
        b.destroys = c.runs;
        break;
    }
    case 3: { // a DROP with a part in a comment: a DROP either way
        const Comment& c = pick(rng, comments);
        b.text = "drop table " + QString::fromLatin1(c.open) + "if exists */ " + table;
        b.destroys = true;
        break;
    }
    case 4: // CREATE OR REPLACE drops what was there
        b.text = chance(rng, 50) ? "create or replace table " + table + " (id int)"
                                 : "create table if not exists " + table + " (id int)";
        b.destroys = b.text.contains("replace");
        break;
    default: // a query under SET STATEMENT, a comment's version either way
        b.text = "set statement max_statement_time=100 for select * from " + table + " " +
                 QString::fromLatin1(pick(rng, comments).open) + "where id = 1 */";
        break;
    }
    return b;
}

// On PostgreSQL 15: MERGE with and without a condition, EXPLAIN with quoted options.
Built postgresStatement(std::mt19937& rng) {
    const QString table = pick(rng, std::vector<QString>{"dup_test", "\"odd;name\"", "s.t"});
    Built b;
    if (chance(rng, 50)) {
        const bool constant = chance(rng, 50);
        const bool condition = chance(rng, 30);
        const bool deletes = chance(rng, 60);
        b.text = "merge into " + table + " t using (select 1 as id) s on " +
                 (constant ? QString("true") : QString("t.id = s.id")) + " when matched " +
                 (condition ? "and t.id > 1 " : "") +
                 (deletes ? "then delete" : "then update set n = 0");
        b.destroys = constant && !condition && deletes;
        return b;
    }
    static const std::vector<QString> on = {"analyze", "ANALYZE",      "\"analyze\"",
                                            "analyse", "analyze true", "\"analyze\" on"};
    static const std::vector<QString> off = {"analyze off", "\"ANALYZE\"", "\"analyze\" false",
                                             "costs"};
    const bool analyzes = chance(rng, 50);
    const QString option = analyzes ? pick(rng, on) : pick(rng, off);
    const bool where = chance(rng, 40);
    b.text = "explain (format json, " + option + ", verbose) delete from " + table +
             (where ? " where id = 1" : "");
    // A quoted name in another case than the server folds to is no option the server knows:
    // it refuses the EXPLAIN, and nothing runs.
    b.destroys = analyzes && !where;
    return b;
}

// On SQLite: [names] that hold a semicolon round the verbs.
Built sqliteStatement(std::mt19937& rng) {
    const QString table = pick(rng, std::vector<QString>{"[odd;name]", "[a b]", "\"c;d\"", "t"});
    Built b;
    switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
    case 0:
        b.destroys = chance(rng, 50);
        b.text = "delete from " + table + (b.destroys ? "" : " where [y;z] = 'q;'");
        break;
    case 1:
        b.destroys = chance(rng, 50);
        b.text = "update " + table + " set [y;z] = ';'" + (b.destroys ? "" : " where rowid = 1");
        break;
    default:
        b.text = "drop table " + table;
        b.destroys = true;
        break;
    }
    return b;
}

void expectAskedExactlyWhenDestroying(SQLDialect dialect, SQLModes modes,
                                      Built (*make)(std::mt19937&)) {
    std::mt19937 rng(20270102u);
    for (int i = 0; i < 400; ++i) {
        const Built b = make(rng);
        SCOPED_TRACE(b.text.toStdString());
        const QString script = b.text + ";\n";
        const auto statements = StatementSplitter::split(script, dialect, modes);
        ASSERT_EQ(statements.size(), 1u) << "one statement, as the client sends it";
        EXPECT_EQ(StatementClassifier::classify(statements[0].text, dialect, modes).isDestructive,
                  b.destroys);
    }
}

} // namespace

TEST(GeneratedDestructive, MariadbAsksExactlyWhenTheServerDestroys) {
    SQLModes tenEleven;
    tenEleven.serverVersion = 101119;
    tenEleven.mariadb = true;
    expectAskedExactlyWhenDestroying(SQLDialect::mysql, tenEleven, mariadbStatement);
}

TEST(GeneratedDestructive, PostgresAsksExactlyWhenTheServerDestroys) {
    expectAskedExactlyWhenDestroying(SQLDialect::postgres, SQLModes(), postgresStatement);
}

TEST(GeneratedDestructive, SqliteAsksExactlyWhenTheServerDestroys) {
    expectAskedExactlyWhenDestroying(SQLDialect::sqlite, SQLModes(), sqliteStatement);
}
