#include "PGClient/PGResult.h"
#include "PGClient/PGStatementResult.h"
#include "PGClient/PGTransactionStatus.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

QList<PGColumn> twoColumns() {
    return {PGColumn{QStringLiteral("a"), 25, -1, 0, std::nullopt},
            PGColumn{QStringLiteral("b"), 20, -1, 1234, int16_t(2)}};
}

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
    EXPECT_EQ(r->truncatedValue(0, 1, 10), std::nullopt);
}

TEST(PGResult, ValueReplacesIllFormedUtf8) {
    PGResultBuilder b({PGColumn{QStringLiteral("v"), 25, -1, 0, std::nullopt}});
    const char bad[] = {'a', char(0xff), 'b'};
    b.setCell(0, 0, bad, 3);
    b.setCell(1, 0, nullptr, 0);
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
    EXPECT_EQ(transactionStatusFromLibpq(9), PGTransactionStatus::unknown);
}
