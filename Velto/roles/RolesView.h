#pragma once

// The roles pane of a PostgreSQL connection: the principal list pane (PrincipalListView)
// with the roles' rows, texts, detail and sheets. The pane keeps no state: everything
// lives in the model.

#include "Velto/roles/DropRoleSheet.h"
#include "Velto/roles/GrantSheet.h"
#include "Velto/roles/PrincipalListView.h"
#include "Velto/roles/RoleEditorSheet.h"
#include "Velto/roles/RolesModel.h"

namespace velto {

extern template class PrincipalListView<DatabaseRole>;

/// One line of the list: symbol, name, "you" and a superuser bolt.
class RoleRow : public QWidget {
    Q_OBJECT
public:
    explicit RoleRow(const DatabaseRole& role, QWidget* parent = nullptr);
    /// "alice, user, you, superuser".
    static QString accessibleText(const DatabaseRole& role);
    static QString symbolOf(const DatabaseRole& role);
};

class RolesView : public PrincipalListView<DatabaseRole> {
    Q_OBJECT
public:
    explicit RolesView(std::shared_ptr<RolesModel> model, QWidget* parent = nullptr);

    RolesModel& model() const { return static_cast<RolesModel&>(principalList()); }
    RoleEditorSheet* editorSheet() const { return qobject_cast<RoleEditorSheet*>(editorDialog()); }
    GrantSheet* grantSheet() const { return qobject_cast<GrantSheet*>(grantDialog()); }
    DropRoleSheet* dropSheet() const { return qobject_cast<DropRoleSheet*>(dropDialog()); }
};

} // namespace velto
