#pragma once

#include <QString>

namespace velto {

struct ConnectionProfile;

/// The connection URL of a saved profile, from its settings alone: never a password. The
/// empty text when the profile has no URL form (an SQLite file, or no host).
QString connectionURL(const ConnectionProfile& profile);

} // namespace velto
