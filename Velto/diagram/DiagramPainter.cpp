#include "Velto/diagram/DiagramPainter.h"

#include "VeltoCore/catalog/OffMainThread.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QBuffer>
#include <QLocale>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace velto {

namespace {

constexpr double gridStep = 24;
// Below half size the card fonts are under six device pixels, too small to read: cards are
// drawn as blocks, with no text to shape, and the view's blocks are kept as one image.
constexpr double legibleScale = 0.5;

// QRectF::intersects for rectangles of positive size, inline: a paint asks it of every card
// and edge.
bool overlaps(const QRectF& a, const QRectF& b) {
    return a.left() < b.right() && b.left() < a.right() && a.top() < b.bottom() &&
           b.top() < a.bottom();
}

struct Look {
    const char* symbol;
    QColor tint;
};

Look lookOf(RelationKind kind, const QColor& accent) {
    switch (kind) {
    case RelationKind::table:
        return {"tablecells", accent};
    case RelationKind::partitionedTable:
        return {"square.split.2x2", accent};
    case RelationKind::view:
        return {"eye", Palette::purple()};
    case RelationKind::materializedView:
        return {"square.stack.3d.up", Palette::teal()};
    case RelationKind::foreignTable:
        return {"globe", Palette::orange()};
    case RelationKind::sequence:
        return {"number", accent};
    }
    return {"tablecells", accent};
}

// Three box passes approximate a Gaussian; only the alpha is blurred (the shadow is black).
void boxBlur(std::vector<float>& alpha, int width, int height, int radius) {
    if (radius < 1) {
        return;
    }
    std::vector<float> tmp(alpha.size());
    const float scale = 1.0f / float(2 * radius + 1);
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < height; ++y) {
            float sum = 0;
            for (int x = -radius; x <= radius; ++x) {
                sum += alpha[size_t(y * width + std::clamp(x, 0, width - 1))];
            }
            for (int x = 0; x < width; ++x) {
                tmp[size_t(y * width + x)] = sum * scale;
                sum += alpha[size_t(y * width + std::min(x + radius + 1, width - 1))];
                sum -= alpha[size_t(y * width + std::max(x - radius, 0))];
            }
        }
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (int y = -radius; y <= radius; ++y) {
                sum += tmp[size_t(std::clamp(y, 0, height - 1) * width + x)];
            }
            for (int y = 0; y < height; ++y) {
                alpha[size_t(y * width + x)] = sum * scale;
                sum += tmp[size_t(std::min(y + radius + 1, height - 1) * width + x)];
                sum -= tmp[size_t(std::max(y - radius, 0) * width + x)];
            }
        }
    }
}

// A one-pixel pen as faint as a `width` pen's coverage at `scale` device pixels per point.
QPen hairline(const QColor& colour, double width, double scale) {
    QPen pen(Palette::withAlpha(colour, colour.alphaF() * std::clamp(width * scale, 0.3, 1.0)), 0);
    pen.setCosmetic(true);
    return pen;
}

// Far out a layer's edges are thousands of faint hairlines, many of them across the whole
// view: QPainter blends them at several times a frame's budget. They are rasterised here
// instead as coverage counted in the cleared layer's own pixels, each step of a line shared
// between the two pixels it passes between, and each count is then turned into the lines'
// colour in place: no second buffer of a view's size is touched. Curves are flattened here
// too, in device pixels, with no path to build.
class Hairlines {
public:
    /// `layer` is transparent: every pixel is a zero count.
    explicit Hairlines(QImage& layer)
        : m_w(layer.width()), m_h(layer.height()),
          m_stride(size_t(layer.bytesPerLine()) / sizeof(quint32)),
          m_mask(reinterpret_cast<quint32*>(layer.bits())) {}

    void segment(QPointF a, QPointF b) {
        const bool steep = std::abs(b.y() - a.y()) > std::abs(b.x() - a.x());
        if (steep) {
            a = a.transposed();
            b = b.transposed();
        }
        if (a.x() > b.x()) {
            std::swap(a, b);
        }
        const double span = b.x() - a.x();
        const double slope = span > 1e-9 ? (b.y() - a.y()) / span : 0;
        const int limit = steep ? m_h : m_w;
        const int across = steep ? m_w : m_h;
        const int first = std::max(0, int(std::ceil(a.x() - 0.5)));
        const int last = std::min(limit - 1, int(std::floor(b.x() - 0.5)));
        if (first > last) {
            return;
        }
        // Each step lands on rows `row` and `row + 1` of the minor axis, in 16.16 fixed point.
        const double yFirst = a.y() + (first + 0.5 - a.x()) * slope - 0.5;
        const qint64 y0 = qint64(std::floor(yFirst * 65536));
        const qint64 step = qint64(std::llround(slope * 65536));
        // Rows the two ends reach, for the rows write() has to look at.
        const int rowFirst = int(y0 >> 16);
        const int rowLast = int((y0 + step * (last - first)) >> 16);
        if (steep) {
            m_top = std::min(m_top, first);
            m_bottom = std::max(m_bottom, last);
            steps<true>(first, last, y0, step, across);
        } else {
            m_top = std::min(m_top, std::max(0, std::min(rowFirst, rowLast)));
            m_bottom = std::max(m_bottom, std::min(across - 1, std::max(rowFirst, rowLast) + 1));
            steps<false>(first, last, y0, step, across);
        }
    }

    template <bool steep>
    void steps(int first, int last, qint64 y, qint64 step, int across) {
        const size_t stride = m_stride;
        quint32* mask = m_mask;
        for (int x = first; x <= last; ++x, y += step) {
            const int row = int(y >> 16);
            const int f = int((y >> 10) & 63);
            quint32* at = steep ? mask + size_t(x) * stride + size_t(row)
                                : mask + ptrdiff_t(row) * ptrdiff_t(stride) + x;
            if (row >= 0 && row < across) {
                add(at, 64 - f);
            }
            if (row + 1 >= 0 && row + 1 < across) {
                add(at + (steep ? 1 : stride), f);
            }
        }
    }

    /// A cubic in device pixels, as straight steps.
    void cubic(QPointF p0, QPointF p1, QPointF p2, QPointF p3) {
        const double left = std::min({p0.x(), p1.x(), p2.x(), p3.x()});
        const double right = std::max({p0.x(), p1.x(), p2.x(), p3.x()});
        const double top = std::min({p0.y(), p1.y(), p2.y(), p3.y()});
        const double bottom = std::max({p0.y(), p1.y(), p2.y(), p3.y()});
        if (right < -1 || left > m_w + 1 || bottom < -1 || top > m_h + 1) {
            return;
        }
        // A uniform step of 1/n strays at most 3/4 of the second differences' size / n²: half
        // a pixel, as QPainter flattens.
        const QPointF dd1 = p0 - 2 * p1 + p2;
        const QPointF dd2 = p1 - 2 * p2 + p3;
        const double dd = std::max(std::hypot(dd1.x(), dd1.y()), std::hypot(dd2.x(), dd2.y()));
        const int n = std::clamp(int(std::ceil(std::sqrt(0.75 * dd / 0.5))), 1, 256);
        QPointF previous = p0;
        for (int i = 1; i <= n; ++i) {
            const double t = double(i) / n;
            const double u = 1 - t;
            const QPointF next =
                u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
            segment(previous, next);
            previous = next;
        }
    }

