/*
 * Puts the work for one database connection in line on a serial queue: callers get a stream or a
 * future, while the statement runs there as a coroutine once it has its turn. startRun() hands a
 * run to runTask(), which takes the turn, publishes the run in m_stopGate, has the engine execute
 * it and tells the sink last. The gate, under its own mutex, is shared by the queue and the
 * threads that ask for a stop: it names the run a stop is meant for and holds the next one back
 * until the stop has landed. Exclusive sections take the same path through HeldConnection, which
 * passes its holder along.
 */
#include "ClientCore/ConnectionActor.h"

#include "ClientCore/HeldConnection.h"
#include "ClientCore/IdCounter.h"

#include <QThreadPool>

#include <condition_variable>

namespace velto {

namespace {

// Folds a run's events into one result per completed statement: all of them (queryAll)
// or the last (query). The last is picked here rather than by a continuation on the
// future: Qt 6.4 can run a continuation twice, and crash, when it is attached while
// another thread finishes the future, as the queue does here.
template <typename Out>
class CollectingSink : public QueryEventSink {
    // Chosen by the result type: one PGStatementResult means the last statement's, a list means
    // all of them.
    static constexpr bool lastOnly = std::is_same_v<Out, PGStatementResult>;

public:
    explicit CollectingSink(std::shared_ptr<QPromise<Out>> promise)
        : m_promise(std::move(promise)) {}
    // Columns, row chunks and the command tag gather in m_current until the statement completes;
    // only then does it count as a result. Rows of a statement that fails halfway therefore never
    // reach m_results. Other events, such as notices, are dropped here.
    void yield(QueryEvent event) override {
        if (auto* c = event.asColumns()) {
            m_current.columns = c->columns;
        } else if (auto* r = event.asRows()) {
            m_current.appendChunk(r->result);
        } else if (auto* done = event.asCompleted()) {
            m_current.command = done->command;
            // For "SELECT 1; SELECT 2" the first result is let go as the second completes, so at
            // most one finished result is held.
            if (lastOnly) {
                m_results.clear();
            }
            m_results.push_back(std::move(m_current));
            // The moved-from value is replaced, so that the next statement starts without leftover
            // rows or columns.
            m_current = PGStatementResult();
        }
    }
    void finish() override {
        // The future gets a value even when no statement completed: a default result here, an
        // empty list in the other branch.
        if constexpr (lastOnly) {
            m_promise->addResult(m_results.isEmpty() ? PGStatementResult()
                                                     : std::move(m_results.last()));
        } else {
            m_promise->addResult(std::move(m_results));
        }
        m_promise->finish();
    }
    void fail(std::exception_ptr error) override {
        // The exception has to be stored before finish(), which settles the future and wakes
        // whoever waits for it.
        m_promise->setException(error);
        m_promise->finish();
    }

private:
    std::shared_ptr<QPromise<Out>> m_promise;
    QList<PGStatementResult> m_results;
    PGStatementResult m_current;
};

// Keeps the last completed statement's result, or the failure, of one run of a batch.
class KeptResultSink : public QueryEventSink {
public:
    void yield(QueryEvent event) override {
        if (auto* c = event.asColumns()) {
            m_current.columns = c->columns;
        } else if (auto* r = event.asRows()) {
            m_current.appendChunk(r->result);
        } else if (auto* done = event.asCompleted()) {
            m_current.command = done->command;
            // A later statement of the same run overwrites the result, so the last one completed
            // is what remains.
            result = std::move(m_current);
            m_current = PGStatementResult();
        } else if (auto* notice = event.asNotice()) {
            notices.append(notice->notice);
        }
    }
    // Nothing to do: batchTask() awaits the whole run and then reads the fields itself.
    void finish() override {}
    void fail(std::exception_ptr error) override { failure = error; }

