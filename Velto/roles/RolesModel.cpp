/*
 * Loads roles and their privileges through the role runner and sends changes through the session.
 * Both revokes go through apply(), which runs the statements, posts a notice and waits for the
 * reload; the revoke then searches the fresh lists for what survived, as a REVOKE can succeed and
 * still leave a grant behind. The model may be destroyed while a coroutine is suspended, so those
 * that use it after a co_await check a QPointer first.
 */
#include "Velto/roles/RolesModel.h"

#include "Velto/roles/RoleChangeError.h"
#include "VeltoCore/roles/RoleLoader.h"
#include "VeltoCore/roles/RoleSQL.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QPointer>

namespace velto {

// The header's extern template keeps including files from instantiating the class, so its members
// are emitted here for them to link to.
template class PrincipalList<DatabaseRole>;

namespace {

PGError changeError(std::exception_ptr failure) {
    return RoleChangeError::fromFailure(failure, RoleSQL::maskingVerifiers);
}

} // namespace

RolesModel::RolesModel(std::shared_ptr<DatabaseSession> session, QObject* parent)
    : PrincipalList(std::move(session), parent), m_runner(RoleRunner::of(m_session)) {}

QString RolesModel::openTransactionSentence() {
    return QString::fromUtf8(
        " It’s part of the open transaction: commit it (Ctrl+Alt+S) to keep it.");
}

QList<DatabaseRole> RolesModel::members(const DatabaseRole& role) const {
    QList<DatabaseRole> list;
    for (const DatabaseRole& candidate : principals()) {
        if (candidate.memberOf.contains(role.name())) {
            list.append(candidate);
        }
    }
    return list;
}

QCoro::Task<QList<DatabaseRole>> RolesModel::fetchPrincipals() {
    return RoleLoader::roles(m_runner.read);
}

QCoro::Task<QList<RolePrivilege>> RolesModel::fetchPrivileges(DatabaseRole role) {
    return RoleLoader::privileges(role.oid, m_runner.read);
}

QCoro::Task<std::optional<PGError>> RolesModel::apply(QStringList statements, QString message) {
    QPointer<RolesModel> self(this);
    // This copy keeps the session alive across the co_await even if the model goes meanwhile.
    std::shared_ptr<DatabaseSession> session = m_session;
    // Read once, before the run: the same value frames the statements and later decides the
    // notice's wording, whatever the indicator shows by then.
    const CommitFraming framing = session->transactionIndicator();
    std::exception_ptr failure;
    try {
        co_await session->applyStatements(std::move(statements), framing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const PGError error = changeError(failure);
        if (self) {
            setNotice(TransactionNotice::make(error.message, true));
        }
        co_return error;
    }
    // The statements succeeded, so a vanished model still reports no error; only the notice and
    // reload are dropped.
    if (!self) {
        co_return std::nullopt;
    }
    // Anything but a transaction of its own leaves the change waiting for the user's commit.
    if (framing != CommitFraming::transaction) {
        message += openTransactionSentence();
    }
    setNotice(TransactionNotice::make(message, false));
    co_await reload();
    co_return std::nullopt;
}

QCoro::Task<void> RolesModel::revokeMembership(QString group, DatabaseRole role) {
    QPointer<RolesModel> self(this);
    // Named first: g++ 12 miscompiles a braced list inside a co_await.
    const QStringList statements{RoleSQL::revokeMembership(group, role.name())};
    const QString message = QStringLiteral("Removed from ") + group + u'.';
    const std::optional<PGError> error = co_await apply(statements, message);
    if (error || !self) {
        co_return;
    }
    // `role` is a copy from before the revoke and still lists the group, so the reloaded role is
    // looked up by oid; one no longer found gets no warning.
    if (const std::optional<DatabaseRole> now = find(role.oid);
        now && now->memberOf.contains(group)) {
        // PostgreSQL accepts a REVOKE of another grantor's membership and keeps it.
        setNotice(TransactionNotice::make(
            role.name() + QStringLiteral(" is still in ") + group +
                QString::fromUtf8(": that membership was granted by another role. Revoke it "
                                  "as that role, or with REVOKE … GRANTED BY."),
            true));
    }
}

QCoro::Task<void> RolesModel::revokePrivilege(RolePrivilege privilege, DatabaseRole role) {
    QPointer<RolesModel> self(this);
    const QString message = QStringLiteral("Revoked ") +
                            privilege.privileges.join(QStringLiteral(", ")) +
                            QStringLiteral(" on ") + privilege.name + u'.';
    const QStringList statements{RoleSQL::revoke(privilege, role.name())};
    const std::optional<PGError> error = co_await apply(statements, message);
    if (error || !self) {
        co_return;
    }
    for (const RolePrivilege& now : privileges()) {
        if (now.id() != privilege.id()) {
            continue;
        }
        // One surviving keyword is enough: after revoking SELECT and INSERT, an entry that still
        // has INSERT brings the warning, while one left with only UPDATE doesn't, and neither does
        // an entry that is gone.
        for (const QString& keyword : privilege.privileges) {
            if (now.privileges.contains(keyword)) {
                setNotice(TransactionNotice::make(
                    QStringLiteral("Some of ") + role.name() +
                        QString::fromUtf8("’s privileges on ") + privilege.name +
                        QStringLiteral(" remain: another role granted them. Revoke as that role."),
                    true));
                co_return;
            }
        }
    }
}

} // namespace velto
