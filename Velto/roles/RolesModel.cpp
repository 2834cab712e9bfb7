#include "Velto/roles/RolesModel.h"

#include "Velto/roles/MySQLAccountsModel.h"
#include "Velto/roles/RoleChangeError.h"
#include "VeltoCore/roles/RoleSQL.h"

#include <QPointer>

namespace velto {

namespace {

template <typename T>
bool assign(T& field, T value) {
    if (field == value) {
        return false;
    }
    field = std::move(value);
    return true;
}

PGError changeError(std::exception_ptr failure) {
    return RoleChangeError::fromFailure(failure, RoleSQL::maskingVerifiers);
}

} // namespace

RolesModel::RolesModel(std::shared_ptr<DatabaseSession> session, QObject* parent)
    : QObject(parent), m_session(std::move(session)) {
    // MySQL and MariaDB keep accounts, not PostgreSQL roles: the tab shows those instead.
    if (m_session->profile().engine() == DatabaseEngine::mysql) {
        m_accounts = new MySQLAccountsModel(m_session, this);
    }
}

QString RolesModel::openTransactionSentence() {
    return QString::fromUtf8(
        " It’s part of the open transaction: commit it (Ctrl+Alt+S) to keep it.");
}

void RolesModel::setSelectedRoleID(std::optional<quint32> oid) {
    if (!assign(m_selectedRoleID, oid)) {
        return;
    }
    // The last role's privileges never show under this one, where their Revoke would aim at
    // the wrong role; the load starts in the same publication, so the detail redraws once.
    m_privileges.clear();
    m_privilegesError.reset();
    m_privilegesLoading = selectedRole().has_value();
    emit changed();
    loadPrivileges();
}

void RolesModel::setFilter(const QString& filter) {
    if (assign(m_filter, filter)) {
        emit changed();
    }
}

void RolesModel::setShowsBuiltIn(bool on) {
    if (assign(m_showsBuiltIn, on)) {
        emit changed();
    }
}

void RolesModel::setEditing(std::optional<RoleEditorRequest> request) {
    m_editing = std::move(request);
    emit changed();
}

void RolesModel::setGranting(bool on) {
    if (assign(m_isGranting, on)) {
        emit changed();
    }
}

void RolesModel::setDropping(std::optional<DatabaseRole> role) {
    if (assign(m_dropping, std::move(role))) {
        emit changed();
    }
}

void RolesModel::setNotice(std::optional<TransactionNotice> notice) {
    if (assign(m_notice, std::move(notice))) {
        emit changed();
    }
}

void RolesModel::setPendingConfirmation(std::optional<PendingRoleChange> change) {
    m_pendingConfirmation = std::move(change);
    emit changed();
}

void RolesModel::setRoles(QList<DatabaseRole> roles) {
    if (assign(m_roles, std::move(roles))) {
        emit changed();
    }
}

std::optional<DatabaseRole> RolesModel::selectedRole() const {
    if (!m_selectedRoleID) {
        return std::nullopt;
    }
    for (const DatabaseRole& role : m_roles) {
        if (role.oid == *m_selectedRoleID) {
            return role;
        }
    }
    return std::nullopt;
}

QList<RolesModel::Section> RolesModel::sections() const {
    Section users{QStringLiteral("Users"), {}}, groups{QStringLiteral("Groups"), {}},
        builtIn{QStringLiteral("Built-in"), {}};
    for (const DatabaseRole& role : m_roles) {
        if (!m_filter.isEmpty() && !role.name().contains(m_filter, Qt::CaseInsensitive)) {
            continue;
        }
        if (role.isBuiltIn()) {
            builtIn.roles.append(role);
        } else if (role.attributes.canLogin) {
            users.roles.append(role);
        } else {
            groups.roles.append(role);
        }
    }
    QList<Section> list;
    for (Section* section : {&users, &groups}) {
        if (!section->roles.isEmpty()) {
            list.append(std::move(*section));
        }
    }
    // A search finds the predefined roles even while they are hidden.
    if ((m_showsBuiltIn || !m_filter.isEmpty()) && !builtIn.roles.isEmpty()) {
        list.append(std::move(builtIn));
    }
    return list;
}

QList<DatabaseRole> RolesModel::members(const DatabaseRole& role) const {
    QList<DatabaseRole> list;
    for (const DatabaseRole& candidate : m_roles) {
        if (candidate.memberOf.contains(role.name())) {
            list.append(candidate);
        }
    }
    return list;
}

QCoro::Task<void> RolesModel::reload() {
    QPointer<RolesModel> self(this);
    std::shared_ptr<DatabaseSession> session = m_session;
    if (assign(m_isLoading, true)) {
        emit changed();
    }
    QList<DatabaseRole> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await session->roles();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        m_error = PGError::from(failure);
        m_isLoading = false;
        emit changed();
        co_return;
    }
    m_roles = std::move(loaded);
    m_error.reset();
    emit changed();
    if (!selectedRole()) {
        std::optional<quint32> pick;
        for (const DatabaseRole& role : m_roles) {
            if (role.isCurrentUser) {
                pick = role.oid;
                break;
            }
        }
        if (!pick) {
            for (const DatabaseRole& role : m_roles) {
                if (!role.isBuiltIn()) {
                    pick = role.oid;
                    break;
                }
            }
        }
        setSelectedRoleID(pick);
    } else {
        co_await loadPrivileges();
        if (!self) {
            co_return;
        }
    }
    if (assign(m_isLoading, false)) {
        emit changed();
    }
}

QCoro::Task<void> RolesModel::loadPrivileges() {
    QPointer<RolesModel> self(this);
    // Every load takes a ticket: only the latest may publish, so of two overlapping loads
    // for one role the older result never overwrites the newer.
    const uint64_t ticket = ++m_privilegesTicket;
    const std::optional<DatabaseRole> role = selectedRole();
    if (!role) {
        bool different = assign(m_privileges, QList<RolePrivilege>());
        // A running load is stale now and will not clear its flag.
        different |= assign(m_privilegesLoading, false);
        if (different) {
            emit changed();
        }
        co_return;
    }
    const quint32 oid = role->oid;
    if (assign(m_privilegesLoading, true)) {
        emit changed();
    }
    std::shared_ptr<DatabaseSession> session = m_session;
    QList<RolePrivilege> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await session->rolePrivileges(oid);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || ticket != m_privilegesTicket) {
        co_return;
    }
    if (failure) {
        m_privilegesError = PGError::from(failure);
    } else if (m_selectedRoleID == oid) {
        m_privileges = std::move(loaded);
        m_privilegesError.reset();
    }
    m_privilegesLoading = false;
    emit changed();
}

QCoro::Task<std::optional<PGError>> RolesModel::apply(QStringList statements, QString message) {
    QPointer<RolesModel> self(this);
    std::shared_ptr<DatabaseSession> session = m_session;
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
    for (const DatabaseRole& now : m_roles) {
        if (now.oid == role.oid && now.memberOf.contains(group)) {
            // PostgreSQL accepts a REVOKE of another grantor's membership and keeps it.
            setNotice(TransactionNotice::make(
                role.name() + QStringLiteral(" is still in ") + group +
                    QString::fromUtf8(": that membership was granted by another role. Revoke it "
                                      "as that role, or with REVOKE … GRANTED BY."),
                true));
        }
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
    for (const RolePrivilege& now : m_privileges) {
        if (now.id() != privilege.id()) {
            continue;
        }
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
