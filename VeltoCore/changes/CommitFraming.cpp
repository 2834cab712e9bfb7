/*
 * Picks how a commit is framed and supplies the texts that open, end and undo that frame. The
 * framing chosen first must be passed to all later calls, since a savepoint's rollback differs
 * from a whole transaction's. The savepoint name has to stay the same in all of these texts.
 */
#include "VeltoCore/changes/CommitFraming.h"

namespace velto {

CommitFraming chooseCommitFraming(PGTransactionStatus status, bool manualCommit) {
    // Tested before manualCommit, so an open transaction gets a savepoint in either mode instead
    // of a second BEGIN.
    if (status == PGTransactionStatus::inTransaction) {
        return CommitFraming::savepoint;
    }
    return manualCommit ? CommitFraming::openTransaction : CommitFraming::transaction;
}

bool leavesTransactionOpen(CommitFraming framing) {
    return framing != CommitFraming::transaction;
}

QString commitBeginText(CommitFraming framing, SQLDialect dialect) {
    const bool mssql = dialect == SQLDialect::mssql;
    if (framing == CommitFraming::savepoint) {
        return mssql ? QStringLiteral("SAVE TRANSACTION velto_commit")
                     : QStringLiteral("SAVEPOINT velto_commit");
    }
    return mssql ? QStringLiteral("BEGIN TRANSACTION") : QStringLiteral("BEGIN");
}

std::optional<QString> commitEndText(CommitFraming framing, SQLDialect dialect) {
    const bool mssql = dialect == SQLDialect::mssql;
    switch (framing) {
    case CommitFraming::transaction:
        return mssql ? QStringLiteral("COMMIT TRANSACTION") : QStringLiteral("COMMIT");
    case CommitFraming::savepoint:
        // SQL Server has no statement that releases a savepoint.
        if (mssql) {
            return std::nullopt;
        }
        return QStringLiteral("RELEASE SAVEPOINT velto_commit");
    case CommitFraming::openTransaction:
        return std::nullopt;
    }
    return std::nullopt;
}

QString commitRollbackText(CommitFraming framing, SQLDialect dialect) {
    const bool mssql = dialect == SQLDialect::mssql;
    if (framing == CommitFraming::savepoint) {
        // ROLLBACK TO leaves the savepoint in place, so the RELEASE removes it.
        return mssql ? QStringLiteral("ROLLBACK TRANSACTION velto_commit")
                     : QStringLiteral(
                           "ROLLBACK TO SAVEPOINT velto_commit; RELEASE SAVEPOINT velto_commit");
    }
    return mssql ? QStringLiteral("ROLLBACK TRANSACTION") : QStringLiteral("ROLLBACK");
}

} // namespace velto
