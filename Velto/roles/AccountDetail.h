#pragma once

// The detail side of the MySQL accounts pane: a list row per account, the page of the
// selected account (sign-in, limits, roles and holders, privileges) and one grant row.
// They run no query of their own: every change is built here and handed to the model's
// apply(); sheets and confirmations open by setting the model's fields. A built-in
// account, a read-only session or a server that hid the other accounts offers no change.

#include "Velto/roles/MySQLAccountsModel.h"
#include "Velto/roles/PrincipalDetail.h"
#include "Velto/roles/RevokableRow.h"

#include <QWidget>

#include <functional>

class QMenu;
class QPushButton;

namespace velto {

/// One line of the accounts list: kind symbol, user, host, "You" and a lock.
class AccountRow : public QWidget {
    Q_OBJECT
public:
    explicit AccountRow(const MySQLAccount& account, QWidget* parent = nullptr);
    /// "bob at localhost, user, you, locked".
    static QString accessibleText(const MySQLAccount& account);
    static QString symbolOf(const MySQLAccount& account);
    /// Locked and not a role.
    static bool showsLocked(const MySQLAccount& account);
};

/// One grant: level symbol, title, "CAN GRANT", privileges, and a Revoke button that
/// shows fully while the pointer is over the row.
class GrantRow : public RevokableRow {
    Q_OBJECT
public:
    GrantRow(MySQLGrant grant, bool canRevoke, std::function<void()> revoke,
             QWidget* parent = nullptr);
    const MySQLGrant& grant() const { return m_grant; }
    static QString symbolOf(const MySQLGrant::Level& level);
    /// "shop", "shop.orders", "shop.orders (a, b)" or "All databases".
    static QString title(const MySQLGrant& grant);

private:
    MySQLGrant m_grant;
};

class AccountDetail : public PrincipalDetail {
    Q_OBJECT
public:
    AccountDetail(MySQLAccountsModel& model, MySQLAccount account, QWidget* parent = nullptr);

    /// The account shown: the model's current copy of it, else the one given.
    MySQLAccount account() const;
    const QString& accountID() const { return m_id; }
    /// Not built-in, not read-only, and the server let us see the other accounts.
    bool isChangeable() const;
    QString summary() const;
    QString passwordText() const;
    /// Empty when no hourly limit is set.
    QString perHourText() const;
    /// Roles it may still get: not itself, not held yet.
    QList<MySQLAccount> roleCandidates() const;

    QPushButton* turnOnButton() const { return m_turnOn; }
    QPushButton* roleMenuButton() const { return m_roleMenuButton; }
    QMenu* roleMenu() const { return m_roleMenu; }
    QList<GrantRow*> grantRows() const;

    void grantRole(const QString& roleID);
    void confirmRoleRevoke(const QString& roleID);
    void confirmRevoke(const MySQLGrant& grant);
    void turnRolesOn();

private:
    struct Shown {
        MySQLAccount account;
        QList<MySQLAccount> accounts;
        QList<MySQLGrant> grants;
        bool loading = false;
        std::optional<PGError> error;
        bool readOnly = false;
        bool operator==(const Shown&) const = default;
    };
    Shown shown() const;
    void refresh();
    void rebuild();
    QWidget* header(const MySQLAccount& account);
    QWidget* signIn(const MySQLAccount& account);
    QWidget* rolesBlock(const MySQLAccount& account);
    QWidget* privilegesBlock(const MySQLAccount& account);
    bool isMariaDB() const;
    bool noBackslashEscapes() const { return m_model.noBackslashEscapes(); }
    /// Asks before `statements` run, then runs them with `notice`.
    void confirm(QString title, QString message, QStringList statements, QString notice);

    MySQLAccountsModel& m_model;
    MySQLAccount m_account;
    QString m_id;
    std::optional<Shown> m_shown;
    QPushButton* m_turnOn = nullptr;
    QPushButton* m_roleMenuButton = nullptr;
    QMenu* m_roleMenu = nullptr;
};

} // namespace velto
