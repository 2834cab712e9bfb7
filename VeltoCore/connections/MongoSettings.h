#pragma once

// The MongoDB client's settings from a profile's libpq-style settings: the profile's
// MongoDB builder (ConnectionProfile.mongoConfig). Pure: nothing is resolved or read.

#include "MongoClient/connection/MongoConfig.h"
#include "PGClient/PGConnectionConfig.h"

namespace velto::MongoSettings {

/// Hosts from the comma-separated host text (a piece's own port, else the profile's,
/// else 27017); an SRV name when the extra parameter "srv" is exactly "true", which also
/// turns TLS to verifyIdentity unless the SSL mode says otherwise; database "test"
/// authenticated against "admin" when none is given; 10 s to connect.
MongoConfig mongoConfig(const PGConnectionConfig& pg);

/// The TLS mode of a libpq sslmode: absent, allow and prefer are verifyIdentity for an
/// SRV name and disabled otherwise.
WireTLSMode tlsMode(const std::optional<PGConnectionConfig::SSLMode>& mode, bool srv);

} // namespace velto::MongoSettings
