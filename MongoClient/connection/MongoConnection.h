#pragma once

// The MongoDB engine connection: OP_MSG commands over one WireTransport, on its own
// queue ("velto.mongo." + label). Turns, streams, exclusive sections and the
// lost-connection handler are the shared ConnectionActor's; this class finds the host
// (seed list, SRV records, the hop from a secondary to its primary), signs in with
// SCRAM or X.509, runs shell statements as commands and turns replies into rows.
//
// A command blocks the queue until its reply has arrived, so other requests wait for
// it; cancel works beside it, from another thread, through a short-lived second
// connection ("cancel") that finds the operation with currentOp and ends it with
// killOp. A stopped stream only stops the reading of further batches.
//
// Transactions: none. BEGIN, COMMIT, ROLLBACK, SAVEPOINT and the other transaction words
// complete with their tag and send nothing, and the transaction state stays idle, so a
// caller that needs several writes to commit together can tell that they don't.
//
// Hazards: a primary named by a server, like an SRV target, is followed only inside the
// naming host's domain (or when it is one of the configured seeds): a hostile server must
// not send the password's proof to a host of its choosing. Replies past 48 MB end the
// connection as lost. Set-up replies are bounded by a deadline; statement replies are
// not (a long aggregate may legitimately take hours).

#include "ClientCore/ConnectionActor.h"
#include "MongoClient/connection/MongoConfig.h"
#include "MongoClient/connection/MongoRows.h"
#include "MongoClient/dns/MongoDNS.h"
#include "MongoClient/shell/MongoRequest.h"

#include <QFuture>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace velto {

class WireTransport;

class MongoConnection : public ConnectionActor {
public:
    /// How long one set-up reply (hello, sign-in, buildInfo) may take at least; the
    /// connect time limit counts when it is longer.
    static constexpr std::chrono::milliseconds minimumSetupReplyTime{10000};

    /// Resolves the seeds (SRV and TXT through `resolver` when srvName is set; the
    /// system's DNS when none is given), then tries them in order until one signs in.
    /// Throws PGError: the last attempt's failure, "No host to connect to" for none.
    static QFuture<std::shared_ptr<MongoConnection>>
    connect(MongoConfig config, QString label,
            std::shared_ptr<MongoDNS::Resolver> resolver = nullptr);

    ~MongoConnection() override;

    // Set at connect; read from any thread afterwards.
    const MongoConfig& config() const { return m_config; }
    QString version() const { return m_version; }
    bool isReplicated() const { return m_isReplicated; }
    /// The seed the connection stayed on (not the tunnel address).
    MongoHost reached() const;
    /// The server's id for this connection (hello's connectionId).
    int64_t connectionID() const { return m_connectionID; }

    /// The current database (on the queue; `use` changes it).
    QFuture<QString> database();
    /// Field numbers for result columns, per collection id; replaces the table.
    QFuture<void> setFieldNumbers(MongoFieldNumbers numbers);
    /// One command on the connection's turn (or `held`'s); the reply, ok checked. An empty
    /// `database` means the current one.
    QFuture<BSONDocument> command(BSONDocument command, QString database,
                                  std::shared_ptr<DatabaseConnection> held = nullptr);

    /// A command that opens a cursor, on the turn as `command`: its documents, with getMore
    /// until the cursor is exhausted or `limit` documents are held (the cursor is then
    /// killed). An empty `database` means the current one.
    QFuture<std::vector<BSONDocument>>
    cursorCommand(BSONDocument command, QString database, std::optional<int64_t> limit,
                  std::shared_ptr<DatabaseConnection> held = nullptr);
    /// queryStream's run (no parameters) with its cells in `form`: what a file of the rows
    /// takes. `held`: the caller's held connection of this connection, or null.
    QueryStream queryStream(const QString& sql, int batchSize, MongoRows::CellForm form,
                            const DatabaseConnection* held = nullptr);
    using ConnectionActor::queryStream;
    /// The session facts, on the queue.
    QFuture<std::optional<PGSessionInfo>> info();

