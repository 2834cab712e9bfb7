/*
 * Builds the statements that read a MySQL or MariaDB server's threads, locks, table sizes and
 * statement digests, and turns their results into the rows the monitors show. The coroutines run a
 * statement through the MonitorRunner and hand the result to a static reader, which takes cells by
 * position, so a query's column order and its reader must change together. The thread list feeds
 * the session list, the lock list and the details of a lock wait. Flags in the caller's Access
 * remember failed optional reads, so later calls with the same Access skip them.
 */
#include "VeltoCore/monitor/MySQLMonitor.h"

#include "ClientCore/PGError.h"
#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/catalog/StableOID.h"
#include "VeltoCore/monitor/MonitorCells.h"
#include "sql/SQLQuote.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace velto {

namespace C = MonitorCells;

namespace {

// Spliced in after NOT IN to keep the server's own schemas out of the lock and table lists; the
// parentheses are part of the text.
const QString& systemSchemas() {
    static const QString text =
        QStringLiteral("('mysql', 'information_schema', 'performance_schema', 'sys')");
    return text;
}

// Metadata lock types treated as compatible with one another: lockWaitsQuery pairs a waiter with a
// blocker only if at least one of the two is outside this list.
const QString& sharedTypes() {
    static const QString text =
        QStringLiteral("('SHARED', 'SHARED_HIGH_PRIO', 'SHARED_READ', 'SHARED_WRITE', "
                       "'SHARED_WRITE_LOW_PRIO', 'SHARED_READ_ONLY')");
    return text;
}

QString withoutBackticks(QString text) {
    text.remove(QLatin1Char('`'));
    return text;
}

QHash<int32_t, BackendActivity> byPid(const QList<BackendActivity>& sessions) {
    QHash<int32_t, BackendActivity> map;
    for (const BackendActivity& s : sessions) {
        // The first session wins if an id appears twice; threads returns its list sorted, so that
        // is the higher ranked one.
        if (!map.contains(s.pid)) {
            map.insert(s.pid, s);
        }
    }
    return map;
}

} // namespace

MySQLMonitor::MySQLMonitor(bool isMariaDB) : m_isMariaDB(isMariaDB) {}

// Filled once, on first use, and shared by all instances, which works because no value in it
// depends on m_isMariaDB.
ServerMonitor::Capabilities MySQLMonitor::capabilities() const {
    static const Capabilities facts = [] {
        Capabilities c;
        c.locks = true;
        c.tables = true;
        c.statements = true;
        c.idTitle = QStringLiteral("ID");
        c.waitTitle = QStringLiteral("Doing");
        c.showsDatabase = true;
        c.cancelTitle = QStringLiteral("Cancel Query");
        c.endSubject = QStringLiteral("session");
        c.routineLocksTitle = QStringLiteral("Routine locks");
        c.routineLocksHelp = QStringLiteral("Also list the intention and shared metadata locks "
                                            "every statement takes on its tables");
        c.freeTitle = QStringLiteral("Free");
        c.freeHelp = QStringLiteral("Allocated but unused: OPTIMIZE TABLE gives it back");
        c.changedNeverHelp = QStringLiteral("Not changed since the server started (InnoDB forgets "
                                            "earlier changes when it restarts)");
        c.scannedHelp = QStringLiteral(
            "Large tables read in full many times over: their queries may lack an index");
        c.indexReadsWord = QStringLiteral("index scans");
        c.fullReadsWord = QStringLiteral("sequential");
        c.maintenanceTitle = QStringLiteral("Analyze and Optimize in a Query Tab…");
        // Has to agree with statementRows, which fills rowsExamined and leaves the cache counters
        // alone.
        c.statementReads = StatementReads::rowsExamined;
        // Digests are kept per schema, and statementsQuery filters by none of them, hence the
        // server-wide scope below.
        c.statementsByDatabase = true;
        c.statementsScope = QStringLiteral("the server’s");
        c.resetHelp = QStringLiteral(
            "Start the statistics over (truncates performance_schema’s statement digests)");
        c.statisticsSource = QStringLiteral("performance_schema");
        c.noStatementsText =
            QStringLiteral("Nothing has run on this server since the statistics were reset.");
        return c;
    }();
    return facts;
}

