#pragma once

// The app side of the PostgreSQL benchmarks: a session on the server in the PG* variables the
// driver sets, and a wait that keeps the event loop turning. For variants that link VeltoCore.

#include "PostgresVariables.h"

#include "VeltoCore/session/DatabaseSession.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace bench {

/// The server in PGHOST, PGPORT, PGUSER and PGDATABASE, with TLS off as the other clients'
/// PGSSLMODE; a fresh id.
inline velto::ConnectionProfile postgresProfile() {
    velto::ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.host = variable("PGHOST");
    profile.port = variable("PGPORT").toInt();
    profile.user = variable("PGUSER");
    profile.database = variable("PGDATABASE");
    profile.sslMode = velto::PGConnectionConfig::SSLMode::disable;
    return profile;
}

/// A session on `profile` signing in with `password`; not connected yet.
inline std::shared_ptr<velto::DatabaseSession> makeSession(const velto::ConnectionProfile& profile,
                                                           const QString& password) {
    return velto::DatabaseSession::create(profile, profile.pgConfig(password, std::nullopt));
}

/// A session on postgresProfile() signing in with PGPASSWORD.
inline std::shared_ptr<velto::DatabaseSession> makeSession() {
    return makeSession(postgresProfile(), variable("PGPASSWORD"));
}

/// Sleeps a millisecond at a time, so the event loop turns, until `done` holds; false when it
/// has not after two minutes.
inline QCoro::Task<bool> waitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 120000) {
            co_return false;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    }
    co_return true;
}

} // namespace bench
