/*
 * Turns a parsed connection string into a new profile, filling what the text left out with
 * defaults that depend on the engine and, for TLS, often on the host. The fields common to every
 * engine are set first; then one switch branch runs and may overwrite some of them, so the switch
 * must stay after that part. The parsed password is never copied: for Redis its presence merely
 * helps choose the storage kind. Parsed parameters reach the profile for MongoDB, SQL Server and
 * PostgreSQL.
 */
#include "VeltoCore/connectionstrings/ProfileFromConnection.h"

#include <QUuid>

namespace velto {

namespace {

using SSLMode = ParsedConnection::SSLMode;

// Not the environment guess: a narrower list that only decides the TLS default.
bool isLocalHost(const std::optional<QString>& host) {
    if (!host) {
        // A missing host counts as local because the callers of this default then use localhost as
        // the host.
        return true;
    }
    const QString h = host->trimmed().toLower();
    // Names must match whole, the other two forms by prefix: the socket directory /tmp is local,
    // localhost2 is not.
    return h.isEmpty() || h == u"localhost" || h == u"::1" || h.startsWith(u"127.") ||
           h.startsWith(u'/');
}

// A server across the network proves who it is: an unchecked certificate lets anyone on
// the way read the password. A local server often has no certificate worth checking.
SSLMode unnamedModeFor(const std::optional<QString>& host) {
    return isLocalHost(host) ? SSLMode::prefer : SSLMode::verifyFull;
}

} // namespace

ConnectionProfile apply(const ParsedConnection& p, const std::optional<QString>& name,
                        ConnectionEnvironment environment) {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.createdAt = QDateTime::currentDateTimeUtc();
    profile.name = name.value_or(QString());
    profile.environment = environment == ConnectionEnvironment::none
                              ? ConnectionEnvironment::guess(p.host)
                              : environment;
    profile.user = p.user.value_or(QString());
    profile.sslRootCertPath = p.sslRootCert;
    profile.sslCertPath = p.sslCert;
    profile.sslKeyPath = p.sslKey;
    profile.passwordStorage = PasswordStorage::keychain;
    const QString localhost = QStringLiteral("localhost");
    auto portOr = [&p](DatabaseEngine engine) { return p.port.value_or(engine.defaultPort()); };

    switch (p.engine) {
    case DatabaseEngine::mysql:
        profile.setEngine(DatabaseEngine::mysql);
        profile.host = p.host.value_or(localhost);
        profile.port = portOr(DatabaseEngine::mysql);
        profile.database = p.database.value_or(QString());
        profile.sslMode = p.sslMode.value_or(unnamedModeFor(p.host));
        break;
    case DatabaseEngine::mongodb:
        profile.setEngine(DatabaseEngine::mongodb);
        profile.host = p.host.value_or(localhost);
        profile.port = portOr(DatabaseEngine::mongodb);
        profile.database = p.database.value_or(QString());
        // The host is not consulted here, so a remote MongoDB server also gets prefer when the
        // text states no mode.
        profile.sslMode = p.sslMode.value_or(SSLMode::prefer);
        profile.extraParameters = p.parameters;
        profile.passwordStorage = p.user ? PasswordStorage::keychain : PasswordStorage::none;
        break;
    case DatabaseEngine::mssql:
        profile.setEngine(DatabaseEngine::mssql);
        profile.host = p.host.value_or(localhost);
        profile.port = portOr(DatabaseEngine::mssql);
        profile.database = p.database.value_or(QString());
        profile.sslMode = p.sslMode.value_or(unnamedModeFor(p.host));
        // Undoes the client certificate and key copied above; the root certificate path stays.
        profile.sslCertPath.reset();
        profile.sslKeyPath.reset();
        profile.extraParameters = p.parameters;
        break;
    case DatabaseEngine::redis:
        profile.setEngine(DatabaseEngine::redis);
        profile.host = p.host.value_or(localhost);
        profile.port = portOr(DatabaseEngine::redis);
        profile.database = p.database.value_or(QStringLiteral("0"));
        profile.sslMode = p.sslMode.value_or(SSLMode::disable);
        profile.passwordStorage =
            p.user || p.password ? PasswordStorage::keychain : PasswordStorage::none;
        break;
    case DatabaseEngine::postgres:
    case DatabaseEngine::sqlite:
        // Any engine not listed above is made a PostgreSQL profile.
        profile.engineValue.reset();
        // A libpq service entry can hold the host and database itself, so with a service the
        // missing ones stay empty instead of getting a local default.
        if (p.host) {
            profile.host = *p.host;
        } else {
            profile.host = p.service ? QString() : localhost;
        }
        profile.port = portOr(DatabaseEngine::postgres);
        if (p.database) {
            profile.database = *p.database;
        } else if (p.service) {
            profile.database = QString();
        } else {
            // As in libpq, the database defaults to the user name: user ann without a database
            // gives ann, and with neither given it is postgres.
            profile.database = p.user.value_or(QStringLiteral("postgres"));
        }
        if (p.sslMode) {
            profile.sslMode = *p.sslMode;
        } else if (p.service) {
            // With a service the host may be unknown here, so the local check is skipped, even
            // when the text does name a host.
            profile.sslMode = SSLMode::prefer;
        } else {
            profile.sslMode = unnamedModeFor(p.host);
        }
        profile.service = p.service;
        profile.extraParameters = p.parameters;
        // The application names its own sessions.
        profile.extraParameters.remove(QStringLiteral("application_name"));
        break;
    }
    return profile;
}

} // namespace velto
