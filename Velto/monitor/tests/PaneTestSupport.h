/*
 * Builds sessions for the monitor pane tests from a ConnectionProfile, and turns widgets and menus
 * into something a test can keep or compare. The offline factory sets just a name and an engine.
 * The MariaDB and Redis ones take host, port and password from the environment and answer nullopt
 * or null when the host is unset, so that the caller decides whether to skip. None of them
 * connects: a live test calls connect() itself and disconnects at its end.
 */
#pragma once

// What the monitor pane tests share: offline and live sessions, snapshots, menu texts.

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QUuid>
#include <QWidget>

#include <gtest/gtest.h>

namespace velto::test {

// With no host or login in the profile, a test feeds its models recorded results, or lets a
// refresh fail as not connected.
inline std::shared_ptr<DatabaseSession>
offlinePaneSession(DatabaseEngine engine = DatabaseEngine::postgres) {
    ConnectionProfile profile;
    profile.name = QStringLiteral("offline");
    profile.setEngine(engine);
    return DatabaseSession::create(profile, profile.pgConfig(std::nullopt, std::nullopt));
}

/// The local MariaDB server's profile, or none when it is not configured.
inline std::optional<std::shared_ptr<DatabaseSession>> mariaDBPaneSession() {
    const QString host = qEnvironmentVariable("VELTO_TEST_MARIADB_HOST");
    // An unset variable and an empty one look the same here. Past this check the others are taken
    // as they come: an unset port becomes 0 through toInt().
    if (host.isEmpty()) {
        return std::nullopt;
    }
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("MariaDB monitor pane");
    profile.setEngine(DatabaseEngine::mysql);
    profile.host = host;
    profile.port = qEnvironmentVariable("VELTO_TEST_MARIADB_PORT").toInt();
    profile.user = qEnvironmentVariable("VELTO_TEST_MARIADB_USER");
    profile.database = qEnvironmentVariable("VELTO_TEST_MARIADB_DATABASE");
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    return DatabaseSession::create(
        profile,
        profile.pgConfig(qEnvironmentVariable("VELTO_TEST_MARIADB_PASSWORD"), std::nullopt));
}

/// A session on the standalone Redis server (prefix "VELTO_TEST_REDIS") or the cluster's
/// seed ("VELTO_TEST_REDIS_CLUSTER"), or null when it is not configured.
inline std::shared_ptr<DatabaseSession> redisPaneSession(const QString& prefix) {
    // The prefix picks the server: "VELTO_TEST_REDIS_CLUSTER" reads VELTO_TEST_REDIS_CLUSTER_HOST,
    // and likewise _PORT and _PASSWORD.
    const QString host = qEnvironmentVariable((prefix + QStringLiteral("_HOST")).toUtf8());
    if (host.isEmpty()) {
        return nullptr;
    }
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("Redis monitor pane");
    profile.setEngine(DatabaseEngine::redis);
    profile.host = host;
    profile.port = qEnvironmentVariable((prefix + QStringLiteral("_PORT")).toUtf8()).toInt();
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    return DatabaseSession::create(
        profile,
        profile.pgConfig(qEnvironmentVariable((prefix + QStringLiteral("_PASSWORD")).toUtf8()),
                         std::nullopt));
}

inline void paneSnapshot(QWidget& widget, const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots");
    // save() creates no folders, so the folder has to be there first; mkpath is content with one
    // that exists.
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
}

/// The menu's item texts, "-" for a divider.
inline QStringList paneMenuTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) {
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return texts;
}

} // namespace velto::test