    PGStatementResult result;
    std::exception_ptr failure;
    QList<PGNotice> notices;

private:
    PGStatementResult m_current;
};

// Body of the section behind queryStreamIgnoringCancelAs(): runs the statement on the held
// connection and copies its events to the outer stream. A failure of the inner stream leaves
// through co_await and is passed to the outer stream by ignoringCancelTask(). Everything is taken
// by value or shared pointer, since the coroutine outlives the call that made it.
QCoro::Task<void> relayInto(std::shared_ptr<DatabaseConnection> held, QString sql,
                            StatementParameters parameters, int batchSize,
                            std::shared_ptr<QueryStreamProducer> outer,
                            std::shared_ptr<std::atomic<bool>> stopped) {
    // The one point where a stop still counts: before the statement has been sent, it can be left
    // out altogether.
    if (stopped->load()) {
        co_return;
    }
    // Read to the end whatever the outer consumer does: the statement is never
    // abandoned; events after a stop are dropped by the outer stream.
    QueryStream inner = held->queryStream(sql, parameters, batchSize);
    while (auto event = co_await inner.next()) {
        // Asked before the event is moved away on the next line.
        const bool rows = event->asRows() != nullptr;
        outer->yield(std::move(*event));
        if (rows) {
            // Row events are the ones that take up space, so the relay pauses after them until the
            // outer consumer has caught up.
            co_await outer->waitForRoom();
        }
    }
}

} // namespace

// Deletes the actor away from its own queue where it can. The last reference may be dropped by a
// task on the queue, and the destructor would then run on the very thread that the queue has to
// join; the global pool does the deletion in that case.
void detail::deleteActor(ConnectionActor* actor) {
    QThreadPool* pool = actor->queue().isCurrent() ? QThreadPool::globalInstance() : nullptr;
    if (pool) {
        pool->start([actor] { delete actor; });
    } else {
        // Off the queue, or the application (and its pool) is gone: the queue's thread,
        // if it is this one, is then joined at exit.
        delete actor;
    }
}

ConnectionActor::ConnectionActor(const QString& queueLabel)
    : m_queue(queueLabel), m_turns(this, m_queue) {
    // The hook works in a fixed order: the transaction status is read first, while the server
    // connection is still there, and then a close that had to wait for the holder is carried out.
    // m_closing is cleared before the close, so the request is served once.
    m_turns.setReleaseHook([this] {
        trackTransaction();
        if (m_closing) {
            m_closing = false;
            closeServerConnection();
        }
    });
}

ConnectionActor::~ConnectionActor() = default;

// Tells whether `held` is a section's handle on this very actor, and if so which section it stands
// for. Null, a plain connection, or a handle on another actor all give nullopt, and the caller
// then lines up like anyone else.
std::optional<ExclusiveHolder> ConnectionActor::holderOf(const DatabaseConnection* held) const {
    auto* h = dynamic_cast<const HeldConnection*>(held);
    if (h == nullptr || h->connection().get() != this) {
        return std::nullopt;
    }
    return h->holder();
}

QFuture<std::optional<PGSessionInfo>> ConnectionActor::sessionInfo() {
    // The captured pointer keeps the actor alive until the queue has got to the question. The
    // other queue-bound methods below do the same.
    auto self = shared_from_this();
    return onQueue<std::optional<PGSessionInfo>>([self] { return self->currentSessionInfo(); });
}

QFuture<bool> ConnectionActor::isConnected() {
    auto self = shared_from_this();
    return onQueue<bool>([self] { return self->connectionUsable(); });
}

// Closes at once when nobody has a turn. Otherwise it sets m_closing: a run that has not started
// is then refused in runTask(), the one executing is asked to stop, and the release hook does the
// closing.
QFuture<void> ConnectionActor::close() {
    auto self = shared_from_this();
    return onQueue<void>([self] {
        if (self->m_turns.busy()) {
            // The holder keeps the server connection until it lets go; its statement is
            // asked to stop meanwhile.
            self->m_closing = true;
            SerialQueue::runOnPool(self->silentCanceller());
        } else {
            self->closeServerConnection();
        }
    });
}

QueryStream ConnectionActor::queryStream(const QString& sql, const StatementParameters& parameters,
                                         int batchSize) {
    return queryStreamAs(std::nullopt, sql, parameters, batchSize);
}

QueryStream ConnectionActor::queryStreamWithOption(const DatabaseConnection* held,
                                                   const QString& sql, int batchSize, int option) {
    return queryStreamAs(holderOf(held), sql, std::nullopt, batchSize, option);
}

// Starts a streamed run and ties the stream's two signals to it. When the consumer has seen the
// end, the run leaves the list that cancel() looks through; when the consumer stops early, the run
// is marked cancelled and the engine is told. The flags are shared by both handlers and the run,
// so they outlast whichever goes first.
QueryStream ConnectionActor::queryStreamAs(std::optional<ExclusiveHolder> holder,
                                           const QString& sql,
                                           const StatementParameters& parameters, int batchSize,
                                           int option) {
    auto [stream, producer] = QueryStream::make();
    const int64_t runID = nextID();
    auto flags = std::make_shared<RunFlags>();
    // Leaves runSeen() to the end handler: a streamed run stays in the unseen list until its
    // consumer has the end, not merely until the server is done.
    flags->streamed = true;
    flags->option = option;
    // Weak, so that a stream somebody keeps around doesn't keep the connection alive with it.
    std::weak_ptr<ConnectionActor> weak = shared_from_this();
    producer->setEndHandler([flags, weak] {
        if (auto self = weak.lock()) {
            self->runSeen(flags);
        }
    });
    producer->setStopHandler([flags, weak, runID] {
        // A run that has ended needs no stop, and the connection may already be serving the next
        // one.
        if (flags->finished.load()) {
            return;
        }
        // Set before anything is sent: a run still waiting for its turn finds the flag in
        // runTask() and ends without touching the server.
        flags->cancelled.store(true);
        if (auto self = weak.lock()) {
            // Called right here, on the consumer's thread, as the queue may be busy with this run.
            // The request to the server goes through the queue instead, because cancelServerRun()
            // reads fields that belong to it.
            self->interruptStoppedRun(runID);
            self->m_queue.post([self, runID] { self->cancelServerRun(runID); });
        }
    });
    startRun(holder, sql, parameters, batchSize, producer, flags, runID);
    // The move has to be spelled out: a structured binding isn't moved implicitly on return.
    return std::move(stream);
}

// Common entry for streamed and collected runs. It may be called from any thread: what it touches
// here is guarded by the gate's mutex, and the rest happens on the queue.
void ConnectionActor::startRun(std::optional<ExclusiveHolder> holder, const QString& sql,
                               const StatementParameters& parameters, int batchSize,
                               std::shared_ptr<QueryEventSink> sink,
                               std::shared_ptr<RunFlags> flags, int64_t runID) {
    flags->id = runID;
    {
        // Listed before the task is posted, so a cancel() made straight after this call finds the
        // run even if the queue hasn't reached it. The list keeps the order of the calls, and
        // cancel() relies on that.
        std::lock_guard lock(m_stopGate.mutex);
        m_stopGate.unseen.push_back(flags);
    }
    auto self = shared_from_this();
    // runTask() takes its arguments by value, for its frame lives on after this lambda has
    // returned at the first suspension.
    m_queue.post([self, holder, sql, parameters, batchSize, sink, flags, runID]() mutable {
        runTask(std::move(self), holder, sql, parameters, batchSize, flags, std::move(sink), runID);
    });
}

namespace {

// Passes a run's events on and keeps the tag of the last command completed: what the server
// reported the statement did, for a warning that follows them.
class ReportedCommand : public QueryEventSink {
public:
    // Keeps a bare reference: the wrapper lives in runTask()'s frame, beside the shared pointer
    // that owns the sink.
    explicit ReportedCommand(QueryEventSink& sink) : m_sink(sink) {}
    void yield(QueryEvent event) override {
        // Read before the event is moved on. With several commands in one text, the last one to
        // complete leaves its tag.
        if (const auto* completed = std::get_if<QueryEvent::Completed>(&event.value)) {
            tag = completed->command.tag;
        }
        m_sink.yield(std::move(event));
    }
    // Handed through like the calls below, so that the engine gets the real sink's flow control
    // and not the base class's answer.
    QCoro::Task<void> waitForRoom() override { return m_sink.waitForRoom(); }
    void holdRows(bool on) override { m_sink.holdRows(on); }
    std::optional<std::chrono::milliseconds> beforeWait() override { return m_sink.beforeWait(); }
    void finish() override { m_sink.finish(); }
    void fail(std::exception_ptr error) override { m_sink.fail(std::move(error)); }

