/*
 * Answers plain calls with futures that are already finished, so the code under test runs on
 * without waiting for a server. A test fills the public fields first, runs the import, then reads
 * the logs to see which statements went out and in what order. The single-result query goes
 * through queryAll, so both share one log, one scripted failure and one scripted row count. An
 * exclusive section gets this same object as its connection, and its statements land in the same
 * log.
 */
#pragma once

// A DatabaseConnection for the engines no server runs here for (SQL Server, MongoDB):
// queryStream serves one scripted result, query records each statement with its
// parameters and can be told to fail, and exclusive sections run their body at once.

#include "ClientCore/DatabaseConnection.h"
#include "ClientCore/PGError.h"
#include "ClientCore/PGResult.h"
#include "ClientCore/QueryStream.h"

#include <QFuture>
#include <QPromise>
#include <QStringList>

#include <functional>
#include <memory>

namespace velto::test {

// Has to be owned by a shared_ptr, as std::make_shared gives it: runExclusive calls
// shared_from_this, which throws std::bad_weak_ptr on an object without such an owner.
class FakeConnection : public DatabaseConnection,
                       public std::enable_shared_from_this<FakeConnection> {
public:
    struct Sent {
        QString sql;
        StatementParameters parameters;
    };

    QList<PGColumn> columns;
    QList<QList<PGCellText>> rows;
    QList<Sent> sent;
    QStringList streamed;
    // What transactionStatus reports. Set to inTransaction, it makes the caller believe that a
    // transaction is already open.
    PGTransactionStatus status = PGTransactionStatus::idle;
    /// Fails a query whose text this accepts.
    std::function<bool(const QString&)> failWhen;
    /// The count of changed rows a query's result reports; none: no count.
    std::function<std::optional<int64_t>(const QString&)> affected;
    int cancels = 0;

    QFuture<std::optional<PGSessionInfo>> sessionInfo() override {
        return QtFuture::makeReadyFuture(std::optional<PGSessionInfo>());
    }
    QFuture<bool> isConnected() override { return QtFuture::makeReadyFuture(true); }
    QFuture<void> close() override { return QtFuture::makeReadyFuture(); }
    // Serves the rows in slices of batch, so 5 rows at 2 come as 2, 2 and 1. The loop steps by
    // batch, which therefore has to be above zero. The statement goes to streamed, not to sent,
    // and its parameters are not kept.
    QueryStream queryStream(const QString& sql, const StatementParameters&, int batch) override {
        streamed << sql;
        auto [stream, producer] = QueryStream::make();
        producer->yield(QueryEvent::columns(columns));
        for (qsizetype at = 0; at < rows.size(); at += batch) {
            producer->yield(QueryEvent::rows(PGResult::fromRows(columns, rows.mid(at, batch))));
        }
        producer->yield(
            QueryEvent::completed(PGCommandResult{QStringLiteral("SELECT"), rows.size()}));
        producer->finish();
        // The explicit move is needed because a structured binding is not moved from by a plain
        // return.
        return std::move(stream);
    }
    QueryStream queryStreamIgnoringCancel(const QString& sql, const StatementParameters& p,
                                          int batch) override {
        return queryStream(sql, p, batch);
    }
    QFuture<QList<PGStatementResult>> queryAll(const QString& sql,
                                               const StatementParameters& p) override {
        // Logged before the failure check, so a statement that is told to fail still shows up in
        // sent.
        sent.append(Sent{sql, p});
        if (failWhen && failWhen(sql)) {
            PGError error(PGError::Kind::server, QStringLiteral("scripted failure"));
            return QtFuture::makeExceptionalFuture<QList<PGStatementResult>>(
                std::make_exception_ptr(error));
        }
        PGStatementResult result;
        if (affected) {
            if (const std::optional<int64_t> rows = affected(sql)) {
                result.command = PGCommandResult{QStringLiteral("INSERT 0 %1").arg(*rows), rows};
            }
        }
        return QtFuture::makeReadyFuture(QList<PGStatementResult>{result});
    }
    // A failed queryAll skips this continuation and passes its exception on, so last() runs just
    // on the list of one result made above.
    QFuture<PGStatementResult> query(const QString& sql, const StatementParameters& p) override {
        return queryAll(sql, p).then(
            [](const QList<PGStatementResult>& all) { return all.last(); });
    }
    QFuture<void> cancel() override {
        ++cancels;
        return QtFuture::makeReadyFuture();
    }
    QFuture<PGTransactionStatus> transactionStatus() override {
        return QtFuture::makeReadyFuture(status);
    }
    QFuture<TransactionState> transactionState() override {
        return QtFuture::makeReadyFuture(TransactionState{});
    }
    QFuture<void> setTransactionHandler(std::function<void(TransactionState)>) override {
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> setLostConnectionHandler(std::function<void()>) override {
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> setReadOnly(bool) override { return QtFuture::makeReadyFuture(); }
    QFuture<bool> isReadOnly() override { return QtFuture::makeReadyFuture(false); }
    // The promise is shared because the body may suspend and end after this call has returned. The
    // flag is ignored.
    QFuture<void> runExclusive(SectionBody body, bool) override {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        QFuture<void> future = promise->future();
        drive(std::move(body), shared_from_this(), promise);
        return future;
    }

    /// The INSERT statements sent, without the transaction statements.
    QList<Sent> inserts() const {
        QList<Sent> out;
        for (const Sent& s : sent) {
            // The second test finds MongoDB inserts, which are sent as shell text and don't begin
            // with INSERT.
            if (s.sql.startsWith(u"INSERT") || s.sql.contains(u".insertMany(")) {
                out << s;
            }
        }
        return out;
    }
    QStringList texts() const {
        QStringList out;
        for (const Sent& s : sent) {
            out << s.sql;
        }
        return out;
    }

private:
    // Static, with the connection and the promise as parameters, so that the coroutine's frame
    // keeps both alive while the body is suspended.
    static QCoro::Task<void> drive(SectionBody body, std::shared_ptr<DatabaseConnection> self,
                                   std::shared_ptr<QPromise<void>> promise) {
        try {
            co_await body(std::move(self));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        // Runs after success and after an exception alike; without it whoever awaits the section
        // would wait for good.
        promise->finish();
    }
};

} // namespace velto::test
