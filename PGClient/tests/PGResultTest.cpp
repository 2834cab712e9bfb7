/*
 * Checks query results at three levels: single results, statements made of several result chunks,
 * and the mapping of transaction status numbers. A result has two backings, one over a libpq
 * PGresult and one compact form made by PGResultBuilder, and callers must not be able to tell them
 * apart by reading. The later tests therefore describe cells as a list of set operations, replay
 * that list into both backings and compare the readers cell by cell, with libpq's answer as the
 * expected one. The builder is reused after finish(), so several tests also check what carries
 * over between batches.
 */
#include "ClientCore/PGResult.h"
#include "ClientCore/PGStatementResult.h"
#include "ClientCore/PGTransactionStatus.h"
#include "PGClient/LibpqResult.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

// The second column names a table and a column in it, while the first has neither, so comparisons
// cover both the present and the absent origin.
QList<PGColumn> twoColumns() {
    return {PGColumn{QStringLiteral("a"), 25, -1, 0, std::nullopt},
            PGColumn{QStringLiteral("b"), 20, -1, 1234, int16_t(2)}};
}

// Cell i holds the text of i. With n = 0 the result still has its column but no rows, which is the
// empty chunk the statement tests need.
PGResultRef rowsOf(int n) {
    QList<QList<PGCellText>> rows;
    for (int i = 0; i < n; ++i) {
        rows.push_back({QString::number(i)});
    }
    return PGResult::fromRows({PGColumn{QStringLiteral("n"), 23, -1, 0, std::nullopt}}, rows);
}

} // namespace

TEST(PGResult, FromRowsKeepsColumnsAndCells) {
    auto r = PGResult::fromRows(
        twoColumns(), {{QStringLiteral("x"), QStringLiteral("1")}, {QStringLiteral("y")}, {}});
    EXPECT_EQ(r->columnCount(), 2);
    EXPECT_EQ(r->rowCount(), 2) << "a row without cells creates no row";
    EXPECT_EQ(r->columns(), twoColumns());
    EXPECT_EQ(r->value(0, 0), QStringLiteral("x"));
    EXPECT_EQ(r->value(0, 1), QStringLiteral("1"));
    EXPECT_EQ(r->value(1, 0), QStringLiteral("y"));
    EXPECT_EQ(r->value(1, 1), std::nullopt) << "a short row ends in NULLs";
    EXPECT_EQ(r->command().tag, QString());
    EXPECT_EQ(r->command().rows, std::nullopt);
}

TEST(PGResult, FromRowsWithoutColumnsHasNoRows) {
    auto r = PGResult::fromRows({}, {{QStringLiteral("x")}, {QStringLiteral("y")}});
    EXPECT_EQ(r->rowCount(), 0);
    EXPECT_EQ(r->columnCount(), 0);
}

TEST(PGResult, ValueOfNullEmptyAndOutside) {
    // An empty string and NULL must stay apart: the first is a present, empty value, the second is
    // nullopt. Positions outside the result also read as nullopt, so value() alone can't tell them
    // from NULL.
    auto r = PGResult::fromRows(twoColumns(), {{QString(""), std::nullopt}});
    EXPECT_EQ(r->value(0, 0), QString(""));
    EXPECT_TRUE(r->value(0, 0).has_value());
    EXPECT_EQ(r->value(0, 1), std::nullopt);
    EXPECT_EQ(r->value(5, 0), std::nullopt);
    EXPECT_EQ(r->value(0, 7), std::nullopt);
}

TEST(PGResult, TruncatedValueCutsOnCharacterBoundaries) {
    const QString two = QStringLiteral("éé"); // two two-byte characters
    auto r = PGResult::fromRows(twoColumns(), {{two}});
    struct Row {
        const char* name;
        int64_t maxBytes;
        QString text;
        bool truncated;
    };
    // The limit counts UTF-8 bytes, and a cut never splits a character. With a limit of 3, the
    // second character would need bytes 3 and 4, so the cut falls back to 2 bytes and one
    // character. The flag is true only when something was left out.
    const Row rows[] = {
        {"three bytes keep one character", 3, QStringLiteral("é"), true},
        {"four bytes keep both", 4, two, false},
        {"more keeps both", 100, two, false},
        {"zero keeps nothing", 0, QString(), true},
        {"one byte keeps nothing", 1, QString(), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto v = r->truncatedValue(0, 0, row.maxBytes);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->first, row.text);
        EXPECT_EQ(v->second, row.truncated);
    }
    // The row was given one cell, so this one is NULL and yields no pair at all, not an empty
    // text.
    EXPECT_EQ(r->truncatedValue(0, 1, 10), std::nullopt);
}

