/*
 * Opens database connections for a session, chosen by engine. One process-wide table maps an
 * engine to a row with its opener, role set-up and catalog load; a second maps an engine to the
 * opener of its background connection. A network engine's opener builds client settings from the
 * request, points them at the SSH tunnel's local port when there is one, passes them to the
 * request's recorders and then opens a primary and a meta connection. The background openers take
 * such recorded settings in their own request and throw "not connected" when these are absent.
 * Both tables are built on first use and have no lock, so rows and openers must be installed
 * before sessions use them.
 */
#include "VeltoCore/session/SessionEngines.h"

#include "MSSQLClient/MSSQLConnection.h"
#include "MongoClient/connection/MongoConnection.h"
#include "MySQLClient/MySQLConnection.h"
#include "PGClient/PGConnection.h"
#include "SQLiteClient/SQLiteConnection.h"
#include "VeltoCore/connections/MSSQLSettings.h"
#include "VeltoCore/connections/MySQLSettings.h"
#include "VeltoCore/session/ColumnNumbers.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/MongoSessionRow.h"
#include "VeltoCore/session/RedisNodeForwards.h"
#include "VeltoCore/session/RedisSessionRow.h"
#include "VeltoCore/session/SessionSetup.h"
#include "sql/analysis/StatementClassifier.h"

#include <QCoroFuture>

#include <QHash>

#include <chrono>
#include <exception>

