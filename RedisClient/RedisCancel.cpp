// Stopping a run beside the busy connection: by what the run control says it is doing.
// A blocked command is released and a script killed from a short-lived second
// connection; a subscription or MONITOR is left with RESET on its own socket; a plain
// command is given a grace period to finish and then has its socket dropped.

#include "RedisClient/RedisConnection.h"

#include "RedisClient/RedisLink.h"
#include "RedisClient/protocol/RedisErrors.h"

#include <thread>

namespace velto {

namespace {

using Activity = RunControl::Activity;

constexpr std::chrono::milliseconds sideTimeout = ConnectionActor::stopDeliveryLimit;
constexpr std::chrono::milliseconds unblockPause{50};
constexpr int unblockAttempts = 20;

bool stillRunning(const RunControl& control, int64_t run) {
    RunControl::State now = control.state();
    return now.activity != Activity::idle && now.run == run;
}

} // namespace

void RedisConnection::cancelRun(std::optional<int64_t> run, bool current) {
    const RunControl::State seen = m_control.state();
    const int64_t target = current ? m_operating.load() : run.value_or(0);
    if (target != 0) {
        m_control.stop(target);
        // Work delegated to cluster nodes for this run is stopped on those nodes.
        QList<std::shared_ptr<RedisConnection>> nodes;
        {
            std::lock_guard guard(m_delegatedLock);
            for (const Delegation& d : m_delegated) {
                if (d.run == target) {
                    nodes.append(d.node);
                }
            }
        }
        for (const auto& node : nodes) {
            try {
                node->cancelRun(target, false);
            } catch (...) {
            }
        }
    }
    if (!(current || (run && *run == seen.run)) || seen.run == 0) {
        return;
    }
    switch (seen.activity) {
    case Activity::idle:
        return;
    case Activity::command: {
        // A command that can't be stopped on the server: let it finish for a while,
        // then drop the socket (the run reopens it) rather than wait without end.
        const auto until = std::chrono::steady_clock::now() + dropGrace;
        while (std::chrono::steady_clock::now() < until) {
            if (!stillRunning(m_control, seen.run)) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        dropRun(seen.run);
        return;
    }
    case Activity::blocking:
        releaseBlocked(seen);
        return;
    case Activity::listening:
        if (WireTransport* t = m_control.offer(RunControl::Intent::leave, seen.run)) {
            t->interrupt();
        }
        return;
    case Activity::script:
        killScript(seen);
        return;
    }
}

void RedisConnection::dropRun(int64_t run) {
    if (WireTransport* t = m_control.offer(RunControl::Intent::drop, run)) {
        t->interrupt();
    }
}

std::shared_ptr<RedisConnection> RedisConnection::openSideConnection(const QString& label) const {
    RedisConfig settings = [this] {
        std::lock_guard guard(m_reachedLock);
        return m_reached;
    }();
    settings.connectTimeout = sideTimeout;
    return ConnectionActor::create<RedisConnection>(settings, label, RedisConnection::Role::root,
                                                    std::make_shared<RedisCommandTable>(),
                                                    std::make_shared<RedisConnection::LockState>());
}

void RedisConnection::releaseBlocked(const RunControl::State& seen) {
    std::shared_ptr<RedisConnection> side = openSideConnection(QStringLiteral("cancel"));
    try {
        side->connect(side->m_config, true);
    } catch (...) {
        dropRun(seen.run);
        return;
    }
    struct ShutDown {
        RedisConnection& side;
        ~ShutDown() { side.closeServerConnection(); }
    } shutDown{*side};
    for (int attempt = 0; attempt < unblockAttempts; ++attempt) {
        if (!stillRunning(m_control, seen.run)) {
            continue;
        }
        try {
            RedisValue reply =
                side->performExclusive({RedisCommand({RedisArgument(QByteArrayLiteral("CLIENT")),
                                                      RedisArgument(QByteArrayLiteral("UNBLOCK")),
                                                      RedisArgument::fromInteger(m_clientID.load()),
                                                      RedisArgument(QByteArrayLiteral("ERROR"))})},
                                       std::nullopt)
                    .value(0);
            if (reply.isError()) {
                dropRun(seen.run);
                return;
            }
            if (reply.integerValue() == 1) {
                return;
            }
        } catch (...) {
            dropRun(seen.run);
            return;
        }
        // The command may not have blocked yet: ask again shortly.
        std::this_thread::sleep_for(unblockPause);
    }
}

void RedisConnection::killScript(const RunControl::State& seen) {
    std::shared_ptr<RedisConnection> side = openSideConnection(QStringLiteral("cancel"));
    side->connect(side->m_config, true); // its failure is the cancel's
    struct ShutDown {
        RedisConnection& side;
        ~ShutDown() { side.closeServerConnection(); }
    } shutDown{*side};
    const QString word = seen.killWord.isEmpty() ? QStringLiteral("SCRIPT") : seen.killWord;
    RedisValue reply =
        side->performExclusive({RedisCommand({RedisArgument::fromText(word),
                                              RedisArgument(QByteArrayLiteral("KILL"))})},
                               std::nullopt)
            .value(0);
    if (!reply.isError()) {
        return;
    }
    const QString code = redis::errorCodeAndMessage(reply.textPayload()).first;
    if (code == u"NOTBUSY") {
        return;
    }
    if (code == u"UNKILLABLE") {
        PGError error(PGError::Kind::server,
                      QStringLiteral("The script has already changed data, so it can’t be stopped: "
                                     "it runs to its end."));
        error.sqlState = code;
        throw error;
    }
    throw side->replyError(reply.textPayload());
}

} // namespace velto