TEST(PGResult, ValueReplacesIllFormedUtf8) {
    PGResultBuilder b({PGColumn{QStringLiteral("v"), 25, -1, 0, std::nullopt}});
    // The array has no terminator, so the builder must go by the length passed. The byte 0xff
    // can't occur in UTF-8 and is read back as U+FFFD.
    const char bad[] = {'a', char(0xff), 'b'};
    b.setCell(0, 0, bad, 3);
    // A null pointer means NULL even with length 0, and setting it still creates row 1.
    b.setCell(1, 0, nullptr, 0);
    // Column 3 lies outside the single column, so the cell is ignored and row 0 keeps its value.
    b.setCell(0, 3, "dropped", 7);
    auto r = b.finish();
    EXPECT_EQ(r->rowCount(), 2);
    EXPECT_EQ(r->value(0, 0), QStringLiteral("a\uFFFDb"));
    EXPECT_EQ(r->value(1, 0), std::nullopt);
    EXPECT_EQ(b.rowCount(), 0) << "the builder starts afresh";
}

TEST(PGResult, SyntheticResultHasEmptyTag) {
    // Tags with counts come from a real server; see the connection tests.
    auto r = PGResult::fromRows(twoColumns(), {});
    EXPECT_EQ(r->command(), (PGCommandResult{QString(), std::nullopt}));
}

TEST(PGStatementResult, InitDropsEmptyChunksAndFindsRows) {
    // The empty middle chunk is dropped, so the starts are 0 and 3 and the total is 3 + 2 = 5. Row
    // 3 is then the first row of the second chunk, and row 2 the last of the first.
    PGStatementResult s({}, {rowsOf(3), rowsOf(0), rowsOf(2)}, std::nullopt);
    EXPECT_EQ(s.chunks.size(), 2);
    EXPECT_EQ(s.chunkStarts, (QList<int64_t>{0, 3}));
    EXPECT_EQ(s.rowCount, 5);
    auto [c3, r3] = s.row(3);
    EXPECT_EQ(c3, s.chunks[1]);
    EXPECT_EQ(r3, 0);
    auto [c2, r2] = s.row(2);
    EXPECT_EQ(c2, s.chunks[0]);
    EXPECT_EQ(r2, 2);
}

TEST(PGStatementResult, AppendEmptyChunkChangesNothing) {
    PGStatementResult s;
    s.appendChunk(rowsOf(0));
    EXPECT_TRUE(s.chunks.isEmpty());
    EXPECT_TRUE(s.chunkStarts.isEmpty());
    EXPECT_EQ(s.rowCount, 0);
}

TEST(PGStatementResult, ReplacementsStandInForRows) {
    PGStatementResult s({}, {rowsOf(3), rowsOf(2)}, std::nullopt);
    auto first = rowsOf(1);
    auto second = rowsOf(1);
    // Row 4 counts across chunks: it is row 1 of the second chunk. A replacement is a one-row
    // result, so row() answers with that result and index 0. Replacing again overrides the earlier
    // one, and neither the chunks nor the row count change.
    s.replaceRow(4, first);
    EXPECT_EQ(s.row(4).first, first);
    EXPECT_EQ(s.row(4).second, 0);
    EXPECT_EQ(s.row(3).first, s.chunks[1]);
    s.replaceRow(4, second);
    EXPECT_EQ(s.row(4).first, second);
    EXPECT_EQ(s.rowCount, 5);
}

