/*
 * Lays out child items in one centred row when their ideal widths fit, and otherwise stacks them
 * in a centred column. arrange() does the geometry from plain sizes and holds no state; children()
 * turns the visible layout items into its input. The size queries and setGeometry() all go through
 * this pair, so the reported sizes and the placed frames follow the same row-or-column decision.
 */
#include "VeltoUI/pending/CapsuleRow.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace velto {

CapsuleRow::Arrangement CapsuleRow::arrange(const QList<Child>& children,
                                            std::optional<double> width, double spacing,
                                            bool gapCentred) {
    Arrangement arrangement;
    const qsizetype n = children.size();
    double rowWidth = spacing * double(std::max<qsizetype>(n - 1, 0));
    for (const Child& child : children) {
        rowWidth += child.ideal.width();
    }
    // Gap centring needs exactly two children, which also makes the two index accesses below
    // valid. Both sides get the wider child's width: widths 40 and 60 with spacing 10 give half =
    // 60 and a row of 130.
    gapCentred = gapCentred && n == 2;
    const double half =
        gapCentred ? std::max(children[0].ideal.width(), children[1].ideal.width()) : 0;
    if (gapCentred) {
        rowWidth = 2 * half + spacing;
    }
    // A missing or non-finite width makes the available width equal the row's own, so the row is
    // chosen.
    const double available = width && std::isfinite(*width) ? *width : rowWidth;

    if (rowWidth <= available) {
        double height = 0;
        for (const Child& child : children) {
            height = std::max(height, child.ideal.height());
        }
        // The first child is pushed against the gap. With widths 40 and 60 and spacing 10 it spans
        // 20 to 60 and the second 70 to 130, so the gap's middle is 65, half of 130.
        double x = gapCentred ? half - children[0].ideal.width() : 0;
        for (const Child& child : children) {
            arrangement.frames.append(
                QRectF(QPointF(x, (height - child.ideal.height()) / 2), child.ideal));
            x = gapCentred ? half + spacing : x + child.ideal.width() + spacing;
        }
        arrangement.size = QSizeF(rowWidth, height);
        return arrangement;
    }

    QList<QSizeF> sizes;
    sizes.reserve(n);
    double columnWidth = 0;
    for (const Child& child : children) {
        // No child is offered more than its ideal width, but sizeForWidth may answer with a wider
        // size, so the column can end up wider than the space available.
        const double offered = std::min(available, child.ideal.width());
        const QSizeF size = child.sizeForWidth ? child.sizeForWidth(offered)
                                               : QSizeF(offered, child.ideal.height());
        sizes.append(size);
        columnWidth = std::max(columnWidth, size.width());
    }
    // The spacing goes between children, not after the last: heights 20 and 20 with spacing 10
    // give tops 0 and 30 and a total of 50.
    double y = 0;
    double bottom = 0;
    for (const QSizeF& size : sizes) {
        arrangement.frames.append(QRectF(QPointF((columnWidth - size.width()) / 2, y), size));
        bottom = y + size.height();
        y = bottom + spacing;
    }
    arrangement.size = QSizeF(columnWidth, std::max(bottom, 0.0));
    return arrangement;
}

CapsuleRow::CapsuleRow(double spacing, QWidget* parent) : QLayout(parent), m_spacing(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

CapsuleRow::~CapsuleRow() {
    // takeAt() returns null once the list is empty, which ends the loop. The layout owns its
    // items, so each one must be deleted here.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void CapsuleRow::addItem(QLayoutItem* item) {
    m_items.append(item);
    invalidate();
}

int CapsuleRow::count() const {
    return int(m_items.size());
}

QLayoutItem* CapsuleRow::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem* CapsuleRow::takeAt(int index) {
    if (index < 0 || index >= m_items.size()) {
        return nullptr;
    }
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

QList<CapsuleRow::Child> CapsuleRow::children() const {
    // Hidden capsules take no room, as in the platform's own box layouts.
    QList<Child> children;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty()) {
            continue;
        }
        Child child;
        child.ideal = QSizeF(item->sizeHint());
        // The closure keeps a raw item pointer, so the list must be used before any item is
        // removed; the callers here pass it straight to arrange().
        child.sizeForWidth = [item](double width) {
            // A child can be squeezed down to its minimum width, no further.
            const int w = std::max(int(std::floor(width)), item->minimumSize().width());
            const int h =
                item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
            return QSizeF(w, h);
        };
        children.append(std::move(child));
    }
    return children;
}

QSize CapsuleRow::sizeHint() const {
    return arrange(children(), std::nullopt, m_spacing, m_gapCentred).size.toSize();
}

// Arranges at the largest minimum width among the visible items, which usually yields the column.
// Minimum widths of 30 and 50 are tried at 50, and the height is whatever that arrangement needs.
QSize CapsuleRow::minimumSize() const {
    int narrowest = 0;
    for (QLayoutItem* item : m_items) {
        if (!item->isEmpty()) {
            narrowest = std::max(narrowest, item->minimumSize().width());
        }
    }
    return arrange(children(), double(narrowest), m_spacing, m_gapCentred).size.toSize();
}

int CapsuleRow::heightForWidth(int width) const {
    // Rounding up keeps a fractional height from cutting off the bottom of the content.
    return int(
        std::ceil(arrange(children(), double(width), m_spacing, m_gapCentred).size.height()));
}

void CapsuleRow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const Arrangement arrangement =
        arrange(children(), double(rect.width()), m_spacing, m_gapCentred);
    // Centres the whole arrangement in the rectangle; one wider than the rectangle gets a negative
    // offset and overhangs both sides equally.
    const double originX = rect.x() + (rect.width() - arrangement.size.width()) / 2;
    const double originY = rect.y() + (rect.height() - arrangement.size.height()) / 2;
    qsizetype frame = 0;
    for (QLayoutItem* item : m_items) {
        // Must skip the same items as children(), because frames exist only for visible items and
        // are matched by order. With the second of three items hidden, the third takes frame 1.
        if (item->isEmpty()) {
            continue;
        }
        if (frame >= arrangement.frames.size()) {
            break;
        }
        const QRectF f = arrangement.frames[frame++].translated(originX, originY);
        item->setGeometry(QRect(int(std::round(f.x())), int(std::round(f.y())),
                                int(std::round(f.width())), int(std::round(f.height()))));
    }
}

} // namespace velto
