/*
 * Formats short SQL texts and compares the whole result, newlines included, with a literal.
 * Table-driven tests hand their rows to expectCases, which runs each one through fmt, the one
 * place where the formatter options are set; the MongoDB/Redis and deep-nesting tests call fmt
 * directly. No state is shared between tests, so their order does not matter. Changing the options
 * in fmt shifts the expected layouts throughout.
 */
#include "sql/analysis/SQLFormatter.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Fixes the options so that expected strings can rely on a two-space indent and upper-case
// keywords. The deep-nesting test relies on the PostgreSQL default.
QString fmt(const char* text, SQLDialect dialect = SQLDialect::postgres) {
    return SQLFormatter::format(QString::fromUtf8(text), dialect,
                                SQLFormatter::Options{QStringLiteral("  "), true});
}

struct Case {
    const char* name;
    const char* text;
    const char* expected;
};

void expectCases(std::initializer_list<Case> cases, SQLDialect dialect) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A mismatch does not end the loop, so one run reports all failing rows, told apart by the
        // trace. With a std::string on one side, the comparison is by content and not by pointer.
        EXPECT_EQ(fmt(c.text, dialect).toStdString(), c.expected);
    }
}

} // namespace

TEST(SQLFormatter, PostgresLayout) {
    // Several rows pin how context decides a line break. In "x between 1 and 2 and y = 3" the
    // first AND belongs to BETWEEN and stays inline, while the second starts a new line; an AND
    // inside CASE stays inline as well. GROUP without BY is no clause and stays on its line. After
    // a "--" comment the line must end, or the following comma or semicolon would become part of
    // the comment. Non-empty output ends in one newline; empty input stays empty.
    expectCases(
        {
            {"select list and where", "select a, b from t where x = 1 and y = 2",
             "SELECT\n  a,\n  b\nFROM t\nWHERE x = 1\n  AND y = 2\n"},
            {"two statements", "select 1; select 2;", "SELECT\n  1;\n\nSELECT\n  2;\n"},
            {"left join", "select * from a left join b on a.id = b.id",
             "SELECT\n  *\nFROM a\nLEFT JOIN b\n  ON a.id = b.id\n"},
            {"subquery block", "select * from (select a from t) x",
             "SELECT\n  *\nFROM (\n  SELECT\n    a\n  FROM t\n) x\n"},
            {"distinct", "select distinct a, b from t", "SELECT DISTINCT a,\n  b\nFROM t\n"},
            {"case keeps and", "select case when a and b then 1 end, c from t",
             "SELECT\n  CASE WHEN a AND b THEN 1 END,\n  c\nFROM t\n"},
            {"between", "select 1 from t where x between 1 and 2 and y = 3",
             "SELECT\n  1\nFROM t\nWHERE x BETWEEN 1 AND 2\n  AND y = 3\n"},
            {"insert values", "insert into t (a, b) values (1, 2)",
             "INSERT INTO t(a, b)\nVALUES (1, 2)\n"},
            {"update set", "update t set a = 1, b = 2 where id = 3",
             "UPDATE t\nSET a = 1, b = 2\nWHERE id = 3\n"},
            {"group by pair", "select a from t group by a order by a",
             "SELECT\n  a\nFROM t\nGROUP BY a\nORDER BY a\n"},
            {"group alone", "select 1 group", "SELECT\n  1 GROUP\n"},
            {"calls and nested parens", "select count(*), f (x), ((1)) from t",
             "SELECT\n  count(*),\n  f(x),\n  ( (1))\nFROM t\n"},
            {"on conflict", "insert into t values (1) on conflict (id) do nothing",
             "INSERT INTO t\nVALUES (1)\n  ON CONFLICT (id) DO NOTHING\n"},
            {"line comment inside", "select a -- first\n, b from t",
             "SELECT\n  a -- first\n,\n  b\nFROM t\n"},
            {"line comment before semicolon", "select 1 -- done\n;", "SELECT\n  1 -- done\n;\n"},
            {"comments between statements", "select 1;\n-- two\n/* b */\nselect 2;\n-- end\n",
             "SELECT\n  1;\n\n-- two\n/* b */\nSELECT\n  2;\n\n-- end\n"},
            {"identifiers keep case", "select Qty from T", "SELECT\n  Qty\nFROM T\n"},
            {"only a comment", "-- just this\n", "-- just this\n"},
            {"empty", "", ""},
        },
        SQLDialect::postgres);
}

