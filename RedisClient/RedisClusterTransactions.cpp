// MULTI, WATCH, UNWATCH, DISCARD and EXEC on a cluster, kept by the client: a cluster
// runs a transaction only on one node and for keys of one slot, and a WATCH counts only
// on the node that got it. Keyless commands are held back until a command with a key
// decides the slot; the transaction (or the WATCH before it) is then pinned to that
// slot's owner, and MULTI, the held-back commands and EXEC go there alone. What the
// cluster would refuse at EXEC (two slots, a command for several nodes) is refused
// before sending.
//
// Hazards:
// - The pinned node's connection is the transaction: when it breaks, the MULTI and the
//   WATCH are gone with it, and EXEC must discard, never run what is left elsewhere.
// - A pin never follows its slot: a MOVED answer to a queued command makes EXEC discard.

#include "RedisClient/RedisConnection.h"

#include "RedisClient/RedisLink.h"
#include "RedisClient/cluster/RedisHashSlot.h"
#include "RedisClient/cluster/RedisRedirect.h"
#include "RedisClient/protocol/RedisErrors.h"

#include "ClientCore/IdCounter.h"

namespace velto {

namespace {

// Counts redirects that are followed, not sends: pinAndSend tries the first node and then up to
// five others, six exchanges in all, and gives up on the sixth redirect. Without a limit, two
// nodes that each name the other as owner would keep it looping.
constexpr int maxMoves = 5;

RedisCommand one(const char* word) {
    return RedisCommand({RedisArgument(QByteArray(word))});
}

// Builds a reply, not an exception. The refusals made with it reach the caller the way a node's
// own error reply would, while serverError is for refusals that are thrown.
RedisValue errorReply(const char* text) {
    return RedisValue::error(QString::fromUtf8(text));
}

PGError serverError(const QString& message, const QString& code) {
    PGError e(PGError::Kind::server, message);
    e.severity = QStringLiteral("ERROR");
    e.sqlState = code;
    return e;
}

// An entry with arity 0, no flags and an empty rule list says nothing about the command. Redis
// counts the command's name in its arity, so a real entry is never 0. queueInTransaction treats
// such an entry as an unknown command.
bool isPlaceholder(const RedisCommandInfo& info) {
    return info.arity == 0 && info.flags.isEmpty() && info.keyRules && info.keyRules->isEmpty();
}

} // namespace

// Only builds the error; it changes no state. Inside MULTI the caller must also set refused, or a
// later EXEC would run the transaction without the command that was turned away. For a second
// WATCH no flag is needed, as the first WATCH stays valid.
PGError crossSlotTransactionError(const QByteArray& key, int64_t slot, int64_t pinnedSlot,
                                  const QByteArray& pinnedKey) {
    PGError e = serverError(
        RedisArgument::commandLineText({RedisArgument(key)}) + QStringLiteral(" is in slot ") +
            QString::number(slot) + QStringLiteral(", and this transaction’s keys are in slot ") +
            QString::number(pinnedSlot) + QStringLiteral(" (") +
            RedisArgument::commandLineText({RedisArgument(pinnedKey)}) +
            QStringLiteral("): a transaction in a cluster runs on one slot. Give its keys the "
                           "same {hash tag}, or run EXEC or DISCARD first."),
        QStringLiteral("CROSSSLOT"));
    e.detail = QStringLiteral("Refused by Velto before sending: the cluster would refuse the "
                              "transaction at EXEC.");
    return e;
}

// May cost a round trip: the lambda lets commandKeys ask the server over this connection's own
// link when it needs to. An empty reply list becomes a default RedisValue instead of an
// out-of-range read.
QList<RedisArgument> RedisConnection::keysOf(const RedisCommand& command,
                                             const std::optional<RedisCommandInfo>& entry) {
    return ClusterRouting::commandKeys(command, entry, [this](const QList<RedisArgument>& args) {
        return roundTrip({args}).value(0);
    });
}

// ---- The pin ----

QList<RedisValue> RedisConnection::pinAndSend(const RedisCommand& command, int64_t slot,
                                              const QByteArray& key,
                                              const QList<RedisCommand>& prefix, int64_t run) {
    // The address is chosen in falling order of knowledge: the slot's known owner, then any
    // primary, then the address this connection reached. A wrong guess costs only a redirect,
    // which also teaches the slot map, so guessing beats failing.
    std::optional<QString> address = m_cluster->ownerAddress(slot);
    if (!address) {
        address = ClusterRouting::anyPrimaryAddress(*m_cluster);
    }
    if (!address) {
        address = m_cluster->reachedAddress;
    }
    if (!address) {
        throw replyError(RedisRedirect::failureMessage(RedisValue::error(QStringLiteral("MOVED ") +
                                                                         QString::number(slot) +
                                                                         QStringLiteral(" ?")),
                                                       true)
                             .textPayload());
    }
    std::shared_ptr<RedisConnection> node = nodeConnection(*address);
    QList<RedisCommand> batch = prefix;
    batch.append(command);
    for (int moves = 0;; ++moves) {
        const QList<RedisValue> replies = delegatedExchange(run, *address, node, batch);
        // Only the last reply is searched for a redirect. What comes before it is MULTI and
        // commands without keys, and a node redirects only for a key's slot.
        const std::optional<RedisRedirect> redirect =
            !replies.isEmpty() && replies.last().isError()
                ? RedisRedirect::fromMessage(replies.last().textPayload())
                : std::nullopt;
        if (!redirect) {
            // The pin keeps the connection object itself as well as its address. MULTI and WATCH
            // live in that one connection, so looking it up again by address later could yield a
            // new connection that knows neither.
            m_cluster->pin = ClusterState::Pin{*address, slot, key, node};
            return replies;
        }
        if (!prefix.isEmpty()) {
            // The node got MULTI: it must drop it before the batch goes elsewhere.
            try {
                // The DISCARD goes out under a fresh run ID, apart from the caller's run. If it
                // fails, the connection may still be inside MULTI and would queue the next
                // ordinary command, so it is closed. The map entry is removed only if it still
                // holds this same connection.
                delegatedExchange(nextID(), *address, node, {one("DISCARD")});
            } catch (...) {
                node->close();
                if (m_cluster->connections.value(*address) == node) {
                    m_cluster->connections.remove(*address);
                }
            }
        }
        // A redirect may name a port alone, meaning the host that answered: port 7001 from a node
        // at a:7000 gives a:7001.
        const QString target =
            endpointText(redirect->host.value_or(parseHostPort(*address).first), redirect->port);
        // ASK means that the slot's keys are split between two nodes for now, so neither could run
        // the whole transaction. The slot map is left alone, because ownership hasn't changed yet.
        if (redirect->kind == RedisRedirect::Kind::ask) {
            throw serverError(QStringLiteral("Slot ") + QString::number(slot) +
                                  QStringLiteral(" is moving to ") + target +
                                  QStringLiteral(": a transaction can’t run while its slot "
                                                 "moves. Try it again in a moment."),
                              QStringLiteral("TRYAGAIN"));
        }
        // Recorded before the limit is tested, so that even when this call gives up, the next
        // command for the slot starts at the newest owner named.
        m_cluster->assignSlot(redirect->slot, target);
        if (moves == maxMoves) {
            throw replyError(RedisRedirect::failureMessage(
                                 RedisValue::error(QStringLiteral("MOVED ") +
                                                   QString::number(slot) + u' ' + target),
                                 true)
                                 .textPayload());
        }
        // A redirect alone isn't enough to connect to an address, because connecting signs in
        // there. The layout is read again first, and the target must be listed in it. m_cluster is
        // tested again after the refresh before it is used.
        if (!m_cluster->knowsAddress(target)) {
            refreshTopology(true);
            if (!m_cluster || !m_cluster->knowsAddress(target)) {
                throw PGError(PGError::Kind::connectionFailed,
                              QStringLiteral("Velto didn’t connect to ") + target +
                                  QStringLiteral(": the cluster’s layout doesn’t list it, and the "
                                                 "sign-in goes only to its nodes."));
            }
        }
        node = nodeConnection(target);
        address = target;
    }
}

// Sends to the pinned connection and nowhere else, and follows no redirect: a MOVED answer comes
// back to the caller as a plain error reply. Throws if nothing is pinned, so callers test the pin
// first.
QList<RedisValue> RedisConnection::runOnPin(const QList<RedisCommand>& batch, int64_t run) {
    if (!m_cluster || !m_cluster->pin) {
        throw PGError(PGError::Kind::internal, QStringLiteral("The transaction has no node."));
    }
    // A copy, because nodeBrokeError resets the stored pin while the address and connection are
    // still in use here.
    const ClusterState::Pin pin = *m_cluster->pin;
    // The node's link belongs to the node's own queue, so the question is asked there and this
    // thread waits for the answer. A closed transport has already lost MULTI and WATCH, so the
    // batch must not be sent over a reopened one.
    const bool open =
        pin.connection->onQueue<bool>([node = pin.connection] { return node->hasOpenTransport(); })
            .result();
    if (!open) {
        throw nodeBrokeError(pin.address);
    }
    try {
        return delegatedExchange(run, pin.address, pin.connection, batch);
    } catch (const ClusterNodeFailure& failure) {
        // Only a connection error means that the pinned state is gone. Other failures pass through
        // unchanged and leave the pin in place.
        if (auto e = failure.pgError(); e && e->isConnectionError()) {
            throw nodeBrokeError(pin.address);
        }
        throw;
    }
}

// Clears the client's side first and then tells the node, if its connection is still open. m_multi
// isn't touched, so a caller that ends the transaction must reset it as well.
void RedisConnection::releasePin() {
    if (!m_cluster) {
        return;
    }
    const std::optional<ClusterState::Pin> pin = m_cluster->pin;
    const bool multiSent = m_cluster->multiSent;
    m_cluster->pin.reset();
    m_cluster->deferred.clear();
    m_cluster->multiSent = false;
    if (!pin) {
        return;
    }
    // DISCARD also drops the node's WATCHes, so one command is enough once MULTI was sent. With
    // only a WATCH there, DISCARD would be an error and UNWATCH is right. Exceptions stop here, so
    // that a caller such as execTransaction can go on to give its own answer.
    try {
        const bool open =
            pin->connection
                ->onQueue<bool>([node = pin->connection] { return node->hasOpenTransport(); })
                .result();
        if (open) {
            delegatedExchange(nextID(), pin->address, pin->connection,
                              {one(multiSent ? "DISCARD" : "UNWATCH")});
        }
    } catch (...) {
    }
}

// Has side effects besides building the error: it drops the pin and, inside MULTI, sets refused.
// m_multi stays, so the user is still in a transaction that must be ended. A later command with a
// key may pin a node again, but EXEC sees refused and discards that too.
PGError RedisConnection::nodeBrokeError(const QString& address) {
    if (m_cluster) {
        m_cluster->pin.reset();
        m_cluster->deferred.clear();
        m_cluster->multiSent = false;
    }
    if (m_multi) {
        m_multi->refused = true;
        return serverError(QStringLiteral("The connection to the cluster’s node at ") + address +
                               QStringLiteral(" broke, and the transaction (and what it "
                                              "WATCHed) with it: nothing queued will run. Run "
                                              "DISCARD, then the transaction again."),
                           QStringLiteral("EXECABORT"));
    }
    PGError e(PGError::Kind::server, QStringLiteral("The connection to the cluster’s node at ") +
                                         address +
                                         QStringLiteral(" broke, and the WATCH on its keys with "
                                                        "it: WATCH them again."));
    e.severity = QStringLiteral("ERROR");
    return e;
}

// ---- The transaction ----

void RedisConnection::resetTransaction() {
    m_multi.reset();
    if (m_cluster) {
        m_cluster->pin.reset();
        m_cluster->deferred.clear();
        m_cluster->multiSent = false;
    }
}

// Ends whatever is left over, either a MULTI or a WATCH without one. With a MULTI whose commands
// were all held back there is no pin, and nothing is sent.
void RedisConnection::settlePin() {
    if (m_multi || (m_cluster && m_cluster->pin)) {
        releasePin();
        m_multi.reset();
    }
}

// Decides which transaction commands are answered here and which go to a node. It needs m_cluster
// to be set, and compares names in lower case. Misuse such as a nested MULTI returns an error
// reply and sets neither failed nor refused, so the open transaction can still reach EXEC.
RedisValue RedisConnection::runClusterCommand(const RedisCommand& command, int64_t run) {
    const QString& name = command.name;
    if (name == u"multi") {
        if (m_multi) {
            return errorReply("ERR MULTI calls can not be nested");
        }
        // MULTI is answered here because no slot is known yet. An existing pin is kept on purpose:
        // it carries the WATCH that this transaction depends on. multiSent stays false until MULTI
        // really goes to a node.
        m_multi = Multi{};
        m_cluster->deferred.clear();
        m_cluster->multiSent = false;
        return RedisValue::simple(QStringLiteral("OK"));
    }
    if (name == u"watch") {
        if (m_multi) {
            return errorReply("ERR WATCH inside MULTI is not allowed");
        }
        const QList<RedisArgument> keys = keysOf(command, info(command));
        if (keys.isEmpty()) {
            return errorReply("ERR wrong number of arguments for 'watch' command");
        }
        QList<int64_t> keySlots;
        for (const RedisArgument& k : keys) {
            keySlots.append(RedisHashSlot::slot(QByteArrayView(k.bytes)));
        }
        // All keys of one WATCH must share a slot, as a single node has to hold them all. Keys
        // with the same hash tag, such as {u1}:name and {u1}:mail, do.
        if (std::any_of(keySlots.begin(), keySlots.end(),
                        [&](int64_t s) { return s != keySlots.first(); })) {
            throw crossSlotError(keys, keySlots);
        }
        if (m_cluster->pin) {
            if (m_cluster->pin->slot != keySlots.first()) {
                throw crossSlotTransactionError(keys.first().bytes, keySlots.first(),
                                                m_cluster->pin->slot, m_cluster->pin->key);
            }
            // A further WATCH goes over the same connection, where it adds to the keys already
            // watched.
            return runOnPin({command}, run).value(0);
        }
        const QList<RedisValue> replies =
            pinAndSend(command, keySlots.first(), keys.first().bytes, {}, run);
        return replies.isEmpty() ? RedisValue::null() : replies.last();
    }
    // Inside MULTI this branch is skipped and UNWATCH is queued like other commands. Without a pin
    // nothing is watched, so OK is the full answer.
    if (name == u"unwatch" && !m_multi) {
        if (!m_cluster->pin) {
            return RedisValue::simple(QStringLiteral("OK"));
        }
        const RedisValue reply = runOnPin({command}, run).value(0);
        if (m_cluster) {
            m_cluster->pin.reset();
        }
        return reply;
    }
    if (name == u"discard") {
        if (!m_multi) {
            return errorReply("ERR DISCARD without MULTI");
        }
        // What the node is sent depends on how far things got: after WATCH, MULTI, DISCARD it gets
        // UNWATCH, since it never saw the MULTI. The reply is OK even if the node couldn't be
        // told.
        releasePin();
        m_multi.reset();
        return RedisValue::simple(QStringLiteral("OK"));
    }
    if (name == u"exec") {
        return execTransaction(command, run);
    }
    return queueInTransaction(command, run);
}

RedisValue RedisConnection::execTransaction(const RedisCommand& command, int64_t run) {
    if (!m_multi) {
        return errorReply("ERR EXEC without MULTI");
    }
    // refused marks a command turned away before sending, a failed pinning or a broken node;
    // failed marks an error in queueing. Either one discards everything. The pin is released
    // before the reset, which would forget where the MULTI is.
    if (m_multi->refused || m_multi->failed) {
        releasePin();
        resetTransaction();
        return errorReply("EXECABORT Transaction discarded because of previous errors.");
    }
    // applyReadOnly lets the lock be turned on while a MULTI is open, so writes may have been
    // queued before it. They are checked again here, at the last moment before they would run.
    if (m_lockState->value.load()) {
        // A copy, so that the list being walked outlives the resetTransaction calls inside the
        // loop, which destroy m_multi.
        const QList<QList<RedisArgument>> queued = m_multi->queued;
        for (const QList<RedisArgument>& arguments : queued) {
            bool writes = false;
            try {
                writes = isWrite(RedisCommand(arguments));
            } catch (...) {
                resetTransaction();
                throw;
            }
            if (writes) {
                // Ended before the refusal leaves, so the next EXEC isn't "without MULTI"
                // half way: the transaction is gone, on the node and here.
                releasePin();
                resetTransaction();
                throw redis::readOnlyError(
                    QStringLiteral("the transaction changes data, so it was discarded"));
            }
        }
    }
    // Picks the one reply to show for a whole batch. For MULTI, PING, EXEC the replies are OK,
    // QUEUED and an array, and the array is returned. If MULTI itself failed, its error is the
    // cause and wins over what EXEC says.
    auto choose = [](const QList<RedisValue>& replies) {
        if (replies.isEmpty()) {
            return RedisValue::null();
        }
        return replies.first().isError() ? replies.first() : replies.last();
    };
    // With a pin but no MULTI sent, nothing was queued between WATCH, MULTI and EXEC. MULTI and
    // EXEC still go to the watching node, because only it can tell whether a watched key has
    // changed.
    if (m_cluster->pin) {
        QList<RedisCommand> batch;
        if (!m_cluster->multiSent) {
            batch.append(one("MULTI"));
            batch += m_cluster->deferred;
        }
        batch.append(command);
        try {
            const RedisValue reply = choose(runOnPin(batch, run));
            resetTransaction();
            return reply;
        } catch (...) {
            resetTransaction();
            throw;
        }
    }
    // No pin and nothing held back means an empty transaction, which Redis answers with an empty
    // array. No node is needed for that.
    if (m_cluster->deferred.isEmpty()) {
        resetTransaction();
        return RedisValue::array({});
    }
    // Only commands without keys were queued, so no slot ties them to a node and any primary will
    // do. No pin is set, since MULTI through EXEC goes out in a single batch.
    std::optional<QString> address = ClusterRouting::anyPrimaryAddress(*m_cluster);
    if (!address) {
        address = m_cluster->reachedAddress;
    }
    if (!address) {
        // Answering an empty array here would report held-back commands as run.
        resetTransaction();
        throw serverError(QStringLiteral("The cluster has no node Velto could run this "
                                         "transaction on, so nothing in it ran. Run it again "
                                         "once the cluster’s layout is known."),
                          QStringLiteral("EXECABORT"));
    }
    QList<RedisCommand> batch{one("MULTI")};
    batch += m_cluster->deferred;
    batch.append(command);
    try {
        const RedisValue reply =
            choose(delegatedExchange(run, *address, nodeConnection(*address), batch));
        resetTransaction();
        return reply;
    } catch (...) {
        resetTransaction();
        throw;
    }
}

// A command is refused here, sent to the pinned node, or held back with a QUEUED made up here.
// Checks come before sending because held-back commands reach no server yet, and the user should
// see a mistake when it is typed rather than at EXEC.
RedisValue RedisConnection::queueInTransaction(const RedisCommand& command, int64_t run) {
    if (!m_multi) {
        throw PGError(PGError::Kind::internal,
                      command.verb + QStringLiteral(" isn’t part of a transaction."));
    }
    const std::optional<RedisCommandInfo> entry = info(command);
    if (entry && isPlaceholder(*entry)) {
        m_multi->failed = true;
        return RedisValue::error(QStringLiteral("ERR unknown command '") + command.base + u'\'');
    }
    if (entry) {
        // The count includes the command's name. A positive arity is exact and a negative one a
        // minimum: GET has 2, so GET a b (3) is refused, and MSET has -3, so MSET a 1 (3) passes.
        const auto count = int64_t(command.arguments.size());
        if ((entry->arity > 0 && count != entry->arity) ||
            (entry->arity < 0 && count < -entry->arity)) {
            m_multi->failed = true;
            return RedisValue::error(QStringLiteral("ERR wrong number of arguments for '") +
                                     command.name + QStringLiteral("' command"));
        }
    }
    const QList<RedisArgument> keys = keysOf(command, entry);
    // Only commands without keys are tested here; one with keys is judged by its slots below.
    if (keys.isEmpty() && RedisClusterCommands::spansNodes(command, entry)) {
        m_multi->refused = true;
        throw serverError(QStringLiteral("In a cluster, ") + command.verb +
                              QStringLiteral(" runs on several nodes, and a transaction runs on "
                                             "one: run it outside MULTI. EXEC will discard this "
                                             "transaction."),
                          QStringLiteral("ERR"));
    }
    if (!keys.isEmpty()) {
        QList<int64_t> keySlots;
        for (const RedisArgument& k : keys) {
            keySlots.append(RedisHashSlot::slot(QByteArrayView(k.bytes)));
        }
        if (std::any_of(keySlots.begin(), keySlots.end(),
                        [&](int64_t s) { return s != keySlots.first(); })) {
            m_multi->refused = true;
            throw crossSlotError(keys, keySlots);
        }
        const int64_t slot = keySlots.first();
        if (m_cluster->pin && m_cluster->pin->slot != slot) {
            m_multi->refused = true;
            throw crossSlotTransactionError(keys.first().bytes, slot, m_cluster->pin->slot,
                                            m_cluster->pin->key);
        }
        // The first key decides the node. MULTI and the held-back commands go ahead of this
        // command in one batch, in the order they were typed. If that fails, refused is set so
        // that EXEC can't run a partial transaction.
        if (!m_cluster->pin) {
            QList<RedisCommand> prefix{one("MULTI")};
            prefix += m_cluster->deferred;
            QList<RedisValue> replies;
            try {
                replies = pinAndSend(command, slot, keys.first().bytes, prefix, run);
            } catch (...) {
                if (m_multi) {
                    m_multi->refused = true;
                }
                throw;
            }
            // From here on the node holds the MULTI, so later commands go out singly and
            // releasePin sends DISCARD. Clearing deferred keeps the held-back commands from being
            // sent a second time.
            m_cluster->multiSent = true;
            m_cluster->deferred.clear();
            // The replies of the held-back commands count too. The user was already told QUEUED
            // for those, so an error among them shows only through EXEC's refusal.
            if (std::any_of(replies.begin(), replies.end(),
                            [](const RedisValue& r) { return r.isError(); })) {
                m_multi->failed = true;
            }
            return settleQueuedReply(command, replies.isEmpty() ? RedisValue() : replies.last());
        }
    }
    if (m_cluster->pin) {
        if (m_cluster->multiSent) {
            return settleQueuedReply(command, runOnPin({command}, run).value(0));
        }
        // Reached when a WATCH set the pin and this is the first command after MULTI, with or
        // without a key. The node gets MULTI now, on the connection that watches.
        QList<RedisCommand> batch{one("MULTI")};
        batch += m_cluster->deferred;
        batch.append(command);
        const QList<RedisValue> replies = runOnPin(batch, run);
        m_cluster->multiSent = true;
        m_cluster->deferred.clear();
        if (std::any_of(replies.begin(), replies.end(),
                        [](const RedisValue& r) { return r.isError(); })) {
            m_multi->failed = true;
        }
        return settleQueuedReply(command, replies.isEmpty() ? RedisValue() : replies.last());
    }
    // No slot is known yet, so the command waits. It goes into two lists: deferred is what will be
    // sent, and queued is what EXEC checks against the read-only lock.
    m_cluster->deferred.append(command);
    m_multi->queued.append(command.arguments);
    return RedisValue::simple(QStringLiteral("QUEUED"));
}

// Takes the node's answer to one queued command. An accepted command joins queued for the lock
// check at EXEC, and an error marks the transaction failed.
RedisValue RedisConnection::settleQueuedReply(const RedisCommand& command,
                                              const RedisValue& reply) {
    if (reply.isError()) {
        if (m_multi) {
            m_multi->failed = true;
        }
        if (auto redirect = RedisRedirect::fromMessage(reply.textPayload())) {
            // MOVED updates the slot map, so the next transaction starts at the right node, but
            // this one's pin stays. ASK changes nothing in the map. In both cases the node's terse
            // text is replaced by one that says how to go on.
            if (redirect->kind == RedisRedirect::Kind::moved && m_cluster) {
                m_cluster->assignSlot(redirect->slot,
                                      ClusterRouting::redirectTarget(
                                          redirect->host, redirect->port,
                                          m_cluster->pin
                                              ? std::optional<QString>(m_cluster->pin->address)
                                              : std::nullopt,
                                          &*m_cluster, seedHost()));
            }
            return RedisValue::error(
                (redirect->kind == RedisRedirect::Kind::moved ? QStringLiteral("MOVED")
                                                              : QStringLiteral("ASK")) +
                QStringLiteral(" Slot ") + QString::number(redirect->slot) +
                QStringLiteral(" is on another node now, so EXEC will discard this transaction: "
                               "run DISCARD, then the transaction again."));
        }
        return reply;
    }
    if (m_multi) {
        m_multi->queued.append(command.arguments);
    }
    return reply;
}

} // namespace velto
