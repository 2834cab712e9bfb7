/*
 * Supplies the server monitor for SQL Server: fixed or assembled T-SQL over the sys.dm_* views,
 * and readers that turn the rows into the monitor's shared types. Query and reader are tied
 * together by column position alone, so a change to a SELECT list must be made in its reader too.
 * The coroutines run a query through the MonitorRunner they are given and hand the result to the
 * reader. The session list feeds more than its own view: locks and lockWait use it to describe who
 * holds or blocks.
 */
#include "VeltoCore/monitor/MSSQLMonitor.h"

#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/catalog/StableOID.h"
#include "VeltoCore/monitor/MonitorCells.h"
#include "VeltoCore/monitor/MySQLMonitor.h"
#include "sql/SQLQuote.h"

#include <QDateTime>
#include <QHash>

#include <limits>

namespace velto {

namespace C = MonitorCells;

namespace {

// Ends with a space because statements() puts it directly in front of the server's own message.
const QString kPlanCachePermission = QStringLiteral(
    "Reading the plan cache needs VIEW SERVER STATE (VIEW SERVER PERFORMANCE STATE from SQL "
    "Server 2022, VIEW DATABASE STATE on Azure SQL Database). ");

} // namespace

// The facts are filled in once, on the first call, and copied out afterwards. Several of them
// describe what the row readers here put into shared fields, so the two must agree.
ServerMonitor::Capabilities MSSQLMonitor::capabilities() const {
    static const Capabilities facts = [] {
        Capabilities c;
        c.locks = true;
        c.tables = true;
        c.statements = true;
        c.idTitle = QStringLiteral("Session ID");
        c.waitTitle = QStringLiteral("Wait");
        c.endSubject = QStringLiteral("session");
        c.lockShowsType = true;
        c.routineLocksTitle = QStringLiteral("Routine locks");
        c.routineLocksHelp =
            QStringLiteral("Also list the shared lock every session holds on its database, and "
                           "the intention and schema stability locks statements take");
        c.freeTitle = QStringLiteral("Unused");
        c.freeHelp = QStringLiteral("Reserved but unused: rebuilding the indexes gives it back");
        // The table queries take writes from the index usage view, which starts empty after a
        // restart; hence the wording.
        c.changedNeverHelp = QStringLiteral("Not changed since the server started (SQL Server "
                                            "forgets earlier changes when it restarts)");
        c.scannedHelp = QStringLiteral("Large tables read mostly by scans rather than seeks: "
                                       "their queries may lack an index");
        c.indexReadsWord = QStringLiteral("seeks and lookups");
        c.fullReadsWord = QStringLiteral("scans");
        c.maintenanceTitle = QStringLiteral("Update Statistics and Rebuild in a Query Tab…");
        // Goes with statementRows, which derives its read counts from logical and physical page
        // reads.
        c.statementReads = StatementReads::pageReads;
        // Goes with statementRows, which puts the database name into the user field.
        c.statementsByDatabase = true;
        c.statementsScope = QStringLiteral("the server’s");
        c.noStatementsText =
            QStringLiteral("The plan cache is empty: SQL Server empties it when it restarts.");
        // Goes with planQuery, which looks a plan up by the statement's id.
        c.cachedPlans = true;
        return c;
    }();
    return facts;
}

// The flag is ignored because KILL ends the whole session; T-SQL has no way to cancel just another
// session's running statement.
ServerMonitor::Interrupt MSSQLMonitor::interrupt(const BackendActivity& row, bool) const {
    return {killStatement(row.pid), std::nullopt};
}

const QString& MSSQLMonitor::sessionsQuery() {
    static const QString text = QStringLiteral(
        "SELECT s.session_id, s.login_name, DB_NAME(COALESCE(r.database_id, s.database_id)), "
        "s.program_name,\n"
        "       COALESCE(c.client_net_address, s.host_name), s.status, r.status, r.wait_type, "
        "r.blocking_session_id,\n"
        "       DATEDIFF_BIG(millisecond, r.start_time, SYSDATETIME()) / 1000.0,\n"
        "       DATEDIFF_BIG(millisecond, at.transaction_begin_time, SYSDATETIME()) / 1000.0,\n"
        "       s.open_transaction_count, COALESCE(rt.text, ct.text), r.command\n"
        "FROM sys.dm_exec_sessions s\n"
        "LEFT JOIN sys.dm_exec_requests r ON r.session_id = s.session_id\n"
        "LEFT JOIN sys.dm_exec_connections c ON c.session_id = s.session_id AND "
        "c.parent_connection_id IS NULL\n"
        "OUTER APPLY (SELECT TOP (1) st.transaction_id FROM sys.dm_tran_session_transactions st\n"
        "             WHERE st.session_id = s.session_id) st\n"
        "LEFT JOIN sys.dm_tran_active_transactions at ON at.transaction_id = st.transaction_id\n"
        "OUTER APPLY sys.dm_exec_sql_text(r.sql_handle) rt\n"
        "OUTER APPLY sys.dm_exec_sql_text(c.most_recent_sql_handle) ct\n"
        "WHERE s.session_id <> @@SPID AND s.is_user_process = 1");
    return text;
}

// Gives no row when the session is not blocked. The table name is found through hobt_id, which
// fits key, page and row locks; for other resources it is normally NULL, and lockWait then uses a
// general phrase.
QString MSSQLMonitor::lockWaitQuery(int32_t sessionID) {
    return QStringLiteral(
               "SELECT r.blocking_session_id, r.wait_resource,\n"
               "       OBJECT_SCHEMA_NAME(p.object_id, l.resource_database_id) + '.' + "
               "OBJECT_NAME(p.object_id, l.resource_database_id)\n"
               "FROM sys.dm_exec_requests r\n"
               "OUTER APPLY (SELECT TOP (1) l.resource_associated_entity_id, "
               "l.resource_database_id, l.resource_type\n"
               "             FROM sys.dm_tran_locks l WHERE l.request_session_id = r.session_id "
               "AND l.request_status = 'WAIT') l\n"
               "LEFT JOIN sys.partitions p ON p.hobt_id = l.resource_associated_entity_id\n"
               "WHERE r.session_id = ") +
           QString::number(sessionID) + QStringLiteral(" AND r.blocking_session_id > 0");
}

// KILL accepts a literal number and no variable, so the id is written into the text; being an
// int32_t, it can add nothing but a number.
QString MSSQLMonitor::killStatement(int32_t sessionID) {
    return QStringLiteral("KILL ") + QString::number(sessionID);
}

// Equal locks are folded into one row with a count, so 500 key locks on one index come back as a
// single line. An OBJECT lock carries the object id itself, while key, page, row and hobt locks
// reach it through sys.partitions; TRY_CONVERT gives NULL instead of an error for a number too big
// for int. Sorting by granted puts the waiting locks (0) first, so they survive the cut at 2000.
// DB_ID() limits it to the current database, where the names can be resolved.
const QString& MSSQLMonitor::locksQuery() {
    static const QString text = QStringLiteral(
        "SELECT TOP (2000) spid, kind, lock_mode, granted, target, index_name, COUNT_BIG(*)\n"
        "FROM (\n"
        "  SELECT l.request_session_id AS spid, l.resource_type AS kind, l.request_mode AS "
        "lock_mode,\n"
        "         CASE WHEN l.request_status = 'GRANT' THEN 1 ELSE 0 END AS granted,\n"
        "         CASE WHEN l.resource_type = 'DATABASE' THEN DB_NAME()\n"
        "              WHEN o.id IS NOT NULL THEN OBJECT_SCHEMA_NAME(o.id) + '.' + "
        "OBJECT_NAME(o.id)\n"
        "              ELSE RTRIM(l.resource_description) END AS target,\n"
        "         COALESCE(i.name, '') AS index_name\n"
        "  FROM sys.dm_tran_locks l\n"
        "  LEFT JOIN sys.partitions p\n"
        "    ON l.resource_type IN ('KEY', 'PAGE', 'RID', 'HOBT') AND p.hobt_id = "
        "l.resource_associated_entity_id\n"
        "  LEFT JOIN sys.indexes i ON i.object_id = p.object_id AND i.index_id = p.index_id\n"
        "  CROSS APPLY (SELECT CASE WHEN l.resource_type = 'OBJECT' THEN TRY_CONVERT(int, "
        "l.resource_associated_entity_id)\n"
        "                           ELSE p.object_id END AS id) o\n"
        "  WHERE l.resource_database_id = DB_ID() AND l.request_session_id <> @@SPID\n"
        ") locks\n"
        "GROUP BY spid, kind, lock_mode, granted, target, index_name\n"
        "ORDER BY granted, spid");
    return text;
}

// First adds up the cached plans by query_hash and keeps the top rows, then looks up text and
// database for those alone. The share is worked out over all cached statements before TOP cuts the
// list, so the shares shown may add up to less than 1. NULLIF avoids dividing by zero.
QString MSSQLMonitor::statementsQuery(ServerStats::StatementOrder order, int limit) {
    QString column;
    // The sort column comes from this fixed set of names, so no outside text enters the ORDER BY.
    switch (order) {
    case ServerStats::StatementOrder::totalTime:
        column = QStringLiteral("total_ms");
        break;
    case ServerStats::StatementOrder::meanTime:
        column = QStringLiteral("mean_ms");
        break;
    case ServerStats::StatementOrder::calls:
        column = QStringLiteral("calls");
        break;
    }
    // Elapsed times are in microseconds, so dividing by 1000.0 gives milliseconds. Statement
    // offsets count bytes of two-byte text and -1 means the end of the batch: start 20 and end 58
    // give 20 characters from character 11. The hash is written as 0x and 16 digits, the form
    // planQuery accepts. OUTER APPLY keeps the totals when the text is gone, and the sort is
    // repeated at the end because a join does not keep the order of its input.
    return QStringLiteral(
               "WITH totals AS (\n"
               "  SELECT query_hash, SUM(execution_count) AS calls, SUM(total_elapsed_time) / "
               "1000.0 AS total_ms,\n"
               "         SUM(total_elapsed_time) / 1000.0 / NULLIF(SUM(execution_count), 0) AS "
               "mean_ms,\n"
               "         SUM(total_rows) AS row_count, SUM(total_logical_reads) AS "
               "logical_reads,\n"
               "         SUM(total_physical_reads) AS physical_reads,\n"
               "         COALESCE(SUM(total_elapsed_time) * 1.0 / "
               "NULLIF(SUM(SUM(total_elapsed_time)) OVER (), 0), 0) AS share\n"
               "  FROM sys.dm_exec_query_stats\n"
               "  GROUP BY query_hash\n"
               "), top_queries AS (\n"
               "  SELECT TOP (") +
           QString::number(limit) + QStringLiteral(") * FROM totals ORDER BY ") + column +
           QStringLiteral(
               " DESC\n)\n"
               "SELECT CONVERT(varchar(18), t.query_hash, 1), latest.text, t.calls, t.total_ms, "
               "t.mean_ms, t.row_count,\n"
               "       t.logical_reads, t.physical_reads, COALESCE(DB_NAME(latest.dbid), ''), "
               "t.share\n"
               "FROM top_queries t\n"
               "OUTER APPLY (\n"
               "  SELECT TOP (1)\n"
               "         SUBSTRING(st.text, qs.statement_start_offset / 2 + 1,\n"
               "                   (CASE qs.statement_end_offset WHEN -1 THEN DATALENGTH(st.text) "
               "ELSE qs.statement_end_offset END\n"
               "                    - qs.statement_start_offset) / 2 + 1) AS text,\n"
               "         (SELECT CONVERT(int, pa.value) FROM "
               "sys.dm_exec_plan_attributes(qs.plan_handle) pa\n"
               "          WHERE pa.attribute = N'dbid') AS dbid\n"
               "  FROM sys.dm_exec_query_stats qs\n"
               "  CROSS APPLY sys.dm_exec_sql_text(qs.sql_handle) st\n"
               "  WHERE qs.query_hash = t.query_hash\n"
               "  ORDER BY qs.last_execution_time DESC\n"
               ") latest\n"
               "ORDER BY t.") +
           column + QStringLiteral(" DESC");
}

// Reads the columns of statementsQuery by position. A NULL count becomes 0, so one incomplete row
// does not lose the list.
QList<StatementStats> MSSQLMonitor::statementRows(const PGStatementResult& result) {
    QList<StatementStats> list;
    for (int64_t row = 0; row < result.rowCount; ++row) {
        StatementStats s;
        // A row without a hash takes its row number as id, which keeps it distinct; planQuery
        // refuses such an id because it lacks the 0x.
        s.id = CellReaders::value(result, row, 0).value_or(QString::number(row));
        s.query = C::text(result, row, 1).trimmed();
        s.calls = C::count(result, row, 2).value_or(0);
        s.totalTime = C::doubleValue(result, row, 3);
        s.meanTime = C::doubleValue(result, row, 4);
        s.rows = C::count(result, row, 5).value_or(0);
        const int64_t logical = C::count(result, row, 6).value_or(0);
        const int64_t physical = C::count(result, row, 7).value_or(0);
        // Logical reads count pages found in memory and pages fetched from disk, so the hits are
        // the remainder: 100 logical and 30 physical give 30 read and 70 hit. Read-ahead can push
        // physical above logical; the minimum then keeps the hits at 0 instead of below it.
        s.sharedRead = std::min(logical, physical);
        s.sharedHit = logical - s.sharedRead;
        // This column holds a database name; the statementsByDatabase fact announces that.
        s.user = C::text(result, row, 8);
        s.share = C::doubleValue(result, row, 9);
        list.append(std::move(s));
    }
    return list;
}

// Returns a query only for an id made of 0x and hexadecimal digits. The id is joined into the SQL
// unquoted, so this check must stay in front of it.
std::optional<QString> MSSQLMonitor::planQuery(const QString& statementID) const {
    // Fewer than three characters would let a bare 0x through.
    if (statementID.size() < 3 || !statementID.startsWith(QStringLiteral("0x"))) {
        return std::nullopt;
    }
    for (qsizetype i = 2; i < statementID.size(); ++i) {
        const QChar c = statementID[i];
        const bool hex =
            (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex) {
            return std::nullopt;
        }
    }
    // The offsets narrow the plan to this statement out of its batch. Entries without a plan are
    // filtered before TOP (1) applies, so an older entry that has one can still answer. The
    // leading comment is part of the text the user sees.
    return QStringLiteral("-- The plan SQL Server has cached for this statement: estimated rows "
                          "and costs, nothing measured.\n"
                          "SELECT TOP (1) plans.query_plan\n"
                          "FROM sys.dm_exec_query_stats qs\n"
                          "CROSS APPLY sys.dm_exec_text_query_plan(qs.plan_handle, "
                          "qs.statement_start_offset, qs.statement_end_offset) plans\n"
                          "WHERE qs.query_hash = ") +
           statementID +
           QStringLiteral(
               " AND plans.query_plan IS NOT NULL\nORDER BY qs.last_execution_time DESC");
}

// Pages are 8 KB, hence 8192. Index id 0 is a heap and 1 the clustered index, the places where the
// rows themselves live; counting rows there alone keeps a table of 1000 rows with three more
// indexes at 1000 and not 4000. Usage figures come from subqueries, because joining them would
// multiply the page sums. The last write is returned as an age in seconds, so the server's time
// zone does not matter.
const QString& MSSQLMonitor::tableStatsQuery() {
    static const QString text = QStringLiteral(
        "SELECT s.name, t.name, SUM(ps.reserved_page_count) * 8192,\n"
        "       SUM(CASE WHEN ps.index_id > 1 THEN ps.reserved_page_count ELSE 0 END) * 8192,\n"
        "       SUM(CASE WHEN ps.index_id IN (0, 1) THEN ps.row_count ELSE 0 END),\n"
        "       SUM(ps.reserved_page_count - ps.used_page_count) * 8192,\n"
        "       (SELECT SUM(us.user_scans) FROM sys.dm_db_index_usage_stats us\n"
        "        WHERE us.database_id = DB_ID() AND us.object_id = t.object_id),\n"
        "       (SELECT SUM(us.user_seeks + us.user_lookups) FROM sys.dm_db_index_usage_stats us\n"
        "        WHERE us.database_id = DB_ID() AND us.object_id = t.object_id),\n"
        "       (SELECT SUM(os.leaf_insert_count) FROM sys.dm_db_index_operational_stats(DB_ID(), "
        "t.object_id, NULL, NULL) os\n"
        "        WHERE os.index_id IN (0, 1)),\n"
        "       (SELECT SUM(os.leaf_update_count) FROM sys.dm_db_index_operational_stats(DB_ID(), "
        "t.object_id, NULL, NULL) os\n"
        "        WHERE os.index_id IN (0, 1)),\n"
        "       (SELECT SUM(os.leaf_delete_count) FROM sys.dm_db_index_operational_stats(DB_ID(), "
        "t.object_id, NULL, NULL) os\n"
        "        WHERE os.index_id IN (0, 1)),\n"
        "       (SELECT DATEDIFF_BIG(second, MAX(us.last_user_update), GETDATE()) FROM "
        "sys.dm_db_index_usage_stats us\n"
        "        WHERE us.database_id = DB_ID() AND us.object_id = t.object_id)\n"
        "FROM sys.dm_db_partition_stats ps\n"
        "JOIN sys.tables t ON t.object_id = ps.object_id AND t.is_ms_shipped = 0\n"
        "JOIN sys.schemas s ON s.schema_id = t.schema_id\n"
        "GROUP BY s.name, t.name, t.object_id");
    return text;
}

// Translates a session into the state words active, idle in transaction and idle, then sorts the
// list in the order shared with the MySQL monitor.
QList<BackendActivity> MSSQLMonitor::sessionRows(const PGStatementResult& result) {
    QList<BackendActivity> rows;
    for (int64_t row = 0; row < result.rowCount; ++row) {
        BackendActivity b;
        b.pid = C::pid(result, row, 0);
        b.user = C::text(result, row, 1);
        b.database = C::text(result, row, 2);
        b.application = C::text(result, row, 3);
        b.client = C::text(result, row, 4);
        // Column 6 is the request's status, and the left join leaves it NULL for a session that is
        // running nothing.
        const bool hasRequest = CellReaders::value(result, row, 6).has_value();
        const std::optional<int64_t> openTransactions = C::count(result, row, 11);
        const bool inTransaction = openTransactions && *openTransactions >= 1;
        if (hasRequest) {
            b.state = QStringLiteral("active");
        } else {
            b.state =
                inTransaction ? QStringLiteral("idle in transaction") : QStringLiteral("idle");
        }
        const bool active = hasRequest;
        // The wait and the running time belong to a request, so an idle session leaves both unset.
        if (active) {
            b.waitEvent = C::text(result, row, 7);
            b.queryDuration = C::number(result, row, 9);
        }
        b.backendType = QStringLiteral("client backend");
        b.query = C::text(result, row, 12).trimmed();
        // Without an open transaction the duration stays unset, even if the query returned a start
        // time.
        if (inTransaction) {
            b.transactionDuration = C::number(result, row, 10);
        }
        const std::optional<int64_t> blocker = C::count(result, row, 8);
        // 0 means not blocked, and SQL Server uses negative numbers for special blockers that are
        // no session; neither is listed.
        if (blocker && *blocker >= 1) {
            b.blockedBy = {C::clampPid(*blocker)};
        }
        rows.append(std::move(b));
    }
    MySQLMonitor::sortSessions(rows);
    return rows;
}

// Needs the session list read beforehand: the lock rows carry only a session id, and user,
// application, state and query are filled in from the matching session.
QList<LockInfo> MSSQLMonitor::lockRows(const PGStatementResult& result,
                                       const QList<BackendActivity>& sessions) {
    QHash<int32_t, BackendActivity> sessionOf;
    for (const BackendActivity& s : sessions) {
        // The first row wins when a session id appears more than once, as it does with several
        // requests at a time.
        if (!sessionOf.contains(s.pid)) {
            sessionOf.insert(s.pid, s);
        }
    }
    QList<LockInfo> rows;
    for (int64_t row = 0; row < result.rowCount; ++row) {
        LockInfo l;
        const std::optional<int64_t> spid = C::count(result, row, 0);
        // A missing or negative id, such as that of an orphaned distributed transaction, becomes
        // 0.
        l.pid = spid && *spid >= 1 ? C::clampPid(*spid) : 0;
        l.lockType = C::text(result, row, 1).toLower();
        l.mode = C::text(result, row, 2);
        // Compares an optional with text, so a NULL cell counts as not granted.
        l.granted = CellReaders::value(result, row, 3) == QStringLiteral("1");
        l.target = C::text(result, row, 4);
        const QString index = C::text(result, row, 5);
        const bool rowLevel = l.lockType == u"key" || l.lockType == u"page" ||
                              l.lockType == u"rid" || l.lockType == u"hobt";
        // Only locks inside an index gain its name, giving for example "dbo.Orders · PK_Orders".
        if (!index.isEmpty() && rowLevel) {
            l.target += QStringLiteral(" · ") + index;
        }
        const int64_t count = C::count(result, row, 6).value_or(1);
        // A single lock shows no number. Twelve key locks add " · 12 rows", page locks say pages,
        // and other kinds say locks.
        if (count > 1) {
            QString unit = QStringLiteral("locks");
            if (l.lockType == u"key" || l.lockType == u"rid") {
                unit = QStringLiteral("rows");
            } else if (l.lockType == u"page") {
                unit = QStringLiteral("pages");
            }
            l.target += QStringLiteral(" · ") + QString::number(count) + QLatin1Char(' ') + unit;
        }
        // The session may have ended between the two queries, or may be a system one that the
        // session list leaves out; its lock is still listed, without those details.
        if (const auto it = sessionOf.constFind(l.pid); it != sessionOf.constEnd()) {
            l.user = it->user;
            l.application = it->application;
            l.state = it->state;
            l.query = it->query;
            // Only a waiting lock gets a blocker and a waiting time, and that time is how long the
            // whole request has been running.
            if (!l.granted) {
                l.waiting = it->queryDuration;
                l.blockedBy = it->blockedBy;
            }
        }
        rows.append(std::move(l));
    }
    return rows;
}

// Takes the current time as an argument because the query reports the last write as an age; the
// sizes stay unset when a cell is empty, while counters become 0.
QList<TableStats> MSSQLMonitor::tableRows(const PGStatementResult& result, const QDateTime& now) {
    QList<TableStats> rows;
    for (int64_t row = 0; row < result.rowCount; ++row) {
        TableStats t;
        t.schema = C::text(result, row, 0);
        t.name = C::text(result, row, 1);
        // Derived from the lower-cased "schema.name", so a table keeps its id from one refresh to
        // the next. Names that differ only in case share one.
        t.oid = stableOID((t.schema + QLatin1Char('.') + t.name).toLower());
        t.totalBytes = C::count(result, row, 2);
        t.indexBytes = C::count(result, row, 3);
        t.freeBytes = C::count(result, row, 5);
        t.liveRows = C::count(result, row, 4).value_or(0);
        t.sequentialScans = C::count(result, row, 6).value_or(0);
        // Every scan counts as reading the whole table; a product past 64 bits is clamped.
        if (t.liveRows != 0 && t.sequentialScans > std::numeric_limits<int64_t>::max() /
                                                       std::max<int64_t>(t.liveRows, 1)) {
            // Dividing the largest value by the row count tests for overflow without causing it;
            // an overflowing signed product would be undefined behaviour.
            t.rowsReadSequentially = std::numeric_limits<int64_t>::max();
        } else {
            // For example, 12 scans of a table with 1000 rows count as 12,000 rows read.
            t.rowsReadSequentially = t.sequentialScans * t.liveRows;
        }
        t.indexScans = C::count(result, row, 7).value_or(0);
        t.inserts = C::count(result, row, 8).value_or(0);
        t.updates = C::count(result, row, 9).value_or(0);
        t.deletes = C::count(result, row, 10).value_or(0);
        // NULL means no write has been recorded, and lastWrite stays unset. An age of 90 seconds
        // gives a time 90,000 ms before now.
        if (const std::optional<double> seconds = C::number(result, row, 11)) {
            t.lastWrite = now.addMSecs(-qint64(*seconds * 1000.0));
        }
        rows.append(std::move(t));
    }
    return rows;
}

// Shared by sessions, locks and lockWait, so they describe a session in the same way.
QCoro::Task<QList<BackendActivity>> MSSQLMonitor::sessionList(MonitorRunner run) const {
    const PGStatementResult result = co_await run(sessionsQuery());
    co_return sessionRows(result);
}

// Answers what a session is waiting for, or nothing when it is not waiting or that cannot be read.
// Errors do not leave this method: a failed first query gives no answer, and a failed session list
// gives a blocker known by its id alone.
QCoro::Task<std::optional<LockWait>> MSSQLMonitor::lockWait(int32_t sessionID,
                                                            MonitorRunner run) const {
    PGStatementResult result;
    try {
        result = co_await run(lockWaitQuery(sessionID));
    } catch (...) {
        co_return std::nullopt;
    }
    // No row means that the session is not blocked, or that the wait ended before the query ran.
    if (result.rowCount == 0) {
        co_return std::nullopt;
    }
    const std::optional<int64_t> blockerID = C::count(result, 0, 0);
    if (!blockerID) {
        co_return std::nullopt;
    }
    LockWait::Blocker blocker;
    blocker.pid = C::clampPid(*blockerID);
    QList<BackendActivity> list;
    try {
        list = co_await sessionList(run);
    } catch (...) {
    }
    // If the blocker is not in the list, its id is still reported and the other fields stay unset.
    for (const BackendActivity& s : list) {
        if (s.pid == blocker.pid) {
            blocker.user = s.user;
            blocker.application = s.application;
            blocker.state = s.state;
            blocker.query = s.query;
            blocker.transactionSeconds = s.transactionDuration;
            break;
        }
    }
    LockWait wait;
    // The name is NULL when the resource could not be traced to a table.
    wait.target = CellReaders::value(result, 0, 2)
                      .value_or(QStringLiteral("something another session holds"));
    wait.blockers = {blocker};
    co_return wait;
}

QCoro::Task<ServerMonitor::Sessions> MSSQLMonitor::sessions(Access&, MonitorRunner run) const {
    // Named, not read inside the braces: g++ 12 can destroy such a temporary twice when the
    // read throws.
    QList<BackendActivity> rows = co_await sessionList(run);
    co_return Sessions{std::move(rows), {}};
}

QCoro::Task<QList<LockInfo>> MSSQLMonitor::locks(Access&, MonitorRunner run) const {
    // Sessions are read before locks, in two separate queries and not one snapshot, so lockRows
    // must cope with a lock whose session is not in this list.
    const QList<BackendActivity> list = co_await sessionList(run);
    const PGStatementResult result = co_await run(locksQuery());
    co_return lockRows(result, list);
}

QCoro::Task<QList<TableStats>> MSSQLMonitor::tableStats(Access&, MonitorRunner run) const {
    const PGStatementResult result = co_await run(tableStatsQuery());
    // The clock is read after the result has arrived and in UTC, as the point from which the ages
    // are counted back.
    co_return tableRows(result, QDateTime::currentDateTimeUtc());
}

// Only builds the text and runs nothing. The name is quoted by SQL Server's rules and used in both
// statements.
QString MSSQLMonitor::maintenance(const TableStats& table) const {
    const QString q = SQLQuote::qualifiedName(table.schema, table.name, SQLDialect::mssql);
    return QStringLiteral("UPDATE STATISTICS ") + q + QStringLiteral(";\nALTER INDEX ALL ON ") + q +
           QStringLiteral(" REBUILD;");
}

QCoro::Task<std::optional<QList<StatementStats>>>
MSSQLMonitor::statements(ServerStats::StatementOrder order, int limit,
                         std::optional<ServerStats::StatementsAvailability>& probed,
                         MonitorRunner run) const {
    // The source is a set of built-in views, so there is nothing to probe for. It is set before
    // the query runs, and the caller therefore has it even when the query throws.
    probed = ServerStats::Installed{QStringLiteral("sys")};
    const QString sql = statementsQuery(order, limit);
    try {
        const PGStatementResult result = co_await run(sql);
        co_return statementRows(result);
    } catch (PGError& error) {
        // 42501 is the SQLSTATE for a missing privilege. The error is caught by reference, so the
        // bare throw passes on the same object with the explanation in front; other errors go on
        // unchanged.
        if (error.sqlState == u"42501") {
            error.message = kPlanCachePermission + error.message;
        }
        throw;
    }
}

} // namespace velto
