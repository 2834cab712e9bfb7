#pragma once

// The PostgreSQL side of the server monitors, over pg_stat_activity, pg_locks,
// pg_stat_user_tables and pg_stat_statements: every other backend, its locks and lock
// waits, the user tables' statistics, the statement statistics, and the two statements that
// cancel or end a backend. Statements inline only numbers and quoted identifiers; the
// interrupts take the pid as a parameter.

#include "ClientCore/PGError.h"
#include "VeltoCore/monitor/ServerMonitor.h"

namespace velto {

class PGMonitor final : public ServerMonitor {
public:
    /// `serverVersion` as PostgreSQL numbers it (150004); 0 when unknown.
    explicit PGMonitor(int serverVersion = 0);

    Capabilities capabilities() const override;
    QCoro::Task<Sessions> sessions(Access& access, MonitorRunner run) const override;
    /// The session statement orders by blocked, active and transaction start, and no
    /// further: sessions outside a transaction with the same blocked flag and state come in
    /// whatever order the server's sort leaves them, which changes from read to read.
    bool sameRank(const BackendActivity& a, const BackendActivity& b) const override;
    Interrupt interrupt(const BackendActivity& row, bool terminate) const override;
    std::optional<QString> interruptFailure(const PGStatementResult& result,
                                            const BackendActivity& row,
                                            bool terminate) const override;
    QCoro::Task<std::optional<LockWait>> lockWait(int32_t pid, MonitorRunner run) const override;
    QCoro::Task<QList<LockInfo>> locks(Access& access, MonitorRunner run) const override;
    /// A lock conflict (55P03) is tried once more at once; thousands of rows are read
    /// beside the main thread.
    QCoro::Task<QList<TableStats>> tableStats(Access& access, MonitorRunner run) const override;
    /// "VACUUM (ANALYZE, VERBOSE) schema.name;".
    QString maintenance(const TableStats& table) const override;
    QCoro::Task<std::optional<QList<StatementStats>>>
    statements(ServerStats::StatementOrder order, int limit,
               std::optional<ServerStats::StatementsAvailability>& probed,
               MonitorRunner run) const override;
    std::optional<QString>
    resetStatement(const ServerStats::StatementsAvailability& availability) const override;

    // ---- The statements and their readings, apart for recorded results ----

    /// Every other server process, blocked first, then active, then by transaction start.
    static const QString& sessionsQuery();
    /// One row per result row, in result order; never fails.
    static QList<BackendActivity> sessionRows(const PGStatementResult& result);
    /// "SELECT pg_cancel_backend($1::int)" or "SELECT pg_terminate_backend($1::int)".
    static QString actionStatement(bool terminate);
    /// The failure text for a result whose first cell is "f"; none otherwise.
    static std::optional<QString> actionFailure(const PGStatementResult& result, int32_t pid,
                                                bool terminate);

    /// The lock statement for a server version (0 when unknown).
    static QString locksQuery(int serverVersion);
    static QList<LockInfo> lockRows(const PGStatementResult& result);
    /// Who blocks backend `pid`, and what it waits for.
    static QString lockWaitQuery(int32_t pid);
    /// None when nobody blocks the backend (no rows).
    static std::optional<LockWait> lockWaitFrom(const PGStatementResult& result);

    /// The table statistics statement, built once.
    static const QString& tableStatsQuery();
    /// Wraps a size expression so that it gives NULL for a table under AccessExclusiveLock.
    static QString sizeUnlessLocked(const QString& expression);
    static QList<TableStats> tableRows(const PGStatementResult& result);

    /// Where pg_stat_statements is installed, and whether the server could install it.
    static const QString& availabilityQuery();
    static ServerStats::StatementsAvailability availability(const PGStatementResult& result);
    /// The statistics statement over the extension in `schema` (version 0 when unknown).
    static QString statementsQuery(const QString& schema, int serverVersion,
                                   ServerStats::StatementOrder order, int limit);
    static QList<StatementStats> statementRows(const PGStatementResult& result);
    /// "SELECT schema.pg_stat_statements_reset()", the schema quoted.
    static QString resetQuery(const QString& schema);

    /// Runs `operation` once more when it fails with SQLSTATE 55P03 (lock not available).
    template <typename Operation>
    static auto retryingLockTimeout(Operation operation) -> decltype(operation());

private:
    int m_serverVersion;
};

template <typename Operation>
auto PGMonitor::retryingLockTimeout(Operation operation) -> decltype(operation()) {
    try {
        co_return co_await operation();
    } catch (const PGError& error) {
        if (error.sqlState != QStringLiteral("55P03")) {
            throw;
        }
    }
    co_return co_await operation();
}

} // namespace velto