// The second part is the parameter list: there is none, since killStatement writes the id into the
// text.
ServerMonitor::Interrupt MySQLMonitor::interrupt(const BackendActivity& row, bool terminate) const {
    return {killStatement(row.pid, terminate), std::nullopt};
}

// sessionRows looks the COMMAND cell up here, and a hit marks the thread as the server's own, with
// no state and the command as its kind. The match is exact, upper and lower case included.
const QSet<QString>& MySQLMonitor::backgroundCommands() {
    static const QSet<QString> set{
        QStringLiteral("Daemon"),           QStringLiteral("Binlog Dump"),
        QStringLiteral("Binlog Dump GTID"), QStringLiteral("Connect"),
        QStringLiteral("Register Slave"),   QStringLiteral("Register Replica"),
        QStringLiteral("Slave_IO"),         QStringLiteral("Slave_SQL"),
        QStringLiteral("Slave_worker")};
    return set;
}

// Selects nine columns in the order sessionRows reads them. Without transactions the last one is a
// literal NULL, so the result keeps its shape and one reader serves both forms.
QString MySQLMonitor::sessionsQuery(bool isMariaDB, bool transactions) {
    // The left join keeps threads without an open transaction, whose duration is then NULL. The
    // monitor's own connection is left out. On MariaDB, TIME_MS / 1000 keeps fractions: 250
    // becomes 0.25.
    return QStringLiteral("SELECT p.ID, coalesce(p.USER, ''), coalesce(p.DB, ''), "
                          "coalesce(p.HOST, ''), coalesce(p.COMMAND, ''),\n       "
                          "coalesce(p.STATE, ''), coalesce(p.INFO, ''), ") +
           (isMariaDB ? QStringLiteral("p.TIME_MS / 1000") : QStringLiteral("p.TIME")) +
           QStringLiteral(", ") +
           (transactions ? QStringLiteral("TIMESTAMPDIFF(SECOND, t.trx_started, NOW())")
                         : QStringLiteral("NULL")) +
           QStringLiteral("\nFROM information_schema.PROCESSLIST p\n") +
           (transactions ? QStringLiteral("LEFT JOIN information_schema.INNODB_TRX t ON "
                                          "t.trx_mysql_thread_id = p.ID")
                         : QString()) +
           QStringLiteral("\nWHERE p.ID <> CONNECTION_ID()");
}

// Yields pairs of connection ids, the waiting one first and the blocking one second; blockedByMap
// folds them into one list per waiter.
QString MySQLMonitor::lockWaitsQuery(bool isMariaDB) {
    if (isMariaDB) {
        // INNODB_TRX carries the connection id itself, so joining it twice turns both transaction
        // ids into connection ids. Only InnoDB lock waits appear in this form.
        return QStringLiteral(
            "SELECT r.trx_mysql_thread_id, b.trx_mysql_thread_id\n"
            "FROM information_schema.INNODB_LOCK_WAITS w\n"
            "JOIN information_schema.INNODB_TRX r ON r.trx_id = w.requesting_trx_id\n"
            "JOIN information_schema.INNODB_TRX b ON b.trx_id = w.blocking_trx_id");
    }
    // InnoDB's waits come as ready pairs; metadata waits are matched here, a pending table lock p
    // against a lock g of another thread on the same object. g counts if it is granted, or if it
    // still waits but with a type outside the shared ones. A pending EXCLUSIVE and a granted
    // SHARED_READ make a pair, two SHARED_READ don't. The operator <=> lets NULL names compare
    // equal, UNION drops repeated pairs, and the joins to threads turn internal thread ids into
    // the connection ids that KILL takes.
    return QStringLiteral(
               "SELECT r.PROCESSLIST_ID, b.PROCESSLIST_ID\n"
               "FROM performance_schema.data_lock_waits w\n"
               "JOIN performance_schema.threads r ON r.THREAD_ID = w.REQUESTING_THREAD_ID\n"
               "JOIN performance_schema.threads b ON b.THREAD_ID = w.BLOCKING_THREAD_ID\n"
               "UNION\n"
               "SELECT r.PROCESSLIST_ID, b.PROCESSLIST_ID\n"
               "FROM performance_schema.metadata_locks p\n"
               "JOIN performance_schema.metadata_locks g\n"
               "  ON g.OBJECT_TYPE = p.OBJECT_TYPE AND g.OBJECT_SCHEMA <=> p.OBJECT_SCHEMA AND "
               "g.OBJECT_NAME <=> p.OBJECT_NAME\n"
               " AND g.OWNER_THREAD_ID <> p.OWNER_THREAD_ID\n"
               " AND (g.LOCK_STATUS = 'GRANTED' OR g.LOCK_TYPE NOT IN ") +
           sharedTypes() + QStringLiteral(")\n AND (p.LOCK_TYPE NOT IN ") + sharedTypes() +
           QStringLiteral(" OR g.LOCK_TYPE NOT IN ") + sharedTypes() +
           QStringLiteral(")\nJOIN performance_schema.threads r ON r.THREAD_ID = "
                          "p.OWNER_THREAD_ID\n"
                          "JOIN performance_schema.threads b ON b.THREAD_ID = g.OWNER_THREAD_ID\n"
                          "WHERE p.LOCK_STATUS = 'PENDING' AND p.OBJECT_TYPE = 'TABLE'");
}

