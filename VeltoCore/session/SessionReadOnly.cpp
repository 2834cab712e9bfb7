// The read-only lock and its re-lock after a temporary unlock.

#include "VeltoCore/session/DatabaseSession.h"

#include "VeltoCore/session/SessionLog.h"
#include "sql/StatementSplitter.h"
#include "sql/analysis/StatementClassifier.h"

#include <QRegularExpression>

namespace velto {

namespace {

const char* kRelockPending =
    "This connection is read-only again, but the open transaction began while it was "
    "unlocked and can still write. Commit or roll back the transaction first.";

// Only COMMIT and ROLLBACK, which end the transaction the lock could not reach. AND CHAIN
// would open the next transaction as writable as this one.
bool onlyEndsTransaction(const QString& sql, SQLDialect dialect) {
    static const QRegularExpression chain(QStringLiteral("\\bCHAIN\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    const std::vector<SQLStatement> statements = StatementSplitter::split(sql, dialect);
    if (statements.empty()) {
        return false;
    }
    for (const SQLStatement& statement : statements) {
        const QString verb = StatementClassifier::classify(statement.text, dialect).verb;
        if ((verb != u"COMMIT" && verb != u"ROLLBACK") || statement.text.contains(chain)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<PGError> DatabaseSession::relockPendingRefusal(const QString* sql) const {
    if (!m_relockPending || (sql && onlyEndsTransaction(*sql, m_profile.engine().dialect()))) {
        return std::nullopt;
    }
    return PGError(PGError::Kind::unsupported, QString::fromUtf8(kRelockPending));
}

void DatabaseSession::relockAfterTransactionEnd() {
    if (!m_relockPending) {
        return;
    }
    // At once rather than at the next retry: statements stay refused until the lock holds.
    if (m_relockTask) {
        m_relockTask->cancel();
    }
    std::shared_ptr<SessionTask> task = SessionTask::make();
    assign(m_relockTask, task, &DatabaseSession::relockTaskChanged);
    relock(task);
}

QCoro::Task<void> DatabaseSession::switchConnections(bool on) {
    std::shared_ptr<DatabaseConnection> primary = m_primary;
    if (!primary) {
        throw notConnected();
    }
    co_await primary->setReadOnly(on);
    std::shared_ptr<DatabaseConnection> background = m_background;
    if (!background) {
        co_return;
    }
    bool switched = true;
    try {
        auto switching = background->setReadOnly(on);
        co_await switching;
    } catch (const std::exception&) {
        switched = false;
        qCCritical(sessionLog(), "Background connection kept its read-only mode, closing it: %s",
                   qUtf8Printable(Logging::privateValue(
                       PGError::from(std::current_exception()).description())));
    }
    if (!switched) {
        // The primary has switched already: a background connection in the other mode would
        // make the session's lock a lie. It goes, and reopens on demand.
        if (m_background == background) {
            assignAlways(m_background, std::shared_ptr<DatabaseConnection>(),
                         &DatabaseSession::backgroundChanged);
        }
        co_await background->close();
    }
}

void DatabaseSession::applyReadOnlyFields(bool on, std::chrono::seconds duration) {
    m_relockPending = false;
    assign(m_isReadOnly, on, &DatabaseSession::isReadOnlyChanged);
    if (m_relockTask) {
        m_relockTask->cancel();
    }
    assign(m_unlockedUntil, std::optional<QDateTime>(), &DatabaseSession::unlockedUntilChanged);
    if (on || !readOnlyByDefault(m_profile)) {
        return;
    }
    assign(m_unlockedUntil,
           std::optional<QDateTime>(QDateTime::currentDateTime().addSecs(duration.count())),
           &DatabaseSession::unlockedUntilChanged);
    std::shared_ptr<SessionTask> task = SessionTask::make();
    assign(m_relockTask, task, &DatabaseSession::relockTaskChanged);
    relockAfter(weak_from_this(), task, duration);
}

QCoro::Task<void> DatabaseSession::setReadOnly(bool on, std::chrono::seconds duration) {
    auto self = shared_from_this();
    co_await switchConnections(on);
    applyReadOnlyFields(on, duration);
}

QCoro::Task<void> DatabaseSession::relockAfter(std::weak_ptr<DatabaseSession> session,
                                               std::shared_ptr<SessionTask> task,
                                               std::chrono::seconds duration) {
    co_await SessionTask::sleep(task, duration);
    if (task->isCancelled()) {
        co_return;
    }
    if (auto strong = session.lock()) {
        co_await strong->relock(task);
    }
}

QCoro::Task<void> DatabaseSession::relock(std::shared_ptr<SessionTask> task) {
    auto self = shared_from_this();
    if (!task->isCancelled() && m_primary) {
        // The unlock has run out: nothing may write from here on, also while the switch
        // waits for its turn or an open transaction keeps it from reaching the primary
        // (MySQL's lock only reaches the next transaction).
        m_relockPending = true;
        assign(m_unlockedUntil, std::optional<QDateTime>(), &DatabaseSession::unlockedUntilChanged);
        assign(m_isReadOnly, true, &DatabaseSession::isReadOnlyChanged);
    }
    for (;;) {
        if (task->isCancelled() || !m_primary) {
            co_return;
        }
        std::optional<PGError> failure;
        try {
            auto switching = switchConnections(true);
            co_await std::move(switching);
        } catch (const std::exception&) {
            failure = PGError::from(std::current_exception());
        }
        if (!failure) {
            // Locking cancels this task's handle: nothing is left to retry.
            applyReadOnlyFields(true, std::chrono::seconds(600));
            co_return;
        }
        qCCritical(sessionLog(), "Re-locking failed, retrying: %s",
                   qUtf8Printable(Logging::privateValue(failure->description())));
        co_await SessionTask::sleep(task, std::chrono::seconds(5));
    }
}

} // namespace velto
