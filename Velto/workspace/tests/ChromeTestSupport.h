#pragma once

// Sessions for the workspace chrome's tests: a connected session on a temporary SQLite
// file (no server needed) and on the local PostgreSQL test server.

#include "WorkspaceTestSupport.h"

#include "SQLiteClient/SQLiteConnection.h"
#include "testsupport/TestEnv.h"

namespace velto::test {

inline QCoro::Task<void> connectSession(std::shared_ptr<DatabaseSession> session) {
    co_await session->connect();
}

inline QCoro::Task<void> makeSQLiteFile(QString path) {
    auto made = co_await SQLiteConnection::open(path, false, true, QStringLiteral("fixture"));
    co_await made->close();
}

/// A connected session on a new SQLite file in the folder.
inline std::shared_ptr<DatabaseSession> sqliteSession(const QString& path, const QUuid& id,
                                                      ConnectionEnvironment environment = {}) {
    runTask(makeSQLiteFile(path), std::chrono::seconds(30), "create the SQLite file");
    ConnectionProfile profile;
    profile.id = id;
    profile.name = QStringLiteral("Local file");
    profile.setEngine(DatabaseEngine::sqlite);
    profile.filePath = path;
    profile.environment = environment;
    profile.readOnlyOverride = false;
    auto session = DatabaseSession::create(profile, PGConnectionConfig());
    runTask(connectSession(session), std::chrono::seconds(30), "connect to SQLite");
    return session;
}

/// A connected session on the PostgreSQL test server; none when its variables are unset.
inline std::shared_ptr<DatabaseSession>
postgresSession(const QUuid& id, ConnectionEnvironment environment = {}, bool readOnly = false) {
    const auto host = env("VELTO_TEST_PG_HOST");
    if (!host) {
        return nullptr;
    }
    ConnectionProfile p;
    p.id = id;
    p.name = QStringLiteral("Local PostgreSQL");
    p.host = *host;
    p.port = env("VELTO_TEST_PG_PORT").value_or(QString()).toInt();
    p.user = env("VELTO_TEST_PG_USER").value_or(QString());
    p.database = env("VELTO_TEST_PG_DATABASE").value_or(QString());
    p.sslMode = PGConnectionConfig::SSLMode::disable;
    p.environment = environment;
    p.readOnlyOverride = readOnly;
    auto session =
        DatabaseSession::create(p, p.pgConfig(env("VELTO_TEST_PG_PASSWORD"), std::nullopt));
    runTask(connectSession(session), std::chrono::seconds(30), "connect to PostgreSQL");
    return session;
}

} // namespace velto::test