// For id 42 the result is KILL 42 with terminate and KILL QUERY 42 without it.
QString MySQLMonitor::killStatement(int32_t id, bool terminate) {
    return (terminate ? QStringLiteral("KILL ") : QStringLiteral("KILL QUERY ")) +
           QString::number(id);
}

// Both forms return seven columns in the order lockRows reads them: connection id, lock type,
// mode, 1 if granted, target, index and number of locks.
QString MySQLMonitor::locksQuery(bool isMariaDB) {
    if (isMariaDB) {
        // INNODB_LOCKS has no status column, so a lock counts as granted when no wait asks for it:
        // the left join then finds nothing and IS NULL gives 1.
        return QStringLiteral(
            "SELECT t.trx_mysql_thread_id, l.lock_type, l.lock_mode, w.requested_lock_id IS "
            "NULL,\n"
            "       l.lock_table, coalesce(l.lock_index, ''), 1\n"
            "FROM information_schema.INNODB_LOCKS l\n"
            "JOIN information_schema.INNODB_TRX t ON t.trx_id = l.lock_trx_id\n"
            "LEFT JOIN information_schema.INNODB_LOCK_WAITS w ON w.requested_lock_id = "
            "l.lock_id");
    }
    // InnoDB locks are grouped, so thousands of row locks of one thread on one index make a single
    // row with a count. The metadata half marks itself with the type METADATA and has no index and
    // a count of 1. A thread without a connection gets id 0 in the first half; in the second its
    // NULL id fails the <> test, so it is absent. The LIMIT applies to the whole union.
    return QStringLiteral(
               "SELECT coalesce(t.PROCESSLIST_ID, 0), l.LOCK_TYPE, l.LOCK_MODE, l.LOCK_STATUS = "
               "'GRANTED',\n"
               "       concat(l.OBJECT_SCHEMA, '.', l.OBJECT_NAME), coalesce(l.INDEX_NAME, ''), "
               "count(*)\n"
               "FROM performance_schema.data_locks l\n"
               "JOIN performance_schema.threads t ON t.THREAD_ID = l.THREAD_ID\n"
               "GROUP BY 1, 2, 3, 4, 5, 6\n"
               "UNION ALL\n"
               "SELECT coalesce(t.PROCESSLIST_ID, 0), 'METADATA', m.LOCK_TYPE, m.LOCK_STATUS = "
               "'GRANTED',\n"
               "       concat(m.OBJECT_SCHEMA, '.', m.OBJECT_NAME), '', 1\n"
               "FROM performance_schema.metadata_locks m\n"
               "JOIN performance_schema.threads t ON t.THREAD_ID = m.OWNER_THREAD_ID\n"
               "WHERE m.OBJECT_TYPE = 'TABLE' AND m.OBJECT_SCHEMA NOT IN ") +
           systemSchemas() +
           QStringLiteral("\n  AND t.PROCESSLIST_ID <> CONNECTION_ID()\nLIMIT 2000");
}

