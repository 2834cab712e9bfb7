/*
 * Holds the keyword tables and the lookups over them to known answers and to each other. The first
 * tests fix the table sizes and category counts, the middle ones send single words through
 * category, isPostgresKeyword, isDialectKeyword and isKeyword, and the last walks whole tables
 * through the lookups. isDialectKeyword answers from a dialect's word lists, while isKeyword is
 * the question the per-dialect loops also ask of Redis, where it accepts even the empty word. The
 * tests share the dialect list and otherwise just read the static tables, so they need no order.
 */
#include "sql/Keywords.h"
#include "sql/SQLLexer.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace velto;

namespace {
// The per-dialect loops run over this list, so a new enumerator is covered by them only once it is
// added here.
constexpr SQLDialect kAll[] = {SQLDialect::postgres, SQLDialect::sqlite, SQLDialect::mysql,
                               SQLDialect::mongodb,  SQLDialect::mssql,  SQLDialect::redis};
}

// Exact sizes, so adding or dropping a word fails here until the number is changed on purpose.
TEST(Keywords, TableSizes) {
    EXPECT_EQ(Keywords::postgres().size(), 495);
    EXPECT_EQ(Keywords::sqlite().size(), 147);
    EXPECT_EQ(Keywords::mysqlReserved().size(), 263);
    EXPECT_EQ(Keywords::tsqlReserved().size(), 185);
    EXPECT_EQ(Keywords::tsqlAdditional().size(), 100);
    EXPECT_EQ(Keywords::redisArguments().size(), 34);
    EXPECT_EQ(Keywords::display().size(), 135);
    EXPECT_EQ(Keywords::clauseStarts().size(), 14);
    EXPECT_EQ(Keywords::wordPairs().size(), 5);
    EXPECT_EQ(Keywords::joinWords().size(), 7);
    // The same 495 as the map above: the list view has one entry per map key.
    EXPECT_EQ(Keywords::allPostgres().size(), 495);
}

TEST(Keywords, CategoryCounts) {
    // Indexed by the enum's integer value, so a fifth category would write past the end unless the
    // array grows. The four counts below sum to the table size: 78 + 23 + 63 + 331 = 495.
    int counts[4] = {};
    for (auto it = Keywords::postgres().cbegin(); it != Keywords::postgres().cend(); ++it) {
        ++counts[int(it.value())];
    }
    EXPECT_EQ(counts[int(KeywordCategory::reserved)], 78);
    EXPECT_EQ(counts[int(KeywordCategory::typeOrFunctionName)], 23);
    EXPECT_EQ(counts[int(KeywordCategory::columnName)], 63);
    EXPECT_EQ(counts[int(KeywordCategory::unreserved)], 331);
}

TEST(Keywords, Categories) {
    EXPECT_EQ(Keywords::category(u"user"), KeywordCategory::reserved);
    EXPECT_EQ(Keywords::category(u"left"), KeywordCategory::typeOrFunctionName);
    EXPECT_EQ(Keywords::category(u"values"), KeywordCategory::columnName);
    EXPECT_EQ(Keywords::category(u"zone"), KeywordCategory::unreserved);
    EXPECT_EQ(Keywords::category(u"ZONE"), KeywordCategory::unreserved);
    EXPECT_EQ(Keywords::category(u"orders"), std::nullopt);
    // Quotes and dots belong to the probe; the lookup strips and splits nothing, so a quoted or
    // qualified name is no keyword.
    EXPECT_EQ(Keywords::category(u"\"user\""), std::nullopt);
    EXPECT_EQ(Keywords::category(u"a.user"), std::nullopt);
    // At 52 letters this is longer than the 40 of kMaxKeywordLength, so it also covers a probe
    // that exceeds the length limit of the fast tables.
    EXPECT_EQ(Keywords::category(u"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz"),
              std::nullopt);
}

TEST(Keywords, CaseInsensitiveInEveryDialect) {
    for (SQLDialect d : kAll) {
        SCOPED_TRACE(int(d));
        // Taken from the lower-case spelling instead of written out, because the answer differs by
        // dialect: Redis says false here, PostgreSQL and SQL Server true.
        const bool dialectKw = Keywords::isDialectKeyword(u"select", d);
        EXPECT_EQ(Keywords::isDialectKeyword(u"Select", d), dialectKw);
        EXPECT_EQ(Keywords::isDialectKeyword(u"SELECT", d), dialectKw);
        EXPECT_TRUE(Keywords::isKeyword(u"Select", d));
        EXPECT_TRUE(Keywords::isKeyword(u"SELECT", d));
    }
    EXPECT_TRUE(Keywords::isDialectKeyword(u"Select", SQLDialect::postgres));
    EXPECT_TRUE(Keywords::isDialectKeyword(u"Select", SQLDialect::mssql));
    EXPECT_FALSE(Keywords::isDialectKeyword(u"Select", SQLDialect::redis));
}

