#pragma once

// The engine-neutral machinery of a connection: an actor whose executor is its own
// serial queue (SerialQueue.h), with the turn queue (TurnQueue.h), statement runs and
// their streams (QueryStream.h), exclusive sections and the held connection
// (HeldConnection.h), the transaction guard of performExclusively and
// queryStreamIgnoringCancel, transaction tracking and the lost-connection handler.
//
// How an engine implements a connection: derive from ConnectionActor, create the
// object with ConnectionActor::create<T>(...) (never make_shared: the actor uses
// shared_from_this, and create's deleter keeps the last release off the queue's own
// thread, which can't join itself), and override the engine steps below. Every step runs on the
// connection's queue except sendCancelRequest and the closure of silentCanceller, which run on a
// background thread while the queue may be busy, interruptStoppedRun, which runs on
// whichever thread stops a stream, and closeForStop, which runs on a pool thread.
//
// A stop names its run when it is asked for: cancel() the oldest run whose caller has not
// yet been handed its end (a stream's consumer still reading it), a stopped stream its
// own. A run that has not started never starts; one that executes is stopped on the
// server, and until the engine has delivered that, no next run starts, so a cancel that
// lands late finds that run or nothing, never the next one. A run that has ended is left
// alone. A run still going stopDeliveryLimit after its stop was asked for (the engine
// couldn't deliver the stop, or the server took it and never acted on it) is ended by
// closing its connection; a stop the server refused is not. A run
// (queryStream, queryAll, the guard's statements) takes the turn, sets the notice sink, records the
// run id, calls beforeStatement, executeText, confirmReadOnly while read-only mode is on,
// afterStatement, finishes its stream, calls
// afterFailure when it failed, clears the sink and gives the turn back; the release
// tracks the transaction (settledTransactionStatus) and carries out a pending close.
// Engine operations of its own that need the turn (COPY, ...) take it with
// `Turn turn = co_await takeTurn(held.get());` (held: the connection their caller was
// given, kept alive by the caller, or null), talk to the server inside runOwnOperation, so
// that a stop finds them as it finds a statement, and give the turn back by letting it go.

#include "ClientCore/DatabaseConnection.h"
#include "ClientCore/ExclusiveHolder.h"
#include "ClientCore/QueryEventSink.h"
#include "ClientCore/SerialQueue.h"
#include "ClientCore/TurnQueue.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QPromise>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velto {