// ORDER BY 3 counts columns from one and so means data plus index size; schema and name settle
// ties, which keeps the cut at 2000 steady. DATA_FREE and UPDATE_TIME are passed on as NULL when
// the server has no value, so that unknown can be told from zero.
const QString& MySQLMonitor::tableSizesQuery() {
    static const QString text =
        QStringLiteral("SELECT t.TABLE_SCHEMA, t.TABLE_NAME, coalesce(t.DATA_LENGTH, 0) + "
                       "coalesce(t.INDEX_LENGTH, 0),\n"
                       "       coalesce(t.INDEX_LENGTH, 0), coalesce(t.TABLE_ROWS, 0), "
                       "t.DATA_FREE, UNIX_TIMESTAMP(t.UPDATE_TIME)\n"
                       "FROM information_schema.TABLES t\n"
                       "WHERE t.TABLE_TYPE = 'BASE TABLE' AND t.TABLE_SCHEMA NOT IN ") +
        systemSchemas() + QStringLiteral("\nORDER BY 3 DESC, 1, 2\nLIMIT 2000");
    return text;
}

// The summary has a row for each index and one with a NULL INDEX_NAME for access without an index,
// and the two IF sums split the fetches on that: 500 under NULL and 80 and 20 under two indexes
// give 500 and 100. Inserts, updates and deletes are summed over all these rows.
const QString& MySQLMonitor::tableIOQuery() {
    static const QString text =
        QStringLiteral("SELECT OBJECT_SCHEMA, OBJECT_NAME, sum(IF(INDEX_NAME IS NULL, "
                       "COUNT_FETCH, 0)),\n"
                       "       sum(IF(INDEX_NAME IS NULL, 0, COUNT_FETCH)), sum(COUNT_INSERT), "
                       "sum(COUNT_UPDATE), sum(COUNT_DELETE)\n"
                       "FROM performance_schema.table_io_waits_summary_by_index_usage\n"
                       "WHERE OBJECT_TYPE = 'TABLE' AND OBJECT_SCHEMA NOT IN ") +
        systemSchemas() + QStringLiteral("\nGROUP BY OBJECT_SCHEMA, OBJECT_NAME");
    return text;
}

const QString& MySQLMonitor::performanceSchemaQuery() {
    static const QString text = QStringLiteral("SELECT @@performance_schema");
    return text;
}

ServerStats::StatementsAvailability MySQLMonitor::availability(const PGStatementResult& result) {
    // An empty optional never equals the string, so a missing value reads as off, just like a 0 or
    // a result without rows.
    if (result.rowCount > 0 && CellReaders::value(result, 0, 0) == QStringLiteral("1")) {
        return ServerStats::Installed{QStringLiteral("performance_schema")};
    }
    return ServerStats::PerformanceSchemaOff{};
}

// The sort column comes from this fixed choice and the limit is a number, so no text from a caller
// enters the statement.
QString MySQLMonitor::statementsQuery(ServerStats::StatementOrder order, int limit) {
    QString column;
    switch (order) {
    case ServerStats::StatementOrder::totalTime:
        column = QStringLiteral("SUM_TIMER_WAIT");
        break;
    case ServerStats::StatementOrder::meanTime:
        column = QStringLiteral("AVG_TIMER_WAIT");
        break;
    case ServerStats::StatementOrder::calls:
        column = QStringLiteral("COUNT_STAR");
        break;
    }
    // The timers count picoseconds, so dividing by 1000000000 gives milliseconds: 2500000000
    // becomes 2.5. The id joins schema and digest because the same digest can occur in several
    // schemas. The share is taken of the time of all rows that pass WHERE, before LIMIT cuts the
    // list; with a total of 0, nullif prevents the division and coalesce makes the share 0. Rows
    // without a digest text have no statement to show and are left out.
    return QStringLiteral(
               "SELECT concat(coalesce(SCHEMA_NAME, ''), ':', coalesce(DIGEST, '')), DIGEST_TEXT, "
               "COUNT_STAR,\n"
               "       SUM_TIMER_WAIT / 1000000000, AVG_TIMER_WAIT / 1000000000, SUM_ROWS_SENT + "
               "SUM_ROWS_AFFECTED,\n"
               "       SUM_ROWS_EXAMINED, coalesce(SCHEMA_NAME, ''),\n"
               "       coalesce(SUM_TIMER_WAIT / nullif(sum(SUM_TIMER_WAIT) OVER (), 0), 0)\n"
               "FROM performance_schema.events_statements_summary_by_digest\n"
               "WHERE DIGEST_TEXT IS NOT NULL\n"
               "ORDER BY ") +
           column + QStringLiteral(" DESC\nLIMIT ") + QString::number(limit);
}

