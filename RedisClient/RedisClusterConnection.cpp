// The cluster side of a root connection: reading the layout, opening and keeping the
// connections to the other nodes, running commands on the node that owns their slot
// while following MOVED, ASK and the cluster's "try again" replies, and batches sent
// node by node in parallel. Everything here runs on the root connection's queue; work
// on a node runs on that node connection's own queue, delegated under the root's run
// id so that a cancel of the root run reaches it.
//
// Hazards:
// - Credentials go only to nodes the layout (read from the seed) names, or to the seed
//   host itself: a redirect to any other address is refused after one fresh read of the
//   layout, and a node announced under another host must prove its id.
// - Waits block the root's queue in small steps and end early when the run is stopped.
// - A statement's command for one node reads its reply there as a standalone server's
//   (rows while it arrives): a node connection yields into the root's stream and waits
//   for room on its own queue while the root's queue waits for it.

#include "RedisClient/RedisConnection.h"

#include "RedisClient/RedisLink.h"
#include "RedisClient/cluster/RedisHashSlot.h"
#include "RedisClient/cluster/RedisRedirect.h"
#include "RedisClient/protocol/RedisErrors.h"

#include "ClientCore/HexDigit.h"
#include "ClientCore/IdCounter.h"

#include <QSet>
#include <QThreadPool>

#include <future>
#include <thread>
#include <utility>

namespace velto {

namespace {

using Clock = ClusterState::Clock;
// refreshTopology(false) rereads the layout only when it is marked stale and the last read is more
// than this long ago, so a run of commands against a stale layout doesn't pay for a reread before
// each one. A forced refresh ignores the gap.
constexpr std::chrono::milliseconds staleReadGap{250};
constexpr std::chrono::seconds nodeIdle{30};
// How long a node that couldn't be opened stays in the cluster's unreachable map. A later opening
// that succeeds removes the entry before the time is up.
constexpr std::chrono::seconds unreachableFor{30};
// Caps the connect timeout where another address may follow. In openNode the last candidate keeps
// the full configured timeout, since nothing comes after it; in reconnectToCluster each attempt is
// capped.
constexpr std::chrono::seconds attemptLimit{5};
// A walk that starts by sending its command follows redirects while its counter is 0 to 4, so five
// in all. The next redirect goes back to the caller as a failure, which ends a loop between two
// nodes that point at each other.
constexpr int maxRedirects = 5;
// Unreachable nodes, broken reads and "try again" replies share this one budget within a walk. The
// delay doubles after each wait, so with a first wait of d the six waits are d, 2d, 4d, 8d, 16d
// and 32d, 63d together.
constexpr int maxRetries = 6;

RedisArgument arg(const char* text) {
    return RedisArgument(QByteArray(text));
}

PGError notConnected() {
    return PGError(PGError::Kind::connectionLost, QStringLiteral("Not connected"));
}

PGError cancelled() {
    return PGError(PGError::Kind::cancelled, QStringLiteral("Cancelled"));
}

// Compares text and resolves nothing: a machine name that happens to resolve to this machine gives
// false.
bool isLoopbackName(const QString& host) {
    return host == QStringLiteral("localhost") || host == QStringLiteral("::1") ||
           host.startsWith(QStringLiteral("127."));
}

// A host that names a machine (not an IP literal, not "?"): usable as a TLS server name.
bool isHostName(const QString& host) {
    // A colon marks an IPv6 literal, and "?" is what a cluster announces for an endpoint it
    // doesn't know. Neither can be checked against a certificate as a name.
    if (host.contains(u':') || host == QStringLiteral("?")) {
        return false;
    }
    return !std::all_of(host.begin(), host.end(),
                        [](QChar c) { return c == u'.' || (c >= u'0' && c <= u'9'); });
}

// One key per block of 64 slots, found once: "velto:probe:" and the smallest numbers.
const QList<std::pair<int64_t, QString>>& probeKeys() {
    // A function-local static, so the search runs once and concurrent first callers wait for it.
    // Later calls return the same list.
    static const QList<std::pair<int64_t, QString>> keys = [] {
        // The 16384 hash slots divided by 64 give 256 blocks. The loop below counts upwards until
        // each block has a key, so it tries more numbers than it keeps.
        QList<std::pair<int64_t, QString>> byBlock(256);
        QList<bool> covered(256, false);
        int found = 0;
        for (int64_t n = 0; found < 256; ++n) {
            const QString key = QStringLiteral("velto:probe:") + QString::number(n);
            const int64_t slot = RedisHashSlot::slot(key);
            // Slot 130 falls into block 130 / 64 = 2. The first key to land in a block stays, and
            // later ones for the same block are skipped.
            const auto block = qsizetype(slot / 64);
            if (!covered[block]) {
                covered[block] = true;
                // The exact slot is kept beside the key, because ownership is assigned by slot and
                // the block number alone would not say which of its 64 slots was asked about.
                byBlock[block] = {slot, key};
                ++found;
            }
        }
        return byBlock;
    }();
    return keys;
}

// What a node's run reports to the root: a broken link names the node; a redirect
// passes unchanged; anything else is marked as the node's failure.
std::exception_ptr nodeFailure(const QString& address, std::exception_ptr error) {
    // Rethrowing is the way to look at the type inside an exception_ptr. The two handlers that
    // return the error unchanged come first, so a redirect stays recognisable and a failure that
    // already names its node isn't wrapped a second time.
    try {
        std::rethrow_exception(error);
    } catch (const RedisRedirect&) {
        return error;
    } catch (const ClusterNodeFailure&) {
        return error;
    } catch (const PGError& e) {
        if (e.kind == PGError::Kind::connectionFailed || e.kind == PGError::Kind::connectionLost) {
            // The copy keeps the error's kind and changes the message alone. isBrokenConnection
            // looks at the kind inside the wrapper later, so losing it here would stop reads from
            // being repeated.
            PGError copy = e;
            copy.setMessage(QStringLiteral("The connection to the cluster’s node at ") + address +
                            QStringLiteral(" broke: ") + e.message);
            return std::make_exception_ptr(
                ClusterNodeFailure(std::make_exception_ptr(copy), address));
        }
        return std::make_exception_ptr(ClusterNodeFailure(error, address));
    } catch (...) {
        return std::make_exception_ptr(ClusterNodeFailure(error, address));
    }
}

QString failureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ClusterNodeFailure& f) {
        return f.message();
    } catch (...) {
        return PGError::from(error).message;
    }
}

// A read that may be sent again after its connection broke. Decided without the server:
// its link may be the one that broke.
bool isRepeatableRead(const RedisCommand& command, const RedisCommandTable* table) {
    // Names in writingScripts are ruled out first, whatever the other sources say. The fixed lists
    // are tried with both name and base, and the server's own table is asked last; it may be null,
    // and then the lists alone decide.
    return !RedisCommand::writingScripts().contains(command.name) &&
           (RedisCommand::readCommands().contains(command.name) ||
            RedisCommand::readCommands().contains(command.base) ||
            (table && table->hasFlag(command.name, QStringLiteral("readonly"))));
}

// A connection that broke after the command went out, to another node or on the own link.
bool isBrokenConnection(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ClusterNodeFailure& f) {
        // Looks inside the wrapper for connectionLost. A connectionFailed error doesn't count
        // here: it is left to isUnreachableNode, which asks a different question about the same
        // wrapper.
        return PGError::from(f.error).kind == PGError::Kind::connectionLost;
    } catch (const PGError& e) {
        return e.kind == PGError::Kind::connectionLost;
    } catch (...) {
        return false;
    }
}

// An error that arrives without the ClusterNodeFailure wrapper gives false. A bare failure of the
// own link therefore never counts as an unreachable node, and walkOnAfterFailure repeats the
// command after it only when it is a repeatable read and the link was lost.
bool isUnreachableNode(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ClusterNodeFailure& f) {
        return isUnreachableNodeError(f.error);
    } catch (...) {
        return false;
    }
}

} // namespace

std::exception_ptr wrapNodeFailure(const QString& address, std::exception_ptr error) {
    return nodeFailure(address, std::move(error));
}

// ---- Identity ----