    std::optional<QString> tag;

private:
    QueryEventSink& m_sink;
};

} // namespace

// Takes one run from its turn to its end. The order is: take the turn, wait out stops in flight,
// publish, execute, check read-only mode, unpublish, settle which error counts, release the turn,
// tell the sink. Errors are collected in `error` rather than thrown, so that the steps after the
// statement happen on failure too.
QCoro::Task<void> ConnectionActor::runTask(std::shared_ptr<ConnectionActor> self,
                                           std::optional<ExclusiveHolder> holder, QString sql,
                                           StatementParameters parameters, int batchSize,
                                           std::shared_ptr<RunFlags> flags,
                                           std::shared_ptr<QueryEventSink> sink, int64_t runID) {
    Turn turn = co_await self->m_turns.acquire(holder);
    std::exception_ptr error;
    // A stop on its way may land on whatever runs when it arrives: start once it has.
    for (;;) {
        // Tried again after each wait, since another stop may have set out before this coroutine
        // resumed. Publishing and the check for stops happen under one lock, which leaves no gap
        // between them.
        std::optional<QFuture<void>> landing = self->publishRun(runID, flags);
        if (!landing) {
            break;
        }
        QFuture<void> landed = *landing;
        co_await landed;
    }
    // Published first: a stop asked for from now on finds the run executing.
    if (flags->cancelled.load() || self->m_closing) {
        // Withdrawn at once, as nothing will execute under this ID and a stop must not be sent for
        // it.
        self->unpublishRun();
        error = std::make_exception_ptr(
            PGError(PGError::Kind::cancelled, QStringLiteral("Cancelled before it started")));
    } else {
        // Set up before the engine's first step, so notices raised by the preparation also reach
        // this run's sink.
        self->setNoticeSink(sink);
        self->m_runningQueryID = runID;
        self->m_runningFlags = flags;
        // Noted before execution, because the statement itself may open or end a transaction. The
        // copy in the flags is for the stop delivery, which runs on another thread and can't read
        // the member.
        self->m_runningQueryInTransaction = self->statementStartsInTransaction();
        flags->inTransaction.store(self->m_runningQueryInTransaction);
        ReportedCommand reported(*sink);
        try {
            // In the same try as the statement: if the preparation fails, the statement isn't sent
            // and the run fails with that error.
            co_await self->beforeStatement();
            co_await self->executeText(sql, parameters, batchSize, reported);
        } catch (...) {
            error = std::current_exception();
        }
        // Still published: a stop reaches the check as it reaches the statement.
        if (self->readOnlyMode() && !flags->abandoned.load()) {
            try {
                // Three outcomes: no lift leaves the run as it was; a lift that may have committed
                // adds a warning and keeps the run's own result or error; any other lift becomes
                // the run's error. With an error there is no tag to quote, since the last tag
                // belongs to an earlier command.
                std::optional<ReadOnlyLift> lift = co_await self->confirmReadOnly(sql);
                if (lift && lift->mayHaveCommitted) {
                    // What ran stays said: its events have gone out, and the warning follows.
                    sink->yield(QueryEvent::notice(readOnlyLiftedNotice(
                        sql, lift->rolledBack, error ? std::nullopt : reported.tag)));
                } else if (lift) {
                    throw readOnlyLiftedError(sql, lift->rolledBack, lift->contained);
                }
            } catch (...) {
                // The lift outweighs whatever else the statement did: the run stops here.
                error = std::current_exception();
            }
        }
        // From here a stop for this ID finds nothing to act on: stopPublishedRun() compares
        // against the gate, cancelServerRun() against the fields reset below.
        self->unpublishRun();
        self->m_runningQueryID.reset();
        self->m_runningFlags.reset();
        error = self->closedUnderRun(error, *flags);
        // Read once, so that the error chosen here and the loss reported further down agree even
        // if a delivery gives up in between.
        const bool abandoned = flags->abandoned.load();
        if (error && abandoned) {
            // Whatever the engine saw (a closed socket), the cause is the stop nobody answered.
            error = std::make_exception_ptr(undeliveredStopError(flags->inTransaction.load()));
        }
        try {
            // Its failure is swallowed: the outcome of the run is already settled, and clean-up
            // must not replace it.
            co_await self->afterStatement();
        } catch (...) {
        }
        if (error) {
            self->afterFailure();
        }
        // Reported even when the statement succeeded: the delivery gave up and closed the
        // connection, whatever the run itself managed.
        if (abandoned) {
            self->reportConnectionLost();
        }
        // Detached while the turn is still held, so that later notices don't go to a run that is
        // over.
        self->setNoticeSink(nullptr);
    }
    // Released before anybody hears of the end. A caller that reacts to the result by asking for
    // the next statement doesn't find this run still holding the turn.
    turn.release();
    // Wakes a deliverStop() that waits for this run. Coming after the release, it also tells stop
    // handlers that there is nothing left to interrupt.
    flags->markFinished();
    // No stream end will report a collected run or a batch statement as seen, so it leaves the
    // list here.
    if (!flags->streamed) {
        self->runSeen(flags);
    }
    // The consumer hears of the end last, once this run holds nothing of the connection:
    // a caller that then lets the connection go must not leave its release to this queue.
    self.reset();
    if (error) {
        sink->fail(error);
    } else {
        sink->finish();
    }
}

// True when the consumer gave up the run that is executing; a cancel() on the connection sets
// stopAsked instead, which the next method reads.
bool ConnectionActor::runningStopped() const {
    return m_runningFlags && m_runningFlags->cancelled.load();
}

bool ConnectionActor::runningStopAsked() const {
    return m_runningFlags && m_runningFlags->stopAsked.load();
}

int ConnectionActor::runningOption() const {
    return m_runningFlags ? m_runningFlags->option : 0;
}

// Second half of a stream's stop, on the queue. By now the run may have ended or another may have
// begun, hence the comparison of IDs. Inside a transaction no request is sent, as a cancelled
// statement would leave the whole transaction failed.
void ConnectionActor::cancelServerRun(int64_t runID) {
    if (!m_runningQueryID || *m_runningQueryID != runID || m_runningQueryInTransaction) {
        return;
    }
    stopPublishedRun(runID);
}

// Stops whatever runs now, inside a transaction as well, unlike cancelServerRun().
void ConnectionActor::stopRunningOperation() {
    if (m_runningQueryID) {
        stopPublishedRun(*m_runningQueryID);
    }
}

// Sends a stop for the run if the gate still names it. The check and the count of deliveries share
// one lock: were the count raised later, the next run could be published in between and catch a
// stop meant for this one.
void ConnectionActor::stopPublishedRun(int64_t runID) {
    std::shared_ptr<RunFlags> flags;
    {
        std::lock_guard lock(m_stopGate.mutex);
        if (m_stopGate.run != runID) {
            return;
        }
        flags = m_stopGate.flags;
        ++m_stopGate.delivering;
    }
    // No promise goes along, so a failed delivery shows only in what happens to the run and its
    // connection.
    deliverStop(runID, std::move(flags), silentCanceller(), nullptr);
}

void ConnectionActor::RunFlags::markFinished() {
    {
        // Changed under the lock that finishedBy() waits with. Otherwise the change could fall
        // between its check and its sleep, and the wake-up would be missed.
        std::lock_guard lock(endLock);
        finished.store(true);
    }
    ended.notify_all();
}

// Blocks the calling thread until the run has ended or the deadline passes, and says which. A run
// that ended earlier returns true without waiting.
bool ConnectionActor::RunFlags::finishedBy(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(endLock);
    return ended.wait_until(lock, deadline, [this] { return finished.load(); });
}

// The first sentence is the same in both cases and the transaction's fate is added after it;
// isUndeliveredStop() recognises the error by that common start.
PGError ConnectionActor::undeliveredStopError(bool inTransaction) {
    QString message =
        QString::fromUtf8("The server didn’t answer the stop request, so the connection was "
                          "closed; what the statement did is unknown.");
    if (inTransaction) {
        // The close ends the session's transaction on the server: whatever it held is gone,
        // and the user must not go on as if it were still open.
        message += QStringLiteral(" The open transaction was rolled back.");
    }
    return PGError(PGError::Kind::connectionLost, message);
}

namespace {

// The opening of a statement, on one line: enough to find it in the editor.
QString openingOf(const QString& statement) {
    QString opening = statement.simplified();
    // Counts the ellipsis: 61 characters become the first 59 and "…", which makes 60, or fewer
    // when the cut falls after a space. Exactly 60 stay as they are.
    constexpr qsizetype kShown = 60;
    if (opening.size() > kShown) {
        opening = opening.left(kShown - 1).trimmed() + QStringLiteral("…");
    }
    return opening;
}

} // namespace

// Words the warning for a lift after which changes may have been committed. The server's tag is
// quoted when there is one, otherwise the sentence simply ends; an empty tag counts as none.
PGNotice ConnectionActor::readOnlyLiftedNotice(const QString& statement, bool rolledBack,
                                               const std::optional<QString>& reported) {
    QString message = QString::fromUtf8("“") + openingOf(statement) +
                      QString::fromUtf8("” turned off this connection’s read-only mode while it "
                                        "ran, so it may have committed changes");
    message += reported && !reported->isEmpty() ? QString::fromUtf8("; the server reported “") +
                                                      *reported + QString::fromUtf8("”.")
                                                : QStringLiteral(".");
    if (rolledBack) {
        message += QStringLiteral(" The open transaction was rolled back.");
    }
    message += QString::fromUtf8(" The connection is read-only again.");
    return PGNotice{QStringLiteral("WARNING"), message, std::nullopt,
                    QString::fromUtf8("Only a role without write privileges keeps every "
                                      "statement from writing."),
                    std::nullopt};
}

// Words the error for a lift that stops the run. `contained` is the stronger promise, that nothing
// was kept, and is decided first; without it the text claims no more than the rollback, if there
// was one.
PGError ConnectionActor::readOnlyLiftedError(const QString& statement, bool rolledBack,
                                             bool contained) {
    const QString opening = openingOf(statement);
    if (contained) {
        return PGError(PGError::Kind::unsupported,
                       QString::fromUtf8("“") + opening +
                           QString::fromUtf8("” turned off this connection’s read-only mode. It "
                                             "ran inside a read-only transaction, which was "
                                             "rolled back: nothing it did was kept. The "
                                             "connection is read-only again. Unlock it in the "
                                             "toolbar to make changes."));
    }
    QString message = QString::fromUtf8("“") + opening +
                      QString::fromUtf8("” turned off this connection’s read-only mode, so the "
                                        "run stopped there.");
    message += rolledBack
                   ? QString::fromUtf8(" The open transaction was rolled back and the connection "
                                       "is read-only again.")
                   : QString::fromUtf8(" The connection is read-only again.");
    message += QString::fromUtf8(" Unlock it in the toolbar to make changes.");
    return PGError(PGError::Kind::unsupported, message);
}

// Compares the start of the message, so the form with the transaction sentence matches too. The
// kind alone wouldn't do, as an ordinary lost connection shares it. Both messages must keep their
// opening when reworded.
bool ConnectionActor::isUndeliveredStop(const PGError& error) {
    return error.kind == PGError::Kind::connectionLost &&
           error.message.startsWith(undeliveredStopError(false).message);
}

// Built like undeliveredStopError(): a fixed sentence, then the optional one, so that
// isClosedUnderRun() can match the start.
PGError ConnectionActor::closedUnderRunError(bool inTransaction) {
    QString message = QStringLiteral("The connection was closed while the statement ran.");
    if (inTransaction) {
        message += QStringLiteral(" The open transaction was rolled back.");
    }
    return PGError(PGError::Kind::cancelled, message);
}

bool ConnectionActor::isClosedUnderRun(const PGError& error) {
    return error.kind == PGError::Kind::cancelled &&
           error.message.startsWith(closedUnderRunError(false).message);
}

// Replaces the error of a run that close() brought down. A success stays a success, and a stop by
// the consumer, by cancel() or by an abandoned delivery keeps its own error, because each of those
// explains the end better than the close does.
std::exception_ptr ConnectionActor::closedUnderRun(std::exception_ptr error,
                                                   const RunFlags& flags) const {
    // close() asked the server to stop the run (or cut it off): the engine's own words
    // ("canceling statement due to user request") would blame the user or another session.
    if (!error || !m_closing || flags.abandoned.load() || flags.cancelled.load() ||
        flags.stopAsked.load()) {
        return error;
    }
    // With m_closing set, a cancellation or a broken connection is put down to the close. A syntax
    // error, say, is neither and is returned as it came.
    const PGError failure = PGError::from(error);
    if (failure.kind != PGError::Kind::cancelled && !failure.isConnectionError()) {
        return error; // it failed on its own before the close reached it
    }
    return std::make_exception_ptr(closedUnderRunError(flags.inTransaction.load()));
}

// Makes the run the target of stops and returns nullopt, or, while a stop is on its way, leaves
// the gate alone and returns a future to wait for. The caller must ask again afterwards, as that
// future only says that the deliveries counted so far have landed.
std::optional<QFuture<void>> ConnectionActor::publishRun(int64_t runID,
                                                         std::shared_ptr<RunFlags> flags) {
    std::lock_guard lock(m_stopGate.mutex);
    if (m_stopGate.delivering > 0) {
        auto landed = std::make_shared<QPromise<void>>();
        landed->start();
        m_stopGate.waiting.push_back(landed);
        return landed->future();
    }
    m_stopGate.run = runID;
    m_stopGate.flags = std::move(flags);
    return std::nullopt;
}

// Clears the target but not the count of deliveries: a stop already sent for this run still holds
// the next one back.
void ConnectionActor::unpublishRun() {
    std::lock_guard lock(m_stopGate.mutex);
    m_stopGate.run = 0;
    m_stopGate.flags.reset();
}

// Takes the run out of cancel()'s reach. Erasing a run that isn't listed does nothing.
void ConnectionActor::runSeen(const std::shared_ptr<RunFlags>& flags) {
    std::lock_guard lock(m_stopGate.mutex);
    std::erase(m_stopGate.unseen, flags);
}

// Counterpart of each increment of `delivering`. With two stops in flight the first to land leaves
// 1 and wakes nobody; the second brings it to 0 and wakes every run that waits.
void ConnectionActor::endStopDelivery() {
    std::vector<std::shared_ptr<QPromise<void>>> waiting;
    {
        std::lock_guard lock(m_stopGate.mutex);
        if (--m_stopGate.delivering == 0) {
            waiting.swap(m_stopGate.waiting);
        }
    }
    // Finished outside the lock: a woken run goes back to publishRun(), which takes the same
    // mutex.
    for (const auto& landed : waiting) {
        landed->finish();
    }
}

// Sends a stop and watches over it until the connection can be used again. The caller must have
// raised `delivering` under the gate's lock; each path through here lowers it once. `flags` is
// null when no run was known, and `promise` is null when nobody waits for the answer.
void ConnectionActor::deliverStop(int64_t runID, std::shared_ptr<RunFlags> flags,
                                  std::function<void()> send,
                                  std::shared_ptr<QPromise<void>> promise) {
    // Shared by the sending thread and the waiting one. The sender may still be blocked long after
    // the waiter has given up, so neither can own it alone.
    struct Delivery {
        std::mutex mutex;
        std::condition_variable landed;
        bool done = false;
        std::exception_ptr error;
    };
    auto delivery = std::make_shared<Delivery>();
    // The limit counts from the stop, whatever its delivery takes.
    const auto deadline = std::chrono::steady_clock::now() + stopDeliveryLimit;
    // libpq's cancel, for one, waits for the server without a limit: never on the pool.
    SerialQueue::runDetached([delivery, send = std::move(send)] {
        std::exception_ptr error;
        // A failure is carried to the waiter as data, and `done` gets set whether or not the
        // request went out.
        try {
            send();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(delivery->mutex);
            delivery->done = true;
            delivery->error = error;
        }
        delivery->landed.notify_all();
    });
    auto self = shared_from_this();
    // The wait blocks its thread, so it happens on the pool; the queue stays free to let the run
    // itself come to its end.
    SerialQueue::runOnPool([self, delivery, runID, flags, promise, deadline] {
        bool done = false;
        std::exception_ptr error;
        {
            std::unique_lock lock(delivery->mutex);
            // False if the limit passed first. The predicate covers a request that landed before
            // the wait began, as well as spurious wake-ups.
            done =
                delivery->landed.wait_until(lock, deadline, [&delivery] { return delivery->done; });
            error = delivery->error;
        }
        bool refused = false;
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const PGError& e) {
                // An error from the server itself is an answer: the request arrived and was turned
                // down. Other failures leave it open whether it got there.
                refused = e.kind == PGError::Kind::server;
            } catch (...) {
            }
        }
        // The flag goes up before the connection is closed, so that runTask(), woken by the dead
        // socket, already finds the reason.
        const auto giveUp = [&] {
            if (flags) {
                flags->abandoned.store(true);
            }
            self->closeForStop(runID);
        };
        const auto answer = [&promise](std::exception_ptr failure) {
            if (promise) {
                if (failure) {
                    promise->setException(failure);
                }
                promise->finish();
            }
        };
        // Read after the wait: a run that ended while the request was under way no longer needs
        // it, and a failure to send is then no cause to close the connection.
        const bool running = flags && !flags->finished.load();
        // Unanswered, the request may still land on a later run; undelivered, the run would
        // go on with nobody told. Either way its connection can't be trusted any more.
        if (!done || (error && !refused && running)) {
            giveUp();
            // The gate opens after the close, so the next run doesn't start on a connection about
            // to go away.
            self->endStopDelivery();
            answer(std::make_exception_ptr(
                undeliveredStopError(flags && flags->inTransaction.load())));
            return;
        }
        if (done && !error && flags) {
            // Delivered: the caller hears so now, and the run has until the limit to end; a
            // server that never acts on the stop (its backend stopped, a peer that stalls)
            // would hold it without end. Meanwhile no next run starts: the gate still counts
            // this stop, so a late close can't land on one.
            answer(nullptr);
            // What the delivery didn't use up is left for the run. If the request took 2 s of a
            // limit of 5 s, say, the run has the other 3 s to end.
            if (!flags->finishedBy(deadline)) {
                giveUp();
            }
            self->endStopDelivery();
            return;
        }
        // Reached when the connection may go on: the server refused, the sending failed after the
        // run had ended, or the request went out with no run known. The caller gets the error, if
        // any.
        self->endStopDelivery();
        answer(error);
    });
}

