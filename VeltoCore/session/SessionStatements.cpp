// Statement streams, routed reads, the transaction operations, cancelling and the
// explanation of server-side cancellations.

#include "VeltoCore/session/DatabaseSession.h"

#include "ClientCore/ConnectionActor.h"
#include "VeltoCore/changes/ChangeCommitter.h"
#include "VeltoCore/session/SessionLog.h"
#include "sql/StatementSplitter.h"
#include "sql/analysis/StatementClassifier.h"

#include <QLocale>
#include <QMetaObject>

namespace velto {

// ---- Streams ----

void DatabaseSession::refuseReadOnlyLift(const QString& sql) const {
    if (std::optional<PGError> refusal = relockPendingRefusal(&sql)) {
        throw *refusal;
    }
    if (!m_isReadOnly) {
        return;
    }
    // The whole text is read by PostgreSQL's rules; each statement is read again as the
    // engine splits it, since what PostgreSQL takes for a nested comment or a quote can
    // hide a later statement from the first reading.
    bool lifts = StatementClassifier::changesReadOnlySetting(sql);
    if (!lifts) {
        const SQLModes modes = sqlModes();
        for (const SQLStatement& statement :
             StatementSplitter::split(sql, m_profile.engine().dialect(), modes)) {
            // MySQL runs what an executable comment holds, where its version lets it run.
            if (StatementClassifier::changesReadOnlySetting(StatementClassifier::serverText(
                    statement.text, m_profile.engine().dialect(), modes))) {
                lifts = true;
                break;
            }
        }
    }
    if (lifts) {
        throw PGError(
            PGError::Kind::unsupported,
            QString::fromUtf8("This connection is read-only, and this statement would turn "
                              "that off. Unlock the connection in the toolbar instead."));
    }
    // What the engine's own read-only mode lets through: the lock refuses it here.
    std::optional<QString> refusal;
    switch (m_profile.engine().dialect()) {
    case SQLDialect::postgres:
        refusal = StatementClassifier::readOnlyRefusalPostgres(sql);
        break;
    case SQLDialect::mysql:
        refusal = StatementClassifier::readOnlyRefusalMySQL(sql, sqlModes());
        break;
    case SQLDialect::sqlite:
        refusal = StatementClassifier::readOnlyRefusalSQLite(sql);
        break;
    default:
        break;
    }
    if (refusal) {
        throw PGError(PGError::Kind::unsupported, *refusal);
    }
}

QueryStream DatabaseSession::queryStream(const QString& sql, const StatementParameters& parameters,
                                         int batchSize) {
    if (!m_primary) {
        throw notConnected();
    }
    assign(m_cancelRequested, false, &DatabaseSession::cancelRequestedChanged);
    assign(m_stopRefusal, std::optional<PGError>(), &DatabaseSession::stopRefusalChanged);
    refuseReadOnlyLift(sql);
    return m_primary->queryStream(sql, parameters, batchSize);
}

QFuture<BatchOutcome> DatabaseSession::queryBatch(QList<BatchStatement> statements,
                                                  BatchCheck check) {
    if (!m_primary) {
        throw notConnected();
    }
    assign(m_cancelRequested, false, &DatabaseSession::cancelRequestedChanged);
    assign(m_stopRefusal, std::optional<PGError>(), &DatabaseSession::stopRefusalChanged);
    for (const BatchStatement& statement : statements) {
        refuseReadOnlyLift(statement.sql);
    }
    return m_primary->queryBatch(std::move(statements), std::move(check));
}

QueryStream DatabaseSession::pageStream(const QString& sql, const StatementParameters& parameters,
                                        int batchSize) {
    if (!m_primary) {
        throw notConnected();
    }
    assign(m_cancelRequested, false, &DatabaseSession::cancelRequestedChanged);
    assign(m_stopRefusal, std::optional<PGError>(), &DatabaseSession::stopRefusalChanged);
    refuseReadOnlyLift(sql);
    if (isInTransaction()) {
        return m_primary->queryStreamIgnoringCancel(sql, parameters, batchSize);
    }
    return m_primary->queryStream(sql, parameters, batchSize);
}

// ---- Reads ----

QCoro::Task<PGStatementResult>
DatabaseSession::queryBody(std::shared_ptr<DatabaseConnection> connection, QString sql,
                           StatementParameters parameters) {
    co_return co_await connection->query(sql, parameters);
}

QCoro::Task<PGStatementResult> DatabaseSession::runRead(QString sql,
                                                        StatementParameters parameters) {
    auto self = shared_from_this();
    auto body = [sql, parameters](std::shared_ptr<DatabaseConnection> connection) {
        return queryBody(std::move(connection), sql, parameters);
    };
    co_return co_await routedRead(body);
}

QCoro::Task<PGStatementResult> DatabaseSession::readQuery(QString sql,
                                                          StatementParameters parameters) {
    auto self = shared_from_this();
    co_return co_await runRead(std::move(sql), std::move(parameters));
}

QCoro::Task<std::optional<PGTransactionStatus>> DatabaseSession::primaryTransactionStatus() {
    auto self = shared_from_this();
    std::shared_ptr<DatabaseConnection> primary = m_primary;
    if (!primary) {
        co_return std::nullopt;
    }
    co_return co_await primary->transactionStatus();
}

QCoro::Task<void> DatabaseSession::refreshTransactionState() {
    auto self = shared_from_this();
    std::shared_ptr<DatabaseConnection> primary = m_primary;
    if (!primary) {
        co_return;
    }
    std::optional<TransactionState> state;
    try {
        auto reading = primary->transactionState();
        state = co_await reading;
    } catch (...) {
        // Unread, the published state stays as it was: callers count on no throw here,
        // a commit's failure among them, which must reach its caller as it was thrown.
    }
    // A reply from a primary that was replaced meanwhile would mix two connections' counts.
    if (state && m_primary == primary) {
        applyTransactionState(*state);
    }
}

void DatabaseSession::refreshLater() {
    QMetaObject::invokeMethod(
        this, [self = shared_from_this()] { self->refreshTransactionState(); },
        Qt::QueuedConnection);
}

QCoro::Task<PGStatementResult> DatabaseSession::queryOnPrimary(QString sql,
                                                               StatementParameters parameters) {
    auto self = shared_from_this();
    std::shared_ptr<DatabaseConnection> primary = m_primary;
    if (!primary) {
        throw notConnected();
    }
    if (std::optional<PGError> refusal = relockPendingRefusal(&sql)) {
        throw *refusal;
    }
    std::exception_ptr failure;
    PGStatementResult result;
    try {
        auto running = primary->query(sql, parameters);
        result = co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    refreshLater();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return result;
}

QCoro::Task<void> DatabaseSession::executeOnPrimary(QList<ChangeStatement> statements,
                                                    std::optional<CommitFraming> expected) {
    auto self = shared_from_this();
    std::shared_ptr<DatabaseConnection> primary = m_primary;
    if (!primary) {
        throw CommitFailure::transaction(notConnected());
    }
    if (std::optional<PGError> refusal = relockPendingRefusal(nullptr)) {
        throw CommitFailure::transaction(*refusal);
    }
    const bool manualCommit = m_manualCommit;
    const SQLDialect dialect = m_profile.engine().dialect();
    std::exception_ptr failure;
    try {
        auto committing = ChangeCommitter::commit(std::move(statements), primary, manualCommit,
                                                  expected, dialect);
        co_await committing;
    } catch (...) {
        failure = std::current_exception();
    }
    // Also after a failure: the caller must see whether the user's transaction survived.
    co_await refreshTransactionState();
    if (failure) {
        // The committer took the section and converted the failure; it goes on as it is.
        std::rethrow_exception(failure);
    }
}

// ---- Transactions ----

CommitFraming DatabaseSession::transactionIndicator() const {
    if (m_profile.engine() == DatabaseEngine::redis) {
        // A Redis commit never joins the user's MULTI (it waits until it ends): its own frame.
        return CommitFraming::transaction;
    }
    return chooseCommitFraming(m_transactionStatus, m_manualCommit);
}

namespace {

QCoro::Task<bool> beginIfIdle(std::shared_ptr<DatabaseConnection> held, QString statement,
                              bool refuseWhenBusy) {
    const PGTransactionStatus live = co_await held->transactionStatus();
    if (live != PGTransactionStatus::idle) {
        if (refuseWhenBusy) {
            throw PGError(PGError::Kind::unsupported,
                          QString::fromUtf8("A transaction is already open. Commit or roll it back "
                                            "first."));
        }
        co_return false;
    }
    co_await held->queryAll(statement);
    co_return true;
}

} // namespace

QCoro::Task<void> DatabaseSession::beginTransaction(std::optional<Isolation> isolation,
                                                    bool readOnly) {
    auto self = shared_from_this();
    std::shared_ptr<DatabaseConnection> primary = m_primary;
    if (!primary) {
        throw notConnected();
    }
    QString statement;
    if (m_profile.engine() == DatabaseEngine::mssql) {
        statement = isolation ? QString::fromUtf8("SET TRANSACTION ISOLATION LEVEL ") +
                                    rawValue(*isolation) + QString::fromUtf8("; BEGIN TRANSACTION")
                              : QString::fromUtf8("BEGIN TRANSACTION");
    } else {
        QStringList words;
        words << QString::fromUtf8("BEGIN");
        if (isolation) {
            words << QString::fromUtf8("ISOLATION LEVEL ") + rawValue(*isolation);
        }
        if (readOnly) {
            words << QString::fromUtf8("READ ONLY");
        }
        statement = words.join(u' ');
    }
    auto body = [statement](std::shared_ptr<DatabaseConnection> held) {
        return beginIfIdle(std::move(held), statement, true);
    };
    std::exception_ptr failure;
    try {
        auto section = primary->withExclusiveSection(body);
        co_await section;
    } catch (...) {
        failure = std::current_exception();
    }
    co_await refreshTransactionState();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<DatabaseSession::TransactionOutcome> DatabaseSession::endTransaction(bool commit) {
    auto self = shared_from_this();
    std::shared_ptr<DatabaseConnection> primary = m_primary;
    if (!primary) {
        throw notConnected();
    }
    if (auto* redis = dynamic_cast<RedisSessionConnection*>(primary.get())) {
        // The MULTI a query tab opened: EXEC runs what it queued, DISCARD drops it. The
        // session's connection answers COMMIT and ROLLBACK itself, sending nothing.
        std::exception_ptr failure;
        bool ran = false;
        try {
            auto ending = redis->redis()->endTransaction(commit);
            ran = co_await ending;
        } catch (...) {
            failure = std::current_exception();
        }
        co_await refreshTransactionState();
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return ran ? TransactionOutcome::committed : TransactionOutcome::rolledBack;
    }
    const bool mssql = m_profile.engine() == DatabaseEngine::mssql;
    const QString statement =
        mssql ? (commit ? QString::fromUtf8("COMMIT TRANSACTION")
                        : QString::fromUtf8("ROLLBACK TRANSACTION"))
              : (commit ? QString::fromUtf8("COMMIT") : QString::fromUtf8("ROLLBACK"));
    std::exception_ptr failure;
    QList<PGStatementResult> results;
    try {
        auto running = primary->queryAll(statement);
        results = co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    co_await refreshTransactionState();
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (!commit) {
        co_return TransactionOutcome::rolledBack;
    }
    if (mssql) {
        co_return TransactionOutcome::committed;
    }
    // PostgreSQL answers the COMMIT of a failed block with the tag ROLLBACK.
    if (!results.isEmpty() && results.last().command && results.last().command->tag == u"COMMIT") {
        co_return TransactionOutcome::committed;
    }
    co_return TransactionOutcome::rolledBack;
}

QCoro::Task<void> DatabaseSession::ensureTransaction(QString statement) {
    auto self = shared_from_this();
    const bool mssql = m_profile.engine() == DatabaseEngine::mssql;
    std::shared_ptr<DatabaseConnection> primary = m_primary;
    // Reading the statement costs its length (a dump's statement may be megabytes): only
    // where a transaction may be opened for it.
    if (!m_manualCommit || !primary) {
        co_return;
    }
    const bool outside = mssql ? StatementClassifier::skipsImplicitTransactionTSQL(statement)
                               : StatementClassifier::skipsImplicitTransaction(statement);
    if (outside) {
        co_return;
    }
    const QString begin =
        mssql ? QString::fromUtf8("BEGIN TRANSACTION") : QString::fromUtf8("BEGIN");
    auto body = [begin](std::shared_ptr<DatabaseConnection> held) {
        return beginIfIdle(std::move(held), begin, false);
    };
    const bool opened = co_await primary->withExclusiveSection(body);
    if (opened) {
        const TransactionState state = co_await primary->transactionState();
        if (m_primary == primary) {
            applyTransactionState(state);
        }
    }
}

// ---- Cancelling ----

QCoro::Task<void> DatabaseSession::cancelQuietly(std::shared_ptr<DatabaseConnection> connection) {
    try {
        auto cancelling = connection->cancel();
        co_await cancelling;
    } catch (...) {
        // A cancel that can't be delivered: the statement ends in its own way.
    }
}

QCoro::Task<void> DatabaseSession::cancelPrimary(std::weak_ptr<DatabaseSession> weak,
                                                 std::shared_ptr<DatabaseConnection> primary) {
    std::optional<PGError> failure;
    try {
        auto cancelling = primary->cancel();
        co_await cancelling;
    } catch (const PGError& error) {
        failure = error;
    } catch (...) {
    }
    // Only a refusal is told here: the statement goes on and nothing else would say why.
    // An undelivered stop ends its statement with its own failure, and the session
    // reconnects.
    std::shared_ptr<DatabaseSession> self = weak.lock();
    if (self && failure && failure->kind == PGError::Kind::server && self->m_primary == primary) {
        self->assign(self->m_stopRefusal, failure, &DatabaseSession::stopRefusalChanged);
    }
}

void DatabaseSession::cancel() {
    if (!m_primary) {
        return;
    }
    assign(m_cancelRequested, true, &DatabaseSession::cancelRequestedChanged);
    cancelPrimary(weak_from_this(), m_primary);
}

void DatabaseSession::cancelMeta() {
    if (m_meta) {
        cancelQuietly(m_meta);
    }
}

void DatabaseSession::cancelBackground() {
    if (m_background) {
        cancelQuietly(m_background);
    }
}

PGError DatabaseSession::explainError(const PGError& error) const {
    if (ConnectionActor::isClosedUnderRun(error)) {
        // The session closes a connection under a running statement only when it replaces
        // it (a reconnect, with new settings or not) or goes with its window.
        // Shown as a failure, as other stops the user didn't ask for are.
        PGError explained = error;
        explained.kind = PGError::Kind::server;
        explained.setMessage(
            QString::fromUtf8("The reconnect stopped this statement.") +
            error.message.mid(ConnectionActor::closedUnderRunError(false).message.size()));
        return explained;
    }
    // A statement that met a dropped connection says so as the session does; the reconnect
    // banner tells the rest. libpq's own text ("FATAL: terminating connection …") is for
    // the log. A stop that closed the connection keeps its own words: what became of the
    // statement and of the open transaction is known only from them.
    if (error.kind != PGError::Kind::connectionFailed && error.isConnectionError() &&
        !ConnectionActor::isUndeliveredStop(error)) {
        return notConnected();
    }
    if (error.kind != PGError::Kind::cancelled || error.sqlState != QString::fromUtf8("57014") ||
        m_cancelRequested) {
        return error;
    }
    PGError explained = error;
    explained.kind = PGError::Kind::server;
    if (explained.hint) {
        return explained;
    }
    // The cause comes first: only a statement the server stopped for its time-out gets the
    // time-out hint, whether the profile or the server set it; the profile's own limit
    // says nothing about a cancel from another session.
    if (error.message.contains(QString::fromUtf8("statement timeout"))) {
        const auto seconds = m_profile.statementTimeout;
        if (seconds && *seconds > 0) {
            explained.hint = QString::fromUtf8("This connection stops queries after ") +
                             QLocale::system().toString(qlonglong(*seconds)) +
                             QString::fromUtf8(" second") +
                             (*seconds == 1 ? QString() : QString::fromUtf8("s")) +
                             QString::fromUtf8(". To allow longer, change “Statement timeout” in "
                                               "the connection’s settings.");
        } else {
            explained.hint = QString::fromUtf8("The server’s statement_timeout stopped it.");
        }
    } else {
        explained.hint = QString::fromUtf8("Another session or an administrator cancelled it.");
    }
    return explained;
}

} // namespace velto
