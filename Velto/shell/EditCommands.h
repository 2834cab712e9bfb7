#pragma once

// The standard editing commands (Undo … Select All) as the focused widget offers them: the
// text widgets' own states, and for other widgets the `copy`/`paste`/`selectAll` slots with
// optional `canCopy()`/`canPaste()` answers (the data grid has them).

#include "Velto/app/VeltoCommands.h"

class QWidget;

namespace velto::EditCommands {

CommandFocus::Edit availability(QWidget* focus);

/// Sends the command ("undo", "copy", …) to the widget when it offers it now.
void perform(QWidget* focus, const QString& command);

} // namespace velto::EditCommands
