#pragma once

#include "ClientCore/DatabaseConnection.h"
#include "ClientCore/ExclusiveHolder.h"

#include <memory>

namespace velto {

class ConnectionActor;

/// The connection a section's body receives: every operation forwards to the
/// connection on behalf of the section's holder, so it passes without waiting for the
/// turn the section holds. Kept after its section has ended it is an ordinary
/// caller again and waits for the turn like anyone.
class HeldConnection : public DatabaseConnection {
public:
    HeldConnection(std::shared_ptr<ConnectionActor> connection, ExclusiveHolder holder);

    /// The connection this one is bound to.
    const std::shared_ptr<ConnectionActor>& connection() const { return m_connection; }
    const ExclusiveHolder& holder() const { return m_holder; }

    QFuture<std::optional<PGSessionInfo>> sessionInfo() override;
    QFuture<bool> isConnected() override;
    QFuture<void> close() override;
    QueryStream queryStream(const QString& sql, const StatementParameters& parameters,
                            int batchSize) override;
    QueryStream queryStreamIgnoringCancel(const QString& sql, const StatementParameters& parameters,
                                          int batchSize) override;
    using DatabaseConnection::query;
    using DatabaseConnection::queryAll;
    QFuture<QList<PGStatementResult>> queryAll(const QString& sql,
                                               const StatementParameters& parameters) override;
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

private:
    std::shared_ptr<ConnectionActor> m_connection;
    ExclusiveHolder m_holder;
};

} // namespace velto
