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

namespace velto::DiagramLayout {

inline constexpr double columnGap = 110;
inline constexpr double cardGap = 36;
inline constexpr double componentGap = 80;
inline constexpr double minimumRowWidth = 1068;
inline constexpr int crossingIterations = 4;

/// The top-left corner of every table that has a size. Table oids must be unique and every
/// oid of `sizes` must be one of `tables`; only `from` and `to` of the edges are read.
QHash<OID, QPointF> arrange(const QList<DiagramGraph::Table>& tables,
                            const QList<DiagramGraph::Edge>& edges,
                            const QHash<OID, QSizeF>& sizes);

} // namespace velto::DiagramLayout
