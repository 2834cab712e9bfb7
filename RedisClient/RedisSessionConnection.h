#pragma once

// The DatabaseConnection that a session and the connection tester hold for Redis: it
// forwards to its RedisConnection and answers the transaction words of the session's
// own framing (BEGIN, COMMIT, SAVEPOINT, …) itself, since Redis has none. Requests of
// Velto's own node statements (of the server monitors) are typed calls here: a statement
// text that merely looks like one ("#velto-nodes …") is refused, so that a query tab
// can't pass the read-only lock or reach other nodes by typing it. A key browse
// ("#velto-browse " and its JSON) only reads, so its text runs as the table browser
// sends it; a text with the marker that isn't a whole request is refused.

#include "RedisClient/RedisConnection.h"

#include "ClientCore/DatabaseConnection.h"

#include <QString>

#include <memory>
#include <optional>

namespace velto {

/// A statement aimed at cluster nodes (the server monitors build them).
struct RedisBrowse;

struct RedisNodeStatement {
    std::optional<QString> node; ///< host:port of one node; absent: no particular node
    QString command;             ///< the command line
    bool replicas = false;       ///< include the replicas when it runs on every node
    bool ending = false;         ///< CLIENT KILL ID / CLIENT UNBLOCK, which pass the lock
    /// On every node: how long each node has to answer (ms) before it counts as not
    /// answering; replicas the cluster marks failed are asked too. None: no limit.
    std::optional<int> answerWithin;

    /// "#velto-nodes " and the JSON of the statement ("node" left out when absent).
    QString text() const;
    /// The statement of a text made by text(); nothing for any other text.
    static std::optional<RedisNodeStatement> fromText(const QString& text);

    bool operator==(const RedisNodeStatement&) const = default;
};

/// The short description of a cluster that a session shows.
struct RedisClusterSummary {
    int64_t primaries = 0;
    std::optional<int64_t> replicas; ///< absent when the user may not read the layout
    std::optional<QString> reached;

    /// "3 primaries, 3 replicas", "1 primary", "2 primaries; this user can’t read its layout".
    QString summaryText() const;

    bool operator==(const RedisClusterSummary&) const = default;
};

class RedisSessionConnection : public DatabaseConnection {
public:
    explicit RedisSessionConnection(std::shared_ptr<RedisConnection> redis);

    /// The wrapped connection, for the typed Redis operations (scan, command, …).
    const std::shared_ptr<RedisConnection>& redis() const { return m_redis; }

    /// The same connection, whose exclusive sections run on logical database `database`:
    /// each switches the connection to it first and back after (redis::withDatabase), so a
    /// commit writes where its rows were read, whatever a query tab last SELECTed, and the
    /// query tab keeps its own database. Once a section's body has run, its outcome is the
    /// section's, even when switching back failed (the connection is then given up as lost).
    /// Hazard: only its sections are switched; anything else it runs goes to the connection
    /// as it stands. Null when `of` is no Redis session connection. Such a section, and a key
    /// browse, is refused at once (RedisConnection::userHoldRefusal) while a query tab
    /// listens on the connection, and inside a MULTI of the user's before anything is sent.
    static std::shared_ptr<DatabaseConnection>
    inDatabase(const std::shared_ptr<DatabaseConnection>& of, int64_t database);

    /// Runs a node statement: on a standalone server a node other than the one reached
    /// is refused, and with `ending` only CLIENT KILL ID and CLIENT UNBLOCK run, past the
    /// read-only lock.
    QueryStream nodeStatementStream(const RedisNodeStatement& statement, int batchSize);
    /// Answers a key browse: its columns, one chunk of every row, its completion.
    QueryStream browseStream(const RedisBrowse& request);

    /// The cluster summary of a session connection; nothing unless it is a Redis session
    /// connection to a cluster.
    static QFuture<std::optional<RedisClusterSummary>>
    clusterSummary(const std::shared_ptr<DatabaseConnection>& of);

    QFuture<std::optional<PGSessionInfo>> sessionInfo() override;
    QFuture<bool> isConnected() override;
    QFuture<void> close() override;
    QueryStream queryStream(const QString& sql, const StatementParameters& parameters,
                            int batchSize) override;
    QueryStream queryStreamIgnoringCancel(const QString& sql, const StatementParameters& parameters,
                                          int batchSize) override;
    using DatabaseConnection::query;
    using DatabaseConnection::queryAll;
    QFuture<QList<PGStatementResult>> queryAll(const QString& sql,
                                               const StatementParameters& parameters) override;
    QFuture<PGStatementResult> query(const QString& sql,
                                     const StatementParameters& parameters) override;
    QFuture<void> cancel() override;
    QFuture<PGTransactionStatus> transactionStatus() override;
    QFuture<TransactionState> transactionState() override;
    QFuture<void> setTransactionHandler(std::function<void(TransactionState)> handler) override;
    QFuture<void> setLostConnectionHandler(std::function<void()> handler) override;
    QFuture<void> setReadOnly(bool on) override;
    QFuture<bool> isReadOnly() override;
    QFuture<void> runExclusive(SectionBody body, bool guarded) override;

private:
    // A section's held connection, wrapped so that its statements are read the same way.
    RedisSessionConnection(std::shared_ptr<DatabaseConnection> target,
                           std::shared_ptr<RedisConnection> redis,
                           std::optional<int64_t> database = std::nullopt);

    struct Dispatch;
    Dispatch dispatch(const QString& sql) const;
    QFuture<PGStatementResult> browseResult(const RedisBrowse& request);
    QueryStream dispatchStream(const QString& sql, const std::function<QueryStream()>& plain);

    std::shared_ptr<DatabaseConnection> m_target; ///< the connection or a held one
    std::shared_ptr<RedisConnection> m_redis;
    std::optional<int64_t> m_database; ///< the database every section runs on (inDatabase)
};

} // namespace velto
