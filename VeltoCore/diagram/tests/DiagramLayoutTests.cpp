#include "VeltoCore/diagram/DiagramLayout.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

DiagramGraph::Table table(OID oid, const QString& name) {
    DiagramGraph::Table t;
    t.oid = oid;
    t.name = name;
    return t;
}

DiagramGraph::Edge edge(OID from, OID to) {
    DiagramGraph::Edge e;
    e.from = from;
    e.to = to;
    return e;
}

QHash<OID, QSizeF> sameSizes(const QList<DiagramGraph::Table>& tables, QSizeF size) {
    QHash<OID, QSizeF> sizes;
    for (const auto& t : tables) {
        sizes.insert(t.oid, size);
    }
    return sizes;
}

TEST(DiagramLayout, NoSizesNoPositions) {
    const QList tables{table(1, "a"), table(2, "b")};
    EXPECT_TRUE(DiagramLayout::arrange(tables, {edge(1, 2)}, {}).isEmpty());
    // A table without a size is left out, and edges through it join nothing.
    const auto p = DiagramLayout::arrange(tables, {edge(1, 2)}, {{1, QSizeF(200, 59)}});
    EXPECT_EQ(p, (QHash<OID, QPointF>{{1, QPointF(0, 0)}}));
}

TEST(DiagramLayout, LoneTablesWrapInRowsSortedByName) {
    struct Row {
        const char* name;
        double width;
        QList<QPointF> expected; // in name order e, d, c, b, a reversed below
    };
    const Row rows[] = {
        {"200 wide: four in a row, the fifth wraps",
         200,
         {{0, 0}, {236, 0}, {472, 0}, {708, 0}, {0, 96}}},
        {"240 wide: exactly four, the fourth ends at 1068",
         240,
         {{0, 0}, {276, 0}, {552, 0}, {828, 0}, {0, 96}}},
        {"wider than the row: each alone at x = 0",
         1200,
         {{0, 0}, {0, 96}, {0, 192}, {0, 288}, {0, 384}}},
    };
    // Given in reverse name order, so the sort shows.
    const QList tables{table(5, "e"), table(4, "d"), table(3, "c"), table(2, "b"), table(1, "a")};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto p = DiagramLayout::arrange(tables, {}, sameSizes(tables, QSizeF(row.width, 60)));
        for (OID oid = 1; oid <= 5; ++oid) {
            EXPECT_EQ(p.value(oid), row.expected[int(oid - 1)]) << oid;
        }
    }
}

TEST(DiagramLayout, ChainStandsInReferenceOrderCentredVertically) {
    // a references b, b references c: columns c, b, a from the left.
    const QList tables{table(1, "a"), table(2, "b"), table(3, "c")};
    QHash<OID, QSizeF> sizes{{1, QSizeF(200, 100)}, {2, QSizeF(250, 300)}, {3, QSizeF(200, 60)}};
    const auto p = DiagramLayout::arrange(tables, {edge(1, 2), edge(2, 3)}, sizes);
    EXPECT_EQ(p.value(3), QPointF(0, 120));
    EXPECT_EQ(p.value(2), QPointF(310, 0));
    EXPECT_EQ(p.value(1), QPointF(670, 100));
}

TEST(DiagramLayout, ReferencedOnlyTableIsPulledNextToItsReferrer) {
    // d -> c -> b -> a makes four columns; x is referenced only by d and moves to column 2.
    const QList tables{table(1, "a"), table(2, "b"), table(3, "c"), table(4, "d"), table(5, "x")};
    const auto sizes = sameSizes(tables, QSizeF(200, 50));
    const auto p =
        DiagramLayout::arrange(tables, {edge(4, 3), edge(3, 2), edge(2, 1), edge(4, 5)}, sizes);
    EXPECT_EQ(p.value(5).x(), p.value(3).x());
    EXPECT_EQ(p.value(4).x(), 3 * 310);
}

TEST(DiagramLayout, CyclesSelfReferencesAndComponentOrder) {
    // A two-table cycle: the table whose level is computed first ends at level 1.
    const QList cycle{table(1, "p"), table(2, "q")};
    const auto c =
        DiagramLayout::arrange(cycle, {edge(1, 2), edge(2, 1)}, sameSizes(cycle, QSizeF(200, 50)));
    EXPECT_EQ(c.value(2).x(), 0);
    EXPECT_EQ(c.value(1).x(), 310);

    // A self reference alone makes a lone table; larger components come first, equal ones by
    // the name of their lowest-oid table; lone rows start 80 below the last component.
    const QList tables{table(1, "self"), table(2, "z1"),   table(3, "z2"),   table(4, "m1"),
                       table(5, "m2"),   table(6, "big1"), table(7, "big2"), table(8, "big3")};
    const auto p =
        DiagramLayout::arrange(tables, {edge(1, 1), edge(2, 3), edge(4, 5), edge(6, 7), edge(7, 8)},
                               sameSizes(tables, QSizeF(200, 50)));
    EXPECT_EQ(p.value(8).y(), 0);   // big: three tables
    EXPECT_EQ(p.value(5).y(), 130); // m before z
    EXPECT_EQ(p.value(3).y(), 260);
    EXPECT_EQ(p.value(1), QPointF(0, 390));
}

TEST(DiagramLayout, LoneTablesWrapAtTheWidestComponent) {
    // A chain of six 200-wide cards is 6 × 200 + 5 × 110 = 1750 wide.
    QList<DiagramGraph::Table> tables;
    QList<DiagramGraph::Edge> edges;
    for (OID i = 1; i <= 6; ++i) {
        tables.append(table(i, QStringLiteral("c%1").arg(i)));
        if (i > 1) {
            edges.append(edge(i, i - 1));
        }
    }
    for (OID i = 11; i <= 17; ++i) {
        tables.append(table(i, QStringLiteral("l%1").arg(i)));
    }
    const auto p = DiagramLayout::arrange(tables, edges, sameSizes(tables, QSizeF(200, 50)));
    EXPECT_EQ(p.value(11), QPointF(0, 130));
    EXPECT_EQ(p.value(17), QPointF(6 * 236, 130)); // seven fit under 1750
}

TEST(DiagramLayout, CrossingReductionFollowsNeighbours) {
    // a1 -> z, a2 -> y and a2 -> z: by name the right column starts a1, a2 against y, z,
    // which crosses; the forward sweep moves a2 (barycentre 0.5) above a1 (1).
    const QList tables{table(1, "a1"), table(2, "a2"), table(3, "y"), table(4, "z")};
    const auto p = DiagramLayout::arrange(tables, {edge(1, 4), edge(2, 3), edge(2, 4)},
                                          sameSizes(tables, QSizeF(200, 50)));
    EXPECT_LT(p.value(2).y(), p.value(1).y());
    EXPECT_LT(p.value(3).y(), p.value(4).y());
}

TEST(DiagramLayout, LongChainDoesNotExhaustTheStack) {
    QList<DiagramGraph::Table> tables;
    QList<DiagramGraph::Edge> edges;
    for (OID i = 1; i <= 20000; ++i) {
        tables.append(table(i, QString::number(i)));
        if (i > 1) {
            edges.append(edge(i, i - 1));
        }
    }
    const auto p = DiagramLayout::arrange(tables, edges, sameSizes(tables, QSizeF(200, 50)));
    EXPECT_EQ(p.value(20000).x(), 19999 * 310.0);
}

} // namespace
} // namespace velto