QList<StatementStats> MySQLMonitor::statementRows(const PGStatementResult& result) {
    QList<StatementStats> list;
    for (int64_t row = 0; row < result.rowCount; ++row) {
        StatementStats s;
        // statementsQuery never leaves this cell NULL; for a result that does, the row number
        // keeps the ids distinct.
        s.id = CellReaders::value(result, row, 0).value_or(QString::number(row));
        s.query = C::text(result, row, 1);
        s.calls = C::count(result, row, 2).value_or(0);
        s.totalTime = C::doubleValue(result, row, 3);
        s.meanTime = C::doubleValue(result, row, 4);
        // Rows sent plus rows affected, so that writes count as well as reads.
        s.rows = C::count(result, row, 5).value_or(0);
        // Has no fallback to 0, unlike the counts above: a missing value stays empty.
        s.rowsExamined = C::count(result, row, 6);
        // Holds the schema name here, not an account, as the digest summary isn't kept per
        // account.
        s.user = C::text(result, row, 7);
        s.share = C::doubleValue(result, row, 8);
        list.append(std::move(s));
    }
    return list;
}

const QString& MySQLMonitor::resetQuery() {
    static const QString text =
        QStringLiteral("TRUNCATE TABLE performance_schema.events_statements_summary_by_digest");
    return text;
}

// The sort is stable, so threads that tie on all three keys keep the order the server sent them
// in.
void MySQLMonitor::sortSessions(QList<BackendActivity>& rows) {
    std::stable_sort(
        rows.begin(), rows.end(), [](const BackendActivity& a, const BackendActivity& b) {
            // A thread that waits for a lock goes ahead of the others whatever its state.
            if (a.isBlocked() != b.isBlocked()) {
                return a.isBlocked();
            }
            const bool aActive = a.state == u"active", bActive = b.state == u"active";
            if (aActive != bActive) {
                return aActive;
            }
            // The -1 ranks below any real duration, so a thread without a transaction comes after
            // one whose transaction has just begun and counts 0 seconds.
            return a.transactionDuration.value_or(-1) > b.transactionDuration.value_or(-1);
        });
}

// From the pairs (7, 3), (7, 3), (7, 5) and (7, 7) the map gets 7 with the list 3, 5: repeats,
// waits of a thread for itself and rows lacking an id are dropped.
QHash<int32_t, QList<int32_t>> MySQLMonitor::blockedByMap(const PGStatementResult& result) {
    QHash<int32_t, QList<int32_t>> map;
    for (int64_t row = 0; row < result.rowCount; ++row) {
        const std::optional<int64_t> waiter = C::count(result, row, 0);
        const std::optional<int64_t> blocker = C::count(result, row, 1);
        if (!waiter || !blocker || *waiter == *blocker) {
            continue;
        }
        // Creates the list when a waiter is first seen. This must stay below the check above, so
        // that the map never holds a waiter without blockers.
        QList<int32_t>& list = map[C::clampPid(*waiter)];
        if (!list.contains(C::clampPid(*blocker))) {
            list.append(C::clampPid(*blocker));
        }
    }
    return map;
}

