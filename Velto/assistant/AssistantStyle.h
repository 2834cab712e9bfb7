#pragma once

// The assistant's own look: its rounded cards, and the one copy action. Colours, text styles
// and symbol rows are the kit's (VeltoUI/style).

#include <QColor>
#include <QFrame>
#include <QString>

namespace velto {

/// Puts the text on the clipboard as a plain string, replacing what was there.
void copyToPasteboard(const QString& text);

namespace AssistantStyle {

/// A frame filled with `fill` and rounded by `radius`; its children lie inside `padding`.
QFrame* card(const QColor& fill, int radius, int padding, QWidget* parent);

} // namespace AssistantStyle

} // namespace velto
