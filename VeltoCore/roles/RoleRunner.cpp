/*
 * Turns a session into two callbacks, one running SQL and one deriving a password verifier. Both
 * capture a weak reference and lock it when called, so an idle runner does not prolong the
 * session's life. From then on the coroutine frames own what the pending work needs.
 */
#include "VeltoCore/roles/RoleRunner.h"

#include "PGClient/PGConnection.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QCoroFuture>

namespace velto {

namespace {

// By-value parameters live in the coroutine frame, so connection, text and parameters outlast the
// suspended query.
QCoro::Task<PGStatementResult> heldQuery(std::shared_ptr<DatabaseConnection> connection,
                                         QString sql, StatementParameters parameters) {
    co_return co_await connection->query(sql, parameters);
}

QCoro::Task<PGStatementResult> routedQuery(std::weak_ptr<DatabaseSession> weak, QString sql,
                                           StatementParameters parameters) {
    // Held across the await, so the session stays alive until the read ends.
    const std::shared_ptr<DatabaseSession> session = weak.lock();
    if (!session) {
        throw DatabaseSession::notConnected();
    }
    auto body = [sql, parameters](std::shared_ptr<DatabaseConnection> c) {
        return heldQuery(std::move(c), sql, parameters);
    };
    auto reading = session->routedRead(body);
    co_return co_await std::move(reading);
}

QCoro::Task<QString> primaryVerifier(std::weak_ptr<DatabaseSession> weak, QString password,
                                     QString user) {
    const std::shared_ptr<DatabaseSession> session = weak.lock();
    const std::shared_ptr<DatabaseConnection> primary = session ? session->primary() : nullptr;
    // A lost session, an absent primary and a primary of another connection type all give null
    // here and share one error.
    auto* postgres = dynamic_cast<PGConnection*>(primary.get());
    if (!postgres) {
        throw DatabaseSession::notConnected();
    }
    co_return co_await postgres->encryptPassword(password, user);
}

} // namespace

RoleRunner RoleRunner::of(const std::shared_ptr<DatabaseSession>& session) {
    std::weak_ptr<DatabaseSession> weak = session;
    RoleRunner runner;
    runner.read = [weak](QString sql, StatementParameters parameters) {
        return routedQuery(weak, std::move(sql), std::move(parameters));
    };
    runner.encryptPassword = [weak](QString password, QString user) {
        return primaryVerifier(weak, std::move(password), std::move(user));
    };
    return runner;
}

} // namespace velto
