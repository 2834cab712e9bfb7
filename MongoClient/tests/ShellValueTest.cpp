/*
 * Checks how ShellParser reads literals: documents, arrays, strings, numbers and regular
 * expressions, and where it reports errors. Most tests are tables for runRows, with error
 * positions counted from 0 in the text. Properties that equality can't show, such as the bits of
 * NaN and the sign of zero, are checked on the parsed value itself, and the nesting test builds
 * its long inputs in code.
 */
#include "ShellTestSupport.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace velto;
using velto::test::Expected;
using velto::test::expectOutcome;
using velto::test::parseOutcome;
using velto::test::runRows;

TEST(ShellValue, LiteralsDocumentsAndArrays) {
    runRows({
        {"empty text", "", {"A value is missing here", 0}},
        {"only trivia", "   // note", {"A value is missing here", 10}},
        {"document with semicolons", "{a:1};;", BSONDocument{{"a", 1}}},
        {"text after the value", "{a:1} x", {"Unexpected text after the value", 6}},
        {"repeated key", "{a: 1, a: 2}", BSONDocument{{"a", 2}}},
        {"repeated key keeps place", "{b: 1, a: 2, b: 3}", BSONDocument{{"b", 3}, {"a", 2}}},
        {"trailing comma in document", "{a:1,}", BSONDocument{{"a", 1}}},
        {"trailing comma in array", "[1,2,]", BSONArray{1, 2}},
        {"array of a comma", "[,]", {"Expected a value", 1}},
        {"key kinds", "{'a b': 1, $x: 3, 10: 4, -2: 5, 1_000: 6}",
         BSONDocument{{"a b", 1}, {"$x", 3}, {"10", 4}, {"-2", 5}, {"1000", 6}}},
        {"identifier key without colon", "{a 1}", {"Expected “:” after “a”", 1}},
        {"string key without colon", "{'a' 1}", {"Expected “:”", 1}},
        {"bad field name", "{[: 1}", {"Expected a field name", 1}},
        {"missing comma in document", "{a: 1 b: 2}", {"Expected “,” or “}”", 6}},
        {"missing comma in array", "[1 2]", {"Expected “,” or “]”", 3}},
        {"keywords", "[true, false, null, undefined]",
         BSONArray{true, false, BSONValue::null(), BSONValue::undefined()}},
        {"infinity", "Infinity", std::numeric_limits<double>::infinity()},
        {"minus infinity is no value", "-Infinity", {"Expected a value", 0}},
        {"case matters", "True", {"Velto can’t read “True” here", 0}},
        {"comments inside", "{ /* c */ a: // line\n 1 }", BSONDocument{{"a", 1}}},
        {"block comment without end", "1 /* open", 1},
        {"slash comment close needs its own star", "1 /*/ 2", 1},
    });
}

