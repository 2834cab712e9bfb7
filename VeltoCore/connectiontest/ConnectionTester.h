#pragma once

// What the connection editor's Test runs: a profile that may not be saved yet, with the
// password the editor holds, proved end to end. Its own tunnel, one engine connection
// labelled "test", the engine's cheapest statement, the profile's session set-up in a
// dry run, the server's details, then everything closed again. Nothing is shared with
// open sessions, nothing is saved, and the keyring is never read.
//
// Hazards:
// - Main thread (the tunnels' coroutines need its event loop); engine calls run on each
//   connection's own thread.
// - The answer is a value: a test never throws. The tunnel is stopped and the connection
//   closed or dropped before any answer is given.

#include "ClientCore/PGError.h"
#include "ClientCore/PGSessionInfo.h"
#include "MySQLClient/MySQLConfig.h"
#include "PGClient/PGConnectionConfig.h"
#include "RedisClient/RedisSessionConnection.h"
#include "VeltoCore/connections/ConnectionProfile.h"
#include "VeltoCore/ssh/AskPassServer.h"
#include "VeltoCore/ssh/SSHTunnel.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <chrono>
#include <optional>
#include <variant>

namespace velto::ConnectionTester {

/// What a successful test found.
struct Report {
    /// From just before the engine connection was opened to the engine's end point (a
    /// tunnel's start-up is not counted).
    std::chrono::nanoseconds latency{0};
    PGSessionInfo info;
    /// The profile's SSH host when the test went through a tunnel.
    std::optional<QString> sshHost;
    /// A Redis Cluster's summary; absent for every other server.
    std::optional<RedisClusterSummary> cluster;

    bool operator==(const Report&) const = default;
};

size_t qHash(const Report& report, size_t seed = 0);

/// A report, or the failure that explains why there is none.
using Answer = std::variant<Report, PGError>;

/// ssh's question handler, handed to every tunnel a test starts (none: ssh can't ask).
using Ask = std::optional<AskPassServer::QuestionHandler>;

/// The label of every test connection.
inline constexpr const char* connectionLabel = "test";
/// How long a tunnel start waits for its forward.
inline constexpr std::chrono::seconds tunnelWait{20};
/// The PostgreSQL connect time-out.
inline constexpr std::chrono::seconds postgresConnectTimeout{15};

/// Tests `profile` (a profile without an engine is PostgreSQL). `defaultCAFile` is the
/// CA file for the verifying TLS modes when the profile names none. `cancel`, raised while a
/// tunnel starts (the user cancelled one of ssh's questions), ends that start at once, ssh
/// and askpass with it: "SSH tunnel: " + SSHTunnel::cancelledSignIn. Never throws.
QCoro::Task<Answer> test(ConnectionProfile profile, std::optional<QString> password,
                         std::optional<QString> defaultCAFile, Ask ask,
                         SSHTunnel::CancelFlag cancel = {});

/// The PostgreSQL steps; `config` already points at the tunnel when there is one.
QCoro::Task<Answer> testPostgreSQL(PGConnectionConfig config, ConnectionProfile profile);
/// The MySQL and MariaDB steps.
QCoro::Task<Answer> testMySQL(MySQLConfig config, ConnectionProfile profile);
/// The SQLite steps: the file opened read-only, never created, never tunnelled.
QCoro::Task<Answer> testSQLite(ConnectionProfile profile);

/// "Connected, but couldn’t read the server’s details."
PGError missingDetails();

} // namespace velto::ConnectionTester
