#pragma once

// One difference in the list, drawn rather than built of widgets so that a list of tens of
// thousands stays quick: the include checkbox, change symbol, kind and name (shortened in
// the middle), first detail and risk badge, with all details as its tooltip.

#include "VeltoCore/schemadiff/SchemaDifference.h"

#include <QPixmap>
#include <QRect>
#include <QString>

#include <optional>

class QPainter;
class QStyleOptionViewItem;
class QWidget;

namespace velto {

class DifferenceRow {
public:
    /// The parts of a row in its rectangle, for drawing and for hit tests.
    struct Geometry {
        QRect checkbox;
        QRect change;
        QRect text;
        QRect badge;
    };

    /// The row's height for a widget's font: one line, or two with a detail.
    static int height(const QWidget& widget, bool hasDetail);
    static Geometry geometry(const QWidget& widget, const QRect& row,
                             const SchemaDifference& difference);
    static void paint(QPainter& painter, const QStyleOptionViewItem& option,
                      const SchemaDifference& difference, const std::optional<QString>& title,
                      bool included);
    /// All details joined by line feeds; empty without details.
    static QString toolTip(const SchemaDifference& difference);
    /// The tooltip at a point of the row: the change's word over its symbol, the risk's over
    /// its badge, else the details.
    static QString toolTipAt(const QWidget& widget, const QRect& row,
                             const SchemaDifference& difference, const QPoint& point);
    /// The checkbox of a list row, in the style's look.
    static void paintCheckbox(QPainter& painter, const QWidget& widget, const QRect& rect, bool on);
    /// As above, with a third look for a group of which only some are on.
    static void paintCheckbox(QPainter& painter, const QWidget& widget, const QRect& rect,
                              Qt::CheckState state);
    static QSize checkboxSize(const QWidget& widget);
};

} // namespace velto
