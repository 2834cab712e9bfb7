/*
 * Opens a window's activity monitor or roles tab: a tab already holding such a model is selected
 * and its model returned, otherwise a new model on the window's session gets its own tab.
 */
#include "Velto/workspace/WorkspaceModel.h"

namespace velto {

std::shared_ptr<ActivityMonitorModel> WorkspaceModel::openMonitor() {
    if (!m_session || !m_session->profile().engine().features().activity) {
        return nullptr;
    }
    for (const auto& t : m_tabs) {
        if (const auto monitor = t->monitor()) {
            selectTab(t);
            return monitor;
        }
    }
    auto model = std::make_shared<ActivityMonitorModel>(m_session);
    auto tab = std::make_shared<WorkspaceTab>(WorkspaceTab::Content{model});
    // The tab count as index appends: with three tabs, the new one lands at 3, where query tabs go
    // after the selection.
    insertTab(int(m_tabs.size()), tab);
    tipEvent("openedTab");
    selectTab(tab);
    scheduleTabsSave();
    return model;
}

std::shared_ptr<PrincipalListModel> WorkspaceModel::openRoles() {
    // With no session, or on an engine such as SQL Server or MongoDB, callers get null and the
    // tabs stay untouched.
    if (!m_session || (m_session->profile().engine() != DatabaseEngine::postgres &&
                       m_session->profile().engine() != DatabaseEngine::mysql)) {
        return nullptr;
    }
    for (const auto& t : m_tabs) {
        if (const auto roles = t->roles()) {
            selectTab(t);
            return roles;
        }
    }
    auto model = RolesTab::makeModel(m_session);
    auto tab = std::make_shared<WorkspaceTab>(WorkspaceTab::Content{model});
    insertTab(int(m_tabs.size()), tab);
    tipEvent("openedTab");
    selectTab(tab);
    scheduleTabsSave();
    return model;
}

} // namespace velto
