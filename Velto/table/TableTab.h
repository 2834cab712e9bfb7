#pragma once

// The table tab as the workspace holds it: a table browser with its assistant and the
// structure model of its structure mode. The tab makes both and hands them to the browser,
// which uses them but makes neither; a browser made alone (as the browser's own tests make
// it) has no assistant and shows nothing in structure mode.

#include "Velto/workspace/TableTabModel.h"

#include "VeltoCore/catalog/CatalogRelation.h"
#include "VeltoCore/tablequery/ColumnFilter.h"

#include <QList>

#include <cstdint>
#include <memory>

namespace velto {

class DatabaseSession;
class TableBrowserModel;
class UserDefaults;

namespace TableTab {

/// A browser as TableBrowserModel's constructor makes it, with its assistant (which reads the
/// browser) and the maker of its structure model (made on the first switch to structure mode
/// and kept as long as the browser).
std::shared_ptr<TableBrowserModel> make(std::shared_ptr<DatabaseSession> session,
                                        CatalogRelation relation, QList<ColumnFilter> filters,
                                        int64_t pageSize, UserDefaults* defaults = nullptr);
/// Gives a browser made alone what make gives it (for one held by value).
void equip(TableBrowserModel& browser);
/// The factory the workspace makes table tabs with: page size from the display settings'
/// "pageSize".
TableTabModelFactory factory();

} // namespace TableTab

} // namespace velto
