#pragma once

// The SQL Server client's settings from a profile's libpq-style settings: the
// profile's SQL Server builder (ConnectionProfile.mssqlConfig). Pure: nothing is
// resolved or read here.

#include "MSSQLClient/MSSQLConfig.h"
#include "PGClient/PGConnectionConfig.h"

namespace velto::MSSQLSettings {

/// Host "server\instance" splits into host and instance (the extra parameter
/// "instance" otherwise); port 1433 with an instance is dropped so the Browser is
/// asked; "encrypt" = strict and "applicationIntent" = readonly (any letter case);
/// application "Velto", 15 s to connect. `pg` carries the password already.
MSSQLConfig mssqlConfig(const PGConnectionConfig& pg);

/// The TLS mode of a libpq sslmode: absent, allow and prefer are preferred.
WireTLSMode tlsMode(const std::optional<PGConnectionConfig::SSLMode>& mode);

} // namespace velto::MSSQLSettings
