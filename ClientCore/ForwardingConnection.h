/*
 * Hands each overridden operation to the wrapped connection and returns that connection's future
 * or stream unchanged, adding no queue or state of its own. A subclass overrides the operations it
 * wants to watch and reaches the wrapped connection through `inner()`.
 */
#pragma once

// A DatabaseConnection that passes every operation to another one: the base of a wrapper
// that watches or changes a few operations (what it sends, say) and leaves the rest alone.

#include "ClientCore/DatabaseConnection.h"

#include <memory>
#include <utility>

namespace velto {

// `queryBatch` is not overridden, so the inherited loop calls this object's virtual `query` for
// each statement. A subclass that changes `query` therefore sees batch statements too, but the
// wrapped connection's own `queryBatch` is not used and the outcome's `notices` stay empty.
class ForwardingConnection : public DatabaseConnection {
public:
    // `inner` must not be null: the forwards dereference it without a check.
    explicit ForwardingConnection(std::shared_ptr<DatabaseConnection> inner)
        : m_inner(std::move(inner)) {}

    /// The connection every operation goes to.
    const std::shared_ptr<DatabaseConnection>& inner() const { return m_inner; }

    QFuture<std::optional<PGSessionInfo>> sessionInfo() override { return m_inner->sessionInfo(); }
    QFuture<bool> isConnected() override { return m_inner->isConnected(); }
    QFuture<void> close() override { return m_inner->close(); }
    QueryStream queryStream(const QString& sql, const StatementParameters& parameters,
                            int batchSize) override {
        return m_inner->queryStream(sql, parameters, batchSize);
    }
    QueryStream queryStreamIgnoringCancel(const QString& sql, const StatementParameters& parameters,
                                          int batchSize) override {
        return m_inner->queryStreamIgnoringCancel(sql, parameters, batchSize);
    }
    using DatabaseConnection::query;
    using DatabaseConnection::queryAll;
    QFuture<QList<PGStatementResult>> queryAll(const QString& sql,
                                               const StatementParameters& parameters) override {
        return m_inner->queryAll(sql, parameters);
    }
    // The one-argument `query` calls this virtual form, so overriding it covers both. The using
    // declarations above keep the short forms visible, which these overrides would otherwise hide.
    QFuture<PGStatementResult> query(const QString& sql,
                                     const StatementParameters& parameters) override {
        return m_inner->query(sql, parameters);
    }
    QFuture<void> cancel() override { return m_inner->cancel(); }
    QFuture<PGTransactionStatus> transactionStatus() override {
        return m_inner->transactionStatus();
    }
    QFuture<TransactionState> transactionState() override { return m_inner->transactionState(); }
    QFuture<void> setTransactionHandler(std::function<void(TransactionState)> handler) override {
        return m_inner->setTransactionHandler(std::move(handler));
    }
    QFuture<void> setLostConnectionHandler(std::function<void()> handler) override {
        return m_inner->setLostConnectionHandler(std::move(handler));
    }
    QFuture<void> setReadOnly(bool on) override { return m_inner->setReadOnly(on); }
    QFuture<bool> isReadOnly() override { return m_inner->isReadOnly(); }
    // Both section templates of the base class end up here. The body receives the held connection
    // that the wrapped one supplies, not this wrapper, so a subclass that must see statements run
    // inside a section has to override this and wrap `held` as well.
    QFuture<void> runExclusive(SectionBody body, bool guarded) override {
        return m_inner->runExclusive(std::move(body), guarded);
    }

private:
    std::shared_ptr<DatabaseConnection> m_inner;
};

} // namespace velto