std::optional<QString>
checkNodeIdentity(const std::optional<RedisValue>& reply, bool clusterMode,
                  const std::optional<RedisClusterTopology::Node>& expected) {
    // The result is the reason to refuse the server, worded to follow "is" in a message, and no
    // value means nothing speaks against it. Callers build texts such as "localhost:7001 is a
    // server that isn’t part of a cluster".
    std::optional<QString> text;
    if (reply) {
        // The id can come back in any of the textual reply kinds, depending on the server and
        // protocol. Errors, arrays and the rest leave text empty and are judged by clusterMode
        // alone.
        switch (reply->kind()) {
        case RedisValue::Kind::simple:
        case RedisValue::Kind::bigNumber:
        case RedisValue::Kind::verbatim:
        case RedisValue::Kind::bulk:
            text = reply->text();
            break;
        default:
            break;
        }
    }
    if (!text) {
        // Without a readable id, a server known to run in cluster mode is accepted, since there is
        // nothing to compare. One not known to be in cluster mode is refused.
        return clusterMode ? std::nullopt
                           : std::optional<QString>(
                                 QStringLiteral("a server that isn’t part of a cluster"));
    }
    // The ids are compared only when the expected one has the real form, 40 hex digits; any other
    // text in the layout can't prove a mismatch. If "a1b2c3d4…" is expected and "ffee0011…"
    // answers, the reason reads "another node of the cluster (ffee0011…, not a1b2c3d4…)".
    if (expected && expected->id.size() == 40 &&
        std::all_of(expected->id.begin(), expected->id.end(),
                    [](QChar c) { return isHexDigit(c.unicode()); }) &&
        expected->id != *text) {
        return QStringLiteral("another node of the cluster (") + text->left(8) +
               QStringLiteral("…, not ") + expected->id.left(8) + QStringLiteral("…)");
    }
    return std::nullopt;
}

// ---- Layout ----

QString RedisConnection::seedHost() const {
    // With a forwarder the address may be the local end of a tunnel, which means nothing to the
    // cluster, so the configured host is used then. Without one, an explicit address is what is
    // really dialled and takes precedence over the host.
    if (!m_config.forwarder && m_config.address) {
        return *m_config.address;
    }
    return m_config.host;
}

QString RedisConnection::addressOfNode(const RedisClusterTopology::Node& node) const {
    // Uses the same three inputs as readTopology. The node and connection maps are keyed by this
    // text, so an address built with another TLS choice or seed host would miss its entry.
    return ClusterState::nodeAddress(node, m_config.tls != WireTLSMode::disabled, seedHost());
}

QFuture<std::optional<ClusterState>> RedisConnection::clusterState() {
    auto self = std::static_pointer_cast<RedisConnection>(shared_from_this());
    // The lambda holds the connection alive until the queue gets to it. The state is copied there
    // because m_cluster is changed on that queue, and the caller gets a snapshot that later layout
    // reads don't touch.
    return onQueue<std::optional<ClusterState>>([self] { return self->m_cluster; });
}

QFuture<QStringList> RedisConnection::clusterPrimaryAddresses() {
    auto self = std::static_pointer_cast<RedisConnection>(shared_from_this());
    return onQueue<QStringList>(
        [self] { return self->m_cluster ? self->m_cluster->primaryAddresses() : QStringList(); });
}

namespace {
// The layout replies are read whole and then parsed: each element is charged what it really
// costs once held, within a budget with room for thousands of shards. A hostile CLUSTER
// SHARDS of 24 MB once took 945 MB before it was refused.
constexpr int64_t topologyBudget = int64_t(128) << 20;

// Sets the tighter limits for the lifetime of the object and puts the saved ones back in the
// destructor, so they are also restored when a layout read throws. The reader has to outlive the
// object.
class TopologyLimits {
public:
    explicit TopologyLimits(RESPReader& reader) : m_reader(reader), m_saved(reader.limits()) {
        RESPReader::Limits limits = m_saved;
        // Takes the smaller of the two, so a connection already configured below 128 MiB
        // (134217728 bytes) isn't loosened by reading the layout.
        limits.maxPayload = std::min(limits.maxPayload, topologyBudget);
        limits.elementCost = RESPReader::heldElementCost;
        m_reader.setLimits(limits);
    }
    ~TopologyLimits() { m_reader.setLimits(m_saved); }

private:
    RESPReader& m_reader;
    RESPReader::Limits m_saved;
};
} // namespace

void RedisConnection::readTopology() {
    if (!hasOpenTransport()) {
        throw notConnected();
    }
    // Stays in force to the end of the function, so the CLUSTER SLOTS fallback and the slot probes
    // are read under the same budget as the first replies.
    TopologyLimits limits(*m_link->reader);
    // Both questions go out in one round trip, so the layout and the answering node's id come from
    // the same link. replies[0] is the layout and replies[1] the id.
    const QList<RedisValue> replies =
        roundTrip({{arg("CLUSTER"), arg("SHARDS")}, {arg("CLUSTER"), arg("MYID")}});
    std::optional<RedisClusterTopology> layout = RedisClusterTopology::parseShards(replies[0]);
    // A layout that parses but has no serving shard can't route anything, so it is treated like
    // one that couldn't be read.
    auto usable = [](const std::optional<RedisClusterTopology>& l) {
        return l && !l->servingShards().isEmpty();
    };
    if (!usable(layout)) {
        // CLUSTER SHARDS is missing on servers before Redis 7, and CLUSTER SLOTS is the older form
        // of the same information. When this can't be parsed either, layout stays as it was and
        // slot owners are probed below.
        const RedisValue slotsReply = roundTrip({{arg("CLUSTER"), arg("SLOTS")}}).value(0);
        if (auto fromSlots = RedisClusterTopology::parseSlots(slotsReply)) {
            layout = fromSlots;
        }
    }
    // Works on a copy that carries over the open connections and the pin. m_cluster is replaced
    // near the end, so an exception in between leaves the previous state in use.
    ClusterState state = m_cluster.value_or(ClusterState{});
    const bool tls = m_config.tls != WireTLSMode::disabled;
    const QString seed = seedHost();
    const bool applied = usable(layout);
    if (applied) {
        state.applyTopology(*layout, tls, seed);
    }
    // MYID says which node this link really reached, which the configured address can't tell
    // behind a tunnel or a balancer. The id is looked up in the layout and turned into the same
    // address text the maps use.
    if (!replies[1].isError() && state.topology) {
        if (auto id = replies[1].text()) {
            if (auto node = state.topology->nodeWithID(*id)) {
                state.reachedAddress = ClusterState::nodeAddress(*node, tls, seed);
            }
        }
    }
    // When no id could be matched and no earlier address is known, the configured address is taken
    // if the layout lists it, otherwise the configured host with the same port. After this the
    // reached address is set, which the probing below depends on.
    if (!state.reachedAddress) {
        const QString configured =
            endpointText(m_config.address.value_or(m_config.host), m_config.port);
        state.reachedAddress = state.nodes.contains(configured)
                                   ? configured
                                   : endpointText(m_config.host, m_config.port);
    }
    if (!applied) {
        probeSlotOwners(state);
    }
    state.isStale = false;
    state.readAt = Clock::now();
    // Connections the new layout has no use for leave the map first and are closed after the new
    // state is in place, so none of them can be picked for a command while it is closing.
    QList<std::shared_ptr<RedisConnection>> strays;
    for (auto it = state.connections.begin(); it != state.connections.end();) {
        if (state.isStrayConnection(it.key())) {
            strays.append(it.value());
            it = state.connections.erase(it);
        } else {
            ++it;
        }
    }
    m_cluster = std::move(state);
    m_isCluster.store(true);
    for (const auto& stray : strays) {
        stray->close(); // detached: nothing waits for it
    }
}

// Finds slot owners without a layout by asking the reached node about one key in each block.
// EXISTS changes nothing and takes a single key: the owner of the slot answers it, and another
// node answers with a redirect that names the owner.
void RedisConnection::probeSlotOwners(ClusterState& state) {
    QList<QList<RedisArgument>> batch;
    for (const auto& [slot, key] : probeKeys()) {
        batch.append({arg("EXISTS"), RedisArgument::fromText(key)});
    }
    const QList<RedisValue> replies = roundTrip(batch);
    // A redirect may leave the host out, which means the host of the node that answered. That is
    // the reached node here.
    const QString reachedHost = parseHostPort(state.reachedAddress.value_or(QString())).first;
    for (qsizetype i = 0; i < replies.size() && i < probeKeys().size(); ++i) {
        const RedisValue& reply = replies[i];
        if (reply.isError()) {
            if (auto redirect = RedisRedirect::fromMessage(reply.textPayload())) {
                state.assignSlot(redirect->slot, endpointText(redirect->host.value_or(reachedHost),
                                                              redirect->port));
            }
            continue;
        }
        if (state.reachedAddress) {
            state.assignSlot(probeKeys()[i].first, *state.reachedAddress);
        }
    }
}

