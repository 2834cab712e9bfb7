#pragma once

// What a roles tab holds and shows, picked by the session's engine: a PostgreSQL server's
// roles (RolesModel, RolesView), or a MySQL or MariaDB server's accounts
// (MySQLAccountsModel, MySQLAccountsView).

#include "Velto/roles/PrincipalListModel.h"

#include <memory>

class QWidget;

namespace velto {

class DatabaseSession;

namespace RolesTab {

/// The tab's model for the session's engine; loads nothing.
std::shared_ptr<PrincipalListModel> makeModel(std::shared_ptr<DatabaseSession> session);
/// The pane of a model that makeModel made.
QWidget* makeView(std::shared_ptr<PrincipalListModel> model, QWidget* parent);

} // namespace RolesTab

} // namespace velto
