#include "Velto/diagram/DiagramPainter.h"

#include "VeltoUI/style/Palette.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace velto {

namespace {

constexpr double gridStep = 24;
// Below half size the card fonts are under six device pixels, too small to read: cards are
// drawn as blocks, with no text to shape, and the view's blocks are kept as one image.
constexpr double legibleScale = 0.5;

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
// instead into a coverage mask, each step of a line shared between the two pixels it passes
// between, and the mask is written onto the transparent layer once, in the lines' colour.
void drawHairlines(QImage& target, const QList<QPolygonF>& lines, const QColor& colour,
                   std::vector<quint16>& mask) {
    const int w = target.width();
    const int h = target.height();
    if (w <= 0 || h <= 0) {
        return;
    }
    // Coverage in 64ths of a pixel, saturating: past a few hundred lines a pixel is opaque.
    mask.assign(size_t(w) * size_t(h), 0);
    auto plot = [&](int x, int y, int amount) {
        if (x >= 0 && x < w && y >= 0 && y < h) {
            quint16& m = mask[size_t(y) * size_t(w) + size_t(x)];
            m = quint16(std::min(65535, m + amount));
        }
    };
    auto segment = [&](QPointF a, QPointF b) {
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
        const int limit = steep ? h : w;
        const int first = std::max(0, int(std::ceil(a.x() - 0.5)));
        const int last = std::min(limit - 1, int(std::floor(b.x() - 0.5)));
        for (int x = first; x <= last; ++x) {
            const double y = a.y() + (x + 0.5 - a.x()) * slope - 0.5;
            const double row = std::floor(y);
            const int f = int((y - row) * 64);
            if (steep) {
                plot(int(row), x, 64 - f);
                plot(int(row) + 1, x, f);
            } else {
                plot(x, int(row), 64 - f);
                plot(x, int(row) + 1, f);
            }
        }
    };
    for (const QPolygonF& line : lines) {
        for (qsizetype i = 1; i < line.size(); ++i) {
            segment(line[i - 1], line[i]);
        }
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
    for (int y = 0; y < h; ++y) {
        auto* out = reinterpret_cast<QRgb*>(target.scanLine(y));
        const quint16* in = mask.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            if (in[x]) {
                out[x] = shade[size_t(std::min(most, int(in[x])))];
            }
        }
    }
}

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

} // namespace

QRectF DiagramPainter::Viewport::visibleRect() const {
    return QRectF(scroll.x() / zoom, scroll.y() / zoom, size.width() / zoom, size.height() / zoom);
}