TEST(PGStatementResult, ColumnIndexIsCaseSensitiveAndFirst) {
    PGStatementResult s;
    // Names may repeat, as in a join; the lookup gives the lowest index.
    s.columns = {PGColumn{QStringLiteral("id")}, PGColumn{QStringLiteral("Name")},
                 PGColumn{QStringLiteral("id")}};
    EXPECT_EQ(s.columnIndex(QStringLiteral("id")), 0);
    EXPECT_EQ(s.columnIndex(QStringLiteral("Name")), 1);
    EXPECT_EQ(s.columnIndex(QStringLiteral("name")), std::nullopt);
}

TEST(PGTransactionStatus, ConvertsByPosition) {
    EXPECT_EQ(transactionStatusFromLibpq(0), PGTransactionStatus::idle);
    EXPECT_EQ(transactionStatusFromLibpq(1), PGTransactionStatus::active);
    EXPECT_EQ(transactionStatusFromLibpq(2), PGTransactionStatus::inTransaction);
    EXPECT_EQ(transactionStatusFromLibpq(3), PGTransactionStatus::failed);
    EXPECT_EQ(transactionStatusFromLibpq(4), PGTransactionStatus::unknown);
    // A number past the known range also maps to unknown.
    EXPECT_EQ(transactionStatusFromLibpq(9), PGTransactionStatus::unknown);
}

// ---- the two backings answer alike ----

namespace {

// One set operation. Order in the list matters, since a later one for the same cell wins, and the
// coordinates may lie outside the result on purpose.
struct CellOp {
    int row;
    int column;
    std::optional<QByteArray> bytes; // absent: SQL NULL
};

struct BackingCase {
    const char* name;
    QList<PGColumn> columns;
    QList<CellOp> cells;
};

// The same cells through libpq's own synthetic result.
PGResultRef libpqResult(const BackingCase& c) {
    PGresult* r = PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK);
    // The descriptors point into these arrays, so they must stay alive until PQsetResultAttrs has
    // copied the names.
    std::vector<QByteArray> names;
    std::vector<PGresAttDesc> descs;
    for (const PGColumn& column : c.columns) {
        names.push_back(column.name.toUtf8());
    }
    for (qsizetype i = 0; i < c.columns.size(); ++i) {
        const PGColumn& column = c.columns[i];
        // An absent table column is passed as 0, so libpq's result can't tell it from a real 0.
        // The compact backing must report both in the same way.
        descs.push_back(PGresAttDesc{names[size_t(i)].data(), column.tableOID,
                                     column.tableColumn.value_or(0), 0, column.typeOID, -1,
                                     column.typeModifier});
    }
    if (!descs.empty()) {
        PQsetResultAttrs(r, int(descs.size()), descs.data());
    }
    for (const CellOp& op : c.cells) {
        // PQsetvalue copies the bytes in spite of its non-const parameter. It adds a row only when
        // the row number equals the current count, and refuses other positions outside the result.
        // The return value is ignored, so refused cells are simply dropped.
        PQsetvalue(r, op.row, op.column,
                   op.bytes ? const_cast<char*>(op.bytes->constData()) : nullptr,
                   op.bytes ? int(op.bytes->size()) : -1);
    }
    // The result is not cleared here: the returned reference takes it over.
    return libpq::wrap(r);
}

PGResultRef compactResult(const BackingCase& c) {
    PGResultBuilder b(c.columns);
    for (const CellOp& op : c.cells) {
        // NULL is passed as a null pointer with length -1. An empty QByteArray still gives a
        // non-null pointer, which keeps empty strings distinct from NULL.
        b.setCell(op.row, op.column, op.bytes ? op.bytes->constData() : nullptr,
                  op.bytes ? int(op.bytes->size()) : -1);
    }
    return b.finish();
}

// The same rows, each appended whole: cell (row, column) is the last set there, NULL when
// none was, as libpq's own result has it.
PGResultRef appendedResult(const BackingCase& c, int64_t rows) {
    PGResultBuilder b(c.columns);
    for (int64_t row = 0; row < rows; ++row) {
        // The callback supplies one cell by column number. It scans the whole list without
        // stopping at the first match, so the last set wins. NULL arises in two ways: no operation
        // named the cell, or the last one set it to NULL. The returned pointers lead into c, which
        // outlives the builder.
        b.appendRow([&](int column) -> std::pair<const char*, int> {
            const std::optional<QByteArray>* last = nullptr;
            for (const CellOp& op : c.cells) {
                if (op.row == row && op.column == column) {
                    last = &op.bytes;
                }
            }
            if (!last || !*last) {
                return {nullptr, -1};
            }
            return {(*last)->constData(), int((*last)->size())};
        });
    }
    return b.finish();
}

