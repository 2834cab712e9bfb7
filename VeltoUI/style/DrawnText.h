#pragma once

// Texts a widget or item delegate draws with its own layout (badges in cells, plan rows,
// diagram cards). They have no label to read back, so the painter reports what it lays out,
// from the same geometry it paints with, and the views' readers' check weighs them.

#include <QColor>
#include <QFont>
#include <QList>
#include <QRect>
#include <QString>

class QModelIndex;
class QStyleOptionViewItem;

namespace velto {

struct DrawnText {
    QString text;  ///< the whole text
    QString shown; ///< what is drawn of it: the text, or a cut ending in "…"
    QRect rect;    ///< the box it is drawn in: the widget's (a cell's: its view's viewport's)
    QFont font;
    QColor colour;     ///< the pen, translucent or not
    QColor background; ///< the opaque colour it lies on, fills below it laid over each other
    /// Whether a cut with "…" still tells the reader enough; a one-word badge or a name that
    /// is the point of its box does not.
    bool mayElide = true;
    bool wraps = false; ///< broken into lines at word boundaries within `rect`
};

/// A widget that paints texts of its own: they are in its coordinates.
class DrawnTexts {
public:
    virtual ~DrawnTexts() = default;
    virtual QList<DrawnText> drawnTexts() const = 0;
};

/// An item delegate that paints a cell's texts itself: for the cell `option.rect` of `index`.
class DrawnCellTexts {
public:
    virtual ~DrawnCellTexts() = default;
    virtual QList<DrawnText> drawnTexts(const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const = 0;
};

} // namespace velto