    // Answered at once from any thread, even while a reply is awaited.
    QFuture<bool> isConnected() override;
    /// Shuts the socket down at once when a run waits for a reply (the run fails), then
    /// closes the transport on the queue; returns without waiting for the queue.
    QFuture<void> close() override;
    QFuture<PGTransactionStatus> transactionStatus() override;

protected:
    friend class ConnectionActor;
    MongoConnection(MongoConfig config, const QString& label);

    QCoro::Task<void> executeText(const QString& sql, const StatementParameters& parameters,
                                  int batchSize, QueryEventSink& sink) override;
    bool statementStartsInTransaction() override { return false; }
    std::function<void()> silentCanceller() override;
    void sendCancelRequest(int64_t runID) override;
    void closeForStop(int64_t runID) override;
    void closeServerConnection() override;
    bool connectionUsable() override;
    PGTransactionStatus liveTransactionStatus() override;
    std::optional<PGTransactionStatus> settledTransactionStatus() override;
    std::optional<PGSessionInfo> currentSessionInfo() override { return m_info; }
    QCoro::Task<void> applyReadOnly(bool on) override;
    bool readOnlyMode() override { return m_readOnlyGuard; }
    bool guardNeeded() override { return false; }
    GuardStatements guardStatements() const override;

private:
    // Set-up (on the queue, blocking).
    void tryHosts(QList<MongoHost> queue);
    void attempt(const MongoHost& host, QList<MongoHost>& queue, std::optional<PGError>& lastError,
                 bool& done);
    BSONDocument hello();
    void authenticate(const BSONDocument& helloReply);
    void signInSCRAM(const BSONDocument& helloReply);
    QString authSource() const;

    // Commands (on the queue, blocking).
    BSONDocument runCommand(BSONDocument command, const QString& database);
    std::vector<BSONDocument> collectCursor(BSONDocument command, const QString& database,
                                            std::optional<int64_t> limit);
    void killCursor(int64_t id, const QString& collection, const QString& database);
    void killOperations(int64_t id);
    void connectionLost();
    void closeTransport();

    // Statements.
    QCoro::Task<void> runRequest(const MongoRequest& request, int batchSize, QueryEventSink& sink);
    QCoro::Task<void> streamCursor(const BSONDocument& reply, const QString& database,
                                   std::optional<int64_t> limit, int batchSize, const QString& tag,
                                   QueryEventSink& sink);
    void emitDocuments(const std::vector<BSONDocument>& documents, const std::optional<QString>& ns,
                       const QString& tag, QueryEventSink& sink);
    /// The form the running statement's stream asked for.
    MongoRows::CellForm runningForm() const;
    /// The running statement's columns: those of `documents`, or the one whole-document
    /// column.
    MongoRows::Columns runningColumns(const std::vector<BSONDocument>& documents,
                                      const std::optional<QString>& ns) const;
    /// The running statement's chunks, in the form its stream asked for.
    std::vector<PGResultRef> chunks(const std::vector<BSONDocument>& documents, int batchSize,
                                    const MongoRows::Columns& columns) const;

    MongoConfig m_config;
    QList<MongoHost> m_seeds; ///< As configured or found by DNS: hops may go to any of them.
    std::unique_ptr<WireTransport> m_transport;
    int32_t m_requestID = 0;
    std::optional<PGSessionInfo> m_info;
    QString m_version;
    mutable std::mutex m_reachedLock;
    MongoHost m_reached{QString(), 27017};
    bool m_isReplicated = false;
    QString m_database;
    std::atomic<int64_t> m_connectionID{0};
    std::atomic<int64_t> m_running{0};
    bool m_readOnlyGuard = false;
    MongoFieldNumbers m_fieldNumbers;
    bool m_setupDeadline = false; ///< Set-up replies are bounded; statement replies are not.

    // The transport while a run waits on it, for close from another thread.
    std::mutex m_transportLock;
    std::atomic<bool> m_openMirror{false};
    std::atomic<bool> m_closedByUser{false};
};

} // namespace velto
