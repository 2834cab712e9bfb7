/*
 * Loads a MySQL server's accounts and grants and runs changes to them, all through the session's
 * account server. Loading also records the server's backslash mode, which apply() passes along
 * with the statements and uses again to mask passwords in a failure. apply() then works out how
 * many statements had already run, words the message accordingly, posts it and reloads. The
 * coroutines here can outlive the model, so they hold the session themselves and check a QPointer
 * before they touch the model after an await.
 */
#include "Velto/roles/MySQLAccountsModel.h"

#include "Velto/roles/RoleChangeError.h"
#include "VeltoCore/accounts/MySQLAccountSQL.h"
#include "VeltoCore/accounts/MySQLAccountServer.h"
#include "VeltoCore/changes/CommitFailure.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QPointer>

namespace velto {

// The one instantiation that the header's extern template declaration refers to; without it the
// other users of the list would not link.
template class PrincipalList<MySQLAccount>;

namespace {

// How many statements of the list ran before the one that failed; 0 when none did or the
// failure names no statement.
int64_t ranBefore(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CommitFailure& commit) {
        // Only a server failure tied to a structure statement carries a position. It counts from
        // zero, so a value of 2 means that two statements ran before the failing one.
        if (commit.kind == CommitFailure::Kind::server && commit.statement &&
            commit.statement->origin.kind == ChangeStatement::Origin::Kind::structure) {
            return commit.statement->origin.value;
        }
    } catch (...) {
    }
    return 0;
}

// The server refuses a GRANT the signed-in account may not pass on with its bare "Access
// denied for user … to database …" (1044, 1045 for global privileges, 1142 and 1143 for
// tables and columns), which doesn't say why an account that holds the privilege is refused.
bool isRefusedGrant(const PGError& error, const QStringList& statements, int64_t ran) {
    // The number that ran is also the failing statement's index: after one success it is
    // statements[1]. value() gives an empty string when the index is out of range, which then
    // fails the GRANT test.
    const QString failed = statements.value(ran).trimmed();
    if (!failed.startsWith(QStringLiteral("GRANT "), Qt::CaseInsensitive) || !error.detail) {
        return false;
    }
    for (const char* code : {" error 1044", " error 1045", " error 1142", " error 1143"}) {
        if (error.detail->endsWith(QLatin1String(code))) {
            return true;
        }
    }
    return false;
}

} // namespace

// The parameter has been moved into the base by the time m_server is set, so the server is looked
// up through m_session.
MySQLAccountsModel::MySQLAccountsModel(std::shared_ptr<DatabaseSession> session, QObject* parent)
    : PrincipalList(std::move(session), parent), m_server(MySQLAccountServer::of(m_session)) {}

// Starts with a space because it is appended to a finished message. For 3 it reads "(The 3
// statements before it already ran: the server can’t take them back.)", and for 1 it drops the
// number.
QString MySQLAccountsModel::alreadyRanSentence(int64_t ran) {
    return QStringLiteral(" (The ") +
           (ran == 1 ? QStringLiteral("statement")
                     : QString::number(ran) + QStringLiteral(" statements")) +
           QString::fromUtf8(" before it already ran: the server can’t take ") +
           (ran == 1 ? QStringLiteral("it") : QStringLiteral("them")) + QStringLiteral(" back.)");
}

QList<MySQLAccount> MySQLAccountsModel::roles() const {
    QList<MySQLAccount> list;
    for (const MySQLAccount& account : principals()) {
        if (account.isRole && !account.isPublicRole()) {
            list.append(account);
        }
    }
    return list;
}

QList<MySQLAccount> MySQLAccountsModel::holders(const MySQLAccount& role) const {
    QList<MySQLAccount> list;
    const QString id = role.id();
    for (const MySQLAccount& account : principals()) {
        if (account.roles.contains(id)) {
            list.append(account);
        }
    }
    return list;
}

bool MySQLAccountsModel::seesOnlyOwnAccount() const {
    const QList<MySQLAccount>& accounts = principals();
    // An account listed alone but with its plugin doesn't count: the missing plugin is what marks
    // a restricted view.
    return accounts.size() == 1 && accounts.first().isCurrentUser &&
           accounts.first().plugin.isEmpty();
}

QCoro::Task<QList<MySQLAccount>> MySQLAccountsModel::fetchPrincipals() {
    // The static coroutine gets its own copies, so its frame never depends on `this` while it is
    // suspended.
    return fetch(QPointer<MySQLAccountsModel>(this), m_session);
}

// The session, held for the load, keeps its account server.
QCoro::Task<QList<MySQLAccount>>
MySQLAccountsModel::fetch(QPointer<MySQLAccountsModel> model,
                          std::shared_ptr<DatabaseSession> session) {
    MySQLAccountServer& server = MySQLAccountServer::of(session);
    QList<MySQLAccount> accounts = co_await server.accounts();
    const bool noBackslashEscapes = co_await server.noBackslashEscapes();
    if (model) {
        model->m_noBackslashEscapes = noBackslashEscapes;
    }
    co_return accounts;
}

QCoro::Task<QList<MySQLGrant>> MySQLAccountsModel::fetchPrivileges(MySQLAccount account) {
    return m_server.grants(std::move(account));
}

QCoro::Task<std::optional<PGError>> MySQLAccountsModel::apply(QStringList statements,
                                                              QString notice) {
    // What the run needs is copied or held before the first suspension: the session keeps `server`
    // valid, and the local mode stays the one the statements were run with, even if a load changes
    // the member meanwhile.
    QPointer<MySQLAccountsModel> self(this);
    std::shared_ptr<DatabaseSession> session = m_session;
    MySQLAccountServer& server = m_server;
    const bool noBackslashEscapes = m_noBackslashEscapes;
    const bool empty = statements.isEmpty();
    std::exception_ptr failure;
    try {
        co_await server.apply(statements, noBackslashEscapes);
    } catch (...) {
        // C++ allows no co_await inside a handler, so the failure is kept and dealt with after it,
        // where reload() can be awaited.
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
        // An empty list still reloads. Nothing after this await touches the model, so `self` needs
        // no second check.
        co_await reload();
        co_return std::nullopt;
    }
    // The statements carry passwords as typed; the server may quote them back.
    const RoleChangeError::Mask mask = [statements, noBackslashEscapes](const QString& text) {
        return MySQLAccountSQL::maskingPasswords(text, statements, noBackslashEscapes);
    };
    PGError error = RoleChangeError::fromFailure(failure, mask);
    const int64_t ran = ranBefore(failure);
    // The advice on the grant option goes in before the sentence on what already ran. If the
    // second of three statements is a refused GRANT, `ran` is 1 and the message gets both, in that
    // order.
    if (isRefusedGrant(error, statements, ran)) {
        error.setMessage(error.message +
                         QString::fromUtf8(" Your account can grant only privileges it holds "
                                           "WITH GRANT OPTION: ask an administrator to grant "
                                           "it that option, or to make this grant."));
    }
    if (ran >= 1) {
        error.setMessage(error.message + alreadyRanSentence(ran));
    }
    setNotice(TransactionNotice::make(error.message, true));
    co_await reload();
    co_return error;
}

} // namespace velto
