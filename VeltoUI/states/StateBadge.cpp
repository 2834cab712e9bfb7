/*
 * Paints a disc in a faint shade of the tint and, over it, the symbol in the full tint.
 */
#include "VeltoUI/states/StateBadge.h"

#include "VeltoUI/symbols/SymbolIcon.h"

#include <QPainter>

namespace velto {

StateBadge::StateBadge(QString symbol, QColor tint, int size, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_tint(std::move(tint)), m_size(size) {
    setFixedSize(size, size);
}

void StateBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_tint;
    fill.setAlphaF(0.15);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(rect());
    // Half the badge, centred in whole pixels: size 40 puts a 20 px glyph at 10; size 41 does too,
    // with the odd pixel left at the right and bottom.
    const int glyph = m_size / 2;
    const QPixmap pixmap = SymbolIcon::pixmap(m_symbol, m_tint, glyph);
    painter.drawPixmap(QRect((m_size - glyph) / 2, (m_size - glyph) / 2, glyph, glyph), pixmap);
}

} // namespace velto
