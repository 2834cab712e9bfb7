#include "VeltoUI/style/CapsuleLabel.h"

#include "VeltoUI/style/Palette.h"

#include <QPainter>

namespace velto {

CapsuleLabel::CapsuleLabel(const QString& text, qreal radius, QWidget* parent)
    : QLabel(text, parent), m_radius(radius) {}

void CapsuleLabel::setColours(const QColor& fill, const QColor& ink) {
    // The window colour is the capsule's fill, so the tint makes the ink readable on it.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, fill);
    setPalette(palette);
    Palette::tint(*this, ink);
}

void CapsuleLabel::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Window));
    p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    p.end();
    QLabel::paintEvent(event);
}

} // namespace velto
