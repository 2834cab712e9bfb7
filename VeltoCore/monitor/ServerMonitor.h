#pragma once

// One engine's server monitor: what the monitor tab and its panes read of a server (its
// sessions, locks, table and statement statistics, a cluster's nodes, what one session
// waits for), the statements that stop a session or keep a table, and what the engine
// offers and how its panes name things. monitorFor gives the session's.
//
// A monitor holds no connection and no state between reads: every read runs through the
// MonitorRunner it is given (the session's meta query, or recorded results in tests), and
// what a read learns about the account comes back through the Access the caller keeps.
// A monitor is immutable; it takes what it needs of the session (server version, MariaDB,
// cluster) when monitorFor makes it, so make one per read, and keep it until the read ends.
// The reads of a section an engine doesn't offer give nothing. Main thread only.

#include "ClientCore/DatabaseConnection.h"
#include "VeltoCore/monitor/MonitorRows.h"
#include "VeltoCore/monitor/MonitorRunner.h"
#include "VeltoCore/monitor/RedisNodeActivity.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace velto {

class DatabaseSession;

class ServerMonitor {
public:
    /// What the account may read. A flag once off stays off: a read the server refused is
    /// not tried again. Only MySQL's reads turn a flag off; elsewhere a refusal fails.
    struct Access {
        bool transactions = true; ///< sessions with their transactions (MySQL: PROCESS)
        bool lockWaits = true;    ///< who waits for whom
        bool tableIO = true;      ///< the tables' reads and writes
        bool operator==(const Access&) const = default;
    };

    /// One read of the session list.
    struct Sessions {
        QList<BackendActivity> rows; ///< in the engine's order: blocked, active, then by age
        /// The cluster nodes that didn't answer, address to error; empty for one server.
        QMap<QString, QString> unanswered;
    };

    /// The statement that stops one session's statement or ends the session.
    struct Interrupt {
        QString sql;
        StatementParameters parameters; ///< where the engine takes the id as a parameter
        bool operator==(const Interrupt&) const = default;
    };

    /// What a statistics table shows beside the times.
    enum class StatementReads {
        cacheHits,   ///< the share of pages found in the cache (PostgreSQL)
        pageReads,   ///< pages read per call (SQL Server)
        rowsExamined ///< rows looked at per row returned (MySQL)
    };

    /// What the engine offers and the words its panes use. Views lay themselves out by
    /// these, never by the engine.
    struct Capabilities {
        // The sections besides sessions.
        bool locks = false;
        bool tables = false;
        bool statements = false;
        bool healthCheck = false;
        bool clusterNodes = false; ///< a Redis Cluster's node table

        // Sessions and locks.
        QString idTitle; ///< the id column: "PID", "ID", "Session ID", "Client ID"
        /// How a session that holds a transaction open is named: the stats tile's label and
        /// the state badge's short form ("in MULTI" on Redis, which has no transactions).
        QString openTransactionTitle = QStringLiteral("idle in transaction");
        QString openTransactionBadge = QStringLiteral("idle in txn");
        QString waitTitle;          ///< "Wait", or "Doing" where the column holds the state
        bool showsDatabase = false; ///< the Application column holds the database instead
        /// "Cancel Query", "Unblock Client"; none where only the whole session can end.
        std::optional<QString> cancelTitle;
        /// What "End … 4711?" ends: "the session with PID", "session".
        QString endSubject;
        bool lockShowsType = false; ///< the Lock column reads "mode · type"
        QString routineLocksTitle;
        QString routineLocksHelp;

        // Table statistics.
        bool tracksVacuum = false; ///< dead rows, vacuum and analyze; else free space and changes
        QString freeTitle;         ///< "Free", "Unused"
        QString freeHelp;
        QString changedNeverHelp; ///< a table not changed since the server started
        QString scannedHelp;      ///< the "mostly scanned" insight
        QString indexReadsWord;   ///< "index scans", "seeks and lookups"
        QString fullReadsWord;    ///< "sequential", "scans"
        QString maintenanceTitle; ///< "Vacuum and Analyze in a Query Tab…" and its peers

