#pragma once

namespace velto {

/// How a change made now is framed on the primary connection.
enum class CommitFraming {
    transaction,    ///< in a transaction of its own that commits at once
    savepoint,      ///< inside the open transaction, between a savepoint and its release
    openTransaction ///< starts a transaction that stays open for the user to commit
};

} // namespace velto
