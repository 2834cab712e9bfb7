#pragma once

// The "Export…" and "Import CSV…" commands: what the focused tab can export or import,
// and the sheets they open over the window.

#include "Velto/shell/WorkspaceCommands.h"
#include "Velto/transfer/ExportSheetModel.h"

#include <QString>

#include <optional>

class QWidget;

namespace velto::TransferCommands {

/// The focused table tab's rows, or the selected query run's result when its statement is
/// a read (any other statement would run again, with its effects, just to be exported).
std::optional<ExportSheetModel::Source> exportSource(const FocusedModels& models);
/// A table tab on a table of a writable session.
bool canImport(const FocusedModels& models);
/// Opens the sheet for "export" or "importCSV" over `window`; false for other ids.
bool run(const QString& id, const FocusedModels& models, QWidget* window);

} // namespace velto::TransferCommands