TEST(ShellValue, StringsAndEscapes) {
    runRows({
        {"escaped quote", R"('it\'s')", "it's"},
        {"unicode escape", R"('a\u0041')", "aA"},
        {"surrogate pair escapes", R"('\uD83D\uDE00')", QStringLiteral("\U0001F600")},
        {"lone surrogate", R"('\uD83D')", QStringLiteral("\uFFFD")},
        {"short unicode escape", R"('\u12')", {"A \\u escape needs four hex digits", 1}},
        {"unclosed", "'abc", {"This string isn’t closed", 0}},
        {"unclosed after backslash", "'abc\\", {"This string isn’t closed", 0}},
        {"other quotes inside", R"("it's `x`")", "it's `x`"},
        {"backtick", "`a\"b`", "a\"b"},
        {"simple escapes", R"('\0\b\f\n\r\t\v\x\/')",
         QString(QChar(0)) + QStringLiteral("\b\f\n\r\tvx/")},
        {"line continuation", "'a\\\nb'", "ab"},
        {"raw line break", "'a\nb'", "a\nb"},
    });
}

// Whole numbers that fit 32 bits become int32. Beyond that, 2147483648 is a double, or an int64
// when the row asks for exact integers, and digits too large for int64 become a double. Hex has no
// such fallback: 0x8000000000000000 is refused.
TEST(ShellValue, NumbersBecomeInt32Int64OrDouble) {
    // Equality treats -0.0 and 0.0 as the same, so the table row can't prove the sign; the signbit
    // check at the end does.
    double negativeZero = -0.0;
    runRows({
        {"int32", "42", 42},
        {"negative zero integer", "-0", 0},
        {"hex", "0x1F", 31},
        {"negative hex", "-0x10", -16},
        {"largest int32", "2147483647", 2147483647},
        {"past int32 as double", "2147483648", 2147483648.0},
        {"past int32 as int64", "2147483648", BSONValue::int64(2147483648), true},
        {"past int64", "99999999999999999999", 1e20},
        {"fraction", "1.0", 1.0},
        {"leading point", ".5", 0.5},
        {"trailing point", "5.", 5.0},
        {"exponent", "1e3", 1000.0},
        {"negative zero double", "-0.0", negativeZero},
        {"underscores", "1_000_000", 1000000},
        {"two points", "1.2.3", {"Not a number", 0}},
        {"empty exponent", "1e", {"Not a number", 0}},
        {"bare hex prefix", "0x", {"Not a number", 0}},
        {"hex overflow", "0x8000000000000000", {"Not a number", 0}},
        {"plus sign", "+7", 7},
        {"digits of another script", QStringLiteral("\u0664\u0662"), {"Not a number", 0}},
        {"number then identifier", "1a", {"Unexpected text after the value", 1}},
    });
    const BSONValue nan = ShellParser::parseValue("NaN", false);
    ASSERT_TRUE(nan.is(BSONValue::Kind::double_));
    uint64_t bits;
    const double d = nan.asDouble();
    // NaN is unequal to itself, so its bits are compared. Copying them with memcpy avoids reading
    // a double through an integer pointer, which C++ leaves undefined.
    std::memcpy(&bits, &d, sizeof bits);
    EXPECT_EQ(bits, 0x7FF8000000000000ull);
    EXPECT_TRUE(std::signbit(ShellParser::parseValue("-0.0", false).asDouble()));
}

// A slash inside a character class doesn't end the pattern, and an escaped slash keeps its
// backslash. Flags are taken as written, so even "zz" passes.
TEST(ShellValue, RegularExpressionLiterals) {
    runRows({
        {"class holds a slash", "/a[/]b/gi", BSONValue::regex("a[/]b", "gi")},
        {"escaped slash", R"(/a\/b/)", BSONValue::regex(R"(a\/b)", "")},
        {"unclosed", "/abc", {"This regular expression isn’t closed", 0}},
        {"line break inside", "/ab\nc/", {"This regular expression isn’t closed", 0}},
        {"any flags", "/x/zz", BSONValue::regex("x", "zz")},
        {"in a document", "{a: /x/}", BSONDocument{{"a", BSONValue::regex("x", "")}}},
    });
}

// Documents and arrays accept a trailing comma, but here a value must follow each comma.
TEST(ShellValue, ArgumentListsNeedNoTrailingComma) {
    runRows({
        {"trailing comma", "Foo(1,)", {"Expected a value", 6}},
        {"missing comma", "NumberInt(1 2)", {"Expected “,” or “)”", 12}},
    });
}

TEST(ShellValue, DeepNestingIsRefusedNotOverflowed) {
    // A pasted value of a million brackets must not take the parser off the stack.
    const QString deep = QString(1'000'000, u'[');
    const auto outcome = parseOutcome(deep, false);
    EXPECT_EQ(outcome.message, QStringLiteral("Values are nested too deeply"));
    // Brackets at positions 0 to kMaxDepth - 1 are allowed, so the first one too many sits at
    // index kMaxDepth.
    EXPECT_EQ(outcome.position, ShellParser::kMaxDepth);
    // Exactly kMaxDepth levels must still parse, which pins the limit from the other side.
    const QString limit =
        QString(ShellParser::kMaxDepth, u'[') + QString(ShellParser::kMaxDepth, u']');
    EXPECT_TRUE(parseOutcome(limit, false).value.has_value());
    // Constructor calls nest through their arguments and count towards the limit too. The repeat
    // count has to stay above kMaxDepth.
    const QString calls = QString("NumberInt(").repeated(100000);
    EXPECT_EQ(parseOutcome(calls, false).message, QStringLiteral("Values are nested too deeply"));
}

TEST(ShellValue, SurrogatesOutsideStringsAreNotSilentlyDropped) {
    // Read as punctuation: the parse fails at the character instead of ending early.
    expectOutcome(parseOutcome(QStringLiteral("1 \U0001F600"), false),
                  Expected("Unexpected text after the value", 2));
    // Inside quotes the same surrogate pair is ordinary text and is kept whole.
    expectOutcome(parseOutcome(QStringLiteral("'\U0001F600'"), false),
                  Expected(BSONValue(QStringLiteral("\U0001F600"))));
}