TEST(Keywords, UnicodeFolding) {
    // Whole-word Unicode folding: the Kelvin sign lower-cases to k, and the long s upper-cases
    // to S; an ASCII-only shortcut would miss both.
    EXPECT_EQ(Keywords::category(QStringLiteral("\u212Aey")), KeywordCategory::unreserved);
    EXPECT_TRUE(Keywords::isDialectKeyword(QStringLiteral("\u017Felect"), SQLDialect::mssql));
    // Folding changes case but keeps accents: this becomes a word with an accented capital E,
    // which is not SELECT.
    EXPECT_FALSE(Keywords::isDialectKeyword(QStringLiteral("s\u00E9lect"), SQLDialect::mssql));
    const auto t = SQLLexer(QStringLiteral("\u212Aey"), SQLDialect::postgres).tokens();
    // The Kelvin sign must stay inside one word, and the lexer must reach the same answer as
    // category does.
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].kind, TokenKind::keyword);
}

TEST(Keywords, NameIsKeywordButNotShown) {
    EXPECT_TRUE(Keywords::isPostgresKeyword(u"name"));
    for (SQLDialect d : kAll) {
        SCOPED_TRACE(int(d));
        // Redis is the exception because isKeyword accepts any word there, not because its
        // argument list holds this one.
        EXPECT_EQ(Keywords::isKeyword(u"name", d), d == SQLDialect::redis);
    }
}

TEST(Keywords, DialectRules) {
    EXPECT_TRUE(Keywords::isDialectKeyword(u"NVARCHAR", SQLDialect::mssql));
    EXPECT_TRUE(Keywords::isDialectKeyword(u"nvarchar", SQLDialect::mssql));
    EXPECT_FALSE(Keywords::isDialectKeyword(u"nvarchar", SQLDialect::postgres));
    EXPECT_TRUE(Keywords::isDialectKeyword(u"varchar", SQLDialect::mysql));
    EXPECT_TRUE(Keywords::isDialectKeyword(u"ex", SQLDialect::redis));
    EXPECT_FALSE(Keywords::isDialectKeyword(u"select", SQLDialect::redis));
    EXPECT_TRUE(Keywords::isKeyword(u"anything", SQLDialect::redis));
    // Accepting everything for Redis includes the empty word, although no table contains it.
    EXPECT_TRUE(Keywords::isKeyword(u"", SQLDialect::redis));
    EXPECT_FALSE(Keywords::isDialectKeyword(u"nocount", SQLDialect::postgres));
    EXPECT_TRUE(Keywords::isKeyword(u"nocount", SQLDialect::mssql));
    EXPECT_TRUE(Keywords::isKeyword(u"Print", SQLDialect::mssql));
    EXPECT_FALSE(Keywords::isKeyword(u"print", SQLDialect::postgres));
    EXPECT_TRUE(Keywords::isKeyword(u"ilike", SQLDialect::sqlite));
}

TEST(Keywords, EmptyWordIsInNoTable) {
    for (SQLDialect d : kAll) {
        SCOPED_TRACE(int(d));
        // AsciiTable marks a free slot by length 0, and its find returns -1 there before
        // comparing, so an empty probe cannot match a free slot.
        EXPECT_FALSE(Keywords::isDialectKeyword(u"", d));
        EXPECT_EQ(Keywords::isKeyword(u"", d), d == SQLDialect::redis);
    }
    EXPECT_FALSE(Keywords::isPostgresKeyword(u""));
    EXPECT_EQ(Keywords::category(u""), std::nullopt);
}

TEST(Keywords, AllPostgresSorted) {
    const QStringList& all = Keywords::allPostgres();
    // Compares by code unit and would let duplicates through; the size checked in TableSizes
    // guards the count.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_EQ(all.front(), u"abort"_qs);
    for (const QString& w : all) {
        EXPECT_TRUE(Keywords::isPostgresKeyword(w)) << w.toStdString();
    }
}

TEST(Keywords, FormatterTables) {
    EXPECT_TRUE(Keywords::wordPairs().value(u"group"_qs).contains(u"by"_qs));
    EXPECT_TRUE(Keywords::wordPairs().value(u"delete"_qs).contains(u"from"_qs));
    EXPECT_TRUE(Keywords::clauseStarts().contains(u"fetch"_qs));
    EXPECT_TRUE(Keywords::joinWords().contains(u"natural"_qs));
    EXPECT_TRUE(Keywords::display().contains(u"verbose"_qs));
    EXPECT_TRUE(Keywords::display().contains(u"ilike"_qs));
    EXPECT_FALSE(Keywords::display().contains(u"name"_qs));
}

TEST(Keywords, TablesAgreeWithFastLookups) {
    // The lexer's lookups and the public tables are built separately; they must say the same.
    for (auto it = Keywords::postgres().cbegin(); it != Keywords::postgres().cend(); ++it) {
        // The probe is upper-cased while the expected value comes from the map, so both the
        // folding and the stored category are checked. These loops run one way: a word known to
        // the lookup alone would not fail here.
        EXPECT_EQ(Keywords::category(it.key().toUpper()), it.value()) << it.key().toStdString();
    }
    for (const QString& w : Keywords::tsqlReserved()) {
        // Lower-cased on purpose, since the T-SQL table is held in upper case and the lookup has
        // to fold the word up to find it.
        EXPECT_TRUE(Keywords::isDialectKeyword(w.toLower(), SQLDialect::mssql));
    }
    for (const QString& w : Keywords::tsqlAdditional()) {
        EXPECT_TRUE(Keywords::isDialectKeyword(w.toLower(), SQLDialect::mssql));
    }
    for (const QString& w : Keywords::redisArguments()) {
        EXPECT_TRUE(Keywords::isDialectKeyword(w.toLower(), SQLDialect::redis));
    }
}
