#pragma once

// The small shared pieces of the assistant's views: colours, fonts, rounded cards, symbol
// labels, and the one copy action.

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QString>

namespace velto {

/// Puts the text on the clipboard as a plain string, replacing what was there.
void copyToPasteboard(const QString& text);

namespace AssistantStyle {

QColor secondary(const QWidget& widget);
QColor tertiary(const QWidget& widget);
QColor accent(const QWidget& widget);
/// The quaternary fill at `opacity`.
QColor quaternaryFill(const QWidget& widget, qreal opacity);
/// The widget's font scaled and weighted (caption 0.85, callout 0.95, headline bold 1.0).
QFont font(const QWidget& widget, qreal scale, QFont::Weight weight = QFont::Normal);
QFont mono(qreal points);
void tint(QWidget& widget, const QColor& colour);
/// A frame filled with `fill` and rounded by `radius`; its children lie inside `padding`.
QFrame* card(const QColor& fill, int radius, int padding, QWidget* parent);
/// A symbol and a word-wrapped text side by side; the text label is named "text".
QWidget* symbolLabel(const QString& symbol, const QColor& colour, const QString& text,
                     QWidget* parent, const QFont& font);

} // namespace AssistantStyle

} // namespace velto