DiagramPainter::DiagramPainter(const DiagramModel& model) : m_model(model) {
    m_shadows.setMaxCost(48 * 1024 * 1024);
    m_cardImages.setMaxCost(96 * 1024 * 1024);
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
    if (const auto s = m_model.selection(); s && hit(tableIndex(*s))) {
        return s;
    }
    const auto& tables = m_model.graph().tables();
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

const DiagramPainter::Geometry& DiagramPainter::geometry() const {
    if (!m_geometryStale) {
        return m_geometry;
    }
    m_geometryStale = false;
    const DiagramGraph& graph = m_model.graph();
    const auto& tables = graph.tables();
    const auto& edges = graph.edges();
    Geometry& g = m_geometry;
    g.frames.assign(size_t(tables.size()), QRectF());
    for (qsizetype i = 0; i < tables.size(); ++i) {
        if (const auto f = m_model.frame(tables[i].oid)) {
            g.frames[size_t(i)] = *f;
        }
    }
    g.edgeFrom.assign(size_t(edges.size()), -1);
    g.edgeTo.assign(size_t(edges.size()), -1);
    g.edgeBoxes.assign(size_t(edges.size()), QRectF());
    g.edgesOf.assign(size_t(tables.size()), {});
    for (qsizetype i = 0; i < edges.size(); ++i) {
        const int from = tableIndex(edges[i].from);
        const int to = tableIndex(edges[i].to);
        if (from < 0 || to < 0) {
            continue;
        }
        g.edgeFrom[size_t(i)] = from;
        g.edgeTo[size_t(i)] = to;
        g.edgesOf[size_t(from)].push_back(int(i));
        if (to != from) {
            g.edgesOf[size_t(to)].push_back(int(i));
        }
        placeEdge(int(i));
    }
    updateBounds();
    return g;
}

int DiagramPainter::tableIndex(OID oid) const {
    const auto* t = m_model.graph().table(oid);
    return t ? int(t - m_model.graph().tables().constData()) : -1;
}

void DiagramPainter::placeEdge(int i) const {
    Geometry& g = m_geometry;
    const int from = g.edgeFrom[size_t(i)];
    const int to = g.edgeTo[size_t(i)];
    QRectF box;
    if (from >= 0 && to >= 0) {
        const QRectF& fa = g.frames[size_t(from)];
        const QRectF& fb = g.frames[size_t(to)];
        if (!fa.isNull() && !fb.isNull()) {
            const QRectF ra = fa.translated(margin, margin);
            const QRectF rb = fb.translated(margin, margin);
            const double grow = std::max(ra.width(), rb.width());
            box = ra.united(rb).adjusted(-grow, -24, grow, 24);
        }
    }
    g.edgeBoxes[size_t(i)] = box;
}

void DiagramPainter::updateBounds() const {
    QRectF out;
    for (const QRectF& f : m_geometry.frames) {
        if (!f.isNull()) {
            out = out.isNull() ? f : out.united(f);
        }
    }
    m_geometry.bounds = out;
}

QRectF DiagramPainter::cardArea(int table) const {
    const Geometry& g = m_geometry;
    // The card with its shadow and selection ring, and every edge it ends.
    QRectF area = g.frames[size_t(table)].translated(margin, margin).adjusted(-30, -30, 30, 30);
    for (int e : g.edgesOf[size_t(table)]) {
        area = area.united(g.edgeBoxes[size_t(e)]);
    }
    return area;
}

QRectF DiagramPainter::positionsChanged(std::optional<OID> moving) {
    // Moving the selected card changes only edges that touch it, which no layer holds.
    if (!moving || moving != m_model.selection()) {
        ++m_edgeGeneration;
    }
    const int index = moving && !m_geometryStale ? tableIndex(*moving) : -1;
    if (index < 0) {
        m_geometryStale = true;
        return QRectF();
    }
    const auto f = m_model.frame(*moving);
    if (!f) {
        m_geometryStale = true;
        return QRectF();
    }
    const QRectF before = cardArea(index);
    const QRectF bounds = m_geometry.bounds;
    m_geometry.frames[size_t(index)] = *f;
    for (int e : m_geometry.edgesOf[size_t(index)]) {
        placeEdge(e);
    }
    updateBounds();
    // A grown or shrunk diagram changes the scroll ranges: repaint everything then.
    if (m_geometry.bounds == bounds) {
        return before.united(cardArea(index));
    }
    return QRectF();
}

// ---- Drawing ----

void DiagramPainter::draw(QPainter& painter, const QRectF& q, const Pass& pass) {
    const QPalette& pal = pass.palette;
    painter.fillRect(q, pal.color(QPalette::Window));
    if (!pass.plain) {
        drawGrid(painter, q, pal);
    }
    const Geometry& g = geometry();
    const std::optional<OID> s = pass.plain ? std::nullopt : m_model.selection();
    const auto& edges = m_model.graph().edges();
    QSet<OID> related;
    if (s) {
        related.insert(*s);
        const int selected = tableIndex(*s);
        if (selected >= 0) {
            for (int i : g.edgesOf[size_t(selected)]) {
                related.insert(edges[i].from);
                related.insert(edges[i].to);
            }
        }
    }
    auto drawEdges = [&](bool touching) {
        for (qsizetype i = 0; i < edges.size(); ++i) {
            const auto& e = edges[i];
            const bool touches = s && (e.from == *s || e.to == *s);
            if (touches != touching) {
                continue;
            }
            const QRectF& box = g.edgeBoxes[size_t(i)];
            if (!box.isNull() && box.intersects(q)) {
                drawEdge(painter, e, s, q, pal);
            }
        }
    };
    if (pass.viewport) {
        drawEdgeLayer(painter, s, pass);
    } else {
        drawEdges(false);
    }
    drawEdges(true);

    const QSet<OID> matches = pass.plain ? QSet<OID>() : m_model.matches();
    const auto& tables = m_model.graph().tables();
    // Zoomed far out a viewport holds thousands of cards, each a few pixels high: blocks.
    const bool blocks = std::abs(painter.deviceTransform().m11()) < legibleScale;
    const bool cachedCards = pass.viewport && !blocks;
    if (blocks && pass.viewport) {
        drawBlockLayer(painter, s, related, matches, pass);
        if (s) {
            if (const auto* card = m_model.card(*s)) {
                const int index = tableIndex(*s);
                if (index >= 0 && !g.frames[size_t(index)].isNull()) {
                    drawBlock(painter, *card, true, matches.contains(*s), false,
                              g.frames[size_t(index)].translated(margin, margin), pal);
                }
            }
        }
        return;
    }
    auto drawOne = [&](const DiagramGraph::Table& t) {
        const QRectF& f = g.frames[size_t(&t - tables.constData())];
        if (f.isNull()) {
            return;
        }
        const QRectF r = f.translated(margin, margin);
        if (!r.adjusted(-12, -12, 12, 12).intersects(q)) {
            return;
        }
        const auto* card = m_model.card(t.oid);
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
    for (auto it = tables.crbegin(); it != tables.crend(); ++it) {
        if (s != it->oid) {
            drawOne(*it);
        }
    }
    if (s) {
        if (const auto* t = m_model.graph().table(*s)) {
            drawOne(*t);
        }
    }
}

void DiagramPainter::drawEdgeLayer(QPainter& painter, std::optional<OID> s, const Pass& pass) {
    const QPalette& pal = pass.palette;
    const Viewport& view = *pass.viewport;
    const EdgeLayerKey key{view.zoom,
                           view.scroll,
                           view.size,
                           view.ratio,
                           s,
                           m_edgeGeneration,
                           pal.color(QPalette::Text).rgba(),
                           pal.color(QPalette::Highlight).rgba(),
                           pal.color(QPalette::Base).rgba()};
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
        const Geometry& g = geometry();
        const auto& edges = m_model.graph().edges();
        const double scale = view.zoom * view.ratio;
        QPainterPath batch;
        QPainterPath* far = scale < legibleScale ? &batch : nullptr;
        for (qsizetype i = 0; i < edges.size(); ++i) {
            const auto& e = edges[i];
            if (s && (e.from == *s || e.to == *s)) {
                continue;
            }
            const QRectF& box = g.edgeBoxes[size_t(i)];
            if (!box.isNull() && box.intersects(visible)) {
                drawEdge(layer, e, s, visible, pal, far);
            }
        }
        if (!batch.isEmpty()) {
            // Every edge of the layer has the colour and width of one that misses the
            // selection.
            const QColor secondary = Palette::secondary(pal);
            const QPen pen = hairline(Palette::withAlpha(secondary, s ? 0.18 : 0.7), 1.2, scale);
            drawHairlines(m_edgeLayer, batch.toSubpathPolygons(layer.deviceTransform()),
                          pen.color(), m_hairlineMask);
        }
    }
    painter.save();
    painter.resetTransform();
    painter.drawImage(QPointF(0, 0), m_edgeLayer);
    painter.restore();
}

void DiagramPainter::drawBlockLayer(QPainter& painter, std::optional<OID> s,
                                    const QSet<OID>& related, const QSet<OID>& matches,
                                    const Pass& pass) {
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
        const Geometry& g = geometry();
        const auto& tables = m_model.graph().tables();
        // Where corners and rows are under a pixel or two, a block is three rectangles:
        // thousands of them are gathered and drawn in a few calls, the dimmed apart.
        const bool tiny = 10 * view.zoom * view.ratio < 2;
        struct Batch {
            QList<QRectF> bodies, borders, matched;
            QHash<QRgb, QList<QRectF>> bands;
        };
        Batch batches[2];
        const QColor accent = pal.color(QPalette::Highlight);
        for (qsizetype i = tables.size(); i-- > 0;) {
            const DiagramGraph::Table& t = tables[i];
            const QRectF& f = g.frames[size_t(i)];
            if (f.isNull() || s == t.oid) {
                continue;
            }
            const QRectF r = f.translated(margin, margin);
            if (!r.adjusted(-12, -12, 12, 12).intersects(visible)) {
                continue;
            }
            const auto* card = m_model.card(t.oid);
            if (!card) {
                continue;
            }
            const bool dimmed =
                (s && !related.contains(t.oid)) || (!matches.isEmpty() && !matches.contains(t.oid));
            const bool matched = matches.contains(t.oid);
            if (!tiny) {
                drawBlock(layer, *card, false, matched, dimmed, r, pal);
                continue;
            }
            Batch& b = batches[dimmed ? 1 : 0];
            b.bodies.append(r);
            const Look look = lookOf(t.kind, accent);
            b.bands[Palette::withAlpha(look.tint, t.isExternal ? 0.06 : 0.12).rgba()].append(
                QRectF(r.left(), r.top() + 4, r.width(), DiagramCard::headerHeight - 4));
            (matched ? b.matched : b.borders).append(r.adjusted(0.5, 0.5, -0.5, -0.5));
        }
        layer.setRenderHint(QPainter::Antialiasing, false);
        for (int dimmed = 0; dimmed < 2; ++dimmed) {
            const Batch& b = batches[dimmed];
            layer.setOpacity(dimmed ? 0.35 : 1);
            layer.setPen(Qt::NoPen);
            layer.setBrush(pal.color(QPalette::Base));
            layer.drawRects(b.bodies.constData(), int(b.bodies.size()));
            for (auto it = b.bands.cbegin(); it != b.bands.cend(); ++it) {
                layer.setBrush(QColor::fromRgba(it.key()));
                layer.drawRects(it.value().constData(), int(it.value().size()));
            }
            QPen border(pal.color(QPalette::Mid), 0);
            border.setCosmetic(true);
            layer.setPen(border);
            layer.setBrush(Qt::NoBrush);
            layer.drawRects(b.borders.constData(), int(b.borders.size()));
            layer.setRenderHint(QPainter::Antialiasing, true);
            layer.setPen(QPen(Palette::yellow(), 2));
            layer.drawRects(b.matched.constData(), int(b.matched.size()));
            layer.setRenderHint(QPainter::Antialiasing, false);
        }
    }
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
    const DiagramGraph::Table& t = card.table;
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

void DiagramPainter::drawGrid(QPainter& painter, const QRectF& q, const QPalette& palette) {
    // 1.5-point dots centred on every multiple of 24, painted as one tiled fill rather than
    // a fill per dot: at the overview zoom a viewport holds hundreds of thousands of them.
    // Where a grid step is a whole number of device pixels, the tile is made at device
    // size, so that the fill copies it untransformed; resampling a tile costs a frame.
    const double device = std::abs(painter.deviceTransform().m11());
    const double stepPixels = gridStep * device;
    if (stepPixels < 6) {
        // Dots a pixel wide or less, a few pixels apart, are a haze rather than a grid,
        // and resampling the tile for them costs a frame.
        return;
    }
    const bool exact = std::abs(stepPixels - std::round(stepPixels)) < 1e-6 && stepPixels >= 4;
    const double scale = exact ? device : 4;
    const QColor dot = Palette::withAlpha(palette.color(QPalette::Mid), 0.55);
    if (m_gridBrush.style() == Qt::NoBrush || m_gridColor != dot || m_gridScale != scale) {
        m_gridColor = dot;
        m_gridScale = scale;
        const int side = int(std::lround(gridStep * scale));
        QImage tile(side, side, QImage::Format_ARGB32_Premultiplied);
        tile.fill(Qt::transparent);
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
}

std::optional<double> DiagramPainter::anchorOffset(const DiagramCard& card, qint16 number) const {
    if (const auto row = card.rowOf(number)) {
        return DiagramCard::headerHeight + DiagramCard::rowHeight * (double(*row) + 0.5);
    }
    return std::nullopt;
}

void DiagramPainter::drawEdge(QPainter& painter, const DiagramGraph::Edge& e, std::optional<OID> s,
                              const QRectF& q, const QPalette& pal, QPainterPath* batch) const {
    const auto fa = m_model.frame(e.from);
    const auto fb = m_model.frame(e.to);
    const auto* ca = m_model.card(e.from);
    const auto* cb = m_model.card(e.to);
    if (!fa || !fb || !ca || !cb) {
        return;
    }
    const QRectF a = fa->translated(margin, margin);
    const QRectF b = fb->translated(margin, margin);
    const double offset1 =
        e.fromColumns.isEmpty() ? 16 : anchorOffset(*ca, e.fromColumns.first()).value_or(16);
    const double offset2 =
        e.toColumns.isEmpty() ? 16 : anchorOffset(*cb, e.toColumns.first()).value_or(16);
    const double y1 = a.top() + offset1;
    const double y2 = b.top() + offset2;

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

    double x1 = 0;
    double x2 = 0;
    double d1 = 1;
    double d2 = 1;
    Cubic c;
    if (e.from == e.to) {
        x1 = x2 = a.right();
        const double out = std::abs(y1 - y2) * 0.25 + 36;
        c = {{x1, y1}, {x1 + out, y1}, {x2 + out, y2}, {x2, y2}};
    } else {
        if (a.left() >= b.right()) {
            x1 = a.left();
            d1 = -1;
            x2 = b.right();
            d2 = 1;
        } else if (b.left() >= a.right()) {
            x1 = a.right();
            d1 = 1;
            x2 = b.left();
            d2 = -1;
        } else {
            x1 = a.right();
            x2 = b.right();
        }
        const double bend = std::max(50.0, std::abs(x2 - x1) * 0.5);
        c = {{x1, y1}, {x1 + d1 * bend, y1}, {x2 + d2 * bend, y2}, {x2, y2}};
    }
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
        // faster, and no marks. A layer gathers its curves and strokes them at once.
        if (batch) {
            batch->addPath(curve);
        } else if (!curve.isEmpty()) {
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

const QImage& DiagramPainter::shadow(QSize size, bool selected) {
    const QString key = QString::number(size.width()) + QLatin1Char('x') +
                        QString::number(size.height()) + (selected ? u's' : u'n');
    if (const QImage* cached = m_shadows.object(key)) {
        return *cached;
    }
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
    auto* image = new QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image->scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int a =
                std::clamp(int(alpha[size_t(y * w + x)] * strength * 255.0f + 0.5f), 0, 255);
            line[x] = qRgba(0, 0, 0, a);
        }
    }
    image->setOffset(QPoint(-pad, -pad));
    m_shadows.insert(key, image, int(image->sizeInBytes()));
    return *m_shadows.object(key);
}

QPixmap DiagramPainter::symbol(const QString& name, const QColor& color, const QPalette& palette) {
    // Rasterised at three times the drawn size, so it stays sharp when zoomed in; the
    // palette's window colour in the key keeps light and dark apart.
    const QString key =
        name + u'|' + color.name(QColor::HexArgb) + u'|' + palette.color(QPalette::Window).name();
    auto it = m_symbols.constFind(key);
    if (it != m_symbols.constEnd()) {
        return *it;
    }
    QPixmap pixmap = SymbolIcon::pixmap(name, color, 42);
    m_symbols.insert(key, pixmap);
    return pixmap;
}

void DiagramPainter::drawCard(QPainter& painter, const DiagramCard& card, bool selected,
                              bool matched, bool dimmed, const QRectF& r, const QPalette& pal) {
    const QColor accent = pal.color(QPalette::Highlight);
    const QColor label = pal.color(QPalette::Text);
    const QColor secondary = Palette::secondary(pal);
    const DiagramGraph::Table& t = card.table;
    const double x0 = r.left();
    const double y0 = r.top();
    const double w = r.width();

    painter.save();
    if (dimmed) {
        painter.setOpacity(0.35);
    }
    const QImage& shade = shadow(r.size().toSize(), selected);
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

    const QPixmap kind = symbol(QString::fromLatin1(look.symbol), look.tint, pal);
    if (!kind.isNull()) {
        painter.drawPixmap(QRectF(x0 + 11, y0 + 9, 14, 14), kind, QRectF(kind.rect()));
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
            const QPixmap icon = c.isPrimaryKey
                                     ? symbol(QStringLiteral("key.fill"), Palette::yellow(), pal)
                                     : symbol(QStringLiteral("arrow.turn.down.right"), accent, pal);
            painter.drawPixmap(QRectF(x0 + 11, ry + 4.5, 12, 12), icon, QRectF(icon.rect()));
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

void DiagramPainter::drawCachedCard(QPainter& painter, const DiagramCard& card, bool selected,
                                    bool matched, bool dimmed, const QRectF& r, const Pass& pass) {
    const QPalette& pal = pass.palette;
    const double zoom = pass.viewport->zoom;
    const qreal ratio = pass.viewport->ratio;
    const CardLook look{zoom,
                        ratio,
                        m_cardGeneration,
                        {pal.color(QPalette::Window).rgba(), pal.color(QPalette::Base).rgba(),
                         pal.color(QPalette::Text).rgba(), pal.color(QPalette::Highlight).rgba(),
                         pal.color(QPalette::Mid).rgba()}};
    if (!(look == m_cardLook)) {
        m_cardImages.clear();
        m_cardLook = look;
    }
    const OID oid = card.table.oid;
    const CardImage* cached = m_cardImages.object(oid);
    if (!cached || cached->selected != selected || cached->matched != matched ||
        cached->dimmed != dimmed) {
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
        made->selected = selected;
        made->matched = matched;
        made->dimmed = dimmed;
        {
            // Source-over is associative: the card drawn alone and then copied onto the
            // canvas looks as it does drawn there directly, dimming included.
            QPainter p(&made->image);
            p.setRenderHints(painter.renderHints());
            p.translate(inset, inset);
            p.scale(scale, scale);
            p.translate(-r.topLeft());
            drawCard(p, card, selected, matched, dimmed, r, pal);
        }
        made->image.setDevicePixelRatio(ratio);
        const auto cost = qsizetype(made->image.sizeInBytes());
        if (!m_cardImages.insert(oid, made.release(), cost)) {
            // Larger than the whole cache: draw it directly.
            drawCard(painter, card, selected, matched, dimmed, r, pal);
            return;
        }
        cached = m_cardImages.object(oid);
    }
    // The corner snapped to a device pixel, so the image is copied and never resampled.
    const QPointF corner = painter.transform().map(r.topLeft()) * ratio;
    const QPointF at(std::round(corner.x()) - cached->origin.x(),
                     std::round(corner.y()) - cached->origin.y());
    painter.save();
    painter.resetTransform();
    painter.drawImage(at / ratio, cached->image);
    painter.restore();
}

// ---- Export ----

std::optional<QByteArray> DiagramPainter::render(bool pdf, const QPalette& palette, qreal ratio) {
    const QRectF b = m_model.bounds();
    if (b.isNull()) {
        return std::nullopt;
    }
    const QRectF x = b.translated(margin, margin).adjusted(-32, -32, 32, 32);
    const Pass pass{palette, true, std::nullopt};
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    bool ok = false;
    if (pdf) {
        QPdfWriter writer(&buffer);
        writer.setResolution(72); // one diagram point is one PDF point
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setPageSize(QPageSize(x.size(), QPageSize::Point));
        QPainter painter;
        if (painter.begin(&writer)) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.translate(-x.topLeft());
            draw(painter, x, pass);
            ok = painter.end();
        }
    } else {
        const double scale = std::max(1.0, ratio);
        QImage image((x.size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        QPainter painter(&image);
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
