/*
 * Pins down how RedisValue converts, pairs up, compares and hashes replies, and how RedisArgument
 * is rendered as text. The conversions return optionals, so a bare EXPECT_FALSE on one means that
 * no value came back, not that the value was zero or empty. Cases that share a rule sit in tables,
 * where SCOPED_TRACE names the failing row. No server or event loop is involved; every value is
 * built in place.
 */
#include "RedisClient/protocol/RedisValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velto;

namespace {
// Takes text up to the first zero byte; a value with a zero byte inside needs a QByteArray with an
// explicit length.
RedisValue bulk(const char* s) {
    return RedisValue::bulk(QByteArray(s));
}
RedisValue simple(const char* s) {
    return RedisValue::simple(QString::fromUtf8(s));
}
} // namespace

TEST(RedisValueTest, AccessorsAnswerOnlyForTheirCases) {
    EXPECT_FALSE(RedisValue::integer(42).text());
    EXPECT_EQ(bulk("42").integerValue(), 42);
    EXPECT_EQ(RedisValue::verbatim("txt", "hello").text(), QString("hello"));
    // The byte 0xFF never occurs in UTF-8, so there is no text to give, yet the raw byte must
    // still be available through bytes().
    EXPECT_FALSE(RedisValue::bulk(QByteArray("\xFF")).text());
    EXPECT_EQ(RedisValue::bulk(QByteArray("\xFF")).bytes(), QByteArray("\xFF"));
    RedisValue error = RedisValue::error("ERR bad thing");
    // An error reply can be read as text for display, but must not pass for data through the other
    // accessors.
    EXPECT_FALSE(error.bytes());
    EXPECT_FALSE(error.integerValue());
    EXPECT_EQ(error.text(), QString("ERR bad thing"));
    EXPECT_FALSE(RedisValue::null().elements());
    EXPECT_EQ(RedisValue::fromDouble(2.5).doubleValue(), 2.5);
    EXPECT_EQ(RedisValue::integer(3).doubleValue(), 3.0);
}

