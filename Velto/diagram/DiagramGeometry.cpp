/*
 * Turns a graph, its cards and their positions into indexed arrays that say where cards and edges
 * lie. links() finds what does not depend on positions: the tables each edge joins, the heights at
 * which it meets them and each table's list of edges. place() then adds frames, edge boxes and
 * bounds, and needs the arrays of links() from the same graph and cards. Lookups over tables and
 * edges run in parallel chunks, while the steps that add up or join results run on one thread.
 */
#include "Velto/diagram/DiagramGeometry.h"

#include "VeltoCore/catalog/OffMainThread.h"

#include <algorithm>

namespace velto {

namespace {

// The card of the graph's table at `i`, or none when the cards are not the graph's.
const DiagramCard* cardAt(const DiagramGraph& graph, const QList<DiagramCard>& cards, int i) {
    // The oid check keeps a list made for another graph from lending its sizes and rows to this
    // one's tables.
    return i >= 0 && i < cards.size() && cards[i].table().oid == graph.tables()[i].oid ? &cards[i]
                                                                                       : nullptr;
}

} // namespace

// Only the first column counts, so an edge over several columns still meets the card at one
// height. Row 0 gives 32 + 21 * 0.5 = 42.5, the middle of the first row, and row 2 gives 32 + 21 *
// 2.5 = 84.5.
double DiagramGeometry::anchorOffset(const DiagramCard& card, const QList<qint16>& columns) {
    if (!columns.isEmpty()) {
        if (const auto row = card.rowOf(columns.first())) {
            return DiagramCard::headerHeight + DiagramCard::rowHeight * (double(*row) + 0.5);
        }
    }
    // Half of the 32 high title band.
    return 16;
}

DiagramGeometry DiagramGeometry::make(const DiagramGraph& graph, const QList<DiagramCard>& cards,
                                      const QHash<OID, QPointF>& positions) {
    DiagramGeometry g = links(graph, cards);
    g.place(graph, cards, positions);
    return g;
}

DiagramGeometry DiagramGeometry::links(const DiagramGraph& graph, const QList<DiagramCard>& cards) {
    const auto& tables = graph.tables();
    const auto& edges = graph.edges();
    auto indexOf = [&](OID oid) {
        const auto* t = graph.table(oid);
        return t ? int(t - tables.constData()) : -1;
    };
    DiagramGeometry g;
    g.edgeFrom.assign(size_t(edges.size()), -1);
    g.edgeTo.assign(size_t(edges.size()), -1);
    g.edgeAnchors.assign(size_t(edges.size()), {16, 16});
    // Each edge on its own: tens of thousands of them are looked up in parallel.
    forEachChunk(edges.size(), 2048, [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            const int from = indexOf(edges[i].from);
            const int to = indexOf(edges[i].to);
            if (from < 0 || to < 0) {
                continue;
            }
            // A chunk writes only the slots of its own edges, and the arrays have their full size
            // beforehand, so no lock is needed.
            g.edgeFrom[size_t(i)] = from;
            g.edgeTo[size_t(i)] = to;
            const DiagramCard* ca = cardAt(graph, cards, from);
            const DiagramCard* cb = cardAt(graph, cards, to);
            if (ca && cb) {
                g.edgeAnchors[size_t(i)] = {anchorOffset(*ca, edges[i].fromColumns),
                                            anchorOffset(*cb, edges[i].toColumns)};
            }
        }
    });
    // Counts are kept one slot late, so that the running sum turns them into start offsets. With
    // two tables and the edges 0 to 1 and 1 to 1, the counts 0, 1, 2 become the starts 0, 1, 3 and
    // the list becomes 0, 0, 1. An edge from a table to itself is counted once, and the filling
    // loop below must skip it alike.
    std::vector<int> counts(size_t(tables.size()) + 1, 0);
    for (size_t i = 0; i < g.edgeFrom.size(); ++i) {
        const int from = g.edgeFrom[i];
        const int to = g.edgeTo[i];
        if (from < 0) {
            continue;
        }
        ++counts[size_t(from) + 1];
        if (to != from) {
            ++counts[size_t(to) + 1];
        }
    }
    for (size_t t = 1; t < counts.size(); ++t) {
        counts[t] += counts[t - 1];
    }
    g.m_edgeList.assign(size_t(counts.back()), 0);
    std::vector<int> next(counts.begin(), counts.end() - 1);
    for (size_t i = 0; i < g.edgeFrom.size(); ++i) {
        const int from = g.edgeFrom[i];
        const int to = g.edgeTo[i];
        if (from < 0) {
            continue;
        }
        g.m_edgeList[size_t(next[size_t(from)]++)] = int(i);
        if (to != from) {
            g.m_edgeList[size_t(next[size_t(to)]++)] = int(i);
        }
    }
    g.m_edgeStart = std::move(counts);
    return g;
}

void DiagramGeometry::place(const DiagramGraph& graph, const QList<DiagramCard>& cards,
                            const QHash<OID, QPointF>& positions) {
    const auto& tables = graph.tables();
    frames.assign(size_t(tables.size()), QRectF());
    forEachChunk(tables.size(), 2048, [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            const auto p = positions.constFind(tables[i].oid);
            if (const auto* card = cardAt(graph, cards, int(i));
                card && p != positions.constEnd()) {
                frames[size_t(i)] = QRectF(*p, card->size);
            }
        }
    });
    // Edge boxes and bounds are read from the frames, so the frames must be complete first.
    edgeBoxes.assign(edgeFrom.size(), QRectF());
    for (size_t i = 0; i < edgeFrom.size(); ++i) {
        placeEdge(int(i));
    }
    updateBounds();
}

void DiagramGeometry::placeEdge(int i) {
    const int from = edgeFrom[size_t(i)];
    const int to = edgeTo[size_t(i)];
    QRectF box;
    if (from >= 0 && to >= 0) {
        const QRectF& fa = frames[size_t(from)];
        const QRectF& fb = frames[size_t(to)];
        if (!fa.isNull() && !fb.isNull()) {
            const QRectF ra = fa.translated(margin, margin);
            const QRectF rb = fb.translated(margin, margin);
            // The wider card's width is added on both sides: cards 200 and 380 wide extend the box
            // by 380 to the left and to the right.
            const double grow = std::max(ra.width(), rb.width());
            box = ra.united(rb).adjusted(-grow, -24, grow, 24);
        }
    }
    edgeBoxes[size_t(i)] = box;
}

void DiagramGeometry::updateBounds() {
    QRectF out;
    for (const QRectF& f : frames) {
        if (!f.isNull()) {
            out = out.isNull() ? f : out.united(f);
        }
    }
    bounds = out;
}

} // namespace velto
