#pragma once

// The MySQL and MariaDB side of the server monitors: threads with their transactions and
// lock waits, locks, table sizes and I/O, and statement digests. Each read uses only
// what the account may read (Access); a statement the account is refused switches its
// flag off for later reads. Statements inline only numbers and fixed texts.

#include "VeltoCore/monitor/MonitorRows.h"
#include "VeltoCore/monitor/MonitorRunner.h"

#include <QHash>
#include <QSet>

namespace velto::MySQLMonitor {

/// What the account may read; a flag once off stays off.
struct Access {
    bool transactions = true; ///< joins INNODB_TRX (needs PROCESS)
    bool lockWaits = true;    ///< the waiter/blocker pairs
    bool tableIO = true;      ///< performance_schema table I/O
    bool operator==(const Access&) const = default;
};

/// PROCESSLIST command values of the server's own threads.
const QSet<QString>& backgroundCommands();

QString sessionsQuery(bool isMariaDB, bool transactions);
QString lockWaitsQuery(bool isMariaDB);
/// "KILL QUERY id" to stop the statement, "KILL id" to close the connection.
QString killStatement(int32_t id, bool terminate);
QString locksQuery(bool isMariaDB);
const QString& tableSizesQuery();
const QString& tableIOQuery();
/// "SELECT @@performance_schema".
const QString& performanceSchemaQuery();
/// Installed in "performance_schema" when the probe's first cell is exactly "1".
ServerStats::StatementsAvailability availability(const PGStatementResult& result);
QString statementsQuery(ServerStats::StatementOrder order, int limit);
QList<StatementStats> statements(const PGStatementResult& result);
/// Empties the digest summary for every user of the server.
const QString& resetStatement();

/// Waiter id to the distinct ids it waits for; reads nothing once lockWaits is off and
/// never throws. `access` must outlive the call.
QCoro::Task<QHash<int32_t, QList<int32_t>>> blockedBy(bool isMariaDB, Access& access,
                                                      MonitorRunner run);
/// The threads in session order: blocked, active, then longest transaction first.
QCoro::Task<QList<BackendActivity>> sessions(bool isMariaDB, Access& access, MonitorRunner run);
/// Waiting locks first, then by pid.
QCoro::Task<QList<LockInfo>> locks(bool isMariaDB, Access& access, MonitorRunner run);
/// What one session waits for; none when it waits for nobody. Never throws.
QCoro::Task<std::optional<LockWait>> lockWait(int32_t pid, bool isMariaDB, MonitorRunner run);
/// The 2000 largest base tables of the user schemas.
QCoro::Task<QList<TableStats>> tableStats(Access& access, MonitorRunner run);

/// The steps of the reads, apart for recorded results.
QList<BackendActivity> sessionRows(const PGStatementResult& result, bool isMariaDB,
                                   const QHash<int32_t, QList<int32_t>>& blockedBy);
QHash<int32_t, QList<int32_t>> blockedByMap(const PGStatementResult& result);
QList<LockInfo> lockRows(const PGStatementResult& result, const QList<BackendActivity>& sessions);
/// Sizes rows with the I/O counters of the I/O result (none when not read).
QList<TableStats> tableRows(const PGStatementResult& sizes, const PGStatementResult* io);
/// The order of the MySQL and SQL Server session lists (stable).
void sortSessions(QList<BackendActivity>& rows);

} // namespace velto::MySQLMonitor
