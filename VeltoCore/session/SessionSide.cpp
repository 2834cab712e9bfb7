// The background connection (side work such as exports) and the snapshot connection of
// schema comparison.

#include "VeltoCore/session/DatabaseSession.h"

#include "PGClient/PGConnection.h"
#include "VeltoCore/session/SessionLog.h"
#include "VeltoCore/session/SessionSetup.h"

#include <QCoroFuture>

#include <exception>

namespace velto {

QCoro::Task<std::shared_ptr<DatabaseConnection>> DatabaseSession::openBackground() {
    auto self = shared_from_this();
    const std::optional<BackgroundOpener> found =
        SessionEngines::backgroundOpener(m_profile.engine());
    if (!found) {
        throw notConnected();
    }
    const BackgroundOpener open = *found;
    BackgroundOpenRequest request;
    request.profile = m_profile;
    request.label = m_profile.displayName() + QString::fromUtf8(".background");
    request.effectiveConfig = m_effectiveConfig;
    request.mysqlConfig = m_mysqlConfig;
    request.mssqlSettings = m_mssqlSettings;
    request.hasPrimary = bool(m_primary);
    request.catalog = m_catalog;
    auto opening = open(std::move(request));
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
    if (isInTransaction()) {
        // A copy first: GCC 12 moves from a member named in co_return, emptying it.
        std::shared_ptr<DatabaseConnection> primary = m_primary;
        if (!primary) {
            throw notConnected();
        }
        co_return primary;
    }
    co_return co_await backgroundConnection();
}

QCoro::Task<std::shared_ptr<DatabaseConnection>> DatabaseSession::openSnapshotConnection() {
    auto self = shared_from_this();
    if (m_profile.engineValue && *m_profile.engineValue != DatabaseEngine::postgres) {
        throw PGError(PGError::Kind::unsupported,
                      QString::fromUtf8("Comparing schemas needs PostgreSQL."));
    }
    if (!m_effectiveConfig) {
        throw notConnected();
    }
    std::shared_ptr<DatabaseConnection> connection =
        co_await PGConnection::connect(*m_effectiveConfig, std::chrono::seconds(20),
                                       m_profile.displayName() + QString::fromUtf8(".snapshot"));
    std::exception_ptr failure;
    try {
        auto setting = connection->query(
            QString::fromUtf8("SELECT set_config('search_path', '', false), "
                              "set_config('default_transaction_read_only', 'on', false), "
                              "set_config('lock_timeout', '5s', false)"));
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
