#pragma once

// Draws a diagram: the dot grid, every edge with its crow's-foot ends, and the cards with
// their shadows, under any transform and culled against the dirty area; and renders the whole
// diagram as PNG or PDF data. It holds no widget and no diagram data: everything is read from
// the model at draw time, the colours from the palette each pass brings. Document coordinates
// are diagram coordinates shifted by a 120-point margin. An export's painter reads a Scene
// instead, the model's data shared at one moment, and may draw on any thread.
//
// It keeps what a paint would otherwise redo: card frames and edge boxes by graph index, each
// card's shadow and symbols, and for a viewport (the canvas's visible part at its zoom) the
// edges that do not touch the selection as one image and each card as an image of its own.
// A painter over a model is the main thread's only.

#include "Velto/diagram/DiagramGeometry.h"
#include "Velto/diagram/DiagramModel.h"

#include <QBrush>
#include <QCache>
#include <QImage>
#include <QPainter>
#include <QPalette>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPainter;
class QPainterPath;

namespace velto {

class DiagramPainter {
public:
    static constexpr double margin = DiagramGeometry::margin;
    /// The smallest an export draws the diagram: a card then still stands a dozen pixels
    /// or points. Below it the picture would hold no table one could tell apart.
    static constexpr double smallestExportScale = 1.0 / 16;

    /// The visible part of a scrolled, zoomed surface: what the caches of a pass are made for.
    struct Viewport {
        double zoom = 1;
        QPoint scroll; ///< device-independent pixels of the zoomed document
        QSize size;
        qreal ratio = 1; ///< device pixels per pixel
        /// The visible part in document coordinates.
        QRectF visibleRect() const;
    };

    /// One draw's settings.
    struct Pass {
        QPalette palette;
        /// The export's look: no dot grid, selection, find marks or dimming.
        bool plain = false;
        /// Set when painting a viewport: the edge layer and card images are made for it.
        std::optional<Viewport> viewport;
    };

    /// What an export draws: the model's graph, cards and positions, shared copies taken at
    /// one moment, and the geometry made for them if there was one.
    struct Scene {
        DiagramGraph graph;
        QList<DiagramCard> cards;
        QHash<OID, QPointF> positions;
        std::shared_ptr<const DiagramGeometry> geometry; ///< none: made on first use
    };

    explicit DiagramPainter(const DiagramModel& model);
    /// Over a scene: nothing is selected or found. Draws on any thread once prepareSymbols()
    /// has run on the main thread.
    explicit DiagramPainter(Scene scene);
    ~DiagramPainter();

    /// Draws the part `dirty` of the document (document coordinates) with the painter, whose
    /// transform maps document coordinates to its device.
    void draw(QPainter& painter, const QRectF& dirty, const Pass& pass);
    /// The whole diagram with the export's look, at `ratio` device pixels per point for PNG
    /// and one PDF point per diagram point, smaller where the format's limits ask for it;
    /// none when nothing is drawn or writing failed. Throws DiagramExportRefusal when the
    /// picture would have to be drawn so small that nothing in it could be read.
    std::optional<QByteArray> render(bool pdf, const QPalette& palette, qreal ratio);
    /// render() of what is drawn now, as work for any thread: a painter over a Scene of this
    /// one's data with its symbols made here. Costs the main thread no drawing.
    std::function<std::optional<QByteArray>()> renderWork(bool pdf, const QPalette& palette,
                                                          qreal ratio) const;
    /// Makes every symbol a card may show, here; afterwards a symbol not made draws nothing,
    /// so that no other thread touches the icon cache.
    void prepareSymbols(const QPalette& palette);

    /// The card under a document point: the selected card first, then the graph's order.
    std::optional<OID> table(QPointF documentPoint) const;
    /// As DiagramModel::bounds(), from the kept frames.
    QRectF bounds() const;

    /// The graph or the cards changed: frames, edges and every image are made again.
    void graphChanged();
    /// The positions changed; `moving` is the card a drag step moved, if that was all. Gives
    /// the document area the step changed, or the null rectangle when anything may have.
    QRectF positionsChanged(std::optional<OID> moving);

private:
    // What is drawn: the model's, or the scene's.
    const DiagramGraph& graph() const;
    const QList<DiagramCard>& cards() const;
    std::optional<OID> selection() const;
    const DiagramCard* card(OID oid) const;
    /// Position plus card size, as DiagramModel::frame().
    std::optional<QRectF> frame(OID oid) const;

    // Card frames and edge culling boxes by graph index, so that a paint or a drag step
    // does not look every card and edge up in the model's hashes: the model's build made them
    // beside the layout, or they are made on demand after any change but a drag step, which
    // redoes only the dragged card and its edges in a copy of its own.
    const DiagramGeometry& geometry() const;
    int tableIndex(OID oid) const;
    /// The card of the graph's table at `index`, or none.
    const DiagramCard* cardAt(int index) const;
    QRectF cardArea(int table) const;