    /// Turns the counts into `colour`.
    void write(const QColor& colour) {
        if (m_bottom < m_top) {
            return;
        }
        // Overlapping lines darken as source-over would: 1 - (1 - a)^n, from a table by the
        // coverage's 64ths up to where it is opaque.
        const double a = std::clamp(double(colour.alphaF()), 0.0, 0.999);
        const QRgb rgb = colour.rgb();
        std::vector<QRgb> shade;
        for (int n = 0;; ++n) {
            const int alpha = int(std::lround(255 * (1 - std::pow(1 - a, n / 64.0))));
            shade.push_back(qPremultiply(qRgba(qRed(rgb), qGreen(rgb), qBlue(rgb), alpha)));
            if (alpha >= 255 || n >= 65535) {
                break;
            }
        }
        const int most = int(shade.size()) - 1;
        for (int y = m_top; y <= m_bottom; ++y) {
            quint32* line = m_mask + size_t(y) * m_stride;
            for (int x = 0; x < m_w; ++x) {
                if (line[x]) {
                    line[x] = shade[size_t(std::min<quint32>(quint32(most), line[x]))];
                }
            }
        }
        m_top = m_h;
        m_bottom = -1;
    }

private:
    // Coverage in 64ths of a pixel; past a few hundred lines a pixel is opaque, and a count
    // cannot reach the top of 32 bits.
    static void add(quint32* m, int amount) { *m += quint32(amount); }

    int m_w = 0;
    int m_h = 0;
    size_t m_stride = 0;
    quint32* m_mask = nullptr;
    int m_top = std::numeric_limits<int>::max();
    int m_bottom = -1;
};

// A layer's image made again in the memory it had when its size stays: a new one of a
// whole view costs a frame's page faults.
void reuseLayer(QImage& layer, QSize size) {
    if (layer.size() != size || layer.format() != QImage::Format_ARGB32_Premultiplied) {
        layer = QImage(size, QImage::Format_ARGB32_Premultiplied);
    }
}

struct Cubic {
    QPointF p0, p1, p2, p3;
};

// Appends the pieces of `c` whose control hull comes near `near`, split in halves (the same
// curve, exactly) until a piece is small or wholly inside; adjacent pieces join up.
void appendNear(QPainterPath& out, const Cubic& c, const QRectF& near, double small, int depth) {
    const double left = std::min({c.p0.x(), c.p1.x(), c.p2.x(), c.p3.x()});
    const double right = std::max({c.p0.x(), c.p1.x(), c.p2.x(), c.p3.x()});
    const double top = std::min({c.p0.y(), c.p1.y(), c.p2.y(), c.p3.y()});
    const double bottom = std::max({c.p0.y(), c.p1.y(), c.p2.y(), c.p3.y()});
    // Grown by one so that a straight, flat piece still has an area to test.
    const QRectF hull = QRectF(left, top, right - left, bottom - top).adjusted(-1, -1, 1, 1);
    if (!hull.intersects(near)) {
        return;
    }
    if (depth >= 20 || near.contains(hull) || std::max(hull.width(), hull.height()) <= small) {
        if (out.isEmpty() || out.currentPosition() != c.p0) {
            out.moveTo(c.p0);
        }
        out.cubicTo(c.p1, c.p2, c.p3);
        return;
    }
    const QPointF q0 = (c.p0 + c.p1) / 2;
    const QPointF q1 = (c.p1 + c.p2) / 2;
    const QPointF q2 = (c.p2 + c.p3) / 2;
    const QPointF r0 = (q0 + q1) / 2;
    const QPointF r1 = (q1 + q2) / 2;
    const QPointF mid = (r0 + r1) / 2;
    appendNear(out, {c.p0, q0, r0, mid}, near, small, depth + 1);
    appendNear(out, {mid, r1, q2, c.p3}, near, small, depth + 1);
}

// Where an edge runs between its cards' frames (document coordinates): from the side of the
// referencing card facing the other to the referenced card's, level with the linked columns'
// rows. `d1` and `d2` are the directions the ends leave their cards in.
struct EdgeShape {
    Cubic curve;
    double d1 = 1;
    double d2 = 1;
};

EdgeShape edgeShape(const DiagramGraph::Edge& e, const QRectF& a, double offset1, const QRectF& b,
                    double offset2) {
    const double y1 = a.top() + offset1;
    const double y2 = b.top() + offset2;
    EdgeShape shape;
    double x1 = 0;
    double x2 = 0;
    if (e.from == e.to) {
        x1 = x2 = a.right();
        const double out = std::abs(y1 - y2) * 0.25 + 36;
        shape.curve = {{x1, y1}, {x1 + out, y1}, {x2 + out, y2}, {x2, y2}};
        return shape;
    }
    if (a.left() >= b.right()) {
        x1 = a.left();
        shape.d1 = -1;
        x2 = b.right();
        shape.d2 = 1;
    } else if (b.left() >= a.right()) {
        x1 = a.right();
        shape.d1 = 1;
        x2 = b.left();
        shape.d2 = -1;
    } else {
        x1 = a.right();
        x2 = b.right();
    }
    const double bend = std::max(50.0, std::abs(x2 - x1) * 0.5);
    shape.curve = {{x1, y1}, {x1 + shape.d1 * bend, y1}, {x2 + shape.d2 * bend, y2}, {x2, y2}};
    return shape;
}

} // namespace

QRectF DiagramPainter::Viewport::visibleRect() const {
    return QRectF(scroll.x() / zoom, scroll.y() / zoom, size.width() / zoom, size.height() / zoom);
}

DiagramPainter::DiagramPainter(const DiagramModel& model) : m_model(&model) {
    m_shadows.setMaxCost(48 * 1024 * 1024);
    m_cardImages.setMaxCost(96 * 1024 * 1024);
}

DiagramPainter::DiagramPainter(Scene scene)
    : m_scene(std::make_unique<const Scene>(std::move(scene))) {
    m_shadows.setMaxCost(48 * 1024 * 1024);
}

DiagramPainter::~DiagramPainter() = default;

const DiagramGraph& DiagramPainter::graph() const {
    return m_scene ? m_scene->graph : m_model->graph();
}

const QList<DiagramCard>& DiagramPainter::cards() const {
    return m_scene ? m_scene->cards : m_model->cards();
}

std::optional<OID> DiagramPainter::selection() const {
    return m_scene ? std::nullopt : m_model->selection();
}

const DiagramCard* DiagramPainter::card(OID oid) const {
    return cardAt(tableIndex(oid));
}

std::optional<QRectF> DiagramPainter::frame(OID oid) const {
    const auto& positions = m_scene ? m_scene->positions : m_model->positions();
    const auto p = positions.constFind(oid);
    const auto* c = card(oid);
    if (p == positions.constEnd() || !c) {
        return std::nullopt;
    }
    return QRectF(*p, c->size);
}

void DiagramPainter::graphChanged() {
    m_geometryStale = true;
    ++m_edgeGeneration;
    ++m_cardGeneration;
}

// ---- Geometry ----

std::optional<OID> DiagramPainter::table(QPointF p) const {
    const auto& frames = geometry().frames;
    auto hit = [&](int index) {
        return index >= 0 && !frames[size_t(index)].isNull() &&
               frames[size_t(index)].translated(margin, margin).contains(p);
    };
    if (const auto s = selection(); s && hit(tableIndex(*s))) {
        return s;
    }
    const auto& tables = graph().tables();
    for (qsizetype i = 0; i < tables.size(); ++i) {
        if (hit(int(i))) {
            return tables[i].oid;
        }
    }
    return std::nullopt;
}

QRectF DiagramPainter::bounds() const {
    return geometry().bounds;
}

