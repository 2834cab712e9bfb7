#pragma once

// The plain records every engine's monitor fills: sessions, locks, lock waits, table and
// statement statistics. They know no engine, so one view can show the rows of any; each
// engine's monitor reads them (ServerMonitor).
// Units: durations in seconds, statement times in milliseconds, sizes in bytes.

#include "sql/SQLDialect.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace velto {

/// One session or client connection of a server.
struct BackendActivity {
    int32_t pid = 0;
    QString user;
    QString database;
    QString application;
    QString client;      ///< "local socket" for a PostgreSQL Unix-domain client
    QString state;       ///< the engine's state word ("active", "idle in transaction", …)
    QString waitEvent;   ///< empty when not waiting
    QString backendType; ///< exactly "client backend" for ordinary sessions
    QString query;
    std::optional<double> queryDuration;       ///< only while a statement runs
    std::optional<double> transactionDuration; ///< none without a transaction
    QList<int32_t> blockedBy;                  ///< direct blockers, in the server's order
    QString node; ///< the Redis Cluster node the row came from; empty for one server
    /// A Redis client waiting in a blocking command (BLPOP, XREAD BLOCK…), for no session.
    bool inBlockingCommand = false;

    /// The pid in decimal, or node "#" pid for a row of a cluster node.
    QString id() const;
    bool isBlocked() const { return !blockedBy.isEmpty(); }
    /// What the monitor's "blocked" count counts: waiting for another session, or in a
    /// blocking command.
    bool countsAsBlocked() const { return isBlocked() || inBlockingCommand; }
    /// Also the aborted variant.
    bool isIdleInTransaction() const;
    /// Exact comparison with "client backend".
    bool isClientBackend() const;

    bool operator==(const BackendActivity&) const = default;
};

/// One lock a session holds or waits for.
struct LockInfo {
    int32_t pid = 0; ///< 0 for a lock of no session (a prepared transaction)
    QString lockType;
    QString mode;
    bool granted = false;
    QString target;
    std::optional<double> waiting; ///< seconds waited; none when granted or unknown
    QList<int32_t> blockedBy;      ///< empty for a granted lock
    QString user;
    QString application;
    QString state;
    QString query;

    /// pid|lockType|mode|target|granted.
    QString id() const;
    /// A lock every ordinary transaction holds; never a lock still waited for.
    bool isRoutine() const;

    bool operator==(const LockInfo&) const = default;
};

/// What one waiting session waits for and who stands in its way.
struct LockWait {
    struct Blocker {
        int32_t pid = 0;
        QString user;
        QString application;
        QString state;
        QString query;
        std::optional<double> transactionSeconds; ///< none without a transaction
        int32_t id() const { return pid; }
        bool operator==(const Blocker&) const = default;
    };
    QString target; ///< a readable list of what it waits for
    QList<Blocker> blockers;

    bool operator==(const LockWait&) const = default;
};

/// The statistics of one table.
struct TableStats {
    quint32 oid = 0;
    QString schema;
    QString name;
    std::optional<int64_t> totalBytes;
    std::optional<int64_t> indexBytes;
    int64_t liveRows = 0;
    int64_t deadRows = 0;
    int64_t sequentialScans = 0; ///< or rows read without an index with countsRows
    int64_t rowsReadSequentially = 0;
    int64_t indexScans = 0; ///< or rows read through an index with countsRows
    int64_t inserts = 0;
    int64_t updates = 0;
    int64_t deletes = 0;
    std::optional<QDateTime> lastVacuum;
    std::optional<QDateTime> lastAnalyze;
    int64_t modifiedSinceAnalyze = 0;
    std::optional<int64_t> freeBytes;
    std::optional<QDateTime> lastWrite;
    bool countsRows = false;
    /// The SQL its name is written in: MySQL's backticks, else PostgreSQL's double quotes.
    SQLDialect dialect = SQLDialect::postgres;

    quint32 id() const { return oid; }
    std::optional<double> deadShare() const;
    std::optional<double> indexUsage() const;
    bool needsVacuum() const;
    bool mayNeedIndex() const;
    /// schema.name, each part quoted by the rule of `dialect`.
    QString qualifiedName() const;

    bool operator==(const TableStats&) const = default;
};

namespace ServerStats {

/// Whether statement statistics can be read.
struct Installed {
    QString schema;
    bool operator==(const Installed&) const = default;
};
struct NotInstalled {
    bool available = false;
    bool operator==(const NotInstalled&) const = default;
};
struct PerformanceSchemaOff {
    bool operator==(const PerformanceSchemaOff&) const = default;
};
using StatementsAvailability = std::variant<Installed, NotInstalled, PerformanceSchemaOff>;

enum class StatementOrder { totalTime, meanTime, calls };
/// "totalTime", "meanTime", "calls".
QString rawValue(StatementOrder order);
/// Case-sensitive; any other text gives none.
std::optional<StatementOrder> statementOrderFrom(const QString& raw);

} // namespace ServerStats

/// The statistics of one normalised statement.
struct StatementStats {
    QString id;
    QString query;
    int64_t calls = 0;
    double totalTime = 0; ///< milliseconds
    double meanTime = 0;  ///< milliseconds
    int64_t rows = 0;
    int64_t sharedHit = 0;
    int64_t sharedRead = 0;
    QString user;
    double share = 0; ///< of the total time of all statements, 0 to 1
    std::optional<int64_t> rowsExamined;

    /// None when there were no block accesses.
    std::optional<double> hitRatio() const;

    bool operator==(const StatementStats&) const = default;
};

} // namespace velto
