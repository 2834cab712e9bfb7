#pragma once

// The symbols the state views name, drawn as text glyphs (no symbol font here).

#include <QString>

namespace velto::StateGlyphs {

/// The glyph that stands for a symbol name; "•" for a name without one.
QString glyph(const QString& symbol);

} // namespace velto::StateGlyphs
