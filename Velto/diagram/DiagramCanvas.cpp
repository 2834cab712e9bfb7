/*
 * Shows the model's diagram in a scrolled, zoomable viewport and turns mouse, wheel and key events
 * into selections, moves, scrolling and opened tables. Changes go to the model first, and its
 * signals come back through refresh(), which sizes the document, repaints and rebuilds the
 * accessible cards. Three coordinate systems meet here: viewport pixels, document points, which
 * are (pixel + scroll value) / m_zoom, and the model's positions, which are document points less
 * the margin. After m_zoom changes, updateDocumentSize() has to run before any scrolling, because
 * the scroll bars cut a value to their current range.
 */
#include "Velto/diagram/DiagramCanvas.h"

#include "Velto/diagram/DiagramCanvasAccessible.h"
#include "VeltoUI/menus/ClosureMenu.h"
#include "sql/SQLQuote.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velto {

// Wires the model to the canvas: graph, card and position signals only update the painter's
// geometry and the area to redraw, while the revision and request signals lead to refresh().
DiagramCanvas::DiagramCanvas(DiagramModel& model, QWidget* parent)
    : QAbstractScrollArea(parent), m_model(model), m_painter(model) {
    setObjectName(QStringLiteral("diagramCanvas"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    // Every paint fills its whole area first, so scrolling may move the pixels drawn before.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events arrive only while a button is held, which is all that dragging
    // and panning need.
    viewport()->setMouseTracking(false);
    installDiagramCanvasAccessibility();

    QPointer<DiagramCanvas> self(this);
    // The model keeps this function, so it holds a guarded pointer: once the canvas is gone, a
    // render request gets an empty work instead of a dangling call.
    m_model.render = [self](bool pdf) -> DiagramModel::RenderWork {
        return self ? self->renderWork(pdf) : nullptr;
    };
    // Every change that alters the drawing bumps the revision; positions and cards alone
    // would redo the same work a second time on every drag step.
    for (auto signal : {&DiagramModel::revisionChanged, &DiagramModel::zoomRequestChanged,
                        &DiagramModel::revealRequestChanged}) {
        connect(&m_model, signal, this, &DiagramCanvas::refresh);
    }
    for (auto signal : {&DiagramModel::graphChanged, &DiagramModel::cardsChanged}) {
        // With other cards a remembered drag area means nothing; clearing it makes the next
        // refresh() repaint the whole view.
        connect(&m_model, signal, this, [this] {
            m_painter.graphChanged();
            m_movedArea = QRectF();
        });
    }
    // m_moving names a card only while mouseMoveEvent() calls move(), so other position changes
    // pass none. The area returned waits in m_movedArea for the next refresh().
    connect(&m_model, &DiagramModel::positionsChanged, this,
            [this] { m_movedArea = m_painter.positionsChanged(m_moving); });
    // The signals tell only of later changes; what the model already holds is taken in here.
    updateDocumentSize();
    rebuildAccessibleCards();
}

// Deletes the cached accessibility interfaces whose ids the canvas holds, so that they do not
// outlive it.
DiagramCanvas::~DiagramCanvas() {
    for (unsigned id : std::as_const(m_cardInterfaceIDs)) {
        QAccessible::deleteAccessibleInterface(id);
    }
}

void DiagramCanvas::refresh() {
    // Taken and cleared in one step: the area serves a single refresh(), and a later one with
    // another cause repaints everything.
    const QRectF moved = std::exchange(m_movedArea, QRectF());
    updateDocumentSize();
    if (moved.isNull()) {
        viewport()->update();
    } else {
        // A drag step: only the card's old and new place and its edges change.
        const QRectF inViewport(moved.left() * m_zoom - horizontalScrollBar()->value(),
                                moved.top() * m_zoom - verticalScrollBar()->value(),
                                moved.width() * m_zoom, moved.height() * m_zoom);
        viewport()->update(inViewport.toAlignedRect().adjusted(-2, -2, 2, 2));
    }
    rebuildAccessibleCards();
    takeRequests();
}

void DiagramCanvas::takeRequests() {
    // One event-loop turn later, like the update that saw them; each is carried out once.
    QPointer<DiagramCanvas> self(this);
    if (m_model.zoomRequest()) {
        QTimer::singleShot(0, this, [self] {
            // Asked again because several refreshes may each have queued a timer for one request;
            // the first to run clears it and the rest find nothing.
            if (self && self->m_model.zoomRequest()) {
                const auto request = *self->m_model.zoomRequest();
                // Cleared before it is carried out, so a refresh() set off on the way does not
                // queue the same request again.
                self->m_model.setZoomRequest(std::nullopt);
                self->applyZoom(request);
            }
        });
    }
    if (m_model.revealRequest()) {
        QTimer::singleShot(0, this, [self] {
            if (self && self->m_model.revealRequest()) {
                const OID oid = *self->m_model.revealRequest();
                self->m_model.setRevealRequest(std::nullopt);
                self->reveal(oid);
            }
        });
    }
}

// ---- Zoom and scrolling ----

QRectF DiagramCanvas::visibleRect() const {
    // The scroll values are zoomed pixels: at zoom 2, a value of 300 and a viewport 800 wide show
    // the document from 150 to 550.
    const QSize v = viewport()->size();
    return QRectF(horizontalScrollBar()->value() / m_zoom, verticalScrollBar()->value() / m_zoom,
                  v.width() / m_zoom, v.height() / m_zoom);
}

QSizeF DiagramCanvas::documentSize() const {
    return m_documentSize;
}

// Must run after each change of the zoom, the viewport's size or the cards' bounds, as the scroll
// ranges follow from all three.
void DiagramCanvas::updateDocumentSize() {
    const QRectF b = m_painter.bounds();
    // The bounds are in the model's coordinates: one margin shifts them into the document, the
    // second leaves free space beyond the last card.
    const double wantedWidth = b.isNull() ? 2 * margin : b.right() + 2 * margin;
    const double wantedHeight = b.isNull() ? 2 * margin : b.bottom() + 2 * margin;
    const QSizeF visible = visibleRect().size();
    // The document is at least as large as the view, so a small diagram still fills it.
    const QSizeF size(std::max(wantedWidth, visible.width()),
                      std::max(wantedHeight, visible.height()));
    m_documentSize = size;
    const QSize v = viewport()->size();
    auto* h = horizontalScrollBar();
    auto* vbar = verticalScrollBar();
    // A document 2000 wide at zoom 0.5 in a viewport of 800 pixels gives a range of 0 to 200.
    // Setting a range also cuts the current value to it, so a shrinking document can scroll the
    // view.
    h->setRange(0, std::max(0, int(std::ceil(size.width() * m_zoom)) - v.width()));
    h->setPageStep(v.width());
    h->setSingleStep(20);
    vbar->setRange(0, std::max(0, int(std::ceil(size.height() * m_zoom)) - v.height()));
    vbar->setPageStep(v.height());
    vbar->setSingleStep(20);
}

// The inverse of the transform in paintEvent(): pixel 100 with scroll value 300 at zoom 2 is
// document point 200.
QPointF DiagramCanvas::toDocument(QPointF p) const {
    return QPointF((p.x() + horizontalScrollBar()->value()) / m_zoom,
                   (p.y() + verticalScrollBar()->value()) / m_zoom);
}

// Brings the document point to the view's top-left corner, or as near as the scroll ranges allow.
void DiagramCanvas::scrollToPoint(QPointF point) {
    horizontalScrollBar()->setValue(int(std::lround(point.x() * m_zoom)));
    verticalScrollBar()->setValue(int(std::lround(point.y() * m_zoom)));
}

// Zooms so that the document point `centre` ends in the middle of the view. The visible size is
// read after the zoom has changed: 800 pixels at zoom 2 show 400 points, so a centre of 500 puts
// the left edge at 300.
void DiagramCanvas::setZoom(double zoom, QPointF centre) {
    m_zoom = std::clamp(zoom, minimumZoom, maximumZoom);
    updateDocumentSize();
    const QSizeF visible = visibleRect().size();
    scrollToPoint(centre - QPointF(visible.width() / 2, visible.height() / 2));
    // Asked for explicitly, since the scroll values may happen to stay the same and then no
    // scrolling would redraw anything.
    viewport()->update();
    rebuildAccessibleCards();
}

void DiagramCanvas::applyZoom(DiagramModel::ZoomRequest request) {
    // Read before the zoom changes, so that the step keeps the same point in the middle. Zooming
    // in and out are inverse, 1 to 1.25 and back to 1, until a limit cuts a step short.
    const QPointF centre = visibleRect().center();
    switch (request) {
    case DiagramModel::ZoomRequest::fit:
        zoomToFit(minimumZoom);
        break;
    case DiagramModel::ZoomRequest::overview:
        showOverview();
        break;
    case DiagramModel::ZoomRequest::zoomIn:
        setZoom(std::min(m_zoom * 1.25, maximumZoom), centre);
        break;
    case DiagramModel::ZoomRequest::zoomOut:
        setZoom(std::max(m_zoom / 1.25, minimumZoom), centre);
        break;
    case DiagramModel::ZoomRequest::actualSize:
        setZoom(1, centre);
        break;
    }
}

void DiagramCanvas::zoomToFit(double minimum) {
    const QRectF b = m_painter.bounds();
    if (b.isNull()) {
        return;
    }
    // The cards' bounds moved into document points, with 40 points of space on each side.
    const QRectF d = b.translated(margin, margin).adjusted(-40, -40, 40, 40);
    const QSizeF s = viewport()->size();
    // The tighter side decides and nothing is enlarged past full size: an area of 1600 by 800 in a
    // viewport of 800 by 600 gives 0.5 and 0.75, so 0.5.
    double m = std::min({s.width() / d.width(), s.height() / d.height(), 1.0, maximumZoom});
    // The lower limit wins over fitting; the diagram is then larger than the view, which shows its
    // top-left part.
    m = std::max(m, std::max(minimum, minimumZoom));
    m_zoom = m;
    updateDocumentSize();
    scrollToPoint(d.topLeft());
    viewport()->update();
    rebuildAccessibleCards();
}

void DiagramCanvas::showOverview() {
    const QRectF b = m_painter.bounds();
    if (b.isNull()) {
        return;
    }
    const QRectF d = b.translated(margin, margin).adjusted(-40, -40, 40, 40);
    const QSizeF s = viewport()->size();
    const double r = std::min(s.width() / d.width(), s.height() / d.height());
    // An area 1000 wide in 800 pixels is just 0.8 and is fitted; one 1600 wide would need 0.5 and
    // is shown at full size. The ratio may exceed 1 here, as zoomToFit() caps it.
    if (r >= 0.8) {
        zoomToFit(minimumZoom);
        return;
    }
    // Shrinking below 80 % makes cards unreadable: show full size from the top-left instead.
    m_zoom = 1;
    updateDocumentSize();
    scrollToPoint(d.topLeft());
    viewport()->update();
    rebuildAccessibleCards();
}

// Scrolls the table's card to the middle of the view and keeps the zoom; a table without a frame
// is ignored.
void DiagramCanvas::reveal(OID oid) {
    const auto f = m_model.frame(oid);
    if (!f) {
        return;
    }
    const QRectF r = f->translated(margin, margin);
    const QSizeF visible = visibleRect().size();
    scrollToPoint(r.center() - QPointF(visible.width() / 2, visible.height() / 2));
}

std::optional<OID> DiagramCanvas::table(QPointF documentPoint) const {
    return m_painter.table(documentPoint);
}

// ---- Drawing ----

void DiagramCanvas::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The scroll offset is in pixels, so it is applied ahead of the scale: a document point p is
    // drawn at p * zoom - scroll value.
    painter.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    painter.scale(m_zoom, m_zoom);
    const QTransform toDocument = painter.transform().inverted();
    const DiagramPainter::Viewport view{
        m_zoom, QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value()),
        viewport()->size(), viewport()->devicePixelRatioF()};
    // A pan uncovers a strip along one side or two: each is drawn alone, as the two together
    // span the whole view. The painter is clipped to the region already.
    const QRegion& region = event->region();
    // Dragging the view diagonally by 10 and 6 pixels uncovers a column 10 wide and a row 6 high.
    // A region in more than four pieces is drawn once as its bounding rectangle, rather than
    // walking the diagram for each piece.
    const bool apart = region.rectCount() > 1 && region.rectCount() <= 4;
    for (const QRect& part : apart ? region : QRegion(event->rect())) {
        m_painter.draw(painter, toDocument.mapRect(QRectF(part)), {palette(), false, view});
    }
}