QueryStream ConnectionActor::queryStreamIgnoringCancel(const QString& sql,
                                                       const StatementParameters& parameters,
                                                       int batchSize) {
    return queryStreamIgnoringCancelAs(std::nullopt, sql, parameters, batchSize);
}

// Runs the statement in a guarded section of its own and relays it to the stream returned. The
// stop handler just sets a flag, so a consumer that leaves stops the statement before it starts or
// not at all.
QueryStream ConnectionActor::queryStreamIgnoringCancelAs(std::optional<ExclusiveHolder> holder,
                                                         const QString& sql,
                                                         const StatementParameters& parameters,
                                                         int batchSize) {
    auto [stream, producer] = QueryStream::make();
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    producer->setStopHandler([stopped] { stopped->store(true); });
    SectionBody body = [sql, parameters, batchSize, producer,
                        stopped](std::shared_ptr<DatabaseConnection> held) {
        return relayInto(std::move(held), sql, parameters, batchSize, producer, stopped);
    };
    auto self = shared_from_this();
    // The posted lambda drops the returned task; the coroutine runs on and ends the stream itself.
    m_queue.post(
        [self, holder, body, producer] { ignoringCancelTask(self, holder, body, producer); });
    return std::move(stream);
}

QCoro::Task<void>
ConnectionActor::ignoringCancelTask(std::shared_ptr<ConnectionActor> self,
                                    std::optional<ExclusiveHolder> holder, SectionBody body,
                                    std::shared_ptr<QueryStreamProducer> producer) {
    std::exception_ptr error;
    // Fetched first, because `self` is moved into the section on the way.
    QObject* context = self->m_queue.context();
    try {
        // The section is told to run its body in the queue's context, so the relay needs no other
        // thread's event loop.
        auto section = sectionTask(std::move(self), holder, std::move(body), true, context);
        co_await section;
    } catch (...) {
        error = std::current_exception();
    }
    // From a fresh event, once the section's frame (which holds the connection) is gone.
    QMetaObject::invokeMethod(
        context,
        [producer, error] {
            // Either branch ends the outer stream, so its consumer isn't left waiting when the
            // section fails before the relay has begun.
            if (error) {
                producer->fail(error);
            } else {
                producer->finish();
            }
        },
        Qt::QueuedConnection);
}

