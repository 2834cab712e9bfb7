/*
 * Measures and places a wrapping run of items from one list of sizes, read anew from the items at
 * each call. sizeHint() and heightForWidth() measure through sizeThatFits(); setGeometry() takes
 * the rectangle Qt grants and places the items through placements(). The two passes wrap by the
 * same rule, and a change to one belongs in the other too, or the height asked for no longer holds
 * the rows placed.
 */
#include "VeltoUI/controls/FlowLayout.h"

#include <QWidget>

#include <algorithm>
#include <limits>

namespace velto {

FlowLayout::FlowLayout(int spacing, QWidget* parent) : QLayout(parent), m_spacing(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

QList<QSize> FlowLayout::idealSizes() const {
    QList<QSize> sizes;
    for (QLayoutItem* item : m_items) {
        // A hidden widget takes no place.
        sizes.append(item->isEmpty() ? QSize(0, 0) : item->sizeHint());
    }
    return sizes;
}

QSize FlowLayout::sizeThatFits(std::optional<int> width) const {
    const QList<QSize> sizes = idealSizes();
    if (sizes.isEmpty()) {
        return QSize(0, 0);
    }
    // 64 bits, so that "unbounded" can be a plain number no row of items reaches and the sums
    // below don't overflow.
    const qint64 available = width ? qint64(*width) : std::numeric_limits<qint64>::max();
    qint64 x = 0, y = 0, rowHeight = 0, widest = 0;
    for (const QSize& size : sizes) {
        // With spacing 8 and three 40 × 20 items in a width of 100, the second ends at 88 and the
        // third would end at 136: it opens a row at y 28, and the size is 88 × 48. The x > 0 test
        // keeps an overwide item from leaving an empty row above it.
        if (x > 0 && x + size.width() > available) {
            y += rowHeight + m_spacing;
            x = 0;
            rowHeight = 0;
        }
        widest = std::max(widest, x + size.width());
        x += size.width() + m_spacing;
        rowHeight = std::max(rowHeight, qint64(size.height()));
    }
    return QSize(int(std::min(available, widest)), int(y + rowHeight));
}

QList<QRect> FlowLayout::placements(const QRect& bounds) const {
    QList<QRect> rects;
    int x = bounds.left(), y = bounds.top(), rowHeight = 0;
    const int maxX = bounds.left() + bounds.width(); // QRect::right() is one short
    for (const QSize& size : idealSizes()) {
        if (x > bounds.left() && x + size.width() > maxX) {
            y += rowHeight + m_spacing;
            x = bounds.left();
            rowHeight = 0;
        }
        rects.append(QRect(QPoint(x, y), size));
        x += size.width() + m_spacing;
        rowHeight = std::max(rowHeight, size.height());
    }
    return rects;
}

void FlowLayout::addItem(QLayoutItem* item) {
    m_items.append(item);
    invalidate();
}

int FlowLayout::count() const {
    return int(m_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

// The item passes to the caller, who must delete it; the destructor's loop ends on the null
// returned past the end.
QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= m_items.size()) {
        return nullptr;
    }
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    return {};
}

bool FlowLayout::hasHeightForWidth() const {
    return true;
}

// Margins come off before wrapping and go back on afterwards, because setGeometry() wraps inside
// them.
int FlowLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    return sizeThatFits(width - m.left() - m.right()).height() + m.top() + m.bottom();
}

QSize FlowLayout::sizeHint() const {
    const QMargins m = contentsMargins();
    return sizeThatFits(std::nullopt).grownBy(m);
}

QSize FlowLayout::minimumSize() const {
    // Narrow enough to wrap down to one item a row; the height follows heightForWidth.
    QSize smallest(0, 0);
    for (const QSize& size : idealSizes()) {
        smallest = smallest.expandedTo(QSize(std::min(size.width(), 0), size.height()));
    }
    return smallest.grownBy(contentsMargins());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const QList<QRect> rects = placements(inner);
    for (int i = 0; i < m_items.size() && i < rects.size(); ++i) {
        m_items[i]->setGeometry(rects[i]);
    }
}

} // namespace velto
