#pragma once

// The MySQL and MariaDB side of the server monitors: threads with their transactions and
// lock waits, locks, table sizes and I/O, and statement digests. Each read uses only
// what the account may read (Access); a statement the account is refused switches its
// flag off for later reads. Statements inline only numbers and fixed texts.

#include "VeltoCore/monitor/ServerMonitor.h"

#include <QHash>
#include <QSet>

namespace velto {

class MySQLMonitor final : public ServerMonitor {
public:
    explicit MySQLMonitor(bool isMariaDB);

    Capabilities capabilities() const override;
    /// The threads in session order: blocked, active, then longest transaction first.
    QCoro::Task<Sessions> sessions(Access& access, MonitorRunner run) const override;
    /// "KILL QUERY id" to stop the statement, "KILL id" to close the connection.
    Interrupt interrupt(const BackendActivity& row, bool terminate) const override;
    QCoro::Task<std::optional<LockWait>> lockWait(int32_t pid, MonitorRunner run) const override;
    QCoro::Task<QList<LockInfo>> locks(Access& access, MonitorRunner run) const override;
    /// The 2000 largest base tables of the user schemas.
    QCoro::Task<QList<TableStats>> tableStats(Access& access, MonitorRunner run) const override;
    /// "ANALYZE TABLE t;" and "OPTIMIZE TABLE t;".
    QString maintenance(const TableStats& table) const override;
    QCoro::Task<std::optional<QList<StatementStats>>>
    statements(ServerStats::StatementOrder order, int limit,
               std::optional<ServerStats::StatementsAvailability>& probed,
               MonitorRunner run) const override;
    std::optional<QString>
    resetStatement(const ServerStats::StatementsAvailability& availability) const override;

    /// Waiter id to the distinct ids it waits for; reads nothing once lockWaits is off and
    /// never throws. `access` must outlive the call.
    QCoro::Task<QHash<int32_t, QList<int32_t>>> blockedBy(Access& access, MonitorRunner run) const;

    // ---- The statements and their readings, apart for recorded results ----

    /// PROCESSLIST command values of the server's own threads.
    static const QSet<QString>& backgroundCommands();

    static QString sessionsQuery(bool isMariaDB, bool transactions);
    static QString lockWaitsQuery(bool isMariaDB);
    static QString killStatement(int32_t id, bool terminate);
    static QString locksQuery(bool isMariaDB);
    static const QString& tableSizesQuery();
    static const QString& tableIOQuery();
    /// "SELECT @@performance_schema".
    static const QString& performanceSchemaQuery();
    /// Installed in "performance_schema" when the probe's first cell is exactly "1".
    static ServerStats::StatementsAvailability availability(const PGStatementResult& result);
    static QString statementsQuery(ServerStats::StatementOrder order, int limit);
    static QList<StatementStats> statementRows(const PGStatementResult& result);
    /// Empties the digest summary for every user of the server.
    static const QString& resetQuery();

    static QList<BackendActivity> sessionRows(const PGStatementResult& result, bool isMariaDB,
                                              const QHash<int32_t, QList<int32_t>>& blockedBy);
    static QHash<int32_t, QList<int32_t>> blockedByMap(const PGStatementResult& result);
    static QList<LockInfo> lockRows(const PGStatementResult& result,
                                    const QList<BackendActivity>& sessions);
    /// Sizes rows with the I/O counters of the I/O result (none when not read).
    static QList<TableStats> tableRows(const PGStatementResult& sizes, const PGStatementResult* io);
    /// The order of the MySQL and SQL Server session lists (stable).
    static void sortSessions(QList<BackendActivity>& rows);

private:
    QCoro::Task<QList<BackendActivity>> threads(Access& access, MonitorRunner run) const;

    bool m_isMariaDB;
};

} // namespace velto
