#pragma once

// Where each card of a diagram goes: tables joined by foreign keys form components; inside a
// component each table stands one column to the right of what it references, the columns
// ordered by barycentre sweeps; components are stacked, and tables without neighbours fill
// wrapped rows at the bottom. Pure; no state.

#include "VeltoCore/diagram/DiagramGraph.h"

#include <QHash>
#include <QList>
#include <QPointF>
#include <QSizeF>

#include <vector>

namespace velto::DiagramLayout {

inline constexpr double columnGap = 110;
inline constexpr double cardGap = 36;
inline constexpr double componentGap = 80;
inline constexpr double minimumRowWidth = 1068;
inline constexpr int crossingIterations = 4;

/// The order of a layout, settled without the cards' sizes: which table stands in which
/// column of which component, and the order of the lone tables. Sizes only decide where
/// each one lands, so the order can be worked out while the cards are still measured.
struct Plan {
    std::vector<OID> oids;          ///< per planned table
    std::vector<qsizetype> sources; ///< its place in the tables given to plan()
    /// Per component, in stacking order: its columns, left to right, each top to bottom.
    std::vector<std::vector<std::vector<int>>> components;
    std::vector<int> lone; ///< tables without neighbours, in name order
};

/// The plan of `tables` (the first of repeated oids counts); only `from` and `to` of the
/// edges are read, and edges to tables not given are left out.
Plan plan(const QList<DiagramGraph::Table>& tables, const QList<DiagramGraph::Edge>& edges);

/// The plan of every table of the graph, in its order.
Plan plan(const DiagramGraph& graph);

/// The top-left corner of every planned table; `sizes` is aligned with the tables given to
/// plan().
QHash<OID, QPointF> place(const Plan& plan, const QList<QSizeF>& sizes);

/// The top-left corner of every table that has a size. Table oids must be unique and every
/// oid of `sizes` must be one of `tables`; only `from` and `to` of the edges are read.
QHash<OID, QPointF> arrange(const QList<DiagramGraph::Table>& tables,
                            const QList<DiagramGraph::Edge>& edges,
                            const QHash<OID, QSizeF>& sizes);

} // namespace velto::DiagramLayout
