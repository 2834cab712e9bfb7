/*
 * Checks the SQL text and the parameter list that a table query produces in each dialect, for
 * pages, counts and row lookups, and then how bound values are written into a text as literals.
 * The query tests start from page(), add filters or a raw condition to the query it returns, and
 * ask that query for its statements. Placeholders are written $1, $2 and so on whatever the
 * dialect, numbered from 1 in the order of the parameters. Most comparisons cover the full text,
 * so a change in spacing or quoting fails them too.
 */
#include "VeltoCore/tablequery/TableQuery.h"

#include "VeltoCore/tablequery/tests/QStringPrinting.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

using Params = QList<std::optional<QString>>;

// The table is public.users and the limit 1000 throughout, which is where those parts of the
// expected texts come from.
TableQuery page(SQLDialect dialect, QStringList columns, QStringList defaultOrder, qint64 offset,
                QList<SortKey> sort = {}) {
    TableQuery q("public", "users", std::move(columns), {}, std::move(defaultOrder), 1000);
    q.dialect = dialect;
    q.offset = offset;
    q.sort = std::move(sort);
    return q;
}

} // namespace

// The value "bob" is bound as "%bob%" and never appears in the text. The cast to text lets ILIKE
// work on a column of another type. The false in the sort key means descending, and offset 2000
// skips two pages of 1000.
TEST(TableQueryStatements, TheWorkedExample) {
    TableQuery q = page(SQLDialect::postgres, {"id", "name"}, {}, 2000, {{"id", false}});
    q.filters = {ColumnFilter::make("name", FilterOperator::contains, "bob")};
    const BoundStatement s = q.pageStatement();
    EXPECT_EQ(s.sql, "SELECT id, name FROM public.users WHERE name::text ILIKE $1 ORDER BY id "
                     "DESC LIMIT 1000 OFFSET 2000");
    EXPECT_EQ(s.parameters, (Params{"%bob%"}));
}

