/*
 * Works out fonts on demand from a widget's font or the application's and stores none, so a later
 * font change needs another call. The named styles are calls to scaled with a fixed factor; the
 * monospaced overloads share one that swaps the family.
 */
#include "VeltoUI/style/Typography.h"

#include <QApplication>
#include <QFontDatabase>
#include <QWidget>

namespace velto::Typography {

QString family() {
    return QApplication::font().family();
}

QFont scaled(QFont base, qreal factor, QFont::Weight weight) {
    // A font sized in pixels reports a point size of -1, so the unit it was set in decides: 13 pt
    // by 0.85 gives 11.05 pt, 13 px gives 11 px.
    if (base.pointSizeF() > 0) {
        base.setPointSizeF(base.pointSizeF() * factor);
    } else if (base.pixelSize() > 0) {
        // At least 1, as Qt refuses a pixel size of 0: 1 px by 0.4 would round to it.
        base.setPixelSize(qMax(1, qRound(base.pixelSize() * factor)));
    }
    base.setWeight(weight);
    return base;
}

QFont scaled(const QWidget& widget, qreal factor, QFont::Weight weight) {
    return scaled(widget.font(), factor, weight);
}

QFont pixels(int pixelSize, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// Relative to the font the widget has now: set on that widget and asked for again, it shrinks
// twice, 10 pt to 8 to 6.4.
QFont caption2(const QWidget& widget, QFont::Weight weight) {
    return scaled(widget, 0.8, weight);
}

QFont caption(const QWidget& widget, QFont::Weight weight) {
    return scaled(widget, 0.85, weight);
}

QFont footnote(const QWidget& widget, QFont::Weight weight) {
    return scaled(widget, 0.9, weight);
}

QFont callout(const QWidget& widget, QFont::Weight weight) {
    return scaled(widget, 0.95, weight);
}

QFont headline(const QWidget& widget) {
    return scaled(widget, 1.0, QFont::DemiBold);
}

QFont title3(const QWidget& widget) {
    return scaled(widget, 1.25, QFont::DemiBold);
}

QFont title2(const QWidget& widget) {
    return scaled(widget, 1.4, QFont::DemiBold);
}

QFont title(const QWidget& widget) {
    return scaled(widget, 1.7, QFont::DemiBold);
}

QFont monospaced(QFont base) {
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Where the list is empty, the single family name stands in.
    base.setFamilies(fixed.families().isEmpty() ? QStringList{fixed.family()} : fixed.families());
    base.setStyleHint(QFont::Monospace);
    base.setFixedPitch(true);
    return base;
}

QFont monospaced(qreal points, QFont::Weight weight) {
    QFont font = monospaced(QApplication::font());
    // Zero or less keeps the application font's size.
    if (points > 0) {
        font.setPointSizeF(points);
    }
    font.setWeight(weight);
    return font;
}

QFont monospaced(const QWidget& widget, qreal factor, QFont::Weight weight) {
    return monospaced(scaled(widget, factor, weight));
}

} // namespace velto::Typography