QFuture<QList<PGStatementResult>> ConnectionActor::queryAll(const QString& sql,
                                                            const StatementParameters& parameters) {
    return queryAllAs(std::nullopt, sql, parameters);
}

// Runs a statement without a stream and gives its outcome as a future. The flags stay unmarked as
// streamed, so runTask() itself takes the run off the unseen list.
template <typename Out>
QFuture<Out> ConnectionActor::collect(std::optional<ExclusiveHolder> holder, const QString& sql,
                                      const StatementParameters& parameters) {
    auto promise = std::make_shared<QPromise<Out>>();
    QFuture<Out> future = promise->future();
    // Started before the run is handed over, as the sink may fill the promise from the queue at
    // any time after that.
    promise->start();
    startRun(holder, sql, parameters, 0, std::make_shared<CollectingSink<Out>>(promise),
             std::make_shared<RunFlags>(), nextID());
    return future;
}

QFuture<QList<PGStatementResult>>
ConnectionActor::queryAllAs(std::optional<ExclusiveHolder> holder, const QString& sql,
                            const StatementParameters& parameters) {
    return collect<QList<PGStatementResult>>(std::move(holder), sql, parameters);
}

QFuture<PGStatementResult> ConnectionActor::queryAs(std::optional<ExclusiveHolder> holder,
                                                    const QString& sql,
                                                    const StatementParameters& parameters) {
    return collect<PGStatementResult>(std::move(holder), sql, parameters);
}

