#pragma once

namespace velto {

/// A connection's transaction status, in the order of libpq's values 0 to 4, so a
/// libpq value converts by position.
enum class PGTransactionStatus { idle, active, inTransaction, failed, unknown };

/// Converts a libpq transaction status value (PQTRANS_*); 4 and above give `unknown`.
constexpr PGTransactionStatus transactionStatusFromLibpq(int value) {
    if (value < 0 || value > 4) {
        return PGTransactionStatus::unknown;
    }
    return static_cast<PGTransactionStatus>(value);
}

} // namespace velto
