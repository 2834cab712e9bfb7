#pragma once

// The look the pending-changes views share: a translucent capsule or rounded panel painted
// behind them, the symbols they show as glyphs, and their tints. Main thread only.

#include <QColor>
#include <QString>

class QLabel;
class QWidget;

namespace velto::PendingStyle {

/// Fills the widget's rect as a capsule (half-height radius) in the base colour at
/// `opacity`, outlined in the palette's mid colour. Call from paintEvent.
void paintCapsule(QWidget& widget, qreal opacity);
/// The glyph that stands for a symbol name; empty for an unknown name.
QString glyph(const QString& symbol);

QColor orange();
QColor red();
/// The palette's placeholder colour: secondary and tertiary text.
QColor secondary(const QWidget& widget);
/// Sets the label's text colour.
void tint(QLabel& label, const QColor& colour);

} // namespace velto::PendingStyle
