#pragma once

// The app's text styles: every view's font is the app's own family at one of these sizes,
// or the fixed-width family for code, names and values.

#include <QFont>
#include <QString>

class QWidget;

namespace velto::Typography {

/// The family every text is drawn in: the application's font.
QString family();

/// `base` scaled by `factor` (point or pixel sized alike) at `weight`.
QFont scaled(QFont base, qreal factor, QFont::Weight weight = QFont::Normal);
/// The widget's font scaled by `factor` at `weight`.
QFont scaled(const QWidget& widget, qreal factor, QFont::Weight weight = QFont::Normal);
/// The application's font at `pixelSize` pixels and `weight`: for views drawn to a fixed
/// pixel grid (the plan's nodes) rather than to the widget's size.
QFont pixels(int pixelSize, QFont::Weight weight = QFont::Normal);

// The named sizes, relative to the widget's font.
QFont caption2(const QWidget& widget, QFont::Weight weight = QFont::Normal); // 0.8
QFont caption(const QWidget& widget, QFont::Weight weight = QFont::Normal);  // 0.85
QFont footnote(const QWidget& widget, QFont::Weight weight = QFont::Normal); // 0.9
QFont callout(const QWidget& widget, QFont::Weight weight = QFont::Normal);  // 0.95
QFont headline(const QWidget& widget);                                       // 1.0, semibold
QFont title3(const QWidget& widget);                                         // 1.25, semibold
QFont title2(const QWidget& widget);                                         // 1.4, semibold
QFont title(const QWidget& widget);                                          // 1.7, semibold

/// The fixed-width family at `base`'s size and weight.
QFont monospaced(QFont base);
/// The fixed-width family at `points` and `weight`.
QFont monospaced(qreal points, QFont::Weight weight = QFont::Normal);
/// The fixed-width family at the widget's font size scaled by `factor`.
QFont monospaced(const QWidget& widget, qreal factor = 1.0, QFont::Weight weight = QFont::Normal);

} // namespace velto::Typography
