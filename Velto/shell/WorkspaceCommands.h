#pragma once

// The menu bar's view of the frontmost workspace window: what its items read of the window's
// models, and the actions of the items that work on them. The application-wide items
// (connections, files, windows, help) stay with the scenes.

#include "Velto/app/VeltoCommands.h"

#include <QString>

namespace velto {

class QueryEditorModel;
class TableBrowserModel;
class WorkspaceModel;

/// The models of the frontmost workspace window; each is null when it has no such model
/// (no workspace in front, or its selected tab is not a query tab, or not a table tab).
struct FocusedModels {
    WorkspaceModel* workspace = nullptr;
    QueryEditorModel* query = nullptr;
    TableBrowserModel* browser = nullptr;
};

namespace WorkspaceCommands {

/// The focused models of a workspace: its selected tab's query model or table browser.
FocusedModels focusOf(WorkspaceModel* workspace);

/// Fills the workspace, query and browser parts of `focus` from the models.
void describe(const FocusedModels& models, CommandFocus& focus);

/// Carries out a workspace, query or table item; false when the id is not one of them (or its model
/// is gone), so that the caller can try its own. Items are re-checked by the menu bar before
/// they get here; the models refuse what they cannot do.
bool run(const QString& id, const FocusedModels& models);

} // namespace WorkspaceCommands
} // namespace velto
