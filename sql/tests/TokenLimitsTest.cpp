// The 12-byte token layout and the text length it allows: offsets near the limit round-trip,
// and longer texts are refused by every entry point before a unit is read. The long texts here
// are fakes (QString::fromRawData over a few units with a large size); reading past the real
// units would show under the address sanitizer.
#include "sql/SQLLexer.h"
#include "sql/StatementSplitter.h"

#include "ClientCore/PGError.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <functional>
#include <vector>

using namespace velto;

namespace {

constexpr qsizetype kMax = kMaxTokenizedLength;

const QString kRefusal = QStringLiteral("The text is too long to read as statements: the limit "
                                        "is 2,147,483,647 characters. Split it into smaller "
                                        "files.");

// These nine units are all the memory behind a fake text. The array is static, so it outlives any
// QString that points at it.
const QChar kFew[] = {u's', u'e', u'l', u'e', u'c', u't', u' ', u'1', u';'};

// QString::fromRawData keeps the pointer and the given size without copying or reading the units.
// The result may therefore claim any length, but it is fit only for calls that look at the size,
// since reading past the ninth unit leaves the array.
QString fakeText(qsizetype size) {
    return QString::fromRawData(kFew, size);
}

} // namespace

TEST(TokenLayout, TwelveBytesAndBoundsRoundTrip) {
    // Two 64-bit bounds alone would take 16 bytes, so this size holds only while the token stores
    // its bounds more narrowly than the qsizetype values it takes and returns.
    static_assert(sizeof(Token) == 12);
    struct Row {
        const char* name;
        qsizetype lower;
        qsizetype upper;
    };
    const Row rows[] = {
        {"first unit", 0, 1},
        {"empty at the start", 0, 0},
        {"last unit below the limit", kMax - 1, kMax},
        {"empty at the limit", kMax, kMax},
        {"the whole allowed text", 0, kMax},
        {"past 2^31 when added in 32 bits", kMax - 5, kMax - 2},
        {"over 16 bits", 70000, 70001},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Token t(TokenKind::string, TextRange{row.lower, row.upper}, true);
        EXPECT_EQ(t.kind, TokenKind::string);
        EXPECT_TRUE(t.isUnterminated);
        EXPECT_EQ(t.lower(), row.lower);
        EXPECT_EQ(t.upper(), row.upper);
        EXPECT_EQ(t.length(), row.upper - row.lower);
        // The parentheses keep the macro from splitting its argument at the comma inside the
        // braces.
        EXPECT_EQ(t.range(), (TextRange{row.lower, row.upper}));
        // Sums past 2^31 stay exact: the accessors are 64-bit.
        EXPECT_EQ(t.upper() + 1, row.upper + 1);
        // For a lower bound of 0 this is -1; an unsigned 32-bit accessor would give 4294967295
        // instead.
        EXPECT_EQ(t.lower() - 1, row.lower - 1);
        EXPECT_EQ(Token(TokenKind::string, row.lower, row.upper, true), t);

        Token moved(TokenKind::identifier, TextRange{0, 1});
        // setRange must replace the bounds alone: the kind and the flag set at construction are
        // checked to survive it.
        moved.setRange(TextRange{row.lower, row.upper});
        EXPECT_EQ(moved.range(), t.range());
        EXPECT_EQ(moved.kind, TokenKind::identifier);
        EXPECT_FALSE(moved.isUnterminated);
    }
}

TEST(TokenLayout, EqualityAndHashSeeEveryField) {
    const Token base(TokenKind::keyword, TextRange{kMax - 3, kMax});
    // Each row differs from the base in one field only, in the order kind, lower bound, upper
    // bound, unterminated flag, so a failure points at the field that was ignored.
    const Token others[] = {
        Token(TokenKind::identifier, TextRange{kMax - 3, kMax}),
        Token(TokenKind::keyword, TextRange{kMax - 4, kMax}),
        Token(TokenKind::keyword, TextRange{kMax - 3, kMax - 1}),
        Token(TokenKind::keyword, TextRange{kMax - 3, kMax}, true),
    };
    for (const Token& other : others) {
        EXPECT_NE(other, base);
        // Unequal values may share a hash in general, but a hash that left out a field would
        // surely collide in that field's row.
        EXPECT_NE(qHash(other), qHash(base));
    }
    EXPECT_EQ(qHash(base), qHash(Token(TokenKind::keyword, kMax - 3, kMax)));
}

