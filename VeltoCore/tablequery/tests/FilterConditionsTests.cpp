/*
 * Compares the WHERE text and bound values that TableQuery builds from column filters with exact
 * expected strings, dialect by dialect. No statement is run against a server. Each table row pairs
 * a query and a filter, which whereOf() turns into text and parameters for comparison. Single
 * named columns come first, then searches over any column, and last several filters joined
 * together. Spacing, parentheses and placeholder numbers are all part of what is checked.
 */
#include "VeltoCore/tablequery/TableQuery.h"

#include "VeltoCore/tablequery/tests/QStringPrinting.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

using Params = QList<std::optional<QString>>;

// Builds a query on s.t whose "doc" column is compared as text, which is why rows filtering on doc
// expect a cast. It is not among the default columns, so any-column searches leave it out. The
// dialect is set afterwards, as the constructor call does not take it.
TableQuery queryIn(SQLDialect dialect, QStringList columns = {"a", "b"}) {
    TableQuery q("s", "t", std::move(columns), {"doc"}, {}, 100);
    q.dialect = dialect;
    return q;
}

// Keeps the text and the values apart so that a failing row shows which of the two is wrong.
struct Built {
    QString where;
    Params params;
};

// Takes the query by value, so a row's query can be reused without carrying over filters from an
// earlier call. No raw condition is set, since that would take precedence over the filters.
Built whereOf(TableQuery q, QList<ColumnFilter> filters, bool matchAll = true) {
    q.filters = std::move(filters);
    q.matchAll = matchAll;
    auto [where, params] = q.whereClause();
    return {where, params};
}

// Goes through make(), so each filter is enabled and has its own identifier; a disabled one would
// not show what its operator produces.
ColumnFilter f(QString column, FilterOperator op, QString value) {
    return ColumnFilter::make(std::move(column), op, std::move(value));
}

const QString kAny = ColumnFilter::anyColumn();

} // namespace

// Pattern operators work on text, so each SQL dialect needs its own cast, while MongoDB gets the
// expression back unchanged.
TEST(FilterConditions, TextFormsAndLikeEscapesPerDialect) {
    EXPECT_EQ(queryIn(SQLDialect::postgres).textExpression("x"), "x::text");
    EXPECT_EQ(queryIn(SQLDialect::sqlite).textExpression("x"), "CAST(x AS TEXT)");
    EXPECT_EQ(queryIn(SQLDialect::mysql).textExpression("x"), "CAST(x AS CHAR)");
    EXPECT_EQ(queryIn(SQLDialect::mssql).textExpression("x"), "CAST(x AS nvarchar(max))");
    EXPECT_EQ(queryIn(SQLDialect::mongodb).textExpression("x"), "x");
    // The flag adds the opening bracket to the escaped characters, because SQL Server's LIKE reads
    // [ as the start of a character set. The closing bracket needs no escape once the opening one
    // has it. The backslash is escaped as well, being the escape character itself.
    EXPECT_EQ(TableQuery::escapeLike("a%b_c\\d[e]", false), "a\\%b\\_c\\\\d[e]");
    EXPECT_EQ(TableQuery::escapeLike("a%b_c\\d[e]", true), "a\\%b\\_c\\\\d\\[e]");
}