void RedisConnection::refreshTopology(bool force) {
    // Node connections never read the layout: the root owns the cluster state, and this returns at
    // once for any other role, after shutdown and for a server that isn't a cluster.
    if (m_isShutDown || !m_cluster || m_role != Role::root) {
        return;
    }
    if (!force && !(m_cluster->isStale && Clock::now() - m_cluster->readAt > staleReadGap)) {
        return;
    }
    // A failed read isn't reported. The previous layout stays in use and the command that wanted
    // the refresh goes on with it; only a lost or closed link leads to a reconnect, which needs a
    // working node before anything else can be asked.
    bool lost = false;
    try {
        readTopology();
    } catch (const PGError& e) {
        lost = e.kind == PGError::Kind::connectionLost;
    } catch (...) {
    }
    if (lost || !hasOpenTransport()) {
        reconnectToCluster();
    }
}

bool RedisConnection::reconnectToCluster() {
    if (m_isShutDown || !m_cluster) {
        return false;
    }
    // Closes what is left of the old transport first, so the attempts below start without it.
    if (m_link) {
        m_link->transport->close();
    }
    // The candidates and their node entries come from this copy, so they stay put during the loop
    // whatever a connect attempt does to m_cluster.
    const ClusterState state = *m_cluster;
    QStringList candidates;
    auto add = [&](const QString& address) {
        // The address that was reached before is left out, since it is the one whose link broke,
        // and duplicates are dropped. The configured address is still tried first, separately from
        // this list.
        if ((!state.reachedAddress || address != *state.reachedAddress) &&
            !candidates.contains(address)) {
            candidates << address;
        }
    };
    for (const QString& a : state.primaryAddresses()) {
        add(a);
    }
    QStringList replicas;
    // Replicas come after the primaries and the ones marked as failed are skipped. They are sorted
    // so that the order of attempts doesn't depend on how the map is stored.
    for (auto it = state.nodes.begin(); it != state.nodes.end(); ++it) {
        if (it->role == RedisClusterTopology::Node::Role::replica && !it->isFailed()) {
            replicas << it.key();
        }
    }
    std::sort(replicas.begin(), replicas.end());
    for (const QString& a : replicas) {
        add(a);
    }
    RedisConfig first = m_config;
    first.connectTimeout = std::min<std::chrono::milliseconds>(first.connectTimeout, attemptLimit);
    try {
        connect(first, false);
        return true;
    } catch (...) {
    }
    const QString seed = seedHost();
    for (const QString& candidate : candidates) {
        if (m_isShutDown) {
            return false;
        }
        auto [host, port] = parseHostPort(candidate);
        const QString dial = state.reachesThroughSeedHost ? seed : host;
        RedisConfig settings = m_config;
        const auto node = state.nodes.constFind(candidate);
        // host keeps the machine name for the TLS check while address holds what is dialled. The
        // announced host name wins; otherwise the candidate's host is used if it is a name, and
        // failing that the configured host stays.
        if (node != state.nodes.constEnd() && node->hostname) {
            settings.host = *node->hostname;
        } else if (isHostName(host)) {
            settings.host = host;
        }
        settings.address = dial == QStringLiteral("?") ? seed : dial;
        settings.port = int(port);
        settings.database = 0;
        if (settings.forwarder && settings.forwarder->forward) {
            try {
                // Swaps the node's endpoint for the tunnel's local one and leaves host untouched.
                // If the tunnel can't be opened this candidate is given up and the next one is
                // tried.
                auto local = settings.forwarder->forward(*settings.address, settings.port).result();
                settings.address = local.first;
                settings.port = local.second;
            } catch (...) {
                continue;
            }
        }
        settings.connectTimeout =
            std::min<std::chrono::milliseconds>(settings.connectTimeout, attemptLimit);
        try {
            connect(settings, false);
            return true;
        } catch (...) {
        }
    }
    return false;
}

// ---- Node connections ----

std::shared_ptr<RedisConnection>
RedisConnection::openNode(const QString& address,
                          const std::optional<RedisClusterTopology::Node>& expected,
                          const RedisConfig& root, const QString& seedHost, bool throughSeedHost,
                          const QString& label, std::shared_ptr<RedisCommandTable> table,
                          std::shared_ptr<LockState> lockState, bool* reachedThroughSeedHost) {
    // Gets everything it needs as arguments because ensureNodeConnections runs it on other
    // threads, away from the root's queue. It tries at most two hosts with the node's port, the
    // announced one and the seed's, and throws one error that covers both when neither works.
    const auto [announced, port] = parseHostPort(address);
    QStringList candidates{announced};
    // The seed host is a second way in unless it is the announced host already. A seed that starts
    // with a slash is a socket path, which can't be combined with a port.
    if (seedHost != announced && !seedHost.startsWith(u'/')) {
        candidates << seedHost;
    }
    const bool seedFirst = throughSeedHost || (!root.forwarder && isLoopbackName(seedHost) &&
                                               !isLoopbackName(announced));
    if (seedFirst) {
        std::reverse(candidates.begin(), candidates.end());
    }
    std::exception_ptr firstFailure;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const QString& candidate = candidates[i];
        const bool last = i == candidates.size() - 1;
        RedisConfig settings = root;
        if (expected && expected->hostname) {
            settings.host = *expected->hostname;
        } else if (isHostName(announced)) {
            settings.host = announced;
        }
        settings.address = candidate == QStringLiteral("?") ? seedHost : candidate;
        settings.port = int(port);
        settings.database = 0;
        // The first of two candidates gets at most five seconds, so an address that swallows
        // packets doesn't hold up the one that works.
        if (!last) {
            settings.connectTimeout =
                std::min<std::chrono::milliseconds>(root.connectTimeout, attemptLimit);
        }
        // True when the server is dialled under a host the layout didn't give for it. The same
        // port there may belong to a different node or to an unrelated server, so the identity
        // checks below depend on this.
        const bool viaSeed = candidate != announced;
        std::shared_ptr<RedisConnection> node;
        try {
            // Runs inside the try, so a tunnel that can't be opened counts as this candidate's
            // failure and the loop goes on to the other one.
            if (settings.forwarder && settings.forwarder->forward) {
                auto local = settings.forwarder->forward(*settings.address, settings.port).result();
                settings.address = local.first;
                settings.port = local.second;
            }
            node = create<RedisConnection>(settings, label + u' ' + address, Role::node, table,
                                           lockState);
            if (viaSeed) {
                // Under another host the server must prove it is the node before the
                // password goes to it: ask CLUSTER MYID before signing in.
                RedisConfig anonymous = settings;
                anonymous.username.reset();
                anonymous.password.reset();
                std::optional<QString> reason =
                    node->onQueue<std::optional<QString>>([node, anonymous, expected] {
                            try {
                                node->connect(anonymous, true);
                            } catch (const PGError& e) {
                                // A connection that never came up, for a reason other than signing
                                // in, ends this candidate. Anything else means a server is there
                                // but can't be questioned yet.
                                if (e.kind == PGError::Kind::connectionFailed &&
                                    !e.isAuthenticationFailure()) {
                                    throw;
                                }
                                // The server wants a sign-in first: checked right after it.
                                return std::optional<QString>();
                            }
                            std::optional<RedisValue> reply;
                            try {
                                reply = node->roundTrip({{arg("CLUSTER"), arg("MYID")}}).value(0);
                            } catch (...) {
                            }
                            // Drops the anonymous link whatever the answer was, so the signed-in
                            // connect below starts on a transport of its own.
                            if (node->m_link) {
                                node->m_link->transport->close();
                                node->m_link.reset();
                            }
                            if (reply && reply->isError() &&
                                redis::errorCodeAndMessage(reply->textPayload()).first ==
                                    QStringLiteral("NOAUTH")) {
                                // Can't be told before signing in: checked right after.
                                return std::optional<QString>();
                            }
                            // Without a sign-in, cluster mode is inferred from MYID itself: an
                            // error or a lost reply makes the server count as standing outside a
                            // cluster, and it is refused.
                            return checkNodeIdentity(reply, reply.has_value() && !reply->isError(),
                                                     expected);
                        })
                        .result();
                if (reason) {
                    throw PGError(PGError::Kind::connectionFailed,
                                  candidate + u':' + QString::number(port) +
                                      QStringLiteral(" is ") + *reason);
                }
            }
            // The connect with credentials. A node dialled under its announced address is taken as
            // it is; one dialled through the seed host is asked for its id again, because the
            // anonymous question may have been left open.
            std::optional<QString> reason =
                node->onQueue<std::optional<QString>>([node, settings, viaSeed, expected] {
                        node->connect(settings, false);
                        if (!viaSeed) {
                            return std::optional<QString>();
                        }
                        std::optional<RedisValue> reply;
                        try {
                            reply = node->roundTrip({{arg("CLUSTER"), arg("MYID")}}).value(0);
                        } catch (...) {
                        }
                        // After the full connect the server's own mode is known, so here an
                        // unreadable MYID reply is tolerated from a server in cluster mode, unlike
                        // in the anonymous check.
                        return checkNodeIdentity(
                            reply, node->m_server.mode == RedisServerInfo::Mode::cluster, expected);
                    })
                    .result();
            if (reason) {
                node->close();
                throw PGError(PGError::Kind::connectionFailed,
                              candidate + u':' + QString::number(port) + QStringLiteral(" is ") +
                                  *reason);
            }
            if (reachedThroughSeedHost) {
                *reachedThroughSeedHost = viaSeed;
            }
            return node;
        } catch (const PGError& e) {
            // A rejected sign-in ends the search at once. The server was found, so trying the
            // other host would only hide the real cause behind a "couldn’t reach" message.
            if (e.isAuthenticationFailure()) {
                throw;
            }
            // The first candidate is the more likely one, so its failure is the one worth
            // reporting. A later failure is dropped.
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        } catch (...) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    QString reason = failureText(firstFailure);
    // The forwarder can know more than the socket error does, so its explanation is added to the
    // reason. A failure to get one is ignored, since the original error is still there to report.
    if (root.forwarder && root.forwarder->explain) {
        try {
            if (auto said = root.forwarder->explain(announced, int(port)).result()) {
                reason += QStringLiteral(". The SSH server said: ") + *said;
            }
        } catch (...) {
        }
    }
    QString message = QStringLiteral("Couldn’t reach the cluster’s node at ") + address +
                      QStringLiteral(", the address the cluster gives for it");
    if (candidates.size() == 2) {
        message += QStringLiteral(" (nor at ") + endpointText(seedHost, port) + u')';
    }
    throw PGError(PGError::Kind::connectionFailed, message + QStringLiteral(": ") + reason);
}

