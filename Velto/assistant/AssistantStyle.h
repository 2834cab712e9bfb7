#pragma once

// The assistant's own look: its rounded cards, and the one copy action. Colours, text styles
// and symbol rows are the kit's (VeltoUI/style).

#include <QColor>
#include <QFrame>
#include <QPalette>
#include <QString>

#include <functional>

namespace velto {

/// Puts the text on the clipboard as a plain string, replacing what was there.
void copyToPasteboard(const QString& text);

namespace AssistantStyle {

/// A fill worked out from the palette in force, so a card follows a change of appearance.
using Fill = std::function<QColor(const QPalette&)>;
/// The faint fill at `opacity` of its own strength, in the appearance of the moment.
Fill quaternaryFill(qreal opacity);
/// A frame filled with `fill` and rounded by `radius`; its children lie inside `padding`.
/// It paints its fill itself: a style sheet would keep its children from following the
/// palette when the appearance changes.
QFrame* card(Fill fill, int radius, int padding, QWidget* parent);
/// A card of one fixed tint (translucent, so it reads on either appearance).
QFrame* card(const QColor& fill, int radius, int padding, QWidget* parent);

} // namespace AssistantStyle

} // namespace velto
