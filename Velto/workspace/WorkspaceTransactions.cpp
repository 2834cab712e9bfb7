// Transaction control of a workspace window: the refusal test, begin, commit (asking first
// on production connections), rollback and the notice that reports the outcome.

#include "Velto/workspace/WorkspaceModel.h"

#include "ClientCore/PGError.h"

namespace velto {

// Gives the reason a transaction command can't run now, or nothing when it can. Begin, commit and
// rollback all ask it first. The order of the tests decides which text wins: a lost connection
// comes before the engine, then an end or begin still under way, then a running query.
std::optional<QString> WorkspaceModel::transactionRefusal() const {
    if (m_session->state().kind != DatabaseSession::State::Kind::connected ||
        m_session->isReconnecting()) {
        return QStringLiteral("Not connected.");
    }
    const DatabaseEngine engine = m_session->profile().engine();
    // A Redis MULTI a query tab opened is the server's transaction: what ends it is offered.
    if (engine == DatabaseEngine::mongodb ||
        (engine == DatabaseEngine::redis && !m_session->isInTransaction())) {
        return engine.displayName() +
               QStringLiteral(" runs each command on its own here: there’s no transaction to "
                              "open.");
    }
    if (m_isEndingTransaction) {
        return QStringLiteral("Finishing the transaction…");
    }
    // A second Begin before the first has answered would nest transactions on SQL Server.
    if (m_isBeginningTransaction) {
        return QStringLiteral("Beginning the transaction…");
    }
    // One running query is enough to refuse, whether or not its tab is selected.
    for (const auto& t : m_tabs) {
        if (auto q = t->query(); q && q->isRunning()) {
            return QStringLiteral("A query is running in this window. Wait for it to finish, or "
                                  "stop it (Ctrl+.).");
        }
    }
    return std::nullopt;
}

// On a production connection this sets just a flag. The dialog that follows it calls
// endTransaction(true), which repeats the tests, since the transaction may have ended while the
// question stood open.
void WorkspaceModel::requestCommit() {
    if (transactionRefusal()) {
        return;
    }
    if (m_session->transactionStatus() != PGTransactionStatus::inTransaction) {
        return;
    }
    if (m_session->profile().environment == ConnectionEnvironment::production) {
        setConfirmTransactionCommit(true);
        return;
    }
    endTransaction(true);
}

void WorkspaceModel::beginTransaction(std::optional<DatabaseSession::Isolation> isolation,
                                      bool readOnly) {
    if (transactionRefusal() || m_session->isInTransaction()) {
        return;
    }
    // Raised before the coroutine starts: runBegin() can finish without suspending and lower the
    // flag itself, and raising it afterwards would leave it set and refuse later commands.
    setBeginningTransaction(true);
    runBegin(QPointer<WorkspaceModel>(this), m_session, isolation, readOnly);
}

// Works through self instead of this. The coroutine frame keeps its own copies of the arguments,
// so the session stays alive across the wait, while the model may go; self is tested before it is
// used again.
QCoro::Task<void> WorkspaceModel::runBegin(QPointer<WorkspaceModel> self,
                                           std::shared_ptr<DatabaseSession> session,
                                           std::optional<DatabaseSession::Isolation> isolation,
                                           bool readOnly) {
    std::exception_ptr failure;
    try {
        co_await session->beginTransaction(isolation, readOnly);
    } catch (...) {
        // Kept for later, so that success and failure both pass the test of self before the model
        // is touched.
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        self->setTransactionNotice(TransactionNotice::make(
            QStringLiteral("Couldn’t begin a transaction: ") + PGError::from(failure).message,
            true));
    } else {
        // A successful begin clears an older notice, such as that of a failed attempt.
        self->setTransactionNotice(std::nullopt);
    }
    self->setBeginningTransaction(false);
}

void WorkspaceModel::endTransaction(bool commit) {
    if (transactionRefusal()) {
        return;
    }
    const PGTransactionStatus status = m_session->transactionStatus();
    // Commit needs exactly the status inTransaction; rollback takes whatever isInTransaction()
    // accepts.
    if (commit ? status != PGTransactionStatus::inTransaction : !m_session->isInTransaction()) {
        return;
    }
    setEndingTransaction(true);
    runEnd(QPointer<WorkspaceModel>(this), m_session, commit);
}

// Same lifetime scheme as runBegin(). After the wait either outcome or failure is set, not both,
// so the last branch can count on a stored exception.
QCoro::Task<void> WorkspaceModel::runEnd(QPointer<WorkspaceModel> self,
                                         std::shared_ptr<DatabaseSession> session, bool commit) {
    std::optional<DatabaseSession::TransactionOutcome> outcome;
    std::exception_ptr failure;
    try {
        outcome = co_await session->endTransaction(commit);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    const bool redis = session->profile().engine() == DatabaseEngine::redis;
    // Request and outcome together pick the text. A commit that ends in anything but committed is
    // passed to make() with true, as failures are; the same outcome after a rollback is the
    // expected end and gets false.
    if (outcome && redis) {
        // EXEC and DISCARD: nothing is committed or rolled back, the queue runs or goes.
        if (*outcome == DatabaseSession::TransactionOutcome::committed) {
            self->setTransactionNotice(TransactionNotice::make(
                QStringLiteral("The transaction ran its queued commands."), false));
        } else if (commit) {
            self->setTransactionNotice(TransactionNotice::make(
                QStringLiteral("A key the transaction watched changed, so none of it ran."), true));
        } else {
            self->setTransactionNotice(
                TransactionNotice::make(QStringLiteral("Transaction discarded."), false));
        }
    } else if (outcome) {
        // The session's outcome decides, not a command tag: not every engine sends one.
        if (*outcome == DatabaseSession::TransactionOutcome::committed) {
            self->setTransactionNotice(
                TransactionNotice::make(QStringLiteral("Transaction committed."), false));
        } else if (commit) {
            self->setTransactionNotice(TransactionNotice::make(
                QStringLiteral(
                    "The transaction had failed, so it was rolled back. Nothing was saved."),
                true));
        } else {
            self->setTransactionNotice(
                TransactionNotice::make(QStringLiteral("Transaction rolled back."), false));
        }
    } else {
        QString message =
            (redis ? (commit ? QStringLiteral("EXEC") : QStringLiteral("DISCARD"))
                   : (commit ? QStringLiteral("Commit") : QStringLiteral("Rollback"))) +
            QStringLiteral(" failed: ") + PGError::from(failure).message;
        // Asked after the failure: if the transaction is still open, the message stops at the
        // error and claims nothing about saved data.
        if (!session->isInTransaction()) {
            message += redis ? QStringLiteral(" The transaction was discarded; none of it ran.")
                             : QStringLiteral(". The transaction was rolled back; nothing was "
                                              "saved.");
        }
        self->setTransactionNotice(TransactionNotice::make(std::move(message), true));
    }
    // Until this is lowered, transactionRefusal() turns away further begins, commits and
    // rollbacks.
    self->setEndingTransaction(false);
}

// ---- Server databases ----

QCoro::Task<void> WorkspaceModel::loadDatabases() {
    // The window may close while the server answers.
    QPointer<WorkspaceModel> self(this);
    std::shared_ptr<DatabaseSession> session = m_session;
    QList<DatabaseSession::ServerDatabase> listed;
    try {
        listed = co_await session->listDatabases();
    } catch (...) {
        // A failed listing leaves the earlier list in place, without a notice.
        co_return;
    }
    // The signal goes out just for a list that differs from the one held.
    if (self && listed != self->m_databases) {
        self->m_databases = std::move(listed);
        emit self->databasesChanged();
    }
}

} // namespace velto
