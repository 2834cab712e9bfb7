#pragma once

// The one interface through which the rest of the system talks to a database server
// or file, whatever the engine. Every engine connection implements it; the session
// holds connections only as values of this interface.
//
// How an engine implements it: derive from ConnectionActor (ConnectionActor.h), which
// provides the serial queue (the connection's own thread), the turn queue, statement
// streams, exclusive sections with their held connection, the transaction guard of
// performExclusively, transaction tracking and the lost-connection handler, and asks
// the engine only for its steps (run one statement text and push its events, cancel,
// close, transaction status, read-only switch, guard savepoint statements).
//
// Conventions: every operation may be called from any thread. All but the two stream
// operations return a QFuture that completes once the connection's queue has run the
// operation; failures arrive as PGError exceptions at the co_await. The stream
// operations return their stream at once; the work starts behind it.
//
// Exclusive sections: the body receives the held connection, a DatabaseConnection
// bound to the section; everything the body runs on this connection must go through
// it (operations on the connection itself would wait for the turn the section holds).
// The held connection's own withExclusiveSection runs its body directly. Sections are
// per connection: a body holding A may use B (or B's section) freely. The body runs
// on the calling thread's event loop (the main thread, or a connection's queue); the
// callable is kept alive until its task has finished, so a lambda body may capture.
//
// GCC 12 hazards met here (both seen under AddressSanitizer): a lambda written inside a
// co_await expression is destroyed twice, so bind it to a name first
// (`auto body = [..](..) -> QCoro::Task<T> {..}; co_await c->withExclusiveSection(body);`);
// and `while (co_await stream.next())` leaks the frame, so bind the event
// (`while (auto event = co_await stream.next())`). Also seen: braced lists and braced
// temporaries in a coroutine body (rejected, or destroyed twice), and temporaries of a
// co_await inside a try block (memory corruption): bind such values to names first.

#include "ClientCore/PGError.h"
#include "ClientCore/PGSessionInfo.h"
#include "ClientCore/PGStatementResult.h"
#include "ClientCore/PGTransactionStatus.h"
#include "ClientCore/QueryStream.h"
#include "ClientCore/TransactionState.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace velto {

/// Positional statement parameters: one entry per placeholder, absent = SQL NULL; the
/// whole list absent means no parameters (and, for PostgreSQL, the simple protocol).
using StatementParameters = std::optional<QList<std::optional<QString>>>;

/// One statement of a batch (queryBatch): its text and parameters.
struct BatchStatement {
    QString sql;
    StatementParameters parameters;
};
/// What a batch ran: the result of each statement that completed, in order, and the failure
/// of the one that failed (the statement at index `results.size()`), if one did.
struct BatchOutcome {
    QList<PGStatementResult> results;
    std::exception_ptr failure;
    /// The notices of each statement that ran, the failed one included, where the engine
    /// delivers them to the batch (a connection actor does); otherwise empty.
    QList<QList<PGNotice>> notices;
};
/// Judges a batch statement's result before the next statement is sent: false stops the batch.
/// It runs on whichever thread runs the batch (the connection's queue for an engine).
using BatchCheck = std::function<bool(qsizetype index, const PGStatementResult& result)>;

class DatabaseConnection;
/// A section's body in its erased form, as engines receive it.
using SectionBody = std::function<QCoro::Task<void>(std::shared_ptr<DatabaseConnection> held)>;

class DatabaseConnection {
public:
    virtual ~DatabaseConnection() = default;

    /// 0. The facts gathered when the connection opened; absent when the engine has none.
    virtual QFuture<std::optional<PGSessionInfo>> sessionInfo() = 0;
    /// 1. Whether the connection is usable now, judged without a round trip.
    virtual QFuture<bool> isConnected() = 0;
    /// 2. Ends the connection; never fails. A running statement is cancelled first and
    /// the server connection released once its operation has ended.
    virtual QFuture<void> close() = 0;
    /// 3. Runs the text (one or more statements); events per statement: columns, rows in
    /// batches of at most `batchSize` (0 or 1: one batch), completed. Stopping the stream
    /// abandons the run and cancels its statement on the server unless it began inside
    /// a transaction block.
    virtual QueryStream queryStream(const QString& sql, const StatementParameters& parameters,
                                    int batchSize) = 0;
    /// 4. As queryStream, run under the transaction guard; a stop only stops delivery, the
    /// statement runs to its end and is never cancelled.
    virtual QueryStream queryStreamIgnoringCancel(const QString& sql,
                                                  const StatementParameters& parameters,
                                                  int batchSize) = 0;
    /// 5. One result per completed statement, in order; notices dropped.
    virtual QFuture<QList<PGStatementResult>> queryAll(const QString& sql,
                                                       const StatementParameters& parameters) = 0;
    QFuture<QList<PGStatementResult>> queryAll(const QString& sql) {
        return queryAll(sql, std::nullopt);
    }
    /// 6. The last statement's result; the empty result when the text held no statement.
    virtual QFuture<PGStatementResult> query(const QString& sql,
                                             const StatementParameters& parameters) = 0;
    QFuture<PGStatementResult> query(const QString& sql) { return query(sql, std::nullopt); }
    /// 7. Asks the server to cancel whatever runs now; needs no turn. Completes once the
    /// request is delivered.
    virtual QFuture<void> cancel() = 0;