// Compares two results through their public readers. The ASSERT checks end only this helper, not
// the calling test, so a size mismatch stops the cell loop while later cases still run.
void expectSameReaders(const PGResult& expected, const PGResult& actual) {
    ASSERT_EQ(actual.rowCount(), expected.rowCount());
    ASSERT_EQ(actual.columnCount(), expected.columnCount());
    EXPECT_EQ(actual.columns(), expected.columns());
    EXPECT_EQ(actual.command(), expected.command());
    // Both loops run from -1 up to and including the count, so one position beyond each edge is
    // read too, and both backings must answer alike there.
    for (int64_t row = -1; row <= expected.rowCount(); ++row) {
        for (int64_t column = -1; column <= expected.columnCount(); ++column) {
            SCOPED_TRACE(testing::Message() << "cell " << row << "," << column);
            EXPECT_EQ(actual.isNull(row, column), expected.isNull(row, column));
            EXPECT_EQ(actual.value(row, column), expected.value(row, column));
            const int64_t length = expected.length(row, column);
            EXPECT_EQ(actual.length(row, column), length);
            const char* want = expected.bytes(row, column);
            const char* got = actual.bytes(row, column);
            // Whether there are bytes at all must agree before they are compared; otherwise a null
            // pointer could be read with a nonzero length.
            ASSERT_EQ(got == nullptr, want == nullptr);
            if (want) {
                // Comparing by length covers cells with NUL bytes inside, where a C string
                // comparison would stop early.
                EXPECT_EQ(QByteArray(got, qsizetype(length)), QByteArray(want, qsizetype(length)));
            }
            // The limits surround the cell's length. For 4 bytes they are 0, 1, 3, 3, 4 and 9; for
            // an empty cell length - 1 is negative and is skipped.
            for (int64_t maxBytes :
                 {int64_t(0), int64_t(1), int64_t(3), length - 1, length, length + 5}) {
                if (maxBytes >= 0) {
                    EXPECT_EQ(actual.truncatedValue(row, column, maxBytes),
                              expected.truncatedValue(row, column, maxBytes))
                        << "maxBytes " << maxBytes;
                }
            }
        }
    }
}

// The row's data comes to size + 4 bytes, because "tail" adds four.
QList<CellOp> bigRow(int row, int size) {
    return {CellOp{row, 0, QByteArray(size, 'x')}, CellOp{row, 1, QByteArray("tail")}};
}

} // namespace

