/*
 * Checks what CompletionAnalyzer::request gives for a text, a caret and a dialect: the context,
 * the prefix being typed, the range it replaces, and the tables and derived tables found. Cases
 * that end where the user is typing go through at(), which sets the caret at the end of the text;
 * cases with text after the caret call the analyzer directly. Expected contexts and table
 * references are built with the small helpers and compared whole. Positions count from 0 over the
 * whole text, not from the statement or line.
 */
#include "sql/analysis/CompletionAnalyzer.h"

#include "Printers.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

using Ctx = CompletionContext;

CompletionRequest at(const char* text, SQLDialect dialect = SQLDialect::postgres) {
    const QString t = QString::fromUtf8(text);
    // The caret is the size of the decoded QString in UTF-16 units, not the byte length of the
    // literal; the two differ once a case holds a character outside ASCII.
    return CompletionAnalyzer::request(t, t.size(), dialect);
}

Ctx keyword() {
    return Ctx{Ctx::Keyword{}};
}
// No argument means that no schema was written: "FROM us" wants relation(), while "FROM public.us"
// wants relation("public").
Ctx relation(std::optional<QString> schema = std::nullopt) {
    return Ctx{Ctx::Relation{std::move(schema)}};
}
Ctx column(std::optional<QString> qualifier = std::nullopt) {
    return Ctx{Ctx::Column{std::move(qualifier)}};
}
Ctx type() {
    return Ctx{Ctx::Type{}};
}
Ctx none() {
    return Ctx{Ctx::None{}};
}

// The position is where the whole reference starts, so with a schema it is the schema's first
// character, or its opening quote.
TableReference ref(std::optional<QString> schema, QString name, std::optional<QString> alias,
                   qsizetype position) {
    return TableReference{std::move(schema), std::move(name), std::move(alias), position};
}

} // namespace