// Derives state, wait text and kind from the COMMAND and user cells, then attaches the blockers. A
// Sleep with an open transaction becomes idle in transaction, a Query becomes active.
QList<BackendActivity> MySQLMonitor::sessionRows(const PGStatementResult& result, bool isMariaDB,
                                                 const QHash<int32_t, QList<int32_t>>& blockedBy) {
    QList<BackendActivity> rows;
    for (int64_t row = 0; row < result.rowCount; ++row) {
        BackendActivity b;
        b.pid = C::pid(result, row, 0);
        b.user = C::text(result, row, 1);
        b.database = C::text(result, row, 2);
        b.client = C::text(result, row, 3);
        const QString command = C::text(result, row, 4);
        // A server thread is known by its command or by one of two user names, so one with a
        // command outside the set is still recognised.
        const bool server = backgroundCommands().contains(command) ||
                            b.user == u"event_scheduler" || b.user == u"system user";
        // Empty for a thread without a transaction, and for every thread when the query ran
        // without transactions; a Sleep then reads as plain idle.
        const std::optional<double> transaction = C::number(result, row, 8);
        // The empty state keeps server threads out of active, so they get no query duration and
        // sort behind active threads that are equally blocked or free.
        if (server) {
            b.state = QString();
        } else if (command == u"Sleep") {
            b.state = transaction ? QStringLiteral("idle in transaction") : QStringLiteral("idle");
        } else if (command == u"Killed") {
            b.state = QStringLiteral("killed");
        } else {
            b.state = QStringLiteral("active");
        }
        const bool active = b.state == u"active";
        // Idle and killed threads get no wait text, even if their STATE cell has one.
        if (active || server) {
            b.waitEvent = C::text(result, row, 5);
        }
        // The command itself names the kind: Binlog Dump becomes binlog dump.
        if (server) {
            b.backendType = b.user == u"event_scheduler" ? QStringLiteral("event scheduler")
                                                         : command.toLower();
        } else {
            b.backendType = QStringLiteral("client backend");
        }
        b.query = C::text(result, row, 6);
        if (active) {
            const std::optional<double> seconds = C::number(result, row, 7);
            // MySQL counts whole seconds: 0 means under a second, not a known duration.
            if (seconds && (isMariaDB || *seconds > 0)) {
                b.queryDuration = seconds;
            }
        }
        b.transactionDuration = transaction;
        // A sleeping thread runs no statement and so waits for no lock. The waits are read after
        // the thread list, so the map can name a thread that was asleep when the list was taken.
        if (command != u"Sleep") {
            b.blockedBy = blockedBy.value(b.pid);
        }
        rows.append(std::move(b));
    }
    // Comes last, as the order depends on the states, blockers and durations set above.
    sortSessions(rows);
    return rows;
}

// Joins each lock to its thread by id. A lock whose thread isn't in the list keeps what its own
// row tells and leaves user, state and query unset.
QList<LockInfo> MySQLMonitor::lockRows(const PGStatementResult& result,
                                       const QList<BackendActivity>& sessions) {
    const QHash<int32_t, BackendActivity> sessionOf = byPid(sessions);
    QList<LockInfo> rows;
    for (int64_t row = 0; row < result.rowCount; ++row) {
        LockInfo l;
        l.pid = C::pid(result, row, 0);
        // The test for record below compares in lower case, while the server sends RECORD.
        l.lockType = C::text(result, row, 1).toLower();
        l.mode = C::text(result, row, 2);
        l.granted = CellReaders::value(result, row, 3) == QStringLiteral("1");
        l.target = withoutBackticks(C::text(result, row, 4));
        const QString index = C::text(result, row, 5);
        // A record lock names the index it sits on, giving shop.orders · PRIMARY; other locks show
        // the table alone.
        if (!index.isEmpty() && l.lockType == u"record") {
            l.target += QStringLiteral(" · ") + index;
        }
        const int64_t count = C::count(result, row, 6).value_or(1);
        // Twelve grouped locks add 12 rows to the target; a single one adds nothing.
        if (count > 1) {
            l.target += QStringLiteral(" · ") + QString::number(count) + QStringLiteral(" rows");
        }
        if (const auto it = sessionOf.constFind(l.pid); it != sessionOf.constEnd()) {
            l.user = it->user;
            l.application = it->application;
            l.state = it->state;
            l.query = it->query;
            // The lock row has no waiting time, so the running time of the thread's statement
            // stands for it; that includes whatever ran before the lock was asked for. Granted
            // locks get neither time nor blockers.
            if (!l.granted) {
                l.waiting = it->queryDuration;
                l.blockedBy = it->blockedBy;
            }
        }
        rows.append(std::move(l));
    }
    // Waiting locks come first, then lower thread ids; stability keeps the server's order within
    // one thread.
    std::stable_sort(rows.begin(), rows.end(), [](const LockInfo& a, const LockInfo& b) {
        if (a.granted != b.granted) {
            return !a.granted;
        }
        return a.pid < b.pid;
    });
    return rows;
}

