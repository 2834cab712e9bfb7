#pragma once

#include "ClientCore/PGTransactionStatus.h"

#include <QHashFunctions>

#include <cstdint>

namespace velto {

/// A connection's tracked transaction state, updated after every operation that held
/// the connection.
struct TransactionState {
    PGTransactionStatus status = PGTransactionStatus::idle; ///< idle, inTransaction or failed.
    int64_t ends = 0;     ///< Transaction blocks that ended since the connection opened.
    int64_t sequence = 0; ///< Raised by one at every change of `status`.

    bool operator==(const TransactionState&) const = default;
};

inline size_t qHash(const TransactionState& s, size_t seed = 0) {
    return qHashMulti(seed, int(s.status), s.ends, s.sequence);
}

} // namespace velto
