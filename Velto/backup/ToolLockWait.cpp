/*
 * Polls the server, over the app's own session, for a lock that holds up the program a ToolJob
 * runs, and writes the finding into the job's waiting text. watch() starts a run and its timer;
 * the first successful read fixes a starting time on the server's clock, and later ones look for
 * the program's session from then on. Each poll carries the run number it began with, and one that
 * no longer matches m_run is dropped. m_polling makes the timer skip its tick while an answer is
 * outstanding.
 */
#include "Velto/backup/ToolLockWait.h"

#include "VeltoCore/session/DatabaseSession.h"

#include <QTimer>

#include <exception>

namespace velto {

namespace {

// The server's clock, not ours: the program's session began after it, less a margin for the
// program that connected before this read got its turn.
const char* kSince = "SELECT (clock_timestamp() - interval '2 seconds')::text";

// The program's newest session that waits for a lock: the relation it waits for (none for
// another kind of lock) and the first session that holds it up.
const char* kWait = "SELECT l.relation::regclass::text, b.pid, b.application_name "
                    "FROM pg_stat_activity a "
                    "LEFT JOIN pg_locks l ON l.pid = a.pid AND NOT l.granted "
                    "LEFT JOIN LATERAL (SELECT p.pid, p.application_name FROM pg_stat_activity p "
                    "WHERE p.pid = ANY (pg_blocking_pids(a.pid)) ORDER BY p.pid LIMIT 1) b ON true "
                    "WHERE a.application_name = $1 AND a.usename = current_user "
                    "AND a.datname = current_database() AND a.pid <> pg_backend_pid() "
                    "AND a.backend_start >= $2::timestamptz AND a.wait_event_type = 'Lock' "
                    "ORDER BY a.backend_start DESC, l.relation NULLS LAST LIMIT 1";

// Reads the first row only, which is enough as both queries return at most one. No row gives none.
std::optional<QString> cell(const PGStatementResult& result, int column) {
    if (result.rowCount == 0 || result.chunks.isEmpty()) {
        return std::nullopt;
    }
    return result.chunks.first()->value(0, column);
}

} // namespace

ToolLockWait::ToolLockWait(std::shared_ptr<DatabaseSession> session, QString applicationName,
                           QObject* parent)
    : QObject(parent), m_session(std::move(session)), m_applicationName(std::move(applicationName)),
      m_timer(new QTimer(this)) {
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (!m_polling && m_job && m_job->isRunning()) {
            poll(QPointer<ToolLockWait>(this), m_job, m_run);
        }
    });
}

void ToolLockWait::watch(ToolJob* job) {
    stopWatching();
    // The query reads pg_stat_activity and pg_locks, which are PostgreSQL's own views.
    if (!job || !job->isRunning() || !m_session ||
        m_session->profile().engine() != DatabaseEngine::postgres) {
        return;
    }
    m_job = job;
    // stopWatching() has raised the number already: from 4 it goes to 5 and then 6, so a poll
    // still carrying 4 can't match.
    ++m_run;
    m_since.reset();
    connect(job, &ToolJob::stateChanged, this, [this, job] {
        if (job == m_job && !job->isRunning()) {
            stopWatching();
        }
    });
    m_timer->start(int(period.count()));
    // Asks at once instead of after a full period, which also takes the starting time close to the
    // program's start.
    poll(QPointer<ToolLockWait>(this), m_job, m_run);
}

void ToolLockWait::stopWatching() {
    m_timer->stop();
    if (m_job) {
        disconnect(m_job, nullptr, this, nullptr);
    }
    m_job = nullptr;
    // An answer still on its way now belongs to no run and is discarded.
    ++m_run;
}

// Relation orders, holder 4242 and name psql give "Waiting for “orders”, locked by process 4242
// (psql)".
QString ToolLockWait::waitText(const std::optional<QString>& relation,
                               const std::optional<qint64>& holder, const QString& holderName,
                               bool ownTransaction) {
    QString text = relation
                       ? QStringLiteral("Waiting for “") + *relation + QStringLiteral("”, locked")
                       : QStringLiteral("Waiting for a lock held");
    // Comes before the holder check: to the user, their own transaction says more than its process
    // number.
    if (ownTransaction) {
        return text + QStringLiteral(" by your open transaction");
    }
    // Without a holder the prefix built above would break off at "locked" or "held", so the
    // sentence is made afresh.
    if (!holder) {
        return relation ? QStringLiteral("Waiting for “") + *relation +
                              QStringLiteral("”, locked by another session")
                        : QStringLiteral("Waiting for a lock");
    }
    text += QStringLiteral(" by process ") + QString::number(*holder);
    if (!holderName.isEmpty()) {
        text += QStringLiteral(" (") + holderName + u')';
    }
    return text;
}

QCoro::Task<void> ToolLockWait::poll(QPointer<ToolLockWait> self, QPointer<ToolJob> job,
                                     int64_t run) {
    if (!self) {
        co_return;
    }
    // A reference of its own keeps the session alive across the awaits, even if the watcher is
    // deleted meanwhile.
    std::shared_ptr<DatabaseSession> session = self->m_session;
    self->m_polling = true;
    std::optional<QString> waiting;
    bool read = false;
    try {
        if (!self->m_since) {
            auto since = session->metaQuery(QString::fromUtf8(kSince), std::nullopt);
            const PGStatementResult result = co_await std::move(since);
            // Checked after the await and before members are touched, as the watcher may be gone
            // by then.
            if (!self) {
                co_return;
            }
            // watch() has reset m_since for a newer run, which must not inherit this run's time.
            if (self->m_run != run) {
                self->m_polling = false;
                co_return;
            }
            // If the server's time is 10:00:05, this holds 10:00:03: a program session begun at
            // 10:00:04 counts, one left from an earlier run at 09:59 doesn't. If the read fails it
            // stays empty and the next poll asks again.
            self->m_since = cell(result, 0);
        }
        if (self->m_since) {
            QList<std::optional<QString>> parameters{self->m_applicationName, *self->m_since};
            // The left joins keep a waiting session in the result even when its relation or its
            // blocker can't be named. Of several blockers, the one with the lowest process number
            // is taken.
            auto asking = session->metaQuery(QString::fromUtf8(kWait), parameters);
            const PGStatementResult result = co_await std::move(asking);
            // Tells "asked, and nothing waits", which clears the job's text, from "couldn't ask",
            // which leaves it.
            read = true;
            if (result.rowCount > 0) {
                const std::optional<QString> holder = cell(result, 1);
                const std::optional<PGSessionInfo>& info = session->info();
                // The blocker is the app's own backend and has a transaction open, so the user can
                // release the lock by ending it.
                const bool own = holder && info && holder->toLongLong() == info->backendPID &&
                                 session->isInTransaction();
                waiting =
                    waitText(cell(result, 0),
                             holder ? std::optional<qint64>(holder->toLongLong()) : std::nullopt,
                             cell(result, 2).value_or(QString()), own);
            }
        }
    } catch (...) {
        // Unread this time (the meta is busy elsewhere, or reconnecting): the status keeps
        // what it said; the next poll tries again.
    }
    if (!self) {
        co_return;
    }
    self->m_polling = false;
    // The run may have ended during the await; setWaiting() also ignores a text for a job that
    // isn't running.
    if (self->m_run == run && read && job) {
        job->setWaiting(std::move(waiting));
    }
}

} // namespace velto
