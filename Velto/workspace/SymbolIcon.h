#pragma once

// Icons for the symbol names the chrome uses, drawn from glyphs of the system font (the
// symbol set of the Mac has no Linux counterpart installed here). Unknown names draw a
// small dot, never nothing, so a button keeps its size.

#include <QColor>
#include <QIcon>
#include <QString>

namespace velto::SymbolIcon {

/// The glyph standing for a symbol name.
QString glyph(const QString& symbol);
/// A square icon of the glyph in the colour (the palette's text colour when invalid).
QIcon icon(const QString& symbol, const QColor& color = QColor(), int size = 16);

} // namespace velto::SymbolIcon
