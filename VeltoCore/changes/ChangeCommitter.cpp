#include "VeltoCore/changes/ChangeCommitter.h"

#include "RedisClient/RedisSessionConnection.h"

#include <QCoroFuture>

#include <exception>

namespace velto::ChangeCommitter {

namespace {

StatementParameters parametersOf(const BoundStatement& statement) {
    // Without placeholders the text goes as it is (PostgreSQL's simple protocol), which
    // also lets a structure statement hold more than one statement.
    if (statement.parameters.isEmpty()) {
        return std::nullopt;
    }
    return statement.parameters;
}

// The outcome of a rollback is ignored: the first failure is the one reported, and the
// session reads the transaction state again afterwards.
QCoro::Task<void> rollbackQuietly(std::shared_ptr<DatabaseConnection> held, QString text) {
    try {
        auto running = held->queryAll(text);
        co_await running;
    } catch (...) {
    }
}

// The key an insert's reply told, by column: the row of its RETURNING, or the insert id
// for its AUTO_INCREMENT column.
std::optional<LoadedValues> returnedKey(const ChangeStatement& statement,
                                        const PGStatementResult& result) {
    if (statement.insertIDColumn) {
        if (!result.command || !result.command->insertID) {
            return std::nullopt;
        }
        return LoadedValues{
            {*statement.insertIDColumn, QString::number(*result.command->insertID)}};
    }
    if (result.rowCount != 1 || result.columns.isEmpty()) {
        return std::nullopt;
    }
    const auto [chunk, index] = result.row(0);
    LoadedValues key;
    for (qsizetype c = 0; c < result.columns.size(); ++c) {
        key.insert(result.columns[c].name, chunk->value(index, c));
    }
    return key;
}

// What a statement's result says against its expectations: a check query that found rows, or
// an affected-row count other than the one expected.
std::optional<CommitFailure> problemOf(const ChangeStatement& statement,
                                       const PGStatementResult& result) {
    if (statement.checkFailure && result.rowCount > 0) {
        return CommitFailure::server(statement,
                                     PGError(PGError::Kind::server, *statement.checkFailure));
    }
    const int64_t affected =
        result.command && result.command->rows ? *result.command->rows : int64_t(0);
    if (statement.expectedRows && affected != *statement.expectedRows) {
        return CommitFailure::conflict(statement, affected);
    }
    return std::nullopt;
}

// After a failure inside the user's transaction and the savepoint's rollback: whether that
// transaction is gone. A MySQL deadlock rolls the whole transaction back, and an error reply
// carries no status, so a statement's reply brings the status in. A doomed SQL Server
// transaction (XACT_STATE() -1) refuses the savepoint's rollback and can only be rolled back
// whole, so it is. Unread counts as not gone.
QCoro::Task<bool> transactionEnded(std::shared_ptr<DatabaseConnection> held, SQLDialect dialect) {
    try {
        if (dialect == SQLDialect::mysql) {
            auto refreshing = held->queryAll(QStringLiteral("DO 0"));
            co_await refreshing;
        } else if (dialect == SQLDialect::mssql) {
            auto reading = held->query(QStringLiteral("SELECT XACT_STATE()"));
            const PGStatementResult state = co_await reading;
            if (state.rowCount == 1 && !state.columns.isEmpty()) {
                const auto [chunk, index] = state.row(0);
                if (chunk->value(index, 0) == QStringLiteral("-1")) {
                    auto ending = held->queryAll(QStringLiteral("ROLLBACK TRANSACTION"));
                    co_await ending;
                }
            }
        }
        auto reading = held->transactionStatus();
        const PGTransactionStatus status = co_await reading;
        co_return status == PGTransactionStatus::idle;
    } catch (...) {
        co_return false;
    }
}

// Rolls the frame back and gives the failure to throw, saying so when a savepoint's failure
// took the user's transaction with it.
QCoro::Task<CommitFailure> rolledBack(std::shared_ptr<DatabaseConnection> held,
                                      CommitFraming framing, SQLDialect dialect,
                                      CommitFailure failure) {
    auto rolling = rollbackQuietly(held, commitRollbackText(framing, dialect));
    co_await rolling;
    if (framing == CommitFraming::savepoint) {
        auto reading = transactionEnded(held, dialect);
        const bool ended = co_await reading;
        if (ended) {
            co_return failure.endingTransaction();
        }
    }
    co_return failure;
}

QCoro::Task<void> framed(std::shared_ptr<DatabaseConnection> held,
                         QList<ChangeStatement> statements, bool manualCommit,
                         std::optional<CommitFraming> expected, SQLDialect dialect) {
    auto reading = held->transactionStatus();
    const PGTransactionStatus status = co_await reading;
    if (status == PGTransactionStatus::failed) {
        throw CommitFailure::transaction(
            PGError(PGError::Kind::server,
                    QString::fromUtf8("This connection’s open transaction has failed, so nothing "
                                      "more can run in it. Roll it back, then commit again.")));
    }
    const CommitFraming framing = chooseCommitFraming(status, manualCommit);
    if (framing == CommitFraming::transaction && expected &&
        *expected != CommitFraming::transaction) {
        throw CommitFailure::transaction(
            PGError(PGError::Kind::unsupported,
                    QStringLiteral("The transaction ended before these changes ran, so nothing "
                                   "was saved. Review them and commit again.")));
    }
    std::exception_ptr failure;
    try {
        auto beginning = held->queryAll(commitBeginText(framing, dialect));
        co_await beginning;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        throw CommitFailure::transaction(PGError::from(failure));
    }

    // The statements run as one batch on the connection's queue; `check` stops it at the
    // first problem, before the next statement is sent.
    QList<BatchStatement> batch;
    batch.reserve(statements.size());
    for (const ChangeStatement& statement : statements) {
        batch.append(BatchStatement{statement.statement.sql, parametersOf(statement.statement)});
    }
    auto found = std::make_shared<std::optional<CommitFailure>>();
    BatchCheck check = [statements, found](qsizetype index, const PGStatementResult& result) {
        *found = problemOf(statements[index], result);
        return !found->has_value();
    };
    auto running = held->queryBatch(std::move(batch), std::move(check));
    const BatchOutcome outcome = co_await running;
    std::optional<CommitFailure> problem = std::move(*found);
    if (outcome.failure) {
        problem = CommitFailure::server(statements[outcome.results.size()],
                                        PGError::from(outcome.failure));
    }
    QMap<int64_t, LoadedValues> insertedKeys;
    if (!problem) {
        for (qsizetype i = 0; i < outcome.results.size(); ++i) {
            const ChangeStatement& statement = statements[i];
            if (statement.origin.kind != ChangeStatement::Origin::Kind::insert) {
                continue;
            }
            if (std::optional<LoadedValues> key = returnedKey(statement, outcome.results[i])) {
                insertedKeys.insert(statement.origin.value, *key);
            }
        }
    }
    if (problem) {
        // Awaited as a named task: awaited inside the throw, g++ 12 lost this frame.
        auto rolling = rolledBack(held, framing, dialect, std::move(*problem));
        const CommitFailure thrown = co_await rolling;
        throw thrown;
    }

    const std::optional<QString> end = commitEndText(framing, dialect);
    if (!end) {
        co_return;
    }
    QList<PGStatementResult> results;
    try {
        auto ending = held->queryAll(*end);
        results = co_await ending;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const PGError error = PGError::from(failure);
        // COMMIT may have reached the server and run there; only its reply is known lost. A
        // savepoint's release dies with the connection's transaction, so that stays a failure.
        if (framing == CommitFraming::transaction && error.isConnectionError()) {
            // What the inserts told of their keys finds their rows once reconnected.
            CommitFailure unknown = CommitFailure::outcomeUnknown(error);
            unknown.insertedKeys = std::move(insertedKeys);
            throw unknown;
        }
        auto rolling = rolledBack(held, framing, dialect, CommitFailure::transaction(error));
        const CommitFailure thrown = co_await rolling;
        throw thrown;
    }
    // PostgreSQL answers the COMMIT of a block that failed meanwhile with the tag ROLLBACK:
    // without this check a lost commit would pass for a saved one.
    if (framing == CommitFraming::transaction && dialect != SQLDialect::mssql) {
        const bool committed = !results.isEmpty() && results.last().command &&
                               results.last().command->tag == u"COMMIT";
        if (!committed) {
            throw CommitFailure::transaction(PGError(
                PGError::Kind::server,
                QStringLiteral("The server rolled the transaction back. Nothing was saved.")));
        }
    }
}

// A CommitFailure passes unchanged; anything else becomes CommitFailure::transaction with
// the PGError, or with an internal PGError carrying the error's text.
std::exception_ptr asCommitFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CommitFailure&) {
        return failure;
    } catch (...) {
        return std::make_exception_ptr(CommitFailure::transaction(PGError::from(failure)));
    }
}

} // namespace

