/*
 * Pins down how SQL text with placeholders is listed, bound and mapped back, one rule to a test.
 * The path under test runs from the text through placeholders(), whose keys name the values to
 * supply, to bind(), which returns the rewritten text, the parameter list and the edits that
 * turned one into the other. Those edits are what originalOffset() later reads to lead a position
 * in the bound text back to the typed one. The dialect is passed at each step, since it decides
 * both whether placeholders exist and how a name is quoted.
 */
#include "sql/analysis/QueryParameters.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::QueryParameters;

namespace {

QList<Placeholder> found(const char* sql, SQLDialect dialect = SQLDialect::postgres) {
    return placeholders(QString::fromUtf8(sql), dialect);
}

} // namespace

// Positional placeholders come back by number, not by place: a text with $2 before $1 lists $1
// first. Named ones are listed once per name, so :id and :'id' give one entry with the key id.
TEST(QueryParameters, Placeholders) {
    struct Case {
        const char* name;
        const char* sql;
        // The last field turns true as soon as one use of the name has the :"x" form. If the plain
        // form is used as well, the entry shows :x whichever came first.
        QList<Placeholder> expected;
    };
    const QList<Case> cases = {
        {"positional ascending",
         "select * from t where a = $2 and b = $1",
         {{"$1", "$1", false}, {"$2", "$2", false}}},
        {"named and quoted",
         "select :id, :'id', :\"col\" from t",
         {{":id", "id", false}, {":\"col\"", "col", true}}},
        {"both forms", "select :x, :\"x\"", {{":x", "x", true}}},
        {"quoted form first", "select :\"x\", :x", {{":x", "x", true}}},
        {"inside literals and comments", "select '$1', $$ $2 $$, ':a' -- :b", {}},
        {"prepare", "prepare p as select $1", {}},
        {"create function",
         "create or replace function f(int) returns int language sql return $1 + 1",
         {}},
        {"create table as", "create table t as select $1", {{"$1", "$1", false}}},
        {"last written form wins", "select $01, $1", {{"$1", "$1", false}}},
        {"too large a number", "select $99999999999999999999", {}},
        {"unterminated quoted variable", "select :'abc", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(found(c.sql), c.expected);
    }
}

// The two uses of id share one parameter, so $1 appears twice and the list holds one value. The
// name for :"col" goes into the text and takes no number.
TEST(QueryParameters, BindNamedAndIdentifier) {
    const Bound bound =
        bind(QStringLiteral("select :id, :'id', :\"col\" from t"),
             {{"id", QStringLiteral("5")}, {"col", QStringLiteral("name")}}, SQLDialect::postgres);
    EXPECT_EQ(bound.sql, QStringLiteral("select $1, $1, \"name\" from t"));
    EXPECT_EQ(bound.parameters, (QList<std::optional<QString>>{QStringLiteral("5")}));
    // An edit reads: start and length in the bound text, then start and length in the original.
    // The second :'id' sits at 12 with 5 characters and becomes $1 at 11 with 2, because the first
    // edit already made the text one character shorter.
    const QList<Bound::Edit> edits = {{7, 2, 7, 3}, {11, 2, 12, 5}, {15, 6, 19, 6}};
    EXPECT_EQ(bound.edits, edits);
}

// Named placeholders are numbered after the highest written number. $2 reserves slots 1 and 2, so
// :a becomes $3 and the list has three nulls, one of them for the $1 nobody wrote.
TEST(QueryParameters, BindMissingValuesAreNull) {
    const Bound bound = bind(QStringLiteral("select $2, :a"), {}, SQLDialect::postgres);
    EXPECT_EQ(bound.sql, QStringLiteral("select $2, $3"));
    EXPECT_EQ(bound.parameters,
              (QList<std::optional<QString>>{std::nullopt, std::nullopt, std::nullopt}));
}

TEST(QueryParameters, BindLeavesStatementsWithOwnNumbersAlone) {
    for (const char* sql : {"prepare p as select $1, :a",
                            "create function f(int) returns int language sql return $1"}) {
        SCOPED_TRACE(sql);
        const Bound bound =
            bind(QString::fromUtf8(sql), {{"a", QStringLiteral("1")}}, SQLDialect::postgres);
        // The whole result is compared: :a stays as typed although a value for it was given, and
        // there are neither parameters nor edits.
        EXPECT_EQ(bound, (Bound{QString::fromUtf8(sql), {}, {}}));
    }
    EXPECT_EQ(bind(QString(), {}, SQLDialect::postgres), (Bound{QString(), {}, {}}));
}

// A quoted-name value is put into the text: whatever it holds must stay one name.
TEST(QueryParameters, IdentifierValueCannotLeaveItsQuotes) {
    const Bound bound =
        bind(QStringLiteral("select * from :\"t\""),
             {{"t", QStringLiteral("x\"; drop table y; --")}}, SQLDialect::postgres);
    EXPECT_EQ(bound.sql, QStringLiteral("select * from \"x\"\"; drop table y; --\""));
    EXPECT_TRUE(bound.parameters.isEmpty());
    // A missing value for a quoted name can't be sent as null, as it is part of the text; it
    // becomes an empty pair of quotes.
    const Bound empty = bind(QStringLiteral("select * from :\"t\""), {}, SQLDialect::postgres);
    EXPECT_EQ(empty.sql, QStringLiteral("select * from \"\""));
}

// In MySQL a double-quoted text is a string, so a quoted-name value became a string literal;
// it is written with backticks now.
TEST(QueryParameters, IdentifierFormUsesTheDialectsQuoting) {
    // Only the quote mark in use is doubled: the backtick in my`table for MySQL, the double quote
    // in a"b for SQLite.
    const Bound bound =
        bind(QStringLiteral("select * from :\"t\" where a = :v"),
             {{"t", QStringLiteral("my`table")}, {"v", QStringLiteral("1")}}, SQLDialect::mysql);
    EXPECT_EQ(bound.sql, QStringLiteral("select * from `my``table` where a = $1"));
    EXPECT_EQ(bound.parameters, (QList<std::optional<QString>>{QStringLiteral("1")}));

    const Bound sqlite = bind(QStringLiteral("select :\"c\" from t"),
                              {{"c", QStringLiteral("a\"b")}}, SQLDialect::sqlite);
    EXPECT_EQ(sqlite.sql, QStringLiteral("select \"a\"\"b\" from t"));
}

// T-SQL @variables and MongoDB $operators were listed as placeholders and rewritten to $n,
// which broke the statement; those dialects have no placeholders.
TEST(QueryParameters, DialectsWithoutPlaceholders) {
    struct Case {
        const char* name;
        const char* sql;
        SQLDialect dialect;
    };
    const Case cases[] = {
        {"tsql variable", "DECLARE @id int = 1; SELECT * FROM t WHERE id = @id", SQLDialect::mssql},
        {"tsql money constant", "SELECT $1", SQLDialect::mssql},
        {"mongo operator", "db.c.aggregate([{$match: {a: 1}}])", SQLDialect::mongodb},
        {"redis", "GET :a", SQLDialect::redis},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString sql = QString::fromUtf8(c.sql);
        EXPECT_TRUE(placeholders(sql, c.dialect).isEmpty());
        // A value for id is supplied on purpose: @id must stay in the T-SQL text even when a value
        // of that name exists.
        EXPECT_EQ(bind(sql, {{"id", QStringLiteral("1")}}, c.dialect), (Bound{sql, {}, {}}));
    }
}

// A typed $99999999 asked for that many parameter slots.
TEST(QueryParameters, HugePositionalNumberDoesNotAllocateSlots) {
    // Numbering still follows the written number, so :a becomes $1000000000, while the parameter
    // list stops at 65,535 entries.
    const Bound bound = bind(QStringLiteral("select $999999999, :a"), {}, SQLDialect::postgres);
    EXPECT_EQ(bound.sql, QStringLiteral("select $999999999, $1000000000"));
    EXPECT_EQ(bound.parameters.size(), 65535);
}

TEST(QueryParameters, OriginalOffset) {
    Bound bound;
    // One edit, :id at 7 to 10 replaced by $1 at 7 to 9. Offset 8 falls inside the replacement and
    // goes to its start, 7; offset 9 is just past it and maps to 10, as does everything later with
    // a shift of one.
    bound.edits = {{7, 2, 7, 3}};
    struct Case {
        qsizetype boundOffset;
        qsizetype original;
    };
    for (const Case c :
         {Case{0, 0}, Case{6, 6}, Case{7, 7}, Case{8, 7}, Case{9, 10}, Case{20, 21}}) {
        SCOPED_TRACE(c.boundOffset);
        EXPECT_EQ(bound.originalOffset(c.boundOffset), c.original);
    }
    EXPECT_EQ(Bound{}.originalOffset(5), 5);

    const Bound real = bind(QStringLiteral("select :id, :'id', :\"col\" from t"),
                            {{"col", QStringLiteral("name")}}, SQLDialect::postgres);
    // “from” is at 26 in the unbound text and at 22 in the bound one.
    EXPECT_EQ(real.originalOffset(22), 26);
    // The replaced name spans 15 to 21 in the bound text, so 17 lies inside it.
    EXPECT_EQ(real.originalOffset(17), 19); // inside "name": the placeholder's start
}

// Doubled quotes inside a quoted name count as one, and a name with no characters is no name. Only
// the first sign is taken off, so @@x keeps its second @.
TEST(QueryParameters, VariableName) {
    EXPECT_EQ(variableName(QStringLiteral(":x")), (VariableName{"x", false}));
    EXPECT_EQ(variableName(QStringLiteral(":'it''s'")), (VariableName{"it's", false}));
    EXPECT_EQ(variableName(QStringLiteral(":\"a\"\"b\"")), (VariableName{"a\"b", true}));
    EXPECT_EQ(variableName(QStringLiteral(":''")), std::nullopt);
    EXPECT_EQ(variableName(QStringLiteral(":")), std::nullopt);
    EXPECT_EQ(variableName(QStringLiteral("@@x")), (VariableName{"@x", false}));
}

TEST(QueryParameters, ManyNamedPlaceholdersKeepTheirFirstOrder) {
    // Each name was looked up in a list, so 80,000 names took seconds.
    QString sql = QStringLiteral("select ");
    const int names = 80000;
    // Each round writes a new name and one already seen, so 160,000 placeholders must come down to
    // 80,000 entries.
    for (int i = 0; i < names; ++i) {
        sql += QStringLiteral(":p%1, :p%2, ").arg(i).arg(i / 2);
    }
    sql += QStringLiteral("1");
    const QList<Placeholder> list = placeholders(sql, SQLDialect::postgres);
    // Stops the test on a wrong size, because the loop below indexes up to the last name.
    ASSERT_EQ(list.size(), names);
    for (int i : {0, 1, 2, 40000, names - 1}) {
        EXPECT_EQ(list[i].key, QStringLiteral("p%1").arg(i));
    }
}