// Covers how an operator picks its column form, its placeholder and its escaping. Comparisons use
// the bare column unless it is a text-compare one, pattern operators cast to text, and NULL tests
// bind nothing.
TEST(FilterConditions, EachOperatorOnANamedColumn) {
    struct Row {
        const char* name;
        SQLDialect dialect;
        ColumnFilter filter;
        QString where;
        Params params;
    };
    // In the PostgreSQL array row, the value 1, "x,\"y" splits into 1 and x,\y: the quote after
    // the backslash closes the quoted part, and the last one opens another that runs to the end.
    // The backslash is then doubled inside the array text, giving {"1","x,\\y"}. A blank list
    // still has to be valid SQL: PostgreSQL binds the empty array {}, MySQL and SQLite write 0,
    // and SQL Server writes 1 = 0 because it has no boolean literal. Values such as the quoted
    // DROP TABLE text appear among the parameters and not in the SQL.
    const Row rows[] = {
        {"equals",
         SQLDialect::postgres,
         f("a", FilterOperator::equals, "1"),
         " WHERE a = $1",
         {"1"}},
        {"equals on a text-compare column",
         SQLDialect::postgres,
         f("doc", FilterOperator::equals, "{}"),
         " WHERE doc::text = $1",
         {"{}"}},
        {"IS NULL on a text-compare column tests the bare column",
         SQLDialect::postgres,
         f("doc", FilterOperator::isNull, ""),
         " WHERE doc IS NULL",
         {}},
        {"IS NOT NULL",
         SQLDialect::mysql,
         f("a", FilterOperator::isNotNull, "x"),
         " WHERE a IS NOT NULL",
         {}},
        {"not equals",
         SQLDialect::sqlite,
         f("a", FilterOperator::notEquals, "x"),
         " WHERE a <> $1",
         {"x"}},
        {"less", SQLDialect::mssql, f("a", FilterOperator::less, "3"), " WHERE a < $1", {"3"}},
        {"less or equal",
         SQLDialect::mysql,
         f("a", FilterOperator::lessOrEqual, "3"),
         " WHERE a <= $1",
         {"3"}},
        {"greater",
         SQLDialect::postgres,
         f("a", FilterOperator::greater, "3"),
         " WHERE a > $1",
         {"3"}},
        {"greater or equal",
         SQLDialect::postgres,
         f("a", FilterOperator::greaterOrEqual, "3"),
         " WHERE a >= $1",
         {"3"}},
        {"contains escapes on PostgreSQL",
         SQLDialect::postgres,
         f("a", FilterOperator::contains, "5%_\\["),
         " WHERE a::text ILIKE $1",
         {"%5\\%\\_\\\\[%"}},
        {"contains escapes brackets on SQL Server",
         SQLDialect::mssql,
         f("a", FilterOperator::contains, "5%_\\["),
         " WHERE CAST(a AS nvarchar(max)) LIKE $1 ESCAPE '\\'",
         {"%5\\%\\_\\\\\\[%"}},
        {"contains on SQLite",
         SQLDialect::sqlite,
         f("a", FilterOperator::contains, "x"),
         " WHERE CAST(a AS TEXT) LIKE $1 ESCAPE '\\'",
         {"%x%"}},
        {"contains on MySQL",
         SQLDialect::mysql,
         f("a", FilterOperator::contains, "x"),
         " WHERE CAST(a AS CHAR) LIKE $1",
         {"%x%"}},
        {"doesn't contain",
         SQLDialect::postgres,
         f("a", FilterOperator::notContains, "x"),
         " WHERE a::text NOT ILIKE $1",
         {"%x%"}},
        {"starts with",
         SQLDialect::postgres,
         f("a", FilterOperator::startsWith, "x"),
         " WHERE a::text ILIKE $1",
         {"x%"}},
        {"ends with",
         SQLDialect::sqlite,
         f("a", FilterOperator::endsWith, "x"),
         " WHERE CAST(a AS TEXT) LIKE $1 ESCAPE '\\'",
         {"%x"}},
        {"LIKE keeps the user's pattern",
         SQLDialect::postgres,
         f("a", FilterOperator::like, "a_c"),
         " WHERE a::text LIKE $1",
         {"a_c"}},
        {"NOT LIKE with the escape clause",
         SQLDialect::mssql,
         f("a", FilterOperator::notLike, "a_c"),
         " WHERE CAST(a AS nvarchar(max)) NOT LIKE $1 ESCAPE '\\'",
         {"a_c"}},
        {"IN on MySQL",
         SQLDialect::mysql,
         f("a", FilterOperator::inList, "1, 2, 3"),
         " WHERE a IN ($1, $2, $3)",
         {"1", "2", "3"}},
        {"IN on PostgreSQL binds one array",
         SQLDialect::postgres,
         f("a", FilterOperator::inList, "1, \"x,\\\"y\""),
         " WHERE a = ANY($1)",
         {"{\"1\",\"x,\\\\y\"}"}},
        {"NOT IN on PostgreSQL",
         SQLDialect::postgres,
         f("a", FilterOperator::notInList, "1,2"),
         " WHERE NOT (a = ANY($1))",
         {"{\"1\",\"2\"}"}},
        {"IN of blanks on PostgreSQL matches nothing",
         SQLDialect::postgres,
         f("a", FilterOperator::inList, "  "),
         " WHERE a = ANY($1)",
         {"{}"}},
        {"IN of blanks on MySQL",
         SQLDialect::mysql,
         f("a", FilterOperator::inList, "  "),
         " WHERE 0",
         {}},
        {"IN of blanks on SQLite",
         SQLDialect::sqlite,
         f("a", FilterOperator::inList, " "),
         " WHERE 0",
         {}},
        {"NOT IN of blanks on SQLite",
         SQLDialect::sqlite,
         f("a", FilterOperator::notInList, " "),
         " WHERE NOT (0)",
         {}},
        {"IN of blanks on SQL Server is a real condition",
         SQLDialect::mssql,
         f("a", FilterOperator::inList, " "),
         " WHERE 1 = 0",
         {}},
        {"NOT IN of blanks on SQL Server",
         SQLDialect::mssql,
         f("a", FilterOperator::notInList, " "),
         " WHERE NOT (1 = 0)",
         {}},
        {"quoted column on MySQL",
         SQLDialect::mysql,
         f("we`ird", FilterOperator::equals, "1"),
         " WHERE `we``ird` = $1",
         {"1"}},
        {"quoted column on SQL Server",
         SQLDialect::mssql,
         f("a]b", FilterOperator::equals, "1"),
         " WHERE [a]]b] = $1",
         {"1"}},
        {"an injected value stays a value",
         SQLDialect::postgres,
         f("a", FilterOperator::equals, "1'; DROP TABLE t; --"),
         " WHERE a = $1",
         {"1'; DROP TABLE t; --"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // With one filter the condition follows WHERE directly, which is why the expected texts
        // have no outer parentheses.
        const Built built = whereOf(queryIn(row.dialect), {row.filter});
        EXPECT_EQ(built.where, row.where);
        // Values are compared as a list, so their order and number count along with their content.
        EXPECT_EQ(built.params, row.params);
    }
}

// An any-column filter becomes one comparison per searchable column, joined by OR. The negated
// operators put NOT around the whole chain, so a row passes when none of its columns match.
TEST(FilterConditions, AnyColumnSearches) {
    struct Row {
        const char* name;
        TableQuery query;
        ColumnFilter filter;
        QString where;
        Params params;
    };
    // The unsearchable column stands between two ordinary ones, so the expected text also shows
    // that skipping it leaves no stray OR.
    TableQuery withUnsearchable = queryIn(SQLDialect::mssql, {"a", "geo", "b"});
    withUnsearchable.unsearchableColumns = {"geo"};
    // Here nothing is left to search, which is a different route to an empty chain than a query
    // without columns.
    TableQuery allUnsearchable = queryIn(SQLDialect::mysql, {"geo"});
    allUnsearchable.unsearchableColumns = {"geo"};
    // Has no column list, so the search has to fall back to the text of the whole row. It keeps
    // the dialect the constructor gives it, and the expected text is PostgreSQL's. The capital
    // letter makes the table name need quotes.
    TableQuery quotedTable("public", "Users", {}, {}, {}, 10);
    // The coalesce matters for NULL cells: if a is NULL and b differs from x, the chain is NULL,
    // NOT NULL is still NULL, and the row would vanish from a "not equals" search. Turning NULL
    // into false first keeps it. SQL Server cannot pass a condition to coalesce, so each cell is
    // made an empty string instead. PostgreSQL reuses $1 for every column, while the MySQL list
    // binds its items again per column: 1, 2, 1, 2 for $1 to $4. With no column to search the
    // chain is 1 = 0, so a plain search finds nothing and a negated one finds every row.
    const Row rows[] = {
        {"contains binds once",
         queryIn(SQLDialect::postgres),
         f(kAny, FilterOperator::contains, "50%"),
         " WHERE a::text ILIKE $1 OR b::text ILIKE $1",
         {"%50\\%%"}},
        {"not equals negates with coalesce",
         queryIn(SQLDialect::postgres),
         f(kAny, FilterOperator::notEquals, "x"),
         " WHERE NOT coalesce(a::text = $1 OR b::text = $1, false)",
         {"x"}},
        {"SQL Server contains leaves out unsearchable columns",
         withUnsearchable,
         f(kAny, FilterOperator::contains, "x"),
         " WHERE ISNULL(CAST(a AS nvarchar(max)), N'') LIKE $1 ESCAPE '\\' OR "
         "ISNULL(CAST(b AS nvarchar(max)), N'') LIKE $1 ESCAPE '\\'",
         {"%x%"}},
        {"SQL Server negation has no coalesce",
         queryIn(SQLDialect::mssql, {"a"}),
         f(kAny, FilterOperator::notLike, "x%"),
         " WHERE NOT (ISNULL(CAST(a AS nvarchar(max)), N'') LIKE $1 ESCAPE '\\')",
         {"x%"}},
        {"starts with binds one parameter for three columns",
         queryIn(SQLDialect::sqlite, {"a", "b", "c"}),
         f(kAny, FilterOperator::startsWith, "x"),
         " WHERE CAST(a AS TEXT) LIKE $1 ESCAPE '\\' OR CAST(b AS TEXT) LIKE $1 ESCAPE '\\' OR "
         "CAST(c AS TEXT) LIKE $1 ESCAPE '\\'",
         {"x%"}},
        {"NOT IN on MySQL binds every item per column",
         queryIn(SQLDialect::mysql),
         f(kAny, FilterOperator::notInList, "1, 2"),
         " WHERE NOT coalesce(CAST(a AS CHAR) IN ($1, $2) OR CAST(b AS CHAR) IN ($3, $4), false)",
         {"1", "2", "1", "2"}},
        {"IN on PostgreSQL shares the array",
         queryIn(SQLDialect::postgres),
         f(kAny, FilterOperator::inList, "x"),
         " WHERE a::text = ANY($1) OR b::text = ANY($1)",
         {"{\"x\"}"}},
        {"IS NULL tests each text expression",
         queryIn(SQLDialect::postgres),
         f(kAny, FilterOperator::isNull, ""),
         " WHERE a::text IS NULL OR b::text IS NULL",
         {}},
        {"the whole row without columns",
         quotedTable,
         f(kAny, FilterOperator::contains, "x"),
         " WHERE \"Users\"::text ILIKE $1",
         {"%x%"}},
        {"no searchable column matches no row",
         allUnsearchable,
         f(kAny, FilterOperator::contains, "x"),
         " WHERE 1 = 0",
         {}},
        {"no columns off PostgreSQL matches no row",
         queryIn(SQLDialect::sqlite, {}),
         f(kAny, FilterOperator::equals, "x"),
         " WHERE 1 = 0",
         {}},
        {"negated over no column matches every row",
         allUnsearchable,
         f(kAny, FilterOperator::notContains, "x"),
         " WHERE NOT coalesce(1 = 0, false)",
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The OR chain is the sole condition here, so it stands without parentheses; the next test
        // shows them added once there are several filters.
        const Built built = whereOf(row.query, {row.filter});
        EXPECT_EQ(built.where, row.where);
        EXPECT_EQ(built.params, row.params);
    }
}

// Placeholder numbers must run on across filters, and a filter that is left out must not use one
// up.
TEST(FilterConditions, SeveralConditionsAreWrappedAndNumberedInOrder) {
    const Built any =
        whereOf(queryIn(SQLDialect::postgres),
                {f("a", FilterOperator::equals, "1"),
                 f("b", FilterOperator::equals, ""), // no value: left out
                 f(kAny, FilterOperator::contains, "x"), f("b", FilterOperator::isNull, "")},
                false);
    // Three of the four filters remain. The first takes $1, the skipped one takes nothing, the
    // search takes $2 for both of its columns, and IS NULL stays although its value is empty,
    // since it needs none. The parentheses keep the search's own OR together as one condition.
    EXPECT_EQ(any.where, " WHERE (a = $1) OR (a::text ILIKE $2 OR b::text ILIKE $2) OR "
                         "(b IS NULL)");
    // Two values for three conditions: the search binds its pattern once, and IS NULL has nothing
    // to bind.
    EXPECT_EQ(any.params, (Params{"1", "%x%"}));
    // Leaves matchAll at its default of true, so the same wrapping is joined by AND.
    const Built all = whereOf(queryIn(SQLDialect::mysql), {f("a", FilterOperator::equals, "1"),
                                                           f("b", FilterOperator::less, "2")});
    EXPECT_EQ(all.where, " WHERE (a = $1) AND (b < $2)");
}
