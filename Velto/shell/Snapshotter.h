#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace velto {

struct LaunchOptions;

/// Writes PNG pictures of the application's windows, so that people and tests can look at
/// the app without a display.
namespace Snapshotter {

/// Pictures of the windows into the folder, named by order and window identifier
/// ("1-welcome.png"); answers the paths written.
QStringList capture(const QList<QWidget*>& windows, const QString& folder);

/// With a snapshot folder in the options: captures `windows()` after the delay, prints each
/// path as "snapshot: <path>" on standard output, then calls `exit` when asked to.
void start(const LaunchOptions& options, std::function<QList<QWidget*>()> windows,
           std::function<void()> exit);

} // namespace Snapshotter

} // namespace velto
