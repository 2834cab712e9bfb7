#include "VeltoUI/style/Palette.h"

#include <QWidget>

namespace velto::Palette {

QColor withAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(float(colour.alphaF() * alpha));
    return colour;
}

QColor label(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Text);
}

QColor secondary(const QPalette& palette) {
    return withAlpha(label(palette), 0.55);
}

QColor tertiary(const QPalette& palette) {
    return withAlpha(label(palette), 0.35);
}

QColor quaternary(const QPalette& palette) {
    return withAlpha(label(palette), 0.18);
}

QColor separator(const QPalette& palette) {
    return withAlpha(label(palette), 0.18);
}

QColor quaternaryFill(const QPalette& palette, qreal opacity) {
    return withAlpha(label(palette), 0.1 * opacity);
}

QColor accent(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Highlight);
}

QColor secondary(const QWidget& widget) {
    return secondary(widget.palette());
}

QColor tertiary(const QWidget& widget) {
    return tertiary(widget.palette());
}

QColor accent(const QWidget& widget) {
    return accent(widget.palette());
}

QColor quaternaryFill(const QWidget& widget, qreal opacity) {
    return quaternaryFill(widget.palette(), opacity);
}

QColor red() {
    return QColor(255, 59, 48);
}
QColor orange() {
    return QColor(255, 149, 0);
}
QColor yellow() {
    return QColor(255, 204, 0);
}
QColor green() {
    return QColor(52, 199, 89);
}
QColor mint() {
    return QColor(0, 199, 190);
}
QColor teal() {
    return QColor(48, 176, 199);
}
QColor cyan() {
    return QColor(50, 173, 230);
}
QColor blue() {
    return QColor(0, 122, 255);
}
QColor indigo() {
    return QColor(88, 86, 214);
}
QColor purple() {
    return QColor(175, 82, 222);
}
QColor pink() {
    return QColor(255, 45, 85);
}
QColor brown() {
    return QColor(162, 132, 94);
}
QColor gray() {
    return QColor(142, 142, 147);
}

void tint(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget.setPalette(palette);
}

} // namespace velto::Palette
