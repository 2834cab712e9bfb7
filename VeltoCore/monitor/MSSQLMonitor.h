#pragma once

// The SQL Server side of the server monitors, over the dynamic management views: user
// sessions, what one session waits for, the current database's locks, plan-cache
// statement statistics with one statement's cached plan, table sizes and usage, and KILL.
// Statements inline only numbers, fixed column names and a checked hex statement id.

#include "VeltoCore/monitor/ServerMonitor.h"

namespace velto {

class MSSQLMonitor final : public ServerMonitor {
public:
    Capabilities capabilities() const override;
    /// Blocked first, then active, then longest transaction; throws the query's error.
    QCoro::Task<Sessions> sessions(Access& access, MonitorRunner run) const override;
    /// "KILL " and the id, either way: SQL Server has no statement that stops only the
    /// running request.
    Interrupt interrupt(const BackendActivity& row, bool terminate) const override;
    QCoro::Task<std::optional<LockWait>> lockWait(int32_t pid, MonitorRunner run) const override;
    QCoro::Task<QList<LockInfo>> locks(Access& access, MonitorRunner run) const override;
    QCoro::Task<QList<TableStats>> tableStats(Access& access, MonitorRunner run) const override;
    /// "UPDATE STATISTICS t;" and "ALTER INDEX ALL ON t REBUILD;".
    QString maintenance(const TableStats& table) const override;
    /// Always installed in "sys"; a refusal names the permission the plan cache needs.
    QCoro::Task<std::optional<QList<StatementStats>>>
    statements(ServerStats::StatementOrder order, int limit,
               std::optional<ServerStats::StatementsAvailability>& probed,
               MonitorRunner run) const override;
    /// The cached plan statement; none unless the id is "0x" and hexadecimal digits.
    std::optional<QString> planQuery(const QString& statementID) const override;

    // ---- The statements and their readings, apart for recorded results ----

    static const QString& sessionsQuery();
    static QString lockWaitQuery(int32_t sessionID);
    static QString killStatement(int32_t sessionID);
    static const QString& locksQuery();
    static QString statementsQuery(ServerStats::StatementOrder order, int limit);
    static QList<StatementStats> statementRows(const PGStatementResult& result);
    static const QString& tableStatsQuery();

    static QList<BackendActivity> sessionRows(const PGStatementResult& result);
    static QList<LockInfo> lockRows(const PGStatementResult& result,
                                    const QList<BackendActivity>& sessions);
    static QList<TableStats> tableRows(const PGStatementResult& result, const QDateTime& now);

private:
    QCoro::Task<QList<BackendActivity>> sessionList(MonitorRunner run) const;
};

} // namespace velto