TEST(PGResult, CompactBackingReadsLikeLibpq) {
    const QList<PGColumn> two = twoColumns();
    // These columns carry a zero, a negative and an absent table column, plus a name outside
    // ASCII, to check that column facts survive both backings alike.
    const QList<PGColumn> odd{PGColumn{QStringLiteral("zero col"), 23, 4, 77, int16_t(0)},
                              PGColumn{QStringLiteral("neg col"), 1043, 36, 77, int16_t(-3)},
                              PGColumn{QStringLiteral("sur\u00e9"), 17, -1, 0, std::nullopt}};
    QList<CellOp> big = bigRow(0, 70000);
    big += bigRow(1, 10);
    QList<CellOp> edge = bigRow(0, 65531); // ends exactly at 65535 bytes
    // 65532 + 4 = 65536, the first total that 16 bits can't hold, so this and the case before it
    // sit on either side of that limit.
    QList<CellOp> overEdge = bigRow(0, 65532);
    // In "cells outside are dropped" only row 0 exists, so row 5 is refused because it would leave
    // a gap. In "a cell set again" row 0 is changed after row 1 has begun, so the builder must be
    // able to go back; it ends as "again" and an empty string, with row 1 all NULL. The explicit
    // lengths in the binary case keep NUL bytes that a plain literal would cut off.
    const BackingCase cases[] = {
        {"empty result", two, {}},
        {"no columns", {}, {{0, 0, QByteArray("x")}}},
        {"nulls", two, {{0, 0, std::nullopt}, {0, 1, QByteArray("1")}, {1, 1, std::nullopt}}},
        {"empty strings",
         two,
         {{0, 0, QByteArray("")}, {0, 1, QByteArray()}, {1, 0, QByteArray("")}}},
        {"binary bytes with NULs",
         two,
         {{0, 0, QByteArray("a\0b\0", 4)},
          {0, 1, QByteArray("\0", 1)},
          {1, 0, QByteArray("\xff\xfe", 2)}}},
        {"utf-8 cut points",
         two,
         {{0, 0, QByteArray("\xc3\xa9\xc3\xa9")}, {0, 1, QByteArray("\xe2\x82")}}},
        {"short rows and skipped cells",
         two,
         {{0, 1, QByteArray("b")}, {1, 0, QByteArray("a")}, {2, 1, QByteArray("c")}}},
        {"cells outside are dropped",
         two,
         {{0, 0, QByteArray("a")},
          {0, 2, QByteArray("x")},
          {0, -1, QByteArray("y")},
          {5, 0, QByteArray("far")},
          {-1, 0, QByteArray("neg")}}},
        {"a cell set again",
         two,
         {{0, 0, QByteArray("first")},
          {0, 1, QByteArray("b")},
          {1, 0, QByteArray("c")},
          {0, 0, QByteArray("again")},
          {1, 0, std::nullopt},
          {0, 1, QByteArray("")}}},
        {"column facts", odd, {{0, 2, QByteArray("\\x00")}}},
        {"batch over 64 KiB", two, big},
        {"batch of exactly 65535 bytes", two, edge},
        {"batch of 65536 bytes", two, overEdge},
    };
    for (const BackingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PGResultRef expected = libpqResult(c);
        const PGResultRef actual = compactResult(c);
        EXPECT_FALSE(expected->isCompact());
        EXPECT_TRUE(actual->isCompact());
        expectSameReaders(*expected, *actual);
        // Only a libpq-backed result has a PGresult to hand out; a compact one answers null.
        EXPECT_EQ(libpq::handle(*actual), nullptr);
        EXPECT_NE(libpq::handle(*expected), nullptr);
        if (!c.columns.isEmpty()) {
            SCOPED_TRACE("rows appended whole");
            // The row count comes from the libpq result, so cells refused there add no rows here
            // either.
            expectSameReaders(*expected, *appendedResult(c, expected->rowCount()));
        }
    }
}

TEST(PGResult, RowsAppendedAfterAPartRowReadLikeLibpq) {
    // A row begun cell by cell and left short: the next row appended whole still lands on
    // its own row, and the short row's missing cell is NULL.
    const BackingCase c{"partial row first",
                        twoColumns(),
                        {{0, 0, QByteArray("a")},
                         {1, 0, QByteArray("b")},
                         {1, 1, QByteArray(70000, 'y')},
                         {2, 0, std::nullopt},
                         {2, 1, QByteArray("")}}};
    PGResultBuilder b(c.columns);
    b.setCell(0, 0, "a", 1);
    // Row 0 has only its first cell, yet this row must become row 1 and not fill the gap.
    b.appendRow([](int column) -> std::pair<const char*, int> {
        // The builder gets a bare pointer and reads it after the callback has returned, so the
        // array is static; a local one would already be destroyed.
        static const QByteArray big(70000, 'y');
        return column == 0 ? std::pair<const char*, int>{"b", 1}
                           : std::pair<const char*, int>{big.constData(), int(big.size())};
    });
    b.appendRow([](int column) -> std::pair<const char*, int> {
        return column == 0 ? std::pair<const char*, int>{nullptr, -1}
                           : std::pair<const char*, int>{"", 0};
    });
    expectSameReaders(*libpqResult(c), *b.finish());
}

