// Connecting, opening the engine connections and disconnecting.

#include "VeltoCore/session/DatabaseSession.h"

#include "VeltoCore/session/RedisNodeForwards.h"
#include "VeltoCore/session/SessionLog.h"
#include "VeltoCore/session/SessionSetup.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <exception>

namespace velto {

namespace {

// Runs `fn` on the main thread later, from any thread (connection callbacks).
template <typename F>
void onMainThread(F fn) {
    // Queued even when the caller is already on the main thread, so fn runs from the event loop
    // later and not inside the connection callback that posted it.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// No braced lists in coroutines: GCC 12 miscompiles their backing arrays.
QList<std::shared_ptr<DatabaseConnection>> pair(std::shared_ptr<DatabaseConnection> first,
                                                std::shared_ptr<DatabaseConnection> second) {
    // Null entries are kept, since closeInOrder skips them. The order matters: closeInOrder closes
    // first before second.
    QList<std::shared_ptr<DatabaseConnection>> list;
    list.append(std::move(first));
    list.append(std::move(second));
    return list;
}

} // namespace

// ---- Opening the engine connections ----

QCoro::Task<std::optional<int>> DatabaseSession::tunnelPortFor(const SessionEngineRow& row) {
    // No port means a direct connection: the engine does not use the network, or the profile has
    // no SSH settings.
    if (!row.network || !m_profile.ssh) {
        co_return std::nullopt;
    }
    // A start under way (an edit's reconnect, say) may bring the tunnel this open needs: wait
    // for it rather than log in to the bastion a second time.
    while (m_tunnelStartEnded) {
        // The future is taken before the wait, so the wait does not depend on the member staying
        // set. The loop looks again afterwards because another start may have begun by the time
        // this resumes.
        QFuture<void> ended = m_tunnelStartEnded->future();
        co_await ended;
    }
    if (m_tunnel && m_tunnel->isRunning()) {
        co_return m_tunnel->localPort();
    }
    if (m_tunnel) {
        m_tunnel->stop(); // its ssh has ended; it stays in `tunnel` until replaced
    }
    // m_tunnel is replaced only after the start has succeeded. If it throws, the old value stays
    // and the exception passes through openConnections to its caller.
    auto starting = startTunnel(*m_profile.ssh, false);
    std::shared_ptr<SSHTunnel> tunnel = co_await std::move(starting);
    assignAlways(m_tunnel, tunnel, &DatabaseSession::tunnelChanged);
    co_return tunnel->localPort();
}

// Finds the engine's row, gets a tunnel port if one is needed and hands both to the row's open
// function in a request. The record callbacks bring the settings the opener settled on back into
// the session. The connections themselves are only returned: publishing them in m_primary and
// m_meta is the caller's job. Throws when the engine has no opener or the tunnel does not start.
QCoro::Task<OpenedConnections> DatabaseSession::openConnections(bool prepareMeta) {
    auto self = shared_from_this();
    const DatabaseEngine engine = m_profile.engine();
    const SessionEngineRow* found = SessionEngines::row(engine);
    if (!found || !found->open) {
        throw SessionEngines::missingEngineError(engine);
    }
    const SessionEngineRow row = *found; // the table may change while this waits
    SessionOpenRequest request;
    request.profile = m_profile;
    request.config = m_config;
    request.labelBase = m_profile.displayName();
    request.prepareMeta = prepareMeta;
    // Holding the old tunnel keeps its address in use, so a tunnel created during the wait can't
    // compare equal to it.
    const std::shared_ptr<SSHTunnel> tunnelBefore = m_tunnel;
    request.tunnelPort = co_await tunnelPortFor(row);
    // False when a running tunnel was reused, true when one was started here or by the start that
    // tunnelPortFor waited for. prepareRedisForwards uses it to decide whether the old forwards
    // still have a tunnel to run through.
    const bool newTunnel = m_tunnel != tunnelBefore;
    // The callbacks hold the session weakly: a request kept by an opener does not keep the session
    // alive. Once the session is gone the record callbacks do nothing and the forwarder comes back
    // empty.
    std::weak_ptr<DatabaseSession> weak = self;
    if (request.tunnelPort) {
        request.redisForwarder = [weak, newTunnel](QString seedKey) {
            auto session = weak.lock();
            return session ? session->prepareRedisForwards(seedKey, newTunnel) : RedisForwarder{};
        };
    }
    request.recordRedisSettings = [weak](RedisConfig config) {
        if (auto session = weak.lock()) {
            session->assign(session->m_redisSettings, std::optional<RedisConfig>(std::move(config)),
                            &DatabaseSession::redisSettingsChanged);
        }
    };
    request.recordEffectiveConfig = [weak](std::optional<PGConnectionConfig> config) {
        if (auto session = weak.lock()) {
            session->assign(session->m_effectiveConfig, std::move(config),
                            &DatabaseSession::effectiveConfigChanged);
        }
    };
    request.recordMySQLConfig = [weak](MySQLConfig config) {
        if (auto session = weak.lock()) {
            session->assign(session->m_mysqlConfig, std::optional<MySQLConfig>(std::move(config)),
                            &DatabaseSession::mysqlConfigChanged);
        }
    };
    request.recordMSSQLSettings = [weak](MSSQLConfig config) {
        if (auto session = weak.lock()) {
            session->assign(session->m_mssqlSettings, std::optional<MSSQLConfig>(std::move(config)),
                            &DatabaseSession::mssqlSettingsChanged);
        }
    };
    request.recordMongoSettings = [weak](MongoConfig config) {
        if (auto session = weak.lock()) {
            session->assign(session->m_mongoSettings, std::optional<MongoConfig>(std::move(config)),
                            &DatabaseSession::mongoSettingsChanged);
        }
    };
    // The row copy lives in this coroutine's frame, so the open function stays valid until the
    // await ends, even if the table changes.
    co_return co_await row.open(std::move(request));
}

// Returns the forwarder of the session's Redis forwards and creates those first when there are
// none. Existing forwards are kept as long as the tunnel is the same; seedKey matters only when
// new ones are created.
RedisForwarder DatabaseSession::prepareRedisForwards(const QString& seedKey, bool newTunnel) {
    if (newTunnel && m_redisForwards) {
        // Their forwards ran through the old tunnel's shared connection: closed in the
        // background, nobody waits.
        std::shared_ptr<RedisNodeForwards> old = m_redisForwards;
        // Cleared before the close begins, so the lookup below finds nothing and builds new
        // forwards on the new tunnel.
        assignAlways(m_redisForwards, std::shared_ptr<RedisNodeForwards>(),
                     &DatabaseSession::redisForwardsChanged);
        // The pointer goes in as a parameter, not as a capture. Parameters are copied into the
        // coroutine's frame, while captures live in the lambda object, which is gone at the end of
        // this statement although the close may still be waiting.
        [](std::shared_ptr<RedisNodeForwards> closing) -> QCoro::Task<void> {
            co_await closing->closeAll();
        }(std::move(old));
    }
    std::shared_ptr<RedisNodeForwards> forwards = m_redisForwards;
    if (!forwards) {
        // tunnelPortFor gives a port only to a profile with SSH settings, and the forwarder is set
        // only with a port, so the empty config is a fallback and not the normal case.
        const ControlMasterOpener open =
            controlMasterOpener(m_profile.ssh.value_or(SSHTunnelConfig{}));
        RedisNodeForwards::Opener openShared =
            [open]() -> QCoro::Task<std::shared_ptr<RedisNodeForwards::Tunnel>> {
            // The inner coroutine takes the opener as a parameter for the same reason: its frame
            // then owns a copy and does not depend on the function object that started it.
            return [](ControlMasterOpener opener)
                       -> QCoro::Task<std::shared_ptr<RedisNodeForwards::Tunnel>> {
                std::shared_ptr<SSHTunnel> tunnel = co_await opener();
                co_return RedisNodeForwards::tunnelOf(std::move(tunnel));
            }(open);
        };
        forwards = RedisNodeForwards::create(RedisNodeForwards::tunnelOf(m_tunnel), seedKey,
                                             std::move(openShared));
    }
    assignAlways(m_redisForwards, forwards, &DatabaseSession::redisForwardsChanged);
    return forwards->forwarder();
}

// ---- Callbacks ----

std::function<void()> DatabaseSession::lostHandlerFor(const DatabaseConnection* reporter) {
    // The weak pointer is locked inside the posted function, so a loss reported after the session
    // has gone does nothing. The reporter is an address for comparison and is never dereferenced,
    // which is why it may outlive its connection.
    std::weak_ptr<DatabaseSession> weak = shared_from_this();
    // The handler compares connections only: it holds none of them.
    return [weak, reporter] {
        onMainThread([weak, reporter] {
            if (auto session = weak.lock()) {
                session->handleConnectionLost(reporter);
            }
        });
    };
}

void DatabaseSession::installTransactionHandler(
    const std::shared_ptr<DatabaseConnection>& primary) {
    std::weak_ptr<DatabaseSession> weak = shared_from_this();
    const DatabaseConnection* reporter = primary.get();
    // The raw pointer is deliberate: the handler belongs to the connection, and a shared pointer
    // in it would make the connection keep itself alive.
    primary->setTransactionHandler([weak, reporter](TransactionState state) {
        onMainThread([weak, reporter, state] {
            auto session = weak.lock();
            // Compared on delivery, not when the state was reported: a late report from a replaced
            // primary is dropped. So is one that arrives before connect has published the new
            // primary; connect resets the transaction state after publishing.
            if (session && session->m_primary.get() == reporter) {
                session->applyTransactionState(state);
            }
        });
    });
}

// Both connections report their loss, but only the primary reports transaction states, because the
// user's transactions run there and the meta connection is read-only.
void DatabaseSession::installCallbacks(const std::shared_ptr<DatabaseConnection>& primary,
                                       const std::shared_ptr<DatabaseConnection>& meta) {
    primary->setLostConnectionHandler(lostHandlerFor(primary.get()));
    meta->setLostConnectionHandler(lostHandlerFor(meta.get()));
    installTransactionHandler(primary);
}

void DatabaseSession::handleConnectionLost(const DatabaseConnection* reporter) {
    // A connection that was replaced (a new connect) or dropped is not the session's
    // business any more: its loss must not start a reconnect of its successor.
    if (!reporter || (m_primary.get() != reporter && m_meta.get() != reporter)) {
        return;
    }
    if (m_editsRunning > 0) {
        // The edit's reconnect replaces the old connections; a fresh one it already swapped
        // in and lost again is reconnected once the edit is done.
        if (!m_editReplacing.contains(reporter)) {
            // An empty value means no loss; otherwise it tells whether the primary was among the
            // lost. A lost meta connection makes it false, a primary lost after that makes it
            // true, and a further meta loss leaves it true.
            m_lossDuringEdit = m_lossDuringEdit.value_or(false) || m_primary.get() == reporter;
        }
        return;
    }
    emit connectionLost();
    // The argument is true for the primary and false when only the meta connection went.
    handleLoss(m_primary.get() == reporter);
}

// ---- Connect ----

void DatabaseSession::failConnect(std::exception_ptr failure) {
    PGError error = PGError::from(failure);
    // Logged before the next step, which moves the error into the state and leaves nothing to
    // print.
    qCCritical(sessionLog(), "Connect failed: %s",
               qUtf8Printable(Logging::privateValue(error.message)));
    setState(State::failed(std::move(error)));
}

// Opens a new pair into locals, sets it up and only then publishes it; until then m_primary and
// m_meta keep the old pair. Since disconnect can run during the waits, the generation is compared
// after opening and again after set-up. A failure in either step ends in State::failed and not in
// an exception, so callers read the state.
QCoro::Task<void> DatabaseSession::connect() {
    auto self = shared_from_this();
    // A second call does not wait for the first: it returns at once with the state still
    // connecting.
    if (m_state.kind == State::Kind::connecting) {
        co_return;
    }
    setState(State::connecting());
    // A hand-over taken by this connect's first tunnel start serves its other starts; it
    // goes when the connect ends, however it ends.
    struct Running {
        // Connects can overlap: disconnect makes the state idle, and a new connect may start while
        // the old one still waits. Only the last to end drops the hand-over. The destructor may
        // use the session because self is declared earlier and so is destroyed later.
        DatabaseSession* session;
        explicit Running(DatabaseSession* s) : session(s) { ++session->m_connectsRunning; }
        ~Running() {
            if (--session->m_connectsRunning == 0) {
                session->m_sshHandOverInUse.reset();
            }
        }
        // A copy would count down twice for one count up.
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
    };
    const Running running(this);
    assign(m_connectStartedAt, std::optional<BootInstant>(BootInstant::now()),
           &DatabaseSession::connectStartedAtChanged);
    // Read before the first wait. If it is 4 here and disconnect raises it to 5, the comparisons
    // below differ and this connect gives up what it opened.
    const int64_t generation = m_connectGeneration;
    qCInfo(sessionLog(), "Connecting %s",
           qUtf8Printable(Logging::privateValue(m_profile.subtitle())));
    // A tunnel still running would be reused by tunnelPortFor; stopping and clearing it makes this
    // connect start a new one.
    if (m_tunnel) {
        m_tunnel->stop();
    }
    assignAlways(m_tunnel, std::shared_ptr<SSHTunnel>(), &DatabaseSession::tunnelChanged);

    OpenedConnections opened;
    // The exception is carried out of the handler because C++ allows no co_await inside a catch
    // block, and the clean-up after a failure has to wait.
    std::exception_ptr failure;
    try {
        auto opening = openConnections(true);
        opened = co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && m_connectGeneration != generation) {
        // Disconnected meanwhile (which ended a tunnel start under way): it stays idle.
        co_return;
    }
    if (failure) {
        failConnect(failure);
        co_return;
    }
    if (m_connectGeneration != generation) {
        // Disconnected meanwhile: what this connect opened goes, the tunnel last.
        std::shared_ptr<SSHTunnel> tunnel = m_tunnel;
        assignAlways(m_tunnel, std::shared_ptr<SSHTunnel>(), &DatabaseSession::tunnelChanged);
        co_await closeInOrder(pair(opened.primary, opened.meta), tunnel);
        co_return;
    }

    std::shared_ptr<DatabaseConnection> primary = opened.primary;
    std::shared_ptr<DatabaseConnection> meta = opened.meta;
    const std::optional<PGSessionInfo> info = co_await primary->sessionInfo();
    const std::optional<RedisClusterSummary> cluster =
        co_await RedisSessionConnection::clusterSummary(primary);
    installCallbacks(primary, meta);

    // Role set-up and the read-only switch happen before the connections are published:
    // nothing that finds `primary` can run on it before they are in force.
    const bool readOnly = readOnlyByDefault(m_profile);
    std::optional<PGError> readOnlyFailure;
    try {
        auto primarySetup =
            SessionSetup::applySettings(m_profile, primary, SessionSetup::Role::primary, false);
        co_await std::move(primarySetup);
        // When the opener returned a prepared result, the meta set-up is skipped here. Otherwise
        // the meta connection gets its settings and is locked whether or not the profile asks for
        // read-only.
        if (!opened.prepared) {
            auto metaSetup =
                SessionSetup::applySettings(m_profile, meta, SessionSetup::Role::meta, false);
            co_await std::move(metaSetup);
            auto locking = meta->setReadOnly(true);
            co_await locking;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed switch fails the whole connect, so a profile that is read-only by default never
    // ends up with a writable primary.
    if (!failure && readOnly) {
        try {
            auto locking = primary->setReadOnly(true);
            co_await locking;
            // connect does not replace m_background, so one left from an earlier connect has to be
            // locked as well. The local pointer keeps it alive during the wait.
            if (std::shared_ptr<DatabaseConnection> background = m_background) {
                auto lockingBackground = background->setReadOnly(true);
                co_await lockingBackground;
            }
        } catch (const std::exception&) {
            readOnlyFailure = PGError(PGError::Kind::connectionFailed,
                                      QString::fromUtf8("Couldn’t turn on read-only mode: ") +
                                          PGError::from(std::current_exception()).message);
        }
        if (readOnlyFailure) {
            failure = std::make_exception_ptr(*readOnlyFailure);
        }
    }
    // Tested before the failure, so a connect that was disconnected during set-up stays idle even
    // if the set-up also failed. On the success path nothing waits from here until the state is
    // connected, so no disconnect can come between.
    if (m_connectGeneration != generation) {
        std::shared_ptr<SSHTunnel> tunnel = m_tunnel;
        assignAlways(m_tunnel, std::shared_ptr<SSHTunnel>(), &DatabaseSession::tunnelChanged);
        co_await closeInOrder(pair(primary, meta), tunnel);
        co_return;
    }

    // The connections this connect replaces (or, on a failure, leaves unusable) go.
    QList<std::shared_ptr<DatabaseConnection>> replaced;
    if (m_primary) {
        replaced.append(m_primary);
    }
    if (m_meta) {
        replaced.append(m_meta);
    }
    if (failure) {
        assignAlways(m_primary, std::shared_ptr<DatabaseConnection>(),
                     &DatabaseSession::primaryChanged);
        assignAlways(m_meta, std::shared_ptr<DatabaseConnection>(), &DatabaseSession::metaChanged);
        // No tunnel is passed, so it stays in m_tunnel and the next connect or disconnect stops
        // it.
        co_await closeInOrder(pair(primary, meta), nullptr);
        closeLater(replaced, nullptr);
        failConnect(failure);
        co_return;
    }

    if (readOnly) {
        applyReadOnlyFields(true, std::chrono::seconds(600));
    }
    // Everything is in place before the state changes, so whoever reacts to connected finds the
    // connections and their info. The old pair is closed only after it has been replaced, and its
    // loss reports then match nothing in handleConnectionLost.
    assignAlways(m_primary, primary, &DatabaseSession::primaryChanged);
    assignAlways(m_meta, meta, &DatabaseSession::metaChanged);
    assign(m_info, info, &DatabaseSession::infoChanged);
    assign(m_redisCluster, cluster, &DatabaseSession::redisClusterChanged);
    resetTransactionState();
    closeLater(replaced, nullptr);

    setState(State::connected());
    qCInfo(sessionLog(), "Connected (backend %d)", m_info ? int(m_info->backendPID) : 0);
    // The state is already connected while the catalog loads. An overview that came with the open
    // is passed on to the reload.
    if (opened.prepared) {
        co_await reloadCatalog(opened.prepared->overview);
    } else {
        co_await reloadCatalog();
    }
}

QCoro::Task<void> DatabaseSession::reconnect() {
    auto self = shared_from_this();
    co_await connect();
    // connect reports failure through the state, so that is what is tested. The count rises only
    // after success: a failed attempt leaves 2 at 2, a good one makes it 3.
    if (m_state.kind == State::Kind::connected) {
        assignAlways(m_reconnectCount, m_reconnectCount + 1,
                     &DatabaseSession::reconnectCountChanged);
    }
}

// ---- Disconnect ----

void DatabaseSession::disconnect() {
    qCInfo(sessionLog(), "Disconnecting %s",
           qUtf8Printable(Logging::privateValue(m_profile.subtitle())));
    // This is how a connect under way learns that it is no longer wanted. Nothing here waits for
    // it: it compares the number when it resumes and closes what it opened itself.
    assignAlways(m_connectGeneration, m_connectGeneration + 1,
                 &DatabaseSession::connectGenerationChanged);
    if (m_relockTask) {
        m_relockTask->cancel();
    }
    m_relockPending = false; // the lock itself stays; a new connect sets it up afresh
    if (m_lockedRetry) {
        m_lockedRetry->cancel();
        assign(m_lockedRetry, std::shared_ptr<SessionTask>(), &DatabaseSession::lockedRetryChanged);
    }
    if (m_reconnectTask) {
        m_reconnectTask->cancel();
        assign(m_reconnectTask, std::shared_ptr<SessionTask>(),
               &DatabaseSession::reconnectTaskChanged);
    }
    assign(m_isReconnecting, false, &DatabaseSession::isReconnectingChanged);
    endSideWork();
    // The connections, tunnel and forwards are copied out before the members are cleared; these
    // copies are what closeLater closes.
    QList<std::shared_ptr<DatabaseConnection>> connections = heldConnections();
    std::shared_ptr<SSHTunnel> tunnel = m_tunnel;
    std::shared_ptr<RedisNodeForwards> forwards = m_redisForwards;
    assignAlways(m_primary, std::shared_ptr<DatabaseConnection>(),
                 &DatabaseSession::primaryChanged);
    assignAlways(m_meta, std::shared_ptr<DatabaseConnection>(), &DatabaseSession::metaChanged);
    assignAlways(m_background, std::shared_ptr<DatabaseConnection>(),
                 &DatabaseSession::backgroundChanged);
    assignAlways(m_tunnel, std::shared_ptr<SSHTunnel>(), &DatabaseSession::tunnelChanged);
    assignAlways(m_redisForwards, std::shared_ptr<RedisNodeForwards>(),
                 &DatabaseSession::redisForwardsChanged);
    assign(m_redisCluster, std::optional<RedisClusterSummary>(),
           &DatabaseSession::redisClusterChanged);
    // Set after the members are cleared, so a listener that reacts to idle finds no connection to
    // use.
    setState(State::idle());
    resetTransactionState();
    closeLater(std::move(connections), std::move(tunnel), std::move(forwards));
}

QList<std::shared_ptr<DatabaseConnection>> DatabaseSession::heldConnections() const {
    QList<std::shared_ptr<DatabaseConnection>> connections;
    // The list order is also the close order. The braced list is allowed here because this is a
    // plain function, not a coroutine.
    for (const auto& connection : {m_primary, m_meta, m_background}) {
        if (connection) {
            connections.append(connection);
        }
    }
    return connections;
}

void DatabaseSession::closeLater(QList<std::shared_ptr<DatabaseConnection>> connections,
                                 std::shared_ptr<SSHTunnel> tunnel,
                                 std::shared_ptr<RedisNodeForwards> forwards) {
    // A null tunnel or null forwards means leave them alone, as connect does when it closes only
    // the connections it replaced.
    if (connections.isEmpty() && !tunnel && !forwards) {
        return;
    }
    // Started now and awaited by nobody; it owns what it closes.
    closeInOrder(std::move(connections), std::move(tunnel), std::move(forwards));
}

QCoro::Task<void>
DatabaseSession::closeInOrder(QList<std::shared_ptr<DatabaseConnection>> connections,
                              std::shared_ptr<SSHTunnel> tunnel,
                              std::shared_ptr<RedisNodeForwards> forwards) {
    // The arguments are taken by value, so the coroutine owns them until the end even when nobody
    // awaits it. Connections close one after another, each awaited before the next.
    for (const std::shared_ptr<DatabaseConnection>& connection : connections) {
        if (connection) {
            co_await connection->close();
        }
    }
    if (forwards) {
        // After the connections (their node links ran through it), before the tunnel.
        co_await forwards->closeAll();
    }
    if (tunnel) {
        // Last: the connections above ran through it.
        tunnel->stop();
    }
}

} // namespace velto
