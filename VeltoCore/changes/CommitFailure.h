#pragma once

// Why a commit saved nothing, or could not tell whether it saved anything; thrown by the
// committer and the session's commit.

#include "ClientCore/PGError.h"
#include "VeltoCore/changes/ChangeSet.h"
#include "VeltoCore/changes/ChangeStatement.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>

namespace velto {

struct CommitFailure : std::exception {
    enum class Kind {
        conflict,      ///< the statement touched another number of rows than it expects
        server,        ///< the statement failed on the server, or its check query found rows
        transaction,   ///< the frame failed, the transaction had failed or ended, or no connection
        outcomeUnknown ///< the connection was lost once COMMIT was sent: it may have been saved
    };

    static CommitFailure conflict(ChangeStatement statement, int64_t affectedRows);
    static CommitFailure server(ChangeStatement statement, PGError error);
    static CommitFailure transaction(PGError error);
    /// `error` is the connection's loss; the message says the changes may have been saved.
    static CommitFailure outcomeUnknown(PGError error);
    /// The same failure, for an owner that reads the rows back itself after reconnecting:
    /// the message says so instead of asking the user to check them.
    CommitFailure readingBack() const;
    /// The same failure, after which the user's open transaction is gone: the message says
    /// that its earlier work was rolled back too.
    CommitFailure endingTransaction() const;

    Kind kind = Kind::transaction;
    /// The failing statement of conflict and server.
    std::optional<ChangeStatement> statement;
    int64_t affectedRows = 0; ///< conflict only
    PGError error;            ///< server, transaction and outcomeUnknown only
    bool readsBack = false;   ///< outcomeUnknown only: see readingBack
    /// outcomeUnknown only: the keys the server gave the inserted rows before COMMIT was
    /// sent, by insertion id (key column to value); an insert missing here told none.
    QMap<int64_t, LoadedValues> insertedKeys;
    /// A savepoint's failure ended the user's open transaction (the server rolled it back,
    /// or it could only be rolled back): see endingTransaction.
    bool rolledBackTransaction = false;

    /// What went wrong with the row, or the error's description.
    QString conflictDetail() const;
    /// The text shown to the user.
    QString message() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

} // namespace velto
