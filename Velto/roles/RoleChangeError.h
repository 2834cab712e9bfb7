#pragma once

// The error that a failed run of generated role or account statements shows, shared by
// the roles model and the MySQL accounts model so both say the same things the same way.
//
// Hazard: the statements may carry a secret (a SCRAM verifier, a MySQL password) that a
// server echoes into its message; every text field passes through the caller's mask.

#include "ClientCore/PGError.h"

#include <QString>

#include <exception>
#include <functional>

namespace velto::RoleChangeError {

/// Hides a statement's secret in a text a user or a log may see.
using Mask = std::function<QString(const QString&)>;

/// The fields a server may echo a statement into, passed through `mask`.
PGError masked(PGError error, const Mask& mask);
/// A CommitFailure (or anything else caught) as the error to show: a server or
/// transaction failure's own error, a conflict's text as an internal error; masked.
PGError fromFailure(std::exception_ptr failure, const Mask& mask);

} // namespace velto::RoleChangeError
