#pragma once

// Prepares a freshly opened engine connection for its role in a session: the profile's
// search path, the role's lock or statement time-out and its startup SQL, sent straight
// to the connection one request after another (no section is taken: the caller hands the
// connection to nobody else until set-up returns). Set-up never closes the connection;
// on a failure the caller decides. Which requests an engine gets is that engine's row of
// the session's engine table (SessionEngines.h).

#include "ClientCore/DatabaseConnection.h"
#include "PGClient/PGConnectionConfig.h"
#include "VeltoCore/connections/ConnectionProfile.h"
#include "VeltoCore/session/SessionRole.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace velto::SessionSetup {

/// Applies the role's settings of `profile` to `connection` (dispatching on the engine; a
/// profile without one is PostgreSQL). With `dryRun` the startup SQL runs inside a frame
/// that is rolled back. Throws the set-up's own PGError ("The default schema (search
/// path) is invalid: …", "The connection’s startup SQL failed: …", kind
/// connectionFailed) or the failing request's error unchanged.
QCoro::Task<void> applySettings(ConnectionProfile profile,
                                std::shared_ptr<DatabaseConnection> connection, Role role,
                                bool dryRun);

/// Opens a PostgreSQL meta connection (20 s time limit); with a profile, also sets it up
/// for the meta role, makes it read-only and starts the read of a catalog overview on it,
/// which it hands back still running. Without a profile the second member is absent. A failed
/// set-up or read-only switch closes the connection, then is thrown.
QCoro::Task<std::pair<std::shared_ptr<DatabaseConnection>, std::optional<PreparedMeta>>>
openPreparedMeta(PGConnectionConfig config, QString label,
                 std::optional<ConnectionProfile> profile);

/// The PostgreSQL row (also a profile without an engine).
QCoro::Task<void> applyPostgres(ConnectionProfile profile,
                                std::shared_ptr<DatabaseConnection> connection, Role role,
                                bool dryRun);
/// The SQLite row: nothing for meta; the startup SQL for primary and background.
QCoro::Task<void> applySQLite(ConnectionProfile profile,
                              std::shared_ptr<DatabaseConnection> connection, Role role,
                              bool dryRun);

/// The MySQL and MariaDB row: the primary's statement time-out (MySQL's
/// max_execution_time, else MariaDB's max_statement_time), the meta's lock wait
/// time-out, the startup SQL for primary and background.
QCoro::Task<void> applyMySQL(ConnectionProfile profile,
                             std::shared_ptr<DatabaseConnection> connection, Role role,
                             bool dryRun);
/// The SQL Server row: the meta's lock time-out, the startup SQL for primary and
/// background; no statement time-out.
QCoro::Task<void> applyMSSQL(ConnectionProfile profile,
                             std::shared_ptr<DatabaseConnection> connection, Role role,
                             bool dryRun);

/// The opening and closing statements of a dry run's frame.
struct StartupFrame {
    QString open;
    QString close;
};

/// Runs the profile's startup SQL (trimmed, as one text) on `connection`; in a dry run
/// inside `frame`. A PGError becomes "The connection’s startup SQL failed: " + its message.
QCoro::Task<void> runStartupSQL(ConnectionProfile profile,
                                std::shared_ptr<DatabaseConnection> connection, StartupFrame frame,
                                bool dryRun);

/// The trimmed text when something is left after trimming.
std::optional<QString> setText(const std::optional<QString>& text);
/// The statement time-out in seconds when present and above 0.
std::optional<int64_t> statementTimeoutSeconds(const ConnectionProfile& profile);

} // namespace velto::SessionSetup