const DiagramGeometry& DiagramPainter::geometry() const {
    if (m_geometryStale) {
        m_geometryStale = false;
        m_geometry = m_scene ? m_scene->geometry : m_model->builtGeometry();
        if (!m_geometry) {
            m_geometry = std::make_shared<DiagramGeometry>(DiagramGeometry::make(
                graph(), cards(), m_scene ? m_scene->positions : m_model->positions()));
        }
    }
    return *m_geometry;
}

const DiagramCard* DiagramPainter::cardAt(int index) const {
    const auto& cards = this->cards();
    const auto& tables = graph().tables();
    // Between a new graph and its cards the two lists may not match yet.
    if (index < 0 || index >= cards.size() || index >= tables.size() ||
        cards[index].table().oid != tables[index].oid) {
        return nullptr;
    }
    return &cards[index];
}

int DiagramPainter::tableIndex(OID oid) const {
    const auto* t = graph().table(oid);
    return t ? int(t - graph().tables().constData()) : -1;
}

QRectF DiagramPainter::cardArea(int table) const {
    const DiagramGeometry& g = *m_geometry;
    // The card with its shadow and selection ring, and every edge it ends.
    QRectF area = g.frames[size_t(table)].translated(margin, margin).adjusted(-30, -30, 30, 30);
    for (int e : g.edgesOf(table)) {
        area = area.united(g.edgeBoxes[size_t(e)]);
    }
    return area;
}

QRectF DiagramPainter::positionsChanged(std::optional<OID> moving) {
    // Moving the selected card changes only edges that touch it, which no layer holds.
    if (!moving || moving != selection()) {
        ++m_edgeGeneration;
    }
    const int index = moving && !m_geometryStale ? tableIndex(*moving) : -1;
    if (index < 0) {
        m_geometryStale = true;
        return QRectF();
    }
    const auto f = frame(*moving);
    if (!f) {
        m_geometryStale = true;
        return QRectF();
    }
    const QRectF before = cardArea(index);
    const QRectF bounds = m_geometry->bounds;
    // The model may still hand the same geometry out: the step changes a copy then. Every
    // geometry is made as a changeable object.
    auto moved = m_geometry.use_count() > 1 ? std::make_shared<DiagramGeometry>(*m_geometry)
                                            : std::const_pointer_cast<DiagramGeometry>(m_geometry);
    moved->frames[size_t(index)] = *f;
    for (int e : moved->edgesOf(index)) {
        moved->placeEdge(e);
    }
    moved->updateBounds();
    m_geometry = std::move(moved);
    // A grown or shrunk diagram changes the scroll ranges: repaint everything then.
    if (m_geometry->bounds == bounds) {
        return before.united(cardArea(index));
    }
    return QRectF();
}

// ---- Drawing ----

void DiagramPainter::draw(QPainter& painter, const QRectF& q, const Pass& pass) {
    const QPalette& pal = pass.palette;
    // The dots' tile carries the background: one fill of the area, not two.
    if (pass.plain || !drawGrid(painter, q, pal)) {
        painter.fillRect(q, pal.color(QPalette::Window));
    }
    const DiagramGeometry& g = geometry();
    const std::optional<OID> s = pass.plain ? std::nullopt : selection();
    const int selectedIndex = s ? tableIndex(*s) : -1;
    const auto& edges = graph().edges();
    QSet<OID> related;
    if (s) {
        related.insert(*s);
        if (selectedIndex >= 0) {
            for (int i : g.edgesOf(selectedIndex)) {
                related.insert(edges[i].from);
                related.insert(edges[i].to);
            }
        }
    }
    // Every paint looks at every edge and card: by the kept boxes and indexes first, so that
    // the edges and tables themselves, spread over memory, are read only for what is drawn.
    auto drawEdges = [&](bool touching) {
        if (touching && selectedIndex < 0) {
            return;
        }
        for (size_t i = 0; i < g.edgeBoxes.size(); ++i) {
            const QRectF& box = g.edgeBoxes[i];
            if (box.isNull() || !overlaps(box, q)) {
                continue;
            }
            const bool touches = selectedIndex >= 0 &&
                                 (g.edgeFrom[i] == selectedIndex || g.edgeTo[i] == selectedIndex);
            if (touches == touching) {
                drawEdge(painter, edges[qsizetype(i)], s, q, pal);
            }
        }
    };
    const QSet<OID> matches = pass.plain || m_scene ? QSet<OID>() : m_model->matches();
    const auto& tables = graph().tables();
    // Zoomed far out a viewport holds thousands of cards, each a few pixels high: blocks.
    const bool blocks = std::abs(painter.deviceTransform().m11()) < legibleScale;
    if (pass.viewport && blocks && pass.viewport->zoom * pass.viewport->ratio < legibleScale) {
        // Both layers are then pixel work on images of their own, reading only what is laid
        // out already: the edges are rasterised on the pool while the blocks are filled here.
        alongside([&] { updateEdgeLayer(s, pass); },
                  [&] { updateBlockLayer(s, related, matches, pass); });
    }
    if (pass.viewport && (blocks || edgeLayerFits(s, q, pass))) {
        drawEdgeLayer(painter, s, pass);
    } else {
        drawEdges(false);
    }
    drawEdges(true);

    const bool cachedCards = pass.viewport && !blocks;
    if (blocks && pass.viewport) {
        drawBlockLayer(painter, s, related, matches, pass);
        if (s) {
            if (const auto* card = this->card(*s)) {
                const int index = tableIndex(*s);
                if (index >= 0 && !g.frames[size_t(index)].isNull()) {
                    drawBlock(painter, *card, true, matches.contains(*s), false,
                              g.frames[size_t(index)].translated(margin, margin), pal);
                }
            }
        }
        return;
    }
    if (cachedCards) {
        // The images of the cards in view that have none yet are made together, on the pool
        // too: a view's first paint at full size lays out dozens of cards' text.
        std::vector<WantedCard> wanted;
        for (qsizetype i = 0; i < tables.size(); ++i) {
            const QRectF& f = g.frames[size_t(i)];
            if (f.isNull()) {
                continue;
            }
            const QRectF r = f.translated(margin, margin);
            if (!overlaps(r.adjusted(-12, -12, 12, 12), q)) {
                continue;
            }
            const DiagramGraph::Table& t = tables[i];
            if (const auto* card = cardAt(int(i))) {
                wanted.push_back({card, r, s == t.oid, matches.contains(t.oid),
                                  (s && !related.contains(t.oid)) ||
                                      (!matches.isEmpty() && !matches.contains(t.oid))});
            }
        }
        makeCardImages(std::move(wanted), pass, painter.renderHints());
    }
    auto drawOne = [&](qsizetype index) {
        const QRectF& f = g.frames[size_t(index)];
        if (f.isNull()) {
            return;
        }
        const QRectF r = f.translated(margin, margin);
        if (!overlaps(r.adjusted(-12, -12, 12, 12), q)) {
            return;
        }
        const DiagramGraph::Table& t = tables[index];
        const auto* card = cardAt(int(index));
        if (!card) {
            return;
        }
        const bool selected = s == t.oid;
        const bool matched = matches.contains(t.oid);
        const bool dimmed =
            (s && !related.contains(t.oid)) || (!matches.isEmpty() && !matches.contains(t.oid));
        if (blocks) {
            drawBlock(painter, *card, selected, matched, dimmed, r, pal);
        } else if (cachedCards) {
            drawCachedCard(painter, *card, selected, matched, dimmed, r, pass);
        } else {
            drawCard(painter, *card, selected, matched, dimmed, r, pal);
        }
    };
    for (qsizetype i = tables.size(); i-- > 0;) {
        if (i != selectedIndex) {
            drawOne(i);
        }
    }
    if (selectedIndex >= 0) {
        drawOne(selectedIndex);
    }
}

