/*
 * Decides what one grid cell shows and paints it back to front in a single pass. paint asks
 * effectiveState for the one state that governs tint, strike-out and corner mark, then takes font,
 * metrics and alignment from a static cache that attributes fills on demand. Text goes first to an
 * unshaped glyph path and falls back to QPainter's drawText when that path declines. The cache has
 * no lock, so painting, clearing and asking its size belong on one thread.
 */
#include "VeltoUI/grid/GridCellView.h"

#include "VeltoUI/grid/GridColors.h"
#include "VeltoUI/style/Palette.h"

#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace velto {

namespace {

// Latin text (no combining marks, no scripts that need shaping) can go straight from
// characters to glyphs: shaping every cell twice (measure, then draw) was most of a frame.
bool isSimpleText(const QString& text) {
    // Works on UTF-16 units: surrogates lie above 0x0300, so an emoji is refused just like a
    // combining mark. Control characters are refused too, which sends text with a line feed to the
    // fallback in paint, where it becomes a space.
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u >= 0x0300 || (u >= 0x7f && u < 0xa0)) {
            return false;
        }
    }
    return true;
}

// Draws simple text unshaped, cut with "…" to `width`; false when the font lacks a glyph.
bool drawSimpleText(QPainter& p, const GridCellView::Attributes& a, const QString& text,
                    const QRectF& rect, qreal baseline) {
    // Every refusal comes before anything is drawn, so the caller can draw the same text another
    // way without painting it twice. A font without an ellipsis glyph is refused even for text
    // that would fit.
    if (!a.raw.isValid() || a.ellipsisGlyph == 0 || !isSimpleText(text)) {
        return false;
    }
    QList<quint32> glyphs = a.raw.glyphIndexesForString(text);
    for (quint32 g : std::as_const(glyphs)) {
        // Glyph index 0 means the font has no glyph for the character. QRawFont does not look in
        // other fonts, while drawText can.
        if (g == 0) {
            return false;
        }
    }
    const QList<QPointF> advances = a.raw.advancesForGlyphIndexes(glyphs, QRawFont::KernedAdvances);
    QList<QPointF> positions;
    positions.reserve(glyphs.size() + 1);
    qreal x = 0;
    for (const QPointF& adv : advances) {
        // Each glyph sits at the sum of the advances before it, so x ends as the width of the
        // whole text.
        positions.push_back(QPointF(x, 0));
        x += adv.x();
    }
    if (x > rect.width()) {
        qsizetype keep = 0;
        qreal used = 0;
        // Keeps a glyph only if the ellipsis still fits after it. Ten glyphs of 7 in a width of 50
        // with an ellipsis of 10: five are kept (35), a sixth would need 52, and the drawn width
        // becomes 45.
        while (keep < glyphs.size() &&
               used + advances[keep].x() + a.ellipsisAdvance <= rect.width()) {
            used += advances[keep].x();
            ++keep;
        }
        glyphs.resize(keep);
        positions.resize(keep);
        glyphs.push_back(a.ellipsisGlyph);
        positions.push_back(QPointF(used, 0));
        x = used + a.ellipsisAdvance;
    }
    QGlyphRun run;
    run.setRawFont(a.raw);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    // x is the drawn width by now, cut or not, so right-aligned text ends exactly at the right
    // edge.
    const qreal left = (a.alignment & Qt::AlignRight) ? rect.right() - x : rect.left();
    p.drawGlyphRun(QPointF(left, baseline), run);
    if (a.font.strikeOut()) {
        // Drawn here: a glyph run's own decoration flag is not reliable on the raster engine.
        const qreal y = baseline - a.metrics.strikeOutPos();
        // Glyphs and bar both take the painter's pen colour, so the caller must set the pen first.
        // The bar spans x and therefore crosses the ellipsis of cut text too.
        p.fillRect(QRectF(left, y - a.metrics.lineWidth() / 2, x, a.metrics.lineWidth()),
                   p.pen().color());
    }
    return true;
}

QHash<GridCellView::AttributeKey, GridCellView::Attributes>& cache() {
    static QHash<GridCellView::AttributeKey, GridCellView::Attributes> c;
    return c;
}

} // namespace

// Covers the six fields that the defaulted operator== compares. A field added to the key but not
// here would still be told apart, only with more collisions.
size_t qHash(const GridCellView::AttributeKey& key, size_t seed) {
    return qHashMulti(seed, key.isNull, key.selected, key.trailing, key.deleted, key.size,
                      GridStyle::rawValue(key.design));
}

// A modified cell in a deleted row counts as deleted. An invalid cell in that row stays invalid,
// so paint neither gives it the deleted tint nor strikes its text through.
GridCellState GridCellView::effectiveState() const {
    if (cell.state == GridCellState::conflict || cell.state == GridCellState::invalid) {
        return cell.state;
    }
    if (rowState != GridCellState::normal) {
        return rowState;
    }
    return cell.state;
}

