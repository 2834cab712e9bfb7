#pragma once

// Telling screen readers what changed. Qt passes an announcement on only while a reader
// listens (QAccessible::isActive), which an offscreen platform never is; tests set an
// observer that is handed every announcement as well. Main thread only.

class QAccessibleEvent;

namespace velto::Announcer {

/// A reader or a test's observer listens: worth building an announcement for.
bool anyoneListens();
/// Hands the event to the observer, if any, and to Qt.
void announce(QAccessibleEvent& event);
/// Tests: every announcement is also handed to `observer`; null stops it.
void setObserver(void (*observer)(QAccessibleEvent* event));

} // namespace velto::Announcer