TEST(TokenLimits, LengthCheckAtTheBoundary) {
    EXPECT_NO_THROW(requireTokenizableLength(0));
    EXPECT_NO_THROW(requireTokenizableLength(kMax));
    // kMax + 1 is the first refused size. The low 32 bits of 2^32 and 2^40 are all zero, so a
    // check that narrowed the size first would take them for an empty text and accept them.
    for (const qsizetype size : {kMax + 1, qsizetype(1) << 32, qsizetype(1) << 40}) {
        SCOPED_TRACE(size);
        try {
            requireTokenizableLength(size);
            ADD_FAILURE() << "accepted";
        } catch (const PGError& e) {
            EXPECT_EQ(e.kind, PGError::Kind::unsupported);
            EXPECT_EQ(e.message, kRefusal);
        }
    }
}

TEST(TokenLimits, EveryEntryPointRefusesALongTextUnread) {
    const QString text = fakeText(kMax + 1);
    ASSERT_EQ(text.size(), kMax + 1);
    struct Row {
        const char* name;
        // The call is stored, not made, while the table is built, so its exception is thrown
        // inside the try block below and under the row's trace.
        std::function<void()> call;
    };
    std::vector<Row> rows;
    // Six dialects with four calls each, and statementsIn once because it is called without a
    // dialect, make 25 rows. The lambdas capture the text by value, which shares the QString's
    // data and reads no units.
    for (const SQLDialect d : {SQLDialect::postgres, SQLDialect::sqlite, SQLDialect::mysql,
                               SQLDialect::mssql, SQLDialect::mongodb, SQLDialect::redis}) {
        rows.push_back({"tokens", [=] { (void)SQLLexer(text, d).tokens(); }});
        // Offset 0 lies within the real units, so the refusal has to come from the length of the
        // whole text and not from where lexing starts.
        rows.push_back({"nextToken", [=] { (void)SQLLexer(text, d).nextToken(0, true, true); }});
        rows.push_back({"split", [=] { (void)StatementSplitter::split(text, d); }});
        rows.push_back({"splitTokens",
                        [=] { (void)StatementSplitter::splitTokens(QStringView(text), d, {}); }});
    }
    rows.push_back({"statementsIn", [=] { (void)StatementSplitter::statementsIn(text); }});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            row.call();
            ADD_FAILURE() << "accepted";
        } catch (const PGError& e) {
            EXPECT_EQ(e.kind, PGError::Kind::unsupported);
            EXPECT_EQ(e.message, kRefusal);
        }
    }
}

// A text of exactly the longest allowed length, of which only the last page is ever touched
// (the rest stays unmapped zero pages): tokens lexed there end at offsets near 2^31.
TEST(TokenLimits, TokensAtTheEndOfTheLongestText) {
    const size_t bytes = size_t(kMax) * sizeof(char16_t);
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED) << "cannot reserve 4 GiB of address space";
    auto* units = static_cast<char16_t*>(map);
    const QString tail = QStringLiteral("select 'ab''c");
    // The tail has 13 units, so it starts at 2147483634 and its last unit is the last one allowed.
    const qsizetype at = kMax - tail.size();
    std::copy(tail.utf16(), tail.utf16() + tail.size(), units + at);
    {
        // The string only points into the mapping and does not own it. The enclosing block ends
        // its life before munmap takes the memory away.
        const QString text = QString::fromRawData(reinterpret_cast<const QChar*>(units), kMax);
        ASSERT_EQ(text.size(), kMax);
        struct Row {
            const char* name;
            SQLDialect dialect;
            qsizetype offset;
            Token expected;
        };
        // The keyword takes 6 units, the space 1 and the rest 6. In the PostgreSQL and MySQL rows
        // the doubled quote stays part of the string, which runs to the limit unclosed. In the
        // Redis row the second quote closes the argument, so it spans 4 units, from at + 7 to at +
        // 11, and is not marked unterminated.
        const Row rows[] = {
            {"keyword", SQLDialect::postgres, at, Token(TokenKind::keyword, at, at + 6)},
            {"space", SQLDialect::postgres, at + 6, Token(TokenKind::whitespace, at + 6, at + 7)},
            {"unclosed string ending at the limit", SQLDialect::postgres, at + 7,
             Token(TokenKind::string, at + 7, kMax, true)},
            {"unclosed string, MySQL", SQLDialect::mysql, at + 7,
             Token(TokenKind::string, at + 7, kMax, true)},
            {"Redis argument", SQLDialect::redis, at + 7,
             Token(TokenKind::string, at + 7, at + 11)},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            // Lexing starts right at the row's offset, so the zero units in front of the tail need
            // not be walked through.
            const Token t = SQLLexer(text, row.dialect).nextToken(row.offset, false, true);
            EXPECT_EQ(t, row.expected);
            EXPECT_EQ(t.upper() - t.lower(), t.length());
        }
    }
    munmap(map, bytes);
}
