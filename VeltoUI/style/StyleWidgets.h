#pragma once

// The small widgets every view builds the same way: hairline dividers, caption labels and
// the symbol-and-note rows that say why something is hidden or missing.

#include <QString>
#include <Qt>

class QColor;
class QFrame;
class QLabel;
class QWidget;

namespace velto {

/// A one-pixel line in the separator colour, across (horizontal) or down (vertical).
QFrame* divider(QWidget* parent, Qt::Orientation orientation = Qt::Horizontal);

/// A word-wrapped plain-text label in the caption size and the secondary colour.
QLabel* caption(const QString& text, QWidget* parent);

/// A symbol beside a word-wrapped caption in the secondary colour ("eye.slash" by default:
/// something the user can't see and why). The text label is named "noteText", so callers can
/// change it with `noteText`.
QWidget* noteRow(const QString& text, QWidget* parent,
                 const QString& symbol = QStringLiteral("eye.slash"));
/// The text label of a `noteRow`.
QLabel* noteText(QWidget* noteRow);

} // namespace velto
