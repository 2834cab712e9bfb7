#pragma once

// The icons standing for the symbol names the views use, drawn from the SVG set shipped in
// the resources and tinted to the colour asked for. A name the table lacks draws a small
// dot, never nothing, so a button keeps its size.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QString>

#include <functional>

namespace velto::SymbolIcon {

/// The icon file (without ".svg") standing for a symbol name.
QString fileOf(const QString& symbol);
/// A square picture of the symbol in the colour (the palette's text colour when invalid),
/// at the screen's pixel ratio.
QPixmap pixmap(const QString& symbol, const QColor& color = QColor(), int size = 16);
/// With no colour the icon draws in the app palette's text colour at the time it is drawn
/// (the disabled text colour when disabled, the selection's text colour when selected), so it
/// follows a change of appearance; never larger than `size`.
QIcon icon(const QString& symbol, const QColor& color = QColor(), int size = 16);
/// A colour worked out from the palette in force (the style kit's `readableTint` makes one
/// from a tint).
using PaletteColour = std::function<QColor(const QPalette&)>;
/// An icon in `colourOf` the app palette at the time it is drawn (disabled and selected as
/// above), so a tinted or secondary symbol follows a change of appearance.
QIcon icon(const QString& symbol, PaletteColour colourOf, int size = 16);

/// A symbol tile: a rounded square of `size` points in a gradient of the tint with the
/// symbol white inside, at scale 2 (the welcome window's action rows, the settings' labels).
QPixmap tile(const QString& symbol, const QColor& tint, int size);
/// The size pixmap() is asked for the white symbol of a tile of `size`.
int tileSymbolSize(int size);

/// The app's mark, `size` points square at scale 2.
QPixmap appMark(int size);

// Pictures the first window shows are drawn as the program is built (velto_predraw) and found
// again by these keys; what is not found is drawn when asked for.

/// The key of `symbol` in `color`, `pixels` device pixels square, and that picture drawn now.
QString symbolKey(const QString& symbol, const QColor& color, int pixels);
QImage symbolImage(const QString& symbol, const QColor& color, int pixels);
/// The key of the app's mark of `size` points, and the mark drawn now at `ratio`.
QString appMarkKey(int size);
QImage appMarkImage(int size, qreal ratio);

} // namespace velto::SymbolIcon
