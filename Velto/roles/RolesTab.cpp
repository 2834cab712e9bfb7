/*
 * Chooses the model from the session's engine, then the pane from the model's dynamic type, so the
 * engine is tested once and a new kind of model needs a branch in both functions.
 */
#include "Velto/roles/RolesTab.h"

#include "Velto/roles/MySQLAccountsView.h"
#include "Velto/roles/RolesView.h"
#include "VeltoCore/session/DatabaseSession.h"

namespace velto::RolesTab {

std::shared_ptr<PrincipalListModel> makeModel(std::shared_ptr<DatabaseSession> session) {
    // MySQL and MariaDB keep accounts, not PostgreSQL roles: none of the role queries run.
    if (session->profile().engine() == DatabaseEngine::mysql) {
        return std::make_shared<MySQLAccountsModel>(std::move(session));
    }
    return std::make_shared<RolesModel>(std::move(session));
}

QWidget* makeView(std::shared_ptr<PrincipalListModel> model, QWidget* parent) {
    // A null cast only means that this is not the accounts model.
    if (auto accounts = std::dynamic_pointer_cast<MySQLAccountsModel>(model)) {
        return new MySQLAccountsView(std::move(accounts), parent);
    }
    return new RolesView(std::dynamic_pointer_cast<RolesModel>(model), parent);
}

} // namespace velto::RolesTab
