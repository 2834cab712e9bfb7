#pragma once

// How a commit is framed on an engine connection, and the framing statements by dialect.

#include "ClientCore/PGTransactionStatus.h"
#include "sql/SQLDialect.h"

#include <QString>

#include <optional>

namespace velto {

/// How a change made now is framed on the primary connection. The values are those
/// the session's transaction indicator shows (0, 1, 2).
enum class CommitFraming {
    transaction,    ///< in a transaction of its own that commits at once
    savepoint,      ///< inside the open transaction, between a savepoint and its release
    openTransaction ///< starts a transaction that stays open for the user to commit
};

/// savepoint for inTransaction, else openTransaction in manual-commit mode, else
/// transaction (idle, active, failed and unknown count as outside a transaction).
CommitFraming chooseCommitFraming(PGTransactionStatus status, bool manualCommit);
/// True for savepoint and openTransaction.
bool leavesTransactionOpen(CommitFraming framing);

/// The framing statements; only SQL Server has texts of its own.
QString commitBeginText(CommitFraming framing, SQLDialect dialect);
/// None where the framing ends with nothing (savepoint on SQL Server, openTransaction).
std::optional<QString> commitEndText(CommitFraming framing, SQLDialect dialect);
/// The savepoint rollback outside SQL Server is two statements in one text.
QString commitRollbackText(CommitFraming framing, SQLDialect dialect);

} // namespace velto
