/*
 * Fits a table browser with two collaborators: an assistant handed over at once, and a function
 * that makes a structure model when asked. make constructs the browser and passes it through
 * equip, and factory wraps make for callers that have just a session, a relation and filters.
 */
#include "Velto/table/TableTab.h"

#include "Velto/app/DisplaySettings.h"
#include "Velto/assistant/AssistantModel.h"
#include "Velto/structure/StructureModel.h"
#include "Velto/table/TableBrowserModel.h"

namespace velto::TableTab {

std::shared_ptr<TableBrowserModel> make(std::shared_ptr<DatabaseSession> session,
                                        CatalogRelation relation, QList<ColumnFilter> filters,
                                        int64_t pageSize, UserDefaults* defaults) {
    auto browser = std::make_shared<TableBrowserModel>(std::move(session), std::move(relation),
                                                       std::move(filters), pageSize, defaults);
    equip(*browser);
    return browser;
}

void equip(TableBrowserModel& browser) {
    auto assistant = std::make_unique<AssistantModel>();
    // The assistant gets the browser's plain address and the browser then takes ownership of the
    // assistant, so the browser has to stay at this address.
    assistant->setTable(&browser);
    browser.setAssistant(std::move(assistant));
    browser.setStructureMaker(
        [](std::shared_ptr<DatabaseSession> session, const CatalogRelation& relation) {
            return std::make_unique<StructureModel>(std::move(session), relation);
        });
}

TableTabModelFactory factory() {
    return [](const std::shared_ptr<DatabaseSession>& session, const CatalogRelation& relation,
              const QList<ColumnFilter>& filters) -> std::shared_ptr<TableTabModel> {
        // Page size is read as each tab is made, so a changed setting applies from the next tab
        // on.
        return make(session, relation, filters, DisplaySettings::shared().pageSize());
    };
}

} // namespace velto::TableTab
