#pragma once

// The state behind the roles tab of a PostgreSQL connection: the server's roles in Users,
// Groups and Built-in, the selection and its privileges in the connected database, and the
// list's sheets, notice and confirmation (PrincipalList). Every change runs as generated
// statements through the session, framed as its transaction indicator shows, and the lists
// are reloaded after it instead of patched.

#include "Velto/roles/PrincipalList.h"
#include "VeltoCore/roles/DatabaseRole.h"
#include "VeltoCore/roles/RolePrivilege.h"
#include "VeltoCore/roles/RoleRunner.h"

#include <QUuid>

namespace velto {

/// The role editor sheet to show: `role` none creates one, a user when `canLogin`.
struct RoleEditorRequest {
    QUuid id = QUuid::createUuid();
    std::optional<DatabaseRole> role;
    bool canLogin = true;
};

template <>
struct PrincipalTraits<DatabaseRole> {
    using ID = quint32;
    using Privilege = RolePrivilege;
    using EditorRequest = RoleEditorRequest;
    static ID idOf(const DatabaseRole& role) { return role.oid; }
    static const QString& searchText(const DatabaseRole& role) { return role.name(); }
    static QString othersTitle() { return QStringLiteral("Groups"); }
    static bool isOther(const DatabaseRole& role) { return !role.attributes.canLogin; }
};

extern template class PrincipalList<DatabaseRole>;

class RolesModel : public PrincipalList<DatabaseRole> {
    Q_OBJECT
public:
    /// Reads through the session's role runner.
    explicit RolesModel(std::shared_ptr<DatabaseSession> session, QObject* parent = nullptr);

    /// What the model reads and hashes passwords through.
    const RoleRunner& runner() const { return m_runner; }
    /// The roles, in order, whose memberOf names `role`.
    QList<DatabaseRole> members(const DatabaseRole& role) const;

    /// Runs the statements as one change framed as the session's indicator shows now,
    /// posts the notice and reloads on success; returns the failure (also the notice).
    /// A SCRAM verifier never reaches the notice or the error: it reads 'SCRAM-SHA-256$…'.
    QCoro::Task<std::optional<PGError>> apply(QStringList statements, QString message) override;
    /// Revokes the membership, then says so when another role's grant keeps it.
    QCoro::Task<void> revokeMembership(QString group, DatabaseRole role);
    /// Revokes every keyword of the privilege, then says so when some survive.
    QCoro::Task<void> revokePrivilege(RolePrivilege privilege, DatabaseRole role);

    /// The sentence a change inside an open transaction adds to its notice.
    static QString openTransactionSentence();

protected:
    QCoro::Task<QList<DatabaseRole>> fetchPrincipals() override;
    QCoro::Task<QList<RolePrivilege>> fetchPrivileges(DatabaseRole role) override;

private:
    RoleRunner m_runner;
};

} // namespace velto
