/*
 * Checks the sorter that turns a statement result and a list of keys into an order of row numbers,
 * leaving the result itself as it is. The helpers build a result from cell texts, split it into
 * chunks, and read the cells back in the computed order, so expectations can be written as texts.
 * Further tests call the sorter's two building blocks directly: the reading of a text as a number,
 * and the row comparison, which has to be a strict weak order for std::sort to be well defined.
 */
#include "VeltoCore/tablequery/ResultSorter.h"

#include "VeltoCore/tablequery/tests/MixedNumericColumn.h"
#include "VeltoCore/tablequery/tests/QStringPrinting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace velto;
using ResultSorter::Key;

namespace {

// Rows in chunks of three, so the sorter reads across chunk borders.
PGStatementResult resultOf(const QList<PGColumn>& columns, const QList<QList<PGCellText>>& rows) {
    QList<PGResultRef> chunks;
    // Seven rows would give chunks of 3, 3 and 1, since mid() stops at the end of the list. No
    // rows give no chunks, which is why the columns are also handed to the result separately.
    for (qsizetype start = 0; start < rows.size(); start += 3) {
        chunks.append(PGResult::fromRows(columns, rows.mid(start, 3)));
    }
    return PGStatementResult(columns, chunks, std::nullopt);
}

// Builds a one-column result. The type OID matters as much as the cells, because it decides
// whether the sorter compares by number or by text.
PGStatementResult columnOf(uint32_t typeOID, const QList<PGCellText>& cells) {
    QList<QList<PGCellText>> rows;
    for (const PGCellText& cell : cells) {
        rows.append({cell});
    }
    return resultOf({PGColumn("c", typeOID)}, rows);
}

// Takes row numbers of the whole result; row() translates each into a chunk and a position inside
// it. With chunks of three, row 4 is the second row of the second chunk.
QList<PGCellText> cellsInOrder(const PGStatementResult& result, const QList<int64_t>& order,
                               int64_t column = 0) {
    QList<PGCellText> cells;
    for (const int64_t r : order) {
        const auto [chunk, inChunk] = result.row(r);
        cells.append(chunk->value(inChunk, column));
    }
    return cells;
}

// Every property a strict weak order needs, over every pair and triple of the sample.
void expectStrictWeakOrder(const ResultSorter::RowComparison& less, int64_t rows) {
    // Two rows tie when neither sorts before the other. This relation has to be transitive as
    // well, which the plain ordering checks below would not show.
    const auto equivalent = [&](int64_t a, int64_t b) { return !less(a, b) && !less(b, a); };
    for (int64_t a = 0; a < rows; ++a) {
        EXPECT_FALSE(less(a, a)) << "irreflexive: " << a;
        for (int64_t b = 0; b < rows; ++b) {
            EXPECT_FALSE(less(a, b) && less(b, a)) << "asymmetric: " << a << ", " << b;
            // The triple loop makes the cost grow with the cube of the row count, so samples
            // should stay small.
            for (int64_t c = 0; c < rows; ++c) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c)) << "transitive: " << a << " " << b << " " << c;
                }
                if (equivalent(a, b) && equivalent(b, c)) {
                    EXPECT_TRUE(equivalent(a, c))
                        << "transitive ties: " << a << " " << b << " " << c;
                }
            }
        }
    }
}

} // namespace