QHash<QString, RedisConnection::NodeOutcome>
RedisConnection::ensureNodeConnections(const QStringList& requested) {
    // Duplicates are removed first, because the same address twice would open two connections for
    // one place in the map. Each address asked for gets an entry in the result, with either a
    // connection or an error, so one bad node doesn't hide the others.
    QStringList addresses;
    for (const QString& a : requested) {
        if (!addresses.contains(a)) {
            addresses << a;
        }
    }
    QHash<QString, NodeOutcome> results;
    if (m_isShutDown) {
        for (const QString& a : addresses) {
            results.insert(a, NodeOutcome{nullptr, std::make_exception_ptr(notConnected())});
        }
        return results;
    }
    QStringList toOpen;
    for (const QString& a : addresses) {
        std::shared_ptr<RedisConnection> kept =
            m_cluster ? m_cluster->connections.value(a) : nullptr;
        if (!kept) {
            toOpen << a;
            continue;
        }
        // Asked on the node's own queue, where its transaction state lives. A connection left
        // inside MULTI would queue the next command instead of running it, so it is closed and
        // reopened, unless it is the pinned one, whose transaction is still going on.
        const bool multi =
            kept->onQueue<bool>([kept] { return kept->m_multi.has_value(); }).result();
        const bool pinned = m_cluster && m_cluster->pin && m_cluster->pin->connection == kept;
        if (multi && !pinned) {
            kept->close();
            if (m_cluster) {
                m_cluster->connections.remove(a);
            }
            toOpen << a;
            continue;
        }
        bool alive = false;
        try {
            // A check that throws counts as dead. The old connection stays in the map for now and
            // is closed further down, once its replacement has opened.
            alive = kept->checkAlive(nodeIdle).result();
        } catch (...) {
        }
        if (alive) {
            results.insert(a, NodeOutcome{kept, nullptr});
        } else {
            toOpen << a;
        }
    }
    // Credentials go only to the nodes of the layout read from the seed, or to the seed
    // host itself.
    const QString seed = seedHost();
    QStringList allowed;
    for (const QString& a : toOpen) {
        const QString host = parseHostPort(a).first;
        // The configured host is compared as well as the seed, since the two differ when an
        // explicit address is set. An address that passes neither test nor the layout gets an
        // error and no connection attempt.
        const bool known = m_cluster && m_cluster->knowsAddress(a);
        if (known || host.compare(seed, Qt::CaseInsensitive) == 0 ||
            host.compare(m_config.host, Qt::CaseInsensitive) == 0) {
            allowed << a;
        } else {
            results.insert(
                a, NodeOutcome{nullptr,
                               std::make_exception_ptr(PGError(
                                   PGError::Kind::connectionFailed,
                                   QStringLiteral("Velto didn’t connect to ") + a +
                                       QStringLiteral(": the cluster’s layout doesn’t list it, and "
                                                      "the sign-in goes only to its nodes.")))});
        }
    }
    struct Opening {
        QString address;
        std::future<std::pair<std::shared_ptr<RedisConnection>, bool>> future;
    };
    // All openings start before any is waited for, so the wait is about as long as the slowest
    // node and not the sum of them. The root's queue is blocked until the last one is in.
    std::vector<Opening> openings;
    for (const QString& a : allowed) {
        std::optional<RedisClusterTopology::Node> expected;
        if (m_cluster && m_cluster->nodes.contains(a)) {
            expected = m_cluster->nodes.value(a);
        }
        const bool through = m_cluster && m_cluster->reachesThroughSeedHost;
        // The lambda captures copies and not this, because it runs on another thread while the
        // root's members belong to its queue. viaSeed travels back in the pair for the same reason
        // and is stored by the loop below.
        openings.push_back(
            Opening{a, std::async(std::launch::async,
                                  [a, expected, config = m_config, seed, through, label = m_label,
                                   table = m_commands, lock = m_lockState] {
                                      bool viaSeed = false;
                                      auto node = openNode(a, expected, config, seed, through,
                                                           label, table, lock, &viaSeed);
                                      return std::make_pair(node, viaSeed);
                                  })});
    }
    for (Opening& opening : openings) {
        try {
            // get() rethrows what openNode threw, and the handler below turns it into this
            // address's entry, so the loop goes on to the remaining openings.
            auto [node, viaSeed] = opening.future.get();
            if (m_cluster) {
                m_cluster->unreachable.remove(opening.address);
            }
            // The root may have been shut down while the nodes were opening. A connection that
            // arrives after that is closed here, as nobody would close it later.
            if (m_isShutDown) {
                node->close();
                results.insert(opening.address,
                               NodeOutcome{nullptr, std::make_exception_ptr(notConnected())});
                continue;
            }
            if (m_cluster) {
                if (auto old = m_cluster->connections.value(opening.address)) {
                    old->close();
                }
                m_cluster->connections.insert(opening.address, node);
                // Once one node has been reached through the seed host, the later ones try that
                // host first, and a reconnect dials it too.
                if (viaSeed) {
                    m_cluster->reachesThroughSeedHost = true;
                }
            }
            results.insert(opening.address, NodeOutcome{node, nullptr});
        } catch (...) {
            if (m_cluster) {
                m_cluster->unreachable.insert(opening.address, Clock::now() + unreachableFor);
            }
            results.insert(opening.address, NodeOutcome{nullptr, std::current_exception()});
        }
    }
    return results;
}

std::shared_ptr<RedisConnection> RedisConnection::nodeConnection(const QString& address) {
    const NodeOutcome outcome = ensureNodeConnections({address}).value(address);
    // Both ways of having no connection become a ClusterNodeFailure with the address.
    // walkOnAfterFailure recognises an unreachable node by that wrapper and would give up on a
    // bare error.
    if (outcome.error) {
        throw ClusterNodeFailure(outcome.error, address);
    }
    if (!outcome.connection) {
        throw ClusterNodeFailure(
            std::make_exception_ptr(
                PGError(PGError::Kind::connectionFailed,
                        QStringLiteral("Couldn’t reach the cluster’s node at ") + address + u'.')),
            address);
    }
    return outcome.connection;
}

