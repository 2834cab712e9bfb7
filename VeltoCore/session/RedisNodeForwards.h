#pragma once

// Local addresses for the nodes of a Redis Cluster reached through SSH. The session's
// own tunnel forwards to the profile's node; every other node gets one local forward
// through a second, shared SSH connection, opened on the first need and shared by all
// callers. The cluster code never sees SSH: it gets a RedisForwarder whose calls land
// here.
//
// Hazards:
// - Main thread only (the tunnels' coroutines need its event loop). The forwarder's
//   calls come from connection threads and hop here; they block their thread, never
//   this one.
// - A shared connection found dead drops every forward made through it; it is
//   reopened at most once per call.
// - Only the addresses of the cluster's own layout reach forward(): the connection
//   refuses others before asking (RedisClient/cluster).

#include "RedisClient/RedisConfig.h"
#include "VeltoCore/ssh/SSHTunnel.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velto {

class RedisNodeForwards : public std::enable_shared_from_this<RedisNodeForwards> {
public:
    /// What this needs of an SSH tunnel (SSHTunnel through tunnelOf; tests pass fakes).
    class Tunnel {
    public:
        virtual ~Tunnel() = default;
        virtual int localPort() const = 0;
        virtual bool isRunning() = 0;
        /// One more local forward; throws SSHTunnelError.
        virtual QCoro::Task<int> forward(QString host, qint64 port) = 0;
        virtual std::optional<QString> lastError() const = 0;
        virtual void stop() = 0;
    };
    using Opener = std::function<QCoro::Task<std::shared_ptr<Tunnel>>()>;

    static std::shared_ptr<Tunnel> tunnelOf(std::shared_ptr<SSHTunnel> tunnel);
    /// `seedKey`: the profile's host in lower case, ":" and the port.
    static std::shared_ptr<RedisNodeForwards> create(std::shared_ptr<Tunnel> seed, QString seedKey,
                                                     Opener openShared);

    /// host lower-cased, ":", port.
    static QString nodeKey(const QString& host, int64_t port);

    /// The local address ("127.0.0.1", port) of a node; the seed node's is the seed
    /// tunnel's port. An SSHTunnelError becomes connectionFailed "SSH tunnel: …".
    QCoro::Task<std::pair<QString, int>> forward(QString host, int port);
    /// What the SSH server last said about the tunnel serving that node; never throws.
    QCoro::Task<std::optional<QString>> explain(QString host, int port);
    /// Stops the shared connection and forgets every forward; the seed is the owner's.
    QCoro::Task<void> closeAll();
    /// The running shared connection, opened (again) when needed; reopened at most once.
    QCoro::Task<std::shared_ptr<Tunnel>> sharedTunnel();

    /// The forwarder for RedisConfig: a fresh id; calls from any thread, answered here.
    RedisForwarder forwarder();

    /// Forwards being opened or open (for tests).
    qsizetype forwardCount() const { return m_forwards.size(); }
    bool hasShared() const { return m_shared.has_value(); }

private:
    RedisNodeForwards(std::shared_ptr<Tunnel> seed, QString seedKey, Opener openShared);

    std::shared_ptr<Tunnel> m_seed;
    QString m_seedKey;
    Opener m_openShared;
    // Each opening has a number, so that a caller that waited can tell whether the entry
    // it waited for is still the current one.
    template <typename T>
    struct Pending {
        uint64_t number = 0;
        QFuture<T> future;
    };
    uint64_t m_openings = 0;
    std::optional<Pending<std::shared_ptr<Tunnel>>> m_shared;
    QHash<QString, Pending<int>> m_forwards;
    std::unique_ptr<QObject> m_context; ///< lives on the main thread: calls hop to it
};

} // namespace velto
