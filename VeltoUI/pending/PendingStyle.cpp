#include "VeltoUI/pending/PendingStyle.h"

#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace velto::PendingStyle {

void paintCapsule(QWidget& widget, qreal opacity) {
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    const QRectF box = QRectF(widget.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    QColor fill = widget.palette().color(QPalette::Base);
    fill.setAlphaF(opacity);
    painter.fillPath(capsule, fill);
    painter.setPen(widget.palette().color(QPalette::Mid));
    painter.drawPath(capsule);
}

QString glyph(const QString& symbol) {
    // Only characters the desktop's fonts draw (DejaVu): no emoji.
    static const QHash<QString, QString> glyphs = {
        {QStringLiteral("pencil.circle.fill"), QStringLiteral("✎")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("⚠")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("⚠")},
        {QStringLiteral("lock.fill"), QStringLiteral("⊘")},
        {QStringLiteral("info.circle"), QStringLiteral("ℹ")},
        {QStringLiteral("xmark"), QStringLiteral("✕")},
        {QStringLiteral("questionmark.square.dashed"), QStringLiteral("?")},
        {QStringLiteral("arrow.triangle.branch"), QStringLiteral("⎇")},
    };
    return glyphs.value(symbol);
}

QColor orange() {
    return QColor(0xf0, 0x8a, 0x00);
}

QColor red() {
    return QColor(0xd7, 0x26, 0x1e);
}

QColor secondary(const QWidget& widget) {
    return widget.palette().color(QPalette::PlaceholderText);
}

void tint(QLabel& label, const QColor& colour) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

} // namespace velto::PendingStyle