std::optional<QByteArray> DiagramCanvas::render(bool pdf) {
    return renderWork(pdf)();
}

DiagramModel::RenderWork DiagramCanvas::renderWork(bool pdf) const {
    // The palette and pixel ratio are read now, from the widget, and not when the returned work
    // runs.
    return m_painter.renderWork(pdf, palette(), devicePixelRatioF());
}

// ---- Events ----

void DiagramCanvas::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The visible size counts in the document's size and in the scroll ranges, so both are worked
    // out again.
    updateDocumentSize();
    rebuildAccessibleCards();
}

void DiagramCanvas::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    // Only the first showing picks a zoom; when the canvas is hidden and shown again it keeps its
    // zoom and scroll position.
    if (!m_shownOnce) {
        m_shownOnce = true;
        QPointer<DiagramCanvas> self(this);
        // Put off by one turn so that the viewport can get its laid-out size, on which the
        // overview depends. Requests follow the overview, which would otherwise undo them.
        QTimer::singleShot(0, this, [self] {
            if (self) {
                self->showOverview();
                self->takeRequests();
            }
        });
    }
}

void DiagramCanvas::scrollContentsBy(int dx, int dy) {
    // What stays in view moves with the pixels already drawn; only the strip uncovered is
    // painted, so that a pan's step does not draw a whole view again.
    viewport()->scroll(dx, dy);
    // The cards' places on screen have changed although nothing in the model has.
    rebuildAccessibleCards();
}

void DiagramCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        press(event, 1);
    } else {
        QAbstractScrollArea::mousePressEvent(event);
    }
}

// Qt sends a plain press and release before this event, so the card is already selected by the
// first click.
void DiagramCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        press(event, 2);
    } else {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
    }
}

// Shared by single and double clicks: a card is selected and then dragged or opened, while empty
// space clears the selection and starts a pan.
void DiagramCanvas::press(QMouseEvent* event, int clicks) {
    setFocus(Qt::MouseFocusReason);
    const QPointF p = toDocument(event->position());
    const auto oid = table(p);
    if (!oid) {
        m_model.setSelection(std::nullopt);
        m_panning = event->globalPosition();
        return;
    }
    m_model.setSelection(oid);
    if (clicks == 2) {
        if (const auto* t = m_model.graph().table(*oid)) {
            if (m_model.openTable) {
                m_model.openTable(*t, false);
            }
        }
        // The button is still down after a double click; without a drag, the moves that follow
        // leave the opened card where it is.
        m_dragging.reset();
        return;
    }
    // The grab is the pointer's distance from the card's corner, in the model's coordinates, so
    // the card does not jump under the pointer: a card at 200 taken at 230 keeps a distance of 30.
    m_dragging = Drag{*oid, p - QPointF(margin, margin) - m_model.positions().value(*oid)};
}

void DiagramCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging) {
        const QPointF p = toDocument(event->position());
        // Positions lie on a grid of 4 points: 231 becomes 232.
        auto snap = [](double v) { return std::round(v / 4) * 4; };
        const double x = snap(p.x() - margin - m_dragging->grab.x());
        const double y = snap(p.y() - margin - m_dragging->grab.y());
        // Set only around move(), whose positionsChanged signal reads it to limit the repaint to
        // this card's surroundings.
        m_moving = m_dragging->oid;
        m_model.move(m_dragging->oid, QPointF(x, y));
        m_moving.reset();
        // Out of the visible area: scroll towards the pointer.
        const QPoint v = event->position().toPoint();
        const QRect area = viewport()->rect();
        auto* h = horizontalScrollBar();
        auto* vbar = verticalScrollBar();
        // Scrolls by as far as the pointer is outside: 15 pixels past the left edge scroll back by
        // 15. Only move events get here, so a pointer held still outside does not go on scrolling.
        if (v.x() < area.left()) {
            h->setValue(h->value() + v.x() - area.left());
        } else if (v.x() > area.right()) {
            h->setValue(h->value() + v.x() - area.right());
        }
        if (v.y() < area.top()) {
            vbar->setValue(vbar->value() + v.y() - area.top());
        } else if (v.y() > area.bottom()) {
            vbar->setValue(vbar->value() + v.y() - area.bottom());
        }
        return;
    }
    if (m_panning) {
        // Global coordinates do not depend on the scrolling content. The delta is in pixels: 30 at
        // zoom 2 shift the view by 15 points.
        const QPointF now = event->globalPosition();
        const QPointF delta = now - *m_panning;
        const QRectF visible = visibleRect();
        scrollToPoint(
            QPointF(visible.left() - delta.x() / m_zoom, visible.top() - delta.y() / m_zoom));
        // Moves on even when the view is stopped at an edge, so that turning back scrolls at once.
        m_panning = now;
        // Changed on the first move and not on the press, so a plain click on empty space keeps
        // the arrow.
        viewport()->setCursor(Qt::ClosedHandCursor);
    }
}

void DiagramCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    // Positions are saved once the button is released, also after a click that moved nothing.
    if (m_dragging) {
        m_model.savePositions();
    }
    if (m_panning) {
        viewport()->setCursor(Qt::ArrowCursor);
    }
    m_dragging.reset();
    m_panning.reset();
}

void DiagramCanvas::contextMenuEvent(QContextMenuEvent* event) {
    const auto oid = table(toDocument(event->pos()));
    if (!oid) {
        return;
    }
    const auto* found = m_model.graph().table(*oid);
    if (!found) {
        return;
    }
    // A copy, because popup() returns at once and the actions run later, when the graph may have
    // been replaced. The model is captured by address and has to outlive the menu.
    const DiagramGraph::Table t = *found;
    m_model.setSelection(oid);
    ClosureMenu menu;
    DiagramModel* model = &m_model;
    menu.addItem(QStringLiteral("Open ") + t.name, QString(), [model, t] {
        if (model->openTable) {
            model->openTable(t, false);
        }
    });
    // Other kinds of relation get no structure entry, only opening and copying.
    if (RelationKinds::isTable(t.kind) || t.kind == RelationKind::view ||
        t.kind == RelationKind::materializedView) {
        menu.addItem(QStringLiteral("Show Structure"), QString(), [model, t] {
            if (model->openTable) {
                model->openTable(t, true);
            }
        });
    }
    menu.addSeparator();
    menu.addItem(QStringLiteral("Copy Name"), QString(), [t] { copyQualifiedName(t); });
    // The menu leaves its local builder here, and from then on it deletes itself when it closes.
    QMenu* popup = menu.take();
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->popup(event->globalPos());
}

void DiagramCanvas::copyQualifiedName(const DiagramGraph::Table& t) {
    // The same quoted form that DiagramBuild uses as a table's key in the stored positions.
    QApplication::clipboard()->setText(SQLQuote::postgresQualifiedName(t.schema, t.name));
}

void DiagramCanvas::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Does what a double click does, for the selected table; the key is used up even when
        // nothing is selected.
        if (const auto s = m_model.selection()) {
            if (const auto* t = m_model.graph().table(*s); t && m_model.openTable) {
                m_model.openTable(*t, false);
            }
        }
        return;
    case Qt::Key_Escape:
        m_model.setSelection(std::nullopt);
        return;
    default:
        // Arrow and page keys are left to the scroll area, which scrolls with them.
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void DiagramCanvas::wheelEvent(QWheelEvent* event) {
    // Ctrl and the wheel stand in for the trackpad's pinch, which magnifies about the pointer.
    if (event->modifiers() & Qt::ControlModifier) {
        // A wheel notch is 120 units; finer devices send parts of one, so 60 units zoom by the
        // square root of 1.1, about 1.05.
        const double steps = event->angleDelta().y() / 120.0;
        if (steps != 0) {
            // Must be read with the old zoom: it is the document point that has to stay under the
            // pointer.
            const QPointF at = toDocument(event->position());
            const double zoom = std::clamp(m_zoom * std::pow(1.1, steps), minimumZoom, maximumZoom);
            m_zoom = zoom;
            updateDocumentSize();
            // With the pointer at pixel 200, no scrolling and a step from 1 to 1.1, the new left
            // edge is 200 - 181.8 = 18.2 points, a scroll value of 20. Point 200 is then drawn at
            // 220 - 20, again under the pointer.
            scrollToPoint(at - event->position() / m_zoom);
            viewport()->update();
            rebuildAccessibleCards();
        }
        // Accepted even without a vertical step, so that Ctrl with a sideways wheel does not
        // scroll.
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

} // namespace velto
