/*
 * Runs an import's statements as a unit on a connection held exclusively. run opens the section
 * and framed works inside it: it asks for the transaction status, sends BEGIN only when that is
 * idle, awaits the body, and then commits or rolls back. The answer to that first question decides
 * who owns the transaction, and every later step follows it.
 */
#include "VeltoCore/transfer/ImportTransaction.h"

#include "ClientCore/ConnectionActor.h"

#include <QCoroFuture>
#include <QLocale>

#include <exception>

namespace velto::ImportTransaction {

namespace {

QCoro::Task<void> sendText(std::shared_ptr<DatabaseConnection> c, QString sql) {
    auto running = c->queryAll(sql);
    co_await running;
}

// A stop nobody answered closed the connection under the import's own transaction, opened
// or on its way (a BEGIN the server never answered counts: the run that sent it began
// outside any transaction): whatever it held is gone, and the failure says so.
std::exception_ptr sayingOwnTransactionEnded(std::exception_ptr failure) {
    // Rethrowing is the way to see the type behind an exception_ptr. Only an undelivered stop is
    // replaced; any other error, PGError or not, goes back unchanged.
    try {
        std::rethrow_exception(failure);
    } catch (const PGError& error) {
        if (ConnectionActor::isUndeliveredStop(error)) {
            return std::make_exception_ptr(ConnectionActor::undeliveredStopError(true));
        }
    } catch (...) {
    }
    return failure;
}

QCoro::Task<int64_t> framed(std::shared_ptr<DatabaseConnection> held, SQLDialect dialect,
                            std::shared_ptr<Body> body) {
    auto asking = held->transactionStatus();
    const PGTransactionStatus status = co_await asking;
    // Any status but idle counts as somebody else's transaction, a failed one included, and then
    // no transaction statement is sent here.
    const bool own = status == PGTransactionStatus::idle;
    if (own) {
        std::exception_ptr refused;
        try {
            auto beginning =
                sendText(held, dialect == SQLDialect::mssql ? QStringLiteral("BEGIN TRANSACTION")
                                                            : QStringLiteral("BEGIN"));
            co_await std::move(beginning);
        } catch (...) {
            refused = std::current_exception();
        }
        // The body hasn't run and no transaction was confirmed, so this leaves without a ROLLBACK.
        if (refused) {
            std::rethrow_exception(sayingOwnTransactionEnded(refused));
        }
    }
    std::exception_ptr failure;
    int64_t count = 0;
    try {
        auto running = (*body)(held);
        count = co_await std::move(running);
        // COMMIT sits in the same try as the body, so a refused COMMIT is rolled back and reported
        // like a failed row.
        if (own) {
            auto committing = sendText(held, QStringLiteral("COMMIT"));
            co_await std::move(committing);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (own) {
            try {
                auto rolling = sendText(held, QStringLiteral("ROLLBACK"));
                co_await std::move(rolling);
            } catch (...) {
                // The first failure is the one the user needs to see.
            }
            failure = sayingOwnTransactionEnded(failure);
        }
        // The error must leave the section even when the transaction isn't ours, because the guard
        // savepoint acts on the failure.
        std::rethrow_exception(failure);
    }
    co_return count;
}

} // namespace

QCoro::Task<int64_t> run(std::shared_ptr<DatabaseConnection> connection, SQLDialect dialect,
                         Body body) {
    // Copies of the section lambda share one Body, and framed holds its own reference, so the
    // callable outlives every suspension of the coroutine it started.
    auto shared = std::make_shared<Body>(std::move(body));
    auto section = [dialect, shared](std::shared_ptr<DatabaseConnection> held) {
        return framed(std::move(held), dialect, shared);
    };
    auto running = connection->withExclusiveSection(section);
    co_return co_await running;
}

PGError shortfall(const QString& server, int64_t kept, int64_t sent, const QString& why) {
    // The numbers are filled in before the server's name is put in front, so a percent sign in the
    // name is left alone.
    PGError error(PGError::Kind::internal,
                  server + QString::fromUtf8(" took %1 of the %2 rows sent from the file, so the "
                                             "import was undone.")
                               .arg(QLocale().toString(qlonglong(kept)),
                                    QLocale().toString(qlonglong(sent))));
    error.detail = why;
    return error;
}

} // namespace velto::ImportTransaction