    /// 8. Runs `body(held)` with the connection reserved for it; the body's value or failure.
    /// `body` is a callable taking std::shared_ptr<DatabaseConnection> and returning a
    /// QCoro::Task<T>.
    template <typename Body>
    auto withExclusiveSection(Body body);
    /// 9. As withExclusiveSection; inside an open transaction block the body runs under the
    /// engine's guard savepoint, so its failure leaves the transaction usable.
    template <typename Body>
    auto performExclusively(Body body);

    /// 10. The live status as the engine reports it now; `unknown` without a connection.
    virtual QFuture<PGTransactionStatus> transactionStatus() = 0;
    /// 11. The tracked state (status idle, inTransaction or failed; ends; sequence).
    virtual QFuture<TransactionState> transactionState() = 0;
    /// 12. Replaces the handler called, on the connection's queue, at each tracked change.
    virtual QFuture<void> setTransactionHandler(std::function<void(TransactionState)> handler) = 0;
    /// 13. Replaces the handler called, on the connection's queue, at most once: when an
    /// operation failed and the connection found itself broken (never while closing).
    virtual QFuture<void> setLostConnectionHandler(std::function<void()> handler) = 0;
    /// 14. Turns read-only mode on or off; waits its turn. Off inside an open transaction
    /// fails with `unsupported`, "Commit or roll back the open transaction first."
    virtual QFuture<void> setReadOnly(bool on) = 0;
    /// 15. Whether read-only mode is on.
    virtual QFuture<bool> isReadOnly() = 0;

    /// Runs the statements one after another, each as `query` would run it, and stops at the
    /// first failure or at the first result that `check` (if any) refuses. An engine runs the
    /// whole batch on its queue, without a trip back to the caller between statements. Each
    /// statement takes its own turn: run it inside an exclusive section to keep others out.
    /// This form runs it from the caller's thread through `query`; the caller keeps the
    /// connection alive until the future has ended.
    virtual QFuture<BatchOutcome> queryBatch(QList<BatchStatement> statements, BatchCheck check);

    /// The erased section of 8 and 9 (`guarded` for 9); engines implement this one.
    virtual QFuture<void> runExclusive(SectionBody body, bool guarded) = 0;

private:
    template <typename Body>
    auto exclusive(Body body, bool guarded);
};

namespace detail {

template <typename Body, typename Slot, bool IsVoid>
QCoro::Task<void> runSectionBody(std::shared_ptr<Body> body,
                                 std::shared_ptr<std::optional<Slot>> slot,
                                 std::shared_ptr<DatabaseConnection> held) {
    if constexpr (IsVoid) {
        co_await (*body)(std::move(held));
    } else {
        slot->emplace(co_await (*body)(std::move(held)));
    }
}

} // namespace detail

template <typename Body>
auto DatabaseConnection::exclusive(Body body, bool guarded) {
    using TaskType = std::invoke_result_t<Body&, std::shared_ptr<DatabaseConnection>>;
    using R = typename TaskType::value_type;
    using Slot = std::conditional_t<std::is_void_v<R>, bool, R>;
    auto callable = std::make_shared<Body>(std::move(body));
    auto slot = std::make_shared<std::optional<Slot>>();
    QFuture<void> done = runExclusive(
        [callable, slot](std::shared_ptr<DatabaseConnection> held) {
            return detail::runSectionBody<Body, Slot, std::is_void_v<R>>(callable, slot,
                                                                         std::move(held));
        },
        guarded);
    if constexpr (std::is_void_v<R>) {
        return done;
    } else {
        // Safe from Qt 6.4's double continuation: the body runs on this thread, which is
        // still here, so the continuation is attached before the section can end.
        return done.then([slot]() -> R { return std::move(**slot); });
    }
}

template <typename Body>
auto DatabaseConnection::withExclusiveSection(Body body) {
    return exclusive(std::move(body), false);
}

template <typename Body>
auto DatabaseConnection::performExclusively(Body body) {
    return exclusive(std::move(body), true);
}

} // namespace velto
