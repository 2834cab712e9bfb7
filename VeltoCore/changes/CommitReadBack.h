#pragma once

// After a commit whose outcome is unknown (the connection was lost once COMMIT was sent):
// one SELECT that reads the changed rows back by their keys and answers, per change it can
// decide, whether that change is on the server. Built by ChangeSetSQL::readBack; a plain
// value.
//
// A change counts as saved only when the server shows its result: an updated row found by
// its (new) key holding every edited value, a deleted row's key gone, an inserted row's
// given key, or the key the server told it made, holding every given value. Anything less
// certain stays undecided: rows without a key, DEFAULT values, inserted rows whose
// server-made key was not told, values the server stores in another form ("1.5" in a
// numeric(8,2) column), and changes past maxChanges.

#include "ClientCore/PGStatementResult.h"
#include "VeltoCore/changes/BoundStatement.h"
#include "VeltoCore/changes/ChangeStatement.h"

#include <QList>

namespace velto {

struct CommitReadBack {
    /// At most this many changes are asked about in the one statement.
    static constexpr qsizetype maxChanges = 200;

    /// One row, one column per origin: 1 when that change is saved, else 0.
    BoundStatement statement;
    /// The changes it decides, in column order.
    QList<ChangeStatement::Origin> origins;

    /// The origins the statement's result found saved; a result of another shape finds none.
    QList<ChangeStatement::Origin> saved(const PGStatementResult& result) const;

    bool operator==(const CommitReadBack&) const = default;
};

} // namespace velto
