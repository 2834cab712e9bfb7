#pragma once

// Runs the statements of one commit on an engine connection as one unit: frames them
// after the connection's live transaction status (a transaction of their own, a
// savepoint inside the user's open transaction, or a transaction left open in
// manual-commit mode), checks each statement's affected-row count, and rolls the frame
// back at the first problem. Stateless. A connection lost once COMMIT was sent leaves the
// outcome unknown: that failure is CommitFailure::outcomeUnknown, carrying the keys the
// inserts were told, and nothing is rolled back. After a failure inside the user's
// transaction the status is read again: a transaction the failure ended (a MySQL deadlock,
// a doomed SQL Server transaction, which is then rolled back whole) is named in the message.
//
// Hazard: the status is read live inside the connection's exclusive section, so it can
// disagree with what the session last showed; the caller passes that as `expected`, and
// a commit that would silently start a transaction of its own instead of joining the one
// the user saw is refused.

#include "ClientCore/DatabaseConnection.h"
#include "VeltoCore/changes/ChangeStatement.h"
#include "VeltoCore/changes/CommitFailure.h"
#include "VeltoCore/changes/CommitFraming.h"
#include "sql/SQLDialect.h"

#include <QCoroTask>
#include <QList>

#include <memory>
#include <optional>

namespace velto::ChangeCommitter {

/// Takes `connection`'s exclusive section (a held connection runs it directly) and frames
/// the statements in it. Statements that name a Redis database run with the connection
/// switched to it and back (all of one commit must name the same one). Returns on success; every
/// failure, the section's own included, is thrown as a CommitFailure, converted here and nowhere
/// else.
QCoro::Task<void> commit(QList<ChangeStatement> statements,
                         std::shared_ptr<DatabaseConnection> connection, bool manualCommit,
                         std::optional<CommitFraming> expected, SQLDialect dialect);

} // namespace velto::ChangeCommitter