// For nullopt paint fills nothing and the background already there stays. Deleted, conflict and
// invalid share one red and differ only in strength: 0.16, 0.28 and 0.34.
std::optional<QColor> GridCellView::tintColor(GridCellState state) {
    using Palette::withAlpha;
    switch (state) {
    case GridCellState::normal:
        return std::nullopt;
    case GridCellState::modified:
        return withAlpha(Palette::yellow(), 0.22);
    case GridCellState::inserted:
        return withAlpha(Palette::green(), 0.18);
    case GridCellState::deleted:
        return withAlpha(Palette::red(), 0.16);
    case GridCellState::conflict:
        return withAlpha(Palette::red(), 0.28);
    case GridCellState::invalid:
        return withAlpha(Palette::red(), 0.34);
    case GridCellState::found:
        return withAlpha(GridColors::findHighlight(), 0.55);
    }
    return std::nullopt;
}

// A cell that is both NULL and default shows its own text, though paint still dims it.
QString GridCellView::displayText() const {
    return cell.isNull && !cell.isDefault ? style.nullText : cell.text;
}

QString GridCellView::accessibilityValue() const {
    QString value = cell.isNull ? QStringLiteral("null") : cell.text;
    auto suffix = [](GridCellState s) -> const char* {
        switch (s) {
        case GridCellState::normal:
            return "";
        case GridCellState::modified:
            return ", edited";
        case GridCellState::inserted:
            return ", new row";
        case GridCellState::deleted:
            return ", marked for deletion";
        case GridCellState::conflict:
            return ", conflict";
        case GridCellState::invalid:
            return ", not a valid value";
        case GridCellState::found:
            return ", matches the search";
        }
        return "";
    };
    // The same precedence as effectiveState, written out again: change both together, or the
    // spoken state and the painted one drift apart.
    if (cell.state == GridCellState::conflict || cell.state == GridCellState::invalid) {
        return value + QString::fromLatin1(suffix(cell.state));
    }
    const GridCellState s = rowState != GridCellState::normal ? rowState : cell.state;
    return value + QString::fromLatin1(suffix(s));
}

