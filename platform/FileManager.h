#pragma once

// Showing a file in the desktop's file manager with the file selected: the freedesktop
// FileManager1 interface's ShowItems on the session bus (Files, Dolphin, Nemo and others
// answer it, started on demand by the bus). The call is sent without waiting; when there
// is no session bus, or the call fails (no file manager offers the interface), `fallback`
// runs instead, on the calling thread's event loop. The caller's fallback opens the folder.

#include <QDBusConnection>
#include <QString>

#include <functional>

namespace velto::FileManager {

inline constexpr auto kService = "org.freedesktop.FileManager1";
inline constexpr auto kPath = "/org/freedesktop/FileManager1";

/// Asks the file manager to show `path` selected. Main thread (or any with an event loop).
void showItem(const QString& path, std::function<void()> fallback,
              QDBusConnection bus = QDBusConnection::sessionBus());

} // namespace velto::FileManager
