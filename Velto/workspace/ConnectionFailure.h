#pragma once

// What the failure view of a workspace window says about a connection failure: pure
// functions of the error and the profile, recomputed whenever the view is built.

#include "ClientCore/PGError.h"
#include "VeltoCore/connections/ConnectionProfile.h"

#include <QString>

#include <optional>

namespace velto::ConnectionFailure {

/// An authentication failure that another password can fix: not SQLite, and the message
/// names neither "pg_hba.conf" nor something that "does not exist".
bool isSignInFailure(const PGError& error, const ConnectionProfile& profile);
/// A sign-in failure where the server wanted a password and got none.
bool isPasswordMissing(const PGError& error, const ConnectionProfile& profile);
/// "Sign in to …", "Couldn’t sign in to …" or "Couldn’t connect to …".
QString title(const PGError& error, const ConnectionProfile& profile);
/// A hint for the common causes; none when no row matches.
std::optional<QString> hint(const PGError& error);
/// The message cut at line feeds, blank lines dropped, each line trimmed of spaces and
/// tabs.
QString displayMessage(const QString& message);
/// "Password for " + the user, or the display name when the user is empty.
QString passwordLabel(const ConnectionProfile& profile);

} // namespace velto::ConnectionFailure
