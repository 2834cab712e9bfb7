/*
 * Makes a square pixmap for a symbol name. The question and information marks come from the
 * application style and ignore the colour; the others are painted in fractions of the size, so
 * they scale together. A name that matches none of the tests ends up as a lock.
 */
#include "Velto/workspace/StateSymbols.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace velto {

QPixmap stateSymbol(const QString& name, int size, const QColor& color) {
    if (name == u"questionmark.circle") {
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(size);
    }
    if (name == u"info.circle") {
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(size);
    }
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    const bool fill = name.endsWith(u".fill");
    // The line grows with the picture but never gets thinner than 1.5: size 14 gives 1.5, size 28
    // gives 2.
    QPen pen(color, std::max(1.5, s / 14));
    p.setPen(pen);
    p.setBrush(fill ? QBrush(color) : Qt::NoBrush);
    if (name.startsWith(u"key")) {
        // A ring and a bit.
        p.drawEllipse(QRectF(s * 0.08, s * 0.30, s * 0.40, s * 0.40));
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(s * 0.48, s * 0.5), QPointF(s * 0.92, s * 0.5));
        p.drawLine(QPointF(s * 0.80, s * 0.5), QPointF(s * 0.80, s * 0.68));
        p.drawLine(QPointF(s * 0.68, s * 0.5), QPointF(s * 0.68, s * 0.62));
        return pixmap;
    }
    // A lock: the shackle, then the body.
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    shackle.moveTo(s * 0.30, s * 0.48);
    shackle.lineTo(s * 0.30, s * 0.32);
    // Starts at the left end of the arc and sweeps clockwise over the top, as negative angles do
    // in Qt. The legs end at 0.48, a little below the body's top edge at 0.46, so no gap shows.
    shackle.arcTo(QRectF(s * 0.30, s * 0.10, s * 0.40, s * 0.40), 180, -180);
    shackle.lineTo(s * 0.70, s * 0.48);
    p.drawPath(shackle);
    p.setBrush(fill ? QBrush(color) : Qt::NoBrush);
    p.drawRoundedRect(QRectF(s * 0.20, s * 0.46, s * 0.60, s * 0.44), s * 0.06, s * 0.06);
    return pixmap;
}

} // namespace velto
