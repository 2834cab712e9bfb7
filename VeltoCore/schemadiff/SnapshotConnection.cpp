/*
 * Opens a PostgreSQL connection for reading a schema snapshot and applies session settings to it
 * before handing it over. The session overload rejects other engines, then passes the opener
 * overload a lambda whose captured pointer shares ownership of the session.
 */
#include "VeltoCore/schemadiff/SnapshotConnection.h"

#include "ClientCore/DatabaseConnection.h"
#include "ClientCore/PGError.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QCoroFuture>

#include <exception>

namespace velto {

QString SnapshotConnection::settingsSQL() {
    // The final `false` makes each setting last for the whole session, not just the current
    // transaction.
    return QStringLiteral("SELECT set_config('search_path', '', false), "
                          "set_config('default_transaction_read_only', 'on', false), "
                          "set_config('lock_timeout', '5s', false)");
}

QCoro::Task<std::shared_ptr<DatabaseConnection>>
SnapshotConnection::open(std::shared_ptr<DatabaseSession> session) {
    if (session->profile().engine() != DatabaseEngine::postgres) {
        throw PGError(PGError::Kind::unsupported,
                      QStringLiteral("Comparing schemas needs PostgreSQL."));
    }
    auto opening =
        open([session](QString suffix) { return session->openConnection(std::move(suffix)); });
    co_return co_await std::move(opening);
}

QCoro::Task<std::shared_ptr<DatabaseConnection>> SnapshotConnection::open(Opener opener) {
    auto opening = opener(QStringLiteral(".snapshot"));
    std::shared_ptr<DatabaseConnection> connection = co_await std::move(opening);
    // C++ forbids `co_await` inside a catch handler, so the exception is kept here and the
    // connection is closed after the handler ends.
    std::exception_ptr failure;
    try {
        auto setting = connection->query(settingsSQL());
        co_await setting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await connection->close();
        std::rethrow_exception(failure);
    }
    co_return connection;
}

} // namespace velto