DiagramPainter::EdgeLayerKey DiagramPainter::edgeLayerKey(std::optional<OID> s,
                                                          const Pass& pass) const {
    const QPalette& pal = pass.palette;
    const Viewport& view = *pass.viewport;
    return {view.zoom,
            view.scroll,
            view.size,
            view.ratio,
            s,
            m_edgeGeneration,
            pal.color(QPalette::Text).rgba(),
            pal.color(QPalette::Highlight).rgba(),
            pal.color(QPalette::Base).rgba()};
}

bool DiagramPainter::edgeLayerFits(std::optional<OID> s, const QRectF& q, const Pass& pass) const {
    if (!m_edgeLayer.isNull() && edgeLayerKey(s, pass) == m_edgeLayerKey) {
        return true;
    }
    // A pan paints the strip it uncovers, and the layer is made for where the view was: the
    // strip's few edges are drawn as they are, not a whole view's layer again.
    const QRectF visible = pass.viewport->visibleRect();
    const QRectF dirty = q.intersected(visible);
    return dirty.width() * dirty.height() * 2 >= visible.width() * visible.height();
}

void DiagramPainter::updateEdgeLayer(std::optional<OID> s, const Pass& pass) {
    const QPalette& pal = pass.palette;
    const Viewport& view = *pass.viewport;
    const EdgeLayerKey key = edgeLayerKey(s, pass);
    if (!(key == m_edgeLayerKey) || m_edgeLayer.isNull()) {
        m_edgeLayerKey = key;
        reuseLayer(m_edgeLayer, key.size * key.ratio);
        m_edgeLayer.setDevicePixelRatio(key.ratio);
        m_edgeLayer.fill(Qt::transparent);
        QPainter layer(&m_edgeLayer);
        layer.setRenderHint(QPainter::Antialiasing);
        layer.setRenderHint(QPainter::TextAntialiasing);
        layer.setRenderHint(QPainter::SmoothPixmapTransform);
        layer.translate(-key.scroll.x(), -key.scroll.y());
        layer.scale(view.zoom, view.zoom);
        const QRectF visible = view.visibleRect();
        const DiagramGeometry& g = geometry();
        const auto& edges = graph().edges();
        const double scale = view.zoom * view.ratio;
        if (scale < legibleScale) {
            // Every edge of the layer has the colour and width of one that misses the
            // selection; each is flattened straight into the coverage mask.
            const QTransform device = layer.deviceTransform();
            Hairlines lines(m_edgeLayer);
            for (qsizetype i = 0; i < edges.size(); ++i) {
                const QRectF& box = g.edgeBoxes[size_t(i)];
                if (box.isNull() || !overlaps(box, visible)) {
                    continue;
                }
                const auto& e = edges[i];
                if (s && (e.from == *s || e.to == *s)) {
                    continue;
                }
                // A box is only placed for an edge whose cards both have frames.
                const auto [offset1, offset2] = g.edgeAnchors[size_t(i)];
                const Cubic c =
                    edgeShape(e, g.frames[size_t(g.edgeFrom[size_t(i)])].translated(margin, margin),
                              offset1,
                              g.frames[size_t(g.edgeTo[size_t(i)])].translated(margin, margin),
                              offset2)
                        .curve;
                lines.cubic(device.map(c.p0), device.map(c.p1), device.map(c.p2), device.map(c.p3));
            }
            const QColor secondary = Palette::secondary(pal);
            const QPen pen = hairline(Palette::withAlpha(secondary, s ? 0.18 : 0.7), 1.2, scale);
            lines.write(pen.color());
        } else {
            for (qsizetype i = 0; i < edges.size(); ++i) {
                const QRectF& box = g.edgeBoxes[size_t(i)];
                if (box.isNull() || !overlaps(box, visible)) {
                    continue;
                }
                const auto& e = edges[i];
                if (!(s && (e.from == *s || e.to == *s))) {
                    drawEdge(layer, e, s, visible, pal);
                }
            }
        }
    }
}

void DiagramPainter::drawEdgeLayer(QPainter& painter, std::optional<OID> s, const Pass& pass) {
    updateEdgeLayer(s, pass);
    painter.save();
    painter.resetTransform();
    painter.drawImage(QPointF(0, 0), m_edgeLayer);
    painter.restore();
}