// Joins the two results in memory by schema and name. The sizes decide which tables appear: a
// counter row without a matching size row is dropped.
QList<TableStats> MySQLMonitor::tableRows(const PGStatementResult& sizes,
                                          const PGStatementResult* io) {
    struct Counters {
        int64_t withoutIndex = 0, throughIndex = 0, inserts = 0, updates = 0, deletes = 0;
    };
    QHash<QString, Counters> counters;
    if (io) {
        for (int64_t row = 0; row < io->rowCount; ++row) {
            // The NUL character can't occur in a name, so it keeps keys apart that a dot would
            // merge: schema a.b with table c, and schema a with table b.c.
            const QString key = C::text(*io, row, 0) + QChar(0) + C::text(*io, row, 1);
            counters.insert(
                key, Counters{C::count(*io, row, 2).value_or(0), C::count(*io, row, 3).value_or(0),
                              C::count(*io, row, 4).value_or(0), C::count(*io, row, 5).value_or(0),
                              C::count(*io, row, 6).value_or(0)});
        }
    }
    QList<TableStats> rows;
    for (int64_t row = 0; row < sizes.rowCount; ++row) {
        TableStats t;
        t.schema = C::text(sizes, row, 0);
        t.name = C::text(sizes, row, 1);
        // The result has no numeric table id, so one is derived from the name. Shop.Orders and
        // shop.orders go in as the same text and get the same oid.
        t.oid = stableOID((t.schema + QLatin1Char('.') + t.name).toLower());
        t.totalBytes = C::count(sizes, row, 2);
        t.indexBytes = C::count(sizes, row, 3);
        t.liveRows = C::count(sizes, row, 4).value_or(0);
        t.freeBytes = C::count(sizes, row, 5);
        // A table without an I/O row, or a null io, gets a default Counters with zeros throughout.
        const Counters c = counters.value(t.schema + QChar(0) + t.name);
        // The server counts rows fetched and not scans, so the rows read without an index fill
        // both fields.
        t.sequentialScans = c.withoutIndex;
        t.rowsReadSequentially = c.withoutIndex;
        t.indexScans = c.throughIndex;
        t.inserts = c.inserts;
        t.updates = c.updates;
        t.deletes = c.deletes;
        t.lastWrite = C::time(sizes, row, 6);
        t.countsRows = true;
        t.dialect = SQLDialect::mysql;
        rows.append(std::move(t));
    }
    return rows;
}

// Blockers are an extra to the thread list: a failed read ends in an empty map, and the list still
// appears without them.
QCoro::Task<QHash<int32_t, QList<int32_t>>> MySQLMonitor::blockedBy(Access& access,
                                                                    MonitorRunner run) const {
    if (!access.lockWaits) {
        co_return {};
    }
    try {
        const PGStatementResult result = co_await run(lockWaitsQuery(m_isMariaDB));
        co_return blockedByMap(result);
    } catch (...) {
        // The flag belongs to the caller's Access, so the next read with it doesn't repeat the
        // failed statement.
        access.lockWaits = false;
    }
    co_return {};
}

// Reads the threads, then the lock waits, and joins the two. After a refusal the plain query
// follows within the same call, so the caller gets a list the first time too.
QCoro::Task<QList<BackendActivity>> MySQLMonitor::threads(Access& access, MonitorRunner run) const {
    PGStatementResult result;
    // Carries the outcome past the handler, since co_await isn't allowed inside a catch block and
    // the second query has to run after it.
    bool read = false;
    if (access.transactions) {
        try {
            result = co_await run(sessionsQuery(m_isMariaDB, true));
            read = true;
        } catch (const PGError& error) {
            // Refused by the server (no PROCESS privilege): read on without transactions.
            if (error.kind != PGError::Kind::server) {
                // Other failures, such as a lost connection, say nothing about privileges: they go
                // to the caller and leave the flag on.
                throw;
            }
            access.transactions = false;
        }
    }
    if (!read) {
        result = co_await run(sessionsQuery(m_isMariaDB, false));
    }
    const QHash<int32_t, QList<int32_t>> map = co_await blockedBy(access, run);
    co_return sessionRows(result, m_isMariaDB, map);
}

QCoro::Task<ServerMonitor::Sessions> MySQLMonitor::sessions(Access& access,
                                                            MonitorRunner run) const {
    // Named, not read inside the braces: g++ 12 can destroy such a temporary twice when the
    // read throws.
    QList<BackendActivity> rows = co_await threads(access, run);
    co_return Sessions{std::move(rows), {}};
}

// The threads come first because lockRows takes users, statements and blockers from them. A
// failure of the lock query isn't caught here and reaches the caller.
QCoro::Task<QList<LockInfo>> MySQLMonitor::locks(Access& access, MonitorRunner run) const {
    const QList<BackendActivity> list = co_await threads(access, run);
    const PGStatementResult result = co_await run(locksQuery(m_isMariaDB));
    co_return lockRows(result, list);
}

