/*
 * Serves accessibility queries about the canvas from a list of cards built on demand. Qt asks the
 * installed factory for the canvas's interface, and child queries go from there to the canvas,
 * which hands out one registered interface per index. A card's interface holds no label or place:
 * it looks both up by index in the canvas's list at each query. An update only marks that list
 * stale, so the next query of any kind that reads it rebuilds it first.
 */
#include "Velto/diagram/DiagramCanvasAccessible.h"

#include "Velto/diagram/DiagramCanvas.h"

#include <QAccessible>
#include <QScrollBar>

namespace velto {

namespace {

QString cardLabel(const DiagramGraph::Table& t, const QStringList& references,
                  const QStringList& referencedBy) {
    QString label = RelationKinds::label(t.kind) + u' ' + t.name + QStringLiteral(", ") +
                    DiagramCard::countText(t.columns.size(), "column");
    if (!references.isEmpty()) {
        label += QStringLiteral("; references ") + references.join(QStringLiteral(", "));
    }
    if (!referencedBy.isEmpty()) {
        label += QStringLiteral("; referenced by ") + referencedBy.join(QStringLiteral(", "));
    }
    return label;
}

// Null for other class names lets Qt go on to its other factories and to the object's base
// classes.
QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (className == QLatin1String("velto::DiagramCanvas")) {
        if (auto* canvas = qobject_cast<DiagramCanvas*>(object)) {
            return new DiagramCanvasAccessible(canvas);
        }
    }
    return nullptr;
}

} // namespace

void installDiagramCanvasAccessibility() {
    // The static's initializer runs once however often this is called, so the factory is
    // registered a single time.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

DiagramCanvasAccessible::DiagramCanvasAccessible(DiagramCanvas* canvas)
    : QAccessibleWidget(canvas, QAccessible::Grouping) {}

DiagramCanvas* DiagramCanvasAccessible::canvas() const {
    return static_cast<DiagramCanvas*>(widget());
}

QString DiagramCanvasAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Name) {
        return QStringLiteral("Diagram of ") + canvas()->model().schema();
    }
    return QAccessibleWidget::text(t);
}

int DiagramCanvasAccessible::childCount() const {
    return int(canvas()->accessibleCards().size());
}

QAccessibleInterface* DiagramCanvasAccessible::child(int index) const {
    // Must come before cardInterface(), which would register interfaces up to any index it is
    // given.
    if (index < 0 || index >= childCount()) {
        return nullptr;
    }
    return canvas()->cardInterface(index);
}

int DiagramCanvasAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (const auto* card = dynamic_cast<const DiagramCardAccessible*>(child)) {
        // A card interface can outlast its card: once the diagram has fewer cards, its index is
        // past the end and it counts as no child.
        return card->index() < childCount() ? card->index() : -1;
    }
    return -1;
}

QAccessibleInterface* DiagramCanvasAccessible::childAt(int x, int y) const {
    // Where cards overlap, the first in list order wins, whatever is selected.
    for (int i = 0; i < childCount(); ++i) {
        if (canvas()->screenRect(canvas()->accessibleCards()[i].rect).contains(x, y)) {
            return child(i);
        }
    }
    return nullptr;
}

DiagramCardAccessible::DiagramCardAccessible(DiagramCanvas* canvas, int index)
    : m_canvas(canvas), m_index(index) {}

// The index names a place in the list, not a table. After a rebuild the same interface may
// describe another table, or turn invalid and later valid again as the list shrinks and grows.
bool DiagramCardAccessible::isValid() const {
    return m_canvas && m_index < m_canvas->accessibleCards().size();
}

QWindow* DiagramCardAccessible::window() const {
    return m_canvas ? m_canvas->window()->windowHandle() : nullptr;
}

QAccessibleInterface* DiagramCardAccessible::parent() const {
    return m_canvas ? QAccessible::queryAccessibleInterface(m_canvas.data()) : nullptr;
}