void DiagramPainter::updateBlockLayer(std::optional<OID> s, const QSet<OID>& related,
                                      const QSet<OID>& matches, const Pass& pass) {
    const QPalette& pal = pass.palette;
    const Viewport& view = *pass.viewport;
    // The selected card is drawn over the layer, so that a drag step reuses it.
    QList<OID> matchList(matches.begin(), matches.end());
    std::sort(matchList.begin(), matchList.end());
    const BlockLayerKey key{{view.zoom, view.scroll, view.size, view.ratio, s, m_edgeGeneration,
                             pal.color(QPalette::Text).rgba(),
                             pal.color(QPalette::Highlight).rgba(),
                             pal.color(QPalette::Base).rgba()},
                            m_cardGeneration,
                            pal.color(QPalette::Mid).rgba(),
                            matchList};
    if (!(key == m_blockLayerKey) || m_blockLayer.isNull()) {
        m_blockLayerKey = key;
        reuseLayer(m_blockLayer, view.size * view.ratio);
        m_blockLayer.setDevicePixelRatio(view.ratio);
        m_blockLayer.fill(Qt::transparent);
        QPainter layer(&m_blockLayer);
        layer.setRenderHint(QPainter::Antialiasing);
        layer.translate(-view.scroll.x(), -view.scroll.y());
        layer.scale(view.zoom, view.zoom);
        const QRectF visible = view.visibleRect();
        const DiagramGeometry& g = geometry();
        const auto& tables = graph().tables();
        // Where corners and rows are under a pixel or two, a block is three rectangles of
        // whole pixels: thousands of them are gathered and filled straight into the layer,
        // the dimmed after the others, as QPainter fills them without antialiasing.
        const bool tiny = 10 * view.zoom * view.ratio < 2;
        struct Batch {
            std::vector<QRect> bodies, borders;
            std::vector<std::pair<QRgb, QRect>> bands;
            QList<QRectF> matched;
        };
        Batch batches[2];
        const QColor accent = pal.color(QPalette::Highlight);
        const QTransform device = layer.deviceTransform();
        // The pixels whose centres a rectangle covers.
        auto pixels = [&](const QRectF& r) {
            const QRectF d = device.mapRect(r);
            const int left = int(std::floor(d.left() + 0.5));
            const int top = int(std::floor(d.top() + 0.5));
            return QRect(QPoint(left, top), QPoint(int(std::floor(d.right() + 0.5)) - 1,
                                                   int(std::floor(d.bottom() + 0.5)) - 1));
        };
        for (qsizetype i = tables.size(); i-- > 0;) {
            const QRectF& f = g.frames[size_t(i)];
            if (f.isNull()) {
                continue;
            }
            const QRectF r = f.translated(margin, margin);
            if (!overlaps(r.adjusted(-12, -12, 12, 12), visible)) {
                continue;
            }
            const DiagramGraph::Table& t = tables[i];
            if (s == t.oid) {
                continue;
            }
            const bool dimmed =
                (s && !related.contains(t.oid)) || (!matches.isEmpty() && !matches.contains(t.oid));
            const bool matched = !matches.isEmpty() && matches.contains(t.oid);
            if (!tiny) {
                if (const auto* card = cardAt(int(i))) {
                    drawBlock(layer, *card, false, matched, dimmed, r, pal);
                }
                continue;
            }
            Batch& b = batches[dimmed ? 1 : 0];
            const QRect body = pixels(r);
            b.bodies.push_back(body);
            const Look look = lookOf(t.kind, accent);
            b.bands.emplace_back(
                Palette::withAlpha(look.tint, t.isExternal ? 0.06 : 0.12).rgba(),
                pixels(QRectF(r.left(), r.top() + 4, r.width(), DiagramCard::headerHeight - 4)));
            if (matched) {
                b.matched.append(r.adjusted(0.5, 0.5, -0.5, -0.5));
            } else {
                b.borders.push_back(body);
            }
        }
        const QRect bounds = m_blockLayer.rect();
        auto fill = [&](const QRect& area, QRgb colour, double opacity) {
            const QRect r = area.intersected(bounds);
            if (r.isEmpty()) {
                return;
            }
            const QRgb src = qPremultiply(
                qRgba(qRed(colour), qGreen(colour), qBlue(colour),
                      int(std::lround(qAlpha(colour) * std::clamp(opacity, 0.0, 1.0)))));
            const uint keep = 255 - qAlpha(src);
            for (int y = r.top(); y <= r.bottom(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(m_blockLayer.scanLine(y)) + r.left();
                if (keep == 0) {
                    std::fill_n(line, r.width(), src);
                    continue;
                }
                // Source-over: each premultiplied channel of the layer scaled by the rest.
                for (int x = 0; x < r.width(); ++x) {
                    const uint d = line[x];
                    uint t = (d & 0xff00ff) * keep;
                    t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
                    uint u = ((d >> 8) & 0xff00ff) * keep;
                    u = (u + ((u >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
                    line[x] = src + (u | t);
                }
            }
        };
        // A border is the outermost ring of its body's pixels.
        auto ring = [&](const QRect& r, QRgb colour, double opacity) {
            if (r.width() <= 2 || r.height() <= 2) {
                fill(r, colour, opacity);
                return;
            }
            fill(QRect(r.left(), r.top(), r.width(), 1), colour, opacity);
            fill(QRect(r.left(), r.bottom(), r.width(), 1), colour, opacity);
            fill(QRect(r.left(), r.top() + 1, 1, r.height() - 2), colour, opacity);
            fill(QRect(r.right(), r.top() + 1, 1, r.height() - 2), colour, opacity);
        };
        const QRgb base = pal.color(QPalette::Base).rgba();
        const QRgb mid = pal.color(QPalette::Mid).rgba();
        for (int dimmed = 0; dimmed < 2; ++dimmed) {
            const Batch& b = batches[dimmed];
            const double opacity = dimmed ? 0.35 : 1;
            for (const QRect& r : b.bodies) {
                fill(r, base, opacity);
            }
            for (const auto& [colour, r] : b.bands) {
                fill(r, colour, opacity);
            }
            for (const QRect& r : b.borders) {
                ring(r, mid, opacity);
            }
            if (!b.matched.isEmpty()) {
                layer.setOpacity(opacity);
                layer.setRenderHint(QPainter::Antialiasing, true);
                layer.setPen(QPen(Palette::yellow(), 2));
                layer.setBrush(Qt::NoBrush);
                layer.drawRects(b.matched.constData(), int(b.matched.size()));
            }
        }
    }
}

void DiagramPainter::drawBlockLayer(QPainter& painter, std::optional<OID> s,
                                    const QSet<OID>& related, const QSet<OID>& matches,
                                    const Pass& pass) {
    updateBlockLayer(s, related, matches, pass);
    painter.save();
    painter.resetTransform();
    painter.drawImage(QPointF(0, 0), m_blockLayer);
    painter.restore();
}

void DiagramPainter::drawBlock(QPainter& painter, const DiagramCard& card, bool selected,
                               bool matched, bool dimmed, const QRectF& r, const QPalette& pal) {
    // The card's body, title band and border; each shown row is a faint bar where its
    // name would be, so that a block keeps the card's shape without measuring any text.
    const QColor accent = pal.color(QPalette::Highlight);
    const DiagramGraph::Table& t = card.table();
    // The corners' 10 points are a pixel or two here: rounded only where they show, and
    // the bands filled without antialiasing, as whole rectangles.
    const double scale = std::abs(painter.deviceTransform().m11());
    const bool rounded = 10 * scale >= 2;
    const bool antialiased = painter.testRenderHint(QPainter::Antialiasing);
    painter.setOpacity(dimmed ? 0.35 : 1);
    painter.setRenderHint(QPainter::Antialiasing, rounded);
    painter.setPen(Qt::NoPen);
    painter.setBrush(pal.color(QPalette::Base));
    if (rounded) {
        painter.drawRoundedRect(r, 10, 10);
    } else {
        painter.drawRect(r);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    const Look look = lookOf(t.kind, accent);
    painter.fillRect(QRectF(r.left(), r.top() + 4, r.width(), DiagramCard::headerHeight - 4),
                     Palette::withAlpha(look.tint, t.isExternal ? 0.06 : 0.12));
    // Rows narrower than four pixels blur into the body: their bars are left out.
    const QColor bar = Palette::withAlpha(pal.color(QPalette::Text), 0.12);
    const qsizetype rows = DiagramCard::rowHeight * scale >= 4 ? card.rowCount() : 0;
    for (qsizetype i = 0; i < rows; ++i) {
        const double y = r.top() + DiagramCard::headerHeight + DiagramCard::rowHeight * double(i);
        painter.fillRect(QRectF(r.left() + 14, y + 7, r.width() * 0.55, 7), bar);
    }
    QPen border;
    if (selected || matched) {
        border = QPen(selected ? accent : Palette::yellow(), 2);
    } else {
        // A hairline: a point wide is less than a pixel here.
        border = QPen(pal.color(QPalette::Mid), 0);
        border.setCosmetic(true);
    }
    painter.setRenderHint(QPainter::Antialiasing, rounded || selected || matched);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    if (rounded) {
        painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    } else {
        painter.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    painter.setRenderHint(QPainter::Antialiasing, antialiased);
    painter.setOpacity(1);
}

bool DiagramPainter::drawGrid(QPainter& painter, const QRectF& q, const QPalette& palette) {
    // 1.5-point dots centred on every multiple of 24, painted as one tiled fill rather than
    // a fill per dot: at the overview zoom a viewport holds hundreds of thousands of them.
    // Where a grid step is a whole number of device pixels, the tile is made at device
    // size, so that the fill copies it untransformed; resampling a tile costs a frame.
    const double device = std::abs(painter.deviceTransform().m11());
    const double stepPixels = gridStep * device;
    if (stepPixels < 6) {
        // Dots a pixel wide or less, a few pixels apart, are a haze rather than a grid,
        // and resampling the tile for them costs a frame.
        return false;
    }
    const bool exact = std::abs(stepPixels - std::round(stepPixels)) < 1e-6 && stepPixels >= 4;
    const double scale = exact ? device : 4;
    const QColor dot = Palette::withAlpha(palette.color(QPalette::Mid), 0.55);
    const QColor window = palette.color(QPalette::Window);
    if (m_gridBrush.style() == Qt::NoBrush || m_gridColor != dot || m_gridWindow != window ||
        m_gridScale != scale) {
        m_gridColor = dot;
        m_gridWindow = window;
        m_gridScale = scale;
        const int side = int(std::lround(gridStep * scale));
        // The background is in the tile, under its dots, so that a fill of it is opaque.
        QImage tile(side, side, QImage::Format_ARGB32_Premultiplied);
        tile.fill(window);
        QPainter p(&tile);
        p.setRenderHint(QPainter::Antialiasing);
        const double half = 0.75 * scale;
        for (double cx : {0.0, double(tile.width())}) {
            for (double cy : {0.0, double(tile.height())}) {
                p.fillRect(QRectF(cx - half, cy - half, 2 * half, 2 * half), dot);
            }
        }
        p.end();
        m_gridBrush = QBrush(tile);
        m_gridBrush.setTransform(QTransform::fromScale(1.0 / scale, 1.0 / scale));
    }
    painter.save();
    painter.setBrushOrigin(0, 0);
    painter.fillRect(q, m_gridBrush);
    painter.restore();
    return true;
}

void DiagramPainter::drawEdge(QPainter& painter, const DiagramGraph::Edge& e, std::optional<OID> s,
                              const QRectF& q, const QPalette& pal) const {
    const auto fa = frame(e.from);
    const auto fb = frame(e.to);
    const auto* ca = card(e.from);
    const auto* cb = card(e.to);
    if (!fa || !fb || !ca || !cb) {
        return;
    }
    const QColor secondary = Palette::secondary(pal);
    QColor colour;
    double width = 1.2;
    if (!s) {
        colour = Palette::withAlpha(secondary, 0.7);
    } else if (e.from == *s || e.to == *s) {
        colour = pal.color(QPalette::Highlight);
        width = 1.8;
    } else {
        colour = Palette::withAlpha(secondary, 0.18);
    }

    const EdgeShape shape = edgeShape(
        e, fa->translated(margin, margin), DiagramGeometry::anchorOffset(*ca, e.fromColumns),
        fb->translated(margin, margin), DiagramGeometry::anchorOffset(*cb, e.toColumns));
    const Cubic& c = shape.curve;
    const double x1 = c.p0.x();
    const double y1 = c.p0.y();
    const double x2 = c.p3.x();
    const double y2 = c.p3.y();
    const double d1 = shape.d1;
    const double d2 = shape.d2;
    // Stroking a curve thousands of points long costs more than the rest of a frame, though
    // most of it lies outside: only the pieces near the dirty rectangle are stroked. The
    // margin covers half the widest pen and a device pixel of antialiasing at any zoom.
    const double scale = std::max(0.01, std::abs(painter.transform().m11()));
    const double pad = 4 + 2 / scale;
    const QRectF near = q.adjusted(-pad, -pad, pad, pad);
    QPainterPath curve;
    appendNear(curve, c, near, std::max(near.width(), near.height()) / 8, 0);
    const QRectF ends(-24, -24, 48, 48);
    if (curve.isEmpty() && !ends.translated(x1, y1).intersects(near) &&
        !ends.translated(x2, y2).intersects(near)) {
        return;
    }
    painter.setBrush(Qt::NoBrush);
    if (scale < legibleScale) {
        // Far out the pen is a fraction of a pixel and the end marks a pixel or two: a
        // one-pixel hairline as faint as the pen's coverage, which strokes many times
        // faster, and no marks. A layer rasterises its own instead.
        if (!curve.isEmpty()) {
            painter.setPen(hairline(colour, width, scale));
            painter.drawPath(curve);
        }
        return;
    }
    painter.setPen(QPen(colour, width));
    if (!curve.isEmpty()) {
        painter.drawPath(curve);
    }

    const QColor fill = pal.color(QPalette::Base);
    QPen markPen(colour, 1.3);
    painter.setPen(markPen);
    QPainterPath many;
    if (e.isOneToOne) {
        many.moveTo(x1 + 9 * d1, y1 - 5);
        many.lineTo(x1 + 9 * d1, y1 + 5);
    } else {
        for (double dy : {-6.0, 0.0, 6.0}) {
            many.moveTo(x1 + 11 * d1, y1);
            many.lineTo(x1, y1 + dy);
        }
    }
    painter.drawPath(many);
    painter.setPen(QPen(colour, 1.2));
    painter.setBrush(fill);
    painter.drawEllipse(QPointF(x1 + 17 * d1, y1), 3.5, 3.5);

    painter.setPen(markPen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath one;
    one.moveTo(x2 + 7 * d2, y2 - 5);
    one.lineTo(x2 + 7 * d2, y2 + 5);
    if (e.isOptional) {
        painter.drawPath(one);
        painter.setPen(QPen(colour, 1.2));
        painter.setBrush(fill);
        painter.drawEllipse(QPointF(x2 + 15 * d2, y2), 3.5, 3.5);
    } else {
        one.moveTo(x2 + 12 * d2, y2 - 5);
        one.lineTo(x2 + 12 * d2, y2 + 5);
        painter.drawPath(one);
    }
}

QString DiagramPainter::shadowKey(QSize size, bool selected) {
    return QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height()) +
           (selected ? u's' : u'n');
}

const QImage& DiagramPainter::shadow(QSize size, bool selected) {
    const QString key = shadowKey(size, selected);
    if (const QImage* cached = m_shadows.object(key)) {
        return *cached;
    }
    auto* image = new QImage(makeShadow(size, selected));
    m_shadows.insert(key, image, int(image->sizeInBytes()));
    return *m_shadows.object(key);
}

QImage DiagramPainter::makeShadow(QSize size, bool selected) {
    const int radius = selected ? 7 : 4; // blur 14 and 8, as box radii
    const int pad = 3 * radius + 2;
    const int w = size.width() + 2 * pad;
    const int h = size.height() + 2 * pad;
    QImage shape(w, h, QImage::Format_Alpha8);
    shape.fill(0);
    {
        QPainter p(&shape);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(pad, pad, size.width(), size.height()), 10, 10);
    }
    std::vector<float> alpha(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const uchar* line = shape.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            alpha[size_t(y * w + x)] = line[x] / 255.0f;
        }
    }
    boxBlur(alpha, w, h, radius);
    const float strength = selected ? 0.28f : 0.16f;
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int a =
                std::clamp(int(alpha[size_t(y * w + x)] * strength * 255.0f + 0.5f), 0, 255);
            line[x] = qRgba(0, 0, 0, a);
        }
    }
    image.setOffset(QPoint(-pad, -pad));
    return image;
}

QImage DiagramPainter::symbol(const QString& name, const QColor& color, const QPalette& palette) {
    // Rasterised at three times the drawn size, so it stays sharp when zoomed in; the
    // palette's window colour in the key keeps light and dark apart.
    const QString key =
        name + u'|' + color.name(QColor::HexArgb) + u'|' + palette.color(QPalette::Window).name();
    auto it = m_symbols.constFind(key);
    if (it != m_symbols.constEnd()) {
        return *it;
    }
    if (m_symbolsFixed) {
        return QImage(); // the icon cache is the main thread's: prepareSymbols() made them all
    }
    QImage image = SymbolIcon::pixmap(name, color, 42).toImage();
    m_symbols.insert(key, image);
    return image;
}

void DiagramPainter::prepareSymbols(const QPalette& pal) {
    warmSymbols(pal);
    m_symbolsFixed = true;
}

void DiagramPainter::warmSymbols(const QPalette& pal) {
    const QColor accent = pal.color(QPalette::Highlight);
    for (auto kind :
         {RelationKind::table, RelationKind::partitionedTable, RelationKind::view,
          RelationKind::materializedView, RelationKind::foreignTable, RelationKind::sequence}) {
        const Look look = lookOf(kind, accent);
        symbol(QString::fromLatin1(look.symbol), look.tint, pal);
    }
    symbol(QStringLiteral("key.fill"), Palette::yellow(), pal);
    symbol(QStringLiteral("arrow.turn.down.right"), accent, pal);
}

void DiagramPainter::drawCard(QPainter& painter, const DiagramCard& card, bool selected,
                              bool matched, bool dimmed, const QRectF& r, const QPalette& pal,
                              const QImage* shadowMade) {
    const QColor accent = pal.color(QPalette::Highlight);
    const QColor label = pal.color(QPalette::Text);
    const QColor secondary = Palette::secondary(pal);
    const DiagramGraph::Table& t = card.table();
    const double x0 = r.left();
    const double y0 = r.top();
    const double w = r.width();

    painter.save();
    if (dimmed) {
        painter.setOpacity(0.35);
    }
    const QImage& shade = shadowMade ? *shadowMade : shadow(r.size().toSize(), selected);
    painter.drawImage(QPointF(x0, y0 + 2) + shade.offset(), shade);
    QPainterPath body;
    body.addRoundedRect(r, 10, 10);
    painter.fillPath(body, pal.color(QPalette::Base));

    const Look look = lookOf(t.kind, accent);
    painter.save();
    painter.setClipPath(body, Qt::IntersectClip);
    painter.fillRect(QRectF(x0, y0, w, DiagramCard::headerHeight),
                     Palette::withAlpha(look.tint, t.isExternal ? 0.06 : 0.12));
    painter.fillRect(QRectF(x0, y0 + DiagramCard::headerHeight - 0.5, w, 0.5),
                     pal.color(QPalette::Mid));
    painter.restore();

    const QImage kind = symbol(QString::fromLatin1(look.symbol), look.tint, pal);
    if (!kind.isNull()) {
        painter.drawImage(QRectF(x0 + 11, y0 + 9, 14, 14), kind, QRectF(kind.rect()));
    }

    auto drawText = [&](const QRectF& box, const QFont& font, const QColor& colour,
                        const QString& text) {
        painter.setFont(font);
        painter.setPen(colour);
        const QString elided =
            QFontMetricsF(font).elidedText(text, Qt::ElideRight, std::max(0.0, box.width()));
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, elided);
    };
    drawText(QRectF(x0 + 32, y0 + 8, w - 42, 17), DiagramCard::titleFont(), label,
             DiagramCard::title(t));

    static const QFont keyFont = [] {
        QFont f = DiagramCard::nameFont();
        f.setWeight(QFont::DemiBold);
        return f;
    }();
    static const QFont moreFont = [] {
        QFont f = DiagramCard::nameFont();
        f.setPixelSize(11);
        return f;
    }();
    const QList<DiagramCard::Row> rows = card.rows();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const double ry = y0 + DiagramCard::headerHeight + DiagramCard::rowHeight * double(i);
        if (const auto* more = std::get_if<DiagramCard::More>(&rows[i])) {
            drawText(QRectF(x0 + 30, ry + 4, w - 40, 14), moreFont, Palette::withAlpha(label, 0.3),
                     DiagramCard::countText(more->count, "more column"));
            continue;
        }
        const auto& c = std::get<DiagramGraph::Column>(rows[i]);
        if (c.isPrimaryKey || c.isForeignKey) {
            const QImage icon = c.isPrimaryKey
                                    ? symbol(QStringLiteral("key.fill"), Palette::yellow(), pal)
                                    : symbol(QStringLiteral("arrow.turn.down.right"), accent, pal);
            painter.drawImage(QRectF(x0 + 11, ry + 4.5, 12, 12), icon, QRectF(icon.rect()));
        }
        const QString type = DiagramGraph::shortTypeName(c.type);
        const double tw =
            std::min(0.45 * w, QFontMetricsF(DiagramCard::typeFont()).horizontalAdvance(type));
        drawText(QRectF(x0 + w - 12 - tw, ry + 4, tw + 1, 14), DiagramCard::typeFont(), secondary,
                 type);
        const QString name = c.isPrimaryKey || c.isNotNull ? c.name : c.name + u'?';
        drawText(QRectF(x0 + 30, ry + 3, w - 52 - tw, 16),
                 c.isPrimaryKey ? keyFont : DiagramCard::nameFont(), label, name);
    }

    QPen border;
    if (selected || matched) {
        border = QPen(selected ? accent : Palette::yellow(), 2);
    } else {
        border = QPen(pal.color(QPalette::Mid), 1);
        if (t.isExternal) {
            border.setDashPattern({4, 3});
        }
    }
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.restore();
}