        // Statement statistics.
        StatementReads statementReads = StatementReads::cacheHits;
        bool statementsByDatabase = false; ///< the last column is the database, not the user
        QString statementsScope;           ///< whose time a share is of: "this database’s"
        std::optional<QString> resetHelp;  ///< none where the statistics can't be reset
        QString statisticsSource;          ///< "pg_stat_statements", "performance_schema"
        QString noStatementsText;          ///< an empty source
        bool cachedPlans = false;          ///< a statement's cached plan can be shown
    };

    virtual ~ServerMonitor() = default;

    virtual Capabilities capabilities() const = 0;

    /// The session list; throws the read's error. `access` must outlive the read.
    virtual QCoro::Task<Sessions> sessions(Access& access, MonitorRunner run) const = 0;
    /// Whether the engine's order ranks two sessions alike, so that of two such rows listed
    /// one after the other either may come first: the server hands them in no particular
    /// order, and a table may keep them where they stood. False by default (every row's
    /// place is the engine's).
    virtual bool sameRank(const BackendActivity& a, const BackendActivity& b) const;
    virtual Interrupt interrupt(const BackendActivity& row, bool terminate) const = 0;
    /// The failure an interrupt's result reports although the statement ran; none when it
    /// worked.
    virtual std::optional<QString> interruptFailure(const PGStatementResult& result,
                                                    const BackendActivity& row,
                                                    bool terminate) const;
    /// What session `pid` waits for and who blocks it; none when nobody does, for an engine
    /// without locks, and on any failure. Never throws.
    virtual QCoro::Task<std::optional<LockWait>> lockWait(int32_t pid, MonitorRunner run) const;

    /// Waiting locks first; throws the read's error. `access` must outlive the read.
    virtual QCoro::Task<QList<LockInfo>> locks(Access& access, MonitorRunner run) const;

    /// Every user table's statistics; throws the read's error. `access` must outlive it.
    virtual QCoro::Task<QList<TableStats>> tableStats(Access& access, MonitorRunner run) const;
    /// The statements that keep one table (vacuum, analyze, optimize…), unrun.
    virtual QString maintenance(const TableStats& table) const;

    /// The `limit` statements that cost the most in `order`, or none when the source is
    /// missing. The source's probe lands in `probed` as soon as it answers, so it stands
    /// also when the read after it fails; `probed` must outlive the read. Throws.
    virtual QCoro::Task<std::optional<QList<StatementStats>>>
    statements(ServerStats::StatementOrder order, int limit,
               std::optional<ServerStats::StatementsAvailability>& probed, MonitorRunner run) const;
    /// The statement that empties the statistics; none where they can't be reset or the
    /// source isn't installed.
    virtual std::optional<QString>
    resetStatement(const ServerStats::StatementsAvailability& availability) const;
    /// The statement that fetches a statement's cached plan; none without one.
    virtual std::optional<QString> planQuery(const QString& statementID) const;

    /// A cluster's node table, its known node ids by address. Throws the read's error.
    virtual QCoro::Task<QList<RedisNodeActivity>> clusterNodes(QMap<QString, QString> knownNodes,
                                                               MonitorRunner run) const;
};

/// The monitor of the session's engine, with what it knows of the server now (PostgreSQL's
/// for an engine that has no monitor tab).
std::shared_ptr<const ServerMonitor> monitorFor(const DatabaseSession& session);

/// What the session's primary connection waits for and who blocks it, read over its meta
/// connection; none when nothing blocks it, before the session knows its backend, for an
/// engine without locks, and on any failure. Never throws.
QCoro::Task<std::optional<LockWait>> primaryLockWait(std::shared_ptr<DatabaseSession> session);

} // namespace velto
