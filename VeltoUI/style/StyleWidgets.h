#pragma once

// The small widgets every view builds the same way: hairline dividers, caption labels,
// fields for code, symbol-and-text rows, and the note rows that say why something is hidden
// or missing.

#include "VeltoUI/symbols/SymbolIcon.h"

#include <QString>
#include <Qt>

#include <functional>

class QColor;
class QFrame;
class QLabel;
class QLineEdit;
class QWidget;

namespace velto {

/// A one-pixel line in the separator colour, across (horizontal) or down (vertical); it
/// takes one pixel of the layout's room, no more.
QFrame* divider(QWidget* parent, Qt::Orientation orientation = Qt::Horizontal);

/// A word-wrapped plain-text label in the caption size and the secondary colour.
QLabel* caption(const QString& text, QWidget* parent);

/// A one-line field for code, names and values: the monospaced font at the field's size,
/// `placeholder` shown while it is empty.
QLineEdit* monospacedField(const QString& placeholder, QWidget* parent);

/// A search or filter field: `placeholder` shown while it is empty and read out as its name,
/// with a clear button that assistive technology names too.
QLineEdit* searchField(const QString& placeholder, QWidget* parent);

/// `tint` made readable at 3:1 (as symbols need, with a margin for their thin edges: `ratio`) on
/// the window and base colours of the palette it is drawn with: for `SymbolIcon::icon` and
/// `showSymbol`, so a symbol given a semantic or secondary colour reads in either appearance.
SymbolIcon::PaletteColour readableTint(const QColor& tint, double ratio = 3.5);
/// Runs `draw` now and again each time `widget`'s palette changes (a new appearance), for what
/// is worked out once from the palette (a picture, coloured rich text). A later call with the
/// same `name` replaces the earlier one.
void drawOnPaletteChange(QWidget& widget, const QString& name, std::function<void()> draw);
/// Shows `symbol` at `size` in `label`, in `colourOf` the app palette, and draws it again when
/// the appearance changes (a label's picture is otherwise fixed when it is set).
void showSymbol(QLabel& label, const QString& symbol, SymbolIcon::PaletteColour colourOf, int size);

/// A symbol of `symbolSize` in `colour` at the top of a word-wrapped plain-text label. The
/// label, named "text", keeps the row's font and colour: callers style it through
/// `symbolRowText`.
QWidget* symbolRow(const QString& symbol, const QColor& colour, const QString& text,
                   QWidget* parent, int symbolSize = 14);
/// A `symbolRow` in one foreground colour, symbol and text alike (a refusal in orange, a
/// failure in red): the text made readable on the window colour, in either appearance.
QWidget* tintedSymbolRow(const QString& symbol, const QColor& colour, const QString& text,
                         QWidget* parent, int symbolSize = 14);
/// The text label of a `symbolRow`.
QLabel* symbolRowText(QWidget* symbolRow);

/// A symbol beside a word-wrapped caption in the secondary colour ("eye.slash" by default:
/// something the user can't see and why). The text label is named "noteText", so callers can
/// change it with `noteText`.
QWidget* noteRow(const QString& text, QWidget* parent,
                 const QString& symbol = QStringLiteral("eye.slash"));
/// The text label of a `noteRow`.
QLabel* noteText(QWidget* noteRow);

/// Sizes a window of fixed width to the height its content needs at that width, after the
/// layout has taken shown and hidden rows in (a queued call). adjustSize measures wrapped
/// text at the layout's preferred width instead, which can be wider than the window: a long
/// message then got too few lines' height and the rows above it were squeezed.
void fitHeightLater(QWidget* window);

} // namespace velto