class ConnectionActor : public DatabaseConnection,
                        public std::enable_shared_from_this<ConnectionActor> {
public:
    ~ConnectionActor() override;

    QFuture<std::optional<PGSessionInfo>> sessionInfo() override;
    QFuture<bool> isConnected() override;
    QFuture<void> close() override;
    QueryStream queryStream(const QString& sql, const StatementParameters& parameters,
                            int batchSize) override;
    QueryStream queryStreamIgnoringCancel(const QString& sql, const StatementParameters& parameters,
                                          int batchSize) override;
    QFuture<QList<PGStatementResult>> queryAll(const QString& sql,
                                               const StatementParameters& parameters) override;
    using DatabaseConnection::query;
    using DatabaseConnection::queryAll;
    QFuture<PGStatementResult> query(const QString& sql,
                                     const StatementParameters& parameters) override;
    QFuture<void> cancel() override;
    QFuture<BatchOutcome> queryBatch(QList<BatchStatement> statements, BatchCheck check) override;
    QFuture<PGTransactionStatus> transactionStatus() override;
    QFuture<TransactionState> transactionState() override;
    QFuture<void> setTransactionHandler(std::function<void(TransactionState)> handler) override;
    QFuture<void> setLostConnectionHandler(std::function<void()> handler) override;
    QFuture<void> setReadOnly(bool on) override;
    QFuture<bool> isReadOnly() override;
    QFuture<void> runExclusive(SectionBody body, bool guarded) override;

    /// The connection's queue.
    const SerialQueue& queue() const { return m_queue; }

    /// How long a stop may take to reach the server before its run's connection is closed.
    static constexpr std::chrono::milliseconds stopDeliveryLimit{5000};
    /// The failure of a run whose stop could not be delivered (its connection was closed);
    /// `inTransaction`: the run began inside an open transaction, which the close rolled back.
    static PGError undeliveredStopError(bool inTransaction = false);
    /// Whether `error` is such a failure: it says what became of the statement and the
    /// transaction, which a plain "Not connected" would hide.
    static bool isUndeliveredStop(const PGError& error);
    /// The failure of a run that close() stopped: the connection's owner let it go while
    /// the run executed (kind cancelled, as before). `inTransaction`: the run began inside
    /// an open transaction, which the close rolled back.
    static PGError closedUnderRunError(bool inTransaction = false);
    /// Whether `error` is such a failure; its owner knows why it closed the connection.
    static bool isClosedUnderRun(const PGError& error);
    /// The failure of a statement that turned the server's read-only mode off, which the
    /// connection then put back (`rolledBack`: the open transaction went with it;
    /// `contained`: the statement ran in a read-only transaction of the connection's own,
    /// rolled back with all it did). It names the statement by its opening.
    static PGError readOnlyLiftedError(const QString& statement, bool rolledBack,
                                       bool contained = false);
    /// The warning a run gives after `statement` turned read-only mode off while code of
    /// its own ran on the server: what the server reported for it (its command tag, or
    /// nothing when it failed), that it may have committed changes, and that the connection
    /// is read-only again.
    static PGNotice readOnlyLiftedNotice(const QString& statement, bool rolledBack,
                                         const std::optional<QString>& reported);

    /// Makes an engine connection; its destruction never runs on its own queue.
    template <typename T, typename... Args>
    static std::shared_ptr<T> create(Args&&... args);

protected:
    /// `queueLabel` names the thread: "velto.pg." + label and so on.
    explicit ConnectionActor(const QString& queueLabel);

    // ---- Engine steps (on the queue unless said otherwise) ----

    /// Runs one statement text and pushes its events into `sink`; throws PGError.
    virtual QCoro::Task<void> executeText(const QString& sql, const StatementParameters& parameters,
                                          int batchSize, QueryEventSink& sink) = 0;
    /// Points the engine's notice delivery at the running statement's sink (null: none).
    virtual void setNoticeSink(std::shared_ptr<QueryEventSink> sink) { (void)sink; }
    /// Before the text is sent; a failure fails the run and nothing is sent.
    virtual QCoro::Task<void> beforeStatement() { co_return; }
    /// What confirmReadOnly found when the statement had turned the server's read-only
    /// mode off (and the connection put it back).
    struct ReadOnlyLift {
        bool rolledBack = false; ///< the user's open transaction was rolled back with it
        /// It ran inside a read-only transaction of the connection's own, which was rolled
        /// back: nothing it did was kept.
        bool contained = false;
        /// It ran code on the server that can end transactions (a procedure): what it
        /// wrote while the mode was off may have been committed.
        bool mayHaveCommitted = false;
    };
    /// After the text, whatever its outcome, while read-only mode is on and the run still
    /// executes: reads the server's own read-only mode; when the statement turned it off,
    /// rolls back an open transaction, puts the mode back and answers what it found. A
    /// statement that may have committed is said to have run, with a warning after its own
    /// events naming what the server reported for it; any other lift fails the run with
    /// readOnlyLiftedError. The lock is the server's, whatever the text said.
    virtual QCoro::Task<std::optional<ReadOnlyLift>> confirmReadOnly(const QString& sql) {
        (void)sql;
        co_return std::nullopt;
    }
    /// After the text, whatever its outcome; failures are dropped.
    virtual QCoro::Task<void> afterStatement() { co_return; }
    /// After a failed run, before the turn is given back (the lost-connection check).
    virtual void afterFailure() {}
    /// Whether a statement starting now starts inside a transaction block (such a
    /// statement is never cancelled on the server when its consumer stops).
    virtual bool statementStartsInTransaction() = 0;
    /// Off the queue, on the thread that stops a stream whose run has not finished: lets an
    /// engine whose statements hold the queue (so cancelServerRun can't reach them) stop
    /// run `runID` when that is still the statement executing, as it judges (outside a
    /// block only, say). Safe on any thread, never waits for the queue. The run may not
    /// have published itself yet: such an engine checks runningStopped() after it has.
    virtual void interruptStoppedRun(int64_t runID) { (void)runID; }
    /// A closure, safe on any thread, that asks the server to cancel whatever runs now
    /// and drops its failure. It may block its (background) thread.
    virtual std::function<void()> silentCanceller() = 0;
    /// On a background thread: asks the server to cancel run `runID`, the run executing when
    /// the stop was asked for (0: none), and acts only while that run still runs; no other
    /// run starts until this returns. Throws PGError: kind `server` when the server refused
    /// (the run goes on), any other kind when the request could not be delivered.
    virtual void sendCancelRequest(int64_t runID) = 0;
    /// On a pool thread, never waiting for the queue: a stop of run `runID` (0: none ran)
    /// could not be delivered in time, or not at all, or the run went on past the limit.
    /// Closes the server connection so that a read waiting for the server ends now and the
    /// run fails; the run's failure is then undeliveredStopError and the lost-connection
    /// handler is called. An engine that can't tell runs apart closes whatever runs.
    virtual void closeForStop(int64_t runID) { (void)runID; }
    /// Releases the server connection (close, or a close that waited for the turn).
    virtual void closeServerConnection() = 0;
    /// Usable now, judged without a round trip.
    virtual bool connectionUsable() = 0;
    /// The live transaction status.
    virtual PGTransactionStatus liveTransactionStatus() = 0;
    /// The status to track after an operation: idle, inTransaction or failed; nothing
    /// when it can't be told now (no connection, active, unknown).
    virtual std::optional<PGTransactionStatus> settledTransactionStatus() = 0;
    virtual std::optional<PGSessionInfo> currentSessionInfo() { return std::nullopt; }
    /// Switches read-only mode, inside the turn.
    virtual QCoro::Task<void> applyReadOnly(bool on) = 0;
    virtual bool readOnlyMode() = 0;
    /// Whether the guard savepoint is needed now (an open, healthy transaction block).
    /// After the body the guard releases or rolls back only while liveTransactionStatus
    /// is not idle: a body that ended the block took the savepoint with it.
    virtual bool guardNeeded() = 0;
    struct GuardStatements {
        QString savepoint; ///< "SAVEPOINT velto_guard"
        QString release;   ///< "RELEASE SAVEPOINT velto_guard"
        QString rollback;  ///< "ROLLBACK TO SAVEPOINT velto_guard"
    };
    /// The guard's statements; read from any thread, so a constant.
    virtual GuardStatements guardStatements() const = 0;

    // ---- Services for the engine (on the queue) ----

    /// Calls the lost-connection handler, once in the object's life, unless closing.
    void reportConnectionLost();
    bool isClosing() const { return m_closing; }
    std::optional<int64_t> runningQueryID() const { return m_runningQueryID; }
    /// Whether the consumer of the run executing now has stopped its stream (any thread
    /// may have stopped it; read on the queue during the run).
    bool runningStopped() const;
    /// Whether cancel() was asked for the run executing now (on the queue during the run):
    /// the consumer still reads, and an engine whose run would end well regardless (a
    /// cursor that keeps fetching, a statement the server lets finish) ends it cancelled.
    bool runningStopAsked() const;
    /// queryStream with an engine's own option for this one run (0: a plain run), which
    /// its executeText reads back with runningOption(): the form of its cells, say. `held`
    /// is the caller's held connection of this connection, or null.
    QueryStream queryStreamWithOption(const DatabaseConnection* held, const QString& sql,
                                      int batchSize, int option);
    /// The option of the run executing now (on the queue during the run); 0 outside one.
    int runningOption() const;
    /// Takes the turn for `held` (a held connection of this connection, or any other
    /// caller; null for none): empty when `held` holds this connection's section now.
    QCoro::Task<Turn> takeTurn(const DatabaseConnection* held);
    /// Under the turn: runs `body` as a run of its own, which cancel() and the stop rule
    /// find as they find a statement. A stop asked for before it starts throws `cancelled`
    /// and `body` never runs; a stop given up on turns its failure into
    /// undeliveredStopError. `body` is called once and lives until its task has ended.
    QCoro::Task<void> runOwnOperation(std::function<QCoro::Task<void>()> body);
    /// On the queue, while a run executes: asks the server to stop it, under the stop rule,
    /// without waiting (an engine's own reason to end its run early: a consumer that threw).
    void stopRunningOperation();

    /// Runs `fn` (returning T) on the queue; its value or exception through the future.
    template <typename T, typename F>
    QFuture<T> onQueue(F fn);
    /// Starts the coroutine that `fn` returns on the queue; its outcome through the future.
    template <typename T, typename F>
    QFuture<T> onQueueTask(F fn);
    /// Drives an already started task into a promise.
    template <typename T>
    static QCoro::Task<void> drive(std::shared_ptr<QPromise<T>> promise, QCoro::Task<T> task);

private:
    friend class HeldConnection;

    // The same operations on behalf of a holder; only the held connection calls them.
    QueryStream queryStreamAs(std::optional<ExclusiveHolder> holder, const QString& sql,
                              const StatementParameters& parameters, int batchSize, int option = 0);
    QueryStream queryStreamIgnoringCancelAs(std::optional<ExclusiveHolder> holder,
                                            const QString& sql,
                                            const StatementParameters& parameters, int batchSize);
    QFuture<QList<PGStatementResult>> queryAllAs(std::optional<ExclusiveHolder> holder,
                                                 const QString& sql,
                                                 const StatementParameters& parameters);
    QFuture<PGStatementResult> queryAs(std::optional<ExclusiveHolder> holder, const QString& sql,
                                       const StatementParameters& parameters);
    QFuture<BatchOutcome> queryBatchAs(std::optional<ExclusiveHolder> holder,
                                       QList<BatchStatement> statements, BatchCheck check);
    template <typename Out>
    QFuture<Out> collect(std::optional<ExclusiveHolder> holder, const QString& sql,
                         const StatementParameters& parameters);
    QFuture<void> setReadOnlyAs(std::optional<ExclusiveHolder> holder, bool on);
    QFuture<void> runExclusiveAs(std::optional<ExclusiveHolder> holder, SectionBody body,
                                 bool guarded);
    /// The holder a held connection of this connection carries; nothing for any other.
    std::optional<ExclusiveHolder> holderOf(const DatabaseConnection* held) const;

    struct RunFlags {
        int64_t id = 0;
        bool streamed = false; ///< its caller is handed the end by a stream
        int option = 0;        ///< the engine's own option (queryStreamWithOption)
        std::atomic<bool> finished{false};
        std::atomic<bool> cancelled{false};
        std::atomic<bool> stopAsked{false};     ///< cancel() named it while it executed
        std::atomic<bool> abandoned{false};     ///< its stop was given up on
        std::atomic<bool> inTransaction{false}; ///< it began inside an open transaction
        std::mutex endLock;
        std::condition_variable ended;
        /// Sets `finished` and wakes a stop waiting for it.
        void markFinished();
        /// Whether it has finished by `deadline`, waiting until then at most.
        bool finishedBy(std::chrono::steady_clock::time_point deadline);
    };
    /// Which run executes, for stops asked for on any thread, and the stops on their way.
    struct StopGate {
        std::mutex mutex;
        int64_t run = 0; ///< the run executing now (0: none)
        std::shared_ptr<RunFlags> flags;
        /// Runs whose callers have not been handed their ends, oldest first.
        std::deque<std::shared_ptr<RunFlags>> unseen;
        int delivering = 0; ///< stops not yet delivered (or given up on)
        std::vector<std::shared_ptr<QPromise<void>>> waiting; ///< runs held until they are
    };
    static QCoro::Task<void> runTask(std::shared_ptr<ConnectionActor> self,
                                     std::optional<ExclusiveHolder> holder, QString sql,
                                     StatementParameters parameters, int batchSize,
                                     std::shared_ptr<RunFlags> flags,
                                     std::shared_ptr<QueryEventSink> sink, int64_t runID);
    static QCoro::Task<BatchOutcome> batchTask(std::shared_ptr<ConnectionActor> self,
                                               std::optional<ExclusiveHolder> holder,
                                               QList<BatchStatement> statements, BatchCheck check);
    static QCoro::Task<void> sectionTask(std::shared_ptr<ConnectionActor> self,
                                         std::optional<ExclusiveHolder> holder, SectionBody body,
                                         bool guarded, QObject* callerContext);
    static QCoro::Task<void> guardTask(std::shared_ptr<ConnectionActor> self,
                                       std::shared_ptr<DatabaseConnection> held, SectionBody body);
    static QCoro::Task<void> ignoringCancelTask(std::shared_ptr<ConnectionActor> self,
                                                std::optional<ExclusiveHolder> holder,
                                                SectionBody body,
                                                std::shared_ptr<QueryStreamProducer> producer);
    static QCoro::Task<void> setReadOnlyTask(std::shared_ptr<ConnectionActor> self,
                                             std::optional<ExclusiveHolder> holder, bool on);
    void startRun(std::optional<ExclusiveHolder> holder, const QString& sql,
                  const StatementParameters& parameters, int batchSize,
                  std::shared_ptr<QueryEventSink> sink, std::shared_ptr<RunFlags> flags,
                  int64_t runID);
    void cancelServerRun(int64_t runID);
    /// Delivers a stop to run `runID` while it is the published one.
    void stopPublishedRun(int64_t runID);
    /// Makes `runID` the executing run, unless a stop is on its way: then the future to
    /// wait for before trying again.
    std::optional<QFuture<void>> publishRun(int64_t runID, std::shared_ptr<RunFlags> flags);
    void unpublishRun();
    /// The caller of the run has been handed its end.
    void runSeen(const std::shared_ptr<RunFlags>& flags);
    /// `error` as closedUnderRunError when close() stopped the run it ended; else unchanged.
    std::exception_ptr closedUnderRun(std::exception_ptr error, const RunFlags& flags) const;
    /// Sends a stop (`send` on a thread of its own, since it may block without end) and
    /// gives up on it after stopDeliveryLimit; one stop counted in the gate ends with it.
    void deliverStop(int64_t runID, std::shared_ptr<RunFlags> flags, std::function<void()> send,
                     std::shared_ptr<QPromise<void>> promise);
    void endStopDelivery();
    void trackTransaction();

    SerialQueue m_queue;
    TurnQueue m_turns;
    bool m_closing = false;
    std::optional<int64_t> m_runningQueryID;
    std::shared_ptr<RunFlags> m_runningFlags;
    StopGate m_stopGate;
    bool m_runningQueryInTransaction = false;
    TransactionState m_transaction;
    std::function<void(TransactionState)> m_transactionHandler;
    std::function<void()> m_lostHandler;
    bool m_reportedLost = false;
};