    /// Fills `dirty` with the window colour and its dots; false, drawing nothing, where the
    /// dots are too close to show.
    bool drawGrid(QPainter& painter, const QRectF& dirty, const QPalette& palette);
    /// Draws one edge unless it plainly misses `dirty` (document coordinates).
    void drawEdge(QPainter& painter, const DiagramGraph::Edge& edge, std::optional<OID> selection,
                  const QRectF& dirty, const QPalette& palette) const;
    /// Makes the edge layer again unless it is current; touches nothing but the layer and its
    /// mask once the geometry is made, so that it may run beside updateBlockLayer().
    void updateEdgeLayer(std::optional<OID> selection, const Pass& pass);
    void drawEdgeLayer(QPainter& painter, std::optional<OID> selection, const Pass& pass);
    /// Whether the edge layer serves a paint of `dirty`: it is current, or the paint covers
    /// half the view or more and it pays to make it again.
    bool edgeLayerFits(std::optional<OID> selection, const QRectF& dirty, const Pass& pass) const;
    /// `shadow` the card's, made beforehand; none: from the cache, made there if need be.
    void drawCard(QPainter& painter, const DiagramCard& card, bool selected, bool matched,
                  bool dimmed, const QRectF& rect, const QPalette& palette,
                  const QImage* shadow = nullptr);
    /// A card too small to read: its shape and bands, no text.
    void drawBlock(QPainter& painter, const DiagramCard& card, bool selected, bool matched,
                   bool dimmed, const QRectF& rect, const QPalette& palette);
    /// The blocks of every card but the selected one, made once for the visible area.
    void updateBlockLayer(std::optional<OID> selection, const QSet<OID>& related,
                          const QSet<OID>& matches, const Pass& pass);
    /// The blocks of every card but the selected one, drawn once for the visible area.
    void drawBlockLayer(QPainter& painter, std::optional<OID> selection, const QSet<OID>& related,
                        const QSet<OID>& matches, const Pass& pass);
    /// drawCard through the card's image at the viewport's zoom, made on first use.
    void drawCachedCard(QPainter& painter, const DiagramCard& card, bool selected, bool matched,
                        bool dimmed, const QRectF& rect, const Pass& pass);
    const QImage& shadow(QSize size, bool selected);
    static QString shadowKey(QSize size, bool selected);
    /// A card's blurred shadow; touches nothing else, on any thread.
    static QImage makeShadow(QSize size, bool selected);
    /// What a card image is made for.
    struct WantedCard {
        const DiagramCard* card = nullptr;
        QRectF rect; ///< document coordinates
        bool selected = false;
        bool matched = false;
        bool dimmed = false;
    };
    struct CardImage;
    /// Drops every card image when the look of the pass is not theirs.
    void takeCardLook(const Pass& pass);
    /// The image drawCachedCard copies; with `shadow` given and the symbols fixed it reads
    /// nothing that changes, so that many are made at once on the pool.
    std::unique_ptr<CardImage> makeCardImage(const WantedCard& wanted, const Pass& pass,
                                             QPainter::RenderHints hints, const QImage* shadow);
    /// Makes the images of `wanted` that the cache lacks, on this thread and the pool at once.
    void makeCardImages(std::vector<WantedCard> wanted, const Pass& pass,
                        QPainter::RenderHints hints);
    /// Makes every symbol a card may show for the palette, here.
    void warmSymbols(const QPalette& palette);
    QImage symbol(const QString& name, const QColor& color, const QPalette& palette);

    const DiagramModel* m_model = nullptr; ///< none over a scene
    std::unique_ptr<const Scene> m_scene;  ///< none over a model
    mutable std::shared_ptr<const DiagramGeometry> m_geometry;
    mutable bool m_geometryStale = true;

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
    EdgeLayerKey edgeLayerKey(std::optional<OID> selection, const Pass& pass) const;
    QImage m_edgeLayer;
    EdgeLayerKey m_edgeLayerKey;
    qint64 m_edgeGeneration = 0; ///< bumped by every change of geometry but a drag step
    // Below a legible size, the cards but the selected one as blocks for the visible area,
    // kept like the edge layer; find marks and the colour of the borders are in the key.
    struct BlockLayerKey {
        EdgeLayerKey view; ///< its generation counts moves of cards but the selected one
        qint64 cards = -1;
        QRgb mid = 0;
        QList<OID> matches;
        bool operator==(const BlockLayerKey&) const = default;
    };
    QImage m_blockLayer;
    BlockLayerKey m_blockLayerKey;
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
        bool shows(const WantedCard& wanted) const;
        QImage image;
        QPointF origin; ///< the card's top-left corner inside the image, device pixels
        bool selected = false;
        bool matched = false;
        bool dimmed = false;
    };
    QCache<OID, CardImage> m_cardImages;
    CardLook m_cardLook;
    qint64 m_cardGeneration = 0; ///< bumped when the graph or the cards change
    QCache<QString, QImage> m_shadows;
    QHash<QString, QImage> m_symbols;
    bool m_symbolsFixed = false; ///< prepareSymbols() ran: no more are made
    QBrush m_gridBrush;
    QColor m_gridColor;
    QColor m_gridWindow;
    double m_gridScale = 0; ///< tile pixels per document point
};

} // namespace velto
