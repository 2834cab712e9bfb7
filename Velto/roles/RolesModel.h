#pragma once

// The state behind one roles tab: the server's roles, the selection and its privileges in
// the connected database, the filter, which sheet is open, the pending confirmation and
// the last notice. Every change runs as generated statements through the session, and the
// lists are reloaded after it instead of patched. Main thread only; the views set the
// simple fields and call the operations, the model shows nothing itself.
//
// Hazard: loads are not serialized. A privileges result is applied only when it belongs
// to the latest load and its role is still selected; reloads may overlap freely.

#include "Velto/app/TransactionNotice.h"
#include "Velto/roles/PendingRoleChange.h"
#include "VeltoCore/roles/DatabaseRole.h"
#include "VeltoCore/roles/RolePrivilege.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace velto {

class MySQLAccountsModel;

/// The role editor sheet to show: `role` none creates one, a user when `canLogin`.
struct RoleEditorRequest {
    QUuid id = QUuid::createUuid();
    std::optional<DatabaseRole> role;
    bool canLogin = true;
};

class RolesModel : public QObject {
    Q_OBJECT
public:
    /// One group of the list: "Users", "Groups" or "Built-in".
    struct Section {
        QString title;
        QList<DatabaseRole> roles;
        bool operator==(const Section&) const = default;
    };

    explicit RolesModel(std::shared_ptr<DatabaseSession> session, QObject* parent = nullptr);

    const std::shared_ptr<DatabaseSession>& session() const { return m_session; }
    /// The accounts model of a MySQL-engine session (MySQL and MariaDB), owned by this
    /// model; null for every other engine.
    MySQLAccountsModel* accounts() const { return m_accounts; }
    const QList<DatabaseRole>& roles() const { return m_roles; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<PGError>& error() const { return m_error; }
    std::optional<quint32> selectedRoleID() const { return m_selectedRoleID; }
    const QString& filter() const { return m_filter; }
    bool showsBuiltIn() const { return m_showsBuiltIn; }
    const QList<RolePrivilege>& privileges() const { return m_privileges; }
    bool privilegesLoading() const { return m_privilegesLoading; }
    const std::optional<PGError>& privilegesError() const { return m_privilegesError; }
    const std::optional<RoleEditorRequest>& editing() const { return m_editing; }
    bool isGranting() const { return m_isGranting; }
    const std::optional<DatabaseRole>& dropping() const { return m_dropping; }
    const std::optional<TransactionNotice>& notice() const { return m_notice; }
    const std::optional<PendingRoleChange>& pendingConfirmation() const {
        return m_pendingConfirmation;
    }

    /// A change of value starts one privileges load.
    void setSelectedRoleID(std::optional<quint32> oid);
    void setFilter(const QString& filter);
    void setShowsBuiltIn(bool on);
    /// Every assignment publishes, as requests cannot be compared.
    void setEditing(std::optional<RoleEditorRequest> request);
    void setGranting(bool on);
    void setDropping(std::optional<DatabaseRole> role);
    void setNotice(std::optional<TransactionNotice> notice);
    /// Every assignment publishes.
    void setPendingConfirmation(std::optional<PendingRoleChange> change);

    /// Roles from elsewhere than a load (recorded rows in tests); the selection stays.
    void setRoles(QList<DatabaseRole> roles);

    /// The role whose oid is selected; none when gone from the list.
    std::optional<DatabaseRole> selectedRole() const;
    /// Users, Groups, then Built-in (only while shown or filtering); empty ones left out.
    QList<Section> sections() const;
    /// The roles, in order, whose memberOf names `role`.
    QList<DatabaseRole> members(const DatabaseRole& role) const;

    /// Loads the roles and keeps or picks the selection; a failure keeps the old data.
    QCoro::Task<void> reload();
    /// Loads the selected role's privileges.
    QCoro::Task<void> loadPrivileges();
    /// Runs the statements as one change framed as the session's indicator shows now,
    /// posts the notice and reloads on success; returns the failure (also the notice).
    /// A SCRAM verifier never reaches the notice or the error: it reads 'SCRAM-SHA-256$…'.
    QCoro::Task<std::optional<PGError>> apply(QStringList statements, QString message);
    /// Revokes the membership, then says so when another role's grant keeps it.
    QCoro::Task<void> revokeMembership(QString group, DatabaseRole role);
    /// Revokes every keyword of the privilege, then says so when some survive.
    QCoro::Task<void> revokePrivilege(RolePrivilege privilege, DatabaseRole role);

    /// The sentence a change inside an open transaction adds to its notice.
    static QString openTransactionSentence();

signals:
    /// Any observable field changed (for editing and pendingConfirmation: was assigned).
    void changed();

private:
    std::shared_ptr<DatabaseSession> m_session;
    MySQLAccountsModel* m_accounts = nullptr;
    QList<DatabaseRole> m_roles;
    bool m_isLoading = false;
    std::optional<PGError> m_error;
    std::optional<quint32> m_selectedRoleID;
    QString m_filter;
    bool m_showsBuiltIn = false;
    QList<RolePrivilege> m_privileges;
    bool m_privilegesLoading = false;
    std::optional<PGError> m_privilegesError;
    uint64_t m_privilegesTicket = 0;
    std::optional<RoleEditorRequest> m_editing;
    bool m_isGranting = false;
    std::optional<DatabaseRole> m_dropping;
    std::optional<TransactionNotice> m_notice;
    std::optional<PendingRoleChange> m_pendingConfirmation;
};

} // namespace velto