TEST(ResultSorter, OneKeyOrders) {
    const std::optional<QString> null;
    struct Row {
        const char* name;
        uint32_t typeOID;
        QList<PGCellText> cells;
        bool ascending;
        QList<PGCellText> sorted;
    };
    // Descending order reverses the whole comparison, so NULL moves from last to first and the
    // text tie-break turns round too: 1 and 1.0 are equal as numbers, ascending gives 1 before
    // 1.0, descending 1.0 before 1. The last row needs comparison by scalar value: U+1F600 is
    // stored in UTF-16 as a surrogate pair starting with D83D, which as a bare code unit would
    // sort before E000.
    const Row rows[] = {
        {"int4 ascending, NULL last",
         TypeOID::int4,
         {"10", "9", null, "100"},
         true,
         {"9", "10", "100", null}},
        {"int4 descending, NULL first",
         TypeOID::int4,
         {"10", "9", null, "100"},
         false,
         {null, "100", "10", "9"}},
        {"text compares as text", TypeOID::text, {"10", "9", "100"}, true, {"10", "100", "9"}},
        {"equal numbers order by text", TypeOID::numeric, {"1.0", "1"}, true, {"1", "1.0"}},
        {"equal numbers by text, descending", TypeOID::numeric, {"1", "1.0"}, false, {"1.0", "1"}},
        {"a text that is no number comes after the numbers",
         TypeOID::numeric,
         {"abc", "5"},
         true,
         {"5", "abc"}},
        {"a leading space is no number", TypeOID::int4, {" 5", "10", "4"}, true, {"4", "10", " 5"}},
        {"case by scalar value",
         TypeOID::varchar,
         {"apple", "Zebra", "banana"},
         true,
         {"Zebra", "apple", "banana"}},
        {"floats by value",
         TypeOID::float8,
         {"1e3", "-2.5", "0.5", "Infinity", "-inf"},
         true,
         {"-inf", "-2.5", "0.5", "1e3", "Infinity"}},
        {"money compares as text", TypeOID::money, {"$10.00", "$9.00"}, true, {"$10.00", "$9.00"}},
        {"json compares as text", TypeOID::json, {"10", "9"}, true, {"10", "9"}},
        {"NaN is no number", TypeOID::float8, {"NaN", "2", "1"}, true, {"1", "2", "NaN"}},
        {"a supplementary scalar after the end of the BMP",
         TypeOID::text,
         {QString::fromUtf16(u"\U0001F600"), QString::fromUtf16(u"\uFFFD"),
          QString::fromUtf16(u"\uE000")},
         true,
         {QString::fromUtf16(u"\uE000"), QString::fromUtf16(u"\uFFFD"),
          QString::fromUtf16(u"\U0001F600")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PGStatementResult result = columnOf(row.typeOID, row.cells);
        // A key is a column index, counted from 0, and a flag that is true for ascending.
        const QList<int64_t> order = ResultSorter::rowOrder(result, {Key{0, row.ascending}});
        EXPECT_EQ(cellsInOrder(result, order), row.sorted);
    }
}

TEST(ResultSorter, LaterKeysBreakTiesAndFullTiesKeepTheResultOrder) {
    const PGStatementResult result =
        resultOf({PGColumn("department", TypeOID::text), PGColumn("salary", TypeOID::int4),
                  PGColumn("name", TypeOID::text)},
                 {{"sales", "100", "ann"},
                  {"eng", "200", "bob"},
                  {"sales", "300", "cy"},
                  {"eng", "200", "dee"},
                  {"eng", "50", "ed"},
                  {"sales", "100", "flo"}});
    // Department ascending puts the eng rows first. Among them salary descending gives bob and dee
    // with 200, then ed with 50; bob stays before dee because he comes first in the result. The
    // sales rows follow as cy with 300, then ann and flo with 100 in result order.
    const QList<int64_t> order = ResultSorter::rowOrder(result, {Key{0, true}, Key{1, false}});
    EXPECT_EQ(cellsInOrder(result, order, 2),
              (QList<PGCellText>{"bob", "dee", "ed", "cy", "ann", "flo"}));
}

TEST(ResultSorter, NoKeysAllTiesAndNoRowsGiveTheResultOrder) {
    const PGStatementResult same = columnOf(TypeOID::int4, {"7", "7", "7", "7"});
    EXPECT_EQ(ResultSorter::rowOrder(same, {}), (QList<int64_t>{0, 1, 2, 3}));
    // A descending sort of equal cells still yields 0, 1, 2, 3. It is therefore not an ascending
    // order read backwards, which would turn ties round.
    EXPECT_EQ(ResultSorter::rowOrder(same, {Key{0, false}}), (QList<int64_t>{0, 1, 2, 3}));
    const PGStatementResult nulls = columnOf(TypeOID::text, {std::nullopt, std::nullopt});
    // Two NULLs tie with each other, so they keep the result order too.
    EXPECT_EQ(ResultSorter::rowOrder(nulls, {Key{0, true}}), (QList<int64_t>{0, 1}));
    EXPECT_EQ(ResultSorter::rowOrder(columnOf(TypeOID::int4, {}), {Key{0, true}}),
              QList<int64_t>());
}

TEST(ResultSorter, CanonicallyEquivalentTextsTie) {
    // é precomposed and as e with a combining accent: one text, so the result order holds.
    const PGStatementResult result =
        columnOf(TypeOID::text, {QString::fromUtf16(u"e\u0301"), QString("f"),
                                 QString::fromUtf16(u"\u00E9"), QString("e")});
    // The accented text lands after f, as its composed form U+00E9 is above U+0066; compared in
    // decomposed form it would fall between e and f. Rows 0 and 2 tie and keep their order in both
    // directions.
    EXPECT_EQ(ResultSorter::rowOrder(result, {Key{0, true}}), (QList<int64_t>{3, 1, 0, 2}));
    EXPECT_EQ(ResultSorter::rowOrder(result, {Key{0, false}}), (QList<int64_t>{0, 2, 1, 3}));
}

TEST(ResultSorter, ReplacedRowsSortByTheirNewCells) {
    PGStatementResult result = columnOf(TypeOID::int4, {"1", "2", "3"});
    // Row 0 changes from 1 to 9, so the cells read 9, 2, 3. The sorter has to see the replacement
    // and not the chunk the row first came from.
    result.replaceRow(0, PGResult::fromRows({PGColumn("c", TypeOID::int4)}, {{"9"}}));
    EXPECT_EQ(ResultSorter::rowOrder(result, {Key{0, true}}), (QList<int64_t>{1, 2, 0}));
}

TEST(ResultSorter, ACancelledSortGivesNoOrder) {
    const PGStatementResult result = columnOf(TypeOID::int4, {"2", "1"});
    // A callback that returns true stops the sort, and the outcome is an empty list, not a partly
    // sorted one. A result without rows also gives an empty list, so emptiness alone does not tell
    // a caller that a sort was cancelled.
    EXPECT_TRUE(ResultSorter::rowOrder(result, {Key{0, true}}, [] { return true; }).isEmpty());
    EXPECT_EQ(ResultSorter::rowOrder(result, {Key{0, true}}, [] { return false; }),
              (QList<int64_t>{1, 0}));
}

TEST(ResultSorter, NumbersReadTheWholeTextInTheCLocale) {
    struct Row {
        const char* text;
        std::optional<double> number;
    };
    // A text counts as a number when it is read to its last character, with no blanks around it
    // and a point as decimal separator. Hexadecimal is accepted, so 0x10 is 16, and a value too
    // large for a double becomes infinity. NaN is refused in its various spellings: it compares
    // false with everything, so it would tie with 1 and with 2 although those two differ.
    const Row rows[] = {
        {"5", 5},
        {"-12.25", -12.25},
        {"+3", 3},
        {"1e3", 1000},
        {".5", 0.5},
        {"0x10", 16},
        {"inf", INFINITY},
        {"-Infinity", -INFINITY},
        {"1e999", INFINITY},
        {"", std::nullopt},
        {" 5", std::nullopt},
        {"\t5", std::nullopt},
        {"5 ", std::nullopt},
        {"1,5", std::nullopt},
        {"1x", std::nullopt},
        {"NaN", std::nullopt},
        {"-nan", std::nullopt},
        {"nan(1)", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Exact comparison is fine for the infinities as well, since infinity equals itself.
        EXPECT_EQ(ResultSorter::number(QString::fromUtf8(row.text)), row.number);
    }
    EXPECT_EQ(ResultSorter::number(QString::fromUtf16(u"\u0663")), std::nullopt)
        << "Arabic-Indic three";
    // A parser working on C strings would stop at the embedded zero character and report 5, so the
    // length of the text has to count.
    EXPECT_EQ(ResultSorter::number(QString("5") + QChar(0) + QString("1")), std::nullopt);
}

TEST(ResultSorter, MixedNumericCellsCompareAsAStrictWeakOrder) {
    // Numbers by value and the rest by text made a loop once: 9 < 10 by value, 10 < 1x and
    // 1x < 9 by text, and std::sort could run past the end of the rows.
    const PGStatementResult result = columnOf(TypeOID::int4, test::mixedNumericCells());
    // The second column has many equal cells, so the numeric key is often the one that decides.
    // The row 9, a appears twice, which gives a full tie, and the text 1x stands under both a and
    // b.
    const PGStatementResult names =
        resultOf({PGColumn("n", TypeOID::int4), PGColumn("t", TypeOID::text)}, {{"10", "b"},
                                                                                {"9", "a"},
                                                                                {"1x", "a"},
                                                                                {"nan", "b"},
                                                                                {"1.0", "a"},
                                                                                {"1", "a"},
                                                                                {std::nullopt, "a"},
                                                                                {"1x", "b"},
                                                                                {"9", "a"}});
    struct Row {
        const char* name;
        // Points at the two results above, which outlive the table of rows.
        const PGStatementResult* result;
        QList<Key> keys;
    };
    const Row rows[] = {
        {"ascending", &result, {Key{0, true}}},
        {"descending", &result, {Key{0, false}}},
        {"two keys", &names, {Key{1, true}, Key{0, false}}},
        {"two keys the other way", &names, {Key{0, true}, Key{1, false}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The comparison takes row numbers of the result, so it can be tested for chosen pairs
        // without running a sort.
        const ResultSorter::RowComparison less(*row.result, row.keys);
        expectStrictWeakOrder(less, row.result->rowCount);
    }
}

TEST(ResultSorter, AShuffledMixedColumnSortsAlikeWhateverItsOrder) {
    // The fixed seed makes a failing round repeatable with the same standard library. The
    // generator and the cells carry over from round to round, so each shuffle starts from the
    // previous one.
    std::mt19937 random(20240613);
    QList<PGCellText> cells = test::mixedNumericCells();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::shuffle(cells.begin(), cells.end(), random);
        const PGStatementResult result = columnOf(TypeOID::int4, cells);
        // Cells are compared instead of row numbers, because the numbers belonging to a cell
        // change with each shuffle while the sorted cells must not.
        EXPECT_EQ(cellsInOrder(result, ResultSorter::rowOrder(result, {Key{0, true}})),
                  test::mixedNumericCellsAscending());
        EXPECT_EQ(cellsInOrder(result, ResultSorter::rowOrder(result, {Key{0, false}})),
                  test::mixedNumericCellsDescending());
    }
}
