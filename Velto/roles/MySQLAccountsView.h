#pragma once

// The roles pane of a MySQL or MariaDB connection: the principal list pane
// (PrincipalListView) with the accounts' rows, texts, detail and sheets, and a note under
// the list when the server shows only the signed-in account. The pane keeps no state:
// everything lives in the model.

#include "Velto/roles/AccountEditorSheet.h"
#include "Velto/roles/AccountGrantSheet.h"
#include "Velto/roles/DropAccountSheet.h"
#include "Velto/roles/MySQLAccountsModel.h"
#include "Velto/roles/PrincipalListView.h"

namespace velto {

extern template class PrincipalListView<MySQLAccount>;

class MySQLAccountsView : public PrincipalListView<MySQLAccount> {
    Q_OBJECT
public:
    explicit MySQLAccountsView(std::shared_ptr<MySQLAccountsModel> model,
                               QWidget* parent = nullptr);

    MySQLAccountsModel& model() const { return static_cast<MySQLAccountsModel&>(principalList()); }
    /// "Seeing other accounts needs SELECT on the mysql database."
    QLabel* permissionsNote() const { return noteLabel(); }
    AccountEditorSheet* editorSheet() const {
        return qobject_cast<AccountEditorSheet*>(editorDialog());
    }
    AccountGrantSheet* grantSheet() const {
        return qobject_cast<AccountGrantSheet*>(grantDialog());
    }
    DropAccountSheet* dropSheet() const { return qobject_cast<DropAccountSheet*>(dropDialog()); }
};

} // namespace velto
