#pragma once

// The per-engine table of the session: how a profile of one engine opens its primary
// and meta connections, how each connection is set up for its role, and how the
// engine's catalog is loaded and handed on. PostgreSQL, SQLite, MySQL/MariaDB, SQL
// Server, MongoDB and Redis have rows; every other engine gets its row with its client
// (see SessionEngines.cpp, `builtInRows`). An engine without a row can't be opened: connect
// fails with a clear message and nothing else in the session needs to know the engine.

#include "ClientCore/BootClock.h"
#include "ClientCore/DatabaseConnection.h"
#include "MSSQLClient/MSSQLConfig.h"
#include "MongoClient/connection/MongoConfig.h"
#include "MySQLClient/MySQLConfig.h"
#include "PGClient/PGConnectionConfig.h"
#include "RedisClient/RedisConfig.h"
#include "VeltoCore/connections/ConnectionProfile.h"
#include "VeltoCore/session/SessionRole.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velto {

class DatabaseSession;

/// The two connections of a session and what the PostgreSQL meta open prepared.
struct OpenedConnections {
    std::shared_ptr<DatabaseConnection> primary;
    std::shared_ptr<DatabaseConnection> meta;
    std::optional<PreparedMeta> prepared;
};

/// What an engine row's opener is given.
struct SessionOpenRequest {
    ConnectionProfile profile;
    PGConnectionConfig config; ///< the base settings every network engine starts from
    QString labelBase;         ///< the profile's display name; roles append ".primary", …
    bool prepareMeta = false;  ///< set by connect, clear by a reopen
    /// The local port of the session's SSH tunnel (127.0.0.1), when the profile has one.
    std::optional<int> tunnelPort;
    /// Records the PostgreSQL settings the connections are opened with (absent: none).
    std::function<void(std::optional<PGConnectionConfig>)> recordEffectiveConfig;
    /// Records the MySQL/MariaDB settings the connections are opened with.
    std::function<void(MySQLConfig)> recordMySQLConfig;
    /// Records the SQL Server settings the connections are opened with.
    std::function<void(MSSQLConfig)> recordMSSQLSettings;
    /// Records the MongoDB settings the connections are opened with.
    std::function<void(MongoConfig)> recordMongoSettings;
    /// Records the Redis settings the connections are opened with.
    std::function<void(RedisConfig)> recordRedisSettings;
    /// Through a tunnel only: the forwarder for a cluster's other nodes, given the seed
    /// key (the server's host lower-cased, ":", the profile's port).
    std::function<RedisForwarder(QString seedKey)> redisForwarder;
};

/// One catalog load as it runs (the load generation decides whether it may publish).
struct CatalogLoadRun {
    int64_t ticket = 0;
    BootInstant startedAt;
    PGTransactionStatus statusAtStart = PGTransactionStatus::idle;
    /// PostgreSQL: the overview's read, when one was started or done before the load
    /// (a failed one is read again).
    std::optional<QFuture<Catalog>> overview;
};

/// What an engine row's background opener is given: the settings the session's
/// connections were opened with (absent before the first connect).
struct BackgroundOpenRequest {
    ConnectionProfile profile;
    QString label; ///< the profile's display name + ".background"
    std::optional<PGConnectionConfig> effectiveConfig;
    std::optional<MySQLConfig> mysqlConfig;
    std::optional<MSSQLConfig> mssqlSettings;
    std::optional<MongoConfig> mongoSettings;
    std::optional<RedisConfig> redisSettings; ///< with the cluster's forwarder through a tunnel
    bool hasPrimary = false;
    /// The loaded catalog, for engines that number result columns themselves.
    std::shared_ptr<const Catalog> catalog;
};

struct SessionEngineRow {
    DatabaseEngine engine;
    /// Whether the engine reaches a server (and so goes through the profile's SSH tunnel).
    bool network = true;
    /// Opens both connections; throws PGError. Closes what it opened before throwing.
    std::function<QCoro::Task<OpenedConnections>(SessionOpenRequest)> open;
    /// The role set-up of one freshly opened connection (SessionSetup::applySettings).
    std::function<QCoro::Task<void>(ConnectionProfile, std::shared_ptr<DatabaseConnection>,
                                    SessionSetup::Role, bool dryRun)>
        applySettings;
    /// The engine's catalog load (DatabaseSession::reloadCatalog continues here).
    QCoro::Task<void> (DatabaseSession::*loadCatalog)(CatalogLoadRun run) = nullptr;
};

/// Opens an engine's background connection, before its role set-up; throws "Not connected" when
/// the settings it needs are absent.
using BackgroundOpener =
    std::function<QCoro::Task<std::shared_ptr<DatabaseConnection>>(BackgroundOpenRequest)>;

namespace SessionEngines {

/// The row of an engine; none when no client for it is built in.
const SessionEngineRow* row(DatabaseEngine engine);
/// Installs (or replaces) a row; gives the row it replaced. Main thread, before use;
/// tests use it to put recording wrappers around the real connections.
std::optional<SessionEngineRow> install(SessionEngineRow row);
/// Removes an engine's row; gives it.
std::optional<SessionEngineRow> remove(DatabaseEngine engine);

/// The background opener of an engine; none when it has no background connection.
std::optional<BackgroundOpener> backgroundOpener(DatabaseEngine engine);
/// Installs (or replaces) an engine's background opener. Main thread, before use.
void installBackgroundOpener(DatabaseEngine engine, BackgroundOpener opener);

/// The failure of a profile whose engine has no row.
PGError missingEngineError(DatabaseEngine engine);

/// Opens one connection of an engine under a label.
using ConnectionOpener = std::function<QCoro::Task<std::shared_ptr<DatabaseConnection>>(QString)>;
/// Starts the primary's and the meta's opens together (labels base + ".primary"/".meta") and
/// waits for the primary first; when one side fails the other's connection is closed.
QCoro::Task<OpenedConnections> openPair(ConnectionOpener open, QString labelBase);

} // namespace SessionEngines

} // namespace velto
