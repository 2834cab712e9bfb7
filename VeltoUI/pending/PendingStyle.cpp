/*
 * Paints the capsule directly onto a widget and sets up symbol labels and link buttons with the
 * shared palette helpers. It keeps no state; the orange and red are fixed values, and setSymbol()
 * adapts the colour it is given to the label's appearance.
 */
#include "VeltoUI/pending/PendingStyle.h"

#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QWidget>

namespace velto::PendingStyle {

void paintCapsule(QWidget& widget, qreal opacity) {
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    // The half-pixel inset keeps the one-pixel outline inside the widget, where it would otherwise
    // be clipped at the edges. A widget 36 high gives a box of 35 and a radius of 17.5.
    const QRectF box = QRectF(widget.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    QColor fill = widget.palette().color(QPalette::Base);
    fill.setAlphaF(opacity);
    painter.fillPath(capsule, fill);
    painter.setPen(widget.palette().color(QPalette::Mid));
    painter.drawPath(capsule);
}

void setSymbol(QLabel& label, const QString& symbol, const QColor& colour, qreal scale) {
    // The size comes from the label's font at this moment, so the font must be set before the
    // call. Text of 13 pixels at scale 2.6 gives 33.8, rounded to 34.
    const int size = qRound(QFontInfo(label.font()).pixelSize() * scale);
    // Made readable on the label's colours and drawn again when the appearance changes.
    showSymbol(label, symbol, readableTint(colour), size);
}

QPushButton* linkButton(const QString& title, const QString& help, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(help);
    button->setAutoDefault(false);
    Palette::tintAsLink(*button);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; }"));
    return button;
}

QColor orange() {
    return QColor(0xf0, 0x8a, 0x00);
}

QColor red() {
    return QColor(0xd7, 0x26, 0x1e);
}

} // namespace velto::PendingStyle
