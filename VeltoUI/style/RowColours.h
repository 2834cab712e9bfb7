#pragma once

// The colours of a row as an item view paints it: the selection's fill and text where it is
// selected, the inactive ones while its view lacks focus (the view then leaves State_Active
// out of the cell's option, and the style paints the quiet grey), else the view's base.
// Delegates take the colours of the texts they draw from here; the widgets a list lays over
// its rows take a palette of their row's look (follow), so what they tint (Palette::tint,
// showSymbol) is worked out on the fill they lie on. Main thread.

#include <QColor>
#include <QPalette>

class QAbstractItemView;
class QStyleOptionViewItem;

namespace velto::RowColours {

/// The colour group a cell of `option` is painted in: disabled for a disabled item, inactive
/// without State_Active, as the style picks it.
QPalette::ColorGroup group(const QStyleOptionViewItem& option);
/// What a cell's texts lie on: the selection where it is selected, else the base (or the
/// alternate row's) colour.
QColor fill(const QStyleOptionViewItem& option);
/// The plain text of the cell: the selection's text colour where it is selected.
QColor text(const QStyleOptionViewItem& option);
/// A text in `colour` (a secondary or semantic one) laid on `under`, by default the cell's
/// fill: made readable on it (with a margin for the style's lighter current cell), so a tint
/// that reads on the base still reads on the selection.
QColor text(const QStyleOptionViewItem& option, const QColor& colour);
QColor text(const QColor& colour, const QColor& under);

/// Keeps the palettes of `view`'s row widgets (its index widgets) to their rows' looks as the
/// selection, the view's focus, its rows and the appearance change: a selected row's widgets
/// take the selection's fill as their window and base colours and its text colour as theirs;
/// the others take their parent's palette again. `view` owns what this makes; once per view.
void follow(QAbstractItemView& view);

} // namespace velto::RowColours
