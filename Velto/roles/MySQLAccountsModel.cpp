#include "Velto/roles/MySQLAccountsModel.h"

#include "Velto/roles/RoleChangeError.h"
#include "VeltoCore/accounts/MySQLAccountSQL.h"
#include "VeltoCore/changes/CommitFailure.h"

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

// How many statements of the list ran before the one that failed; 0 when none did or the
// failure names no statement.
int64_t ranBefore(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CommitFailure& commit) {
        if (commit.kind == CommitFailure::Kind::server && commit.statement &&
            commit.statement->origin.kind == ChangeStatement::Origin::Kind::structure) {
            return commit.statement->origin.value;
        }
    } catch (...) {
    }
    return 0;
}

} // namespace

MySQLAccountsModel::MySQLAccountsModel(std::shared_ptr<DatabaseSession> session, QObject* parent)
    : QObject(parent), m_session(std::move(session)) {}

QString MySQLAccountsModel::alreadyRanSentence(int64_t ran) {
    return QStringLiteral(" (The ") +
           (ran == 1 ? QStringLiteral("statement")
                     : QString::number(ran) + QStringLiteral(" statements")) +
           QString::fromUtf8(" before it already ran: the server can’t take ") +
           (ran == 1 ? QStringLiteral("it") : QStringLiteral("them")) + QStringLiteral(" back.)");
}

void MySQLAccountsModel::setSelectedID(std::optional<QString> id) {
    if (!assign(m_selectedID, std::move(id))) {
        return;
    }
    // The last account's grants never show under this one, where their Revoke would name
    // the wrong account; the load starts in the same publication.
    m_grants.clear();
    m_grantsError.reset();
    m_grantsLoading = selectedAccount().has_value();
    emit changed();
    loadGrants();
}

void MySQLAccountsModel::setFilter(const QString& filter) {
    if (assign(m_filter, filter)) {
        emit changed();
    }
}

void MySQLAccountsModel::setShowsBuiltIn(bool on) {
    if (assign(m_showsBuiltIn, on)) {
        emit changed();
    }
}

void MySQLAccountsModel::setEditing(std::optional<AccountEditorRequest> request) {
    m_editing = std::move(request);
    emit changed();
}

void MySQLAccountsModel::setGranting(bool on) {
    if (assign(m_isGranting, on)) {
        emit changed();
    }
}

void MySQLAccountsModel::setDropping(std::optional<MySQLAccount> account) {
    if (assign(m_dropping, std::move(account))) {
        emit changed();
    }
}

void MySQLAccountsModel::setNotice(std::optional<TransactionNotice> notice) {
    if (assign(m_notice, std::move(notice))) {
        emit changed();
    }
}

void MySQLAccountsModel::setPendingConfirmation(std::optional<PendingRoleChange> change) {
    m_pendingConfirmation = std::move(change);
    emit changed();
}

void MySQLAccountsModel::setAccounts(QList<MySQLAccount> accounts) {
    if (assign(m_accounts, std::move(accounts))) {
        emit changed();
    }
}

std::optional<MySQLAccount> MySQLAccountsModel::selectedAccount() const {
    if (!m_selectedID) {
        return std::nullopt;
    }
    for (const MySQLAccount& account : m_accounts) {
        if (account.id() == *m_selectedID) {
            return account;
        }
    }
    return std::nullopt;
}

QList<MySQLAccountsModel::Section> MySQLAccountsModel::sections() const {
    Section users{QStringLiteral("Users"), {}}, roles{QStringLiteral("Roles"), {}},
        builtIn{QStringLiteral("Built-in"), {}};
    for (const MySQLAccount& account : m_accounts) {
        if (!m_filter.isEmpty() && !account.id().contains(m_filter, Qt::CaseInsensitive)) {
            continue;
        }
        if (account.isBuiltIn()) {
            builtIn.accounts.append(account);
        } else if (account.isRole) {
            roles.accounts.append(account);
        } else {
            users.accounts.append(account);
        }
    }
    QList<Section> list;
    for (Section* section : {&users, &roles}) {
        if (!section->accounts.isEmpty()) {
            list.append(std::move(*section));
        }
    }
    // A search finds the server's own accounts even while they are hidden.
    if ((m_showsBuiltIn || !m_filter.isEmpty()) && !builtIn.accounts.isEmpty()) {
        list.append(std::move(builtIn));
    }
    return list;
}

