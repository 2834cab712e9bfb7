#pragma once

// The PostgreSQL session list: one statement over pg_stat_activity, its reading into
// BackendActivity rows, and the two statements that cancel or end a backend.

#include "VeltoCore/monitor/MonitorRows.h"

namespace velto::ServerActivity {

/// Every other server process, blocked first, then active, then by transaction start.
const QString& query();
/// One row per result row, in result order; never fails.
QList<BackendActivity> rows(const PGStatementResult& result);
/// "SELECT pg_cancel_backend($1::int)" or "SELECT pg_terminate_backend($1::int)".
QString actionStatement(bool terminate);
/// The failure text for a result whose first cell is "f"; none otherwise.
std::optional<QString> actionFailure(const PGStatementResult& result, int32_t pid, bool terminate);

} // namespace velto::ServerActivity