TEST(SQLFormatter, MongoAndRedisUnchanged) {
    // This text would be reformatted under an SQL dialect, so equality shows that neither the
    // keyword case nor a final newline is touched.
    EXPECT_EQ(fmt("select 1", SQLDialect::mongodb), QStringLiteral("select 1"));
    EXPECT_EQ(fmt("select 1", SQLDialect::redis), QStringLiteral("select 1"));
    EXPECT_EQ(fmt("db.a.find( {x:1})", SQLDialect::mongodb), QStringLiteral("db.a.find( {x:1})"));
}

TEST(SQLFormatter, SQLServerBatches) {
    // GO ends a batch: it keeps its own line, its case, its repeat count and a trailing comment,
    // and a blank line follows before the next statement. Bracketed names keep their inner space.
    expectCases(
        {
            {"separator keeps its case", "select 1\ngo\nselect 2",
             "SELECT\n  1\ngo\n\nSELECT\n  2\n"},
            {"repeat count kept", "select 1\nGO 3 -- again\n", "SELECT\n  1\nGO 3 -- again\n"},
            {"brackets", "select [a b] from [dbo].[t]", "SELECT\n  [a b]\nFROM [dbo].[t]\n"},
        },
        SQLDialect::mssql);
}

// The formatter dropped MySQL DELIMITER lines and ended each statement with a semicolon, so a
// formatted procedure script split at the semicolons of its body and no longer ran.
TEST(SQLFormatter, MySQLDelimiterLinesAndCustomDelimiterAreKept) {
    // While "//" is the delimiter, the semicolon after "1" does not end the statement, so END//
    // follows on the same line. DELIMITER lines stay on lines of their own and get no terminator.
    expectCases(
        {
            {"procedure script",
             "DELIMITER //\ncreate procedure p() begin select 1; end//\nDELIMITER ;\nselect 2;",
             "DELIMITER //\nCREATE procedure p() BEGIN\nSELECT\n  1; END//\n\nDELIMITER ;\n"
             "SELECT\n  2;\n"},
            {"trailing delimiter line", "DELIMITER $$\nselect 1$$\nDELIMITER ;\n",
             "DELIMITER $$\nSELECT\n  1$$\n\nDELIMITER ;\n"},
        },
        SQLDialect::mysql);
}

// A delimiter glued to a word (END$$) cuts that word token: the formatter printed the whole cut
// token as the terminator (“1;END$$”) and began the next statement with it again (“END$$x”).
TEST(SQLFormatter, MySQLDelimiterInsideAWord) {
    // The delimiter can end in the middle of a token, and what remains starts the next statement:
    // "a$$b$$c" gives the three statements a$$, b$$ and c. The list is named because two checks
    // below walk it, and its rows live as long as this variable.
    const std::initializer_list<Case> cases = {
        {"END$$",
         "DELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT 1; END$$\nDELIMITER ;\nselect 2;",
         "DELIMITER $$\nCREATE PROCEDURE p() BEGIN\nSELECT\n  1; END$$\n\nDELIMITER ;\n"
         "SELECT\n  2;\n"},
        {"word glued after the delimiter",
         "DELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT 1; END$$x",
         "DELIMITER $$\nCREATE PROCEDURE p() BEGIN\nSELECT\n  1; END$$\n\nx\n"},
        {"END// under DELIMITER //",
         "DELIMITER //\nCREATE PROCEDURE p() BEGIN SELECT 1; END//\nDELIMITER ;\nselect 2;",
         "DELIMITER //\nCREATE PROCEDURE p() BEGIN\nSELECT\n  1; END//\n\nDELIMITER ;\n"
         "SELECT\n  2;\n"},
        {"lower-case end$$ is still a keyword", "DELIMITER $$\nselect case when a then 1 end$$",
         "DELIMITER $$\nSELECT\n  CASE WHEN a THEN 1 END$$\n"},
        {"one word cut twice", "DELIMITER $$\na$$b$$c", "DELIMITER $$\na$$\n\nb$$\n\nc\n"},
        {"delimiter inside an operator run", "DELIMITER //\nselect 2*//select 3",
         "DELIMITER //\nSELECT\n  2 *//\n\nSELECT\n  3\n"},
    };
    expectCases(cases, SQLDialect::mysql);
    // Whatever the layout, no text is repeated or lost: only whitespace and case may change.
    const auto letters = [](const QString& t) {
        // Reduces a text to its lower-cased non-space characters in order, so "a$$b$$c" and its
        // three-statement layout become equal, while a token printed twice or dropped makes them
        // differ.
        QString out;
        for (const QChar c : t) {
            if (!c.isSpace()) {
                out += c.toLower();
            }
        }
        return out.toStdString();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(letters(fmt(c.text, SQLDialect::mysql)), letters(QString::fromUtf8(c.text)));
    }
}