namespace detail {
/// Deletes an actor; when the last holder lets go on the actor's own queue, the delete
/// moves to a pool thread (the queue's thread can't join itself).
void deleteActor(ConnectionActor* actor);
} // namespace detail

template <typename T, typename... Args>
std::shared_ptr<T> ConnectionActor::create(Args&&... args) {
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...),
                              [](T* p) { detail::deleteActor(p); });
}

template <typename T, typename F>
QFuture<T> ConnectionActor::onQueue(F fn) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    m_queue.post([promise, fn = std::move(fn)]() mutable {
        {
            // Whatever fn holds is let go before the caller hears of the outcome.
            F local = std::move(fn);
            try {
                if constexpr (std::is_void_v<T>) {
                    local();
                } else {
                    promise->addResult(local());
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
        }
        promise->finish();
    });
    return future;
}

template <typename T>
QCoro::Task<void> ConnectionActor::drive(std::shared_ptr<QPromise<T>> promise,
                                         QCoro::Task<T> task) {
    {
        QCoro::Task<T> local = std::move(task);
        try {
            if constexpr (std::is_void_v<T>) {
                co_await local;
            } else {
                promise->addResult(co_await local);
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
    }
    // The caller hears from a fresh event: a finished coroutine frame lives until the
    // stack that it resumed unwinds, and what it holds (the connection) must go first,
    // or the last release could fall to this queue, or come after the caller has gone.
    if (QObject* context = currentThreadContext()) {
        QMetaObject::invokeMethod(
            context, [promise] { promise->finish(); }, Qt::QueuedConnection);
    } else {
        promise->finish();
    }
}

template <typename T, typename F>
QFuture<T> ConnectionActor::onQueueTask(F fn) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    m_queue.post([promise, fn = std::move(fn)]() mutable {
        F local = std::move(fn);
        drive<T>(promise, local());
    });
    return future;
}

} // namespace velto
