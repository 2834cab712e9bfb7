#pragma once

#include "VeltoCore/connections/ConnectionEnvironment.h"
#include "VeltoCore/connections/ConnectionProfile.h"
#include "VeltoCore/connectionstrings/ParsedConnection.h"

#include <QString>

#include <optional>

namespace velto {

/// A new saved-connection profile from a parsed connection string, with the defaults of
/// its engine: fresh id, created now, the name (empty when absent), and the environment,
/// except that none is replaced by the guess from the parsed host. The parsed password is
/// not stored; callers hand it to the connection store with the profile. Never fails.
ConnectionProfile apply(const ParsedConnection& parsed, const std::optional<QString>& name,
                        ConnectionEnvironment environment);

/// The Azure SQL Database host suffix that makes SQL Server's TLS default verify-full.
inline constexpr char16_t azureSQLHostSuffix[] = u".database.windows.net";

} // namespace velto