void RedisConnection::closeNodeConnections() {
    if (!m_cluster) {
        return;
    }
    QList<std::shared_ptr<RedisConnection>> closing = m_cluster->connections.values();
    // The pinned connection may no longer be in the map, for instance after its entry was
    // replaced, so it is added by hand. The map and the pin are cleared before closing starts, so
    // nothing can find a connection on its way down.
    if (m_cluster->pin && m_cluster->pin->connection &&
        !closing.contains(m_cluster->pin->connection)) {
        closing.append(m_cluster->pin->connection);
    }
    m_cluster->connections.clear();
    m_cluster->pin.reset();
    for (const auto& node : closing) {
        node->close();
    }
}

// ---- Runs on nodes ----

QList<RedisValue> RedisConnection::delegatedExchange(int64_t run, const QString& address,
                                                     const std::shared_ptr<RedisConnection>& node,
                                                     const QList<RedisCommand>& commands) {
    // The token tells this delegation from others of the same run, since a batch has one for each
    // node at the same time. Removing by run id would take those away too.
    const int64_t token = nextID();
    {
        std::lock_guard guard(m_delegatedLock);
        m_delegated.append(Delegation{token, run, node});
    }
    auto remove = [this, token] {
        std::lock_guard guard(m_delegatedLock);
        m_delegated.removeIf([token](const Delegation& d) { return d.token == token; });
    };
    // Checked after registering, not before. A cancel that comes earlier is seen here, and one
    // that comes later finds the delegation in the list; with the order reversed, one falling
    // between the two steps would miss both.
    if (m_control.isStopped(run)) {
        remove();
        throw cancelled();
    }
    try {
        // Blocks the root's queue until the node has answered. The delegation is removed on both
        // ways out, so the list doesn't keep a finished run or its connection.
        QList<RedisValue> replies = node->startDelegated(commands, run).result();
        remove();
        return replies;
    } catch (...) {
        remove();
        std::rethrow_exception(nodeFailure(address, std::current_exception()));
    }
}

QList<RedisValue> RedisConnection::runOnOwnLink(const QList<RedisCommand>& commands, int64_t run) {
    auto [activity, killWord] = classifyActivity(commands);
    QList<RedisValue> replies = exchange(activity, killWord, run, commands);
    m_lastHeard = std::chrono::steady_clock::now();
    // An exchange can leave the link in need of a new sign-in. It is done before returning, so the
    // next command doesn't meet a link without one, and the flag is cleared first so it isn't
    // repeated.
    if (m_needsSignIn) {
        m_needsSignIn = false;
        signIn();
    }
    return replies;
}

QList<RedisValue> RedisConnection::runOnNode(const QList<RedisCommand>& commands,
                                             const std::optional<QString>& address, int64_t run,
                                             bool asking) {
    QList<RedisCommand> list = commands;
    // ASKING holds for the next command on the same connection only, so it has to go out in the
    // same list, directly before it. Sent separately, another command could use it up.
    if (asking) {
        list.prepend(RedisCommand({arg("ASKING")}));
    }
    QList<RedisValue> replies;
    // No address means the own link, and so does the address of the node this link reached. A
    // second connection to that node would be a separate session.
    const bool own = !address || (m_cluster && m_cluster->reachedAddress &&
                                  *address == *m_cluster->reachedAddress);
    if (own) {
        replies = runOnOwnLink(list, run);
    } else {
        replies = delegatedExchange(run, *address, nodeConnection(*address), list);
    }
    // Drops the reply to ASKING, so that replies[i] belongs to commands[i] again.
    if (asking && !replies.isEmpty()) {
        replies.removeFirst();
    }
    return replies;
}

void RedisConnection::waitBeforeRetry(std::chrono::milliseconds delay, int64_t run) {
    const auto until = Clock::now() + delay;
    while (Clock::now() < until) {
        if (m_control.isStopped(run)) {
            throw cancelled();
        }
        // Sleeps in steps of up to 10 ms, so a stop is noticed about that fast. The extra
        // millisecond makes up for the cast rounding down: with 0.4 ms left the cast gives 0, and
        // without it the loop would spin until the time is up.
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
            std::chrono::milliseconds(10),
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()) +
                std::chrono::milliseconds(1)));
    }
    // Catches a stop during the last step, and one that was there before a zero delay, so the
    // command isn't sent again after a cancel.
    if (m_control.isStopped(run)) {
        throw cancelled();
    }
}

// Picks where a walk starts. An address given by the caller wins, otherwise a command with keys
// goes to the slot's owner. A target left empty, for a keyless command or a slot without a known
// owner, means the own link.
RedisConnection::RedirectWalk RedisConnection::startWalk(int64_t slot, bool keyless,
                                                         std::optional<QString> address,
                                                         int64_t run) const {
    RedirectWalk walk;
    walk.slot = slot;
    walk.keyless = keyless;
    walk.run = run;
    walk.target = std::move(address);
    if (!walk.target && !keyless && m_cluster) {
        walk.target = m_cluster->ownerAddress(slot);
    }
    return walk;
}

void RedisConnection::chooseAgain(RedirectWalk& walk) const {
    // Keyless commands are walked with slot -1, which the range test keeps away from the owner
    // lookup.
    if (!walk.keyless && m_cluster && walk.slot >= 0 && walk.slot < RedisHashSlot::count) {
        if (auto owner = m_cluster->ownerAddress(walk.slot)) {
            walk.target = owner;
            return;
        }
    }
    // Without an owner any primary will do. The reached node is preferred if it is one, since its
    // link is already open. A walk without a target stays on the own link.
    if (walk.target && m_cluster) {
        const QStringList primaries = m_cluster->primaryAddresses();
        if (m_cluster->reachedAddress && primaries.contains(*m_cluster->reachedAddress)) {
            walk.target = m_cluster->reachedAddress;
        } else if (!primaries.isEmpty()) {
            walk.target = primaries.first();
        }
    }
}

bool RedisConnection::walkOnAfterFailure(RedirectWalk& walk, std::exception_ptr failure) {
    // A node that died (its replica taking over) breaks the connection to it: a read goes
    // to the node the layout names now, read from another node when this connection's
    // own was the one that died. A write's outcome is unknown then, and it is not repeated.
    const bool brokenRead = walk.repeatable && isBrokenConnection(failure);
    if (!(isUnreachableNode(failure) || brokenRead) || walk.retries >= maxRetries) {
        return false;
    }
    waitBeforeRetry(walk.delay, walk.run);
    walk.delay *= 2;
    // The layout is read before the next target is chosen, because the old one would name the
    // broken node again. The refresh also reconnects the own link if that was what broke.
    refreshTopology(true);
    chooseAgain(walk);
    ++walk.retries;
    return true;
}

// Decides what a reply means for the walk. A value is final and goes to the caller; no value means
// the walk has been updated with a new target, asking flag or delay, and the command has to be
// sent again.
std::optional<RedisValue> RedisConnection::settleReply(RedirectWalk& walk, const RedisValue& reply,
                                                       bool first, QList<PGNotice>& notices) {
    if (!reply.isError()) {
        return reply;
    }
    const std::optional<RedisRedirect> redirect = RedisRedirect::fromMessage(reply.textPayload());
    if (redirect && (first || walk.redirects <= maxRedirects - 1)) {
        // A redirect without a host is read relative to the node that answered, so the walk's
        // target is passed along, or the reached address when the own link answered.
        QString next = ClusterRouting::redirectTarget(
            redirect->host, redirect->port,
            walk.target ? walk.target : (m_cluster ? m_cluster->reachedAddress : std::nullopt),
            m_cluster ? &*m_cluster : nullptr, seedHost());
        const QString nextHost = parseHostPort(next).first;
        // A lambda and not a stored result, because it is asked twice: the refresh below can add
        // the address to the layout and change the answer.
        auto allowed = [&] {
            return (m_cluster && m_cluster->knowsAddress(next)) ||
                   nextHost.compare(seedHost(), Qt::CaseInsensitive) == 0 ||
                   nextHost.compare(m_config.host, Qt::CaseInsensitive) == 0;
        };
        if (!allowed()) {
            // A new node may have joined: read the layout once before refusing.
            refreshTopology(true);
        }
        if (!allowed()) {
            return RedisValue::error(
                redis::errorCodeAndMessage(reply.textPayload()).first +
                QStringLiteral(" The cluster redirected this to ") + next +
                QStringLiteral(", which its layout doesn’t list; Velto sends no sign-in "
                               "there."));
        }
        // MOVED means the slot has a new owner for good, so later commands go there directly. ASK
        // covers this one command while a slot is migrating, and recording it would send the
        // slot's other keys to the wrong node.
        if (redirect->kind == RedisRedirect::Kind::moved && m_cluster) {
            m_cluster->assignSlot(redirect->slot, next);
        }
        notices.append(RedisRedirect::notice(redirect->kind, redirect->slot, next));
        walk.asking = redirect->kind == RedisRedirect::Kind::ask;
        ++walk.redirects;
        walk.target = next;
        return std::nullopt;
    }
    const QString code = redis::errorCodeAndMessage(reply.textPayload()).first;
    if (!redirect && RedisClusterCommands::retryableErrorCodes().contains(code) &&
        walk.retries < maxRetries) {
        waitBeforeRetry(walk.delay, walk.run);
        walk.delay *= 2;
        // TRYAGAIN comes while a slot is moving and a command's keys are spread over both nodes.
        // Waiting helps there and a new layout would not, so the read is skipped for it.
        if (code != QStringLiteral("TRYAGAIN")) {
            refreshTopology(true);
        }
        chooseAgain(walk);
        // The walk starts over at the chosen node without ASKING. If the slot is still migrating,
        // that node answers with ASK again and the flag is set anew.
        walk.asking = false;
        ++walk.retries;
        return std::nullopt;
    }
    // Reached by ordinary errors and by redirects or retryable codes whose budget is used up. The
    // flag tells the message whether the command had been retried.
    return RedisRedirect::failureMessage(reply, walk.retries > 0);
}

