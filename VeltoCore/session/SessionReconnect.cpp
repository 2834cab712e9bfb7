// Connection loss and reconnect, the wake probe, and applying an edited profile.
//
// A loss of the primary replaces both connections (its transaction is gone anyway). A
// loss of the meta connection alone replaces only the meta: the primary and the user's
// open transaction stay. Attempts come at once, then after 1, 2, 4, 8, 16, 30, 30, …
// seconds on the boot clock.

#include "VeltoCore/session/DatabaseSession.h"

#include "VeltoCore/session/SessionLog.h"
#include "VeltoCore/session/SessionSetup.h"

#include "ClientCore/ConnectionActor.h"
#include "RedisClient/RedisSessionConnection.h"

#include <QPromise>

#include <algorithm>
#include <exception>

namespace velto {

namespace {

const char* kReconnected = "Reconnected.";
const char* kReconnectedRolledBack =
    "Reconnected. The open transaction was rolled back when the connection dropped.";
const char* kReconfigured = "Reconnected with the new settings.";
const char* kReconfiguredRolledBack =
    "Reconnected with the new settings. The open transaction was rolled back.";

void settle(const std::shared_ptr<QPromise<bool>>& verdict, bool value) {
    if (verdict->future().isFinished()) {
        return;
    }
    verdict->addResult(value);
    verdict->finish();
}

QCoro::Task<void> probeChild(std::shared_ptr<DatabaseConnection> held, QString probe,
                             std::shared_ptr<QPromise<bool>> verdict) {
    bool answered = false;
    try {
        auto running = held->query(probe, std::nullopt);
        co_await running;
        answered = true;
    } catch (...) {
        answered = false;
    }
    settle(verdict, answered);
}

QCoro::Task<void> timerChild(DatabaseSession::Sleeper sleeper, std::shared_ptr<SessionTask> task,
                             std::chrono::milliseconds limit,
                             std::shared_ptr<QPromise<bool>> verdict) {
    co_await sleeper(task, limit);
    settle(verdict, false);
}

// Runs inside the meta's exclusive section, so the limit starts only once the probe has
// the connection's turn: a long catalog read ahead of it is not taken for a dead server.
// The verdict is the caller's: it counts the moment it is settled, while the section may
// stay stuck behind the unanswered probe until the socket gives up.
QCoro::Task<void> raceProbe(std::shared_ptr<DatabaseConnection> held, QString probe,
                            DatabaseSession::Sleeper sleeper, std::chrono::milliseconds limit,
                            std::shared_ptr<QPromise<bool>> verdict) {
    std::shared_ptr<SessionTask> timer = SessionTask::make();
    // The limit starts first: an answer that is already there when the probe is awaited
    // must not beat a limit that has already run out.
    timerChild(sleeper, timer, limit, verdict);
    if (!verdict->future().isFinished()) {
        probeChild(held, probe, verdict);
    }
    const bool answered = co_await verdict->future();
    timer->cancel();
    if (!answered) {
        // The probe may still hang on a dead socket; ask the server side to let go.
        held->cancel();
    }
}

// The database a Redis primary is on, as the server last answered; none for other engines,
// a cluster (always 0) or a connection that can't say.
QCoro::Task<std::optional<int64_t>> redisDatabaseOf(std::shared_ptr<DatabaseConnection> of) {
    auto wrapped = std::dynamic_pointer_cast<RedisSessionConnection>(of);
    if (!wrapped || !wrapped->redis() || wrapped->redis()->isCluster()) {
        co_return std::nullopt;
    }
    try {
        co_return co_await wrapped->redis()->currentDatabase();
    } catch (...) {
        co_return std::nullopt;
    }
}

// Settles `ended` once `connection` has served a request after its close (which then has
// been carried out).
QCoro::Task<void> turnAfterClose(std::shared_ptr<DatabaseConnection> connection,
                                 std::shared_ptr<QPromise<bool>> ended) {
    try {
        auto asking = connection->query(QString(), std::nullopt);
        co_await asking;
    } catch (...) {
        // Closed: the request is refused, which is the answer waited for.
    }
    settle(ended, true);
}

// A section that ends without a verdict (the meta closed before the probe ran) is no answer.
QCoro::Task<void> settleWhenSectionEnds(QFuture<void> section,
                                        std::shared_ptr<QPromise<bool>> verdict) {
    try {
        co_await section;
    } catch (...) {
    }
    settle(verdict, false);
}

} // namespace

void DatabaseSession::setSleeper(Sleeper sleeper) {
    m_sleeper = std::move(sleeper);
}

void DatabaseSession::setWakeProbeTimeout(std::chrono::milliseconds timeout) {
    m_wakeProbeTimeout = timeout;
}

// ---- Loss ----

void DatabaseSession::handleConnectionLost() {
    handleLoss(true);
}

void DatabaseSession::handleLoss(bool primaryLost) {
    if (m_state.kind != State::Kind::connected) {
        return;
    }
    if (m_editsRunning > 0) {
        // Reconnecting with edited settings replaces both connections anyway, and stopping
        // the old tunnel is what ended them: a second reconnect beside it would start a
        // second tunnel and ask the same questions again.
        return;
    }
    if (m_reconnectTask) {
        if (primaryLost && !m_primaryLost) {
            // A meta-only reconnect that learns of the primary's loss replaces both.
            m_primaryLost = true;
            m_transactionWasOpen = m_transactionWasOpen || isInTransaction();
        }
        return;
    }
    qCInfo(sessionLog(), "Connection lost; reconnecting");
    m_primaryLost = primaryLost;
    m_transactionWasOpen = primaryLost && isInTransaction();
    assign(m_isReconnecting, true, &DatabaseSession::isReconnectingChanged);
    assign(m_reconnectNotice, std::optional<QString>(), &DatabaseSession::reconnectNoticeChanged);
    std::shared_ptr<SessionTask> task = SessionTask::make();
    assign(m_reconnectTask, task, &DatabaseSession::reconnectTaskChanged);
    reconnectLoop(weak_from_this(), task);
}

QCoro::Task<void> DatabaseSession::reconnectLoop(std::weak_ptr<DatabaseSession> weak,
                                                 std::shared_ptr<SessionTask> task) {
    std::chrono::nanoseconds wait = std::chrono::seconds(1);
    while (!task->isCancelled()) {
        Sleeper sleeper;
        {
            // Strong only while an attempt runs: between attempts a closed window's session
            // is let go.
            std::shared_ptr<DatabaseSession> session = weak.lock();
            if (!session) {
                co_return;
            }
            const bool succeeded = co_await session->attemptReconnect();
            if (succeeded) {
                break;
            }
            sleeper = session->m_sleeper ? session->m_sleeper : Sleeper(SessionTask::sleep);
        }
        co_await sleeper(task, wait);
        wait = std::min<std::chrono::nanoseconds>(wait * 2, std::chrono::seconds(30));
    }
    std::shared_ptr<DatabaseSession> session = weak.lock();
    if (!session || task->isCancelled() || session->m_reconnectTask != task) {
        co_return;
    }
    const bool rolledBack = session->m_transactionWasOpen;
    const std::optional<QString> databaseNote =
        std::exchange(session->m_databaseNotRestored, std::nullopt);
    session->m_primaryLost = false;
    session->m_transactionWasOpen = false;
    session->assign(session->m_isReconnecting, false, &DatabaseSession::isReconnectingChanged);
    session->assign(session->m_reconnectTask, std::shared_ptr<SessionTask>(),
                    &DatabaseSession::reconnectTaskChanged);
    session->assignAlways(session->m_reconnectCount, session->m_reconnectCount + 1,
                          &DatabaseSession::reconnectCountChanged);
    QString notice = QString::fromUtf8(rolledBack ? kReconnectedRolledBack : kReconnected);
    if (databaseNote) {
        notice += QLatin1Char(' ') + *databaseNote;
    }
    session->assign(session->m_reconnectNotice, std::optional<QString>(notice),
                    &DatabaseSession::reconnectNoticeChanged);
    qCInfo(sessionLog(), "Reconnected");
}

QCoro::Task<bool> DatabaseSession::attemptReconnect() {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        bool replacePrimary = m_primaryLost || !m_primary;
        if (!replacePrimary) {
            std::shared_ptr<DatabaseConnection> primary = m_primary;
            bool alive = false;
            try {
                auto asking = primary->isConnected();
                alive = co_await asking;
            } catch (...) {
                alive = false;
            }
            replacePrimary = !alive;
            if (replacePrimary) {
                m_primaryLost = true;
                m_transactionWasOpen = m_transactionWasOpen || isInTransaction();
            }
        }
        if (!replacePrimary) {
            auto reopening = reopenMeta();
            co_await std::move(reopening);
            // The primary's loss may come in while the meta reopens (a restart ends both):
            // its report comes once, so it is seen to here.
            replacePrimary = m_primaryLost;
        }
        if (replacePrimary) {
            // A SELECT of the user's stays in force: the fresh primary goes back to it.
            std::optional<int64_t> database;
            m_databaseNotRestored.reset();
            if (m_primary) {
                database = co_await redisDatabaseOf(m_primary);
            }
            auto reopening = reopenConnections(database);
            co_await std::move(reopening);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        qCCritical(sessionLog(), "Reconnect failed: %s",
                   qUtf8Printable(Logging::privateValue(PGError::from(failure).description())));
        co_return false;
    }
    co_return true;
}

// ---- Reopening ----

QCoro::Task<void> DatabaseSession::setUpFresh(std::shared_ptr<DatabaseConnection> connection,
                                              SessionSetup::Role role, bool readOnly) {
    auto setup = SessionSetup::applySettings(m_profile, connection, role, false);
    co_await std::move(setup);
    if (readOnly) {
        auto locking = connection->setReadOnly(true);
        co_await locking;
    }
}

QCoro::Task<void> DatabaseSession::reopenConnections(std::optional<int64_t> redisDatabase) {
    auto self = shared_from_this();
    const int64_t generation = m_connectGeneration;
    const int64_t ticket = ++m_reopenTicket;
    auto opening = openConnections(false);
    OpenedConnections opened = co_await std::move(opening);
    opened.prepared.reset(); // the reopen sets the meta up itself
    std::shared_ptr<DatabaseConnection> primary = opened.primary;
    std::shared_ptr<DatabaseConnection> meta = opened.meta;
    QList<std::shared_ptr<DatabaseConnection>> fresh;
    fresh.append(primary);
    fresh.append(meta);
    if (m_connectGeneration != generation || m_reopenTicket != ticket) {
        // Disconnected (or a newer reopen started) meanwhile: nothing here is wanted.
        co_await closeInOrder(fresh, nullptr);
        co_return;
    }

    std::exception_ptr failure;
    bool locked = false;
    try {
        auto primarySetup = setUpFresh(primary, SessionSetup::Role::primary, false);
        co_await std::move(primarySetup);
        auto metaSetup = setUpFresh(meta, SessionSetup::Role::meta, true);
        co_await std::move(metaSetup);
        if (m_isReadOnly) {
            auto locking = primary->setReadOnly(true);
            co_await locking;
            locked = true;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && redisDatabase) {
        co_await restoreRedisDatabase(primary, *redisDatabase);
    }
    if (failure) {
        // Closed, not dropped, also after a failed read-only switch: a dropped connection
        // would keep its server session until the socket happens to go.
        co_await closeInOrder(fresh, nullptr);
        std::rethrow_exception(failure);
    }
    if (m_connectGeneration != generation || m_reopenTicket != ticket) {
        co_await closeInOrder(fresh, nullptr);
        co_return;
    }
    const std::optional<PGSessionInfo> info = co_await primary->sessionInfo();
    auto summing = RedisSessionConnection::clusterSummary(primary);
    const std::optional<RedisClusterSummary> cluster = co_await summing;
    if (m_connectGeneration != generation || m_reopenTicket != ticket) {
        co_await closeInOrder(fresh, nullptr);
        co_return;
    }

    QList<std::shared_ptr<DatabaseConnection>> old = heldConnections();
    assignAlways(m_primary, primary, &DatabaseSession::primaryChanged);
    assignAlways(m_meta, meta, &DatabaseSession::metaChanged);
    assignAlways(m_background, std::shared_ptr<DatabaseConnection>(),
                 &DatabaseSession::backgroundChanged);
    assign(m_info, info, &DatabaseSession::infoChanged);
    assign(m_redisCluster, cluster, &DatabaseSession::redisClusterChanged);
    resetTransactionState();
    installCallbacks(primary, meta);
    if (locked && m_relockPending) {
        // A re-lock waiting for its retry is done: the fresh primary is locked, and the
        // transaction that kept the lock out went with the dropped connection.
        applyReadOnlyFields(true, std::chrono::seconds(600));
    }
    co_await closeInOrder(old, nullptr);
}

QCoro::Task<void> DatabaseSession::restoreRedisDatabase(std::shared_ptr<DatabaseConnection> primary,
                                                        int64_t database) {
    auto wrapped = std::dynamic_pointer_cast<RedisSessionConnection>(primary);
    const std::optional<int64_t> fresh = co_await redisDatabaseOf(primary);
    if (!wrapped || !fresh || *fresh == database) {
        co_return;
    }
    try {
        co_await wrapped->redis()->select(database);
    } catch (const std::exception&) {
        // Said, not guessed: the statements that follow run on this database.
        m_databaseNotRestored = QString::fromUtf8("Database ") + QString::number(database) +
                                QString::fromUtf8(" couldn’t be selected again: this window is on "
                                                  "database ") +
                                QString::number(*fresh) + QString::fromUtf8(" now.");
    }
}

QCoro::Task<void> DatabaseSession::reopenMeta() {
    auto self = shared_from_this();
    const int64_t generation = m_connectGeneration;
    const int64_t ticket = ++m_reopenTicket;
    // The engine rows open pairs; the fresh primary is not needed and goes at once.
    auto opening = openConnections(false);
    OpenedConnections opened = co_await std::move(opening);
    std::shared_ptr<DatabaseConnection> unusedPrimary = opened.primary;
    std::shared_ptr<DatabaseConnection> meta = opened.meta;
    QList<std::shared_ptr<DatabaseConnection>> spare;
    spare.append(unusedPrimary);
    co_await closeInOrder(spare, nullptr);
    QList<std::shared_ptr<DatabaseConnection>> fresh;
    fresh.append(meta);
    if (m_connectGeneration != generation || m_reopenTicket != ticket) {
        co_await closeInOrder(fresh, nullptr);
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto metaSetup = setUpFresh(meta, SessionSetup::Role::meta, true);
        co_await std::move(metaSetup);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await closeInOrder(fresh, nullptr);
        std::rethrow_exception(failure);
    }
    if (m_connectGeneration != generation || m_reopenTicket != ticket) {
        co_await closeInOrder(fresh, nullptr);
        co_return;
    }
    QList<std::shared_ptr<DatabaseConnection>> old;
    if (m_meta) {
        old.append(m_meta);
    }
    assignAlways(m_meta, meta, &DatabaseSession::metaChanged);
    meta->setLostConnectionHandler(lostHandlerFor(meta.get()));
    co_await closeInOrder(old, nullptr);
}

// ---- Wake probe ----

QCoro::Task<void> DatabaseSession::checkAfterWake() {
    auto self = shared_from_this();
    if (m_state.kind != State::Kind::connected || m_isReconnecting || !m_meta) {
        co_return;
    }
    // Each engine's cheapest answer: MongoDB has no SELECT.
    QString probe = QString::fromUtf8("SELECT 1");
    if (m_profile.engine() == DatabaseEngine::redis) {
        probe = QString::fromUtf8("ECHO velto");
    } else if (m_profile.engine() == DatabaseEngine::mongodb) {
        probe = QString::fromUtf8("db.runCommand({ ping: 1 })");
    }
    std::shared_ptr<DatabaseConnection> meta = m_meta;
    const Sleeper sleeper = m_sleeper ? m_sleeper : Sleeper(SessionTask::sleep);
    const std::chrono::milliseconds limit = m_wakeProbeTimeout;
    auto verdict = std::make_shared<QPromise<bool>>();
    verdict->start();
    auto body = [probe, sleeper, limit, verdict](std::shared_ptr<DatabaseConnection> held) {
        return raceProbe(std::move(held), probe, sleeper, limit, verdict);
    };
    settleWhenSectionEnds(meta->withExclusiveSection(body), verdict);
    const bool answered = co_await verdict->future();
    if (!answered && m_meta == meta) {
        handleLoss(false);
    }
}

// ---- Edited profile ----

QCoro::Task<void>
DatabaseSession::closeBeforeTunnel(QList<std::shared_ptr<DatabaseConnection>> connections) {
    auto self = shared_from_this();
    const Sleeper sleeper = m_sleeper ? m_sleeper : Sleeper(SessionTask::sleep);
    for (const std::shared_ptr<DatabaseConnection>& connection : connections) {
        co_await connection->close();
        // A busy connection closes once its statement has let go of it: the next request
        // waits for that turn. A server that ignores the cancel is not waited for beyond
        // the limit of a stop; ending the tunnel then cuts the statement off.
        auto ended = std::make_shared<QPromise<bool>>();
        ended->start();
        std::shared_ptr<SessionTask> timer = SessionTask::make();
        timerChild(sleeper, timer, ConnectionActor::stopDeliveryLimit, ended);
        turnAfterClose(connection, ended);
        co_await ended->future();
        timer->cancel();
    }
}

QCoro::Task<void> DatabaseSession::applyEditedProfile(ConnectionProfile profile,
                                                      PGConnectionConfig config) {
    auto self = shared_from_this();
    if (profile.manualCommit.value_or(false) != m_profile.manualCommit.value_or(false)) {
        const DatabaseEngine engine = profile.engine();
        const bool transactional =
            engine == DatabaseEngine::postgres || engine == DatabaseEngine::mysql ||
            engine == DatabaseEngine::sqlite || engine == DatabaseEngine::mssql;
        setManualCommit(transactional && profile.manualCommit.value_or(false));
    }
    const bool same = profile.hasSameConnectionSettings(m_profile);
    const bool newLocked = readOnlyByDefault(profile);
    const bool oldLocked = readOnlyByDefault(m_profile);
    assign(m_profile, std::move(profile), &DatabaseSession::profileChanged);
    assign(m_config, std::move(config), &DatabaseSession::configChanged);
    if (m_state.kind != State::Kind::connected) {
        co_return;
    }
    if (same) {
        if (newLocked != oldLocked) {
            try {
                auto switching = setReadOnly(newLocked, std::chrono::seconds(600));
                co_await std::move(switching);
            } catch (...) {
                // The lock keeps its old state; the toolbar shows which.
            }
        }
        co_return;
    }

    const bool transactionWasOpen = isInTransaction();
    const int64_t generation = m_connectGeneration;
    // While it runs, losses of the old connections start no reconnect of their own (stopping
    // the old tunnel ends them); a newer edit takes over from this one.
    struct Editing {
        DatabaseSession* session;
        explicit Editing(DatabaseSession* s) : session(s) { ++session->m_editsRunning; }
        ~Editing() {
            if (--session->m_editsRunning == 0) {
                session->m_editReplacing.clear();
                session->m_lossDuringEdit.reset();
            }
        }
        Editing(const Editing&) = delete;
        Editing& operator=(const Editing&) = delete;
    };
    std::optional<Editing> editing(std::in_place, this);
    const int64_t ticket = ++m_editTicket;
    for (const std::shared_ptr<DatabaseConnection>& connection : heldConnections()) {
        m_editReplacing.append(connection.get());
    }
    if (m_reconnectTask) {
        m_reconnectTask->cancel();
        assign(m_reconnectTask, std::shared_ptr<SessionTask>(),
               &DatabaseSession::reconnectTaskChanged);
    }
    // A tunnel start under way (an attempt of that reconnect, an earlier edit's) is for the
    // old settings, and would ask beside this one's.
    endTunnelStarts();
    m_primaryLost = false;
    m_transactionWasOpen = false;
    assign(m_isReconnecting, true, &DatabaseSession::isReconnectingChanged);
    if (std::shared_ptr<SSHTunnel> oldTunnel = m_tunnel) {
        // The old connections go first, through the tunnel they ran through: a statement
        // still running is stopped on the server, whose cancel travels the tunnel too.
        co_await closeBeforeTunnel(heldConnections());
        if (m_connectGeneration != generation || m_editTicket != ticket) {
            co_return; // disconnected meanwhile, or a newer edit goes on from here
        }
        oldTunnel->stop();
        if (m_tunnel == oldTunnel) {
            assignAlways(m_tunnel, std::shared_ptr<SSHTunnel>(), &DatabaseSession::tunnelChanged);
        }
    }
    std::exception_ptr failure;
    try {
        auto reopening = reopenConnections();
        co_await std::move(reopening);
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_connectGeneration != generation || m_editTicket != ticket) {
        // Disconnected while the reopen ran (the session is idle and stays untouched), or a
        // newer edit reconnects now and tells how it ends.
        co_return;
    }
    if (failure) {
        assign(m_isReconnecting, false, &DatabaseSession::isReconnectingChanged);
        QList<std::shared_ptr<DatabaseConnection>> old = heldConnections();
        assignAlways(m_primary, std::shared_ptr<DatabaseConnection>(),
                     &DatabaseSession::primaryChanged);
        assignAlways(m_meta, std::shared_ptr<DatabaseConnection>(), &DatabaseSession::metaChanged);
        assignAlways(m_background, std::shared_ptr<DatabaseConnection>(),
                     &DatabaseSession::backgroundChanged);
        // A tunnel the reopen started for the new settings goes with them.
        std::shared_ptr<SSHTunnel> tunnel = m_tunnel;
        assignAlways(m_tunnel, std::shared_ptr<SSHTunnel>(), &DatabaseSession::tunnelChanged);
        co_await closeInOrder(old, tunnel);
        try {
            std::rethrow_exception(failure);
        } catch (const PGError& error) {
            setState(State::failed(error));
        } catch (...) {
            setState(State::failed(
                PGError(PGError::Kind::connectionFailed, PGError::from(failure).description())));
        }
        co_return;
    }
    try {
        auto switching = setReadOnly(newLocked, std::chrono::seconds(600));
        co_await std::move(switching);
    } catch (...) {
        // Ignored: the lock stays as it was.
    }
    if (m_connectGeneration != generation || m_editTicket != ticket) {
        co_return;
    }
    assign(m_isReconnecting, false, &DatabaseSession::isReconnectingChanged);
    assignAlways(m_reconfigureCount, m_reconfigureCount + 1,
                 &DatabaseSession::reconfigureCountChanged);
    assign(m_reconnectNotice,
           std::optional<QString>(
               QString::fromUtf8(transactionWasOpen ? kReconfiguredRolledBack : kReconfigured)),
           &DatabaseSession::reconnectNoticeChanged);
    const std::optional<bool> lostMeanwhile = m_lossDuringEdit;
    editing.reset();
    if (lostMeanwhile && m_editsRunning == 0) {
        // A fresh connection was lost before the edit was done: its reconnect starts now.
        handleLoss(*lostMeanwhile);
    }
    co_await reloadCatalog();
}

} // namespace velto