TEST(PGResult, FromRowsIsCompactAndReadsLikeLibpq) {
    const QList<QList<PGCellText>> rows{
        {QStringLiteral("é"), std::nullopt},
        {},
        {QString()},
        {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("dropped")}};
    // The empty second row is left out, so the third input row becomes row 1 and the fourth
    // becomes row 2. The plain QString() is an empty string, not NULL, and the third cell of the
    // last row has no column to go to.
    BackingCase same{"fromRows",
                     twoColumns(),
                     {{0, 0, QByteArray("\xc3\xa9")},
                      {0, 1, std::nullopt},
                      {1, 0, QByteArray("")},
                      {2, 0, QByteArray("a")},
                      {2, 1, QByteArray("b")}}};
    const PGResultRef made = PGResult::fromRows(twoColumns(), rows);
    EXPECT_TRUE(made->isCompact());
    expectSameReaders(*libpqResult(same), *made);
}

TEST(PGResult, BatchesOfOneBuilderKeepTheirCellsWhoeverLetsGoFirst) {
    // A builder's batches share the memory they are cut from: each must read alike
    // after the builder and any other batch are gone, whatever its size.
    const QList<PGColumn> two = twoColumns();
    std::vector<BackingCase> cases;
    for (int batch = 0; batch < 300; ++batch) {
        BackingCase c{"batch", two, {}};
        // Batches divisible by 7 are empty; the others have one to five rows. Batch 8, for
        // example, has 8 % 5 + 1 = 4.
        const int rows = batch % 7 == 0 ? 0 : batch % 5 + 1;
        for (int row = 0; row < rows; ++row) {
            // Now and then a cell far bigger than what is left, or than a whole slab.
            const int size = batch == 150 && row == 0 ? (3 << 20) : batch % 11 == 0 ? 9000 : row;
            c.cells.append(CellOp{row, 0, QByteArray(size, char('a' + batch % 26))});
            c.cells.append(
                CellOp{row, 1, row % 3 == 0 ? std::nullopt : std::optional<QByteArray>("v")});
        }
        cases.push_back(c);
    }
    std::vector<PGResultRef> made;
    {
        PGResultBuilder builder(two);
        for (const BackingCase& c : cases) {
            for (const CellOp& op : c.cells) {
                builder.setCell(op.row, op.column, op.bytes ? op.bytes->constData() : nullptr,
                                op.bytes ? int(op.bytes->size()) : -1);
            }
            // finish() hands over the batch and the next one starts again at row 0, so one builder
            // serves all the cases.
            made.push_back(builder.finish());
        }
    }
    // The builder is already gone here. Releasing the odd batches first means each batch read
    // below has lost its direct neighbours, so shared memory freed or reused too early would show
    // up as wrong cells.
    for (size_t i = 1; i < made.size(); i += 2) {
        made[i].reset();
    }
    for (size_t i = 0; i < made.size(); i += 2) {
        SCOPED_TRACE(i);
        expectSameReaders(*libpqResult(cases[i]), *made[i]);
    }
}

TEST(PGResult, BuilderTakesColumnsLearnedLater) {
    const QList<PGColumn> guessed{PGColumn{QStringLiteral("a"), 25, -1, 0, std::nullopt},
                                  PGColumn{QStringLiteral("b"), 25, -1, 0, std::nullopt}};
    PGResultBuilder builder(guessed);
    builder.setCell(0, 0, "x", 1);
    // The columns change in the middle of a row: the cell already set must survive, and the
    // finished batch must show the new description.
    builder.setColumns(twoColumns());
    builder.setCell(0, 1, "7", 1);
    const PGResultRef first = builder.finish();
    EXPECT_EQ(first->columns(), libpqResult({"same", twoColumns(), {}})->columns());
    // Another count can't describe the cells: it is ignored.
    builder.setColumns({guessed[0]});
    builder.setCell(0, 0, "y", 1);
    // The learned columns also outlast finish(): the second batch has them without another
    // setColumns call.
    EXPECT_EQ(builder.finish()->columns(), first->columns());
    EXPECT_EQ(first->value(0, 0), QStringLiteral("x"));
    EXPECT_EQ(first->value(0, 1), QStringLiteral("7"));
}
