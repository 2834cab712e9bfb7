#include "VeltoCore/changes/ChangeCommitter.h"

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
    const QString rollback = commitRollbackText(framing, dialect);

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

    for (const ChangeStatement& statement : statements) {
        PGStatementResult result;
        try {
            auto running = held->query(statement.statement.sql, parametersOf(statement.statement));
            result = co_await running;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            co_await rollbackQuietly(held, rollback);
            throw CommitFailure::server(statement, PGError::from(failure));
        }
        if (statement.checkFailure && result.rowCount > 0) {
            co_await rollbackQuietly(held, rollback);
            throw CommitFailure::server(statement,
                                        PGError(PGError::Kind::server, *statement.checkFailure));
        }
        const int64_t affected =
            result.command && result.command->rows ? *result.command->rows : int64_t(0);
        if (statement.expectedRows && affected != *statement.expectedRows) {
            co_await rollbackQuietly(held, rollback);
            throw CommitFailure::conflict(statement, affected);
        }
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
            throw CommitFailure::outcomeUnknown(error);
        }
        co_await rollbackQuietly(held, rollback);
        throw CommitFailure::transaction(error);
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
        auto section = connection->withExclusiveSection(body);
        co_await section;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        std::rethrow_exception(asCommitFailure(failure));
    }
}

} // namespace velto::ChangeCommitter
