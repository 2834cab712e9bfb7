#pragma once

// Start-up timings: the log category for performance messages and how long ago the
// process started.

#include <QLoggingCategory>
#include <QString>

namespace velto {

/// Category "com.dunfeltix.Velto.Perf"; made once, thread-safe.
const QLoggingCategory& perfLog();

/// Milliseconds since the process started, as "%.0f ms" ("1234 ms"); "?" when the
/// process record cannot be read. Any thread; no state.
QString timeSinceProcessStart();
/// The same from a given /proc/<pid>/stat file (tests).
QString timeSinceProcessStart(const QString& statPath);

} // namespace velto
