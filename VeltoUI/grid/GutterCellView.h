#pragma once

// How a row-number cell draws: a faint band, its right-edge line and the row's label,
// semibold while its row is selected in rows mode.

#include "VeltoUI/grid/GridStyle.h"

#include <QPalette>
#include <QRectF>
#include <QString>

class QPainter;

namespace velto {

struct GutterCellView {
    static inline const char* const identifier = "GridGutter";

    QString label;
    bool isRowSelected = false;
    GridStyle style;
    bool emphasized = false;

    /// "Row " and the label.
    QString accessibilityLabel() const { return QStringLiteral("Row ") + label; }
    void paint(QPainter& painter, const QRectF& bounds, const QPalette& palette, qreal pixel) const;
};

} // namespace velto
