#pragma once

// The MySQL/MariaDB client's settings from a profile's libpq-style settings.

#include "MySQLClient/MySQLConfig.h"
#include "PGClient/PGConnectionConfig.h"

namespace velto {

/// Host "localhost" and port 3306 when unset, TLS from the SSL mode (absent: preferred),
/// the TLS files as given, a 15-second connect time-out. The extra parameter
/// "allowPublicKeyRetrieval" = "true" lets the sign-in fetch the server's RSA key over
/// plain TCP. Pure; never fails.
MySQLConfig mysqlConfig(const PGConnectionConfig& pg);

/// The TLS wish of an SSL mode for MySQL and SQL Server (absent: preferred).
WireTLSMode wireTLSMode(std::optional<PGConnectionConfig::SSLMode> mode);

} // namespace velto
