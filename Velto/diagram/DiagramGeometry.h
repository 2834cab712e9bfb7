#pragma once

// Where a diagram's cards and edges lie, by graph index: each card's frame, each edge's ends,
// the area it may touch and the heights at which it meets its cards, the edges of each
// table, and the union of the frames. A plain value made from a graph, its cards and their
// positions on any thread, so that a big diagram's is made beside its layout, not in its
// first paint.

#include "Velto/diagram/DiagramCard.h"
#include "VeltoCore/diagram/DiagramGraph.h"

#include <QHash>
#include <QPointF>
#include <QRectF>

#include <span>
#include <utility>
#include <vector>

namespace velto {

struct DiagramGeometry {
    /// Document coordinates are diagram coordinates shifted by this margin.
    static constexpr double margin = 120;

    std::vector<QRectF> frames;    ///< position plus card size; null without either
    std::vector<int> edgeFrom;     ///< table index, -1 when the edge is not drawn
    std::vector<int> edgeTo;       ///< table index, -1 when the edge is not drawn
    std::vector<QRectF> edgeBoxes; ///< document area an edge may touch; null if not drawn
    /// How far below each card's top an edge meets it, at its referencing and referenced
    /// ends; the cards' rows do not move with their cards.
    std::vector<std::pair<double, double>> edgeAnchors;
    QRectF bounds; ///< union of the frames; null when there is none

    /// `cards` are the graph's, in its table order; a card that is not its table's counts as
    /// none.
    static DiagramGeometry make(const DiagramGraph& graph, const QList<DiagramCard>& cards,
                                const QHash<OID, QPointF>& positions);
    /// What does not depend on where the cards stand: the edges' ends and anchors and each
    /// table's edges. place() then makes the rest.
    static DiagramGeometry links(const DiagramGraph& graph, const QList<DiagramCard>& cards);
    /// The frames, edge boxes and bounds for `positions`, over links() of the same graph and
    /// cards.
    void place(const DiagramGraph& graph, const QList<DiagramCard>& cards,
               const QHash<OID, QPointF>& positions);

    /// How far below its card's top an edge meets the card: level with the first of
    /// `columns`' rows, or with the title when the card does not show it.
    static double anchorOffset(const DiagramCard& card, const QList<qint16>& columns);

    /// The indexes of the edges that touch table `table`.
    std::span<const int> edgesOf(int table) const {
        const auto* first = m_edgeList.data() + m_edgeStart[size_t(table)];
        return {first, first + (m_edgeStart[size_t(table) + 1] - m_edgeStart[size_t(table)])};
    }
    /// Remakes edge `edge`'s box from the frames.
    void placeEdge(int edge);
    /// Remakes the bounds from the frames.
    void updateBounds();

private:
    // The edges of each table as one list: a copy of the whole is two copies of memory.
    std::vector<int> m_edgeStart{0}; ///< per table and one more
    std::vector<int> m_edgeList;
};

} // namespace velto
