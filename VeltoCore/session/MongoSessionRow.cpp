/*
 * Opens a session's MongoDB connections, prepares them by role and loads their catalog, packed by
 * `make` into one engine row. `open` turns a request into settings and gives
 * `SessionEngines::openPair` an opener that runs `openOne` for a label. `loadMongoCatalog` reads
 * through the meta connection, publishes the catalog, then derives field numbers from it and gives
 * them to the session's connections. That order matters, because the numbers are computed from the
 * published catalog.
 */
#include "VeltoCore/session/MongoSessionRow.h"

#include "MongoClient/connection/MongoConnection.h"
#include "VeltoCore/catalog/MongoCatalogLoader.h"
#include "VeltoCore/connections/MongoSettings.h"
#include "VeltoCore/session/ColumnNumbers.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/SessionEngines.h"

#include <QCoroFuture>

#include <exception>

namespace velto {

namespace {

// Coroutines take their settings by value: a capturing coroutine lambda would read its
// captures from an object that may be gone.
QCoro::Task<std::shared_ptr<DatabaseConnection>> openOne(MongoConfig settings, QString label) {
    std::shared_ptr<DatabaseConnection> connection =
        co_await MongoConnection::connect(std::move(settings), label);
    co_return connection;
}

QCoro::Task<OpenedConnections> open(SessionOpenRequest request) {
    MongoConfig settings = MongoSettings::mongoConfig(request.config);
    if (request.tunnelPort) {
        // Every seed is reached through the tunnel's end; TLS still names the seed.
        settings.tunnelAddress = MongoHost{QString::fromUtf8("127.0.0.1"), *request.tunnelPort};
    }
    if (request.recordMongoSettings) {
        request.recordMongoSettings(settings);
    }
    // Called without the test that `recordMongoSettings` gets, so a request has to carry this
    // callback.
    request.recordEffectiveConfig(std::nullopt);
    // The lambda is no coroutine itself: it copies `settings` into `openOne`'s frame, so an
    // opening under way doesn't depend on the opener.
    SessionEngines::ConnectionOpener opener = [settings](QString label) {
        return openOne(settings, std::move(label));
    };
    co_return co_await SessionEngines::openPair(opener, request.labelBase);
}

// Failures end here, so one connection that can't take the numbers neither stops the caller's loop
// nor fails a catalog already published.
QCoro::Task<void> giveFieldNumbers(std::shared_ptr<DatabaseConnection> connection,
                                   MongoFieldNumbers numbers) {
    // The cast also gives null for a null pointer, so an unset connection is skipped like one of
    // another engine.
    auto mongo = std::dynamic_pointer_cast<MongoConnection>(connection);
    if (!mongo) {
        co_return;
    }
    try {
        co_await mongo->setFieldNumbers(std::move(numbers));
    } catch (...) {
        // A connection that is going away needs no numbers.
    }
}

} // namespace

QCoro::Task<void> DatabaseSession::loadMongoCatalog(CatalogLoadRun run) {
    auto self = shared_from_this();
    auto meta = std::dynamic_pointer_cast<MongoConnection>(m_meta);
    if (!meta) {
        finishCatalogLoad(run, false);
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto loading = MongoCatalogLoader::load(meta);
        Catalog catalog = co_await std::move(loading);
        // Another load may have started during the wait; its result must not be overwritten by
        // this older one.
        if (!isLatestLoad(run)) {
            co_return;
        }
        publishCatalog(run, std::move(catalog), false);
        std::shared_ptr<const Catalog> published = m_catalog;
        const MongoFieldNumbers numbers = ColumnNumbers::byFieldName(*published);
        // Copies of the pointers keep the connections alive while the loop waits, even if the
        // session's members change.
        QList<std::shared_ptr<DatabaseConnection>> connections;
        connections.append(m_primary);
        connections.append(m_meta);
        connections.append(m_background);
        for (const std::shared_ptr<DatabaseConnection>& connection : connections) {
            auto giving = giveFieldNumbers(connection, numbers);
            co_await std::move(giving);
        }
        finishCatalogLoad(run, true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        failCatalogLoad(run, failure);
    }
}

namespace MongoSessionRow {

QCoro::Task<void> applySettings(ConnectionProfile profile,
                                std::shared_ptr<DatabaseConnection> connection,
                                SessionSetup::Role role, bool dryRun) {
    (void)profile;
    (void)dryRun;
    // Startup SQL, search path and time-outs mean nothing here.
    if (role == SessionSetup::Role::meta) {
        // Awaited, so the set-up of the meta role isn't complete before the guard call has
        // returned.
        co_await connection->setReadOnly(true);
    }
}

SessionEngineRow make(QCoro::Task<void> (DatabaseSession::*loadCatalog)(CatalogLoadRun run)) {
    return SessionEngineRow{DatabaseEngine::mongodb, true, open, applySettings, loadCatalog};
}

} // namespace MongoSessionRow

} // namespace velto
