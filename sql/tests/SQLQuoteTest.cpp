/*
 * Pins the exact text SQLQuote returns in each dialect for identifiers, qualified names, string
 * literals and lists. Identifier and literal rules are tables: a row holds a dialect, a raw input
 * and the full expected output, and one loop feeds the rows to the function under test. Functions
 * that take no dialect get checks of their own. Whole strings are compared, so a change to a
 * delimiter, prefix or escape fails the rows that show it.
 */
#include "sql/SQLQuote.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

struct QuoteCase {
    const char* name;
    SQLDialect dialect;
    QString input;
    QString expected;
};

} // namespace

TEST(SQLQuote, Identifiers) {
    // `Orders` gains quotes in Postgres and SQLite but stays bare in MySQL and SQL Server.
    // Postgres folds unquoted names to lower case, so a bare `Orders` there would mean `orders`. A
    // closing delimiter inside the name is doubled in Postgres, MySQL and SQL Server (`a]b` gives
    // `[a]]b]`), while MongoDB and Redis put a backslash before it.
    const QuoteCase cases[] = {
        {"pg plain", SQLDialect::postgres, u"orders"_qs, u"orders"_qs},
        {"pg upper case", SQLDialect::postgres, u"Orders"_qs, u"\"Orders\""_qs},
        {"pg space", SQLDialect::postgres, u"my table"_qs, u"\"my table\""_qs},
        {"pg digit first", SQLDialect::postgres, u"1x"_qs, u"\"1x\""_qs},
        {"pg non-ascii", SQLDialect::postgres, u"é"_qs, u"\"é\""_qs},
        {"pg reserved user", SQLDialect::postgres, u"user"_qs, u"\"user\""_qs},
        {"pg reserved order", SQLDialect::postgres, u"order"_qs, u"\"order\""_qs},
        {"pg type or function name", SQLDialect::postgres, u"left"_qs, u"\"left\""_qs},
        {"pg column name keyword", SQLDialect::postgres, u"values"_qs, u"values"_qs},
        {"pg unreserved keyword", SQLDialect::postgres, u"name"_qs, u"name"_qs},
        {"pg underscore dollar", SQLDialect::postgres, u"_x$1"_qs, u"_x$1"_qs},
        {"pg inner quote", SQLDialect::postgres, u"a\"b"_qs, u"\"a\"\"b\""_qs},
        {"pg empty", SQLDialect::postgres, QString(), u"\"\""_qs},
        {"sqlite keyword index", SQLDialect::sqlite, u"index"_qs, u"\"index\""_qs},
        {"sqlite keyword key", SQLDialect::sqlite, u"key"_qs, u"\"key\""_qs},
        {"sqlite plain", SQLDialect::sqlite, u"orders"_qs, u"orders"_qs},
        {"sqlite upper case", SQLDialect::sqlite, u"Orders"_qs, u"\"Orders\""_qs},
        {"mysql reserved", SQLDialect::mysql, u"order"_qs, u"`order`"_qs},
        {"mysql upper case", SQLDialect::mysql, u"Orders"_qs, u"Orders"_qs},
        {"mysql inner backtick", SQLDialect::mysql, u"a`b"_qs, u"`a``b`"_qs},
        {"mysql digits", SQLDialect::mysql, u"123"_qs, u"`123`"_qs},
        {"mysql dash", SQLDialect::mysql, u"a-b"_qs, u"`a-b`"_qs},
        {"mysql empty", SQLDialect::mysql, QString(), u"``"_qs},
        {"mssql reserved", SQLDialect::mssql, u"order"_qs, u"[order]"_qs},
        {"mssql temp table", SQLDialect::mssql, u"#tmp"_qs, u"#tmp"_qs},
        {"mssql upper case", SQLDialect::mssql, u"Orders"_qs, u"Orders"_qs},
        {"mssql digit first", SQLDialect::mssql, u"9x"_qs, u"[9x]"_qs},
        {"mssql inner bracket", SQLDialect::mssql, u"a]b"_qs, u"[a]]b]"_qs},
        {"mssql empty", SQLDialect::mssql, QString(), u"[]"_qs},
        {"mongo plain", SQLDialect::mongodb, u"users"_qs, u"users"_qs},
        {"mongo space", SQLDialect::mongodb, u"my coll"_qs, u"'my coll'"_qs},
        {"mongo quote", SQLDialect::mongodb, u"it's"_qs, u"'it\\'s'"_qs},
        {"redis colon", SQLDialect::redis, u"key:1"_qs, u"key:1"_qs},
        {"redis space", SQLDialect::redis, u"a b"_qs, u"\"a b\""_qs},
        {"redis quote", SQLDialect::redis, u"a\"b"_qs, u"\"a\\\"b\""_qs},
        {"redis single quote", SQLDialect::redis, u"a'b"_qs, u"\"a'b\""_qs},
        {"redis backslash", SQLDialect::redis, u"a\\b"_qs, u"\"a\\\\b\""_qs},
        {"redis empty", SQLDialect::redis, QString(), u"\"\""_qs},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ does not end the loop, so one run reports every failing row, and the trace
        // tells which row it was.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SQLQuote::identifier(c.input, c.dialect), c.expected);
    }
    EXPECT_EQ(SQLQuote::postgresIdentifier(u"Orders"), u"\"Orders\""_qs);
    // Quotes even when there is no need: identifier() leaves the same `orders` bare for Postgres.
    EXPECT_EQ(SQLQuote::quotedIdentifier(u"orders"), u"\"orders\""_qs);
    EXPECT_EQ(SQLQuote::quotedIdentifier(u""), u"\"\""_qs);
}

