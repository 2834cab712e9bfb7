/*
 * Reads sessions, locks, table statistics and pg_stat_statements from a PostgreSQL server, and
 * builds the statements that cancel a query or end a session. Joining, ranking and formatting
 * happen in the SQL, so the readers copy cells by position and must follow the order of the SELECT
 * lists. Each coroutine runs a query and passes the result to its reader. The statement list first
 * probes for the schema of the extension, which its query and the reset then use. Between calls
 * the object keeps only the server version, which picks column names and expressions in the lock
 * and statement queries.
 */
#include "VeltoCore/monitor/PGMonitor.h"

#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/catalog/OffMainThread.h"
#include "VeltoCore/monitor/MonitorCells.h"
#include "sql/SQLQuote.h"

#include <QCoroFuture>

namespace velto {

namespace C = MonitorCells;

// The version is one number, the major version times 10000 on current servers, so 140000 stands
// for 14; the comparisons below rely on that form.
PGMonitor::PGMonitor(int serverVersion) : m_serverVersion(serverVersion) {}

ServerMonitor::Capabilities PGMonitor::capabilities() const {
    // Built once and shared by all instances, as nothing in it depends on the server version.
    static const Capabilities facts = [] {
        Capabilities c;
        c.locks = true;
        c.tables = true;
        c.statements = true;
        c.healthCheck = true;
        c.idTitle = QStringLiteral("PID");
        c.waitTitle = QStringLiteral("Wait");
        c.cancelTitle = QStringLiteral("Cancel Query");
        c.endSubject = QStringLiteral("the session with PID");
        c.routineLocksTitle = QStringLiteral("Transaction locks");
        c.routineLocksHelp =
            QStringLiteral("Also list the lock every transaction holds on its own id");
        c.tracksVacuum = true;
        c.scannedHelp = QStringLiteral(
            "Large tables read mostly by sequential scans: their queries may lack an index");
        c.indexReadsWord = QStringLiteral("index scans");
        c.fullReadsWord = QStringLiteral("sequential");
        c.maintenanceTitle = QStringLiteral("Vacuum and Analyze in a Query Tab…");
        // Has to agree with statementRows, which fills shared block hits and reads and leaves
        // rowsExamined alone.
        c.statementReads = StatementReads::cacheHits;
        // statementsQuery keeps to the current database, hence the narrower scope.
        c.statementsScope = QStringLiteral("this database’s");
        c.resetHelp = QStringLiteral("Start the statistics over (pg_stat_statements_reset)");
        c.statisticsSource = QStringLiteral("pg_stat_statements");
        c.noStatementsText =
            QStringLiteral("Nothing has run in this database since the statistics were reset.");
        return c;
    }();
    return facts;
}

// Access isn't needed: pg_stat_activity answers every account and hides details of other users'
// sessions instead of refusing the read.
QCoro::Task<ServerMonitor::Sessions> PGMonitor::sessions(Access&, MonitorRunner run) const {
    const PGStatementResult result = co_await run(sessionsQuery());
    co_return Sessions{sessionRows(result), {}};
}

// True when the ORDER BY of sessionsQuery can't tell the two rows apart, so that their order may
// differ from one read to the next. A session with an open transaction never qualifies, as its
// start time ranks it.
bool PGMonitor::sameRank(const BackendActivity& a, const BackendActivity& b) const {
    // The statement's three keys; a state the server leaves out (a background process) is
    // NULL there, which sorts apart from both answers of "= 'active'".
    const auto active = [](const BackendActivity& r) {
        // The query turns a NULL state into an empty text, which is how it is recognised here: a
        // background process gives -1, an idle session 0 and an active one 1.
        return r.state.isEmpty() ? -1 : int(r.state == u"active");
    };
    return !a.transactionDuration && !b.transactionDuration && a.isBlocked() == b.isBlocked() &&
           active(a) == active(b);
}

ServerMonitor::Interrupt PGMonitor::interrupt(const BackendActivity& row, bool terminate) const {
    // The one form with a parameter: the pid never enters the statement text.
    return {actionStatement(terminate), QList<std::optional<QString>>{QString::number(row.pid)}};
}

// The server reports a signal it couldn't send as a false value and not as an error, so the result
// of a statement that ran well still has to be looked at.
std::optional<QString> PGMonitor::interruptFailure(const PGStatementResult& result,
                                                   const BackendActivity& row,
                                                   bool terminate) const {
    return actionFailure(result, row.pid, terminate);
}

// A failure gives the same answer as a wait that is already over, nullopt, so callers need no
// error handling for this detail.
QCoro::Task<std::optional<LockWait>> PGMonitor::lockWait(int32_t pid, MonitorRunner run) const {
    try {
        const PGStatementResult result = co_await run(lockWaitQuery(pid));
        co_return lockWaitFrom(result);
    } catch (...) {
    }
    co_return std::nullopt;
}

QCoro::Task<QList<LockInfo>> PGMonitor::locks(Access&, MonitorRunner run) const {
    const PGStatementResult result = co_await run(locksQuery(m_serverVersion));
    co_return lockRows(result);
}

QCoro::Task<QList<TableStats>> PGMonitor::tableStats(Access&, MonitorRunner run) const {
    // A lock taken between the catalog read and the size read: once more, at once.
    auto read = [run] { return run(tableStatsQuery()); };
    // read holds its own copy of run, so it can be called again for the second attempt.
    auto reading = retryingLockTimeout(std::move(read));
    PGStatementResult result = co_await std::move(reading);
    // A few hundred rows turn into TableStats in well under a frame; thousands take longer,
    // so those are turned beside the main thread.
    if (result.rowCount < 500) {
        co_return tableRows(result);
    }
    // The result moves into the closure, which owns it while the work runs elsewhere; it must not
    // be used below this point.
    QFuture<QList<TableStats>> turning =
        offMainThread([result = std::move(result)] { return tableRows(result); });
    // Suspends this coroutine without blocking its thread until the rows are ready.
    QList<TableStats> rows = co_await turning;
    co_return rows;
}

// One statement does both jobs: it clears dead rows and refreshes the planner's statistics, and
// VERBOSE has the server report what it did.
QString PGMonitor::maintenance(const TableStats& table) const {
    return QStringLiteral("VACUUM (ANALYZE, VERBOSE) ") + table.qualifiedName() + u';';
}

QCoro::Task<std::optional<QList<StatementStats>>>
PGMonitor::statements(ServerStats::StatementOrder order, int limit,
                      std::optional<ServerStats::StatementsAvailability>& probed,
                      MonitorRunner run) const {
    const PGStatementResult probe = co_await run(availabilityQuery());
    // Set before the statistics are read, so the caller learns the availability even if the result
    // is nullopt or the next statement throws.
    probed = availability(probe);
    // Points into probed, which must therefore stay unchanged until the schema has been used.
    const auto* installed = std::get_if<ServerStats::Installed>(&*probed);
    if (!installed) {
        co_return std::nullopt;
    }
    const QString sql = statementsQuery(installed->schema, m_serverVersion, order, limit);
    const PGStatementResult result = co_await run(sql);
    co_return statementRows(result);
}

std::optional<QString>
PGMonitor::resetStatement(const ServerStats::StatementsAvailability& availability) const {
    // The probed schema goes into the call because the extension may sit outside the search path.
    if (const auto* installed = std::get_if<ServerStats::Installed>(&availability)) {
        return resetQuery(installed->schema);
    }
    return std::nullopt;
}

// ---- Statements and readings ----

const QString& PGMonitor::sessionsQuery() {
    // Twelve columns in the order sessionRows reads them. A client_port of -1 marks a Unix socket
    // connection, which has no address to show. The query time is given for active sessions alone,
    // as query_start otherwise belongs to the statement that ran last. clock_timestamp() is the
    // time at the moment of the call, where now() would stay at the start of the monitor's
    // transaction. The blockers travel as a JSON array in text form.
    static const QString text = QStringLiteral(
        "SELECT a.pid, coalesce(a.usename, ''), coalesce(a.datname, ''), "
        "coalesce(a.application_name, ''),\n"
        "       coalesce(host(a.client_addr), CASE WHEN a.client_port = -1 THEN 'local socket' "
        "ELSE '' END),\n"
        "       coalesce(a.state, ''), coalesce(a.wait_event_type || ': ' || a.wait_event, ''), "
        "a.backend_type,\n"
        "       coalesce(a.query, ''),\n"
        "       CASE WHEN a.state = 'active' THEN extract(epoch FROM clock_timestamp() - "
        "a.query_start) END,\n"
        "       extract(epoch FROM clock_timestamp() - a.xact_start),\n"
        "       array_to_json(pg_blocking_pids(a.pid))::text\n"
        "FROM pg_stat_activity a\n"
        "WHERE a.pid <> pg_backend_pid()\n"
        "ORDER BY (cardinality(pg_blocking_pids(a.pid)) > 0) DESC, a.state = 'active' DESC, "
        "a.xact_start NULLS LAST");
    return text;
}

// Doesn't sort: the ORDER BY has ranked the rows already, and sameRank describes that order, so a
// change to one needs the other changed too.
QList<BackendActivity> PGMonitor::sessionRows(const PGStatementResult& result) {
    QList<BackendActivity> list;
    for (int64_t row = 0; row < result.rowCount; ++row) {
        BackendActivity b;
        b.pid = C::pid(result, row, 0);
        b.user = C::text(result, row, 1);
        b.database = C::text(result, row, 2);
        b.application = C::text(result, row, 3);
        b.client = C::text(result, row, 4);
        b.state = C::text(result, row, 5);
        b.waitEvent = C::text(result, row, 6);
        b.backendType = C::text(result, row, 7);
        b.query = C::text(result, row, 8);
        b.queryDuration = C::number(result, row, 9);
        b.transactionDuration = C::number(result, row, 10);
        // The cell reads [4711,4712] for a session with two blockers and [] for one that nothing
        // blocks.
        b.blockedBy = C::pids(result, row, 11);
        list.append(std::move(b));
    }
    return list;
}

// The cast gives the parameter its type, since interrupt sends the pid as text.
QString PGMonitor::actionStatement(bool terminate) {
    return terminate ? QStringLiteral("SELECT pg_terminate_backend($1::int)")
                     : QStringLiteral("SELECT pg_cancel_backend($1::int)");
}

std::optional<QString> PGMonitor::actionFailure(const PGStatementResult& result, int32_t pid,
                                                bool terminate) {
    // Only an f, PostgreSQL's text form of false, counts as a failure; a result without rows or
    // with another value passes as success.
    if (result.rowCount == 0 || CellReaders::value(result, 0, 0) != QStringLiteral("f")) {
        return std::nullopt;
    }
    const QString number = QString::number(pid);
    // For pid 42 without terminate the text begins: Couldn’t cancel PID 42’s query.
    return QStringLiteral("Couldn’t ") +
           (terminate ? QStringLiteral("end") : QStringLiteral("cancel")) +
           QStringLiteral(" PID ") + number + QStringLiteral("’s ") +
           (terminate ? QStringLiteral("session") : QStringLiteral("query")) +
           QStringLiteral(": the session has already ended, or PID ") + number +
           QStringLiteral(" is one of the server’s own processes.");
}

QString PGMonitor::locksQuery(int serverVersion) {
    // From 14 on, pg_locks has waitstart, and pg_describe_object returns NULL for an object that
    // is gone, which coalesce covers. Older servers get a NULL in the time column, so lockRows
    // reads the same shape from both.
    const bool modern = serverVersion >= 140000;
    // The target follows the lock type: a relation gives sales.orders, a tuple sales.orders row
    // (3,7) for page 3, item 7. Names come from this database's catalogs, so locks of other
    // databases are left out, while those tied to no database, such as transaction ids, stay. IS
    // DISTINCT FROM keeps locks without a pid, as prepared transactions hold them, where <> would
    // drop them; they show pid 0. Blockers are looked up for waiting locks alone, and those sort
    // first because false comes before true.
    return QStringLiteral(
               "SELECT coalesce(l.pid, 0), l.locktype, l.mode, l.granted,\n"
               "       CASE l.locktype\n"
               "         WHEN 'relation' THEN coalesce(quote_ident(n.nspname) || '.' || "
               "quote_ident(c.relname), l.relation::text)\n"
               "         WHEN 'tuple' THEN coalesce(quote_ident(n.nspname) || '.' || "
               "quote_ident(c.relname), l.relation::text)\n"
               "           || ' row (' || l.page || ',' || l.tuple || ')'\n"
               "         WHEN 'page' THEN coalesce(quote_ident(n.nspname) || '.' || "
               "quote_ident(c.relname), l.relation::text)\n"
               "           || ' page ' || l.page\n"
               "         WHEN 'extend' THEN coalesce(quote_ident(n.nspname) || '.' || "
               "quote_ident(c.relname), l.relation::text)\n"
               "           || ' (extending)'\n"
               "         WHEN 'transactionid' THEN 'transaction ' || l.transactionid\n"
               "         WHEN 'virtualxid' THEN 'virtual transaction ' || l.virtualxid\n"
               "         WHEN 'advisory' THEN 'advisory ' || l.classid || ',' || l.objid\n"
               "         WHEN 'object' THEN ") +
           (modern ? QStringLiteral("coalesce(pg_describe_object(l.classid, l.objid, l.objsubid), "
                                    "'object ' || l.objid)")
                   : QStringLiteral("l.classid::regclass || ' ' || l.objid")) +
           QStringLiteral("\n         ELSE l.locktype\n       END,\n       ") +
           (modern ? QStringLiteral("extract(epoch FROM clock_timestamp() - l.waitstart)")
                   : QStringLiteral("NULL::float8")) +
           QStringLiteral(
               ",\n       CASE WHEN NOT l.granted THEN "
               "array_to_json(pg_blocking_pids(l.pid))::text "
               "END,\n"
               "       coalesce(a.usename, ''), coalesce(a.application_name, ''), "
               "coalesce(a.state, ''), coalesce(a.query, '')\n"
               "FROM pg_locks l\n"
               "LEFT JOIN pg_class c ON c.oid = l.relation\n"
               "LEFT JOIN pg_namespace n ON n.oid = c.relnamespace\n"
               "LEFT JOIN pg_stat_activity a ON a.pid = l.pid\n"
               "WHERE l.pid IS DISTINCT FROM pg_backend_pid()\n"
               "  AND (l.database IS NULL OR l.database = (SELECT oid FROM pg_database WHERE "
               "datname = current_database()))\n"
               "ORDER BY l.granted, l.pid, l.locktype, 5");
}

QList<LockInfo> PGMonitor::lockRows(const PGStatementResult& result) {
    QList<LockInfo> list;
    for (int64_t row = 0; row < result.rowCount; ++row) {
        LockInfo l;
        l.pid = C::pid(result, row, 0);
        l.lockType = C::text(result, row, 1);
        l.mode = C::text(result, row, 2);
        l.granted = C::flag(result, row, 3);
        l.target = C::text(result, row, 4);
        // Empty for a granted lock, and for every lock on a server before 14.
        l.waiting = C::number(result, row, 5);
        l.blockedBy = C::pids(result, row, 6);
        l.user = C::text(result, row, 7);
        l.application = C::text(result, row, 8);
        l.state = C::text(result, row, 9);
        l.query = C::text(result, row, 10);
        list.append(std::move(l));
    }
    return list;
}

// Returns a row for each session that blocks pid; if nothing does, there are no rows, which
// lockWaitFrom takes as no wait.
QString PGMonitor::lockWaitQuery(int32_t pid) {
    const QString number = QString::number(pid);
    // The subquery describes what the waiting pid is after and not the blocker, so its text is the
    // same in each row. Waiting for a row changed by another transaction shows up as a lock on
    // that transaction's id, hence the words a row. DISTINCT names each target once, as in: a row,
    // sales.orders.
    return QStringLiteral(
               "SELECT b.pid, coalesce(b.usename, ''), coalesce(b.application_name, ''), "
               "coalesce(b.state, ''),\n"
               "       coalesce(b.query, ''), extract(epoch FROM clock_timestamp() - "
               "b.xact_start),\n"
               "       (SELECT string_agg(DISTINCT\n"
               "                 CASE WHEN l.locktype IN ('relation', 'tuple')\n"
               "                   THEN coalesce(quote_ident(n.nspname) || '.' || "
               "quote_ident(c.relname), "
               "l.relation::text)\n"
               "                 WHEN l.locktype = 'transactionid' THEN 'a row'\n"
               "                 ELSE l.locktype END, ', ')\n"
               "        FROM pg_locks l\n"
               "        LEFT JOIN pg_class c ON c.oid = l.relation\n"
               "        LEFT JOIN pg_namespace n ON n.oid = c.relnamespace\n"
               "        WHERE l.pid = ") +
           number +
           QStringLiteral("::int AND NOT l.granted)\n"
                          "FROM pg_stat_activity b\n"
                          "WHERE b.pid = ANY (pg_blocking_pids(") +
           number + QStringLiteral("::int))\nORDER BY b.xact_start NULLS LAST");
}

std::optional<LockWait> PGMonitor::lockWaitFrom(const PGStatementResult& result) {
    if (result.rowCount == 0) {
        return std::nullopt;
    }
    LockWait wait;
    // The first row is enough, as column 6 repeats. It is NULL if the subquery finds no ungranted
    // lock, for string_agg over no rows gives NULL.
    wait.target = CellReaders::value(result, 0, 6)
                      .value_or(QStringLiteral("something another session holds"));
    for (int64_t row = 0; row < result.rowCount; ++row) {
        LockWait::Blocker b;
        b.pid = C::pid(result, row, 0);
        b.user = C::text(result, row, 1);
        b.application = C::text(result, row, 2);
        b.state = C::text(result, row, 3);
        b.query = C::text(result, row, 4);
        b.transactionSeconds = C::number(result, row, 5);
        wait.blockers.append(std::move(b));
    }
    return wait;
}

// Wraps a size expression so that it gives NULL for a table under an exclusive lock. The size
// functions lock the relation themselves and would wait behind that lock, holding up the whole
// list for one table. The expression must use the alias s of tableStatsQuery.
QString PGMonitor::sizeUnlessLocked(const QString& expression) {
    // Doesn't test granted, so a queued exclusive request counts as well; later requests line up
    // behind it too. The '{}' matters when there are no such locks: array_agg then gives NULL, the
    // comparisons would turn NULL, and every size would be lost.
    static const QString locked = QStringLiteral(
        "coalesce((SELECT array_agg(l.relation) FROM pg_locks l\n"
        "          WHERE l.locktype = 'relation' AND l.mode = 'AccessExclusiveLock'\n"
        "            AND l.database = (SELECT oid FROM pg_database WHERE datname = "
        "current_database())), '{}')");
    // Checks the table, its indexes and its TOAST table, since the sizes cover all three. If only
    // index 102 of table 100 is locked, as by a REINDEX, the size of 100 is still left out.
    return QStringLiteral("CASE WHEN NOT (s.relid = ANY (") + locked +
           QStringLiteral(
               ")\n               OR EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = "
               "s.relid AND i.indexrelid = ANY (") +
           locked +
           QStringLiteral("))\n               OR (SELECT c.reltoastrelid FROM pg_class c WHERE "
                          "c.oid = s.relid) = ANY (") +
           locked + QStringLiteral("))\n     THEN ") + expression + QStringLiteral(" END");
}

const QString& PGMonitor::tableStatsQuery() {
    // ORDER BY 4 counts columns from one and so means the total size. Tables whose size was left
    // out go last, where the LIMIT cuts first; names settle ties. greatest ignores NULL, so the
    // vacuum and analyze times are the later of the manual and the automatic run, or the one there
    // is. idx_scan is NULL for a table without indexes, hence the coalesce.
    static const QString text =
        QStringLiteral("SELECT s.relid, s.schemaname, s.relname,\n       ") +
        sizeUnlessLocked(QStringLiteral("pg_total_relation_size(s.relid)")) +
        QStringLiteral(",\n       ") +
        sizeUnlessLocked(QStringLiteral("pg_indexes_size(s.relid)")) +
        QStringLiteral(",\n       s.n_live_tup, s.n_dead_tup, s.seq_scan, s.seq_tup_read, "
                       "coalesce(s.idx_scan, 0),\n"
                       "       s.n_tup_ins, s.n_tup_upd, s.n_tup_del,\n"
                       "       extract(epoch FROM greatest(s.last_vacuum, s.last_autovacuum)),\n"
                       "       extract(epoch FROM greatest(s.last_analyze, s.last_autoanalyze)),\n"
                       "       s.n_mod_since_analyze\n"
                       "FROM pg_stat_user_tables s\n"
                       "ORDER BY 4 DESC NULLS LAST, s.schemaname, s.relname\n"
                       "LIMIT 2000");
    return text;
}

// tableStats may run this away from the main thread, so it must work from its argument alone.
QList<TableStats> PGMonitor::tableRows(const PGStatementResult& result) {
    QList<TableStats> list;
    for (int64_t row = 0; row < result.rowCount; ++row) {
        TableStats t;
        t.oid = C::oid(result, row, 0);
        t.schema = C::text(result, row, 1);
        t.name = C::text(result, row, 2);
        // The sizes have no fallback to 0: the query sends NULL for a locked table, whose size is
        // unknown and not zero. The row counters below do fall back.
        t.totalBytes = C::count(result, row, 3);
        t.indexBytes = C::count(result, row, 4);
        t.liveRows = C::count(result, row, 5).value_or(0);
        t.deadRows = C::count(result, row, 6).value_or(0);
        t.sequentialScans = C::count(result, row, 7).value_or(0);
        t.rowsReadSequentially = C::count(result, row, 8).value_or(0);
        t.indexScans = C::count(result, row, 9).value_or(0);
        t.inserts = C::count(result, row, 10).value_or(0);
        t.updates = C::count(result, row, 11).value_or(0);
        t.deletes = C::count(result, row, 12).value_or(0);
        t.lastVacuum = C::time(result, row, 13);
        t.lastAnalyze = C::time(result, row, 14);
        t.modifiedSinceAnalyze = C::count(result, row, 15).value_or(0);
        list.append(std::move(t));
    }
    return list;
}

QString PGMonitor::statementsQuery(const QString& schema, int serverVersion,
                                   ServerStats::StatementOrder order, int limit) {
    // Version 13 separated planning from execution time and renamed the columns; the old names no
    // longer exist there, so the wrong pair would make the statement fail.
    const bool modern = serverVersion >= 130000;
    const QString t = modern ? QStringLiteral("s.total_exec_time") : QStringLiteral("s.total_time");
    const QString m = modern ? QStringLiteral("s.mean_exec_time") : QStringLiteral("s.mean_time");
    QString o;
    // The order is one of three fixed columns. Only the schema comes from outside, and it is
    // quoted as an identifier below.
    switch (order) {
    case ServerStats::StatementOrder::totalTime:
        o = t;
        break;
    case ServerStats::StatementOrder::meanTime:
        o = m;
        break;
    case ServerStats::StatementOrder::calls:
        o = QStringLiteral("s.calls");
        break;
    }
    // The id falls back to a hash of the text where the server gives no queryid. The share is
    // taken of the time of all this database's statements, before LIMIT cuts the list: 30 out of
    // 120 gives 0.25, and a total of 0 gives 0 through nullif and coalesce. The left join keeps
    // statements whose role has been dropped, with an empty user.
    return QStringLiteral("SELECT coalesce(s.queryid::text, md5(s.query)), s.query, s.calls, ") +
           t + QStringLiteral(", ") + m +
           QStringLiteral(", s.rows,\n       s.shared_blks_hit, s.shared_blks_read, "
                          "coalesce(r.rolname, ''),\n       coalesce(") +
           t + QStringLiteral(" / nullif(sum(") + t + QStringLiteral(") OVER (), 0), 0)\nFROM ") +
           SQLQuote::postgresIdentifier(schema) +
           QStringLiteral(".pg_stat_statements s\nLEFT JOIN pg_roles r ON r.oid = s.userid\n"
                          "WHERE s.dbid = (SELECT oid FROM pg_database WHERE datname = "
                          "current_database())\nORDER BY ") +
           o + QStringLiteral(" DESC\nLIMIT ") + QString::number(limit);
}

QList<StatementStats> PGMonitor::statementRows(const PGStatementResult& result) {
    QList<StatementStats> list;
    for (int64_t row = 0; row < result.rowCount; ++row) {
        StatementStats s;
        // Covers a row where both queryid and query text are NULL: the row number then serves as
        // its id within this result.
        s.id = CellReaders::value(result, row, 0).value_or(QString::number(row));
        s.query = C::text(result, row, 1);
        s.calls = C::count(result, row, 2).value_or(0);
        s.totalTime = C::doubleValue(result, row, 3);
        s.meanTime = C::doubleValue(result, row, 4);
        s.rows = C::count(result, row, 5).value_or(0);
        // Blocks found in the shared buffers; the next field counts those that had to be read in.
        s.sharedHit = C::count(result, row, 6).value_or(0);
        s.sharedRead = C::count(result, row, 7).value_or(0);
        s.user = C::text(result, row, 8);
        s.share = C::doubleValue(result, row, 9);
        list.append(std::move(s));
    }
    return list;
}

// Called without arguments, the function discards the statistics of all databases and users, so it
// reaches further than the list, which shows the current database.
QString PGMonitor::resetQuery(const QString& schema) {
    return QStringLiteral("SELECT ") + SQLQuote::postgresIdentifier(schema) +
           QStringLiteral(".pg_stat_statements_reset()");
}

const QString& PGMonitor::availabilityQuery() {
    // Returns exactly one row. Column 0 is the schema the extension was created in, NULL if this
    // database doesn't have it; column 1 tells whether the server could create it.
    static const QString text = QStringLiteral(
        "SELECT (SELECT n.nspname FROM pg_extension e JOIN pg_namespace n ON n.oid = "
        "e.extnamespace\n"
        "        WHERE e.extname = 'pg_stat_statements'),\n"
        "       EXISTS (SELECT 1 FROM pg_available_extensions WHERE name = "
        "'pg_stat_statements')");
    return text;
}

// A schema in column 0 means installed. Otherwise the flag passed to NotInstalled tells whether
// the extension is there to be created, and a result without rows counts as not available.
ServerStats::StatementsAvailability PGMonitor::availability(const PGStatementResult& result) {
    if (result.rowCount > 0) {
        if (const std::optional<QString> schema = CellReaders::value(result, 0, 0)) {
            return ServerStats::Installed{*schema};
        }
        return ServerStats::NotInstalled{C::flag(result, 0, 1)};
    }
    return ServerStats::NotInstalled{false};
}

} // namespace velto
