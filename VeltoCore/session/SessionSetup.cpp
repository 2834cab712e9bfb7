/*
 * Brings a newly opened connection into the state that its engine and role call for. applySettings
 * finds the set-up function in the engine's row and runs it; the apply functions here have that
 * shape and differ in the order of their steps. Meta connections get at most session settings such
 * as a short lock time-out, while the other roles also run the profile's startup SQL through
 * runStartupSQL, which can wrap it in a frame that is rolled back for a dry run. openPreparedMeta
 * joins these steps for PostgreSQL: connect, set up, make read-only, then start the catalog read
 * without waiting for it.
 */
#include "VeltoCore/session/SessionSetup.h"

#include "ClientCore/TextTrimming.h"
#include "PGClient/PGConnection.h"
#include "VeltoCore/catalog/CatalogLoader.h"
#include "VeltoCore/session/SessionEngines.h"

#include <QCoroFuture>
#include <QPromise>

#include <chrono>
#include <exception>
#include <limits>
#include <memory>

namespace velto::SessionSetup {

namespace {

// `prefix` tells the user which of the profile's settings failed, so it must end with its own
// separator, as in "failed: ".
PGError setupError(const QString& prefix, const PGError& cause) {
    // Only the message is carried over: the cause's SQLSTATE, detail and hint stay behind.
    return PGError(PGError::Kind::connectionFailed, prefix + cause.message);
}

// queryAll is used because the text may hold several statements, as startup SQL and the SQLite
// closing frame do. Both parameters are taken by value, so they last as long as the coroutine
// does.
QCoro::Task<void> send(std::shared_ptr<DatabaseConnection> connection, QString sql) {
    co_await connection->queryAll(sql);
}

// PostgreSQL's SET takes no bound parameters, set_config does, so a value from the profile needs
// no quoting. `name` goes into the text unquoted and must be a fixed word from this code. The
// final `false` makes the setting last for the session instead of the current transaction.
QCoro::Task<void> setConfig(std::shared_ptr<DatabaseConnection> connection, QString name,
                            QString value) {
    // No braced lists in coroutines: GCC 12 miscompiles their backing arrays.
    QList<std::optional<QString>> parameters;
    parameters.append(value);
    co_await connection->query(QString::fromUtf8("SELECT set_config('%1', $1, false)").arg(name),
                               parameters);
}

} // namespace

// Missing, empty and blank text all count as "not set", so callers need one test only: "  app,
// public " gives "app, public", and three spaces give nullopt.
std::optional<QString> setText(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    QString trimmed = trimmingWhitespace(*text);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

// Zero and negative values mean no time-out, the same as an unset one; callers then send no
// statement and the server's own default stays.
std::optional<int64_t> statementTimeoutSeconds(const ConnectionProfile& profile) {
    if (profile.statementTimeout && *profile.statementTimeout > 0) {
        return *profile.statementTimeout;
    }
    return std::nullopt;
}

QCoro::Task<void> applySettings(ConnectionProfile profile,
                                std::shared_ptr<DatabaseConnection> connection, Role role,
                                bool dryRun) {
    const SessionEngineRow* row = SessionEngines::row(profile.engine());
    // An engine without a row, or with a row that has no set-up, is an error here, so a connection
    // is never silently left without its settings.
    if (!row || !row->applySettings) {
        throw SessionEngines::missingEngineError(profile.engine());
    }
    auto apply = row->applySettings; // the row may be replaced while this runs
    co_await apply(std::move(profile), std::move(connection), role, dryRun);
}

// Without dryRun the SQL runs bare and its effects stay. With it the order is open, SQL, close,
// and the closing statement undoes the trial. A failure in any of the three is reported as a
// failure of the startup SQL; exceptions other than PGError pass through unchanged.
QCoro::Task<void> runStartupSQL(ConnectionProfile profile,
                                std::shared_ptr<DatabaseConnection> connection, StartupFrame frame,
                                bool dryRun) {
    const std::optional<QString> sql = setText(profile.startupSQL);
    if (!sql) {
        co_return;
    }
    std::optional<PGError> failure;
    try {
        if (dryRun) {
            auto opening = send(connection, frame.open);
            co_await std::move(opening);
        }
        auto body = send(connection, *sql);
        co_await std::move(body);
        if (dryRun) {
            auto closing = send(connection, frame.close);
            co_await std::move(closing);
        }
    } catch (const PGError& error) {
        failure = error;
    }
    if (!failure) {
        co_return;
    }
    // The failure may have come before the closing statement ran, so the frame is closed here to
    // avoid leaving the trial's transaction open. It may equally have come from the opening or the
    // closing itself, hence an error at this point is ignored.
    if (dryRun) {
        try {
            auto closing = send(connection, frame.close);
            co_await std::move(closing);
        } catch (...) {
            // The frame's own failure adds nothing to the startup SQL's.
        }
    }
    throw setupError(QString::fromUtf8("The connection’s startup SQL failed: "), *failure);
}

QCoro::Task<void> applyPostgres(ConnectionProfile profile,
                                std::shared_ptr<DatabaseConnection> connection, Role role,
                                bool dryRun) {
    // Comes before the role is looked at, so meta connections resolve unqualified names as the
    // user's do, and startup SQL already runs with the path. PostgreSQL checks only the form of
    // the list: a schema that doesn't exist passes.
    if (const auto path = setText(profile.searchPath)) {
        std::optional<PGError> failure;
        try {
            auto setting = setConfig(connection, QString::fromUtf8("search_path"), *path);
            co_await std::move(setting);
        } catch (const PGError& error) {
            failure = error;
        }
        if (failure) {
            throw setupError(QString::fromUtf8("The default schema (search path) is invalid: "),
                             *failure);
        }
    }
    // Catalog queries give up after five seconds instead of waiting behind someone's lock.
    // Returning here also keeps startup SQL off the meta connection.
    if (role == Role::meta) {
        co_await setConfig(connection, QString::fromUtf8("lock_timeout"), QString::fromUtf8("5s"));
        co_return;
    }
    StartupFrame frame{QString::fromUtf8("BEGIN"), QString::fromUtf8("ROLLBACK")};
    auto startup = runStartupSQL(profile, connection, frame, dryRun);
    co_await std::move(startup);
    // Set after the startup SQL, which therefore isn't cut short by it and can't override it: a
    // profile value of 30 ends as "30s" whatever that SQL chose. Background connections get no
    // limit.
    if (role == Role::primary) {
        if (const auto seconds = statementTimeoutSeconds(profile)) {
            co_await setConfig(connection, QString::fromUtf8("statement_timeout"),
                               QString::number(*seconds) + u's');
        }
    }
}

// ROLLBACK TO undoes the work but leaves the savepoint in place, so the closing frame needs
// RELEASE as well to end the trial. The profile's statement time-out is not applied for this
// engine.
QCoro::Task<void> applySQLite(ConnectionProfile profile,
                              std::shared_ptr<DatabaseConnection> connection, Role role,
                              bool dryRun) {
    if (role == Role::meta) {
        co_return;
    }
    // Named: GCC 12 destroys a braced temporary in a co_await expression twice.
    StartupFrame frame{QString::fromUtf8("SAVEPOINT velto_trial"),
                       QString::fromUtf8("ROLLBACK TO velto_trial; RELEASE velto_trial")};
    auto startup = runStartupSQL(profile, connection, frame, dryRun);
    co_await std::move(startup);
}

QCoro::Task<void> applyMySQL(ConnectionProfile profile,
                             std::shared_ptr<DatabaseConnection> connection, Role role,
                             bool dryRun) {
    if (role == Role::primary) {
        if (const auto seconds = statementTimeoutSeconds(profile)) {
            // Tested before the multiplication by 1000 below, which would otherwise overflow the
            // signed 64-bit value.
            if (*seconds > std::numeric_limits<int64_t>::max() / 1000) {
                throw PGError(PGError::Kind::connectionFailed,
                              QString::fromUtf8("The statement time-out is too long."));
            }
            bool mysqlFormFailed = false;
            try {
                // MySQL counts in milliseconds and MariaDB in seconds: 30 is sent as 30000 here
                // and as 30 in the second form. Any failure of this form leads to the second one,
                // whose own failure is passed to the caller.
                auto mysqlForm =
                    send(connection, QString::fromUtf8("SET SESSION max_execution_time = ") +
                                         QString::number(*seconds * 1000));
                co_await std::move(mysqlForm);
            } catch (...) {
                mysqlFormFailed = true; // MariaDB has no such variable: its own form follows
            }
            if (mysqlFormFailed) {
                auto mariaForm =
                    send(connection, QString::fromUtf8("SET SESSION max_statement_time = ") +
                                         QString::number(*seconds));
                co_await std::move(mariaForm);
            }
        }
    }
    // The time-out above came first, so startup SQL that sets the same variable has the last word
    // here, unlike in applyPostgres.
    if (role == Role::meta) {
        co_await send(connection, QString::fromUtf8("SET SESSION lock_wait_timeout = 5"));
        co_return;
    }
    StartupFrame frame{QString::fromUtf8("START TRANSACTION"), QString::fromUtf8("ROLLBACK")};
    auto startup = runStartupSQL(profile, connection, frame, dryRun);
    co_await std::move(startup);
}

QCoro::Task<void> applyMSSQL(ConnectionProfile profile,
                             std::shared_ptr<DatabaseConnection> connection, Role role,
                             bool dryRun) {
    // The value is in milliseconds, so this is the same five seconds as on the other servers' meta
    // connections.
    if (role == Role::meta) {
        co_await send(connection, QString::fromUtf8("SET LOCK_TIMEOUT 5000"));
        co_return;
    }
    // The closing statement tests @@TRANCOUNT because the startup SQL may have ended the
    // transaction itself, or an error may have rolled it back; a bare ROLLBACK would then raise an
    // error of its own.
    StartupFrame frame{QString::fromUtf8("BEGIN TRANSACTION"),
                       QString::fromUtf8("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION")};
    auto startup = runStartupSQL(profile, connection, frame, dryRun);
    co_await std::move(startup);
}

namespace {

// Started and awaited by nobody: `promise` hands the overview, or its failure, on.
QCoro::Task<void> readOverview(std::shared_ptr<DatabaseConnection> connection,
                               std::shared_ptr<QPromise<Catalog>> promise) {
    std::exception_ptr failure;
    try {
        auto loading = CatalogLoader::load(std::move(connection));
        Catalog overview = co_await std::move(loading);
        promise->addResult(std::move(overview));
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure has to be stored before finish(), which both paths reach, so whoever waits on
    // the future gets a catalog or an exception and isn't left hanging.
    if (failure) {
        promise->setException(failure);
    }
    promise->finish();
}

} // namespace

QCoro::Task<std::pair<std::shared_ptr<DatabaseConnection>, std::optional<PreparedMeta>>>
openPreparedMeta(PGConnectionConfig config, QString label,
                 std::optional<ConnectionProfile> profile) {
    std::shared_ptr<DatabaseConnection> connection =
        co_await PGConnection::connect(config, std::chrono::seconds(20), label);
    // Without a profile the caller gets the bare connection: no settings, not read-only, and no
    // overview started.
    if (!profile) {
        co_return std::pair{connection, std::optional<PreparedMeta>()};
    }
    std::exception_ptr failure;
    try {
        // Settings come first and the read-only switch last; both are awaited before the overview
        // read starts, so that read already runs under them.
        auto setup = applySettings(*profile, connection, Role::meta, false);
        co_await std::move(setup);
        auto locking = connection->setReadOnly(true);
        co_await locking;
    } catch (...) {
        failure = std::current_exception();
    }
    // The connection is closed before the error goes on, since the caller never receives it and
    // couldn't close it.
    if (failure) {
        co_await connection->close();
        std::rethrow_exception(failure);
    }
    // The session is usable before its overview arrives: the read goes on while the
    // connect ends, and the catalog load takes it over.
    auto promise = std::make_shared<QPromise<Catalog>>();
    PreparedMeta prepared;
    // The future must be taken before the promise is moved into readOverview, which from then on
    // is the one to fulfil it.
    prepared.overview = promise->future();
    promise->start();
    readOverview(connection, std::move(promise));
    co_return std::pair{connection, std::optional<PreparedMeta>(std::move(prepared))};
}

} // namespace velto::SessionSetup
