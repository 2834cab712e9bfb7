// The background connection (side work such as exports) and fresh connections with the
// session's settings for the areas that open their own (the schema snapshot).

#include "VeltoCore/session/DatabaseSession.h"

#include "VeltoCore/session/SessionLog.h"
#include "VeltoCore/session/SessionSetup.h"

#include <QCoroFuture>

#include <exception>

namespace velto {

QCoro::Task<std::shared_ptr<DatabaseConnection>> DatabaseSession::openConnection(QString suffix) {
    auto self = shared_from_this();
    const std::optional<BackgroundOpener> found =
        SessionEngines::backgroundOpener(m_profile.engine());
    if (!found) {
        throw notConnected();
    }
    const BackgroundOpener open = *found;
    BackgroundOpenRequest request;
    request.profile = m_profile;
    request.label = m_profile.displayName() + suffix;
    request.effectiveConfig = m_effectiveConfig;
    request.mysqlConfig = m_mysqlConfig;
    request.mssqlSettings = m_mssqlSettings;
    request.mongoSettings = m_mongoSettings;
    request.redisSettings = m_redisSettings;
    request.hasPrimary = bool(m_primary);
    request.catalog = m_catalog;
    auto opening = open(std::move(request));
    co_return co_await std::move(opening);
}

QCoro::Task<std::shared_ptr<DatabaseConnection>> DatabaseSession::openBackground() {
    auto self = shared_from_this();
    auto opening = openConnection(QString::fromUtf8(".background"));
    std::shared_ptr<DatabaseConnection> connection = co_await std::move(opening);

    std::exception_ptr failure;
    try {
        auto setup = SessionSetup::applySettings(m_profile, connection,
                                                 SessionSetup::Role::background, false);
        co_await std::move(setup);
        if (m_isReadOnly) {
            auto locking = connection->setReadOnly(true);
            co_await locking;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Closed, also after a refused read-only switch: a writable side connection must
        // not linger in a locked session.
        co_await connection->close();
        std::rethrow_exception(failure);
    }
    co_return connection;
}

QCoro::Task<std::shared_ptr<DatabaseConnection>> DatabaseSession::backgroundConnection() {
    auto self = shared_from_this();
    std::shared_ptr<DatabaseConnection> current = m_background;
    if (current) {
        bool alive = false;
        try {
            auto asking = current->isConnected();
            alive = co_await asking;
        } catch (...) {
            alive = false;
        }
        if (alive) {
            co_return current;
        }
    }
    const int64_t generation = m_connectGeneration;
    auto opening = openBackground();
    std::shared_ptr<DatabaseConnection> connection = co_await std::move(opening);
    if (m_connectGeneration != generation) {
        // Disconnected meanwhile: the session keeps nothing, and nothing is left open.
        co_await connection->close();
        throw notConnected();
    }
    std::shared_ptr<DatabaseConnection> replaced = m_background;
    setBackground(connection);
    if (replaced && replaced != connection) {
        // It dropped; closing releases what the client still holds of it.
        co_await replaced->close();
    }
    co_return connection;
}

QCoro::Task<std::shared_ptr<DatabaseConnection>> DatabaseSession::sideConnection() {
    auto self = shared_from_this();
    if (isInTransaction() && m_profile.engine() != DatabaseEngine::redis) {
        // A copy first: GCC 12 moves from a member named in co_return, emptying it.
        std::shared_ptr<DatabaseConnection> primary = m_primary;
        if (!primary) {
            throw notConnected();
        }
        co_return primary;
    }
    co_return co_await backgroundConnection();
}

} // namespace velto