QCoro::Task<void> commit(QList<ChangeStatement> statements,
                         std::shared_ptr<DatabaseConnection> connection, bool manualCommit,
                         std::optional<CommitFraming> expected, SQLDialect dialect) {
    auto body = [statements, manualCommit, expected,
                 dialect](std::shared_ptr<DatabaseConnection> held) {
        return framed(std::move(held), statements, manualCommit, expected, dialect);
    };
    std::exception_ptr failure;
    try {
        // A Redis connection is shared with query tabs that SELECT as they like: the
        // section runs on the database the changed rows were read from, and back.
        std::shared_ptr<DatabaseConnection> target = connection;
        if (const std::optional<int64_t> database =
                statements.isEmpty() ? std::nullopt : statements.first().database) {
            for (const ChangeStatement& statement : statements) {
                if (statement.database != database) {
                    throw CommitFailure::transaction(
                        PGError(PGError::Kind::internal,
                                QStringLiteral("These changes are of more than one database.")));
                }
            }
            target = RedisSessionConnection::inDatabase(connection, *database);
            if (!target) {
                throw CommitFailure::transaction(
                    PGError(PGError::Kind::internal,
                            QStringLiteral("Only a Redis connection can switch its database.")));
            }
        }
        auto section = target->withExclusiveSection(body);
        co_await section;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        std::rethrow_exception(asCommitFailure(failure));
    }
}

} // namespace velto::ChangeCommitter
