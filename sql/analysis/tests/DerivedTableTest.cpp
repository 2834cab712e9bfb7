/*
 * Checks how DerivedTable reads the names and columns of WITH lists and aliased subqueries from
 * the tokens, and which one a CompletionRequest picks when two share a name. The helpers lex by
 * the PostgreSQL rules and drop whitespace and comments. They pass the text along with its tokens,
 * because a token holds offsets into that text. An expected entry gives the name, the known
 * columns, the tables whose columns a star passes on, and whether it is a CTE.
 */
#include "sql/analysis/DerivedTable.h"
#include "sql/analysis/CompletionAnalyzer.h"
#include "sql/analysis/detail/Tokens.h"

#include "Printers.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

std::vector<Token> significantTokens(const QString& text) {
    return analysis::significant(analysis::lex(text, SQLDialect::postgres));
}

QList<DerivedTable> ctes(const QString& text) {
    return DerivedTable::commonTableExpressions(text, significantTokens(text));
}

QList<DerivedTable> subqueries(const QString& text) {
    return DerivedTable::subqueries(text, significantTokens(text));
}

TableReference ref(QString name, std::optional<QString> alias, qsizetype position) {
    return TableReference{std::nullopt, std::move(name), std::move(alias), position};
}

} // namespace

TEST(DerivedTable, CommonTableExpressions) {
    struct Case {
        const char* name;
        const char* text;
        QList<DerivedTable> expected;
    };
    // In the first case six items give five columns: "count(*)" is named count, "e f" takes its
    // alias f, and the bare 1 has no name. An explicit list such as "r (n)" is used instead of the
    // body's items. A star adds no column but a reference to its table, and "u.*" adds users
    // alone, not the joined orders. A body still being typed yields the columns read so far.
    const QList<Case> cases = {
        {"select list names",
         "WITH x AS (SELECT a, b AS c, t.d, count(*), e f, 1 FROM t) SELECT * FROM x",
         {{"x", {"a", "c", "d", "count", "f"}, {}, true}}},
        {"explicit list",
         "WITH RECURSIVE r (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT * FROM r",
         {{"r", {"n"}, {}, true}}},
        {"materialized star",
         "WITH m AS MATERIALIZED (SELECT * FROM t) SELECT 1",
         {{"m", {}, {ref("t", std::nullopt, 38)}, true}}},
        {"not materialized star",
         "WITH m AS NOT MATERIALIZED (SELECT * FROM t) SELECT 1",
         {{"m", {}, {ref("t", std::nullopt, 42)}, true}}},
        {"qualified star",
         "WITH v AS (SELECT u.* FROM users u JOIN orders o ON o.uid = u.id) SELECT 1",
         {{"v", {}, {ref("users", "u", 27)}, true}}},
        {"two ctes",
         "WITH a AS (SELECT 1 AS x), b AS (SELECT 2 AS y) SELECT 1",
         {{"a", {"x"}, {}, true}, {"b", {"y"}, {}, true}}},
        {"distinct on",
         "WITH d AS (SELECT DISTINCT ON (a) a, b FROM t) SELECT 1",
         {{"d", {"a", "b"}, {}, true}}},
        {"unclosed body", "WITH x AS (SELECT a", {{"x", {"a"}, {}, true}}},
        {"quoted name", "WITH \"a\"\"b\" AS (SELECT 1 AS x) SELECT 1", {{"a\"b", {"x"}, {}, true}}},
        {"no with first", "SELECT 1 FROM t WITH x AS (SELECT 1)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ctes(QString::fromUtf8(c.text)), c.expected);
    }
}

TEST(DerivedTable, Subqueries) {
    struct Case {
        const char* name;
        const char* text;
        QList<DerivedTable> expected;
    };
    // Only a subquery with an alias counts, and WHERE must not be taken for one. A VALUES body
    // keeps its alias v but has no column names to offer. Nested subqueries come in the order they
    // open, so o stands before i.
    const QList<Case> cases = {
        {"with as", "SELECT * FROM (SELECT a FROM t) AS s", {{"s", {"a"}, {}, false}}},
        {"without as", "SELECT * FROM (SELECT a FROM t) s", {{"s", {"a"}, {}, false}}},
        {"no alias", "SELECT * FROM (SELECT a FROM t) WHERE x", {}},
        {"lateral", "SELECT * FROM t, LATERAL (SELECT b FROM u) l", {{"l", {"b"}, {}, false}}},
        {"nested after outer",
         "SELECT * FROM (SELECT * FROM (SELECT c FROM v) i) o",
         // the star passes on every table named anywhere in the body
         {{"o", {}, {ref("v", std::nullopt, 44)}, false}, {"i", {"c"}, {}, false}}},
        {"values body", "SELECT * FROM (VALUES (1, 2)) v", {{"v", {}, {}, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(subqueries(QString::fromUtf8(c.text)), c.expected);
    }
}

TEST(DerivedTable, LaterOfTwoSameNamesWins) {
    const QString text =
        QStringLiteral("WITH x AS (SELECT 1 AS a) SELECT * FROM (SELECT 2 AS b) x ");
    const CompletionRequest r =
        CompletionAnalyzer::request(text, text.size(), SQLDialect::postgres);
    // The list keeps both x entries, so the choice tested below is made by derivedTable and not by
    // dropping one while reading.
    ASSERT_EQ(r.derived.size(), 2);
    const auto found = r.derivedTable(TableReference{std::nullopt, "x", std::nullopt, 0});
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->isCTE);
    EXPECT_EQ(found->columns, (QList<QString>{"b"}));
}
