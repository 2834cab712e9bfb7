#pragma once

// The Redis row of the session's engine table: the client's settings from the profile's
// libpq-style settings, opening both connections wrapped in RedisSessionConnection, the
// role set-up (the meta connection reads only) and the catalog load.

#include "ClientCore/DatabaseConnection.h"
#include "PGClient/PGConnectionConfig.h"
#include "RedisClient/RedisConfig.h"
#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/catalog/RedisCatalogLoader.h"
#include "VeltoCore/connections/ConnectionProfile.h"
#include "VeltoCore/session/SessionEngines.h"
#include "VeltoCore/session/SessionSetup.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace velto {

/// Host "localhost" and port 6379 when unset; no user for an empty one or exactly
/// "default"; the database text as a signed decimal (0 when it is anything else); TLS
/// only for require, verifyCA and verifyFull; client name "Velto"; a 15-second connect
/// time-out; no forwarder. Pure; never fails.
RedisConfig redisConfig(const PGConnectionConfig& pg);

namespace RedisSessionRow {

/// The settings both connections open with: through a tunnel the sockets go to its
/// local end while `host` keeps naming the server (TLS checks that name).
RedisConfig settings(const SessionOpenRequest& request);
/// One connection, wrapped in a RedisSessionConnection; throws the connect error.
QCoro::Task<std::shared_ptr<DatabaseConnection>> openOne(RedisConfig settings, QString label);

/// Meta: the read-only guard on. Primary and background: nothing is sent.
QCoro::Task<void> applySettings(ConnectionProfile profile,
                                std::shared_ptr<DatabaseConnection> connection,
                                SessionSetup::Role role, bool dryRun);

/// The key-space catalog of a Redis meta connection (RedisCatalogLoader); throws what
/// the connection throws. A connection of another kind gives the bare catalog of
/// engine redis.
QCoro::Task<Catalog> loadCatalog(std::shared_ptr<DatabaseConnection> meta);

/// Completion's second look: the keys of `database` ("db3") that begin with `prefix`, at
/// most `limit`, read on a Redis meta connection; none for any other connection (or a
/// database name that is none). Throws what the connection throws.
QCoro::Task<std::optional<RedisCatalogLoader::PrefixKeys>>
keysWithPrefix(std::shared_ptr<DatabaseConnection> meta, QString database, QString prefix,
               int64_t limit);

} // namespace RedisSessionRow

} // namespace velto
