/*
 * Checks the text forms of single values by exact comparison, line breaks and column padding
 * included. The cases sit at the edges where a form changes: empty and cut-off input, the byte
 * limit of a dump, and the counts around a change of suffix.
 */
#include "VeltoCore/valuetext/ValueFormatting.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <limits>

using namespace velto;

// A row with nullopt must be refused; the others are compared whole, so a stray space or line
// break fails.
TEST(ValueFormatting, PrettyJSON) {
    struct Row {
        const char* name;
        QString text;
        std::optional<QString> pretty;
    };
    const QString two = QStringLiteral("  ");
    const Row rows[] = {
        {"empty object keeps its braces together", "{}", QString("{}")},
        {"member with an empty array", R"({"a": [ ]})", QString("{\n  \"a\": []\n}")},
        {"nested and commas", R"({"a":1,"b":{"c":[1,2]}})",
         QString("{\n  \"a\": 1,\n  \"b\": {\n    \"c\": [\n      1,\n      2\n    ]\n  }\n}")},
        {"escaped quote and braces in a string", R"(["x\"{}", "\\"])",
         QString("[\n  \"x\\\"{}\",\n  \"\\\\\"\n]")},
        {"leading whitespace", "  [1]", QString("[\n  1\n]")},
        {"one opening brace too many", R"({"a": {"b": 1})", std::nullopt},
        {"open string", R"(["abc)", std::nullopt},
        {"plain words", "hello world", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ValueFormatting::prettyJSON(row.text, two), row.pretty);
    }
}

TEST(ValueFormatting, HexText) {
    EXPECT_EQ(ValueFormatting::hexText("\\x", 16, 65536), QString("(empty)"));
    EXPECT_EQ(ValueFormatting::hexText("\\xabc", 16, 65536), std::nullopt) << "odd digits";
    EXPECT_EQ(ValueFormatting::hexText("\\xzz", 16, 65536), std::nullopt);
    EXPECT_EQ(ValueFormatting::hexText("0a0b", 16, 65536), std::nullopt) << "no \\x";
    // Four bytes to a line make the hex column 4 * 3 - 1 = 11 wide, so the lone ff is followed by
    // nine spaces of padding and the two that separate the columns. Bytes 00 and ff have no
    // printable form and show as dots.
    EXPECT_EQ(ValueFormatting::hexText("\\x48692100ff", 4, 65536),
              QString("00000000  48 69 21 00  Hi!.\n00000004  ff           ."));
    // Digits past the limit are never looked at.
    EXPECT_EQ(ValueFormatting::hexText("\\x41zz", 16, 1),
              QString("00000000  41                                               A\n"
                      "… 1 more bytes"));

    const QString big = QStringLiteral("\\x") + QString(70000 * 2, u'7');
    const auto dump = ValueFormatting::hexText(big, 16, 65536);
    ASSERT_TRUE(dump);
    const QStringList lines = dump->split(u'\n');
    // 65536 bytes at 16 to a line are 4096 lines, and the note about the rest is one more.
    ASSERT_EQ(lines.size(), 4097);
    // The last dump line starts at 4095 * 16 = 65520, which is fff0 in hex.
    EXPECT_EQ(lines[4095].left(8), "0000fff0");
    // 70000 - 65536 = 4464.
    EXPECT_EQ(lines.back(), "… 4464 more bytes");
}

// Covers both sides of 1000, a count that rounds up to 1000K without changing its suffix, and the
// smallest 64-bit value, which can't be negated as an integer.
TEST(ValueFormatting, ScaledCount) {
    struct Row {
        std::int64_t count;
        const char* text;
    };
    const Row rows[] = {
        {0, "0"},           {999, "999"},
        {-999, "-999"},     {1000, "1K"},
        {1500, "1.5K"},     {12345, "12K"},
        {999999, "1000K"},  {-2500000, "-2.5M"},
        {3000000000, "3B"}, {std::numeric_limits<std::int64_t>::min(), "-9223372037B"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count);
        EXPECT_EQ(ValueFormatting::abbreviatedCount(row.count), QString(row.text));
    }
}
