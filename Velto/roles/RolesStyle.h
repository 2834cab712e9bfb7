#pragma once

// The colours and text styles the roles views share, after the platform's named ones.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

namespace velto::RolesStyle {

inline QColor orange() {
    return QColor(255, 149, 0);
}
inline QColor green() {
    return QColor(52, 199, 89);
}
inline QColor red() {
    return QColor(255, 59, 48);
}
inline QColor purple() {
    return QColor(175, 82, 222);
}
inline QColor accent(const QWidget& widget) {
    return widget.palette().color(QPalette::Highlight);
}
/// The secondary text colour: the text colour at half strength.
inline QColor secondary(const QWidget& widget) {
    QColor color = widget.palette().color(QPalette::WindowText);
    color.setAlphaF(0.55);
    return color;
}
/// The quaternary fill: the text colour very faint, at `opacity` of its own strength.
inline QColor quaternaryFill(const QWidget& widget, qreal opacity) {
    QColor color = widget.palette().color(QPalette::WindowText);
    color.setAlphaF(0.1 * opacity);
    return color;
}

/// The base font scaled by `factor`, optionally bold.
inline QFont scaled(const QWidget& widget, qreal factor, QFont::Weight weight = QFont::Normal) {
    QFont font = widget.font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}
inline QFont callout(const QWidget& w) {
    return scaled(w, 0.95);
}
inline QFont caption(const QWidget& w, QFont::Weight weight = QFont::Normal) {
    return scaled(w, 0.85, weight);
}
inline QFont caption2(const QWidget& w, QFont::Weight weight = QFont::Normal) {
    return scaled(w, 0.8, weight);
}
inline QFont headline(const QWidget& w) {
    return scaled(w, 1.0, QFont::DemiBold);
}
inline QFont title3(const QWidget& w) {
    return scaled(w, 1.25, QFont::DemiBold);
}
inline QFont title2(const QWidget& w) {
    return scaled(w, 1.4, QFont::DemiBold);
}
inline QFont monospaced(QFont font) {
    font.setFamilies({QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    return font;
}

/// Colours a label's text.
inline void tint(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget.setPalette(palette);
}

} // namespace velto::RolesStyle