QFuture<PGStatementResult> ConnectionActor::query(const QString& sql,
                                                  const StatementParameters& parameters) {
    return queryAs(std::nullopt, sql, parameters);
}

QFuture<BatchOutcome> ConnectionActor::queryBatch(QList<BatchStatement> statements,
                                                  BatchCheck check) {
    return queryBatchAs(std::nullopt, std::move(statements), std::move(check));
}

QFuture<BatchOutcome> ConnectionActor::queryBatchAs(std::optional<ExclusiveHolder> holder,
                                                    QList<BatchStatement> statements,
                                                    BatchCheck check) {
    auto self = shared_from_this();
    // The lists move into the task, and the holder is copied: a batch inside a section runs in
    // that section, one outside lines up for each statement.
    return onQueueTask<BatchOutcome>(
        [self, holder, statements = std::move(statements), check = std::move(check)]() mutable {
            return batchTask(self, holder, std::move(statements), std::move(check));
        });
}

// Each statement is an ordinary run (turn, stop gate, notice sink, engine steps), awaited
// here on the queue: the caller's thread sees only the batch's end.
QCoro::Task<BatchOutcome> ConnectionActor::batchTask(std::shared_ptr<ConnectionActor> self,
                                                     std::optional<ExclusiveHolder> holder,
                                                     QList<BatchStatement> statements,
                                                     BatchCheck check) {
    // Filled as the statements go. If the second of three fails, it holds one result and the
    // failure, and the third is never started.
    BatchOutcome outcome;
    for (qsizetype i = 0; i < statements.size(); ++i) {
        auto sink = std::make_shared<KeptResultSink>();
        auto flags = std::make_shared<RunFlags>();
        const int64_t runID = nextID();
        // Does what startRun() does, but without the post: this coroutine is already on the queue
        // and wants to await the run. Statements are listed one at a time, so a cancel() hits the
        // current one, whose failure then ends the batch.
        flags->id = runID;
        {
            std::lock_guard lock(self->m_stopGate.mutex);
            self->m_stopGate.unseen.push_back(flags);
        }
        auto running = runTask(self, holder, statements[i].sql, statements[i].parameters, 0, flags,
                               sink, runID);
        co_await running;
        // Taken before the failure is looked at, so that what the server said ahead of an error
        // isn't lost.
        outcome.notices.append(std::move(sink->notices));
        if (sink->failure) {
            outcome.failure = sink->failure;
            break;
        }
        outcome.results.push_back(std::move(sink->result));
        // Asked once the result is stored: the result it turns down stays in the outcome, and the
        // batch ends there without a failure.
        if (check && !check(i, outcome.results.last())) {
            break;
        }
    }
    co_return outcome;
}

// Stops the oldest run whose end hasn't been seen yet. If that run isn't the one executing,
// marking it is enough and the future finishes at once; this includes a run that is over but not
// yet read, which keeps the cancel from striking the next one. If it is executing, or no run is
// listed, a request goes to the server.
QFuture<void> ConnectionActor::cancel() {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    // The run is named now: read later, on another thread, the current one could be the next.
    std::shared_ptr<RunFlags> flags;
    bool executing = false;
    {
        std::lock_guard lock(m_stopGate.mutex);
        if (!m_stopGate.unseen.empty()) {
            flags = m_stopGate.unseen.front();
            // Decided under the gate's lock, so the run can't begin or end between this test and
            // the flag set from it.
            executing = m_stopGate.run == flags->id;
            // Not started, it never starts; executing, the engine may see the stop too.
            (executing ? flags->stopAsked : flags->cancelled).store(true);
        }
        // Counted in the same lock, as deliverStop() requires, so that no run is published before
        // the request has landed.
        if (!flags || executing) {
            ++m_stopGate.delivering;
        }
    }
    if (flags && !executing) {
        promise->finish();
        return future;
    }
    // 0 stands for no run known; the request is sent all the same.
    const int64_t runID = flags ? flags->id : 0;
    auto self = shared_from_this();
    deliverStop(
        runID, flags, [self, runID] { self->sendCancelRequest(runID); }, promise);
    return future;
}

QFuture<void> ConnectionActor::runExclusive(SectionBody body, bool guarded) {
    return runExclusiveAs(std::nullopt, std::move(body), guarded);
}

// Runs `body` with the connection kept to itself, and on the caller's thread rather than the
// queue's. The context has to be picked here, as the task hops to the queue first.
QFuture<void> ConnectionActor::runExclusiveAs(std::optional<ExclusiveHolder> holder,
                                              SectionBody body, bool guarded) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    QObject* caller = currentThreadContext();
    // The calling thread offers no context to come back to, so the body runs in the queue's.
    if (caller == nullptr) {
        caller = m_queue.context();
    }
    drive<void>(promise, sectionTask(shared_from_this(), holder, std::move(body), guarded, caller));
    return future;
}

