#pragma once

// The Updates and Privacy tabs before their own views are given to the window: the same
// rows, every control disabled, so nothing is enabled and inert.

#include <QWidget>

namespace velto::SettingsPlaceholderTabs {

QWidget* updates(QWidget* parent);
QWidget* privacy(QWidget* parent);

} // namespace velto::SettingsPlaceholderTabs
