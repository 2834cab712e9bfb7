/*
 * Turns symbol names into icons, mostly by drawing one text character from a table in the
 * application font. The two filled locks are painted as shapes instead. The colour is fixed in the
 * pixmap when the icon is made, so a later palette change needs a new icon.
 */
#include "Velto/workspace/SymbolIcon.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

namespace velto::SymbolIcon {

// The table is built on the first call and shared afterwards. An unknown name gives a bullet, so a
// caller always has something to draw.
QString glyph(const QString& symbol) {
    static const QHash<QString, QString> glyphs = {
        {"square.and.pencil", "✎"},
        {"waveform.path.ecg", "∿"},
        {"magnifyingglass", "⌕"},
        {"sidebar.trailing", "◨"},
        {"sidebar.leading", "◧"},
        {"text.alignleft", "≡"},
        {"clock.arrow.circlepath", "↺"},
        {"sparkles", "✦"},
        {"line.3.horizontal.decrease.circle", "⊜"},
        {"line.3.horizontal.decrease.circle.fill", "⊜"},
        {"arrow.clockwise", "↻"},
        {"arrow.triangle.2.circlepath", "⟳"},
        {"square.and.arrow.up", "⇪"},
        {"play.fill", "▶"},
        {"forward.fill", "»"},
        {"stop.fill", "■"},
        {"chart.bar.doc.horizontal", "▤"},
        {"arrow.triangle.branch", "⑂"},
        {"exclamationmark.triangle.fill", "⚠"},
        {"checkmark.circle.fill", "✔"},
        {"xmark", "✕"},
        {"hand.raised", "✋"},
        {"plus", "+"},
        {"tablecells", "▦"},
        {"square.split.2x2", "⊞"},
        {"eye", "◉"},
        {"square.stack.3d.up", "◫"},
        {"globe", "◍"},
        {"number", "#"},
        {"chevron.left.forwardslash.chevron.right", "</>"},
        {"hourglass", "⌛"},
        {"point.3.connected.trianglepath.dotted", "⋰"},
        {"slider.horizontal.3", "☰"},
        {"circle", "○"},
    };
    return glyphs.value(symbol, QStringLiteral("•"));
}

namespace {

// Draws inside r, with the body taking the lower part in the painter's current brush; the caller
// has to set that first.
void drawLock(QPainter& p, const QRectF& r, bool open) {
    const QRectF body(r.left() + r.width() * 0.18, r.top() + r.height() * 0.45, r.width() * 0.64,
                      r.height() * 0.48);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(body, 2, 2);
    QPainterPath shackle;
    const QRectF arc(r.left() + r.width() * 0.3, r.top() + r.height() * 0.1, r.width() * 0.4,
                     r.height() * 0.6);
    shackle.arcMoveTo(arc, 180);
    // Both forms start at the left end and go clockwise over the top. Closed sweeps the full half
    // circle to the right end; open stops 40 degrees short, which leaves the right side hanging
    // free above the body.
    shackle.arcTo(arc, 180, open ? -140 : -180);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(p.pen().color(), r.width() * 0.11));
    p.strokePath(shackle, p.pen());
}

} // namespace

QIcon icon(const QString& symbol, const QColor& color, int size) {
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    // At size 16 and a ratio of 2 the pixmap has 32 by 32 real pixels. Setting the ratio before
    // the painter starts lets all drawing below keep to coordinates from 0 to 16.
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    // A new pixmap has undefined content, so it has to be cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = color.isValid() ? color : QApplication::palette().color(QPalette::WindowText);
    const QRectF r(0, 0, size, size);
    // Has to come before the table lookup, which has no entry for either name and would give the
    // bullet.
    if (symbol == QLatin1String("lock.fill") || symbol == QLatin1String("lock.open.fill")) {
        p.setBrush(c);
        p.setPen(c);
        drawLock(p, r, symbol == QLatin1String("lock.open.fill"));
        return QIcon(pixmap);
    }
    QFont font = QApplication::font();
    const QString text = glyph(symbol);
    // A text of several characters needs a smaller font to fit the square's width: at size 16,
    // "</>" gets 8 pixels and a single character 13.
    font.setPixelSize(text.size() > 1 ? int(size * 0.55) : int(size * 0.85));
    p.setFont(font);
    p.setPen(c);
    p.drawText(r, Qt::AlignCenter, text);
    return QIcon(pixmap);
}

} // namespace velto::SymbolIcon