// Looks the key up and builds the set on a miss. The reference points into the hash, so a later
// insert or clearAttributeCache may invalidate it; paint makes no second lookup while it holds
// one.
const GridCellView::Attributes& GridCellView::attributes(const AttributeKey& key) {
    auto& c = cache();
    auto it = c.constFind(key);
    if (it != c.constEnd()) {
        return *it;
    }
    // Only size and design are set, both from the key. A font that depended on any other style
    // field would be shared wrongly between cells with equal keys.
    GridStyle fontStyle;
    fontStyle.fontSize = key.size;
    fontStyle.fontDesign = key.design;
    Attributes a;
    a.font = fontStyle.font(QFont::Normal);
    if (key.isNull) {
        a.font.setItalic(true);
    }
    if (key.deleted) {
        a.font.setStrikeOut(true);
    }
    a.metrics = QFontMetricsF(a.font);
    a.raw = QRawFont::fromFont(a.font);
    if (a.raw.isValid()) {
        const auto e = a.raw.glyphIndexesForString(QStringLiteral("…"));
        // If this fails, ellipsisGlyph stays 0 and drawSimpleText declines all text in this font,
        // leaving it to drawText.
        if (e.size() == 1 && e.front() != 0) {
            a.ellipsisGlyph = e.front();
            a.ellipsisAdvance = a.raw.advancesForGlyphIndexes(e).front().x();
        }
    }
    a.alignment = (key.trailing ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
    a.selectedColor = key.selected;
    a.dim = key.isNull;
    return *c.insert(key, a);
}

void GridCellView::clearAttributeCache() {
    cache().clear();
}

qsizetype GridCellView::attributeCacheSize() {
    return cache().size();
}

void GridCellView::paint(QPainter& p, const QRectF& b, const QPalette& palette, qreal pixel) const {
    using GridColors::selectedText;
    using Palette::withAlpha;
    const GridCellState state = effectiveState();
    // 1. state tint (a selected row shows the selection instead)
    if (!emphasized) {
        if (auto tint = tintColor(state)) {
            p.fillRect(b, *tint);
        }
    }
    const QColor accentColor = Palette::accent(palette);
    // 2. block tint
    if (mark.inRange) {
        p.fillRect(b, withAlpha(accentColor, 0.16));
    }
    // 3. grid line on the right edge
    p.fillRect(QRectF(b.right() - pixel, b.top(), pixel, b.height()),
               emphasized ? withAlpha(Qt::white, 0.18)
                          : withAlpha(Palette::separator(palette), 0.45));
    // 4. block outline
    if (mark.inRange) {
        // Only the sides set in mark are drawn, so the cells of a block join into one outline. The
        // strips lie inside the cell, and the trailing one covers the grid line painted just
        // before.
        constexpr qreal t = 1.5;
        if (mark.top) {
            p.fillRect(QRectF(b.left(), b.top(), b.width(), t), accentColor);
        }
        if (mark.bottom) {
            p.fillRect(QRectF(b.left(), b.bottom() - t, b.width(), t), accentColor);
        }
        if (mark.leading) {
            p.fillRect(QRectF(b.left(), b.top(), t, b.height()), accentColor);
        }
        if (mark.trailing) {
            p.fillRect(QRectF(b.right() - t, b.top(), t, b.height()), accentColor);
        }
    }
    // 5. focus ring
    if (isFocused) {
        // The inset of 1 keeps the ring inside the cell: half of the 1.5 wide pen, 0.75, falls
        // outside the path.
        const QRectF ring = b.adjusted(1, 1, -1, -1);
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath path;
        path.addRoundedRect(ring, 3, 3);
        p.fillPath(path, emphasized ? withAlpha(Qt::white, 0.22) : withAlpha(accentColor, 0.14));
        p.setPen(QPen(emphasized ? withAlpha(Qt::white, 0.9) : accentColor, 1.5));
        p.drawPath(path);
        p.restore();
    }
    // 6. text
    const bool dim = cell.isNull || cell.isDefault;
    const Attributes& a =
        attributes(AttributeKey{dim, emphasized, alignment == GridColumn::Alignment::trailing,
                                state == GridCellState::deleted, style.fontSize, style.fontDesign});
    // Size 12.5 gives 15.625, rounded up to 16; in a cell 24 high the text box then starts 4 below
    // the top. The width is held at 0 or more, and a cell no wider than its padding draws no text.
    const qreal textHeight = std::ceil(1.25 * style.fontSize);
    const QRectF textRect(b.left() + style.cellPadding, b.top() + (b.height() - textHeight) / 2,
                          std::max<qreal>(0, b.width() - 2 * style.cellPadding), textHeight);
    QColor color;
    if (a.dim) {
        color =
            a.selectedColor ? withAlpha(selectedText(palette), 0.7) : Palette::tertiary(palette);
    } else {
        color = a.selectedColor ? selectedText(palette) : Palette::label(palette);
    }
    // A source may hand a huge value; what fits a cell is a few hundred characters.
    constexpr qsizetype kDrawnLimit = 1024;
    QString text = displayText();
    if (text.size() > kDrawnLimit) {
        text.truncate(kDrawnLimit);
    }
    if (!text.isEmpty() && textRect.width() > 0) {
        // Placed by hand on its baseline: the rectangle-and-flags form lays the text out
        // anew for every cell, which is most of a frame's cost.
        p.setPen(color);
        // Centres the font's line height in the text box and steps down by the ascent, because
        // glyph runs are placed by baseline, not by top edge.
        const qreal baseline =
            textRect.top() + (textRect.height() - a.metrics.height()) / 2 + a.metrics.ascent();
        if (drawSimpleText(p, a, text, textRect, baseline)) {
            // Empty text is what makes the fallback below skip its work.
            text.clear(); // drawn
        }
    }
    if (!text.isEmpty() && textRect.width() > 0) {
        // QFont's comparison ignores decorations, so the font is always set here.
        p.setFont(a.font);
        qreal width = a.metrics.horizontalAdvance(text);
        QString shown;
        const QString* drawn = &text;
        // A line feed forces this branch even when the text fits, so that a value of several lines
        // is shown as one.
        if (width > textRect.width() || text.contains(u'\n')) {
            shown = a.metrics.elidedText(QString(text).replace(u'\n', u' '), Qt::ElideRight,
                                         textRect.width());
            // Measured again because right alignment needs the width of what is really drawn.
            width = a.metrics.horizontalAdvance(shown);
            drawn = &shown;
        }
        const qreal x = (a.alignment & Qt::AlignRight) ? textRect.right() - width : textRect.left();
        const qreal baseline =
            textRect.top() + (textRect.height() - a.metrics.height()) / 2 + a.metrics.ascent();
        p.drawText(QPointF(x, baseline), *drawn);
    }
    // 7. corner mark of modified and conflicting cells
    if (!emphasized && (state == GridCellState::conflict || state == GridCellState::modified)) {
        // Painted last, so neither outline nor ring hides it. The triangle fills the top right
        // corner with legs of 7.
        QPainterPath tri;
        tri.moveTo(b.right() - 7, b.top());
        tri.lineTo(b.right(), b.top());
        tri.lineTo(b.right(), b.top() + 7);
        tri.closeSubpath();
        p.fillPath(tri, state == GridCellState::conflict ? Palette::red() : Palette::orange());
    }
}

} // namespace velto