// The first read alone decides whether there is an answer: no blockers, or a failed read, gives
// nullopt. The thread and lock reads after it only add detail, and each may fail without losing
// the answer.
QCoro::Task<std::optional<LockWait>> MySQLMonitor::lockWait(int32_t pid, MonitorRunner run) const {
    Access access;
    const QHash<int32_t, QList<int32_t>> map = co_await blockedBy(access, run);
    const QList<int32_t> blockers = map.value(pid);
    if (blockers.isEmpty()) {
        co_return std::nullopt;
    }
    Access fresh;
    QList<BackendActivity> list;
    try {
        list = co_await threads(fresh, run);
    } catch (...) {
    }
    QStringList targets;
    try {
        const PGStatementResult result = co_await run(locksQuery(m_isMariaDB));
        for (int64_t row = 0; row < result.rowCount; ++row) {
            // Keeps the locks this thread still waits for; a 1 in column 3 marks a granted one.
            if (C::pid(result, row, 0) != pid ||
                CellReaders::value(result, row, 3) == QStringLiteral("1")) {
                continue;
            }
            if (const std::optional<QString> table = CellReaders::value(result, row, 4)) {
                const QString target = withoutBackticks(*table);
                // A table can turn up several times, through a metadata lock and through locks on
                // several indexes, and is named once.
                if (!targets.contains(target)) {
                    targets.append(target);
                }
            }
        }
    } catch (...) {
    }
    // Sorted so that the same wait gives the same text at each read, whatever order the rows came
    // in.
    targets.sort();
    LockWait wait;
    wait.target = targets.isEmpty() ? QStringLiteral("something another session holds")
                                    : targets.join(QStringLiteral(", "));
    const QHash<int32_t, BackendActivity> sessionOf = byPid(list);
    for (int32_t id : blockers) {
        LockWait::Blocker b;
        b.pid = id;
        // A blocker that isn't in the list, because it has ended or the thread read failed, still
        // appears with its id alone.
        if (const auto it = sessionOf.constFind(id); it != sessionOf.constEnd()) {
            b.user = it->user;
            b.state = it->state;
            b.query = it->query;
            b.transactionSeconds = it->transactionDuration;
        }
        wait.blockers.append(std::move(b));
    }
    co_return wait;
}

// The sizes are required and their failure reaches the caller. The counters are optional: a
// failure switches tableIO off and leaves them at 0.
QCoro::Task<QList<TableStats>> MySQLMonitor::tableStats(Access& access, MonitorRunner run) const {
    const PGStatementResult sizes = co_await run(tableSizesQuery());
    std::optional<PGStatementResult> io;
    if (access.tableIO) {
        try {
            io = co_await run(tableIOQuery());
        } catch (...) {
            access.tableIO = false;
        }
    }
    co_return tableRows(sizes, io ? &*io : nullptr);
}

QString MySQLMonitor::maintenance(const TableStats& table) const {
    const QString q = table.qualifiedName();
    return QStringLiteral("ANALYZE TABLE ") + q + QStringLiteral(";\nOPTIMIZE TABLE ") + q + u';';
}

QCoro::Task<std::optional<QList<StatementStats>>>
MySQLMonitor::statements(ServerStats::StatementOrder order, int limit,
                         std::optional<ServerStats::StatementsAvailability>& probed,
                         MonitorRunner run) const {
    // Probed on each call, because with the performance schema off the digest table has no rows,
    // which would look like a server on which nothing has run.
    const PGStatementResult probe = co_await run(performanceSchemaQuery());
    // Set before the digests are read, so the caller learns the availability even if the result is
    // nullopt or the next statement throws.
    probed = availability(probe);
    if (!std::holds_alternative<ServerStats::Installed>(*probed)) {
        co_return std::nullopt;
    }
    const QString sql = statementsQuery(order, limit);
    const PGStatementResult result = co_await run(sql);
    co_return statementRows(result);
}

// Gives a statement only for a source found available; otherwise there is nothing to reset.
std::optional<QString>
MySQLMonitor::resetStatement(const ServerStats::StatementsAvailability& availability) const {
    if (std::holds_alternative<ServerStats::Installed>(availability)) {
        return resetQuery();
    }
    return std::nullopt;
}

} // namespace velto
