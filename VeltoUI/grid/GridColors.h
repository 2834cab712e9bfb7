#pragma once

// The colours only the grid paints with. Text strengths, separators, the accent and the
// state tints are the app's own: VeltoUI/style/Palette.h.

#include <QColor>
#include <QPalette>

namespace velto::GridColors {

/// Behind the cells that match the find bar's text.
inline QColor findHighlight() {
    return QColor(255, 255, 0);
}
/// Text on a selected row.
inline QColor selectedText(const QPalette& p) {
    return p.color(QPalette::Active, QPalette::HighlightedText);
}

} // namespace velto::GridColors