QList<MySQLAccount> MySQLAccountsModel::roles() const {
    QList<MySQLAccount> list;
    for (const MySQLAccount& account : m_accounts) {
        if (account.isRole) {
            list.append(account);
        }
    }
    return list;
}

QList<MySQLAccount> MySQLAccountsModel::holders(const MySQLAccount& role) const {
    QList<MySQLAccount> list;
    const QString id = role.id();
    for (const MySQLAccount& account : m_accounts) {
        if (account.roles.contains(id)) {
            list.append(account);
        }
    }
    return list;
}

bool MySQLAccountsModel::seesOnlyOwnAccount() const {
    return m_accounts.size() == 1 && m_accounts.first().isCurrentUser &&
           m_accounts.first().plugin.isEmpty();
}

QCoro::Task<void> MySQLAccountsModel::load() {
    QPointer<MySQLAccountsModel> self(this);
    std::shared_ptr<DatabaseSession> session = m_session;
    if (assign(m_isLoading, true)) {
        emit changed();
    }
    QList<MySQLAccount> loaded;
    bool noBackslashEscapes = false;
    std::exception_ptr failure;
    try {
        loaded = co_await session->mysqlAccounts();
        noBackslashEscapes = co_await session->mysqlNoBackslashEscapes();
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
    m_accounts = std::move(loaded);
    m_noBackslashEscapes = noBackslashEscapes;
    m_error.reset();
    emit changed();
    if (selectedAccount()) {
        co_await loadGrants();
        if (!self) {
            co_return;
        }
    } else {
        std::optional<QString> pick;
        for (const MySQLAccount& account : m_accounts) {
            if (account.isCurrentUser) {
                pick = account.id();
                break;
            }
        }
        if (!pick) {
            for (const MySQLAccount& account : m_accounts) {
                if (!account.isBuiltIn()) {
                    pick = account.id();
                    break;
                }
            }
        }
        setSelectedID(pick);
    }
    if (assign(m_isLoading, false)) {
        emit changed();
    }
}

QCoro::Task<void> MySQLAccountsModel::loadGrants() {
    QPointer<MySQLAccountsModel> self(this);
    const std::optional<MySQLAccount> account = selectedAccount();
    if (!account) {
        if (assign(m_grants, QList<MySQLGrant>())) {
            emit changed();
        }
        co_return;
    }
    if (assign(m_grantsLoading, true)) {
        emit changed();
    }
    std::shared_ptr<DatabaseSession> session = m_session;
    const QString id = account->id();
    QList<MySQLGrant> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await session->mysqlGrants(*account);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // A result for an account no longer selected is stale and dropped.
    if (m_selectedID == id) {
        if (failure) {
            m_grantsError = PGError::from(failure);
        } else {
            m_grants = std::move(loaded);
            m_grantsError.reset();
        }
    }
    m_grantsLoading = false;
    emit changed();
}

QCoro::Task<std::optional<PGError>> MySQLAccountsModel::apply(QStringList statements,
                                                              QString notice) {
    QPointer<MySQLAccountsModel> self(this);
    std::shared_ptr<DatabaseSession> session = m_session;
    const bool noBackslashEscapes = m_noBackslashEscapes;
    const bool empty = statements.isEmpty();
    std::exception_ptr failure;
    try {
        co_await session->applyAccountStatements(statements);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return failure ? std::optional<PGError>(PGError::from(failure)) : std::nullopt;
    }
    if (!failure) {
        // Nothing ran, so nothing changed to report.
        if (!empty) {
            setNotice(TransactionNotice::make(notice, false));
        }
        co_await load();
        co_return std::nullopt;
    }
    // The statements carry passwords as typed; the server may quote them back.
    const RoleChangeError::Mask mask = [statements, noBackslashEscapes](const QString& text) {
        return MySQLAccountSQL::maskingPasswords(text, statements, noBackslashEscapes);
    };
    PGError error = RoleChangeError::fromFailure(failure, mask);
    if (const int64_t ran = ranBefore(failure); ran >= 1) {
        error.setMessage(error.message + alreadyRanSentence(ran));
    }
    setNotice(TransactionNotice::make(error.message, true));
    co_await load();
    co_return error;
}

} // namespace velto
