#pragma once

// What a reload makes of the catalog: the schema's graph, one measured card per table, where
// each card stands (kept, read from the stored entry, or laid out) and where the painter finds
// them. Pure work over values handed over whole, on any thread: a big schema's is made on the
// pool while its tab shows that it is laying the diagram out.

#include "Velto/diagram/DiagramCard.h"
#include "Velto/diagram/DiagramGeometry.h"
#include "VeltoCore/diagram/DiagramGraph.h"
#include "platform/UserDefaults.h"

#include <QHash>
#include <QList>
#include <QPointF>

#include <functional>
#include <memory>
#include <optional>

namespace velto {

struct DiagramBuild {
    struct Input {
        std::shared_ptr<const Catalog> catalog; ///< with its details loaded
        QString schema;
        bool keysOnly = false;
        /// Positions held so far, kept where their tables remain; empty to keep none.
        QHash<OID, QPointF> kept;
        /// Reads the stored entry, on the building thread, only when no kept position
        /// remains: a big schema's is a copy of tens of thousands of entries. None: nothing
        /// is stored.
        std::function<std::optional<UserDefaults::Value>()> stored;
        /// Every table laid out again; kept and stored positions are not consulted.
        bool arrange = false;
        /// The graph shown so far, to tell whether the new one differs.
        DiagramGraph previous;
    };

    DiagramGraph graph;
    bool graphChanged = true; ///< `graph` differs from the input's `previous`
    /// One per table of `graph`, in its order. They refer to `graph`'s tables: a build is
    /// moved whole, or its graph and cards together.
    QList<DiagramCard> cards;
    QHash<OID, QPointF> positions;
    std::shared_ptr<const DiagramGeometry> geometry;

    /// Steps 3 to 9 of a reload (or Arrange's layout) over `input`.
    static DiagramBuild make(Input input);

    /// A card per table of `graph`, in its order; linked columns come from its edges.
    static QList<DiagramCard> makeCards(const DiagramGraph& graph, bool keysOnly);
    /// Where `entry` places the tables of `graph`; empty when it is missing or unusable.
    static QHash<OID, QPointF> storedPositions(const DiagramGraph& graph,
                                               const std::optional<UserDefaults::Value>& entry);
    /// The key of a table in the stored entry: its quoted schema and name.
    static QString positionEntryKey(const DiagramGraph::Table& table);
    /// Every card laid out from scratch.
    static QHash<OID, QPointF> arranged(const DiagramGraph& graph, const QList<DiagramCard>& cards);
};

} // namespace velto
