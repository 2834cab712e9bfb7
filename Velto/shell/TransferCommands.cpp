#include "Velto/shell/TransferCommands.h"

#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/StatementRun.h"
#include "Velto/table/TableBrowserModel.h"
#include "Velto/transfer/ExportSheet.h"
#include "Velto/transfer/ImportCSVSheet.h"
#include "Velto/transfer/ImportCSVSheetModel.h"
#include "VeltoCore/catalog/CatalogKinds.h"
#include "VeltoCore/changes/BoundStatement.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/tablequery/RelationNames.h"
#include "platform/UserDefaults.h"
#include "sql/analysis/StatementClassifier.h"

#include <QPointer>

namespace velto::TransferCommands {

std::optional<ExportSheetModel::Source> exportSource(const FocusedModels& models) {
    using Source = ExportSheetModel::Source;
    if (TableBrowserModel* b = models.browser) {
        Source s;
        s.kind = Source::Kind::table;
        const TableQuery query = b->query();
        s.columns = query.columns;
        s.session = b->session();
        s.baseName = b->relation().name;
        s.relation = b->relation();
        s.quotedName = quotedName(b->relation());
        s.filtered = query.isFiltered();
        s.pageRowCount = b->result().rowCount;
        s.tableStatement = [query](bool wholeTable) {
            TableQuery copy = query;
            if (wholeTable) {
                copy.limit = 2147483647;
                copy.offset = 0;
            }
            return copy.pageStatement().inlinedSQL(copy.dialect);
        };
        return s;
    }
    QueryEditorModel* q = models.query;
    if (!q) {
        return std::nullopt;
    }
    const StatementRunRef run = q->selectedRun();
    if (!run || run->result().columns.isEmpty()) {
        return std::nullopt;
    }
    const SQLDialect dialect = q->session()->profile().engine().dialect();
    QString sql = run->textToSend();
    if (const auto& bound = run->bound()) {
        sql = BoundStatement{bound->sql, bound->parameters}.inlinedSQL(dialect);
    }
    if (StatementClassifier::classify(sql, dialect).kind != StatementClassification::Kind::query) {
        return std::nullopt;
    }
    Source s;
    s.kind = Source::Kind::query;
    for (const PGColumn& c : run->result().columns) {
        s.columns << c.name;
    }
    s.session = q->session();
    s.baseName = q->title() + QStringLiteral(" results");
    s.sql = sql;
    // The statement runs again whole; only the result this run shows goes out.
    s.resultSet = run->part() - 1;
    return s;
}

bool canImport(const FocusedModels& models) {
    TableBrowserModel* b = models.browser;
    return b && RelationKinds::isTable(b->relation().kind) && !b->session()->isReadOnly();
}

bool run(const QString& id, const FocusedModels& models, QWidget* window) {
    if (id == u"export") {
        auto source = exportSource(models);
        if (!source) {
            return true;
        }
        auto* model = new ExportSheetModel(std::move(*source), UserDefaults::standard());
        auto* sheet = new ExportSheet(model, window);
        model->setParent(sheet);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        return true;
    }
    if (id == u"importCSV") {
        if (!canImport(models)) {
            return true;
        }
        TableBrowserModel* b = models.browser;
        QPointer<TableBrowserModel> browser(b);
        ImportCSVSheetModel::Target target{b->session(), b->relation(), [browser] {
                                               if (browser) {
                                                   browser->confirmAndReload();
                                               }
                                           }};
        auto* model = new ImportCSVSheetModel(std::move(target));
        auto* sheet = new ImportCSVSheet(model, window);
        model->setParent(sheet);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        return true;
    }
    return false;
}

} // namespace velto::TransferCommands