QString DiagramCardAccessible::text(QAccessible::Text t) const {
    if (t != QAccessible::Name || !isValid()) {
        return QString();
    }
    return m_canvas->accessibleCards()[m_index].label;
}

QRect DiagramCardAccessible::rect() const {
    if (!isValid()) {
        return QRect();
    }
    return m_canvas->screenRect(m_canvas->accessibleCards()[m_index].rect);
}

QAccessible::State DiagramCardAccessible::state() const {
    QAccessible::State s;
    if (!isValid()) {
        s.invisible = true;
    }
    return s;
}

// ---- The canvas's cards ----

QString DiagramCanvas::accessibilityLabel(const DiagramGraph::Table& t) const {
    QStringList references;
    QStringList referencedBy;
    // Walks all edges for a single table. An edge from a table to itself puts its name in both
    // lists, and an edge whose other end is not in the graph adds nothing.
    for (const auto& e : m_model.graph().edges()) {
        if (e.from == t.oid) {
            if (const auto* to = m_model.graph().table(e.to)) {
                references.append(to->name);
            }
        }
        if (e.to == t.oid) {
            if (const auto* from = m_model.graph().table(e.from)) {
                referencedBy.append(from->name);
            }
        }
    }
    return cardLabel(t, references, referencedBy);
}

void DiagramCanvas::rebuildAccessibleCards() {
    // Marked stale on every update (each drag step) and rebuilt when a screen reader asks.
    m_accessibleCardsStale = true;
}

const QList<DiagramCanvas::AccessibleCard>& DiagramCanvas::accessibleCards() const {
    if (m_accessibleCardsStale) {
        // Lets const readers trigger the delayed rebuild, which replaces the contents of the list
        // returned here.
        const_cast<DiagramCanvas*>(this)->buildAccessibleCards();
    }
    return m_accessibleCards;
}

void DiagramCanvas::buildAccessibleCards() {
    m_accessibleCardsStale = false;
    // One pass over the edges, not one per table.
    const DiagramGraph& graph = m_model.graph();
    QHash<OID, QStringList> references;
    QHash<OID, QStringList> referencedBy;
    for (const auto& e : graph.edges()) {
        const auto* from = graph.table(e.from);
        const auto* to = graph.table(e.to);
        if (to) {
            references[e.from].append(to->name);
        }
        if (from) {
            referencedBy[e.to].append(from->name);
        }
    }
    QList<AccessibleCard> cards;
    cards.reserve(graph.tables().size());
    for (const auto& t : graph.tables()) {
        // A table without a frame gets no card, so card indices can differ from positions in the
        // graph's tables.
        if (const auto f = m_model.frame(t.oid)) {
            cards.append({t.oid, cardLabel(t, references.value(t.oid), referencedBy.value(t.oid)),
                          f->translated(margin, margin)});
        }
    }
    m_accessibleCards = std::move(cards);
}

QRect DiagramCanvas::screenRect(const QRectF& r) const {
    // Scales first, then subtracts the scroll position, which is in zoomed pixels. At zoom 0.5 and
    // scroll 20, left 101 and width 201 become 30.5 and 100.5; aligning outwards gives left 30 and
    // width 101.
    const QRectF inViewport((r.left() * m_zoom) - horizontalScrollBar()->value(),
                            (r.top() * m_zoom) - verticalScrollBar()->value(), r.width() * m_zoom,
                            r.height() * m_zoom);
    const QRect local = inViewport.toAlignedRect();
    return QRect(viewport()->mapToGlobal(local.topLeft()), local.size());
}

QAccessibleInterface* DiagramCanvas::cardInterface(int index) {
    // Fills every gap up to the index so that list position and card index stay equal: with two
    // held, asking for 4 makes 2, 3 and 4.
    while (m_cardInterfaceIDs.size() <= index) {
        auto* card = new DiagramCardAccessible(this, int(m_cardInterfaceIDs.size()));
        m_cardInterfaceIDs.append(QAccessible::registerAccessibleInterface(card));
    }
    return QAccessible::accessibleInterface(m_cardInterfaceIDs[index]);
}

} // namespace velto