TEST(RedisValueTest, IntegerParsingIsStrict) {
    struct Row {
        const char* name;
        const char* text;
        std::optional<int64_t> expected;
    };
    // The limits are those of int64_t: 9223372036854775807 is accepted and one more gives nothing,
    // with no wrapping or clamping. The smallest value needs its own row because its magnitude
    // doesn't fit in a positive int64_t, so a parser that reads the digits first and negates
    // afterwards would reject it.
    const Row rows[] = {
        {"plus sign", "+7", 7},
        {"minus zero", "-0", 0},
        {"leading space", " 42", std::nullopt},
        {"trailing space", "42 ", std::nullopt},
        {"empty", "", std::nullopt},
        {"lone minus", "-", std::nullopt},
        {"exponent", "4e2", std::nullopt},
        {"one past the largest", "9223372036854775808", std::nullopt},
        {"largest", "9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"smallest", "-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"one below the smallest", "-9223372036854775809", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Simple and bulk strings must follow the same rules, so each row is run through both.
        EXPECT_EQ(simple(row.text).integerValue(), row.expected);
        EXPECT_EQ(bulk(row.text).integerValue(), row.expected);
    }
}

TEST(RedisValueTest, DoubleParsingTakesWholeLiterals) {
    EXPECT_EQ(bulk("inf").doubleValue(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(bulk("-Infinity").doubleValue(), -std::numeric_limits<double>::infinity());
    // NaN is unequal to itself, so EXPECT_EQ could not check this one.
    EXPECT_TRUE(std::isnan(*bulk("NaN").doubleValue()));
    EXPECT_EQ(bulk("1e3").doubleValue(), 1000.0);
    // A hexadecimal literal with a binary exponent: 1 times 2 to the power 4 is 16.
    EXPECT_EQ(bulk("0x1p4").doubleValue(), 16.0);
    EXPECT_FALSE(bulk(" 1").doubleValue());
    EXPECT_FALSE(bulk("1 ").doubleValue());
    EXPECT_FALSE(bulk("").doubleValue());
    // The length of 2 keeps the zero byte in the value. A parser that stops at the terminator
    // would see just "1" and accept it.
    EXPECT_FALSE(RedisValue::bulk(QByteArray("1\0", 2)).doubleValue());
}

TEST(RedisValueTest, ElementsAndPairs) {
    RedisValue map =
        RedisValue::map({{bulk("a"), RedisValue::integer(1)}, {bulk("b"), RedisValue::integer(2)}});
    QList<RedisValue> flat{bulk("a"), RedisValue::integer(1), bulk("b"), RedisValue::integer(2)};
    // A map is flattened to key, value, key, value in its given order.
    EXPECT_EQ(map.elements(), flat);

    // When each element is itself a two-element array, each of them becomes one pair.
    RedisValue nested = RedisValue::array(
        {RedisValue::array({bulk("a"), bulk("b")}), RedisValue::array({bulk("c"), bulk("d")})});
    QList<RedisPair> expected{{bulk("a"), bulk("b")}, {bulk("c"), bulk("d")}};
    EXPECT_EQ(nested.pairs(), expected);

    // One nested array isn't enough for that reading: the first element is a plain string, so the
    // list is taken as alternating keys and values, and "a" is paired with the whole array [b, c].
    RedisValue mixed = RedisValue::array({bulk("a"), RedisValue::array({bulk("b"), bulk("c")})});
    QList<RedisPair> mixedPairs{{bulk("a"), RedisValue::array({bulk("b"), bulk("c")})}};
    EXPECT_EQ(mixed.pairs(), mixedPairs);

    // Three elements leave a key without a value, so there are no pairs at all, while an empty
    // array gives an empty list, which is a different answer.
    EXPECT_FALSE(RedisValue::array({bulk("a"), bulk("b"), bulk("c")}).pairs());
    EXPECT_EQ(RedisValue::array({}).pairs(), QList<RedisPair>());
}

TEST(RedisValueTest, EqualityFollowsCasesAndIEEE) {
    // Sets compare member by member in order, not as mathematical sets.
    EXPECT_NE(RedisValue::set({bulk("a"), bulk("b")}), RedisValue::set({bulk("b"), bulk("a")}));
    double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(RedisValue::fromDouble(nan), RedisValue::fromDouble(nan));
    EXPECT_EQ(RedisValue::fromDouble(0.0), RedisValue::fromDouble(-0.0));
    // Equal values must have equal hashes to work as QHash keys. The two zeros differ in their
    // sign bit, so hashing the raw bits would break this.
    EXPECT_EQ(qHash(RedisValue::fromDouble(0.0)), qHash(RedisValue::fromDouble(-0.0)));
    // The case counts as well as the content, even though integerValue() gives 1 for both.
    EXPECT_NE(RedisValue::simple("1"), RedisValue::integer(1));
    EXPECT_EQ(RedisValue::null(), RedisValue::null());
    // é precomposed and e + combining acute are canonically equivalent.
    QString composed = QString::fromUtf8("\xC3\xA9");
    QString decomposed = QString::fromUtf8("e\xCC\x81");
    // The first string is one code unit, U+00E9, and the second is two, U+0065 and U+0301, so a
    // plain QString comparison would call them different. The hash has to treat them alike too.
    EXPECT_EQ(RedisValue::simple(composed), RedisValue::simple(decomposed));
    EXPECT_EQ(qHash(RedisValue::simple(composed)), qHash(RedisValue::simple(decomposed)));
    EXPECT_NE(RedisValue::verbatim("txt", "a"), RedisValue::verbatim("mkd", "a"));
}

TEST(RedisArgumentTest, QuotedEscapesByteByByte) {
    struct Row {
        const char* name;
        QByteArray bytes;
        QString expected;
    };
    // The first literal is split after \x00 because a hex escape takes in every hex digit that
    // follows, and the A would become part of it; the length of 4 keeps the leading zero byte. The
    // bytes C2 80 are valid UTF-8 for the control U+0080 but are still escaped, one byte at a
    // time. ED A0 80 would encode the surrogate U+D800, which UTF-8 doesn't allow.
    const Row rows[] = {
        {"controls, quote, backslash",
         QByteArray("\x00"
                    "A\"\\",
                    4),
         QString("\\x00A\\\"\\\\")},
        {"valid two-byte sequence", QByteArray("\xC3\xA9"), QString::fromUtf8("\xC3\xA9")},
        {"lone lead byte", QByteArray("\xC3"), QString("\\xc3")},
        {"delete", QByteArray("\x7F"), QString("\\x7f")},
        {"invalid byte", QByteArray("\xFF"), QString("\\xff")},
        {"C1 control is escaped", QByteArray("\xC2\x80"), QString("\\xc2\\x80")},
        {"named escapes", QByteArray("\a\b\t\n\r"), QString("\\a\\b\\t\\n\\r")},
        {"space and apostrophe stay", QByteArray("a b'"), QString("a b'")},
        {"four-byte scalar", QByteArray("\xF0\x9F\x98\x80"), QString::fromUtf8("\xF0\x9F\x98\x80")},
        {"surrogate encoding is escaped", QByteArray("\xED\xA0\x80"), QString("\\xed\\xa0\\x80")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // quoted() returns the escaped content without surrounding quotes; those are added by the
        // command line text tested below.
        EXPECT_EQ(RedisArgument(row.bytes).quoted(), row.expected);
    }
}

TEST(RedisArgumentTest, CommandLineText) {
    QList<RedisArgument> args{RedisArgument::fromText("SET"), RedisArgument::fromText("my key"),
                              RedisArgument(QByteArray())};
    // Quotes appear only where needed: SET stays bare, the space forces them, and the empty
    // argument is shown as "" so that it doesn't vanish from the line.
    EXPECT_EQ(RedisArgument::commandLineText(args), QString("SET \"my key\" \"\""));
    // An apostrophe forces the quotes although it isn't escaped inside them, while the printable é
    // below needs none.
    EXPECT_EQ(RedisArgument::fromText("it's").description(), QString("\"it's\""));
    EXPECT_EQ(RedisArgument::fromText(QString::fromUtf8("caf\xC3\xA9")).description(),
              QString::fromUtf8("caf\xC3\xA9"));
    EXPECT_EQ(RedisArgument::fromInteger(-12).bytes, QByteArray("-12"));
}
