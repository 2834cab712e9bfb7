/*
 * Copies a table browser's query, session and relation into an export source, and opens the CSV
 * import sheet for the same relation. canImport gates the import and is asked again by openImport
 * itself, so callers need not check first.
 */
#include "Velto/table/TableTransfer.h"

#include "Velto/table/TableBrowserModel.h"
#include "Velto/transfer/ImportCSVSheet.h"
#include "Velto/transfer/ImportCSVSheetModel.h"
#include "VeltoCore/catalog/CatalogKinds.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/tablequery/RelationNames.h"
#include "VeltoCore/transfer/TransferJob.h"

#include <QPointer>

namespace velto {

ExportSheetModel::Source TableTransfer::exportSource(const TableBrowserModel& b) {
    using Source = ExportSheetModel::Source;
    Source s;
    s.kind = Source::Kind::table;
    const TableQuery query = b.query();
    s.columns = query.columns;
    s.session = b.session();
    s.baseName = b.relation().name;
    s.relation = b.relation();
    s.quotedName = quotedName(b.relation());
    s.filtered = query.isFiltered();
    s.pageRowCount = b.result().rowCount;
    // The lambda owns a copy of the query taken here, so paging or filtering the tab later doesn't
    // change what is exported.
    s.tableStatement = [query](bool wholeTable) {
        TableQuery copy = query;
        if (wholeTable) {
            // The filter stays and only the window widens: limit 100 at offset 200 becomes limit
            // 2147483647 at offset 0.
            copy.limit = 2147483647;
            copy.offset = 0;
        }
        return copy.pageStatement().inlinedSQL(copy.dialect);
    };
    return s;
}

std::optional<QString> TableTransfer::importRefusal(const TableBrowserModel& b) {
    return TransferJob::importRefusal(b.session()->profile().engine());
}

bool TableTransfer::canImport(const TableBrowserModel& b) {
    return RelationKinds::isTable(b.relation().kind) && !b.session()->isReadOnly() &&
           !importRefusal(b);
}

void TableTransfer::openImport(TableBrowserModel& b, QWidget* parent) {
    if (!canImport(b)) {
        return;
    }
    // open() returns at once and the sheet can outlive the browser, so the callback holds it
    // weakly.
    QPointer<TableBrowserModel> browser(&b);
    ImportCSVSheetModel::Target target{b.session(), b.relation(), [browser] {
                                           if (browser) {
                                               browser->confirmAndReload();
                                           }
                                       }};
    auto* model = new ImportCSVSheetModel(std::move(target));
    auto* sheet = new ImportCSVSheet(model, parent);
    // The sheet now owns the model, so deleting the sheet on close frees both.
    model->setParent(sheet);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

} // namespace velto
