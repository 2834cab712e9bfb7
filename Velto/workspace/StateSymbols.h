#pragma once

// Pictures for the symbol names the window's state views use ("lock", "lock.fill",
// "key.fill", "questionmark.circle", "info.circle"): drawn here or taken from the style,
// since Qt's Fusion style has no lock or key of its own.

#include <QColor>
#include <QPixmap>
#include <QString>

namespace velto {

QPixmap stateSymbol(const QString& name, int size, const QColor& color);

} // namespace velto