// Keywords written after a dot or used as names were upper-cased, and a name such as t.left or
// t.set even broke the line like a clause; MySQL table names and aliases are case-sensitive.
TEST(SQLFormatter, NamesAreNeverRecased) {
    // The same word is a name or a keyword depending on its place: key is a column in "select key,
    // value" but opens an index element in "key ix (id)", and first is an alias after AS but a
    // keyword after NULLS. Names also must not break the line, as t.set shows.
    expectCases(
        {
            {"after a dot", "select t.left, t.set, t.key from t",
             "SELECT\n  t.left,\n  t.set,\n  t.key\nFROM t\n"},
            {"before a dot", "select key.a from key", "SELECT\n  key.a\nFROM key\n"},
            {"alias after as", "select a as first from t as view",
             "SELECT\n  a AS first\nFROM t AS view\n"},
            {"list items", "select key, value from kv where key = 1",
             "SELECT\n  key,\n  value\nFROM kv\nWHERE key = 1\n"},
            {"index elements stay keywords",
             "create table t (id int, key ix (id), index iy (id), `key` int)",
             "CREATE TABLE t(id int, KEY ix(id), INDEX iy(id), `key` int)\n"},
            {"keywords stay keywords", "select a from t order by a nulls first, b desc",
             "SELECT\n  a\nFROM t\nORDER BY a NULLS FIRST, b DESC\n"},
        },
        SQLDialect::mysql);
    // In "key text" the word is a column name and stays lower-case, yet PRIMARY KEY is
    // upper-cased. Inside "unique (key)" only UNIQUE changes. ON DELETE starts an indented line,
    // like the ON of a join.
    expectCases(
        {{"primary key and cascade",
          "create table t (id int primary key, p int references q on delete cascade)",
          "CREATE TABLE t(id int PRIMARY KEY, p int REFERENCES q\n  ON DELETE CASCADE)\n"},
         {"drop if exists", "drop table if exists t", "DROP TABLE IF EXISTS t\n"},
         {"column definitions", "create table kv (key text, value text, first int, unique (key))",
          "CREATE TABLE kv(key text, value text, first int, UNIQUE (key))\n"}},
        SQLDialect::postgres);
}

TEST(SQLFormatter, DeepNestingStaysNearTheInputSize) {
    // Each nested subquery was indented one more level: 8,000 of them turned 334 K
    // characters into 448 M.
    QString text;
    // The input has 8000 * (15 + 3) + 8 = 144,008 characters, so the limit below is 864,048. With
    // two more spaces per level, a single line at each level would already need about 64 million
    // spaces, so unbounded indentation cannot pass.
    const int depth = 8000;
    for (int i = 0; i < depth; ++i) {
        text += QStringLiteral("select a from (");
    }
    text += QStringLiteral("select 1");
    for (int i = 0; i < depth; ++i) {
        text += QStringLiteral(") t");
    }
    const QString out = fmt(text.toUtf8().constData());
    EXPECT_LT(out.size(), text.size() * 6);
    // Shallow nesting still indents level by level.
    EXPECT_EQ(fmt("select a from (select b from (select 1) x) y").toStdString(),
              "SELECT\n  a\nFROM (\n  SELECT\n    b\n  FROM (\n    SELECT\n      1\n  ) x\n) y\n");
}
