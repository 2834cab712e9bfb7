/*
 * Runs a batch from the caller's thread by awaiting one `query` at a time, collecting results
 * until a statement fails or the check refuses one. `queryBatch` starts the promise, launches the
 * coroutine and returns the future; a failure travels inside the outcome, so the future itself
 * still ends with a normal result.
 */
#include "ClientCore/DatabaseConnection.h"

#include <QCoroFuture>
#include <QPromise>

namespace velto {

namespace {

QCoro::Task<void> runBatch(DatabaseConnection* connection, QList<BatchStatement> statements,
                           BatchCheck check, std::shared_ptr<QPromise<BatchOutcome>> promise) {
    BatchOutcome outcome;
    for (qsizetype i = 0; i < statements.size(); ++i) {
        std::exception_ptr failure;
        PGStatementResult result;
        try {
            auto running = connection->query(statements[i].sql, statements[i].parameters);
            result = co_await running;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            outcome.failure = failure;
            break;
        }
        outcome.results.push_back(std::move(result));
        // The result is stored before it is judged: refusing index 1 leaves two results and a null
        // `failure`.
        if (check && !check(i, outcome.results.last())) {
            break;
        }
    }
    promise->addResult(std::move(outcome));
    promise->finish();
}

} // namespace

QFuture<BatchOutcome> DatabaseConnection::queryBatch(QList<BatchStatement> statements,
                                                     BatchCheck check) {
    auto promise = std::make_shared<QPromise<BatchOutcome>>();
    QFuture<BatchOutcome> future = promise->future();
    promise->start();
    // The caller holds the connection until the future ends, so the raw pointer outlives
    // the loop.
    runBatch(this, std::move(statements), std::move(check), promise);
    return future;
}

} // namespace velto
