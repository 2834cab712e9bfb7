#pragma once

// The one place where libpq's diagnostics become our error and notice values.

#include "ClientCore/PGError.h"
#include "ClientCore/PGNotice.h"

#include <QString>

#include <optional>

#include <libpq-fe.h>

namespace velto::libpq {

/// From a failed libpq result: kind `cancelled` for SQLSTATE 57014, else `server`.
PGError errorFromResult(const PGresult* result);
/// From the connection's own error message (cleaned up, attempts merged); never empty. A
/// refusal by the server's access rules carries the server's SQLSTATE, 28000.
PGError errorFromConnection(PGError::Kind kind, const PGconn* connection);
/// "28000" when libpq's connect message reports the server's refusal by its access rules
/// (pg_hba.conf: no entry for the connection, or a reject line); none otherwise.
std::optional<QString> connectionRefusalState(const QString& message);
/// A notice or warning the server sent.
PGNotice noticeFromResult(const PGresult* result);
/// Folds libpq's per-address failure blocks for one host into one block.
QString mergeConnectionAttempts(const QString& message);
/// libpq's connect messages quote pieces of the connection string ("invalid
/// percent-encoded token: "…"", a whole URI, the word after a password with a space):
/// every quoted piece that covers part of a password, as written in `connectionString`
/// or given as `password`, has that part replaced by "•••".
QString withoutPasswords(const QString& message, const std::optional<QString>& connectionString,
                         const std::optional<QString>& password);

} // namespace velto::libpq
