#pragma once

// What the table tab tests share: a table made on the local PostgreSQL server or in an
// SQLite file, the catalog read again so the tab sees it, and waits on the model.

#include "Velto/query/tests/QueryTestSupport.h"
#include "Velto/table/TableBrowserModel.h"

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/tablequery/tests/QStringPrinting.h"

#include <QString>

#include <memory>

namespace velto::test {

/// Runs statements on the primary (one text, one or more statements).
void execute(DatabaseSession& session, const QString& sql);
/// Reads the catalog again and returns the relation; fails the test when it is missing.
CatalogRelation reloadAndFind(DatabaseSession& session, const QString& schema, const QString& name);
/// Waits until the model's load task has ended.
bool awaitLoad(const TableBrowserModel& model,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));
/// Waits until no exact count runs.
bool awaitCount(const TableBrowserModel& model,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));
/// The column names of the model's loaded page.
QStringList columnNames(const TableBrowserModel& model);
/// The loaded text of a cell (none for NULL).
std::optional<QString> loadedValue(const TableBrowserModel& model, int row, int column);

/// A model whose pending rows a test sets straight into its change set (blank inserted
/// rows, no undo step), counting the times the change set was emptied.
class EditedTable : public TableBrowserModel {
public:
    EditedTable(std::shared_ptr<DatabaseSession> session, CatalogRelation relation,
                QList<ColumnFilter> filters, int64_t pageSize, UserDefaults* defaults = nullptr)
        : TableBrowserModel(std::move(session), std::move(relation), std::move(filters), pageSize,
                            defaults) {
        QObject::connect(this, &TableBrowserModel::changesChanged, this, [this] {
            if (changes().isEmpty()) {
                ++clears;
            }
        });
    }
    void setPendingRows(int64_t n) {
        ChangeSet pending;
        for (int64_t i = 0; i < n; ++i) {
            pending.insertRow({});
        }
        setChanges(pending);
    }
    int64_t pendingRows() const { return changes().changedRowCount(); }
    int clears = 0;
};

} // namespace velto::test