TEST(CompletionAnalyzer, Contexts) {
    struct Case {
        const char* name;
        const char* text;
        Ctx expected;
    };
    // The text before the caret decides, blanks included: "SELECT a, " still needs a column, while
    // after "SELECT a " the item is complete and a keyword follows. AS has three readings that
    // must stay apart: a new name after an item or table (none), a type inside CAST, and the start
    // of a body after "CREATE VIEW v" or "WITH c" (keyword). Likewise "CREATE TABLE t (" wants a
    // column, but "(id " already wants a type.
    const Case cases[] = {
        {"unterminated string", "SELECT 'abc", none()},
        {"end of line comment", "SELECT 1 -- note", none()},
        {"after from", "SELECT * FROM ", relation()},
        {"typing a table", "SELECT * FROM us", relation()},
        {"after schema dot", "SELECT * FROM public.", relation(QStringLiteral("public"))},
        {"typing after schema", "SELECT * FROM public.us", relation(QStringLiteral("public"))},
        {"after select comma", "SELECT a, ", column()},
        {"after select item", "SELECT a ", keyword()},
        {"after operator", "SELECT * FROM t WHERE x = ", column()},
        {"after literal", "SELECT * FROM t WHERE x = 1 ", keyword()},
        {"open call", "SELECT count(", column()},
        {"from list comma", "SELECT * FROM a, ", relation()},
        {"after table", "SELECT * FROM a ", keyword()},
        {"cast", "SELECT x::", type()},
        {"cast as", "SELECT CAST(x AS ", type()},
        // An alias after AS is a new name: keywords there would replace it.
        {"select item alias", "SELECT count(a) AS ", none()},
        {"typing a select alias", "SELECT name AS n", none()},
        {"table alias", "SELECT * FROM t AS ", none()},
        {"subquery alias", "SELECT * FROM (SELECT 1) AS su", none()},
        {"alias in a subquery", "SELECT * FROM (SELECT 1 AS ", none()},
        {"after the alias", "SELECT * FROM t AS x ", keyword()},
        {"view body", "CREATE VIEW v AS ", keyword()},
        {"common table expression", "WITH c AS ", keyword()},
        {"alias in a view body", "CREATE VIEW v AS SELECT a AS ", none()},
        {"alter column type", "ALTER TABLE t ALTER COLUMN c TYPE ", type()},
        {"add column", "ALTER TABLE t ADD COLUMN c ", type()},
        {"create table first column", "CREATE TABLE t (id ", type()},
        {"create table next column", "CREATE TABLE t (id int, name ", type()},
        {"create table open", "CREATE TABLE t (", column()},
        {"after terminated statement", "SELECT 1; ", keyword()},
        {"second statement", "SELECT 1; SELECT * FROM ", relation()},
        {"empty", "", keyword()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(at(c.text).context, c.expected);
    }
}

// A Redis key such as "nc2:7" ended at its ":" under the SQL rules, so completion stopped
// at the prefix; a command line's word runs back to the last blank.
TEST(CompletionAnalyzer, ARedisWordRunsBackToTheLastBlank) {
    struct Case {
        const char* name;
        const char* text;
        QString prefix;
        // Where the replaced word begins; its end is the caret. In the last case "PING" and the
        // line break take 5 characters, "GET" 3 and the blanks 2, so "us" starts at 10.
        qsizetype start;
    };
    const Case cases[] = {
        {"a command", "HG", "HG", 0},
        {"past a key prefix", "GET nc2:", "nc2:", 4},
        {"a key after its prefix", "GET nc2:a7", "nc2:a7", 4},
        {"a dotted command", "JSON.", "JSON.", 0},
        {"after a blank", "GET nc2:a7 ", "", 11},
        {"on a later line", "PING\nGET  us", "us", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CompletionRequest r = at(c.text, SQLDialect::redis);
        // Requires only that something may be completed; which context a Redis line gets is left
        // open.
        EXPECT_FALSE(r.context.isNone());
        EXPECT_EQ(r.prefix, c.prefix);
        EXPECT_EQ(r.replacementRange, (TextRange{c.start, QString::fromUtf8(c.text).size()}));
    }
    // Inside a quoted word nothing is completed, as in SQL.
    EXPECT_TRUE(at("SET \"a b", SQLDialect::redis).context.isNone());
}

TEST(CompletionAnalyzer, NoneRequestIsEmpty) {
    for (const char* text : {"SELECT 'abc", "SELECT /* x */", "SELECT 1 -- note"}) {
        SCOPED_TRACE(text);
        const QString t = QString::fromUtf8(text);
        // The block comment is closed, so at the end of that text the caret would already be
        // behind it. Index 10 lies inside, just before the x.
        const qsizetype caret = QString::fromUtf8(text).startsWith("SELECT /*") ? 10 : t.size();
        const CompletionRequest r = CompletionAnalyzer::request(t, caret, SQLDialect::postgres);
        // All other fields keep their defaults, so comparing the whole request also catches a
        // prefix or a table left over in a request that completes nothing. The range is empty but
        // stands at the caret, not at 0.
        CompletionRequest expected;
        expected.context = none();
        expected.replacementRange = TextRange{caret, caret};
        EXPECT_EQ(r, expected);
    }
}

TEST(CompletionAnalyzer, PrefixAndTables) {
    const CompletionRequest typing = at("SELECT * FROM us");
    EXPECT_EQ(typing.prefix, QStringLiteral("us"));
    EXPECT_EQ(typing.replacementRange, (TextRange{14, 16}));
    // The lone word at the caret is still being typed and is not yet a table of the statement. The
    // qualified word below is listed, at 14 where "public" starts, not at 21 where "us" does.
    EXPECT_TRUE(typing.tables.isEmpty());

    const CompletionRequest qualified = at("SELECT * FROM public.us");
    EXPECT_EQ(qualified.tables,
              (QList<TableReference>{ref(QStringLiteral("public"), "us", std::nullopt, 14)}));

    const QString text = QStringLiteral("SELECT u. FROM users u");
    // Caret 9 is right behind the dot of "u.", with FROM still to come. The table is found all the
    // same, so the statement must be read past the caret, not just up to it.
    const CompletionRequest dotted = CompletionAnalyzer::request(text, 9, SQLDialect::postgres);
    EXPECT_EQ(dotted.context, column(QStringLiteral("u")));
    EXPECT_EQ(dotted.prefix, QString());
    EXPECT_EQ(dotted.tables,
              (QList<TableReference>{ref(std::nullopt, "users", QStringLiteral("u"), 15)}));
    // The lookup ignores case and accepts either the alias or the table's name: "U" matches the
    // alias u, "USERS" the name users. ASSERT ends the test here if nothing is found, before the
    // next line dereferences the result.
    ASSERT_TRUE(dotted.tableNamed(QStringLiteral("U")).has_value());
    EXPECT_EQ(dotted.tableNamed(QStringLiteral("U"))->name, QStringLiteral("users"));
    EXPECT_EQ(dotted.tableNamed(QStringLiteral("USERS"))->alias, QStringLiteral("u"));
    EXPECT_FALSE(dotted.tableNamed(QStringLiteral("x")).has_value());
}

TEST(CompletionAnalyzer, JoinCondition) {
    const CompletionRequest r = at("SELECT * FROM a JOIN b AS x ON ");
    EXPECT_EQ(r.context, column());
    // The table being joined is the one whose ON condition is open, here b at 21 with its alias x,
    // not a at 14. An empty optional must stop the test before it is dereferenced.
    ASSERT_TRUE(r.joining.has_value());
    EXPECT_EQ(*r.joining, ref(std::nullopt, "b", QStringLiteral("x"), 21));
}

TEST(CompletionAnalyzer, CaretIsClamped) {
    const QString text = QStringLiteral("SELECT * FROM ");
    // A caret outside the text acts as the nearest end: -5 must give the same request as 0, and
    // 500 the same as 14, the size of this text.
    EXPECT_EQ(CompletionAnalyzer::request(text, -5, SQLDialect::postgres),
              CompletionAnalyzer::request(text, 0, SQLDialect::postgres));
    EXPECT_EQ(CompletionAnalyzer::request(text, 500, SQLDialect::postgres),
              CompletionAnalyzer::request(text, text.size(), SQLDialect::postgres));
}

TEST(CompletionAnalyzer, TableReferenceLists) {
    struct Case {
        const char* name;
        const char* text;
        QList<TableReference> expected;
    };
    // An alias never moves the position: "b c" is at 17 and "d AS e" at 22, where the names start.
    // A comma goes on with a FROM list but ends a JOIN, so "JOIN a, b" yields a and not b. The
    // quoted name loses its quotes, yet its position 14 is that of the opening quote.
    const QList<Case> cases = {
        {"from list",
         "SELECT * FROM a, b c, d AS e ",
         {ref(std::nullopt, "a", std::nullopt, 14), ref(std::nullopt, "b", "c", 17),
          ref(std::nullopt, "d", "e", 22)}},
        {"clause word is no alias",
         "SELECT * FROM a WHERE",
         {ref(std::nullopt, "a", std::nullopt, 14)}},
        {"join list stops at comma",
         "SELECT * FROM x JOIN a, b",
         {ref(std::nullopt, "x", std::nullopt, 14), ref(std::nullopt, "a", std::nullopt, 21)}},
        {"quoted name", "SELECT * FROM \"My Table\" m ", {ref(std::nullopt, "My Table", "m", 14)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(at(c.text).tables, c.expected);
    }
}

// Completion always lexed with the PostgreSQL rules, so MySQL backtick names and SQL Server
// bracket names were no names at all and their tables and aliases were lost.
TEST(CompletionAnalyzer, QuotedNamesOfTheTextsOwnDialect) {
    const CompletionRequest mysql =
        at("SELECT o.a FROM `shop`.`order items` o WHERE ", SQLDialect::mysql);
    EXPECT_EQ(mysql.tables, (QList<TableReference>{ref(QStringLiteral("shop"), "order items",
                                                       QStringLiteral("o"), 16)}));
    // The caret is again behind "o.", so the bracket names and the alias must be lexed by the SQL
    // Server rules in the text after it.
    const QString text = QStringLiteral("SELECT o. FROM [dbo].[Order Items] AS o");
    const CompletionRequest mssql = CompletionAnalyzer::request(text, 9, SQLDialect::mssql);
    EXPECT_EQ(mssql.context, column(QStringLiteral("o")));
    EXPECT_EQ(mssql.tables, (QList<TableReference>{ref(QStringLiteral("dbo"), "Order Items",
                                                       QStringLiteral("o"), 15)}));
    // The blank belongs to the quoted name, so the schema is "my db" and not just "db".
    EXPECT_EQ(at("SELECT * FROM `my db`.", SQLDialect::mysql).context,
              relation(QStringLiteral("my db")));
    // Inside a backtick name nothing completes; a MySQL “#” comment is a comment.
    EXPECT_TRUE(at("SELECT * FROM `ord", SQLDialect::mysql).context.isNone());
    EXPECT_TRUE(at("SELECT 1 # note", SQLDialect::mysql).context.isNone());
}

TEST(CompletionAnalyzer, DerivedTablesOfTheStatement) {
    const CompletionRequest r =
        at("WITH s AS (SELECT 1 AS a) SELECT * FROM (SELECT b FROM t) s WHERE s.");
    // Both meanings of s are kept, the CTE first and the subquery after it; choosing between them
    // is left to the lookup.
    ASSERT_EQ(r.derived.size(), 2);
    EXPECT_TRUE(r.derived.at(0).isCTE);
    EXPECT_FALSE(r.derived.at(1).isCTE);
    // "S" matches s without regard to case, and the later entry wins: the columns are b from the
    // subquery, not a from the CTE. The position 0 fits neither, so it plays no part in the match.
    const auto found = r.derivedTable(ref(std::nullopt, "S", std::nullopt, 0));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->columns, (QList<QString>{"b"}));
    // With a schema the reference means a table of that schema, so a derived table of the same
    // name must not answer for it.
    EXPECT_FALSE(r.derivedTable(ref(QStringLiteral("public"), "s", std::nullopt, 0)).has_value());
}
