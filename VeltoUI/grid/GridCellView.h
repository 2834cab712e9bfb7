#pragma once

// How one data cell draws: state tint, block tint and outline, grid line, focus ring, text
// and the corner mark of edited and conflicting cells, all in one pass onto the grid's own
// painter. There is no widget per cell: the table paints each visible cell with one of
// these, so a million rows cost what the visible ones cost.

#include "VeltoUI/grid/GridCell.h"
#include "VeltoUI/grid/GridColumn.h"
#include "VeltoUI/grid/GridStyle.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPalette>
#include <QRawFont>
#include <QRectF>

#include <optional>

class QPainter;

namespace velto {

class GridCellView {
public:
    /// The cell's place in a selected block of cells.
    struct Mark {
        bool inRange = false;
        bool top = false;
        bool bottom = false;
        bool leading = false;
        bool trailing = false;
        bool operator==(const Mark&) const = default;
    };

    /// Key of the shared text-attribute cache.
    struct AttributeKey {
        bool isNull = false;
        bool selected = false;
        bool trailing = false;
        bool deleted = false;
        double size = 12.5;
        GridStyle::FontDesign design = GridStyle::FontDesign::system;
        bool operator==(const AttributeKey&) const = default;
    };

    /// One attribute set: built once per key for the life of the program (main thread).
    struct Attributes {
        QFont font;
        QFontMetricsF metrics{QFont()};
        Qt::Alignment alignment = Qt::AlignLeft;
        bool selectedColor = false; ///< colour comes from the palette at draw time
        bool dim = false;
        QRawFont raw; ///< for the unshaped fast path of simple text
        quint32 ellipsisGlyph = 0;
        qreal ellipsisAdvance = 0;
    };

    static inline const char* const identifier = "GridCell";

    GridCell cell;
    GridColumn::Alignment alignment = GridColumn::Alignment::leading;
    GridCellState rowState = GridCellState::normal;
    bool isFocused = false;
    Mark mark;
    GridStyle style;
    bool emphasized = false; ///< drawn on a selected row (the platform's emphasized style)

    /// The cell's own conflict/invalid wins; else a marked row; else the cell's state.
    GridCellState effectiveState() const;
    /// The background tint of a state, or none.
    static std::optional<QColor> tintColor(GridCellState state);
    /// Text for screen readers: value ("null" for NULL) and a state suffix.
    QString accessibilityValue() const;
    /// The text drawn: the style's nullText for NULL (not default), else the cell's text.
    QString displayText() const;

    /// Paints into `bounds`. `pixel` is one device pixel in points (0.5 off-window).
    void paint(QPainter& painter, const QRectF& bounds, const QPalette& palette, qreal pixel) const;

    static const Attributes& attributes(const AttributeKey& key);
    /// Empties the shared cache (a style change does).
    static void clearAttributeCache();
    static qsizetype attributeCacheSize();
};

size_t qHash(const GridCellView::AttributeKey& key, size_t seed = 0);

} // namespace velto
