#pragma once

// The PostgreSQL connection over libpq, driven in non-blocking mode on its own queue
// ("velto.pg." + label). Statements are sent asynchronously and every wait for the
// server is a socket wait that leaves the queue free for short operations. Rows come
// in batches of the asked size, each one libpq result; with libpq 15 they are read in
// single-row mode and gathered into one result per batch. Cancel requests go through
// PQcancel from a background thread, never from the connection's queue. Between
// statements a notifier watches the socket, so a server that drops the connection while
// nothing runs is reported lost at once, not by the next statement.

#include "ClientCore/ConnectionActor.h"
#include "ClientCore/PGNotice.h"
#include "PGClient/PGConnectionConfig.h"
#include "PGClient/SocketWait.h"

#include <QByteArray>

class QSocketNotifier;

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace velto {

class PGConnection : public ConnectionActor {
public:
    /// Receives one COPY data block (valid only during the call); may throw to stop.
    using CopyConsumer = std::function<void(const char* data, int length)>;
    /// Gives the next block to send, or nothing when the data is exhausted; may fail.
    using CopyProducer = std::function<QFuture<std::optional<QByteArray>>()>;

    /// Opens a connection within `timeout` (counted on a clock that runs during sleep).
    static QFuture<std::shared_ptr<PGConnection>> connect(const PGConnectionConfig& config,
                                                          std::chrono::milliseconds timeout,
                                                          const QString& label);
    /// libpq's version number (major * 10000 + minor).
    static int libpqVersion();
    /// The warning a LISTEN's run ends with: nothing here shows notifications, which the
    /// connection reads and drops.
    static PGNotice listenNotice();

    ~PGConnection() override;

    /// Runs a COPY … TO STDOUT and hands each block to `consumer` on the queue; the row
    /// count of the final tag. `held` passes inside an exclusive section of its holder.
    QFuture<int64_t> copyOut(const QString& sql, CopyConsumer consumer,
                             std::shared_ptr<DatabaseConnection> held = nullptr);
    /// Runs a COPY … FROM STDIN fed by `producer`; the row count of the final tag. A
    /// producer failure aborts the COPY ("Import cancelled: …") and is thrown.
    QFuture<int64_t> copyIn(const QString& sql, CopyProducer producer,
                            std::shared_ptr<DatabaseConnection> held = nullptr);
    /// A SCRAM-SHA-256 verifier computed on the client; sends nothing, takes no turn.
    QFuture<QString> encryptPassword(const QString& password, const QString& user);
    /// The server parameter as last reported; nothing when unknown.
    QFuture<std::optional<QString>> parameterStatus(const QString& name);
    /// standard_conforming_strings as the server last reported it, after the last statement
    /// (any thread): off, a backslash escapes in '…' too.
    bool standardConformingStrings() const { return m_standardStrings.load(); }

protected:
    friend class ConnectionActor; // create<T>() makes the object
    explicit PGConnection(const QString& label);

    QCoro::Task<void> executeText(const QString& sql, const StatementParameters& parameters,
                                  int batchSize, QueryEventSink& sink) override;
    void setNoticeSink(std::shared_ptr<QueryEventSink> sink) override;
    QCoro::Task<void> beforeStatement() override;
    QCoro::Task<std::optional<ReadOnlyLift>> confirmReadOnly(const QString& sql) override;
    QCoro::Task<void> afterStatement() override;
    /// Puts the session's client_encoding back to UTF8 after a statement moved it.
    QCoro::Task<void> keepClientEncoding();
    void afterFailure() override;
    bool statementStartsInTransaction() override;
    std::function<void()> silentCanceller() override;
    void sendCancelRequest(int64_t runID) override;
    void closeForStop(int64_t runID) override;
    void closeServerConnection() override;
    bool connectionUsable() override;
    PGTransactionStatus liveTransactionStatus() override;
    std::optional<PGTransactionStatus> settledTransactionStatus() override;
    std::optional<PGSessionInfo> currentSessionInfo() override;
    QCoro::Task<void> applyReadOnly(bool on) override;
    bool readOnlyMode() override { return m_readOnlyGuard; }
    bool guardNeeded() override;
    GuardStatements guardStatements() const override;

private:
    struct Canceller;
    struct NoticeRelay;
    /// Holds the idle watch off while it lives: libpq's own waits read the socket then.
    class Busy;

    static QCoro::Task<void> openTask(std::shared_ptr<PGConnection> self, PGConnectionConfig config,
                                      BootInstant deadline);
    /// One COPY under the connection's turn: TO STDOUT into `consumer` when `out`, else
    /// FROM STDIN out of `producer`.
    static QCoro::Task<int64_t> copyTask(std::shared_ptr<PGConnection> self,
                                         std::shared_ptr<DatabaseConnection> held, QString sql,
                                         bool out, CopyConsumer consumer, CopyProducer producer);
    void finishConnecting();
    /// On the queue: reads what arrived while nothing ran; a closed or broken socket is
    /// the connection's loss.
    void idleSocketReadable();
    void setIdleWatchEnabled(bool on);
    PGError errorFromConnection() const;
    /// Runs `sql` with notices muted; the first value of its first row, if it gave one.
    QCoro::Task<std::optional<QString>> runSilently(QString sql);
    QCoro::Task<void> reapplyReadOnlyDefault();
    QCoro::Task<void> flush();
    /// Reads until a result is whole. With a stream's sink, a wait is first tried briefly
    /// on the thread (a fast server's next rows are moments away) and held rows are
    /// handed on before the wait goes to the event loop.
    QCoro::Task<void> waitForResult(QueryEventSink* sink = nullptr);
    QCoro::Task<void> drainCopyOut();
    /// Reads every result of the text sent: the last command's row count and the first
    /// error; the first value of the first row into `firstValue` when given.
    QCoro::Task<std::pair<int64_t, std::optional<PGError>>>
    collectResults(std::optional<QString>* firstValue = nullptr);
    QCoro::Task<PGresult*> startCopy(const QString& sql, ExecStatusType expected);
    QCoro::Task<int64_t> copyOutBody(const QString& sql, const CopyConsumer& consumer);
    QCoro::Task<int64_t> copyInBody(const QString& sql, const CopyProducer& producer);
    /// Sends the end of a COPY FROM STDIN (with `errorMessage`, it fails the COPY) and
    /// flushes; retries while libpq's output buffer is full.
    QCoro::Task<void> putCopyEnd(const char* errorMessage);
    QCoro::Task<void> endForeignCopy(ExecStatusType status);

    PGconn* m_conn = nullptr;
    std::shared_ptr<Canceller> m_canceller;
    std::unique_ptr<NoticeRelay> m_notices;
    bool m_readOnlyGuard = false;
    bool m_readOnlyPending = false;
    /// The running statement runs inside a read-only block the connection opened for it.
    bool m_ownBlock = false;
    std::optional<PGSessionInfo> m_info;
    QSocketNotifier* m_idleWatch = nullptr; ///< lives on the queue's thread
    int m_busy = 0;                         ///< Busy scopes open now
    std::atomic<bool> m_standardStrings{true};
    void noteStandardStrings();
};

} // namespace velto
