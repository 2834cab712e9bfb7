/*
 * Paints a short bold text over a faint rounded fill of its own colour, at a fixed size worked out
 * from the text.
 */
#include "VeltoUI/tags/Tag.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace velto {

namespace {

constexpr int kPadX = 5;
constexpr int kPadY = 2;
constexpr qreal kRadius = 4;

} // namespace

Tag::Tag(QString text, QColor color, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_color(std::move(color)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(m_text);
}

// Shared by sizeHint() and paintEvent(), so the text is measured in the font it is drawn in.
QFont Tag::tagFont() const {
    QFont f = font();
    f.setPointSizeF(9);
    f.setBold(true);
    return f;
}

QSize Tag::sizeHint() const {
    const QFontMetrics metrics(tagFont());
    return {metrics.horizontalAdvance(m_text) + 2 * kPadX, metrics.height() + 2 * kPadY};
}

void Tag::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_color;
    // Scales the colour's own alpha: opaque gives 0.14, half transparent 0.07.
    fill.setAlphaF(float(m_color.alphaF() * kFillOpacity));
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    p.fillPath(shape, fill);
    p.setFont(tagFont());
    p.setPen(m_color);
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

} // namespace velto
