#include "Velto/diagram/DiagramBuild.h"

#include "VeltoCore/catalog/OffMainThread.h"
#include "VeltoCore/diagram/DiagramLayout.h"
#include "sql/SQLQuote.h"

#include <QSet>

#include <algorithm>
#include <limits>
#include <vector>

namespace velto {

namespace {

constexpr double newTablesGap = 80;

// Below this many relations the graph, cards and layout are built on the calling thread
// alone: at 2,000 tables the pool took as long and half as much CPU again, at 5,000 it
// took two thirds of the time.
constexpr qsizetype serialBelow = 4000;

QList<QSizeF> sizesOf(const QList<DiagramCard>& cards) {
    QList<QSizeF> out;
    out.reserve(cards.size());
    for (const auto& card : cards) {
        out.append(card.size);
    }
    return out;
}

// The card of the graph's table with that oid, or none.
const DiagramCard* cardOf(const DiagramGraph& graph, const QList<DiagramCard>& cards, OID oid) {
    const auto* table = graph.table(oid);
    if (!table) {
        return nullptr;
    }
    const qsizetype i = table - graph.tables().constData();
    return i < cards.size() && cards[i].table().oid == oid ? &cards[i] : nullptr;
}

// Steps 5 and 6 of a reload: the kept positions of the tables that remain, else the stored
// ones.
QHash<OID, QPointF> basePositions(const DiagramGraph& graph, const DiagramBuild::Input& input) {
    // Every table of the graph gets a card, so the graph says which positions still count.
    QHash<OID, QPointF> base;
    for (auto it = input.kept.constBegin(); it != input.kept.constEnd(); ++it) {
        if (graph.table(it.key())) {
            base.insert(it.key(), it.value());
        }
    }
    if (base.isEmpty()) {
        base = DiagramBuild::storedPositions(graph, input.stored ? input.stored() : std::nullopt);
    }
    return base;
}

// Steps 7 and 8: the tables without a base position laid out among themselves, 80 points
// below the lowest card.
QHash<OID, QPointF> withNewTables(QHash<OID, QPointF> base, const DiagramGraph& graph,
                                  const QList<DiagramCard>& cards) {
    QList<DiagramGraph::Table> fresh;
    QSet<OID> freshOIDs;
    for (const auto& t : graph.tables()) {
        if (!base.contains(t.oid)) {
            fresh.append(t);
            freshOIDs.insert(t.oid);
        }
    }
    if (fresh.isEmpty()) {
        return base;
    }
    double bottom = std::numeric_limits<double>::lowest();
    for (auto it = base.constBegin(); it != base.constEnd(); ++it) {
        const auto* c = cardOf(graph, cards, it.key());
        const double height = c ? c->size.height() : 0;
        bottom = std::max(bottom, it->y() + height);
    }
    QList<DiagramGraph::Edge> freshEdges;
    for (const auto& e : graph.edges()) {
        if (freshOIDs.contains(e.from)) {
            freshEdges.append(e);
        }
    }
    QHash<OID, QSizeF> freshSizes;
    for (OID oid : std::as_const(freshOIDs)) {
        if (const auto* c = cardOf(graph, cards, oid)) {
            freshSizes.insert(oid, c->size);
        }
    }
    const auto placed = DiagramLayout::arrange(fresh, freshEdges, freshSizes);
    for (auto it = placed.constBegin(); it != placed.constEnd(); ++it) {
        base.insert(it.key(), it.value() + QPointF(0, bottom + newTablesGap));
    }
    return base;
}

} // namespace

DiagramBuild DiagramBuild::make(Input input) {
    const SerialHere serial(input.catalog->relations.size() < serialBelow);
    DiagramBuild out;
    out.graph = DiagramGraph(*input.catalog, input.schema);
    out.graphChanged = !(out.graph == input.previous);
    // Let go of what is not needed any more here, not where the result is taken.
    input.previous = DiagramGraph();
    QHash<OID, QPointF> base =
        input.arrange ? QHash<OID, QPointF>() : basePositions(out.graph, input);
    // The edges' part of the painter's geometry needs the cards, not their places: it is
    // made while they are placed.
    auto geometry = std::make_shared<DiagramGeometry>();
    auto links = [&] { *geometry = DiagramGeometry::links(out.graph, out.cards); };
    if (base.isEmpty()) {
        // The layout's order needs no sizes: it is worked out while the cards are measured.
        DiagramLayout::Plan plan;
        alongside([&] { plan = DiagramLayout::plan(out.graph); },
                  [&] { out.cards = makeCards(out.graph, input.keysOnly); });
        alongside(links, [&] { out.positions = DiagramLayout::place(plan, sizesOf(out.cards)); });
    } else {
        out.cards = makeCards(out.graph, input.keysOnly);
        alongside(links,
                  [&] { out.positions = withNewTables(std::move(base), out.graph, out.cards); });
    }
    geometry->place(out.graph, out.cards, out.positions);
    out.geometry = std::move(geometry);
    return out;
}

QHash<OID, QPointF> DiagramBuild::arranged(const DiagramGraph& graph,
                                           const QList<DiagramCard>& cards) {
    const SerialHere serial(graph.tables().size() < serialBelow);
    return DiagramLayout::place(DiagramLayout::plan(graph), sizesOf(cards));
}

QList<DiagramCard> DiagramBuild::makeCards(const DiagramGraph& graph, bool keysOnly) {
    const auto& tables = graph.tables();
    const auto& edges = graph.edges();
    // Only the linked columns a card does not already show as keys matter to it. On the
    // referencing side every linked column is one of the table's foreign-key columns (the
    // graph marks them from the same constraints) or none of its columns, so only the
    // referenced side is looked up, and only for cards that pick keys at all. Edges are read
    // in parallel; what they find is few.
    const SerialHere serial(tables.size() < serialBelow);
    std::vector<char> readsLinked(size_t(tables.size()), 0);
    bool anyReadsLinked = false;
    for (qsizetype i = 0; i < tables.size(); ++i) {
        readsLinked[size_t(i)] = DiagramCard::readsLinked(tables[i], keysOnly);
        anyReadsLinked = anyReadsLinked || readsLinked[size_t(i)];
    }
    constexpr qsizetype edgeGrain = 2048;
    std::vector<std::vector<std::pair<OID, qint16>>> found(
        size_t((edges.size() + edgeGrain - 1) / edgeGrain));
    forEachChunk(anyReadsLinked ? edges.size() : 0, edgeGrain, [&](qsizetype begin, qsizetype end) {
        auto& out = found[size_t(begin / edgeGrain)];
        for (qsizetype k = begin; k < end; ++k) {
            const auto& e = edges[k];
            const auto* t = graph.table(e.to);
            if (!t || !readsLinked[size_t(t - tables.constData())]) {
                continue;
            }
            const auto& columns = t->columns;
            for (qint16 number : e.toColumns) {
                qsizetype i = 0;
                while (i < columns.size() && columns.number(i) != number) {
                    ++i;
                }
                if (i == columns.size() || !(columns.isPrimaryKey(i) || columns.isForeignKey(i))) {
                    out.emplace_back(e.to, number);
                }
            }
        }
    });
    QHash<OID, QSet<qint16>> linked;
    for (const auto& part : found) {
        for (const auto& [oid, number] : part) {
            linked[oid].insert(number);
        }
    }
    static const QSet<qint16> kNone;
    auto linkedTo = [&](OID oid) -> const QSet<qint16>& {
        const auto extra = linked.constFind(oid);
        return extra == linked.constEnd() ? kNone : extra.value();
    };
    return parallelList<DiagramCard>(tables.size(), 512, [&](qsizetype i) {
        DiagramCard::fetchAhead(tables, i);
        return DiagramCard(tables[i], keysOnly, linkedTo(tables[i].oid));
    });
}

QString DiagramBuild::positionEntryKey(const DiagramGraph::Table& t) {
    return SQLQuote::postgresQualifiedName(t.schema, t.name);
}

QHash<OID, QPointF>
DiagramBuild::storedPositions(const DiagramGraph& graph,
                              const std::optional<UserDefaults::Value>& stored) {
    if (!stored || !stored->is_object()) {
        return {};
    }
    for (const auto& [name, value] : stored->items()) {
        if (!value.is_array()) {
            return {};
        }
        for (const auto& n : value) {
            if (!n.is_number()) {
                return {};
            }
        }
    }
    QHash<OID, QPointF> out;
    for (const auto& t : graph.tables()) {
        const auto entry = stored->find(positionEntryKey(t).toStdString());
        if (entry != stored->end() && entry->size() == 2) {
            out.insert(t.oid, QPointF((*entry)[0].get<double>(), (*entry)[1].get<double>()));
        }
    }
    return out;
}

} // namespace velto