void DiagramPainter::takeCardLook(const Pass& pass) {
    const QPalette& pal = pass.palette;
    const CardLook look{pass.viewport->zoom,
                        pass.viewport->ratio,
                        m_cardGeneration,
                        {pal.color(QPalette::Window).rgba(), pal.color(QPalette::Base).rgba(),
                         pal.color(QPalette::Text).rgba(), pal.color(QPalette::Highlight).rgba(),
                         pal.color(QPalette::Mid).rgba()}};
    if (!(look == m_cardLook)) {
        m_cardImages.clear();
        m_cardLook = look;
    }
}

bool DiagramPainter::CardImage::shows(const WantedCard& wanted) const {
    return selected == wanted.selected && matched == wanted.matched && dimmed == wanted.dimmed;
}

std::unique_ptr<DiagramPainter::CardImage>
DiagramPainter::makeCardImage(const WantedCard& wanted, const Pass& pass,
                              QPainter::RenderHints hints, const QImage* shadowMade) {
    const double zoom = pass.viewport->zoom;
    const qreal ratio = pass.viewport->ratio;
    const QRectF& r = wanted.rect;
    // The shadow reaches 23 points past the card (2 more below), the border one.
    constexpr double spread = 26;
    const double scale = zoom * ratio; // device pixels per document point
    const double inset = std::ceil(spread * scale);
    auto made = std::make_unique<CardImage>();
    made->image = QImage(int(std::ceil(r.width() * scale + 2 * inset)),
                         int(std::ceil(r.height() * scale + 2 * inset + 2 * scale)),
                         QImage::Format_ARGB32_Premultiplied);
    made->image.fill(Qt::transparent);
    made->origin = QPointF(inset, inset);
    made->selected = wanted.selected;
    made->matched = wanted.matched;
    made->dimmed = wanted.dimmed;
    {
        // Source-over is associative: the card drawn alone and then copied onto the
        // canvas looks as it does drawn there directly, dimming included.
        QPainter p(&made->image);
        p.setRenderHints(hints);
        p.translate(inset, inset);
        p.scale(scale, scale);
        p.translate(-r.topLeft());
        drawCard(p, *wanted.card, wanted.selected, wanted.matched, wanted.dimmed, r, pass.palette,
                 shadowMade);
    }
    made->image.setDevicePixelRatio(ratio);
    return made;
}

