/*
 * Fills the generic principal list pane with what is particular to accounts: its fixed texts, and
 * factories that build the row, detail page and sheets on demand. The factories that need the
 * model share one raw pointer to it, and each gets the account or request at the moment of the
 * call.
 */
#include "Velto/roles/MySQLAccountsView.h"

#include "Velto/roles/AccountDetail.h"
#include "VeltoCore/session/DatabaseSession.h"

namespace velto {

namespace {

// The two menu entries differ only in this flag; the request's other fields keep their defaults.
AccountEditorRequest newAccount(bool isRole) {
    AccountEditorRequest request;
    request.isRole = isRole;
    return request;
}

PrincipalListView<MySQLAccount>::Parts
accountsParts(const std::shared_ptr<MySQLAccountsModel>& shared) {
    MySQLAccountsModel* model = shared.get(); // the pane holds the model for as long as its parts
    PrincipalListView<MySQLAccount>::Parts parts;
    parts.filterPlaceholder = QStringLiteral("Filter accounts");
    parts.newItems = {{QString::fromUtf8("New User…"), newAccount(false)},
                      {QString::fromUtf8("New Role…"), newAccount(true)}};
    parts.newToolTip = QStringLiteral("Create a user or role");
    parts.builtInToolTip =
        QString::fromUtf8("Show the server’s own accounts (mysql.sys, mariadb.sys…)");
    parts.listName = QStringLiteral("Accounts");
    parts.reloadName = QStringLiteral("Reload Accounts");
    parts.reloadToolTip = QStringLiteral("Reload accounts");
    parts.emptyTitle = QStringLiteral("No account selected");
    parts.emptyMessage =
        QStringLiteral("Pick a user or role to see how it signs in, its roles and its privileges.");
    parts.note = QStringLiteral("Seeing other accounts needs SELECT on the mysql database.");
    // Asked at each call, so the note follows the model's present state, not its state when the
    // pane was built.
    parts.showsNote = [model] { return model->seesOnlyOwnAccount(); };
    parts.row = [](const MySQLAccount& account, QWidget* parent) {
        return new AccountRow(account, parent);
    };
    parts.detail = [model](const MySQLAccount& account, QWidget* parent) {
        return new AccountDetail(*model, account, parent);
    };
    parts.editor = [model](const AccountEditorRequest& request, QWidget* parent) {
        return new AccountEditorSheet(*model, request, parent);
    };
    parts.grantSheet = [model](const MySQLAccount& account, QWidget* parent) {
        // The catalog is read when the sheet opens, not when the parts are assembled.
        return new AccountGrantSheet(*model, account, model->session()->catalog(), parent);
    };
    parts.dropSheet = [model](const MySQLAccount& account, QWidget* parent) {
        return new DropAccountSheet(*model, account, parent);
    };
    return parts;
}

} // namespace

// The pointer is copied, not moved, into the base: accountsParts(model) reads it in the same
// argument list, whose evaluation order is unspecified, so a move could leave it null there.
MySQLAccountsView::MySQLAccountsView(std::shared_ptr<MySQLAccountsModel> model, QWidget* parent)
    : PrincipalListView(model, accountsParts(model), parent) {}

} // namespace velto