RedisValue RedisConnection::runFollowingRedirects(const RedisCommand& command, int64_t slot,
                                                  bool keyless, std::optional<QString> address,
                                                  int64_t run, QList<PGNotice>& notices,
                                                  std::optional<RedisValue> firstReply) {
    RedirectWalk walk = startWalk(slot, keyless, std::move(address), run);
    walk.repeatable = isRepeatableRead(command, m_commands.get());
    // A batch has already sent the command and hands over the reply it got. Settling that reply
    // first avoids sending the command to the same node a second time. If it is final, nothing is
    // sent here at all.
    if (firstReply) {
        if (firstReply->isError() && RedisRedirect::fromMessage(firstReply->textPayload())) {
            walk.redirects = 1;
        }
        if (auto done = settleReply(walk, *firstReply, true, notices)) {
            return *done;
        }
    }
    for (;;) {
        RedisValue reply;
        try {
            reply = runOnNode({command}, walk.target, run, walk.asking).value(0);
        } catch (...) {
            // The wait, the new layout and the new target all happen inside this call. When it
            // returns false the original exception goes on unchanged.
            if (walkOnAfterFailure(walk, std::current_exception())) {
                continue;
            }
            throw;
        }
        if (auto done = settleReply(walk, reply, false, notices)) {
            return *done;
        }
    }
}

// ---- Batches ----

ClusterRoute RedisConnection::routeCommand(const RedisCommand& command) {
    // The router gets two callbacks: one looks up what is known about a command, the other asks
    // the server on the own link. Routing can therefore cost a round trip and can throw what that
    // throws.
    return ClusterRouting::route(
        command, [this](const RedisCommand& c) { return info(c); },
        [this](const QList<RedisArgument>& arguments) { return roundTrip({arguments}).value(0); });
}

QList<RedisValue> RedisConnection::runClusterBatch(const QList<RedisCommand>& commands,
                                                   int64_t run) {
    refreshTopology(false);
    QList<RedisValue> results;
    QList<RedisCommand> pending;
    QList<PGNotice> notices; // not reported by batches
    // Results are appended in command order, so the collected commands have to run before one that
    // breaks the batch. Otherwise both the results and the effects would change places.
    auto flush = [&] {
        if (!pending.isEmpty()) {
            results.append(runPipelined(pending, run, notices));
            pending.clear();
        }
    };
    for (const RedisCommand& command : commands) {
        // For GET a, SET b, MULTI, SET c, EXEC, GET d the first two go out together, MULTI to EXEC
        // run one at a time because m_multi is set in between, and GET d starts a new group.
        const bool breaks = m_multi ||
                            RedisClusterCommands::transactionCommands().contains(command.name) ||
                            command.name == QStringLiteral("reset");
        if (!breaks) {
            pending.append(command);
            continue;
        }
        flush();
        // RESET concerns the root's own session, so the pinned transaction is settled first and
        // the command goes to the own link without being routed by slot.
        if (command.name == QStringLiteral("reset")) {
            settlePin();
            results.append(runOnOwnLink({command}, run).value(0));
        } else {
            results.append(runClusterCommand(command, run));
        }
    }
    flush();
    return results;
}

QList<RedisValue> RedisConnection::runPipelined(const QList<RedisCommand>& commands, int64_t run,
                                                QList<PGNotice>& notices) {
    QList<RedisValue> results(commands.size());
    QList<std::pair<qsizetype, ClusterRoute>> pending;
    for (qsizetype i = 0; i < commands.size(); ++i) {
        ClusterRoute route{ClusterRoute::Reached{}};
        try {
            route = routeCommand(commands[i]);
        } catch (const PGError& e) {
            // Keys in different slots are a mistake in one command, so it becomes that command's
            // error reply and the rest of the batch still runs. Any other routing error ends the
            // batch.
            if (e.sqlState == QStringLiteral("CROSSSLOT")) {
                results[i] = RedisValue::error(QStringLiteral("CROSSSLOT ") + e.message);
                continue;
            }
            throw;
        }
        // These routes can wait and be grouped by node. Commands in one group are not ordered
        // against another node's, which is what lets the groups run in parallel.
        if (std::holds_alternative<ClusterRoute::Slot>(route.value) ||
            std::holds_alternative<ClusterRoute::Split>(route.value) ||
            std::holds_alternative<ClusterRoute::AnyPrimary>(route.value)) {
            pending.append({i, route});
            continue;
        }
        // Any other route is a barrier: what was collected is sent and answered before this
        // command runs, so it sees the effects of the commands before it.
        sendPieces(pending, commands, results, run, notices);
        pending.clear();
        if (std::holds_alternative<ClusterRoute::Reached>(route.value)) {
            results[i] = runOnOwnLink({commands[i]}, run).value(0);
        } else {
            results[i] = runByRoute(commands[i], route, run, notices).reply;
        }
    }
    sendPieces(pending, commands, results, run, notices);
    return results;
}

