#pragma once

// The SQL Server side of the server monitors, over the dynamic management views: user
// sessions, what one session waits for, the current database's locks, plan-cache
// statement statistics with one statement's cached plan, table sizes and usage, and KILL.
// Statements inline only numbers, fixed column names and a checked hex statement id.

#include "VeltoCore/monitor/MonitorRows.h"
#include "VeltoCore/monitor/MonitorRunner.h"

namespace velto::MSSQLMonitor {

const QString& sessionsQuery();
QString lockWaitQuery(int32_t sessionID);
/// "KILL " and the id; SQL Server has no statement that stops only the running request.
QString killStatement(int32_t sessionID);
const QString& locksQuery();
QString statementsQuery(ServerStats::StatementOrder order, int limit);
QList<StatementStats> statements(const PGStatementResult& result);
/// The cached plan statement; none unless the id is "0x" and hexadecimal digits.
std::optional<QString> planQuery(const QString& statementID);
const QString& tableStatsQuery();

/// Blocked first, then active, then longest transaction; throws the query's error.
QCoro::Task<QList<BackendActivity>> sessions(MonitorRunner run);
/// None when the session waits for nobody; never throws.
QCoro::Task<std::optional<LockWait>> lockWait(int32_t sessionID, MonitorRunner run);
QCoro::Task<QList<LockInfo>> locks(MonitorRunner run);
QCoro::Task<QList<TableStats>> tableStats(MonitorRunner run);

/// The readings, apart for recorded results.
QList<BackendActivity> sessionRows(const PGStatementResult& result);
QList<LockInfo> lockRows(const PGStatementResult& result, const QList<BackendActivity>& sessions);
QList<TableStats> tableRows(const PGStatementResult& result, const QDateTime& now);

} // namespace velto::MSSQLMonitor
