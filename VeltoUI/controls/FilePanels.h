#pragma once

// File dialogs kept for the process and shown again. A QFileDialog saves Qt's dialog settings
// when it is destroyed, creating, renaming and syncing a file on the main thread (close to a
// second on a busy disk), and closes its folder watcher: a panel deleted on close held the
// window that long. So a kept panel is never destroyed: at quit its settings are written on a
// pool thread instead.

#include <QString>

class QFileDialog;
class QWidget;

namespace velto::FilePanels {

/// A hidden file dialog for one question: open mode, any file, no name filters, no default
/// suffix, no options, nothing selected, `caption` as its title, in `parent`'s window (none:
/// application-modal). The caption says what the panel chooses ("Choose a CSV File"), as the
/// sheet that asks names it: readers announce the dialog by it, and a panel without one read
/// as an unnamed dialog under the window manager's "Velto". Its folder is the one it showed last.
/// Once it has finished it leaves that window (closing the window never destroys it), and a turn
/// later its connections of finished, accepted, rejected and the selection signals are dropped and
/// it waits for the next take(). A hidden one watches no folder and shows its last one afresh when
/// taken again; however it closes, the keys go back to the control that had them when it was taken.
/// Close it; never delete it. The kept panels are let go when the application is about to quit.
/// Main thread.
QFileDialog* take(QWidget* parent, const QString& caption);

/// The kept panels' last dialog settings (the last folder, the sidebar, the view), as Qt's
/// destructor would write them, go to FileWriteQueue under settingsWriteKey, and the panels
/// are forgotten, never destroyed (their destructors would write them again, two syncs on the
/// main thread after the last window closed). At quit; main thread.
void letGo();
/// The write queue's key for Qt's dialog settings.
inline const QString settingsWriteKey = QStringLiteral("QtProject/FileDialog");

/// Builds one kept dialog now, hidden and watching nothing, unless one is kept already: Qt's
/// build of the first one cost 17-21 ms of the window's thread at the user's first question.
/// For a turn when the application is idle. Main thread.
void prepare();

} // namespace velto::FilePanels
