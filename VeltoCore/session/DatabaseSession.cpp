/*
 * Builds the session object, stores its simple properties and keeps the books on the primary's
 * transactions. Setters go through assign, which emits only on a real change, or assignAlways,
 * which emits on each write. Transaction reports enter at applyTransactionState, which drops stale
 * ones and passes finished transactions to recordTransactionEnds; resetTransactionState takes the
 * same path for a block that is still open. An end in turn gives a pending read-only lock its
 * chance and may queue a catalog reload.
 */
#include "VeltoCore/session/DatabaseSession.h"

#include "VeltoCore/session/SessionLog.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace velto {

QString DatabaseSession::rawValue(Isolation isolation) {
    switch (isolation) {
    case Isolation::readCommitted:
        return QStringLiteral("READ COMMITTED");
    case Isolation::repeatableRead:
        return QStringLiteral("REPEATABLE READ");
    case Isolation::serializable:
        return QStringLiteral("SERIALIZABLE");
    }
    return {};
}

// Exact, case-sensitive match against rawValue, so "SERIALIZABLE" is found and "serializable"
// gives none. An isolation level left out of allIsolations can never be found here.
std::optional<DatabaseSession::Isolation> DatabaseSession::isolationFromRaw(const QString& raw) {
    for (Isolation isolation : allIsolations()) {
        if (rawValue(isolation) == raw) {
            return isolation;
        }
    }
    return std::nullopt;
}

QList<DatabaseSession::Isolation> DatabaseSession::allIsolations() {
    return {Isolation::readCommitted, Isolation::repeatableRead, Isolation::serializable};
}

std::shared_ptr<DatabaseSession> DatabaseSession::create(ConnectionProfile profile,
                                                         PGConnectionConfig config) {
    // The constructor is private, out of reach of std::make_shared, hence the plain new. Shared
    // ownership is required: shared_from_this is used below.
    return std::shared_ptr<DatabaseSession>(
        new DatabaseSession(std::move(profile), std::move(config)));
}

DatabaseSession::DatabaseSession(ConnectionProfile profile, PGConnectionConfig config)
    : m_profile(std::move(profile)), m_config(std::move(config)) {
    // Read from m_profile because the parameter has already been moved from.
    const DatabaseEngine engine = m_profile.engine();
    const bool transactional = engine == DatabaseEngine::postgres ||
                               engine == DatabaseEngine::mysql ||
                               engine == DatabaseEngine::sqlite || engine == DatabaseEngine::mssql;
    // A manualCommit set in the profile of another engine, such as Redis, is ignored and the
    // session starts with false.
    m_manualCommit = transactional && m_profile.manualCommit.value_or(false);
}

DatabaseSession::~DatabaseSession() {
    // A session let go without a disconnect ends its waits here, rather than leaving each
    // asleep on its timer, for up to half a minute, only to wake and find the session gone.
    for (const std::shared_ptr<SessionTask>& task :
         {m_lockedRetry, m_relockTask, m_reconnectTask}) {
        if (task) {
            task->cancel();
        }
    }
}

PGError DatabaseSession::notConnected() {
    return PGError(PGError::Kind::connectionLost, QStringLiteral("Not connected"));
}

bool DatabaseSession::readOnlyByDefault(const ConnectionProfile& profile) {
    return profile.opensReadOnly();
}

void DatabaseSession::setState(State state) {
    // State equality covers the error too, so a second failure with a different error still
    // notifies.
    assign(m_state, std::move(state), &DatabaseSession::stateChanged);
}

void DatabaseSession::setManualCommit(bool on) {
    assign(m_manualCommit, on, &DatabaseSession::manualCommitChanged);
}

void DatabaseSession::toggleManualCommit() {
    assignAlways(m_manualCommit, !m_manualCommit, &DatabaseSession::manualCommitChanged);
}

void DatabaseSession::setReconnectNotice(std::optional<QString> notice) {
    assign(m_reconnectNotice, std::move(notice), &DatabaseSession::reconnectNoticeChanged);
}

void DatabaseSession::setSSHSecrets(std::optional<SSHSecrets> secrets) {
    assignAlways(m_sshSecrets, std::move(secrets), &DatabaseSession::sshSecretsChanged);
}

void DatabaseSession::setTunnelStarter(TunnelStarter starter) {
    m_tunnelStarter = std::move(starter);
}

void DatabaseSession::setBackground(std::shared_ptr<DatabaseConnection> connection) {
    assignAlways(m_background, std::move(connection), &DatabaseSession::backgroundChanged);
}

// ---- Transaction state ----

namespace {

bool opensBlock(PGTransactionStatus status) {
    // A failed block is still open on the server until it is rolled back, so it counts as well.
    return status == PGTransactionStatus::inTransaction || status == PGTransactionStatus::failed;
}

} // namespace

bool DatabaseSession::isInTransaction() const {
    return opensBlock(m_transactionStatus);
}

void DatabaseSession::applyTransactionState(const TransactionState& report) {
    // Reports can arrive late or twice; only a higher sequence than the applied one gets through.
    if (m_appliedTransaction.sequence >= report.sequence) {
        return;
    }
    // ends is a running total, so the difference also catches transactions that began and finished
    // between two reports. Must be taken before the next line overwrites the applied report.
    const int64_t ended = report.ends - m_appliedTransaction.ends;
    assign(m_appliedTransaction, report, &DatabaseSession::appliedTransactionChanged);
    // Must be read before the status is replaced below.
    const bool wasOpen = isInTransaction();
    assign(m_transactionStatus, report.status, &DatabaseSession::transactionStatusChanged);
    if (ended > 0) {
        recordTransactionEnds(ended);
    }
    // Stamps a start time only for a new block. With ends going from 2 to 3 and both statuses
    // inTransaction, ended is 1: the old block finished and another opened, so the time is
    // renewed. With ends unchanged, the running block keeps its time.
    if (opensBlock(report.status) && !(ended <= 0 && wasOpen)) {
        assign(m_transactionStartedAt, std::optional<QDateTime>(QDateTime::currentDateTime()),
               &DatabaseSession::transactionStartedAtChanged);
    }
}

void DatabaseSession::resetTransactionState() {
    // Has to come before the status turns idle, or the open block would go uncounted.
    if (isInTransaction()) {
        recordTransactionEnds(1);
    }
    assign(m_transactionStatus, PGTransactionStatus::idle,
           &DatabaseSession::transactionStatusChanged);
    assign(m_transactionStartedAt, std::optional<QDateTime>(),
           &DatabaseSession::transactionStartedAtChanged);
    // Clears the applied sequence as well; otherwise a new connection's lower-numbered reports
    // would be dropped as stale.
    assign(m_appliedTransaction, TransactionState{}, &DatabaseSession::appliedTransactionChanged);
}

void DatabaseSession::recordTransactionEnds(int64_t count) {
    assign(m_transactionStartedAt, std::optional<QDateTime>(),
           &DatabaseSession::transactionStartedAtChanged);
    assignAlways(m_transactionEnds, m_transactionEnds + count,
                 &DatabaseSession::transactionEndsChanged);
    relockAfterTransactionEnd();
    if (m_catalogReflectsTransaction) {
        // Cleared before the reload is queued, so further ends meanwhile do not queue another.
        assign(m_catalogReflectsTransaction, false,
               &DatabaseSession::catalogReflectsTransactionChanged);
        // The catalog showed the transaction's uncommitted structure: read it again.
        QMetaObject::invokeMethod(
            this, [self = shared_from_this()] { self->reloadCatalog(); }, Qt::QueuedConnection);
    }
}

} // namespace velto
