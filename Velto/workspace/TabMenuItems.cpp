/*
 * Derives a tab's context menu, the text for Copy Name and a moved tab's window frame from the
 * state passed in, keeping nothing between calls. The menu is built in groups, and a separator
 * goes in only after a group that has entries. Copy Name is offered only for table tabs, the same
 * condition under which its text is not empty.
 */
#include "Velto/workspace/TabMenuItems.h"

#include "Velto/workspace/WorkspaceModel.h"
#include "sql/SQLQuote.h"

namespace velto::TabMenuItems {

QList<Item> items(const WorkspaceModel& model, const std::shared_ptr<WorkspaceTab>& tab) {
    QList<Item> out;
    const int count = int(model.tabs().size());
    const bool isTable = bool(tab->table());
    const auto query = tab->query();
    if (tab->isPreview()) {
        out.append({Command::keepOpen, QStringLiteral("Keep Open")});
    }
    if (isTable || query) {
        out.append({Command::duplicate, QStringLiteral("Duplicate Tab")});
    }
    if (count >= 2) {
        out.append({Command::moveToNewWindow, QStringLiteral("Move to New Window")});
    }
    // A lone tab that is no preview, table or query has nothing above, so its menu starts at Close
    // Tab instead of a separator.
    if (!out.isEmpty()) {
        out.append({Command::separator, {}});
    }
    bool second = false;
    if (isTable) {
        out.append({Command::copyName, QStringLiteral("Copy Name")});
        second = true;
    }
    if (query && query->source() && query->source()->isFile()) {
        out.append({Command::showInFiles, QStringLiteral("Show in Files")});
        second = true;
    }
    if (second) {
        out.append({Command::separator, {}});
    }
    out.append({Command::closeTab, QStringLiteral("Close Tab")});
    if (count > 1) {
        out.append({Command::closeOthers, QStringLiteral("Close Other Tabs")});
    }
    // With 3 tabs, index 1 gets the item and index 2, the last, does not; a negative index gets
    // none.
    const int index = model.indexOf(tab->id());
    if (index >= 0 && index < count - 1) {
        out.append({Command::closeToRight, QStringLiteral("Close Tabs to the Right")});
    }
    return out;
}

QStringList titles(const QList<Item>& items) {
    QStringList out;
    for (const Item& item : items) {
        out.append(item.command == Command::separator ? QStringLiteral("-") : item.title);
    }
    return out;
}

QRectF newWindowFrame(const std::optional<QRectF>& keyWindowFrame) {
    // The fallback is shifted too, giving 230, 230 at 1200 × 760.
    const QRectF base = keyWindowFrame.value_or(QRectF(200, 200, 1200, 760));
    return base.translated(30, 30);
}

QString copyNameText(const WorkspaceModel& model, const WorkspaceTab& tab) {
    const auto table = tab.table();
    if (!table) {
        return {};
    }
    const CatalogRelation& r = table->relation();
    const DatabaseEngine engine = model.session()->profile().engine();
    // Other SQLite schemas, such as temp, keep their qualifier.
    if (engine == DatabaseEngine::sqlite && (r.schemaName.isEmpty() || r.schemaName == "main")) {
        return SQLQuote::identifier(r.name, engine.dialect());
    }
    return SQLQuote::qualifiedName(r.schemaName, r.name, engine.dialect());
}

} // namespace velto::TabMenuItems