TEST(SQLQuote, QualifiedNames) {
    EXPECT_EQ(SQLQuote::qualifiedName(u"public", u"Orders", SQLDialect::postgres),
              u"public.\"Orders\""_qs);
    EXPECT_EQ(SQLQuote::postgresQualifiedName(u"public", u"Orders"), u"public.\"Orders\""_qs);
    EXPECT_EQ(SQLQuote::qualifiedName(u"shop", u"orders", SQLDialect::mongodb), u"shop.orders"_qs);
    // MongoDB parts are joined with a dot as they stand; identifier() alone would give `'my
    // coll'`.
    EXPECT_EQ(SQLQuote::qualifiedName(u"my db", u"my coll", SQLDialect::mongodb),
              u"my db.my coll"_qs);
    // For Redis the first part is dropped and the second is quoted as identifier() does, so the
    // result is `key:1` and not `0.key:1`.
    EXPECT_EQ(SQLQuote::qualifiedName(u"0", u"key:1", SQLDialect::redis), u"key:1"_qs);
    EXPECT_EQ(SQLQuote::qualifiedName(u"0", u"a b", SQLDialect::redis), u"\"a b\""_qs);
    // The parts are quoted independently: `dbo` stays bare beside a bracketed `order`.
    EXPECT_EQ(SQLQuote::qualifiedName(u"dbo", u"order", SQLDialect::mssql), u"dbo.[order]"_qs);
    EXPECT_EQ(SQLQuote::qualifiedName(u"shop", u"order", SQLDialect::mysql), u"shop.`order`"_qs);
    EXPECT_EQ(SQLQuote::qualifiedName(u"main", u"index", SQLDialect::sqlite), u"main.\"index\""_qs);
}

TEST(SQLQuote, Literals) {
    // Quote and accent form one visible character but two code units. Escaping must go by code
    // unit, or the quote would be missed and close the literal early.
    const QString accentQuote = QStringLiteral("a'\u0301b"); // quote followed by a combining acute
    // Postgres switches to the `E'...'` form when the text has a backslash, then doubles both
    // backslash and quote. SQLite keeps the backslash as it is; MySQL doubles both without a
    // prefix. MongoDB leaves `"` alone and Redis leaves `'` alone, since neither ends their
    // literals.
    const QuoteCase cases[] = {
        {"pg quote", SQLDialect::postgres, u"it's"_qs, u"'it''s'"_qs},
        {"pg backslash", SQLDialect::postgres, u"a\\b'c"_qs, u"E'a\\\\b''c'"_qs},
        {"pg empty", SQLDialect::postgres, QString(), u"''"_qs},
        {"pg combining", SQLDialect::postgres, accentQuote, QStringLiteral("'a''\u0301b'")},
        {"sqlite quote", SQLDialect::sqlite, u"it's"_qs, u"'it''s'"_qs},
        {"sqlite backslash kept", SQLDialect::sqlite, u"a\\b"_qs, u"'a\\b'"_qs},
        {"sqlite combining", SQLDialect::sqlite, accentQuote, QStringLiteral("'a''\u0301b'")},
        {"mysql both", SQLDialect::mysql, u"a\\'b"_qs, u"'a\\\\''b'"_qs},
        {"mysql combining", SQLDialect::mysql, accentQuote, QStringLiteral("'a''\u0301b'")},
        {"mssql national", SQLDialect::mssql, u"it's"_qs, u"N'it''s'"_qs},
        {"mssql combining", SQLDialect::mssql, accentQuote, QStringLiteral("N'a''\u0301b'")},
        {"mongo escapes", SQLDialect::mongodb, u"a\tb\nc\rd'e\\f\"g"_qs,
         u"'a\\tb\\nc\\rd\\'e\\\\f\"g'"_qs},
        {"mongo combining", SQLDialect::mongodb, accentQuote, QStringLiteral("'a\\'\u0301b'")},
        {"redis escapes", SQLDialect::redis, u"a\tb\nc\rd\"e\\f'g"_qs,
         u"\"a\\tb\\nc\\rd\\\"e\\\\f'g\""_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SQLQuote::literal(c.input, c.dialect), c.expected);
    }
    EXPECT_EQ(SQLQuote::postgresLiteral(u"it's"), u"'it''s'"_qs);
}

// The result is Postgres array text without outer single quotes. A missing element becomes the
// bare word NULL while strings get double quotes, which keeps null apart from text.
TEST(SQLQuote, LiteralList) {
    EXPECT_EQ(SQLQuote::literalList({u"a"_qs, std::nullopt, u"b\"c"_qs}),
              u"{\"a\",NULL,\"b\\\"c\"}"_qs);
    EXPECT_EQ(SQLQuote::literalList({u"a\\b"_qs}), u"{\"a\\\\b\"}"_qs);
    EXPECT_EQ(SQLQuote::literalList({}), u"{}"_qs);
}