// Moves between two places: the queue, where the section is begun and ended, and the caller's
// context, where the body runs. The body's exception is held back until the section has ended;
// thrown earlier, it would leave the connection locked for everybody else.
QCoro::Task<void> ConnectionActor::sectionTask(std::shared_ptr<ConnectionActor> self,
                                               std::optional<ExclusiveHolder> holder,
                                               SectionBody body, bool guarded,
                                               QObject* callerContext) {
    co_await self->m_queue.resumeHere();
    std::shared_ptr<DatabaseConnection> held;
    bool ownSection = false;
    // A section inside a section joins the outer one. Waiting for a turn of its own would never
    // end, since the outer section can't finish before its body does.
    if (self->m_turns.isHolder(holder)) {
        held = std::make_shared<HeldConnection>(self, *holder);
    } else {
        const int64_t id = co_await self->m_turns.beginSection();
        ownSection = true;
        held = std::make_shared<HeldConnection>(self, ExclusiveHolder{self.get(), id});
    }
    co_await ResumeOn{callerContext};
    std::exception_ptr error;
    try {
        if (guarded) {
            co_await guardTask(self, held, body);
        } else {
            co_await body(held);
        }
    } catch (...) {
        error = std::current_exception();
    }
    // An inner section leaves this to the one that began it; ending it here would let others in
    // while the outer body is still at work.
    if (ownSection) {
        co_await self->m_queue.resumeHere();
        self->m_turns.endSection();
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

// Wraps the body in a savepoint when the engine asks for a guard: released if the body succeeds,
// rolled back to if it fails, so that a failed body leaves the surrounding transaction usable. The
// statements go through `held`, which keeps them within the section.
QCoro::Task<void> ConnectionActor::guardTask(std::shared_ptr<ConnectionActor> self,
                                             std::shared_ptr<DatabaseConnection> held,
                                             SectionBody body) {
    // GCC 12 destroys a lambda temporary inside a co_await expression twice: bind first.
    auto ask = [self] { return self->guardNeeded(); };
    // The answer depends on the connection's state, which belongs to the queue, while this
    // coroutine runs in the caller's context.
    QFuture<bool> guard = self->onQueue<bool>(std::move(ask));
    const bool needed = co_await guard;
    if (!needed) {
        co_await body(held);
        co_return;
    }
    const GuardStatements statements = self->guardStatements();
    // Outside the try: if the savepoint can't be set, the body doesn't run and there is nothing to
    // undo.
    co_await held->queryAll(statements.savepoint);
    std::exception_ptr bodyError;
    try {
        co_await body(held);
    } catch (...) {
        bodyError = std::current_exception();
    }
    // A body that ran COMMIT or ROLLBACK itself took the savepoint away with its block:
    // releasing it now would report a committed transaction as a failure. A failed
    // block still counts as inside; an unknown status too (the release then reports it).
    auto inside = [self] { return self->liveTransactionStatus() != PGTransactionStatus::idle; };
    QFuture<bool> stillInside = self->onQueue<bool>(std::move(inside));
    if (!co_await stillInside) {
        // The transaction is over, so the body's own outcome is all there is to report.
        if (bodyError) {
            std::rethrow_exception(bodyError);
        }
        co_return;
    }
    std::exception_ptr releaseError;
    if (!bodyError) {
        try {
            // Can fail although the body didn't, for instance when the body swallowed an error
            // that had already failed the transaction. The rollback below then clears that state.
            co_await held->queryAll(statements.release);
            co_return;
        } catch (...) {
            releaseError = std::current_exception();
        }
    }
    try {
        co_await held->queryAll(statements.rollback);
    } catch (...) {
    }
    try {
        // Rolling back to a savepoint leaves it defined, so it is released as well. Errors of both
        // steps are ignored in favour of the one that led here.
        co_await held->queryAll(statements.release);
    } catch (...) {
    }
    // One of the two is set on this path, and the body's error goes first because it is the cause.
    std::rethrow_exception(bodyError ? bodyError : releaseError);
}

// Asks the engine for the status at this moment, whereas transactionState() gives what
// trackTransaction() last recorded when a turn was released.
QFuture<PGTransactionStatus> ConnectionActor::transactionStatus() {
    auto self = shared_from_this();
    return onQueue<PGTransactionStatus>([self] { return self->liveTransactionStatus(); });
}

QFuture<TransactionState> ConnectionActor::transactionState() {
    auto self = shared_from_this();
    return onQueue<TransactionState>([self] { return self->m_transaction; });
}

QFuture<void>
ConnectionActor::setTransactionHandler(std::function<void(TransactionState)> handler) {
    auto self = shared_from_this();
    // Stored on the queue, where trackTransaction() also calls it, so replacing the handler can't
    // collide with a call.
    return onQueue<void>([self, handler = std::move(handler)]() mutable {
        self->m_transactionHandler = std::move(handler);
    });
}

QFuture<void> ConnectionActor::setLostConnectionHandler(std::function<void()> handler) {
    auto self = shared_from_this();
    return onQueue<void>([self, handler = std::move(handler)]() mutable {
        self->m_lostHandler = std::move(handler);
    });
}

QFuture<void> ConnectionActor::setReadOnly(bool on) {
    return setReadOnlyAs(std::nullopt, on);
}

QFuture<void> ConnectionActor::setReadOnlyAs(std::optional<ExclusiveHolder> holder, bool on) {
    auto self = shared_from_this();
    return onQueueTask<void>([self, holder, on] { return setReadOnlyTask(self, holder, on); });
}

// Takes a turn like a statement does, so the mode can't change while a run is executing and
// checking it. The error is kept until the turn is released, and the caller hears it afterwards.
QCoro::Task<void> ConnectionActor::setReadOnlyTask(std::shared_ptr<ConnectionActor> self,
                                                   std::optional<ExclusiveHolder> holder, bool on) {
    Turn turn = co_await self->m_turns.acquire(holder);
    std::exception_ptr error;
    try {
        co_await self->applyReadOnly(on);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        self->afterFailure();
    }
    turn.release();
    if (error) {
        std::rethrow_exception(error);
    }
}

QFuture<bool> ConnectionActor::isReadOnly() {
    auto self = shared_from_this();
    return onQueue<bool>([self] { return self->readOnlyMode(); });
}

// Tells the handler about a loss once, however many runs come across it. While a close is pending
// the end of the connection is expected and nothing is said.
void ConnectionActor::reportConnectionLost() {
    if (m_reportedLost || m_closing) {
        return;
    }
    // Set before the handler is called, so that a handler which leads back here doesn't get a
    // second call.
    m_reportedLost = true;
    if (m_lostHandler) {
        m_lostHandler();
    }
}

// Gives an engine the turn for work of its own. With a handle from the current section it joins
// that section; with null or a foreign handle it waits in line.
QCoro::Task<Turn> ConnectionActor::takeTurn(const DatabaseConnection* held) {
    co_return co_await m_turns.acquire(holderOf(held));
}

// The frame runTask gives a statement, around an operation the engine carries out itself.
QCoro::Task<void> ConnectionActor::runOwnOperation(std::function<QCoro::Task<void>()> body) {
    auto self = shared_from_this(); // alive until the run has ended
    const int64_t runID = nextID();
    auto flags = std::make_shared<RunFlags>();
    flags->id = runID;
    {
        std::lock_guard lock(m_stopGate.mutex);
        m_stopGate.unseen.push_back(flags);
    }
    // No turn is taken here, so the caller must have one, for instance from takeTurn(). The wait
    // for stops in flight is the same as in runTask().
    for (;;) {
        std::optional<QFuture<void>> landing = publishRun(runID, flags);
        if (!landing) {
            break;
        }
        QFuture<void> landed = *landing;
        co_await landed;
    }
    std::exception_ptr error;
    if (flags->cancelled.load() || m_closing) {
        unpublishRun();
        error = std::make_exception_ptr(
            PGError(PGError::Kind::cancelled, QStringLiteral("Cancelled before it started")));
    } else {
        m_runningQueryID = runID;
        m_runningFlags = flags;
        m_runningQueryInTransaction = statementStartsInTransaction();
        flags->inTransaction.store(m_runningQueryInTransaction);
        try {
            // Bound to a name first, like the other tasks awaited here.
            auto running = body();
            co_await std::move(running);
        } catch (...) {
            error = std::current_exception();
        }
        unpublishRun();
        m_runningQueryID.reset();
        m_runningFlags.reset();
        error = closedUnderRun(error, *flags);
        // The order matters: closedUnderRun() leaves an abandoned run's error alone, and here it
        // gets its real cause. A body that finished all the same keeps its success, but the
        // connection still counts as lost.
        if (flags->abandoned.load()) {
            if (error) {
                error = std::make_exception_ptr(undeliveredStopError(flags->inTransaction.load()));
            }
            reportConnectionLost();
        }
    }
    flags->markFinished();
    // The run has no stream whose consumer could report it as seen. Without this, a later cancel()
    // would pick this finished run instead of a live one.
    runSeen(flags);
    if (error) {
        std::rethrow_exception(error);
    }
}

// Records a change of status after a turn and tells the handler. `sequence` counts the changes and
// `ends` the transactions that closed: idle, inTransaction, failed, idle adds 3 to the first and 1
// to the second. A transaction opened and closed within one turn shows no change.
void ConnectionActor::trackTransaction() {
    // Without a settled status the last one recorded stands, rather than a guess being passed on.
    const std::optional<PGTransactionStatus> status = settledTransactionStatus();
    if (!status || *status == m_transaction.status) {
        return;
    }
    const PGTransactionStatus old = m_transaction.status;
    if ((old == PGTransactionStatus::inTransaction || old == PGTransactionStatus::failed) &&
        *status == PGTransactionStatus::idle) {
        ++m_transaction.ends;
    }
    m_transaction.status = *status;
    ++m_transaction.sequence;
    if (m_transactionHandler) {
        m_transactionHandler(m_transaction);
    }
}

// ---- HeldConnection ----

HeldConnection::HeldConnection(std::shared_ptr<ConnectionActor> connection, ExclusiveHolder holder)
    : m_connection(std::move(connection)), m_holder(holder) {}

QFuture<std::optional<PGSessionInfo>> HeldConnection::sessionInfo() {
    return m_connection->sessionInfo();
}
QFuture<bool> HeldConnection::isConnected() {
    return m_connection->isConnected();
}
// Doesn't end the section: the section keeps the turns busy, so the close waits until it is over.
QFuture<void> HeldConnection::close() {
    return m_connection->close();
}
QueryStream HeldConnection::queryStream(const QString& sql, const StatementParameters& parameters,
                                        int batchSize) {
    // The holder is what sets these calls apart from the connection's own: it lets the statement
    // into the section instead of lining it up behind, where it would wait for itself.
    return m_connection->queryStreamAs(m_holder, sql, parameters, batchSize);
}
QueryStream HeldConnection::queryStreamIgnoringCancel(const QString& sql,
                                                      const StatementParameters& parameters,
                                                      int batchSize) {
    return m_connection->queryStreamIgnoringCancelAs(m_holder, sql, parameters, batchSize);
}
QFuture<QList<PGStatementResult>> HeldConnection::queryAll(const QString& sql,
                                                           const StatementParameters& parameters) {
    return m_connection->queryAllAs(m_holder, sql, parameters);
}
QFuture<PGStatementResult> HeldConnection::query(const QString& sql,
                                                 const StatementParameters& parameters) {
    return m_connection->queryAs(m_holder, sql, parameters);
}
QFuture<void> HeldConnection::cancel() {
    // Needs no holder, as the gate already knows which run to stop.
    return m_connection->cancel();
}
QFuture<BatchOutcome> HeldConnection::queryBatch(QList<BatchStatement> statements,
                                                 BatchCheck check) {
    return m_connection->queryBatchAs(m_holder, std::move(statements), std::move(check));
}
QFuture<PGTransactionStatus> HeldConnection::transactionStatus() {
    return m_connection->transactionStatus();
}
QFuture<TransactionState> HeldConnection::transactionState() {
    return m_connection->transactionState();
}
QFuture<void> HeldConnection::setTransactionHandler(std::function<void(TransactionState)> handler) {
    return m_connection->setTransactionHandler(std::move(handler));
}
QFuture<void> HeldConnection::setLostConnectionHandler(std::function<void()> handler) {
    return m_connection->setLostConnectionHandler(std::move(handler));
}
QFuture<void> HeldConnection::setReadOnly(bool on) {
    return m_connection->setReadOnlyAs(m_holder, on);
}
QFuture<bool> HeldConnection::isReadOnly() {
    return m_connection->isReadOnly();
}
QFuture<void> HeldConnection::runExclusive(SectionBody body, bool guarded) {
    // With the holder passed on, sectionTask() sees that the section is already this handle's and
    // starts no second one; a guard still gets its own savepoint.
    return m_connection->runExclusiveAs(m_holder, std::move(body), guarded);
}

} // namespace velto