void DiagramPainter::makeCardImages(std::vector<WantedCard> wanted, const Pass& pass,
                                    QPainter::RenderHints hints) {
    takeCardLook(pass);
    std::erase_if(wanted, [&](const WantedCard& w) {
        const CardImage* cached = m_cardImages.object(w.card->table().oid);
        return cached && cached->shows(w);
    });
    // A few cards (a drag step, a pan's strip) cost less than waking the pool.
    if (wanted.size() < 4) {
        return;
    }
    // The caches are the main thread's: what the cards need of them is taken here, the
    // shadows not made yet are made on the pool first, once per size.
    warmSymbols(pass.palette);
    std::vector<QImage> shadows(wanted.size());
    std::vector<std::pair<QSize, bool>> missing;
    QHash<QString, qsizetype> slot;
    std::vector<qsizetype> shadowOf(wanted.size(), -1);
    for (size_t i = 0; i < wanted.size(); ++i) {
        const QSize size = wanted[i].rect.size().toSize();
        const QString key = shadowKey(size, wanted[i].selected);
        if (const QImage* cached = m_shadows.object(key)) {
            shadows[i] = *cached;
            continue;
        }
        auto it = slot.constFind(key);
        if (it == slot.constEnd()) {
            it = slot.insert(key, qsizetype(missing.size()));
            missing.emplace_back(size, wanted[i].selected);
        }
        shadowOf[i] = *it;
    }
    std::vector<QImage> made(missing.size());
    forEachChunk(qsizetype(missing.size()), 1, [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            made[size_t(i)] = makeShadow(missing[size_t(i)].first, missing[size_t(i)].second);
        }
    });
    for (auto it = slot.constBegin(); it != slot.constEnd(); ++it) {
        const QImage& image = made[size_t(*it)];
        m_shadows.insert(it.key(), new QImage(image), int(image.sizeInBytes()));
    }
    for (size_t i = 0; i < wanted.size(); ++i) {
        if (shadowOf[i] >= 0) {
            shadows[i] = made[size_t(shadowOf[i])];
        }
    }
    std::vector<std::unique_ptr<CardImage>> images(wanted.size());
    m_symbolsFixed = true; // read only, from every thread
    try {
        forEachChunk(qsizetype(wanted.size()), 2, [&](qsizetype begin, qsizetype end) {
            for (qsizetype i = begin; i < end; ++i) {
                images[size_t(i)] =
                    makeCardImage(wanted[size_t(i)], pass, hints, &shadows[size_t(i)]);
            }
        });
    } catch (...) {
        m_symbolsFixed = false;
        throw;
    }
    m_symbolsFixed = false;
    for (size_t i = 0; i < wanted.size(); ++i) {
        const auto cost = qsizetype(images[i]->image.sizeInBytes());
        // One larger than the whole cache is drawn directly, as drawCachedCard does.
        m_cardImages.insert(wanted[i].card->table().oid, images[i].release(), cost);
    }
}

