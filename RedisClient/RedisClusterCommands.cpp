// Cluster commands that run on more than one node: a command on every node with the
// unreachable ones skipped, RANDOMKEY over the primaries, the cluster-wide SCAN with its
// composite cursor, the run of a command by its route with merged replies, and the key
// listing over every primary. Runs on the root connection's queue; node work runs on
// the node connections' queues, registered as delegations of the root run so that a
// cancel of the root run reaches it.
//
// Hazards:
// - The root's own part of a fan-out runs while the node parts are in flight; the call
//   waits for every node before it fails, so no delegation outlives it.
// - A node's failure never fails a fan-out: it becomes that node's error reply. Only the
//   root connection's own failure does, and a fan-out with a time limit (the monitors')
//   asks its own node through a node connection too, so nothing of it waits on the root's
//   own link.

#include "RedisClient/RedisConnection.h"

#include "RedisClient/RedisLink.h"
#include "RedisClient/cluster/RedisHashSlot.h"
#include "RedisClient/cluster/RedisRedirect.h"
#include "RedisClient/protocol/RedisErrors.h"

#include "ClientCore/IdCounter.h"

#include <QRandomGenerator>
#include <QThread>

#include <algorithm>

namespace velto {

namespace {

using Clock = ClusterState::Clock;

RedisArgument word(const char* text) {
    return RedisArgument(QByteArray(text));
}

QString describe(std::exception_ptr error) {
    try {
        // Rethrowing is how the type behind an exception_ptr is found. A redirect is put into
        // words from its kind and slot, for example "MOVED 3999"; whatever matches neither of the
        // first two handlers gets its message from PGError::from.
        std::rethrow_exception(error);
    } catch (const ClusterNodeFailure& f) {
        return f.message();
    } catch (const RedisRedirect& r) {
        return (r.kind == RedisRedirect::Kind::moved ? QStringLiteral("MOVED ")
                                                     : QStringLiteral("ASK ")) +
               QString::number(r.slot);
    } catch (...) {
        return PGError::from(error).message;
    }
}

// The error reply in a node's place when its run failed: a server error keeps its own
// line (code and message); anything else is "ERR " and the message.
RedisValue nodeFailureReply(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ClusterNodeFailure& f) {
        if (f.error) {
            // The wrapper is opened until the underlying error is reached, so a server error
            // inside it still keeps its own code. The wrapper's message is used only when it holds
            // no inner error.
            return nodeFailureReply(f.error);
        }
        return RedisValue::error(QStringLiteral("ERR ") + f.message());
    } catch (const PGError& e) {
        if (e.kind == PGError::Kind::server) {
            // With the state WRONGTYPE the line becomes "WRONGTYPE " and the message, the shape of
            // a Redis error line. Without a state, ERR takes the code's place.
            return RedisValue::error(e.sqlState.value_or(QStringLiteral("ERR")) + u' ' + e.message);
        }
        return RedisValue::error(QStringLiteral("ERR ") + e.message);
    } catch (...) {
        return RedisValue::error(QStringLiteral("ERR ") + describe(std::current_exception()));
    }
}

RedisCommand scanCommand(const QByteArray& cursor, const std::optional<QString>& pattern,
                         const std::optional<QString>& type) {
    // COUNT is a hint to the server about the work of one call, not a limit: a page can hold more
    // or fewer than 1000 keys, or none at all while the cursor still isn't 0. MATCH and TYPE are
    // left out entirely when not given.
    QList<RedisArgument> args{word("SCAN"), RedisArgument(cursor)};
    if (pattern) {
        args << word("MATCH") << RedisArgument::fromText(*pattern);
    }
    args << word("COUNT") << word("1000");
    if (type) {
        args << word("TYPE") << RedisArgument::fromText(*type);
    }
    return RedisCommand(args);
}

// The cursor of a SCAN reply: text of a text-like first element; nothing otherwise.
std::optional<QString> scanCursor(const RedisValue& element) {
    switch (element.kind()) {
    case RedisValue::Kind::simple:
    case RedisValue::Kind::error:
    case RedisValue::Kind::bigNumber:
    case RedisValue::Kind::verbatim:
        return element.textPayload();
    case RedisValue::Kind::bulk:
        if (redis::isValidUtf8(element.bulkPayload())) {
            return QString::fromUtf8(element.bulkPayload());
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

void appendScanKeys(const RedisValue& keys, QList<RedisArgument>& into) {
    const auto elements = keys.elements();
    if (!elements) {
        return;
    }
    for (const RedisValue& k : *elements) {
        switch (k.kind()) {
        case RedisValue::Kind::bulk:
            // A bulk key is kept as raw bytes, so a key that isn't valid UTF-8 can still be named
            // exactly in a later command. Elements of kinds not listed here are passed over
            // without an error.
            into.append(RedisArgument(k.bulkPayload()));
            break;
        case RedisValue::Kind::simple:
        case RedisValue::Kind::bigNumber:
        case RedisValue::Kind::verbatim:
            into.append(RedisArgument(k.textPayload().toUtf8()));
            break;
        default:
            break;
        }
    }
}

PGError scanUnreadable() {
    return PGError(PGError::Kind::internal,
                   QStringLiteral("The server’s reply to SCAN couldn’t be read."));
}

} // namespace

// ---- Delegations ----

int64_t RedisConnection::registerDelegation(int64_t run,
                                            const std::shared_ptr<RedisConnection>& node) {
    // One run can have many delegations at the same time, so each gets a token of its own and is
    // dropped by that token, not by the run's number.
    const int64_t token = nextID();
    std::lock_guard guard(m_delegatedLock);
    m_delegated.append(Delegation{token, run, node});
    return token;
}

void RedisConnection::dropDelegation(int64_t token) {
    std::lock_guard guard(m_delegatedLock);
    // Dropping a token that is no longer in the list changes nothing.
    m_delegated.removeIf([token](const Delegation& d) { return d.token == token; });
}

// ---- Every node ----

NodeReplies RedisConnection::runOnEveryNode(const RedisCommand& command, bool replicas, int64_t run,
                                            std::optional<std::chrono::milliseconds> answerWithin) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Tested on each pass, because refreshTopology has run between the first and the second.
        if (!m_cluster) {
            return {};
        }
        QStringList targets = m_cluster->primaryAddresses();
        if (replicas) {
            QStringList others;
            for (auto it = m_cluster->nodes.constBegin(); it != m_cluster->nodes.constEnd(); ++it) {
                // A reader with a time limit (the monitors) asks every node of the layout: a
                // failed replica, or a primary whose slots went to its replica while it was
                // down, is still down, and saying nothing of it would look healthy.
                const bool healthyReplica =
                    it->role == RedisClusterTopology::Node::Role::replica && !it->isFailed();
                if ((answerWithin || healthyReplica) && !targets.contains(it.key())) {
                    others << it.key();
                }
            }
            // The nodes come from a hash, whose order isn't fixed. Sorting gives the replicas a
            // stable order, after the primaries.
            std::sort(others.begin(), others.end());
            targets += others;
        }
        // A reader with a time limit asks the node this connection reached as it asks the
        // others, within the limit: on the connection's own link a stopped node held the read
        // with no end.
        const std::optional<QString> reached =
            answerWithin ? std::nullopt : m_cluster->reachedAddress;
        const auto now = Clock::now();
        QHash<QString, RedisValue> replies;
        QStringList toOpen;
        qsizetype skipped = 0;
        for (const QString& target : targets) {
            if (reached && target == *reached) {
                continue;
            }
            // An address with no entry yields now itself, and now > now is false, so the node is
            // asked. A node put on its 30 second cool-down 10 seconds ago still has 20 to go and
            // is skipped.
            if (m_cluster->unreachable.value(target, now) > now) {
                replies.insert(target, RedisValue::error(QStringLiteral("ERR ") + target +
                                                         QStringLiteral(" didn’t answer a moment "
                                                                        "ago: Velto asks it again "
                                                                        "shortly.")));
                ++skipped;
                continue;
            }
            toOpen << target;
        }
        const QHash<QString, NodeOutcome> opened =
            toOpen.isEmpty() ? QHash<QString, NodeOutcome>() : ensureNodeConnections(toOpen);
        for (const QString& address : toOpen) {
            // An address absent from the result yields an empty outcome, which is treated below as
            // a node that isn't connected.
            const NodeOutcome outcome = opened.value(address);
            if (!outcome.connection) {
                replies.insert(
                    address, RedisValue::error(QStringLiteral("ERR ") +
                                               (outcome.error ? describe(outcome.error)
                                                              : QStringLiteral("Not connected"))));
            }
        }
        // So far replies holds the skipped nodes and those that couldn't be opened, so a size
        // above skipped means at least one failed to open. One skipped and one failed gives 2 > 1
        // and a new layout; nodes that are merely cooling down don't cause one. The command hasn't
        // been sent to any node yet, so the second attempt can't run it twice.
        if (attempt == 0 && replies.size() > skipped) {
            refreshTopology(true); // one fresh layout, then one more attempt
            continue;
        }
        struct Running {
            QString address;
            int64_t token = 0;
            std::optional<QFuture<QList<RedisValue>>> future;
        };
        QList<Running> running;
        for (const QString& address : toOpen) {
            const NodeOutcome outcome = opened.value(address);
            if (!outcome.connection) {
                continue;
            }
            Running r{address, registerDelegation(run, outcome.connection), std::nullopt};
            // The delegation is registered before this test. A cancel that came earlier is seen
            // here, and one that comes later finds the delegation in the list. With the two steps
            // swapped, a cancel between them would miss this node.
            if (m_control.isStopped(run)) {
                dropDelegation(r.token);
                replies.insert(address, RedisValue::error(QStringLiteral("ERR Cancelled")));
                continue;
            }
            // Each node is started before any is waited for, so the nodes work in parallel and the
            // total wait is near that of the slowest one.
            r.future = outcome.connection->startDelegated({command}, run);
            running.append(std::move(r));
        }
        std::exception_ptr ownFailure;
        // The reached node may be a replica, which isn't among the targets when only primaries are
        // asked; then nothing runs on the own link.
        if (reached && targets.contains(*reached)) {
            try {
                replies.insert(*reached, runOnOwnLink({command}, run).value(0));
            } catch (...) {
                // The error is held back until the loop below has collected the node futures and
                // dropped their tokens. Throwing here would leave the delegations registered.
                ownFailure = std::current_exception();
            }
        }
        const bool limited = answerWithin.has_value();
        // One deadline is shared by all the nodes. With a limit of 5 seconds and three hung nodes
        // the wait is about 5 seconds, not 15.
        const Clock::time_point deadline =
            limited ? Clock::now() + *answerWithin : Clock::time_point{};
        for (Running& r : running) {
            if (limited) {
                // Each node within the limit: one hung node must not hold every row.
                while (!r.future->isFinished() && Clock::now() < deadline) {
                    // QFuture offers no wait with a time limit, so the state is polled in short
                    // sleeps.
                    QThread::msleep(2);
                }
                // Asked again after the loop, since a node may have finished just as the deadline
                // passed; its reply is then used.
                if (!r.future->isFinished()) {
                    const auto limit =
                        std::chrono::duration_cast<std::chrono::seconds>(*answerWithin);
                    // The limit shown is in whole seconds, rounded down: 2500 ms reads as "2 s".
                    replies.insert(r.address,
                                   RedisValue::error(QStringLiteral("ERR ") + r.address +
                                                     QStringLiteral(" didn’t answer within ") +
                                                     QString::number(limit.count()) +
                                                     QStringLiteral(" s.")));
                    // Its late reply is read by its own connection; until the cool-down
                    // ends it is not asked again.
                    m_cluster->unreachable.insert(r.address,
                                                  Clock::now() + std::chrono::seconds(30));
                    dropDelegation(r.token);
                    continue;
                }
            }
            try {
                // Without a limit this call is where the wait happens. It also rethrows an
                // exception stored by the node's run, which the handler turns into that node's
                // error reply.
                replies.insert(r.address, r.future->result().value(0));
            } catch (...) {
                replies.insert(r.address, nodeFailureReply(wrapNodeFailure(
                                              r.address, std::current_exception())));
            }
            dropDelegation(r.token);
        }
        if (ownFailure) {
            std::rethrow_exception(ownFailure);
        }
        NodeReplies result;
        // The hash has lost the order of the nodes, so the result is rebuilt from targets:
        // primaries first, then the sorted replicas.
        for (const QString& target : targets) {
            if (replies.contains(target)) {
                result.append({target, replies.value(target)});
            }
        }
        return result;
    }
    return {};
}

// ---- RANDOMKEY and SCAN ----

RedisValue RedisConnection::randomKey(int64_t run) {
    QStringList targets = m_cluster ? m_cluster->primaryAddresses() : QStringList();
    // A Fisher-Yates shuffle. bounded excludes its upper end, so i + 1 lets an element stay in
    // place: with three primaries, j is drawn from 0 to 2 and then from 0 to 1. Each order is
    // equally likely.
    for (qsizetype i = targets.size() - 1; i > 0; --i) {
        const auto j = qsizetype(QRandomGenerator::system()->bounded(quint64(i + 1)));
        std::swap(targets[i], targets[j]);
    }
    for (const QString& address : targets) {
        QList<PGNotice> dropped; // RANDOMKEY shows no redirect notices
        RedisValue reply = runFollowingRedirects(RedisCommand({word("RANDOMKEY")}), -1, true,
                                                 address, run, dropped, std::nullopt);
        // RANDOMKEY answers null on an empty database, so the next primary is tried. An error
        // reply isn't null and is returned at once. Null comes back only when each primary asked
        // was empty or there was none to ask.
        if (!reply.isNull()) {
            return reply;
        }
    }
    return RedisValue::null();
}

// Runs one step of a scan over the whole cluster. The caller's cursor is taken apart into a slot
// and a node's own cursor, the step goes to that slot's owner, and the cursor in the reply is made
// composite again. The position is carried by the cursor, so nothing is stored between steps.
RedisValue RedisConnection::clusterScan(const RedisCommand& command, int64_t run) {
    QList<PGNotice> dropped; // a SCAN step shows no redirect notices
    const QList<std::pair<int64_t, QString>> primaries =
        m_cluster ? m_cluster->primaries() : QList<std::pair<int64_t, QString>>();
    // A command with fewer than two arguments has no cursor to take apart. It is sent on as it is,
    // and the server gives its own answer to it.
    if (!m_cluster || primaries.isEmpty() || command.arguments.size() < 2) {
        return runFollowingRedirects(command, -1, true, std::nullopt, run, dropped, std::nullopt);
    }
    const QString text = redis::decodeUtf8(command.arguments[1].bytes);
    const auto cursor = ClusterReplies::parseCompositeCursor(text, primaries.first().first);
    if (!cursor) {
        throw ClusterReplies::badCursorError();
    }
    QList<RedisArgument> arguments = command.arguments;
    // Only the cursor is replaced, so MATCH, COUNT, TYPE and whatever else the caller gave reach
    // the node unchanged.
    arguments[1] = RedisArgument(cursor->nodeCursor);
    const RedisCommand step(arguments);
    std::optional<QString> address = m_cluster->ownerAddress(cursor->slot);
    // A slot without a known owner is asked of the node this connection reached.
    if (!address) {
        address = m_cluster->reachedAddress;
    }
    const RedisValue reply =
        runFollowingRedirects(step, cursor->slot, false, address, run, dropped, std::nullopt);
    const auto elements = reply.elements();
    // An error reply, or one of another shape, goes back untouched. The kind is tested too,
    // because a map isn't a cursor and key list even if it yields two elements.
    if (!elements || elements->size() != 2 || reply.kind() == RedisValue::Kind::map) {
        return reply;
    }
    const std::optional<QString> next = scanCursor((*elements)[0]);
    if (!next) {
        return reply;
    }
    // A node's cursor of 0 ends the walk of that node, not of the cluster, so it must not reach
    // the caller as it is. The primaries and the owner are read afresh here, after the step has
    // run, instead of reusing the list taken at the start.
    const QString composite = ClusterReplies::nextCompositeCursor(
        cursor->slot, *next,
        m_cluster ? m_cluster->primaries() : QList<std::pair<int64_t, QString>>(),
        m_cluster ? m_cluster->ownerAddress(cursor->slot) : std::nullopt);
    return RedisValue::array({RedisValue::bulk(composite.toUtf8()), (*elements)[1]});
}

// ---- By route ----

RedisConnection::RouteReply RedisConnection::runByRoute(const RedisCommand& command,
                                                        const ClusterRoute& route, int64_t run,
                                                        QList<PGNotice>& notices) {
    // The alternatives are tested one after another, and the last return takes the one that is
    // left, RANDOMKEY. The second member of the result is filled only for a fan-out whose replies
    // are kept separate.
    if (const auto* s = std::get_if<ClusterRoute::Slot>(&route.value)) {
        return {runFollowingRedirects(command, s->slot, false, std::nullopt, run, notices,
                                      std::nullopt),
                std::nullopt};
    }
    if (std::holds_alternative<ClusterRoute::Reached>(route.value)) {
        return {runFollowingRedirects(command, -1, true, std::nullopt, run, notices, std::nullopt),
                std::nullopt};
    }
    if (std::holds_alternative<ClusterRoute::AnyPrimary>(route.value)) {
        return {runFollowingRedirects(command, -1, true,
                                      m_cluster ? ClusterRouting::anyPrimaryAddress(*m_cluster)
                                                : std::nullopt,
                                      run, notices, std::nullopt),
                std::nullopt};
    }
    if (const auto* split = std::get_if<ClusterRoute::Split>(&route.value)) {
        const RedisValue reply = runPipelined({command}, run, notices).value(0);
        // Several parts can have the same owner, so the nodes are counted through a set: three
        // parts on two nodes are reported as 3 and 2. A part whose slot has no known owner adds no
        // node.
        QSet<QString> nodes;
        if (m_cluster) {
            for (const RedisSplit::Part& part : split->split.parts) {
                if (auto owner = m_cluster->ownerAddress(part.slot)) {
                    nodes.insert(*owner);
                }
            }
        }
        notices.append(ClusterReplies::splitNotice(split->split.parts.size(), nodes.size()));
        return {reply, std::nullopt};
    }
    if (const auto* every = std::get_if<ClusterRoute::EveryNode>(&route.value)) {
        NodeReplies pairs = runOnEveryNode(command, every->replicas, run);
        // Separate replies are given twice: as one map from address to reply, and as the list of
        // pairs itself. They are neither merged nor given the fan-out notice.
        if (every->separate) {
            QList<RedisPair> entries;
            for (const auto& [address, reply] : pairs) {
                entries.append(RedisPair{RedisValue::bulk(address.toUtf8()), reply});
            }
            return {RedisValue::map(entries), pairs};
        }
        if (auto n = ClusterReplies::fanOutNotice(every->policy, pairs.size(), every->replicas)) {
            notices.append(*n);
        }
        return {ClusterReplies::mergeNodeReplies(pairs, every->policy,
                                                 ClusterReplies::isFannedOutWrite(command.name)),
                std::nullopt};
    }
    if (std::holds_alternative<ClusterRoute::Scan>(route.value)) {
        return {clusterScan(command, run), std::nullopt};
    }
    return {randomKey(run), std::nullopt};
}

// ---- Key listing ----

RedisConnection::KeyListing RedisConnection::listKeys(const std::optional<QString>& pattern,
                                                      const std::optional<QString>& type,
                                                      int64_t limit, bool sampling) {
    // Takes one SCAN reply, appends its keys and returns the next cursor. The cursor is checked
    // before any key is added, so an unreadable page leaves the list as it was.
    auto readPage = [](const RedisValue& reply, QList<RedisArgument>& keys) -> QString {
        const auto elements = reply.elements();
        const std::optional<QString> cursor =
            elements && elements->size() == 2 && reply.kind() != RedisValue::Kind::map
                ? scanCursor((*elements)[0])
                : std::nullopt;
        if (!cursor) {
            throw scanUnreadable();
        }
        appendScanKeys((*elements)[1], keys);
        return *cursor;
    };
    auto cut = [](QList<RedisArgument> keys, int64_t most, bool more) {
        KeyListing listing;
        // More is set by an unfinished scan or by keys cut off here. With most at 100, 130 keys
        // from a finished scan give 100 keys and more; exactly 100 give 100 and no more.
        listing.more = more || keys.size() > most;
        if (keys.size() > most) {
            keys.resize(qsizetype(most));
        }
        listing.keys = std::move(keys);
        return listing;
    };

    if (!m_cluster || m_role != Role::root) {
        const int64_t run = nextID();
        QList<RedisArgument> keys;
        QString cursor = QStringLiteral("0");
        // The cursor 0 both starts and ends a scan, so the test has to come after the first page.
        // An empty page with another cursor doesn't end the loop.
        do {
            const RedisValue reply =
                runOnOwnLink({scanCommand(cursor.toUtf8(), pattern, type)}, run).value(0);
            if (reply.isError()) {
                throw replyError(reply.textPayload());
            }
            cursor = readPage(reply, keys);
        } while (cursor != u"0" && keys.size() < limit);
        // A cursor other than 0 reports more keys although the rest of the database may hold no
        // match; finding out would take further pages.
        return cut(keys, limit, cursor != u"0");
    }

    const int64_t run = nextID();
    m_operating.store(run);
    auto clearOperating = [this, run] {
        int64_t expected = run;
        // The field is cleared only if it still holds this run, so the number of a later run isn't
        // wiped. The exchange overwrites expected when it fails, hence the local copy.
        m_operating.compare_exchange_strong(expected, 0);
    };
    try {
        refreshTopology(false);
        NodeReplies entries;
        int64_t total = 0;
        QHash<QString, NodeOutcome> opened;
        // A primary that can't be reached may have been replaced (a failover): one fresh
        // layout, read from another node when the one this connection reached is gone, then
        // one more attempt, as runOnEveryNode does.
        for (int attempt = 0;; ++attempt) {
            entries.clear();
            // Sampling needs each primary's key count to share out the limit. Otherwise the zeros
            // are placeholders, there so that both cases give a list of addresses and replies.
            if (sampling) {
                entries = runOnEveryNode(RedisCommand({word("DBSIZE")}), false, run);
            } else if (m_cluster) {
                for (const QString& address : m_cluster->primaryAddresses()) {
                    entries.append({address, RedisValue::integer(0)});
                }
            }
            total = 0;
            for (const auto& [address, reply] : entries) {
                // runOnEveryNode turned a node's failure into an error reply; here it becomes an
                // error again. A listing that silently left out one primary would look complete.
                if (reply.isError()) {
                    throw replyError(reply.textPayload());
                }
                // A sum too large for 64 bits is held at the maximum, and a further positive count
                // overflows again and keeps it there. A reply without an integer value counts as
                // 0.
                if (__builtin_add_overflow(total, reply.integerValue().value_or(0), &total)) {
                    total = std::numeric_limits<int64_t>::max();
                }
            }
            QStringList addresses;
            for (const auto& entry : entries) {
                addresses << entry.first;
            }
            opened = addresses.isEmpty() ? QHash<QString, NodeOutcome>()
                                         : ensureNodeConnections(addresses);
            std::optional<QString> missing;
            for (const QString& address : addresses) {
                if (!opened.value(address).connection) {
                    missing = address;
                    break;
                }
            }
            // Connections are checked before any page is asked for, so this retry throws away no
            // keys. On the second attempt the missing node's own error is thrown.
            if (missing) {
                if (attempt > 0) {
                    throw ClusterNodeFailure(opened.value(*missing).error, *missing);
                }
                refreshTopology(true);
                continue;
            }
            struct NodeScan {
                QString address;
                std::shared_ptr<RedisConnection> node;
                int64_t share = 0;
                QString cursor = QStringLiteral("0");
                QList<RedisArgument> keys;
                bool done = false;
            };
            QList<NodeScan> scans;
            for (const auto& [address, reply] : entries) {
                // Without sampling it isn't known how the matches are spread, so each primary may
                // fill the whole limit by itself. With a limit of 1000 and three primaries, 3000
                // keys or more can be gathered before the last cut brings them down to 1000.
                scans.append(NodeScan{address,
                                      opened.value(address).connection,
                                      sampling ? ClusterReplies::scanShare(
                                                     reply.integerValue().value_or(0), limit, total)
                                               : limit,
                                      QStringLiteral("0"),
                                      {},
                                      false});
            }
            std::optional<QString> failure;
            bool nodeLost = false;
            // Every primary's next page at once; a node stops once it holds its share.
            bool first = true;
            for (;;) {
                struct Page {
                    qsizetype index;
                    int64_t token;
                    QFuture<QList<RedisValue>> future;
                };
                QList<Page> pages;
                for (qsizetype i = 0; i < scans.size(); ++i) {
                    NodeScan& s = scans[i];
                    // On the first round the cursor is 0 because the scan hasn't begun, so the
                    // flag keeps that from being taken as its end. Even a node whose share is 0
                    // reads one page, and can then report that there is more.
                    if (s.done || (!first && (s.cursor == u"0" || s.keys.size() >= s.share))) {
                        s.done = true;
                        continue;
                    }
                    const int64_t token = registerDelegation(run, s.node);
                    // Registering first and testing second closes the gap for a cancel, as in
                    // runOnEveryNode.
                    if (m_control.isStopped(run)) {
                        dropDelegation(token);
                        s.done = true;
                        if (!failure) {
                            failure = QStringLiteral("ERR Cancelled");
                        }
                        continue;
                    }
                    pages.append(Page{i, token,
                                      s.node->startDelegated(
                                          {scanCommand(s.cursor.toUtf8(), pattern, type)}, run)});
                }
                first = false;
                // No page was started, so every node is done: it has its share, its scan has
                // ended, or it failed or was stopped.
                if (pages.isEmpty()) {
                    break;
                }
                // Each page started is waited for even after one has failed, so that its token is
                // dropped and no page is still running when the listing ends.
                for (Page& page : pages) {
                    NodeScan& s = scans[page.index];
                    try {
                        const RedisValue reply = page.future.result().value(0);
                        if (reply.isError()) {
                            s.done = true;
                            // value_or keeps the first failure and ignores later ones. A failure
                            // ends the walk of its own node; the others go on, and the error is
                            // thrown once they are done.
                            failure = failure.value_or(reply.textPayload());
                        } else {
                            try {
                                s.cursor = readPage(reply, s.keys);
                            } catch (const PGError& e) {
                                s.done = true;
                                failure = failure.value_or(QStringLiteral("ERR ") + e.message);
                            }
                        }
                    } catch (...) {
                        s.done = true;
                        const std::exception_ptr caught = std::current_exception();
                        try {
                            // Rethrown only to learn its type. A lost or failed connection marks
                            // the node as lost, which may lead to a second attempt; other errors
                            // leave the mark alone and are reported through failure.
                            std::rethrow_exception(caught);
                        } catch (const PGError& e) {
                            // A kept connection heard from a moment ago may be to a node that
                            // has died since.
                            nodeLost = nodeLost || e.kind == PGError::Kind::connectionLost ||
                                       e.kind == PGError::Kind::connectionFailed;
                        } catch (...) {
                        }
                        const std::exception_ptr wrapped = wrapNodeFailure(s.address, caught);
                        failure = failure.value_or(QStringLiteral("ERR ") + describe(wrapped));
                    }
                    dropDelegation(page.token);
                }
            }
            // The scans, their keys and the failure belong to one attempt, so the next begins at
            // cursor 0 with nothing gathered. Old cursors can't be carried over, since a SCAN
            // cursor has meaning only on the node that gave it. A stopped run isn't started again.
            if (nodeLost && attempt == 0 && !m_control.isStopped(run)) {
                refreshTopology(true); // the walk starts again on the layout as it is now
                continue;
            }
            if (failure) {
                throw replyError(*failure);
            }
            QList<RedisArgument> joined;
            bool more = false;
            for (NodeScan& s : scans) {
                // Each node is cut to its share before the lists are joined. With a share of 100,
                // a node that read 140 keys gives 100 and sets more, even if its cursor is back at
                // 0.
                KeyListing part = cut(s.keys, s.share, s.cursor != u"0");
                joined += part.keys;
                more = more || part.more;
            }
            // The caller's limit holds for the whole cluster, not for each primary.
            KeyListing listing = cut(joined, limit, more);
            clearOperating();
            return listing;
        }
    } catch (...) {
        // The field m_operating still names this run while handleRunError works, and is cleared
        // after it. What is thrown on is the error handleRunError returns, which needn't be the
        // one caught.
        std::exception_ptr reported = handleRunError(std::current_exception());
        clearOperating();
        std::rethrow_exception(reported);
    }
}

} // namespace velto
