#pragma once

// The handful of system colours the grid paints with, taken from the widget palette where
// the desktop has an equivalent (accent, text, separators) and fixed where it has none (the
// state tints).

#include <QColor>
#include <QPalette>

namespace velto::GridColors {

inline QColor withAlpha(QColor c, qreal alpha) {
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

inline QColor systemYellow() {
    return QColor(255, 204, 0);
}
inline QColor systemGreen() {
    return QColor(40, 205, 65);
}
inline QColor systemRed() {
    return QColor(255, 59, 48);
}
inline QColor systemOrange() {
    return QColor(255, 149, 0);
}
inline QColor findHighlight() {
    return QColor(255, 255, 0);
}

inline QColor accent(const QPalette& p) {
    return p.color(QPalette::Active, QPalette::Highlight);
}
inline QColor label(const QPalette& p) {
    return p.color(QPalette::Active, QPalette::Text);
}
inline QColor secondaryLabel(const QPalette& p) {
    return withAlpha(label(p), 0.55);
}
inline QColor tertiaryLabel(const QPalette& p) {
    return withAlpha(label(p), 0.35);
}
inline QColor quaternaryLabel(const QPalette& p) {
    return withAlpha(label(p), 0.18);
}
inline QColor selectedText(const QPalette& p) {
    return p.color(QPalette::Active, QPalette::HighlightedText);
}
inline QColor separator(const QPalette& p) {
    return withAlpha(label(p), 0.18);
}

} // namespace velto::GridColors
