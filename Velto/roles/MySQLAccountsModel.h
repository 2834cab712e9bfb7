#pragma once

// The state behind the MySQL and MariaDB accounts pane: the server's accounts and roles,
// the selection and its grants, the filter, which sheet or confirmation is up, and the
// notice of the last change. Every change reaches the server through apply(), which runs
// the statements one by one outside any transaction, posts the outcome and reloads. Main
// thread only; the views set the simple fields and call the operations.
//
// Hazards: loads are not serialized; a grants result is applied only while its account
// is still selected, and the later list load wins. apply() gets statements that may hold
// a password as typed: nothing of them reaches a notice or an error unmasked.

#include "Velto/app/TransactionNotice.h"
#include "Velto/roles/PendingRoleChange.h"
#include "VeltoCore/accounts/MySQLAccount.h"
#include "VeltoCore/accounts/MySQLGrant.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

namespace velto {

/// The account editor to show: `account` none creates one, a role when `isRole`.
struct AccountEditorRequest {
    QUuid id = QUuid::createUuid();
    std::optional<MySQLAccount> account;
    bool isRole = false;
};

class MySQLAccountsModel : public QObject {
    Q_OBJECT
public:
    /// One group of the list: "Users", "Roles" or "Built-in".
    struct Section {
        QString title;
        QList<MySQLAccount> accounts;
        bool operator==(const Section&) const = default;
    };

    /// Loads nothing.
    explicit MySQLAccountsModel(std::shared_ptr<DatabaseSession> session,
                                QObject* parent = nullptr);

    const std::shared_ptr<DatabaseSession>& session() const { return m_session; }
    const QList<MySQLAccount>& accounts() const { return m_accounts; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<PGError>& error() const { return m_error; }
    const std::optional<QString>& selectedID() const { return m_selectedID; }
    const QString& filter() const { return m_filter; }
    bool showsBuiltIn() const { return m_showsBuiltIn; }
    const QList<MySQLGrant>& grants() const { return m_grants; }
    bool grantsLoading() const { return m_grantsLoading; }
    const std::optional<PGError>& grantsError() const { return m_grantsError; }
    const std::optional<AccountEditorRequest>& editing() const { return m_editing; }
    bool isGranting() const { return m_isGranting; }
    const std::optional<MySQLAccount>& dropping() const { return m_dropping; }
    const std::optional<TransactionNotice>& notice() const { return m_notice; }
    const std::optional<PendingRoleChange>& pendingConfirmation() const {
        return m_pendingConfirmation;
    }
    /// The server's NO_BACKSLASH_ESCAPES, as the last successful load read it: what the
    /// statement builders take, so a password reaches the server as typed.
    bool noBackslashEscapes() const { return m_noBackslashEscapes; }

    /// A change of value starts one grants load and clears the last account's grants.
    void setSelectedID(std::optional<QString> id);
    void setFilter(const QString& filter);
    void setShowsBuiltIn(bool on);
    /// Every assignment publishes, as requests cannot be compared.
    void setEditing(std::optional<AccountEditorRequest> request);
    void setGranting(bool on);
    void setDropping(std::optional<MySQLAccount> account);
    void setNotice(std::optional<TransactionNotice> notice);
    /// Every assignment publishes.
    void setPendingConfirmation(std::optional<PendingRoleChange> change);

    /// Accounts from elsewhere than a load (recorded rows in tests); the selection stays.
    void setAccounts(QList<MySQLAccount> accounts);

    /// The first account whose id is selected; none when gone from the list.
    std::optional<MySQLAccount> selectedAccount() const;
    /// Users, Roles, then Built-in (only while shown or filtering); empty ones left out.
    QList<Section> sections() const;
    /// Every role, built-in ones too, in list order.
    QList<MySQLAccount> roles() const;
    /// The accounts, in order, whose roles hold the role's id exactly.
    QList<MySQLAccount> holders(const MySQLAccount& role) const;
    /// Only the signed-in account, with no plugin: the server hid the others.
    bool seesOnlyOwnAccount() const;

    /// Loads the list (and the sql_mode once) and keeps or picks the selection; a failure
    /// keeps the old data. Never throws.
    QCoro::Task<void> load();
    /// Loads the selected account's grants. Never throws.
    QCoro::Task<void> loadGrants();
    /// Runs the statements one by one outside any transaction, posts `notice` when they
    /// ran (nothing for an empty list) or the masked failure, reloads, and returns the
    /// failure. A failure after n statements says that those n already ran.
    QCoro::Task<std::optional<PGError>> apply(QStringList statements, QString notice);

    /// The sentence a failure after `ran` statements (1 or more) adds to the server's.
    static QString alreadyRanSentence(int64_t ran);

signals:
    /// Any observable field changed (for editing and pendingConfirmation: was assigned).
    void changed();

private:
    std::shared_ptr<DatabaseSession> m_session;
    QList<MySQLAccount> m_accounts;
    bool m_isLoading = false;
    std::optional<PGError> m_error;
    std::optional<QString> m_selectedID;
    QString m_filter;
    bool m_showsBuiltIn = false;
    QList<MySQLGrant> m_grants;
    bool m_grantsLoading = false;
    std::optional<PGError> m_grantsError;
    std::optional<AccountEditorRequest> m_editing;
    bool m_isGranting = false;
    std::optional<MySQLAccount> m_dropping;
    std::optional<TransactionNotice> m_notice;
    std::optional<PendingRoleChange> m_pendingConfirmation;
    bool m_noBackslashEscapes = false;
};

} // namespace velto