void DiagramPainter::drawCachedCard(QPainter& painter, const DiagramCard& card, bool selected,
                                    bool matched, bool dimmed, const QRectF& r, const Pass& pass) {
    const QPalette& pal = pass.palette;
    const qreal ratio = pass.viewport->ratio;
    takeCardLook(pass);
    const OID oid = card.table().oid;
    const WantedCard wanted{&card, r, selected, matched, dimmed};
    const CardImage* cached = m_cardImages.object(oid);
    if (!cached || !cached->shows(wanted)) {
        auto made = makeCardImage(wanted, pass, painter.renderHints(), nullptr);
        const auto cost = qsizetype(made->image.sizeInBytes());
        if (!m_cardImages.insert(oid, made.release(), cost)) {
            // Larger than the whole cache: draw it directly.
            drawCard(painter, card, selected, matched, dimmed, r, pal);
            return;
        }
        cached = m_cardImages.object(oid);
    }
    // The corner snapped to a device pixel, so the image is copied and never resampled.
    // Halves go the same way on either side of the view's edge: a pan keeps the pixels drawn
    // at another scroll, and a card half out of view must land where it lands fully in it.
    const QPointF corner = painter.transform().map(r.topLeft()) * ratio;
    const QPointF at(std::floor(corner.x() + 0.5) - cached->origin.x(),
                     std::floor(corner.y() + 0.5) - cached->origin.y());
    painter.save();
    painter.resetTransform();
    painter.drawImage(at / ratio, cached->image);
    painter.restore();
}

// ---- Export ----

std::function<std::optional<QByteArray>()>
DiagramPainter::renderWork(bool pdf, const QPalette& palette, qreal ratio) const {
    // Shared copies: the model may move on, or go, while the work runs.
    Scene scene{graph(), cards(), m_scene ? m_scene->positions : m_model->positions(),
                m_geometryStale ? (m_scene ? m_scene->geometry : m_model->builtGeometry())
                                : m_geometry};
    auto painter = std::make_shared<DiagramPainter>(std::move(scene));
    painter->prepareSymbols(palette);
    return [painter = std::move(painter), pdf, palette, ratio] {
        return painter->render(pdf, palette, ratio);
    };
}

std::optional<QByteArray> DiagramPainter::render(bool pdf, const QPalette& palette, qreal ratio) {
    const QRectF b = geometry().bounds;
    if (b.isNull()) {
        return std::nullopt;
    }
    const QRectF x = b.translated(margin, margin).adjusted(-32, -32, 32, 32);
    const Pass pass{palette, true, std::nullopt};
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    bool ok = false;
    // A one-row layout of thousands of tables stands millions of points wide: fitted into
    // the format's limits it shrinks to a line of grey pixels, an empty file under success.
    const auto refuseBelow = [&x](double scale) {
        if (scale >= smallestExportScale) {
            return;
        }
        throw DiagramExportRefusal(
            QStringLiteral("The diagram is %1 × %2 points: to fit the file it would be drawn at "
                           "%3% of its size, too small for any table in it to be read. Export "
                           "it as Mermaid instead (Copy as Mermaid or Save Mermaid File…), "
                           "which GitHub, GitLab and Notion draw at any size.")
                .arg(QLocale().toString(qlonglong(std::ceil(x.width()))),
                     QLocale().toString(qlonglong(std::ceil(x.height()))),
                     QLocale().toString(scale * 100, 'g', 2))
                .toStdString());
    };
    if (pdf) {
        // PDF readers take pages of at most 14,400 points (200 inches) a side.
        constexpr double mostSide = 14400;
        const double scale = std::min({1.0, mostSide / x.width(), mostSide / x.height()});
        refuseBelow(scale);
        QPdfWriter writer(&buffer);
        writer.setResolution(72); // one diagram point is one PDF point, unless scaled to fit
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setPageSize(QPageSize(x.size() * scale, QPageSize::Point));
        QPainter painter;
        if (painter.begin(&writer)) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.scale(scale, scale);
            painter.translate(-x.topLeft());
            draw(painter, x, pass);
            ok = painter.end();
        }
    } else {
        // A big schema's diagram at full size is gigabytes of pixels (20,000 tables stand
        // 278,000 points wide) and more than the raster engine's 32,767 a side: past either
        // limit the whole diagram is drawn smaller.
        constexpr double mostSide = 32767;
        constexpr double mostPixels = double(1 << 27);
        double scale = std::max(1.0, ratio);
        const double fits = std::min({mostSide / x.width(), mostSide / x.height(),
                                      std::sqrt(mostPixels / (x.width() * x.height()))});
        const bool smaller = fits < scale;
        scale = std::min(scale, fits);
        refuseBelow(scale);
        QImage image((x.size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) {
            return std::nullopt; // no memory for it
        }
        if (!smaller) {
            image.setDevicePixelRatio(scale);
        }
        QPainter painter(&image);
        if (smaller) {
            painter.scale(scale, scale);
        }
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(-x.topLeft());
        draw(painter, x, pass);
        painter.end();
        ok = image.save(&buffer, "PNG");
    }
    if (!ok) {
        return std::nullopt;
    }
    return data;
}

} // namespace velto