void RedisConnection::sendPieces(const QList<std::pair<qsizetype, ClusterRoute>>& pending,
                                 const QList<RedisCommand>& commands, QList<RedisValue>& results,
                                 int64_t run, QList<PGNotice>& notices) {
    if (pending.isEmpty()) {
        return;
    }
    // Groups by node address; the empty text stands for the own link.
    QList<QString> order;
    QHash<QString, QList<Piece>> groups;
    QHash<qsizetype, RedisSplit> splits;
    auto groupOf = [&](std::optional<QString> owner) {
        QString key = owner.value_or(QString());
        // The reached node's address and a missing owner both become the empty key, so their
        // commands share one pipeline on the own link and no second connection is opened to that
        // node.
        if (m_cluster && m_cluster->reachedAddress && key == *m_cluster->reachedAddress) {
            key.clear();
        }
        if (!groups.contains(key)) {
            order.append(key);
            groups.insert(key, {});
        }
        return key;
    };
    for (const auto& [index, route] : pending) {
        // A command with one slot adds one piece, a split command one for each part, and a keyless
        // command one without a slot. The pieces of a split share its index, so an MGET over two
        // nodes gives two pieces that lead back to one result.
        if (const auto* s = std::get_if<ClusterRoute::Slot>(&route.value)) {
            const auto owner = m_cluster ? m_cluster->ownerAddress(s->slot) : std::nullopt;
            groups[groupOf(owner)].append(Piece{index, commands[index], s->slot});
        } else if (const auto* split = std::get_if<ClusterRoute::Split>(&route.value)) {
            splits.insert(index, split->split);
            for (const RedisSplit::Part& part : split->split.parts) {
                const auto owner = m_cluster ? m_cluster->ownerAddress(part.slot) : std::nullopt;
                groups[groupOf(owner)].append(Piece{index, part.command, part.slot});
            }
        } else {
            const auto owner = m_cluster ? ClusterRouting::anyPrimaryAddress(*m_cluster)
                                         : std::optional<QString>();
            groups[groupOf(owner)].append(Piece{index, commands[index], std::nullopt});
        }
    }
    if (groups.contains(QString())) {
        std::stable_sort(groups[QString()].begin(), groups[QString()].end(),
                         [](const Piece& a, const Piece& b) { return a.index < b.index; });
    }
    QStringList nodeAddresses;
    for (const QString& key : order) {
        if (!key.isEmpty()) {
            nodeAddresses << key;
        }
    }
    // All connections are opened before any group is sent. A node that can't be opened appears as
    // an error in its outcome and doesn't keep the other groups from starting.
    const QHash<QString, NodeOutcome> connections = nodeAddresses.isEmpty()
                                                        ? QHash<QString, NodeOutcome>()
                                                        : ensureNodeConnections(nodeAddresses);

    struct Outcome {
        QString address;
        QList<Piece> pieces;
        QList<RedisValue> replies;
        std::exception_ptr failure;
    };
    QList<Outcome> outcomes;
    struct Running {
        QString address;
        int64_t token;
        QFuture<QList<RedisValue>> future;
    };
    QList<Running> running;
    auto commandsOf = [](const QList<Piece>& pieces) {
        QList<RedisCommand> list;
        for (const Piece& p : pieces) {
            list.append(p.command);
        }
        return list;
    };
    // Every node group starts at once, each on its own node connection's queue.
    for (const QString& address : nodeAddresses) {
        const NodeOutcome opened = connections.value(address);
        if (!opened.connection) {
            outcomes.append(
                Outcome{address,
                        groups.value(address),
                        {},
                        std::make_exception_ptr(ClusterNodeFailure(
                            opened.error ? opened.error : std::make_exception_ptr(notConnected()),
                            address))});
            continue;
        }
        // Once the run is stopped no further group is started. Its commands get a cancelled
        // outcome, while the groups already running are still waited for below.
        if (m_control.isStopped(run)) {
            outcomes.append(
                Outcome{address, groups.value(address), {}, std::make_exception_ptr(cancelled())});
            continue;
        }
        const int64_t token = nextID();
        {
            std::lock_guard guard(m_delegatedLock);
            m_delegated.append(Delegation{token, run, opened.connection});
        }
        running.append(
            Running{address, token,
                    opened.connection->startDelegated(commandsOf(groups.value(address)), run)});
    }
    // The own link's group runs here meanwhile.
    if (groups.contains(QString())) {
        Outcome own{QString(), groups.value(QString()), {}, nullptr};
        try {
            own.replies = runOnOwnLink(commandsOf(own.pieces), run);
        } catch (...) {
            own.failure = std::current_exception();
        }
        outcomes.append(own);
    }
    // Waits for each started group even when an earlier one failed, so no delegation stays in the
    // list and the replies of nodes that did answer aren't lost.
    for (Running& r : running) {
        Outcome outcome{r.address, groups.value(r.address), {}, nullptr};
        try {
            outcome.replies = r.future.result();
        } catch (...) {
            outcome.failure = nodeFailure(r.address, std::current_exception());
        }
        {
            std::lock_guard guard(m_delegatedLock);
            const int64_t token = r.token;
            m_delegated.removeIf([token](const Delegation& d) { return d.token == token; });
        }
        outcomes.append(outcome);
    }

    // When every group failed nothing ran anywhere: the batch fails with the first
    // failure. Otherwise a failed group's commands get error replies in their places,
    // so the writes that other nodes made are still reported.
    const bool anyRan =
        std::any_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return !o.failure; });
    QHash<qsizetype, QList<std::pair<qsizetype, RedisValue>>> partReplies;
    for (const Outcome& outcome : outcomes) {
        bool unanswered = false;
        if (outcome.failure) {
            // Reads the layout again and sends this group's commands one by one to whoever owns
            // their slots now, so a failover in the middle of a batch doesn't fail them.
            if (isUnreachableNode(outcome.failure)) {
                refreshTopology(true);
                // Even with no group answered, a batch with split commands doesn't throw here:
                // each part gets an error reply and the merge further down makes one reply of
                // them.
                unanswered = true;
            } else if (!anyRan && splits.isEmpty()) {
                std::rethrow_exception(outcome.failure);
            }
        }
        for (qsizetype i = 0; i < outcome.pieces.size(); ++i) {
            const Piece& piece = outcome.pieces[i];
            RedisValue reply;
            if (unanswered) {
                // Passing no address makes the walk look up the owner in the layout just read. A
                // piece without a slot goes in as -1 and keyless.
                reply = runFollowingRedirects(piece.command, piece.slot.value_or(-1),
                                              !piece.slot.has_value(), std::nullopt, run, notices,
                                              std::nullopt);
            } else if (outcome.failure) {
                reply = RedisValue::error(QStringLiteral("ERR ") + failureText(outcome.failure));
            } else {
                reply = outcome.replies.value(i);
                if (reply.isError()) {
                    const QString text = reply.textPayload();
                    // Only redirects and retryable codes are followed up. Any other error, a wrong
                    // type for instance, is the command's real answer and stays. The walk gets
                    // this reply and its node's address, so it goes on from there.
                    if (RedisRedirect::fromMessage(text) ||
                        RedisClusterCommands::retryableErrorCodes().contains(
                            redis::errorCodeAndMessage(text).first)) {
                        reply = runFollowingRedirects(
                            piece.command, piece.slot.value_or(-1), !piece.slot.has_value(),
                            outcome.address.isEmpty() ? std::optional<QString>()
                                                      : std::optional<QString>(outcome.address),
                            run, notices, reply);
                    }
                }
            }
            if (splits.contains(piece.index)) {
                const RedisSplit& split = splits[piece.index];
                // A piece knows its command's index but not its part number, so the part is found
                // again by comparing commands. The number is needed for sorting below.
                qsizetype part = 0;
                while (part < split.parts.size() && !(split.parts[part].command == piece.command)) {
                    ++part;
                }
                partReplies[piece.index].append({part, reply});
            } else {
                results[piece.index] = reply;
            }
        }
    }
    for (auto it = splits.begin(); it != splits.end(); ++it) {
        QList<std::pair<qsizetype, RedisValue>> held = partReplies.value(it.key());
        // Replies come in by node, with the own link's ahead of the delegated ones, so part 1 may
        // be held before part 0. Sorting puts them back in the order of the parts, as the merge
        // matches them by position.
        std::stable_sort(held.begin(), held.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        QList<RedisValue> replies;
        for (const auto& entry : held) {
            replies.append(entry.second);
        }
        results[it.key()] = RedisSplit::combineReplies(replies, it->merge, it->parts, it->writes);
    }
}

// ---- Statements ----

namespace {

// The statement's stream as the reader of a routed command's reply sees it: the redirect
// notices gathered on the way go out before the reply's first event; the root's run
// finishes the stream itself.
class RoutedSink : public QueryEventSink {
public:
    RoutedSink(QueryEventSink& target, QList<PGNotice>& notices)
        : m_target(&target), m_notices(&notices) {}
    void yield(QueryEvent event) override {
        // exchange empties the list, so each notice goes out once. What is still in it after a run
        // that streamed nothing is sent by runClusterStatementCommand.
        for (const PGNotice& n : std::exchange(*m_notices, {})) {
            m_target->yield(QueryEvent::notice(n));
        }
        // Set before the event is passed on, so even an event whose delivery fails counts as
        // shown. It is atomic because a node's queue writes it and the root's queue reads it.
        m_yielded.store(true);
        m_target->yield(std::move(event));
    }
    QCoro::Task<void> waitForRoom() override { co_await m_target->waitForRoom(); }
    void finish() override {}
    void fail(std::exception_ptr) override {}
    /// Whether the reply has shown anything: then it ran, and is never sent again.
    bool yielded() const { return m_yielded.load(); }

private:
    // Plain pointers into the statement that is running on the root. They hold because the root
    // waits for the node's reply before it leaves the function that owns them.
    QueryEventSink* m_target;
    QList<PGNotice>* m_notices;
    std::atomic<bool> m_yielded{false};
};

} // namespace

QFuture<std::optional<RedisValue>>
RedisConnection::statementReplyForRoot(RedisCommand command, bool asking, int batchSize,
                                       int64_t run, std::shared_ptr<QueryEventSink> sink,
                                       std::function<bool()> rootStopped) {
    auto self = std::static_pointer_cast<RedisConnection>(shared_from_this());
    return onQueueTask<std::optional<RedisValue>>(
        [self, command, asking, batchSize, run, sink, rootStopped]() mutable {
            // The work is in a static coroutine that takes everything by value, because a lambda's
            // captures die with the lambda while the coroutine may still be suspended. takeTurn is
            // called here on the node's queue and waited for inside.
            return nodeStatementTask(self, self->takeTurn(nullptr), std::move(command), asking,
                                     batchSize, run, std::move(sink), std::move(rootStopped));
        });
}

