#pragma once

// The look the pending-changes views share: a translucent capsule or rounded panel painted
// behind them, their symbols, and their own orange and red. Text strengths are the
// palette's (VeltoUI/style/Palette.h). Main thread only.

#include <QColor>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace velto::PendingStyle {

/// Fills the widget's rect as a capsule (half-height radius) in the base colour at
/// `opacity`, outlined in the palette's mid colour. Call from paintEvent.
void paintCapsule(QWidget& widget, qreal opacity);
/// Shows the symbol in the label, in the colour (made readable in either appearance), `scale`
/// times the label's text size.
void setSymbol(QLabel& label, const QString& symbol, const QColor& colour, qreal scale = 1.0);

/// A frameless flat button drawn as a link, as the table's banners draw their actions: a
/// pointing hand, `help` as its tip, and never the default for Return in the window.
QPushButton* linkButton(const QString& title, const QString& help, QWidget* parent);

QColor orange();
QColor red();

} // namespace velto::PendingStyle
