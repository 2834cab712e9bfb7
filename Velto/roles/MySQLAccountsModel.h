#pragma once

// The state behind the roles tab of a MySQL or MariaDB connection: the server's accounts in
// Users, Roles and Built-in, the selection and its grants, and the list's sheets, notice
// and confirmation (PrincipalList). Every change reaches the server through apply(), which
// runs the statements one by one outside any transaction, posts the outcome and reloads.
//
// Hazard: apply() gets statements that may hold a password as typed: nothing of them
// reaches a notice or an error unmasked.

#include "Velto/roles/PrincipalList.h"
#include "VeltoCore/accounts/MySQLAccount.h"
#include "VeltoCore/accounts/MySQLGrant.h"

#include <QUuid>

namespace velto {

class MySQLAccountServer;

/// The account editor to show: `account` none creates one, a role when `isRole`.
struct AccountEditorRequest {
    QUuid id = QUuid::createUuid();
    std::optional<MySQLAccount> account;
    bool isRole = false;
};

template <>
struct PrincipalTraits<MySQLAccount> {
    using ID = QString;
    using Privilege = MySQLGrant;
    using EditorRequest = AccountEditorRequest;
    static ID idOf(const MySQLAccount& account) { return account.id(); }
    static QString searchText(const MySQLAccount& account) { return account.id(); }
    static QString othersTitle() { return QStringLiteral("Roles"); }
    static bool isOther(const MySQLAccount& account) { return account.isRole; }
};

extern template class PrincipalList<MySQLAccount>;

class MySQLAccountsModel : public PrincipalList<MySQLAccount> {
    Q_OBJECT
public:
    /// Loads nothing; reads and changes through the session's account server.
    explicit MySQLAccountsModel(std::shared_ptr<DatabaseSession> session,
                                QObject* parent = nullptr);

    /// The server's NO_BACKSLASH_ESCAPES, as the last load or change read it: what the
    /// statement builders take. apply() takes its statements as written for it, and each
    /// runs written for the mode read in its own section, so a password reaches the server
    /// as typed also after a query tab changed the mode.
    bool noBackslashEscapes() const { return m_noBackslashEscapes; }
    /// Every role, built-in ones too, in list order.
    QList<MySQLAccount> roles() const;
    /// The accounts, in order, whose roles hold the role's id exactly.
    QList<MySQLAccount> holders(const MySQLAccount& role) const;
    /// Only the signed-in account, with no plugin: the server hid the others.
    bool seesOnlyOwnAccount() const;

    /// Runs the statements one by one outside any transaction, posts `notice` when they
    /// ran (nothing for an empty list) or the masked failure, reloads, and returns the
    /// failure. A failure after n statements says that those n already ran.
    QCoro::Task<std::optional<PGError>> apply(QStringList statements, QString notice) override;

    /// The sentence a failure after `ran` statements (1 or more) adds to the server's.
    static QString alreadyRanSentence(int64_t ran);

protected:
    /// The list, then the sql_mode (read once per session).
    QCoro::Task<QList<MySQLAccount>> fetchPrincipals() override;
    QCoro::Task<QList<MySQLGrant>> fetchPrivileges(MySQLAccount account) override;

private:
    static QCoro::Task<QList<MySQLAccount>> fetch(QPointer<MySQLAccountsModel> model,
                                                  std::shared_ptr<DatabaseSession> session);

    MySQLAccountServer& m_server;
    bool m_noBackslashEscapes = false;
};

} // namespace velto
