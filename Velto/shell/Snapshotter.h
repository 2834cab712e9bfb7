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

/// The file name of the window at `index`: "<index>-<title>.png", an empty title as
/// "window-<index>", through FileNames::safeFileName ("2-Table- public-orders.png").
QString fileName(int index, const QString& title);

/// Pictures of the windows into the folder (made with its parents), each named by its
/// position in `windows` counted from 0 and its title; hidden windows and windows 50 points
/// wide or narrower are skipped and keep their index. Answers the paths written; a failed
/// write is logged and the others are still written.
QStringList capture(const QList<QWidget*>& windows, const QString& folder);

/// With a snapshot folder in the options: captures `windows()` after the delay, prints each
/// path as "snapshot: <path>" on standard output, then calls `exit` when asked to.
void start(const LaunchOptions& options, std::function<QList<QWidget*>()> windows,
           std::function<void()> exit);

} // namespace Snapshotter

} // namespace velto