QCoro::Task<std::optional<RedisValue>>
RedisConnection::nodeStatementTask(std::shared_ptr<RedisConnection> self,
                                   QCoro::Task<Turn> turnTaken, RedisCommand command, bool asking,
                                   int batchSize, int64_t run, std::shared_ptr<QueryEventSink> sink,
                                   std::function<bool()> rootStopped) {
    // Held to the end of the coroutine, so no other run uses this link while the reply is still
    // arriving, even when the coroutine is suspended waiting for room.
    Turn turn = co_await std::move(turnTaken);
    // Marks the node as working for the root's run id, and the callback lets it see that the root
    // was stopped. Both are taken back on success and failure alike, which is why the exception is
    // stored and rethrown afterwards.
    self->m_operating.store(run);
    self->m_rootStopped = std::move(rootStopped);
    std::optional<RedisValue> reply;
    std::exception_ptr failure;
    try {
        // The root checked it already, read-only guard included.
        self->checkCommand(command, true, false);
        reply = co_await self->sendStatementCommand(command, asking, batchSize, run, *sink);
    } catch (...) {
        failure = self->handleRunError(std::current_exception());
    }
    self->m_rootStopped = nullptr;
    int64_t expected = run;
    // Clears the mark only if it still carries this run's id, so a value put there by someone else
    // in the meantime is left alone.
    self->m_operating.compare_exchange_strong(expected, 0);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return reply;
}

// The streaming counterpart of runFollowingRedirects. No value means the reply has already gone
// out through the sink; a value is a reply the caller still has to show or throw. Only a reply
// that comes back whole can be settled and redirected.
QCoro::Task<std::optional<RedisValue>> RedisConnection::streamFollowingRedirects(
    const RedisCommand& command, int64_t slot, bool keyless, std::optional<QString> address,
    int64_t run, QList<PGNotice>& notices, int batchSize, QueryEventSink& sink) {
    RedirectWalk walk = startWalk(slot, keyless, std::move(address), run);
    walk.repeatable = isRepeatableRead(command, m_commands.get());
    // One wrapper serves all attempts, so yielded() remembers an event from any of them. It is
    // shared because a node's task holds it too.
    auto routed = std::make_shared<RoutedSink>(sink, notices);
    for (;;) {
        std::optional<RedisValue> reply;
        std::exception_ptr failure;
        try {
            const bool own = !walk.target || (m_cluster && m_cluster->reachedAddress &&
                                              *walk.target == *m_cluster->reachedAddress);
            if (own) {
                reply =
                    co_await sendStatementCommand(command, walk.asking, batchSize, run, *routed);
            } else {
                const QString target = *walk.target;
                const std::shared_ptr<RedisConnection> node = nodeConnection(target);
                const int64_t token = registerDelegation(run, node);
                // The same order as in delegatedExchange: register first, then look for a stop, so
                // a cancel can't slip in between.
                if (m_control.isStopped(run)) {
                    dropDelegation(token);
                    throw cancelled();
                }
                try {
                    // Blocks this queue as every delegation does; the node waits for room
                    // on its own queue, and a stop reaches it as this run's delegation.
                    reply = node->statementReplyForRoot(command, walk.asking, batchSize, run,
                                                        routed, [this] { return stopped(); })
                                .result();
                } catch (...) {
                    dropDelegation(token);
                    std::rethrow_exception(nodeFailure(target, std::current_exception()));
                }
                dropDelegation(token);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Once the reply showed anything the command ran: it is never sent again.
            if (!routed->yielded() && walkOnAfterFailure(walk, failure)) {
                continue;
            }
            std::rethrow_exception(failure);
        }
        // The rows were streamed on the way, so there is nothing left to settle, and any notices
        // went out ahead of the first event.
        if (!reply) {
            co_return std::nullopt;
        }
        if (auto done = settleReply(walk, *reply, false, notices)) {
            co_return done;
        }
    }
}

QCoro::Task<bool> RedisConnection::runClusterStatementCommand(const RedisCommand& command,
                                                              int batchSize, int64_t run,
                                                              QueryEventSink& sink) {
    // False tells the caller to run the command itself as on a standalone server. True means the
    // command is done here, whether its events were sent or it was stopped.
    if (!m_cluster || m_role != Role::root) {
        co_return false;
    }
    refreshTopology(false);
    // Asked again because the refresh may have reconnected, and the code below uses m_cluster
    // without further checks.
    if (!m_cluster) {
        co_return false;
    }
    if (command.name == u"reset") {
        settlePin();
    }
    if (m_multi || RedisClusterCommands::transactionCommands().contains(command.name)) {
        // The queued commands are copied before the call, since running EXEC ends the transaction.
        // They are needed afterwards to shape each inner reply by the command it belongs to.
        const QList<QList<RedisArgument>> queued =
            m_multi ? m_multi->queued : QList<QList<RedisArgument>>();
        const RedisValue reply = runClusterCommand(command, run);
        if (reply.isError()) {
            throw replyError(reply.textPayload());
        }
        // After a stop the events are held back, but the command did run, so the result is still
        // true.
        if (!stopped()) {
            co_await yieldEvents(
                RedisShape::shapeReply(reply, RedisShape::forCommand(command), command, queued),
                batchSize, sink);
        }
        co_return true;
    }
    const ClusterRoute route = routeCommand(command);
    auto say = [&sink](const QString& message) {
        sink.yield(QueryEvent::notice(
            PGNotice{QStringLiteral("NOTICE"), message, std::nullopt, std::nullopt, std::nullopt}));
    };
    QList<PGNotice> notices;
    RedisValue reply;
    // Single-node runs show their redirect notices even when the command then fails;
    // runs over several nodes show theirs only with a reply.
    bool noticesFirst = false;
    // A command for one node streams its reply from there as a standalone server's does.
    if (const auto* s = std::get_if<ClusterRoute::Slot>(&route.value)) {
        noticesFirst = true;
        std::optional<RedisValue> got = co_await streamFollowingRedirects(
            command, s->slot, false, std::nullopt, run, notices, batchSize, sink);
        if (!got) {
            co_return true;
        }
        reply = std::move(*got);
    } else if (std::holds_alternative<ClusterRoute::AnyPrimary>(route.value)) {
        // Without an address the walk uses the own link, and the notice naming a primary is left
        // out.
        const std::optional<QString> address = ClusterRouting::anyPrimaryAddress(*m_cluster);
        if (address) {
            say(QStringLiteral("Ran on ") + *address +
                QStringLiteral(": without keys, it runs on one primary."));
        }
        noticesFirst = true;
        std::optional<RedisValue> got = co_await streamFollowingRedirects(
            command, -1, true, address, run, notices, batchSize, sink);
        if (!got) {
            co_return true;
        }
        reply = std::move(*got);
    } else if (std::holds_alternative<ClusterRoute::Reached>(route.value)) {
        // The answer describes one node and not the cluster, so the user is told which one before
        // the rows arrive.
        if (command.dependsOnNode() && m_cluster->reachedAddress) {
            say(QStringLiteral("From ") + *m_cluster->reachedAddress +
                QStringLiteral(", the node this connection reached."));
        }
        co_return false; // the node this connection reached answers it, streamed
    } else {
        const RouteReply routed = runByRoute(command, route, run, notices);
        // A command that ran on several nodes with separate answers comes back as one table over
        // the nodes. It is complete, so the error handling for a single reply below doesn't apply.
        if (routed.nodes) {
            if (!stopped()) {
                co_await yieldEvents(RedisShape::makeResult(*routed.nodes, command), batchSize,
                                     sink);
            }
            co_return true;
        }
        reply = routed.reply;
    }
    // Notices a streamed reply had already passed on were taken out of the list, so none appears
    // twice. For a command spread over nodes that ended in an error they are dropped, and the
    // error stands alone.
    if (noticesFirst || !reply.isError()) {
        for (const PGNotice& n : notices) {
            sink.yield(QueryEvent::notice(n));
        }
    }
    // Thrown after the notices are out, so a user can see that the command was redirected before
    // it failed.
    if (reply.isError()) {
        throw replyError(reply.textPayload());
    }
    if (stopped()) {
        co_return true;
    }
    co_await yieldEvents(
        RedisShape::shapeReply(reply, RedisShape::forCommand(command), command, {}), batchSize,
        sink);
    co_return true;
}

} // namespace velto
