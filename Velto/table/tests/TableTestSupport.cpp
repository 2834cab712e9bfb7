/*
 * Blocking helpers that take a test from SQL text to a loaded model. Setup runs execute first and
 * then reloadAndFind, because the relation is looked up in the catalog as last read. A failed
 * lookup is recorded without ending the test, and the caller receives an empty relation.
 */
#include "Velto/table/tests/TableTestSupport.h"

namespace velto::test {

void execute(DatabaseSession& session, const QString& sql) {
    runTask(session.queryOnPrimary(sql, std::nullopt), std::chrono::seconds(60), "setup SQL");
}

CatalogRelation reloadAndFind(DatabaseSession& session, const QString& schema,
                              const QString& name) {
    runTask(session.reloadCatalog(), std::chrono::seconds(60), "catalog");
    const auto& catalog = session.catalog();
    if (!catalog) {
        ADD_FAILURE() << "no catalog";
        return {};
    }
    const auto relation = catalog->relationNamed(schema, name);
    if (!relation) {
        ADD_FAILURE() << "no relation " << name.toStdString();
        return {};
    }
    return *relation;
}

// True says only that no load task is left, which also holds when the load failed or none was
// started.
bool awaitLoad(const TableBrowserModel& model, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return !model.hasLoadTask(); }, timeout);
}

bool awaitCount(const TableBrowserModel& model, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return !model.isCounting(); }, timeout);
}

QStringList columnNames(const TableBrowserModel& model) {
    QStringList names;
    for (const PGColumn& column : model.result().columns) {
        names << column.name;
    }
    return names;
}

std::optional<QString> loadedValue(const TableBrowserModel& model, int row, int column) {
    return model.editText(row, column);
}

} // namespace velto::test
