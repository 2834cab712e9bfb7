#pragma once

// The surface a diagram tab draws on: a scroll area whose viewport paints every card, edge
// and the dot grid itself under its own zoom (0.1 to 2.5), culled against the dirty area.
// Document coordinates are diagram coordinates shifted by a 120-point margin. It keeps no
// diagram data: everything is read from the model at draw time, and every change goes back
// through the model. It also renders the diagram as PNG or PDF data, and gives screen
// readers one element per card.

#include "Velto/diagram/DiagramModel.h"

#include <QAbstractScrollArea>
#include <QBrush>
#include <QCache>
#include <QImage>
#include <QPixmap>
#include <QPointer>

#include <array>
#include <optional>
#include <vector>

class QAccessibleInterface;

namespace velto {

class DiagramCanvas : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr double margin = 120;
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
    /// The whole diagram without grid, selection or find marks; none when nothing is drawn.
    std::optional<QByteArray> render(bool pdf);
    /// Draws the part `dirty` of the document (document coordinates) with the painter.
    void draw(QPainter& painter, const QRectF& dirty);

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
    void drawGrid(QPainter& painter, const QRectF& dirty);
    /// Draws one edge unless it plainly misses `dirty` (document coordinates).
    void drawEdge(QPainter& painter, const DiagramGraph::Edge& edge, std::optional<OID> selection,
                  const QRectF& dirty) const;
    void drawCard(QPainter& painter, const DiagramCard& card, bool selected, bool matched,
                  bool dimmed, const QRectF& rect);
    /// drawCard through the card's image at the current zoom, made on first use.
    void drawCachedCard(QPainter& painter, const DiagramCard& card, bool selected, bool matched,
                        bool dimmed, const QRectF& rect);
    std::optional<double> anchorOffset(const DiagramCard& card, qint16 number) const;
    const QImage& shadow(QSize size, bool selected);
    QPixmap symbol(const QString& name, const QColor& color);
    void press(QMouseEvent* event, int clicks);

    DiagramModel& m_model;
    double m_zoom = 1;
    QSizeF m_documentSize;
    struct Drag {
        OID oid = 0;
        QPointF grab;
    };
    std::optional<Drag> m_dragging;
    std::optional<QPointF> m_panning; ///< last pointer position, global coordinates
    bool m_plain = false;
    bool m_shownOnce = false;
    void buildAccessibleCards();

    // Card frames and edge culling boxes by graph index, so that a paint or a drag step
    // does not look every card and edge up in the model's hashes. Rebuilt on demand after
    // any change but a drag step, which redoes only the dragged card and its edges.
    struct Geometry {
        std::vector<QRectF> frames;            ///< the model's frame(); null without one
        std::vector<int> edgeFrom;             ///< table index, -1 when the edge is not drawn
        std::vector<int> edgeTo;               ///< table index, -1 when the edge is not drawn
        std::vector<QRectF> edgeBoxes;         ///< the area an edge may touch; null if not drawn
        std::vector<std::vector<int>> edgesOf; ///< edge indexes touching each table
        QRectF bounds;                         ///< as DiagramModel::bounds()
    };
    const Geometry& geometry() const;
    int tableIndex(OID oid) const;
    void placeEdge(int edge) const;
    void updateBounds() const;
    QRectF cardArea(int table) const;
    void positionsMoved();
    mutable Geometry m_geometry;
    mutable bool m_geometryStale = true;
    std::optional<OID> m_moving; ///< the card whose drag step the model is applying
    QRectF m_movedArea;          ///< document area the last drag step changed; null for all

    // The edges that do not touch the selection, drawn once for the visible area: a drag
    // step moves the selected card only, so every frame of a drag reuses them.
    struct EdgeLayerKey {
        double zoom = 0;
        QPoint scroll;
        QSize size;
        qreal ratio = 0;
        std::optional<OID> selection;
        qint64 generation = -1;
        QRgb text = 0;
        QRgb highlight = 0;
        QRgb base = 0;
        bool operator==(const EdgeLayerKey&) const = default;
    };
    void drawEdgeLayer(QPainter& painter, std::optional<OID> selection);
    QImage m_edgeLayer;
    EdgeLayerKey m_edgeLayerKey;
    qint64 m_edgeGeneration = 0; ///< bumped by every change of geometry but a drag step
    bool m_painting = false;     ///< draw() runs for the viewport, not an export
    // Each card as drawCard paints it, shadow included, at the viewport's zoom and pixel
    // ratio: a drag step then copies images instead of laying out hundreds of lines of text.
    // An image does not depend on where the card stands; anything else that changes its
    // look is in the key or drops every image.
    struct CardLook {
        double zoom = 0;
        qreal ratio = 0;
        qint64 generation = -1;
        std::array<QRgb, 5> colours{};
        bool operator==(const CardLook&) const = default;
    };
    struct CardImage {
        QImage image;
        QPointF origin; ///< the card's top-left corner inside the image, device pixels
        bool selected = false;
        bool matched = false;
        bool dimmed = false;
    };
    QCache<OID, CardImage> m_cardImages;
    CardLook m_cardLook;
    qint64 m_cardGeneration = 0; ///< bumped when the graph or the cards change
    QList<AccessibleCard> m_accessibleCards;
    bool m_accessibleCardsStale = true;
    QList<unsigned> m_cardInterfaceIDs;
    QCache<QString, QImage> m_shadows;
    QHash<QString, QPixmap> m_symbols;
    QBrush m_gridBrush;
    QColor m_gridColor;
    double m_gridScale = 0; ///< tile pixels per document point
};

} // namespace velto
