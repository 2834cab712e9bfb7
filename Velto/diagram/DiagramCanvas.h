#pragma once

// The surface a diagram tab draws on: a scroll area whose viewport its DiagramPainter draws
// under the canvas's zoom (0.1 to 2.5), culled against the dirty area. The canvas keeps the
// zoom and the scroll position and turns clicks, drags, keys and the wheel into the model's
// operations; it keeps no diagram data, and every change goes back through the model. It
// renders the diagram for the model's export, and gives screen readers one element per card
// (DiagramCanvasAccessible.cpp).

#include "Velto/diagram/DiagramModel.h"
#include "Velto/diagram/DiagramPainter.h"

#include <QAbstractScrollArea>

#include <optional>

class QAccessibleInterface;

namespace velto {

class DiagramCanvas : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr double margin = DiagramPainter::margin;
    static constexpr double minimumZoom = 0.1;
    static constexpr double maximumZoom = 2.5;

    /// One accessible element per card, in the graph's table order.
    struct AccessibleCard {
        OID oid = 0;
        QString label;
        QRectF rect; ///< document coordinates
    };

    /// Installs the model's render hook; the overview zoom follows once the view is shown.
    explicit DiagramCanvas(DiagramModel& model, QWidget* parent = nullptr);
    ~DiagramCanvas() override;

    DiagramModel& model() const { return m_model; }
    double zoom() const { return m_zoom; }
    /// The visible part of the document, in document coordinates.
    QRectF visibleRect() const;
    /// The document's size: the diagram plus margins, at least the visible size.
    QSizeF documentSize() const;

    void applyZoom(DiagramModel::ZoomRequest request);
    void showOverview();
    void zoomToFit(double minimum);
    /// Centres a card at the current zoom; selection and zoom stay.
    void reveal(OID oid);
    void setZoom(double zoom, QPointF centre);
    /// Scrolls so that the point is the top-left corner of the visible part.
    void scrollToPoint(QPointF point);

    /// The card under a document point: the selected card first, then the graph's order.
    std::optional<OID> table(QPointF documentPoint) const;
    /// The whole diagram without grid, selection or find marks, in the canvas's palette;
    /// none when nothing is drawn. Draws here: renderWork()'s work, run at once.
    std::optional<QByteArray> render(bool pdf);
    /// The same as work for the pool, over the diagram as it is now: the model's render hook.
    DiagramModel::RenderWork renderWork(bool pdf) const;

    /// Current at every read: rebuilt on demand after any update.
    const QList<AccessibleCard>& accessibleCards() const;
    void rebuildAccessibleCards();
    /// The accessible label of a table ("Table orders, 3 columns; references customers").
    QString accessibilityLabel(const DiagramGraph::Table& table) const;
    /// The interface of card `index`, made once per index and owned by the accessibility
    /// registry until the canvas goes.
    QAccessibleInterface* cardInterface(int index);
    /// Document rectangle to global screen coordinates.
    QRect screenRect(const QRectF& documentRect) const;

    /// Writes the PostgreSQL-quoted schema.name on the clipboard, whatever the engine.
    static void copyQualifiedName(const DiagramGraph::Table& table);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void refresh(); // the model changed
    void updateDocumentSize();
    void takeRequests();
    QPointF toDocument(QPointF viewportPoint) const;
    void press(QMouseEvent* event, int clicks);
    void buildAccessibleCards();

    DiagramModel& m_model;
    DiagramPainter m_painter;
    double m_zoom = 1;
    QSizeF m_documentSize;
    struct Drag {
        OID oid = 0;
        QPointF grab;
    };
    std::optional<Drag> m_dragging;
    std::optional<QPointF> m_panning; ///< last pointer position, global coordinates
    bool m_shownOnce = false;
    std::optional<OID> m_moving; ///< the card whose drag step the model is applying
    QRectF m_movedArea;          ///< document area the last drag step changed; null for all

    QList<AccessibleCard> m_accessibleCards;
    bool m_accessibleCardsStale = true;
    QList<unsigned> m_cardInterfaceIDs;
};

} // namespace velto