TEST(TableQueryStatements, PagesPerDialect) {
    struct Row {
        const char* name;
        TableQuery query;
        // Expressions selected after the columns, or after the star when no columns are named.
        QStringList extra;
        QString sql;
    };
    // Default-order columns follow the chosen sort as tie-breakers, except those already in it:
    // sorting by a and id descending with defaults id and k gives "a, id DESC, k". Offset 0 writes
    // no OFFSET. SQL Server accepts OFFSET only after an ORDER BY, so a query without any order
    // gets (SELECT NULL), while its first page uses TOP and needs none. Names are quoted only
    // where the dialect requires it, which is why public is bracketed for SQL Server alone.
    const Row rows[] = {
        {"PostgreSQL first page, star",
         page(SQLDialect::postgres, {}, {}, 0),
         {},
         "SELECT * FROM public.users LIMIT 1000"},
        {"star and extra expressions",
         page(SQLDialect::postgres, {}, {"id"}, 1),
         {"ctid"},
         "SELECT *, ctid FROM public.users ORDER BY id LIMIT 1000 OFFSET 1"},
        {"sort on a default-order column lists it once",
         page(SQLDialect::postgres, {"a", "id"}, {"id", "k"}, 0, {{"a", true}, {"id", false}}),
         {},
         "SELECT a, id FROM public.users ORDER BY a, id DESC, k LIMIT 1000"},
        {"quoted names",
         page(SQLDialect::postgres, {"Name", "select"}, {}, 0),
         {},
         "SELECT \"Name\", \"select\" FROM public.users LIMIT 1000"},
        {"SQLite",
         page(SQLDialect::sqlite, {"id"}, {"id"}, 50),
         {"rowid"},
         "SELECT id, rowid FROM public.users ORDER BY id LIMIT 1000 OFFSET 50"},
        {"MySQL",
         page(SQLDialect::mysql, {"id", "order"}, {"id"}, 0),
         {},
         "SELECT id, `order` FROM public.users ORDER BY id LIMIT 1000"},
        {"SQL Server first page uses TOP",
         page(SQLDialect::mssql, {"id"}, {"id"}, 0),
         {},
         "SELECT TOP (1000) id FROM [public].users ORDER BY id"},
        {"SQL Server TOP without order",
         page(SQLDialect::mssql, {"id"}, {}, 0),
         {},
         "SELECT TOP (1000) id FROM [public].users"},
        {"SQL Server offset 1 fetches",
         page(SQLDialect::mssql, {"id"}, {"id"}, 1),
         {},
         "SELECT id FROM [public].users ORDER BY id OFFSET 1 ROWS FETCH NEXT 1000 ROWS ONLY"},
        {"SQL Server offset without any order",
         page(SQLDialect::mssql, {"id", "a b"}, {}, 2000, {}),
         {},
         "SELECT id, [a b] FROM [public].users ORDER BY (SELECT NULL) OFFSET 2000 ROWS FETCH NEXT "
         "1000 ROWS ONLY"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const BoundStatement s = row.query.pageStatement(row.extra);
        EXPECT_EQ(s.sql, row.sql);
        // Limit and offset are written into the text as numbers, so a query without filters binds
        // nothing.
        EXPECT_TRUE(s.parameters.isEmpty());
    }
}

TEST(TableQueryStatements, RawWhereIsWrittenAsTypedWithNoParameters) {
    TableQuery q = page(SQLDialect::postgres, {"id"}, {"id"}, 0);
    // This filter must leave no trace: a raw condition replaces the column filters, in the count
    // as well as in the page.
    q.filters = {ColumnFilter::make("id", FilterOperator::equals, "3")};
    q.rawWhere = QString("  id > 2 -- recent ones\n\t");
    const BoundStatement s = q.pageStatement();
    // The outer blanks are trimmed, and the closing parenthesis goes on its own line. On the same
    // line, the trailing "--" comment would swallow it together with the ORDER BY.
    EXPECT_EQ(
        s.sql,
        "SELECT id FROM public.users WHERE (\nid > 2 -- recent ones\n) ORDER BY id LIMIT 1000");
    EXPECT_TRUE(s.parameters.isEmpty());
    const BoundStatement count = q.countStatement();
    EXPECT_EQ(count.sql, "SELECT count(*) FROM public.users WHERE (\nid > 2 -- recent ones\n)");
    EXPECT_TRUE(count.parameters.isEmpty());
}

TEST(TableQueryStatements, CountSharesThePageParametersInOrder) {
    TableQuery q = page(SQLDialect::mssql, {"a", "b"}, {"a"}, 3000, {{"b", true}});
    // The list "1,2" splits into two parameters, so the next filter starts at $3.
    q.filters = {ColumnFilter::make("a", FilterOperator::inList, "1,2"),
                 ColumnFilter::make("b", FilterOperator::startsWith, "x")};
    const BoundStatement s = q.pageStatement();
    const BoundStatement c = q.countStatement();
    // The count keeps the condition but drops the order and paging. The doubled backslash is C++
    // escaping; the SQL names a single one as the escape character.
    EXPECT_EQ(c.sql, "SELECT COUNT_BIG(*) FROM [public].users WHERE (a IN ($1, $2)) AND "
                     "(CAST(b AS nvarchar(max)) LIKE $3 ESCAPE '\\')");
    EXPECT_EQ(c.parameters, (Params{"1", "2", "x%"}));
    // Page and count must select by the same values, or the total wouldn't belong to the rows
    // shown.
    EXPECT_EQ(s.parameters, c.parameters);
    EXPECT_TRUE(s.sql.endsWith(" ORDER BY b, a OFFSET 3000 ROWS FETCH NEXT 1000 ROWS ONLY"))
        << s.sql.toStdString();
}

// The condition comes from the given key values alone, without ORDER BY or LIMIT. A null key value
// is bound as a null parameter under its own number, so later placeholders don't shift.
TEST(TableQueryStatements, RowLookupIgnoresFiltersAndPaging) {
    TableQuery q = page(SQLDialect::mysql, {"id", "name"}, {"id"}, 500, {{"name", false}});
    q.filters = {ColumnFilter::make("name", FilterOperator::equals, "x")};
    q.rawWhere = QString("1 = 1");
    const BoundStatement s =
        q.rowLookupStatement({{"id", QString("7")}, {"tenant", std::nullopt}}, {"extra"});
    EXPECT_EQ(s.sql, "SELECT id, name, extra FROM public.users WHERE id = $1 AND tenant = $2");
    EXPECT_EQ(s.parameters, (Params{"7", std::nullopt}));
}

// MongoDB's texts are TableQueryMongo's (TableQueryMongoTests.cpp), Redis's are key browse
// requests (TableQueryRedisTests.cpp): no parameters, the marker first.
TEST(TableQueryStatements, RedisTextsAreBrowseRequests) {
    for (SQLDialect d : {SQLDialect::redis}) {
        TableQuery q = page(d, {"a"}, {}, 0);
        // A lookup on a column other than "key" still gives a browse request, not SQL.
        for (const BoundStatement& s :
             {q.pageStatement(), q.countStatement(), q.rowLookupStatement({{"a", QString("1")}})}) {
            EXPECT_TRUE(s.sql.startsWith("#velto-browse {")) << s.sql.toStdString();
            EXPECT_TRUE(s.parameters.isEmpty());
        }
    }
}

TEST(InlinedSQL, WritesValuesAsLiteralsOfTheDialect) {
    struct Row {
        const char* name;
        BoundStatement statement;
        SQLDialect dialect;
        QString text;
    };
    // Only placeholders outside quotes and comments that have a value are replaced: with one
    // value, $1 changes while $0 and $2 stay. An empty list leaves the text as it is. Apostrophes
    // are doubled everywhere. PostgreSQL switches to an E'' string when the value holds a
    // backslash, so C:\tmp becomes E'C:\\tmp', and MySQL doubles the backslash inside a plain
    // string.
    const Row rows[] = {
        {"NULL and an apostrophe",
         {"SELECT * FROM t WHERE a = $1 OR b = $2", {std::nullopt, QString("O'Brien")}},
         SQLDialect::postgres,
         "SELECT * FROM t WHERE a = NULL OR b = 'O''Brien'"},
        {"SQL Server's N prefix",
         {"SELECT $1", {QString("O'Brien")}},
         SQLDialect::mssql,
         "SELECT N'O''Brien'"},
        {"a PostgreSQL backslash",
         {"SELECT $1", {QString("C:\\tmp")}},
         SQLDialect::postgres,
         "SELECT E'C:\\\\tmp'"},
        {"no parameters leaves placeholders",
         {"SELECT $1, $2", {}},
         SQLDialect::postgres,
         "SELECT $1, $2"},
        {"placeholders in strings and comments stay",
         {"SELECT '$1', \"$1\", $1 -- $1\n", {QString("x")}},
         SQLDialect::postgres,
         "SELECT '$1', \"$1\", 'x' -- $1\n"},
        {"$0 and numbers past the list stay",
         {"SELECT $0, $2, $1", {QString("x")}},
         SQLDialect::sqlite,
         "SELECT $0, $2, 'x'"},
        {"a number too long to read stays",
         {"SELECT $99999999999999999999999", {QString("x")}},
         SQLDialect::postgres,
         "SELECT $99999999999999999999999"},
        {"MySQL backslashes",
         {"SELECT $1", {QString("a\\'b")}},
         SQLDialect::mysql,
         "SELECT 'a\\\\''b'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.statement.inlinedSQL(row.dialect), row.text);
    }
}
