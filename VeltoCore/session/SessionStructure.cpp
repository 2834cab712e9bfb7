// Applying a table design change: which statement runs inside the commit and which
// alone, the clean-up that runs once whatever happened, and the index builds after the
// commit whose failures are reported together.

#include "VeltoCore/session/DatabaseSession.h"

#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/changes/CommitFailure.h"

#include <algorithm>
#include <exception>

namespace velto {

namespace {

using Phase = StructureSQL::Statement::Phase;

// These texts go to runOutsideTransaction along with the statements they concern: the MySQL and
// MongoDB ones cover the whole change, the settings one the beforeTransaction statements, the last
// one each afterCommit build.
const char* kMySQLRefusal = "A transaction is open, and MySQL commits it before changing a "
                            "table. Commit or roll it back first.";
const char* kMongoRefusal = "A transaction is open, and these changes run outside one. Commit "
                            "or roll it back first.";
const char* kSettingsRefusal = "A transaction is open, and these changes need settings that can "
                               "only change outside one. Commit or roll it back first.";
const char* kConcurrentlyRefusal =
    "A transaction is open, and CREATE INDEX CONCURRENTLY can’t run inside one.";

// `position` is the index in the caller's full list, not among the transaction statements alone,
// so the change's origin leads back to the right design statement.
ChangeStatement changeFor(const StructureSQL::Statement& statement, int position, bool withCheck) {
    ChangeStatement change;
    change.origin = ChangeStatement::Origin::structure(position);
    change.statement = BoundStatement{statement.sql, {}};
    if (withCheck) {
        change.checkFailure = statement.checkFailure;
    }
    return change;
}

// Pairs each SQL text with its index in the unfiltered list, in list order; without a phase it
// takes the whole list. From the phases beforeTransaction, transaction, cleanup, asking for
// cleanup gives one item with index 2, not 0.
QList<std::pair<QString, int>> itemsOf(const QList<StructureSQL::Statement>& list,
                                       std::optional<Phase> phase) {
    QList<std::pair<QString, int>> items;
    for (int i = 0; i < list.size(); ++i) {
        if (!phase || list[i].phase == *phase) {
            items.append(std::make_pair(list[i].sql, i));
        }
    }
    return items;
}

} // namespace

// Outside MySQL and MongoDB the phase decides the order, not the place in the list:
// beforeTransaction, transaction, cleanup, afterCommit. A failure in the first two still runs the
// clean-up, then is thrown, and no index build starts.
QCoro::Task<void> DatabaseSession::applyStructureChanges(QList<StructureSQL::Statement> statements,
                                                         CommitFraming framing) {
    auto self = shared_from_this();
    // Held for the whole run, so the clean-up reaches this same connection even if m_primary is
    // replaced during a co_await.
    std::shared_ptr<DatabaseConnection> primary = m_primary;
    if (!primary) {
        throw CommitFailure::transaction(notConnected());
    }
    if (std::optional<PGError> refusal = relockPendingRefusal(nullptr)) {
        throw CommitFailure::transaction(*refusal);
    }
    const DatabaseEngine engine = m_profile.engine();
    // Phases play no part for these two engines: the statements run in list order and nothing is
    // framed as a commit.
    if (engine == DatabaseEngine::mysql || engine == DatabaseEngine::mongodb) {
        const QString refusal =
            QString::fromUtf8(engine == DatabaseEngine::mysql ? kMySQLRefusal : kMongoRefusal);
        const QList<std::pair<QString, int>> all = itemsOf(statements, std::nullopt);
        auto running = runOutsideTransaction(all, refusal);
        co_await std::move(running);
        co_await refreshTransactionState();
        co_return;
    }

    // Clean-up goes straight to the primary, once, and its failures change nothing.
    QList<std::pair<QString, int>> cleanup = itemsOf(statements, Phase::cleanup);
    // A SQLite rebuild turns the foreign-key checks off around its transaction and on again
    // afterwards; a connection that ran with them off gets its own setting back, last.
    const bool changesSettings = std::any_of(
        statements.cbegin(), statements.cend(), [](const StructureSQL::Statement& statement) {
            return statement.phase == Phase::beforeTransaction || statement.phase == Phase::cleanup;
        });
    // The setting has to be read before the beforeTransaction statements run; later the query
    // would return the value they set.
    if (engine == DatabaseEngine::sqlite && changesSettings) {
        std::optional<QString> found;
        try {
            auto reading = primary->queryAll(QStringLiteral("PRAGMA foreign_keys"));
            const QList<PGStatementResult> results = co_await reading;
            if (!results.isEmpty() && results.first().rowCount > 0) {
                found = CellReaders::value(results.first(), 0, 0);
            }
        } catch (...) {
        }
        if (found == QStringLiteral("0") || found == QStringLiteral("1")) {
            const bool on = found == QStringLiteral("1");
            cleanup.append(std::make_pair(on ? QStringLiteral("PRAGMA foreign_keys = ON")
                                             : QStringLiteral("PRAGMA foreign_keys = OFF"),
                                          int(statements.size())));
        }
    }
    // The lambda captures nothing and takes its arguments by value, so they live in the
    // coroutine's frame across each co_await.
    auto runCleanup = [](std::shared_ptr<DatabaseConnection> connection,
                         QList<std::pair<QString, int>> items) -> QCoro::Task<void> {
        for (const auto& item : items) {
            // The try sits inside the loop: a failing item must not keep the later ones, such as
            // the restored foreign-key setting, from running.
            try {
                auto running = connection->queryAll(item.first);
                co_await running;
            } catch (...) {
            }
        }
    };

    const QList<std::pair<QString, int>> settings = itemsOf(statements, Phase::beforeTransaction);
    const QString settingsRefusal = QString::fromUtf8(kSettingsRefusal);
    std::exception_ptr failure;
    try {
        auto before = runOutsideTransaction(settings, settingsRefusal);
        co_await std::move(before);
        QList<ChangeStatement> changes;
        for (int i = 0; i < statements.size(); ++i) {
            if (statements[i].phase == Phase::transaction) {
                changes.append(changeFor(statements[i], i, true));
            }
        }
        // A list holding only index builds, for example, starts no commit.
        if (!changes.isEmpty()) {
            auto committing = executeOnPrimary(std::move(changes), framing);
            co_await std::move(committing);
        }
    } catch (...) {
        // A handler can't contain co_await, so the failure is kept here and thrown once the
        // clean-up has run.
        failure = std::current_exception();
    }
    auto cleaning = runCleanup(primary, cleanup);
    co_await std::move(cleaning);
    if (failure) {
        co_await refreshTransactionState();
        std::rethrow_exception(failure);
    }

    QList<CommitFailure> failures;
    const QList<std::pair<QString, int>> builds = itemsOf(statements, Phase::afterCommit);
    const QString buildRefusal = QString::fromUtf8(kConcurrentlyRefusal);
    // One build per call, so a failed index doesn't stop the next. The transaction statements are
    // already through by now, and a failed build doesn't undo them.
    for (const auto& item : builds) {
        QList<std::pair<QString, int>> one;
        one.append(item);
        try {
            auto building = runOutsideTransaction(one, buildRefusal);
            co_await std::move(building);
        } catch (const CommitFailure& commitFailure) {
            if (commitFailure.kind == CommitFailure::Kind::server) {
                failures.append(commitFailure);
            }
        } catch (...) {
        }
    }
    co_await refreshTransactionState();
    if (failures.isEmpty()) {
        co_return;
    }
    // A single failure goes on unchanged, with its own statement and error.
    if (failures.size() == 1) {
        throw failures.first();
    }
    QStringList messages;
    for (const CommitFailure& one : failures) {
        messages << one.error.message;
    }
    // Two failures with the messages "a" and "b" become "2 indexes couldn’t be built: a; b", tied
    // to the first failed statement.
    throw CommitFailure::server(
        *failures.first().statement,
        PGError(PGError::Kind::server, QString::number(failures.size()) +
                                           QString::fromUtf8(" indexes couldn’t be built: ") +
                                           messages.join(QString::fromUtf8("; "))));
}

} // namespace velto
