#pragma once

// The variables a driver hands its variants (PG*, VELTO_TEST_*), read as Qt text, and the
// PostgreSQL connection settings they make. For variants that link PGClient.

#include "PGClient/PGConnectionConfig.h"

#include <QByteArray>
#include <QString>

namespace bench {

/// The variable's value in the local encoding; empty when it is not set.
inline QString variable(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

/// The server in PGHOST, PGPORT, PGUSER, PGPASSWORD and PGDATABASE, with TLS off as the other
/// clients' PGSSLMODE.
inline velto::PGConnectionConfig postgresConfig(const QString& applicationName) {
    velto::PGConnectionConfig config;
    config.host = variable("PGHOST");
    config.port = variable("PGPORT").toInt();
    config.user = variable("PGUSER");
    config.password = variable("PGPASSWORD");
    config.database = variable("PGDATABASE");
    config.sslMode = velto::PGConnectionConfig::SSLMode::disable;
    config.applicationName = applicationName;
    return config;
}

} // namespace bench
