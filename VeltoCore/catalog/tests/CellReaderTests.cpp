/*
 * Pins down how text cells of a query result turn into integers, booleans, string lists and raw
 * bytes. The readers never throw in these cases: a cell that is NULL, malformed or outside the
 * result yields an empty optional, zero, false or an empty list, depending on the reader. The
 * first tests read a single cell at row 0, column 0; the last two read results split into chunks,
 * with a replaced row among them, first by row number and then by walking a range.
 */
#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/catalog/tests/ResultBuilder.h"

#include <gtest/gtest.h>

#include <limits>

using namespace velto;
using namespace velto::test;
namespace R = velto::CellReaders;

// The whole text must be an optional sign followed by ASCII digits, and the value must fit in
// int64_t. Blanks are not trimmed and overflow is not clamped: 9223372036854775808 gives nullopt,
// not the maximum.
TEST(CellReaders, IntValue) {
    const struct {
        const char* name;
        Cell text;
        std::optional<int64_t> expected;
    } rows[] = {
        {"plain", QStringLiteral("42"), 42},
        {"plus", QStringLiteral("+42"), 42},
        {"minus", QStringLiteral("-7"), -7},
        {"leading zeros", QStringLiteral("007"), 7},
        {"leading blank", QStringLiteral(" 42"), std::nullopt},
        {"trailing blank", QStringLiteral("42 "), std::nullopt},
        {"decimal point", QStringLiteral("4.0"), std::nullopt},
        {"exponent", QStringLiteral("1e3"), std::nullopt},
        {"hexadecimal", QStringLiteral("0x10"), std::nullopt},
        {"lone plus", QStringLiteral("+"), std::nullopt},
        {"lone minus", QStringLiteral("-"), std::nullopt},
        {"two signs", QStringLiteral("--1"), std::nullopt},
        {"empty", QString(), std::nullopt},
        {"null", null, std::nullopt},
        {"non-ASCII digit", QStringLiteral("٤٢"), std::nullopt},
        {"maximum", QStringLiteral("9223372036854775807"), std::numeric_limits<int64_t>::max()},
        {"one above maximum", QStringLiteral("9223372036854775808"), std::nullopt},
        {"minimum", QStringLiteral("-9223372036854775808"), std::numeric_limits<int64_t>::min()},
        {"one below minimum", QStringLiteral("-9223372036854775809"), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(R::intValue(cell(row.text), 0, 0), row.expected);
    }
}

// The two readers differ only in how they report nothing. int32Value gives 0 for unreadable text,
// so 0 can mean either a real zero or a bad cell, and optionalInt32Value turns zero itself into
// nullopt, even when written 000. The range is unsigned: -1 reads as 0 and does not wrap to
// 4294967295.
TEST(CellReaders, Int32ValueAndOptional) {
    const struct {
        const char* name;
        Cell text;
        quint32 value;
        std::optional<quint32> optional;
    } rows[] = {
        {"maximum", QStringLiteral("4294967295"), 4294967295u, 4294967295u},
        {"one above maximum", QStringLiteral("4294967296"), 0, std::nullopt},
        {"minus zero", QStringLiteral("-0"), 0, std::nullopt},
        {"minus one", QStringLiteral("-1"), 0, std::nullopt},
        {"null", null, 0, std::nullopt},
        {"empty", QString(), 0, std::nullopt},
        {"plain", QStringLiteral("16384"), 16384, 16384u},
        {"zero", QStringLiteral("0"), 0, std::nullopt},
        {"zeros", QStringLiteral("000"), 0, std::nullopt},
        {"an oid", QStringLiteral("1259"), 1259, 1259u},
        {"plus", QStringLiteral("+5"), 5, 5u},
        {"long leading zeros", QStringLiteral("0000000000000000000001"), 1, 1u},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(R::int32Value(cell(row.text), 0, 0), row.value);
        EXPECT_EQ(R::optionalInt32Value(cell(row.text), 0, 0), row.optional);
    }
}

TEST(CellReaders, BoolValue) {
    EXPECT_TRUE(R::boolValue(cell(QStringLiteral("t")), 0, 0));
    // Only a lowercase t counts as true; other common spellings such as true and 1 must read as
    // false, as must NULL.
    for (const Cell& text :
         {Cell(QStringLiteral("true")), Cell(QStringLiteral("T")), Cell(QStringLiteral("1")),
          Cell(QStringLiteral("f")), Cell(QStringLiteral("yes")), Cell(QString()), null}) {
        SCOPED_TRACE(text.value_or(QStringLiteral("NULL")).toStdString());
        EXPECT_FALSE(R::boolValue(cell(text), 0, 0));
    }
}

// The cell has to be a JSON array. Nulls are skipped, but any other element that is not a string
// empties the whole result, so ["a", 1] gives no a either. An empty list therefore does not tell
// an empty array from unreadable text.
TEST(CellReaders, StringArrayValue) {
    const struct {
        const char* name;
        Cell text;
        QStringList expected;
    } rows[] = {
        {"nulls dropped", QStringLiteral("[\"a\", null, \"b\"]"), {"a", "b"}},
        {"empty array", QStringLiteral("[]"), {}},
        {"numbers are not strings", QStringLiteral("[1, 2]"), {}},
        {"one number spoils all", QStringLiteral("[\"a\", 1]"), {}},
        {"object", QStringLiteral("{\"a\": \"b\"}"), {}},
        {"comma-separated text", QStringLiteral("a,b"), {}},
        {"postgres array literal", QStringLiteral("{a,b}"), {}},
        {"escape decoded",
         QStringLiteral("[\"caf\\u00e9\", \"x\\\"y\"]"),
         {QStringLiteral("café"), QStringLiteral("x\"y")}},
        {"null cell", null, {}},
        {"empty text", QString(), {}},
        {"truncated", QStringLiteral("[\"a\""), {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(R::stringArrayValue(cell(row.text), 0, 0), row.expected);
    }
}

TEST(CellReaders, CellsAcrossChunksReplacementsAndOutside) {
    const QList<PGColumn> columns{PGColumn{QStringLiteral("n"), 25, -1, 0, std::nullopt}};
    PGStatementResult statement(
        columns,
        {PGResult::fromRows(columns, {{QStringLiteral("1")}, {QStringLiteral("2")}}),
         PGResult::fromRows(columns, {{QStringLiteral("3")}})},
        std::nullopt);
    // Row numbers run across chunks: rows 0 and 1 lie in the first and row 2 in the second.
    // Replacing row 1 must change that row alone and must not shift row 2, which still reads 3.
    statement.replaceRow(1, PGResult::fromRows(columns, {{QStringLiteral("20")}}));
    EXPECT_EQ(R::intValue(statement, 0, 0), 1);
    EXPECT_EQ(R::intValue(statement, 1, 0), 20);
    EXPECT_EQ(R::intValue(statement, 2, 0), 3);
    EXPECT_EQ(R::value(statement, 2, 5), std::nullopt) << "a column outside reads as NULL";
    EXPECT_EQ(R::text(statement, 2, 5), QString());
    EXPECT_EQ(R::int32Value(statement, 0, 1), 0u);
}

TEST(CellReaders, RowWalksReadWhatEachRowReads) {
    const QList<PGColumn> columns{PGColumn{QStringLiteral("n"), 25, -1, 0, std::nullopt}};
    auto rows = [&columns](std::initializer_list<const char*> texts) {
        QList<QList<Cell>> list;
        for (const char* text : texts) {
            list.append({QString::fromLatin1(text)});
        }
        return PGResult::fromRows(columns, list);
    };
    // The chunks hold two, three and one rows, so they cover rows 0 to 1, 2 to 4, and 5. Each cell
    // of this result equals its row number, which makes a skipped or repeated row visible.
    const PGStatementResult plain(columns, {rows({"0", "1"}), rows({"2", "3", "4"}), rows({"5"})},
                                  std::nullopt);
    // The replacement goes into a copy, so plain must still read 3 in row 3 while replaced reads
    // 30.
    PGStatementResult replaced = plain;
    replaced.replaceRow(3, rows({"30"}));
    // Ranges are half open: 1 to 4 visits the last row of the first chunk and the first two of the
    // second, and 4 to 4 visits nothing. The cases hold references, so both results have to
    // outlive this array.
    const struct {
        const char* name;
        const PGStatementResult& result;
        int64_t begin, end;
        QList<int64_t> expected;
    } cases[] = {
        {"all rows over three chunks", plain, 0, 6, {0, 1, 2, 3, 4, 5}},
        {"from inside a chunk to inside another", plain, 1, 4, {1, 2, 3}},
        {"an empty range", plain, 4, 4, {}},
        {"a range past both ends is cut to the rows", plain, -3, 100, {0, 1, 2, 3, 4, 5}},
        {"the last row alone", plain, 5, 6, {5}},
        {"a replacement is read in its row's place", replaced, 2, 5, {2, 30, 4}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        QList<int64_t> seen;
        R::forEachRow(row.result, row.begin, row.end, [&](const R::Row& r) {
            // No expected list contains -1, so an unreadable cell shows up as a mismatch instead
            // of passing as a row number.
            seen.append(R::intValue(r, 0).value_or(-1));
            EXPECT_EQ(R::value(r, 1), std::nullopt) << "a column outside reads as NULL";
        });
        EXPECT_EQ(seen, row.expected);
    }
    // Row 6 is one past the last of the six rows, the nearest index that is outside.
    EXPECT_EQ(R::text(R::rowAt(plain, 6), 0), QString()) << "a row outside reads as NULL";
    EXPECT_EQ(R::bytes(R::rowAt(plain, 2), 0), QByteArrayView("2"));
}
