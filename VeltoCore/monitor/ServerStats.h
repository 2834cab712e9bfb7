#pragma once

// The statement statistics probe, and the retry of a read after a lock time-out.

#include "ClientCore/PGError.h"
#include "VeltoCore/monitor/MonitorRows.h"

#include <QCoroTask>

namespace velto::ServerStats {

/// Where pg_stat_statements is installed, and whether the server could install it.
const QString& availabilityQuery();
StatementsAvailability availability(const PGStatementResult& result);

/// Runs `operation` once more when it fails with SQLSTATE 55P03 (lock not available).
template <typename Operation>
auto retryingLockTimeout(Operation operation) -> decltype(operation()) {
    try {
        co_return co_await operation();
    } catch (const PGError& error) {
        if (error.sqlState != QStringLiteral("55P03")) {
            throw;
        }
    }
    co_return co_await operation();
}

} // namespace velto::ServerStats