namespace velto {

// Gives the table the session's private catalog loads.
struct SessionEngineRowAccess {
    // Access to a private member is checked where it is named, so once these pointers are formed
    // here the rows can hold and call them without access of their own.
    static constexpr auto postgresCatalog = &DatabaseSession::loadPostgresCatalog;
    static constexpr auto sqliteCatalog = &DatabaseSession::loadSQLiteCatalog;
    static constexpr auto mysqlCatalog = &DatabaseSession::loadMySQLCatalog;
    static constexpr auto mssqlCatalog = &DatabaseSession::loadMSSQLCatalog;
    static constexpr auto redisCatalog = &DatabaseSession::loadRedisCatalog;
    static constexpr auto mongoCatalog = &DatabaseSession::loadMongoCatalog;
};

namespace {

// ---- PostgreSQL ----

QCoro::Task<OpenedConnections> openPostgres(SessionOpenRequest request) {
    // Works on a copy, so the tunnel's changes below leave the request's base settings as they
    // were. This opener does its own pairing instead of using openPair because its meta open also
    // yields a PreparedMeta.
    PGConnectionConfig settings = request.config;
    if (request.tunnelPort) {
        // libpq connects to the tunnel's end while TLS still checks the server's name.
        settings.extraParameters.insert(QString::fromUtf8("hostaddr"),
                                        QString::fromUtf8("127.0.0.1"));
        // The host is left alone: hostaddr decides where libpq connects, while host remains the
        // name that TLS verifies.
        settings.port = *request.tunnelPort;
    }
    // Called after the tunnel changes, so what is recorded is what the connections really use. The
    // recorder is called without a check and must be set: an empty std::function throws.
    request.recordEffectiveConfig(settings);

    // Both open at once; the primary is waited for first.
    QFuture<std::shared_ptr<PGConnection>> primaryOpen = PGConnection::connect(
        settings, std::chrono::seconds(20), request.labelBase + QString::fromUtf8(".primary"));
    // The profile is passed along only when prepareMeta is set, as on a connect; a reopen passes
    // nullopt.
    auto metaOpen = SessionSetup::openPreparedMeta(
        settings, request.labelBase + QString::fromUtf8(".meta"),
        request.prepareMeta ? std::optional<ConnectionProfile>(request.profile) : std::nullopt);

    std::shared_ptr<DatabaseConnection> primary;
    // C++ forbids co_await inside a catch handler, so each failure is stored here and the closing
    // is done after the handlers.
    std::exception_ptr primaryFailure;
    try {
        primary = co_await primaryOpen;
    } catch (...) {
        primaryFailure = std::current_exception();
    }
    // Awaited even when the primary has already failed, because the meta open is running and its
    // connection could otherwise not be closed. If the meta open throws, the pair keeps its null
    // pointer.
    std::pair<std::shared_ptr<DatabaseConnection>, std::optional<PreparedMeta>> meta;
    std::exception_ptr metaFailure;
    try {
        meta = co_await std::move(metaOpen);
    } catch (...) {
        metaFailure = std::current_exception();
    }
    // The primary's failure wins when both opens fail; meta.first is then null and there is
    // nothing to close.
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
    // Checked before anything is recorded or opened, so a profile with a missing or empty path
    // fails with nothing to undo.
    if (!path || path->isEmpty()) {
        throw PGError(
            PGError::Kind::connectionFailed,
            QString::fromUtf8("This connection has no database file. Edit it to choose one."));
    }
    request.recordEffectiveConfig(std::nullopt);
    // Unlike the network engines, the opens run one after the other: the meta open starts only
    // once the primary is open. A failure here can therefore leave the function directly, as no
    // other connection exists yet.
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
    // The primary is already open at this point, so it is closed before the meta's failure goes on
    // to the caller.
    if (failure) {
        co_await primary->close();
        std::rethrow_exception(failure);
    }
    co_return OpenedConnections{primary, meta, std::nullopt};
}

// ---- Engines whose clients open both connections at once ----

using SessionEngines::ConnectionOpener;
using SessionEngines::openPair;

// ---- MySQL and MariaDB ----

// Coroutines take their settings by value: a capturing coroutine lambda would read its
// captures from an object that may be gone.
// The read-only guard tells CALL and EXECUTE apart as the server reads the text.
QString mysqlVerb(const QString& sql, SQLModes modes) {
    return StatementClassifier::classify(sql, SQLDialect::mysql, modes).verb;
}

QCoro::Task<std::shared_ptr<DatabaseConnection>> openOneMySQL(MySQLConfig settings, QString label) {
    std::shared_ptr<MySQLConnection> connection = co_await MySQLConnection::open(settings, label);
    // Set before the connection is handed out, so no caller of this function gets one without the
    // verb reader.
    co_await connection->setVerbReader(mysqlVerb);
    co_return connection;
}

QCoro::Task<OpenedConnections> openMySQL(SessionOpenRequest request) {
    MySQLConfig settings = mysqlConfig(request.config);
    if (request.tunnelPort) {
        // TCP goes to the tunnel's end while `host` still names the server for TLS.
        settings.address = QString::fromUtf8("127.0.0.1");
        settings.port = *request.tunnelPort;
    }
    // This recorder is optional and is tested first, whereas recordEffectiveConfig below must be
    // set. It receives the settings with the tunnel's address and port already in place.
    if (request.recordMySQLConfig) {
        request.recordMySQLConfig(settings);
    }
    request.recordEffectiveConfig(std::nullopt);
    // The lambda is not a coroutine itself. It copies the settings into openOneMySQL's by-value
    // parameters, which live in that coroutine's frame, so the lambda may be gone while the open
    // is still suspended.
    ConnectionOpener open = [settings](QString label) { return openOneMySQL(settings, label); };
    co_return co_await openPair(open, request.labelBase);
}

// ---- SQL Server ----

QCoro::Task<std::shared_ptr<DatabaseConnection>> openOneMSSQL(MSSQLConfig settings, QString label) {
    std::shared_ptr<MSSQLConnection> connection =
        co_await MSSQLConnection::connect(std::move(settings), label);
    // The read-only guard judges T-SQL by its own rules.
    co_await connection->setWriteCheck(StatementClassifier::readOnlyRefusal);
    co_return connection;
}

QCoro::Task<OpenedConnections> openMSSQL(SessionOpenRequest request) {
    MSSQLConfig settings = MSSQLSettings::mssqlConfig(request.config);
    if (request.tunnelPort) {
        // The tunnel ends at one port: no instance for the Browser to resolve.
        settings.address = QString::fromUtf8("127.0.0.1");
        settings.port = *request.tunnelPort;
        // Clearing the instance leaves the port set above as the one way to find the server; an
        // instance name kept here would still describe the far side of the tunnel.
        settings.instance = std::nullopt;
    }
    if (request.recordMSSQLSettings) {
        request.recordMSSQLSettings(settings);
    }
    request.recordEffectiveConfig(std::nullopt);
    ConnectionOpener open = [settings](QString label) { return openOneMSSQL(settings, label); };
    co_return co_await openPair(open, request.labelBase);
}

// ---- Redis ----

QCoro::Task<OpenedConnections> openRedis(SessionOpenRequest request) {
    RedisConfig settings = RedisSessionRow::settings(request);
    // Both are needed: without a tunnel the nodes are reached directly, and without the callback
    // there is nothing to make a forwarder from.
    if (request.tunnelPort && request.redisForwarder) {
        // A cluster's other nodes are reached through forwards of their own; the seed
        // node through the session's tunnel.
        const RedisConfig direct = redisConfig(request.config);
        // The seed key is built from the base settings, not from the tunnelled ones, so it names
        // the real server. With host "Cache1" and port 6379 the key is "cache1:6379", in the form
        // the request describes.
        settings.forwarder =
            request.redisForwarder(RedisNodeForwards::nodeKey(direct.host, direct.port));
    }
    if (request.recordRedisSettings) {
        request.recordRedisSettings(settings);
    }
    request.recordEffectiveConfig(std::nullopt);
    ConnectionOpener open = [settings](QString label) {
        return RedisSessionRow::openOne(settings, label);
    };
    co_return co_await openPair(open, request.labelBase);
}

// The rows of the engines whose clients are built in. Another engine plugs in here with
// its row: its opener (settings from the base config, the tunnel's port, two connections),
// its role set-up and its catalog load (a DatabaseSession member, named in
// SessionEngineRowAccess).
QHash<DatabaseEngine, SessionEngineRow> builtInRows() {
    // The key of an entry must equal the engine field of its row, because install() files a row
    // under that field and row() looks it up by key.
    QHash<DatabaseEngine, SessionEngineRow> rows;
    rows.insert(DatabaseEngine::postgres,
                SessionEngineRow{DatabaseEngine::postgres, true, openPostgres,
                                 SessionSetup::applyPostgres,
                                 SessionEngineRowAccess::postgresCatalog});
    // The false marks SQLite as an engine without a server, so its sessions don't go through an
    // SSH tunnel.
    rows.insert(DatabaseEngine::sqlite,
                SessionEngineRow{DatabaseEngine::sqlite, false, openSQLite,
                                 SessionSetup::applySQLite, SessionEngineRowAccess::sqliteCatalog});
    rows.insert(DatabaseEngine::mysql,
                SessionEngineRow{DatabaseEngine::mysql, true, openMySQL, SessionSetup::applyMySQL,
                                 SessionEngineRowAccess::mysqlCatalog});
    rows.insert(DatabaseEngine::mssql,
                SessionEngineRow{DatabaseEngine::mssql, true, openMSSQL, SessionSetup::applyMSSQL,
                                 SessionEngineRowAccess::mssqlCatalog});
    rows.insert(DatabaseEngine::redis, SessionEngineRow{DatabaseEngine::redis, true, openRedis,
                                                        RedisSessionRow::applySettings,
                                                        SessionEngineRowAccess::redisCatalog});
    // The MongoDB row is put together elsewhere and is handed its catalog load, since the private
    // member can be named only through SessionEngineRowAccess.
    rows.insert(DatabaseEngine::mongodb,
                MongoSessionRow::make(SessionEngineRowAccess::mongoCatalog));
    return rows;
}

// ---- Background connections ----

QCoro::Task<std::shared_ptr<DatabaseConnection>> openPostgresBackground(BackgroundOpenRequest r) {
    if (!r.effectiveConfig) {
        throw DatabaseSession::notConnected();
    }
    // The request is a by-value parameter and lives in the coroutine's frame, so its settings and
    // label stay valid while the connect is suspended.
    std::shared_ptr<DatabaseConnection> connection =
        co_await PGConnection::connect(*r.effectiveConfig, std::chrono::seconds(20), r.label);
    co_return connection;
}

QCoro::Task<std::shared_ptr<DatabaseConnection>> openSQLiteBackground(BackgroundOpenRequest r) {
    // SQLite has no recorded settings to test, so hasPrimary shows whether the session is
    // connected. The path is checked again because it comes from the profile.
    if (!r.hasPrimary || !r.profile.filePath || r.profile.filePath->isEmpty()) {
        throw DatabaseSession::notConnected();
    }
    std::shared_ptr<DatabaseConnection> connection =
        co_await SQLiteConnection::open(*r.profile.filePath, false, false, r.label);
    co_return connection;
}

QCoro::Task<std::shared_ptr<DatabaseConnection>> openMySQLBackground(BackgroundOpenRequest r) {
    if (!r.mysqlConfig) {
        throw DatabaseSession::notConnected();
    }
    std::shared_ptr<MySQLConnection> connection =
        co_await MySQLConnection::open(*r.mysqlConfig, r.label);
    co_await connection->setVerbReader(mysqlVerb);
    // Without a loaded catalog the connection is returned with no column numbers set. The numbers
    // come from the catalog in this request; one loaded later is not applied here.
    if (r.catalog) {
        co_await connection->setColumnNumbers(ColumnNumbers::byLowerCasedName(*r.catalog));
    }
    co_return connection;
}

QCoro::Task<std::shared_ptr<DatabaseConnection>> openMSSQLBackground(BackgroundOpenRequest r) {
    if (!r.mssqlSettings) {
        throw DatabaseSession::notConnected();
    }
    std::shared_ptr<MSSQLConnection> connection =
        co_await MSSQLConnection::connect(*r.mssqlSettings, r.label);
    // The same write check as in openOneMSSQL, so background statements are judged by the rules
    // used for the primary and meta connections.
    co_await connection->setWriteCheck(StatementClassifier::readOnlyRefusal);
    if (r.catalog) {
        co_await connection->setColumnNumbers(ColumnNumbers::byLowerCasedName(*r.catalog));
    }
    co_return connection;
}

// The settings the session's connections were opened with already go through the SSH
// tunnel (MongoDB's tunnel address, Redis's address and its cluster forwarder).
QCoro::Task<std::shared_ptr<DatabaseConnection>> openMongoBackground(BackgroundOpenRequest r) {
    if (!r.mongoSettings) {
        throw DatabaseSession::notConnected();
    }
    std::shared_ptr<DatabaseConnection> connection =
        co_await MongoConnection::connect(*r.mongoSettings, r.label);
    co_return connection;
}

QCoro::Task<std::shared_ptr<DatabaseConnection>> openRedisBackground(BackgroundOpenRequest r) {
    if (!r.redisSettings) {
        throw DatabaseSession::notConnected();
    }
    // Goes through the same openOne as the session's own connections, so the two differ only in
    // settings and label.
    auto opening = RedisSessionRow::openOne(*r.redisSettings, r.label);
    co_return co_await std::move(opening);
}

QHash<DatabaseEngine, SessionEngineRow>& table() {
    // C++ makes the first initialisation of a local static thread-safe, but later finds, inserts
    // and erases on the returned reference are not synchronised.
    static QHash<DatabaseEngine, SessionEngineRow> rows = builtInRows();
    return rows;
}

// Kept apart from the rows so that a row added there needs no background opener.
QHash<DatabaseEngine, BackgroundOpener>& backgroundOpeners() {
    // The lambda runs once, on the first call. Entries inserted later through the returned
    // reference last for the life of the process.
    static QHash<DatabaseEngine, BackgroundOpener> openers = [] {
        QHash<DatabaseEngine, BackgroundOpener> built;
        built.insert(DatabaseEngine::postgres, openPostgresBackground);
        built.insert(DatabaseEngine::sqlite, openSQLiteBackground);
        built.insert(DatabaseEngine::mysql, openMySQLBackground);
        built.insert(DatabaseEngine::mssql, openMSSQLBackground);
        built.insert(DatabaseEngine::mongodb, openMongoBackground);
        built.insert(DatabaseEngine::redis, openRedisBackground);
        return built;
    }();
    return openers;
}

} // namespace

namespace SessionEngines {

// Starts the primary's and the meta's opens together and waits for the primary first.
// When one side fails the other's connection is closed: a connection left to its last
// reference would keep its server session until the socket happens to go.
QCoro::Task<OpenedConnections> openPair(ConnectionOpener open, QString labelBase) {
    // QCoro tasks start running when called, so both opens are under way before the first
    // co_await. A base of "Shop" gives the labels "Shop.primary" and "Shop.meta".
    auto primaryOpen = open(labelBase + QString::fromUtf8(".primary"));
    auto metaOpen = open(labelBase + QString::fromUtf8(".meta"));
    std::shared_ptr<DatabaseConnection> primary;
    std::exception_ptr failure;
    try {
        primary = co_await std::move(primaryOpen);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The meta open has to be awaited even now, to learn whether it produced a connection. If
        // it did, that is closed; if it failed too, this stays null and its exception is dropped.
        std::shared_ptr<DatabaseConnection> unused;
        try {
            unused = co_await std::move(metaOpen);
        } catch (...) {
            // The primary's failure is the one reported.
        }
        if (unused) {
            co_await unused->close();
        }
        std::rethrow_exception(failure);
    }
    std::shared_ptr<DatabaseConnection> meta;
    try {
        meta = co_await std::move(metaOpen);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Reached only after the primary opened and the meta failed, so the primary is the one
        // connection left to close.
        co_await primary->close();
        std::rethrow_exception(failure);
    }
    co_return OpenedConnections{primary, meta, std::nullopt};
}

const SessionEngineRow* row(DatabaseEngine engine) {
    auto& rows = table();
    auto found = rows.find(engine);
    // The pointer leads into the table itself. A later install() or remove() may move or destroy
    // the row, so don't keep it across one; copy the row instead.
    return found == rows.end() ? nullptr : &found.value();
}

std::optional<SessionEngineRow> install(SessionEngineRow row) {
    auto& rows = table();
    // Copied out before the insert overwrites it. To undo an install, install the returned row
    // again, or call remove() when nothing was returned.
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
        // The copy must come before the erase, which destroys the row that the iterator refers to.
        previous = found.value();
        rows.erase(found);
    }
    return previous;
}

std::optional<BackgroundOpener> backgroundOpener(DatabaseEngine engine) {
    auto& openers = backgroundOpeners();
    auto found = openers.find(engine);
    if (found == openers.end()) {
        return std::nullopt;
    }
    // Returns a copy, so unlike the pointer from row() it stays usable after the table changes.
    return found.value();
}

void installBackgroundOpener(DatabaseEngine engine, BackgroundOpener opener) {
    // The replaced opener is not returned. A caller that wants to restore it must fetch it with
    // backgroundOpener() first.
    backgroundOpeners().insert(engine, std::move(opener));
}

PGError missingEngineError(DatabaseEngine engine) {
    // Builds the error and leaves the throwing to the caller; %1 becomes the engine's display
    // name.
    return PGError(PGError::Kind::unsupported,
                   QString::fromUtf8("This copy of Velto has no %1 client, so it can’t open this "
                                     "connection.")
                       .arg(engine.displayName()));
}

} // namespace SessionEngines

} // namespace velto
