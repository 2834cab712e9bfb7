#include "VeltoCore/session/SessionEngines.h"

#include "PGClient/postgres/PGConnection.h"
#include "SQLiteClient/SQLiteConnection.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/SessionSetup.h"

#include <QCoroFuture>

#include <QHash>

#include <chrono>
#include <exception>

namespace velto {

// Gives the table the session's private catalog loads.
struct SessionEngineRowAccess {
    static constexpr auto postgresCatalog = &DatabaseSession::loadPostgresCatalog;
    static constexpr auto sqliteCatalog = &DatabaseSession::loadSQLiteCatalog;
};

namespace {

// ---- PostgreSQL ----

QCoro::Task<OpenedConnections> openPostgres(SessionOpenRequest request) {
    PGConnectionConfig settings = request.config;
    if (request.tunnelPort) {
        // libpq connects to the tunnel's end while TLS still checks the server's name.
        settings.extraParameters.insert(QString::fromUtf8("hostaddr"),
                                        QString::fromUtf8("127.0.0.1"));
        settings.port = *request.tunnelPort;
    }
    request.recordEffectiveConfig(settings);

    // Both open at once; the primary is waited for first.
    QFuture<std::shared_ptr<PGConnection>> primaryOpen = PGConnection::connect(
        settings, std::chrono::seconds(20), request.labelBase + QString::fromUtf8(".primary"));
    auto metaOpen = SessionSetup::openPreparedMeta(
        settings, request.labelBase + QString::fromUtf8(".meta"),
        request.prepareMeta ? std::optional<ConnectionProfile>(request.profile) : std::nullopt);

    std::shared_ptr<DatabaseConnection> primary;
    std::exception_ptr primaryFailure;
    try {
        primary = co_await primaryOpen;
    } catch (...) {
        primaryFailure = std::current_exception();
    }
    std::pair<std::shared_ptr<DatabaseConnection>, std::optional<PreparedMeta>> meta;
    std::exception_ptr metaFailure;
    try {
        meta = co_await std::move(metaOpen);
    } catch (...) {
        metaFailure = std::current_exception();
    }
    if (primaryFailure) {
        if (meta.first) {
            co_await meta.first->close();
        }
        std::rethrow_exception(primaryFailure);
    }
    if (metaFailure) {
        co_await primary->close();
        std::rethrow_exception(metaFailure);
    }
    co_return OpenedConnections{primary, meta.first, std::move(meta.second)};
}

// ---- SQLite ----

QCoro::Task<OpenedConnections> openSQLite(SessionOpenRequest request) {
    const std::optional<QString> path = request.profile.filePath;
    if (!path || path->isEmpty()) {
        throw PGError(
            PGError::Kind::connectionFailed,
            QString::fromUtf8("This connection has no database file. Edit it to choose one."));
    }
    request.recordEffectiveConfig(std::nullopt);
    std::shared_ptr<DatabaseConnection> primary = co_await SQLiteConnection::open(
        *path, false, false, request.labelBase + QString::fromUtf8(".primary"));
    std::shared_ptr<DatabaseConnection> meta;
    std::exception_ptr failure;
    try {
        auto opening = SQLiteConnection::open(*path, true, false,
                                              request.labelBase + QString::fromUtf8(".meta"));
        meta = co_await opening;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await primary->close();
        std::rethrow_exception(failure);
    }
    co_return OpenedConnections{primary, meta, std::nullopt};
}

// The rows of the engines whose clients are built in. Another engine plugs in here with
// its row: its opener (settings from the base config, the tunnel's port, two connections),
// its role set-up and its catalog load (a DatabaseSession member, named in
// SessionEngineRowAccess).
QHash<DatabaseEngine, SessionEngineRow> builtInRows() {
    QHash<DatabaseEngine, SessionEngineRow> rows;
    rows.insert(DatabaseEngine::postgres,
                SessionEngineRow{DatabaseEngine::postgres, true, openPostgres,
                                 SessionSetup::applyPostgres,
                                 SessionEngineRowAccess::postgresCatalog});
    rows.insert(DatabaseEngine::sqlite,
                SessionEngineRow{DatabaseEngine::sqlite, false, openSQLite,
                                 SessionSetup::applySQLite, SessionEngineRowAccess::sqliteCatalog});
    return rows;
}

QHash<DatabaseEngine, SessionEngineRow>& table() {
    static QHash<DatabaseEngine, SessionEngineRow> rows = builtInRows();
    return rows;
}

} // namespace

namespace SessionEngines {

const SessionEngineRow* row(DatabaseEngine engine) {
    auto& rows = table();
    auto found = rows.find(engine);
    return found == rows.end() ? nullptr : &found.value();
}

std::optional<SessionEngineRow> install(SessionEngineRow row) {
    auto& rows = table();
    std::optional<SessionEngineRow> previous;
    if (auto found = rows.find(row.engine); found != rows.end()) {
        previous = found.value();
    }
    rows.insert(row.engine, std::move(row));
    return previous;
}

std::optional<SessionEngineRow> remove(DatabaseEngine engine) {
    auto& rows = table();
    std::optional<SessionEngineRow> previous;
    if (auto found = rows.find(engine); found != rows.end()) {
        previous = found.value();
        rows.erase(found);
    }
    return previous;
}

PGError missingEngineError(DatabaseEngine engine) {
    return PGError(PGError::Kind::unsupported,
                   QString::fromUtf8("This copy of Velto has no %1 client, so it can’t open this "
                                     "connection.")
                       .arg(engine.displayName()));
}

} // namespace SessionEngines

} // namespace velto
