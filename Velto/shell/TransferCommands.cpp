/*
 * Works out what the focused tab can export or import and opens the matching sheet. Running a
 * command checks its target again through the same functions, so one without a target opens
 * nothing.
 */
#include "Velto/shell/TransferCommands.h"

#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/RunExport.h"
#include "Velto/query/StatementRun.h"
#include "Velto/table/TableBrowserModel.h"
#include "Velto/table/TableTransfer.h"
#include "Velto/transfer/ExportSheet.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "platform/UserDefaults.h"

namespace velto::TransferCommands {

std::optional<ExportSheetModel::Source> exportSource(const FocusedModels& models) {
    // A focused table browser wins over a query editor when both are set.
    if (TableBrowserModel* b = models.browser) {
        return TableTransfer::exportSource(*b);
    }
    QueryEditorModel* q = models.query;
    if (!q) {
        return std::nullopt;
    }
    const StatementRunRef run = q->selectedRun();
    // No selected run means nothing to export, and the source function may itself answer none.
    return run ? RunExport::source(*q, *run) : std::nullopt;
}

bool canImport(const FocusedModels& models) {
    return models.browser && TableTransfer::canImport(*models.browser);
}

bool run(const QString& id, const FocusedModels& models, QWidget* window) {
    if (id == u"export") {
        auto source = exportSource(models);
        if (!source) {
            // True says that the identifier was recognised, not that a sheet opened.
            return true;
        }
        ExportSheet::present(std::move(*source), UserDefaults::standard(), window);
        return true;
    }
    if (id == u"importCSV") {
        if (canImport(models)) {
            TableTransfer::openImport(*models.browser, window);
        }
        return true;
    }
    return false;
}

} // namespace velto::TransferCommands
