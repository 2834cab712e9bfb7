/*
 * Maps Redis node addresses to local ports of SSH tunnels. The seed node uses the tunnel it
 * already has, while other nodes share a second tunnel, opened on first need and replaced when
 * found stopped. Openings are kept as futures, so callers asking for the same thing at once wait
 * for one result. The members have no lock; `forwarder` therefore hands its calls to the thread of
 * `m_context`, and every wait is followed by a fresh look at the state it may have changed.
 */
#include "VeltoCore/session/RedisNodeForwards.h"

#include "ClientCore/PGError.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QPromise>
#include <QThread>

namespace velto {

namespace {

class SSHTunnelAdapter : public RedisNodeForwards::Tunnel {
public:
    explicit SSHTunnelAdapter(std::shared_ptr<SSHTunnel> t) : m_tunnel(std::move(t)) {}
    int localPort() const override { return m_tunnel->localPort(); }
    bool isRunning() override { return m_tunnel->isRunning(); }
    QCoro::Task<int> forward(QString host, qint64 port) override {
        return m_tunnel->forward(std::move(host), port);
    }
    std::optional<QString> lastError() const override { return m_tunnel->lastError(); }
    void stop() override { m_tunnel->stop(); }

private:
    std::shared_ptr<SSHTunnel> m_tunnel;
};

// A started task's outcome as a future that several callers may wait for.
template <typename T>
QCoro::Task<void> fulfil(std::shared_ptr<QPromise<T>> promise, QCoro::Task<T> task) {
    try {
        promise->addResult(co_await std::move(task));
    } catch (...) {
        // The caller drops this task, so the error has to travel in the promise to reach whoever
        // waits on the future.
        promise->setException(std::current_exception());
    }
    // Needed after a result and after an error alike: without it the future would never count as
    // finished.
    promise->finish();
}

template <typename T>
QFuture<T> shareTask(QCoro::Task<T> task) {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    fulfil(promise, std::move(task)); // runs on; the frame ends with the task
    return future;
}

// Turns a failed opening into an empty optional, for callers that only want to know whether there
// is a tunnel to ask or stop.
template <typename T>
QCoro::Task<std::optional<T>> outcomeOf(QFuture<T> future) {
    try {
        co_return co_await future;
    } catch (...) {
        co_return std::nullopt;
    }
}

// `self` is held by value so the object outlives the opening, even when the first caller has
// stopped waiting.
QCoro::Task<int> openForward(std::shared_ptr<RedisNodeForwards> self, QString host, int port) {
    std::shared_ptr<RedisNodeForwards::Tunnel> shared = co_await self->sharedTunnel();
    co_return co_await shared->forward(host, port);
}

// The opener is copied into this frame, so whatever it captured lasts until its task has ended.
QCoro::Task<std::shared_ptr<RedisNodeForwards::Tunnel>> runOpener(RedisNodeForwards::Opener open) {
    co_return co_await open();
}

// Runs `make` on the context's (main) thread and hands its outcome to the caller's thread.
template <typename T, typename Make>
QFuture<T> onMainThread(QObject* context, Make make) {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    // Runs at once if the caller is already on the context's thread; otherwise it is queued there
    // and needs that thread's event loop to be running.
    QMetaObject::invokeMethod(context, [promise, make]() mutable { fulfil(promise, make()); });
    return future;
}

} // namespace

std::shared_ptr<RedisNodeForwards::Tunnel>
RedisNodeForwards::tunnelOf(std::shared_ptr<SSHTunnel> t) {
    return std::make_shared<SSHTunnelAdapter>(std::move(t));
}

// `m_context` belongs to the thread that constructs this object, and that thread is where
// forwarder calls will run.
RedisNodeForwards::RedisNodeForwards(std::shared_ptr<Tunnel> seed, QString seedKey,
                                     Opener openShared)
    : m_seed(std::move(seed)), m_seedKey(std::move(seedKey)), m_openShared(std::move(openShared)),
      m_context(std::make_unique<QObject>()) {}

std::shared_ptr<RedisNodeForwards> RedisNodeForwards::create(std::shared_ptr<Tunnel> seed,
                                                             QString seedKey, Opener openShared) {
    return std::shared_ptr<RedisNodeForwards>(
        new RedisNodeForwards(std::move(seed), std::move(seedKey), std::move(openShared)));
}

// Lower-cases the host because host names ignore case: "Node-A" with port 6379 gives
// "node-a:6379". `m_seedKey` must have this same form, or the seed would be sent through the
// shared tunnel.
QString RedisNodeForwards::nodeKey(const QString& host, int64_t port) {
    return host.toLower() + u':' + QString::number(port);
}

// Returns the loopback address and local port that lead to the node. A stopped shared tunnel is
// dropped first, with the ports that depended on it; then the node's pending or finished forward
// is reused, or a new one started.
QCoro::Task<std::pair<QString, int>> RedisNodeForwards::forward(QString host, int port) {
    auto self = shared_from_this();
    const QString key = nodeKey(host, port);
    if (key == m_seedKey) {
        co_return std::make_pair(QStringLiteral("127.0.0.1"), m_seed->localPort());
    }
    if (m_shared) {
        const auto waited = *m_shared;
        std::optional<std::shared_ptr<Tunnel>> tunnel = co_await outcomeOf(waited.future);
        // Dropped only if nobody replaced it meanwhile: a newer opening stays.
        if (tunnel && !(*tunnel)->isRunning() && m_shared && m_shared->number == waited.number) {
            m_shared.reset();
            m_forwards.clear();
        }
    }
    if (!m_forwards.contains(key)) {
        m_forwards.insert(key,
                          Pending<int>{++m_openings, shareTask(openForward(self, host, port))});
    }
    // A copy, because the map can be cleared or changed while this call waits.
    const Pending<int> opening = m_forwards.value(key);
    std::exception_ptr failure;
    int local = 0;
    try {
        local = co_await opening.future;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return std::make_pair(QStringLiteral("127.0.0.1"), local);
    }
    // Removes the failed entry so that the next call tries again, but only if it is still this
    // one: if opening 4 fails after opening 5 took the same key, 5 stays.
    if (m_forwards.contains(key) && m_forwards.value(key).number == opening.number) {
        m_forwards.remove(key);
    }
    try {
        // Only tunnel errors become connection errors; any other exception leaves unchanged.
        std::rethrow_exception(failure);
    } catch (const SSHTunnelError& e) {
        throw PGError(PGError::Kind::connectionFailed,
                      QStringLiteral("SSH tunnel: ") + e.message());
    }
}

// Gives a running shared tunnel, or throws. Concurrent callers wait for the same opening, and a
// failed opening is forgotten so that a later call can start afresh.
QCoro::Task<std::shared_ptr<RedisNodeForwards::Tunnel>> RedisNodeForwards::sharedTunnel() {
    auto self = shared_from_this();
    bool retried = false;
    for (;;) {
        if (!m_shared) {
            m_shared =
                Pending<std::shared_ptr<Tunnel>>{++m_openings, shareTask(runOpener(m_openShared))};
        }
        const auto waited = *m_shared;
        std::shared_ptr<Tunnel> tunnel;
        std::exception_ptr failure;
        try {
            tunnel = co_await waited.future;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (m_shared && m_shared->number == waited.number) {
                m_shared.reset();
            }
            std::rethrow_exception(failure);
        }
        if (tunnel->isRunning()) {
            co_return tunnel;
        }
        // Local ports of a stopped tunnel lead nowhere, so the remembered forwards go with it.
        m_forwards.clear();
        if (m_shared && m_shared->number == waited.number) {
            m_shared.reset();
        }
        // The first stopped tunnel leads to one more round; a second one ends the loop, which
        // could otherwise reopen without end.
        if (retried) {
            throw SSHTunnelError(QStringLiteral("The shared SSH connection keeps closing."));
        }
        retried = true;
    }
}

QCoro::Task<std::optional<QString>> RedisNodeForwards::explain(QString host, int port) {
    auto self = shared_from_this();
    if (nodeKey(host, port) == m_seedKey) {
        co_return m_seed->lastError();
    }
    // Asking for an explanation never opens a tunnel; with none there is nothing to report.
    if (!m_shared) {
        co_return std::nullopt;
    }
    std::optional<std::shared_ptr<Tunnel>> tunnel = co_await outcomeOf(m_shared->future);
    co_return tunnel ? (*tunnel)->lastError() : std::nullopt;
}

// Waits for an opening still under way, so that the tunnel it yields is stopped too; a failed one
// leaves nothing to stop. The seed tunnel isn't stopped here.
QCoro::Task<void> RedisNodeForwards::closeAll() {
    auto self = shared_from_this();
    if (m_shared) {
        std::optional<std::shared_ptr<Tunnel>> tunnel = co_await outcomeOf(m_shared->future);
        if (tunnel) {
            (*tunnel)->stop();
        }
    }
    m_shared.reset();
    m_forwards.clear();
}

RedisForwarder RedisNodeForwards::forwarder() {
    RedisForwarder forwarder;
    QObject* context = m_context.get();
    // The forwarder keeps the forwards alive, as the owner does.
    std::shared_ptr<RedisNodeForwards> keep = shared_from_this();
    // `context` is a bare pointer owned by the object that `keep` holds, so both must be captured
    // together.
    forwarder.forward = [keep, context](QString host, int port) {
        return onMainThread<std::pair<QString, int>>(
            context, [keep, host, port] { return keep->forward(host, port); });
    };
    forwarder.explain = [keep, context](QString host, int port) {
        return onMainThread<std::optional<QString>>(
            context, [keep, host, port] { return keep->explain(host, port); });
    };
    return forwarder;
}

} // namespace velto
