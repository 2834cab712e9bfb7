#pragma once

// Sessions for the polled panes' tests: one that never connects (for recorded results),
// and profiles of the local MariaDB, Redis and Redis Cluster test servers.

#include "VeltoCore/session/DatabaseSession.h"
#include "testsupport/TestEnv.h"

#include <QUuid>

#include <memory>

namespace velto::test {

inline std::shared_ptr<DatabaseSession> offlineSession(DatabaseEngine engine) {
    ConnectionProfile profile;
    profile.name = QStringLiteral("offline");
    profile.setEngine(engine);
    return DatabaseSession::create(profile, profile.pgConfig(std::nullopt, std::nullopt));
}

/// A session on the MariaDB test server, or none when it is not running.
inline std::shared_ptr<DatabaseSession> mariaDBSession() {
    const auto host = env("VELTO_TEST_MARIADB_HOST");
    if (!host) {
        return nullptr;
    }
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("MariaDB pane test");
    profile.setEngine(DatabaseEngine::mysql);
    profile.host = *host;
    profile.port = env("VELTO_TEST_MARIADB_PORT").value_or(QString()).toInt();
    profile.user = env("VELTO_TEST_MARIADB_USER").value_or(QString());
    profile.database = env("VELTO_TEST_MARIADB_DATABASE").value_or(QString());
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    return DatabaseSession::create(
        profile, profile.pgConfig(env("VELTO_TEST_MARIADB_PASSWORD"), std::nullopt));
}

/// A session on the standalone Redis server (prefix "VELTO_TEST_REDIS") or the cluster's
/// seed ("VELTO_TEST_REDIS_CLUSTER"), or none when it is not running.
inline std::shared_ptr<DatabaseSession> redisSession(const QString& prefix) {
    const auto host = env((prefix + QStringLiteral("_HOST")).toUtf8().constData());
    if (!host) {
        return nullptr;
    }
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("Redis pane test");
    profile.setEngine(DatabaseEngine::redis);
    profile.host = *host;
    profile.port =
        env((prefix + QStringLiteral("_PORT")).toUtf8().constData()).value_or(QString()).toInt();
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    return DatabaseSession::create(
        profile, profile.pgConfig(env((prefix + QStringLiteral("_PASSWORD")).toUtf8().constData()),
                                  std::nullopt));
}

} // namespace velto::test
