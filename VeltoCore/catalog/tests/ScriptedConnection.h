/*
 * Records the SQL passed to queryAll and answers with a future that is already finished, holding
 * either results or an error. The responder has first say, then the queue of replies, then a
 * built-in failure. query goes through queryAll, so both draw on the same script. The remaining
 * calls return fixed values and change nothing.
 */
#pragma once

// A DatabaseConnection that answers queryAll/query from a script, for loader
// tests that need exact replies (counts, odd cells, failures) no server gives.

#include "ClientCore/DatabaseConnection.h"

#include <QFuture>
#include <QStringList>

#include <deque>
#include <exception>
#include <functional>
#include <variant>

namespace velto::test {

class ScriptedConnection : public DatabaseConnection {
public:
    using Reply = std::variant<QList<PGStatementResult>, std::exception_ptr>;
    /// Answers each call with the next reply; with none left the call fails.
    std::deque<Reply> replies;
    /// Or computes a reply from the text.
    std::function<Reply(const QString&)> responder;
    // The texts in call order, including those whose reply is an error.
    QStringList sent;

    QFuture<std::optional<PGSessionInfo>> sessionInfo() override {
        return QtFuture::makeReadyFuture(std::optional<PGSessionInfo>());
    }
    QFuture<bool> isConnected() override { return QtFuture::makeReadyFuture(true); }
    QFuture<void> close() override { return QtFuture::makeReadyFuture(); }
    QueryStream queryStream(const QString&, const StatementParameters&, int) override { return {}; }
    QueryStream queryStreamIgnoringCancel(const QString&, const StatementParameters&,
                                          int) override {
        return {};
    }
    QFuture<QList<PGStatementResult>> queryAll(const QString& sql,
                                               const StatementParameters&) override {
        sent.append(sql);
        Reply reply;
        // While a responder is set, the queued replies stay untouched.
        if (responder) {
            reply = responder(sql);
        } else if (!replies.empty()) {
            reply = replies.front();
            replies.pop_front();
        } else {
            reply = std::make_exception_ptr(PGError(PGError::Kind::internal, "no scripted reply"));
        }
        // An error travels inside the future, so the caller meets it when it takes the result, not
        // when it calls.
        if (auto* error = std::get_if<std::exception_ptr>(&reply)) {
            return QtFuture::makeExceptionalFuture<QList<PGStatementResult>>(*error);
        }
        return QtFuture::makeReadyFuture(std::get<QList<PGStatementResult>>(reply));
    }
    QFuture<PGStatementResult> query(const QString& sql, const StatementParameters& p) override {
        // Keeps the last statement's result, or an empty one if there is none. A failed future
        // skips this step and passes its error on.
        return queryAll(sql, p).then([](const QList<PGStatementResult>& all) {
            return all.isEmpty() ? PGStatementResult() : all.last();
        });
    }
    QFuture<void> cancel() override { return QtFuture::makeReadyFuture(); }
    QFuture<PGTransactionStatus> transactionStatus() override {
        return QtFuture::makeReadyFuture(PGTransactionStatus::idle);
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
    // Finishes without running the body, so work handed in here does not happen.
    QFuture<void> runExclusive(SectionBody, bool) override { return QtFuture::makeReadyFuture(); }
};

inline std::exception_ptr serverError(const char* sqlState, const char* message) {
    PGError error(PGError::Kind::server, QString::fromUtf8(message));
    // Set before make_exception_ptr, which copies the error; a later change would not reach the
    // copy.
    error.sqlState = QString::fromLatin1(sqlState);
    return std::make_exception_ptr(error);
}

} // namespace velto::test
