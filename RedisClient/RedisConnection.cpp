/*
 * Runs commands, scans and session changes on a Redis connection, with each piece of work queued
 * and given a turn so that two callers can't mix their commands. The usual path is inTurn, a
 * refusal while a MULTI is open, performExclusive, and then either the reply or a thrown error
 * built from it. On a cluster, the root connection also passes work to node connections, which
 * take it through startDelegated. The link, the transaction and the selected database are shared
 * by these turns. Cancels run beside the queue on pool threads, since a queued cancel would wait
 * for the very read it should end.
 */
#include "RedisClient/RedisConnection.h"

#include "RedisClient/RedisLink.h"
#include "RedisClient/cluster/RedisRedirect.h"
#include "RedisClient/protocol/RedisErrors.h"

#include "ClientCore/IdCounter.h"

namespace velto {

// Pieces after the third are ignored and reading a piece stops at its first non-digit, so 7.4-rc1
// gives 70400. Minor and patch have two decimal places each, so the numbers compare correctly
// while both stay below 100.
int64_t RedisServerInfo::versionNumber() const {
    QStringList pieces = version.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    int64_t parts[3] = {0, 0, 0};
    for (int i = 0; i < 3 && i < pieces.size(); ++i) {
        int64_t n = 0;
        for (QChar c : pieces[i]) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                break;
            }
            n = n * 10 + (c.unicode() - '0');
            // Stops an absurdly long number before it can overflow. A piece ends at 10000009 at
            // most, and that times 10000 still fits easily in 64 bits.
            if (n > 1000000) {
                break;
            }
        }
        parts[i] = n;
    }
    return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

// Matches without regard to case. A name other than the two known ones is kept for display with
// its first letter raised, and an empty name stays empty.
void RedisServerInfo::setProduct(const QString& serverName) {
    QString lower = serverName.toLower();
    if (lower == u"redis") {
        product = Product::redis;
        name = QStringLiteral("Redis");
    } else if (lower == u"valkey") {
        product = Product::valkey;
        name = QStringLiteral("Valkey");
    } else {
        product = Product::other;
        name = serverName.isEmpty() ? serverName : serverName.left(1).toUpper() + serverName.mid(1);
    }
}

// config is moved into m_config, so the later initializers read m_config and not the parameter.
// The command table and lock state come in as shared pointers, so connections given the same ones
// see the same table and the same read-only switch.
RedisConnection::RedisConnection(RedisConfig config, QString label, Role role,
                                 std::shared_ptr<RedisCommandTable> table,
                                 std::shared_ptr<LockState> lockState)
    : ConnectionActor(QStringLiteral("velto.redis.") + label), m_config(std::move(config)),
      m_role(role), m_label(std::move(label)), m_database(m_config.database), m_reached(m_config),
      m_lockState(std::move(lockState)), m_commands(std::move(table)) {}

RedisConnection::~RedisConnection() {
    if (m_link) {
        m_link->transport->close();
    }
}

// Creates a root connection with its own table and lock state, then connects on its queue. A
// failed connect arrives through the future.
QFuture<std::shared_ptr<RedisConnection>> RedisConnection::open(RedisConfig config, QString label) {
    auto connection =
        create<RedisConnection>(config, label, Role::root, std::make_shared<RedisCommandTable>(),
                                std::make_shared<LockState>());
    return connection->onQueue<std::shared_ptr<RedisConnection>>([connection, config]() mutable {
        // Moving the pointer out of the lambda leaves the stored task without a reference once it
        // has run, so the task can't keep the connection alive.
        std::shared_ptr<RedisConnection> local = std::move(connection);
        local->connect(config, false);
        return local;
    });
}

namespace {
// A free function because a coroutine copies its parameters into its frame, whereas a lambda's
// captures would die with the lambda while the coroutine is still suspended. self keeps the
// connection alive across the wait.
template <typename T, typename F>
QCoro::Task<T> turnTask(std::shared_ptr<RedisConnection> self, QCoro::Task<Turn> turnTaken,
                        F work) {
    // The turn must stay in a named variable: it lasts until work has returned or thrown. As a
    // temporary it would end before the work began.
    Turn turn = co_await std::move(turnTaken);
    if constexpr (std::is_void_v<T>) {
        work(*self);
        co_return;
    } else {
        co_return work(*self);
    }
}
} // namespace

// The common entry for work that needs the connection to itself. takeTurn is called on the queue,
// not on the caller's thread, and work then runs as one step. An exception thrown in work reaches
// the caller through the future.
template <typename T, typename F>
QFuture<T> RedisConnection::inTurn(const DatabaseConnection* held, F work) {
    auto self = std::static_pointer_cast<RedisConnection>(shared_from_this());
    return onQueueTask<T>([self, held, work = std::move(work)]() mutable {
        return turnTask<T>(self, self->takeTurn(held), std::move(work));
    });
}

// Unlike command(), this doesn't refuse during a MULTI and returns error replies as values, so the
// side that delegates judges each reply. It passes on the run ID it was given instead of starting
// a run of its own.
QFuture<QList<RedisValue>> RedisConnection::startDelegated(const QList<RedisCommand>& commands,
                                                           int64_t run) {
    // The root checked the commands already (read-only guard included).
    return inTurn<QList<RedisValue>>(nullptr, [commands, run](RedisConnection& c) {
        return c.performExclusive(commands, run, false);
    });
}

QFuture<RedisValue> RedisConnection::command(QList<RedisArgument> arguments,
                                             const DatabaseConnection* held) {
    return inTurn<RedisValue>(held, [arguments](RedisConnection& c) {
        // Inside a MULTI the server would answer QUEUED and not the result, and the command would
        // become part of the user's transaction. The other calls here that expect a real result
        // refuse for the same reason.
        c.refuseInsideTransaction();
        RedisValue reply = c.performExclusive({RedisCommand(arguments)}, std::nullopt).value(0);
        if (reply.isError()) {
            throw c.replyError(reply.textPayload());
        }
        return reply;
    });
}

// Sends batches that depend on earlier replies, all within one turn, so no other turn's command
// comes between them. Error replies aren't thrown; they stay in the lists for next and the caller
// to judge.
QFuture<QList<QList<RedisValue>>> RedisConnection::batches(NextBatch next,
                                                           const DatabaseConnection* held) {
    return inTurn<QList<QList<RedisValue>>>(held, [next = std::move(next)](RedisConnection& c) {
        c.refuseInsideTransaction();
        QList<QList<RedisValue>> out;
        QList<QList<RedisArgument>> batch = next(0, {});
        while (!batch.isEmpty()) {
            QList<RedisCommand> list;
            list.reserve(batch.size());
            for (const auto& args : batch) {
                list.append(RedisCommand(args));
            }
            out.append(c.performExclusive(list, std::nullopt));
            // next gets the number of batches done and the latest replies: first 0 with an empty
            // list, then 1 with the first batch's replies, and so on. An empty batch ends the
            // loop, and an empty first one means that nothing is sent.
            batch = next(out.size(), out.constLast());
        }
        return out;
    });
}

// Sends all commands together and returns their replies in order. An error for one command stays
// in its place in the list, so it doesn't hide the replies of the others.
QFuture<QList<RedisValue>> RedisConnection::commands(QList<QList<RedisArgument>> commands,
                                                     const DatabaseConnection* held) {
    return inTurn<QList<RedisValue>>(held, [commands](RedisConnection& c) {
        c.refuseInsideTransaction();
        QList<RedisCommand> list;
        list.reserve(commands.size());
        for (const auto& args : commands) {
            list.append(RedisCommand(args));
        }
        return c.performExclusive(list, std::nullopt);
    });
}

// Takes one step of a scan, not the whole of it. A step may bring no keys while the scan goes on;
// only the cursor 0 in the reply marks the end. The cursor stays text because Redis cursors are
// unsigned 64-bit numbers and may not fit in an int64_t.
QFuture<RedisConnection::ScanStep> RedisConnection::scan(QString cursor,
                                                         std::optional<QString> pattern,
                                                         int64_t count, std::optional<QString> type,
                                                         const DatabaseConnection* held) {
    return inTurn<ScanStep>(held, [cursor, pattern, count, type](RedisConnection& c) {
        c.refuseInsideTransaction();
        QList<RedisArgument> args{RedisArgument::fromText(QStringLiteral("SCAN")),
                                  RedisArgument::fromText(cursor)};
        if (pattern) {
            args << RedisArgument::fromText(QStringLiteral("MATCH"))
                 << RedisArgument::fromText(*pattern);
        }
        args << RedisArgument::fromText(QStringLiteral("COUNT"))
             << RedisArgument::fromInteger(count);
        if (type) {
            args << RedisArgument::fromText(QStringLiteral("TYPE"))
                 << RedisArgument::fromText(*type);
        }
        RedisValue reply = c.performExclusive({RedisCommand(args)}, std::nullopt).value(0);
        if (reply.isError()) {
            throw c.replyError(reply.textPayload());
        }
        return readScanStep(reply);
    });
}

RedisConnection::ScanStep RedisConnection::readScanStep(const RedisValue& reply) {
    auto elements = reply.elements();
    // A wrong shape leaves next empty, and the following line then doesn't touch elements. Every
    // misfit thus ends in the one error below.
    std::optional<QString> next =
        elements && elements->size() == 2 ? (*elements)[0].text() : std::nullopt;
    auto keys = next ? (*elements)[1].elements() : std::nullopt;
    // A map is refused by its kind, so one whose elements happen to look like a cursor and a list
    // isn't taken for a scan reply.
    if (reply.isError() || !next || !keys || reply.kind() == RedisValue::Kind::map) {
        throw PGError(PGError::Kind::internal,
                      QStringLiteral("The server’s reply to SCAN couldn’t be read."));
    }
    ScanStep step{*next, {}};
    for (const RedisValue& k : *keys) {
        if (auto bytes = k.bytes()) {
            step.keys.append(RedisArgument(*bytes));
        }
    }
    return step;
}

// Must run inside a turn, and after the caller has refused an open MULTI. A cluster has only
// database 0, so another number is refused without asking the server, while 0 is still sent.
void RedisConnection::selectNow(int64_t database) {
    if (m_server.mode == RedisServerInfo::Mode::cluster && database != 0) {
        throw redis::clusterSelectError();
    }
    RedisValue reply =
        performExclusive({RedisCommand({RedisArgument::fromText(QStringLiteral("SELECT")),
                                        RedisArgument::fromInteger(database)})},
                         std::nullopt)
            .value(0);
    if (reply.isError()) {
        throw replyError(reply.textPayload());
    }
}

QFuture<void> RedisConnection::select(int64_t database, const DatabaseConnection* held) {
    return inTurn<void>(held, [database](RedisConnection& c) {
        c.refuseInsideTransaction();
        c.selectNow(database);
    });
}

// Doesn't call refuseInsideTransaction, since ending the open transaction is its purpose. An error
// reply such as EXECABORT is thrown.
QFuture<bool> RedisConnection::endTransaction(bool exec, const DatabaseConnection* held) {
    return inTurn<bool>(held, [exec](RedisConnection& c) {
        const RedisValue reply =
            c.performExclusive({RedisCommand({RedisArgument(exec ? QByteArrayLiteral("EXEC")
                                                                 : QByteArrayLiteral("DISCARD"))})},
                               std::nullopt)
                .value(0);
        if (reply.isError()) {
            throw c.replyError(reply.textPayload());
        }
        // True only when EXEC brought back results. If a watched key changed, Redis answers EXEC
        // with null, which gives false, as does every successful DISCARD.
        return exec && reply.elements().has_value();
    });
}

// Returns the database that was selected before, so the caller can switch back with it. If the
// wanted one is already selected, nothing is sent.
QFuture<int64_t> RedisConnection::switchDatabase(int64_t database, const DatabaseConnection* held) {
    return inTurn<int64_t>(held, [database](RedisConnection& c) {
        // Before anything: a SELECT inside the user's MULTI would only be queued there.
        c.refuseInsideTransaction();
        const int64_t previous = c.m_database;
        if (previous != database) {
            c.selectNow(database);
        }
        return previous;
    });
}

QFuture<void> RedisConnection::dropAsLost(int64_t database, const DatabaseConnection* held) {
    return inTurn<void>(held, [database](RedisConnection& c) {
        // A reopen signs in on m_database, which must no longer be the one we are stuck on.
        c.m_database = database;
        // m_info holds the same number as text, so it has to change along with m_database.
        if (c.m_info) {
            c.m_info->database = QString::number(database);
        }
        c.markLost();
    });
}

// Accepts exact shapes only, because callers use it to let a command past the read-only lock.
// CLIENT KILL ID 42 and CLIENT UNBLOCK 42 ERROR pass; CLIENT KILL with another filter, or with
// anything after the ID, does not.
bool RedisConnection::endsAClient(const QList<RedisArgument>& arguments) {
    const RedisCommand c(arguments);
    auto numeric = [&c](qsizetype i) {
        const QString text = c.argumentText(i);
        // The test for empty text is needed because all_of is true for an empty range.
        return !text.isEmpty() &&
               std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.isDigit(); });
    };
    if (c.name == u"client|kill") {
        return arguments.size() == 4 && c.argumentText(2).toUpper() == u"ID" && numeric(3);
    }
    if (c.name == u"client|unblock") {
        if (arguments.size() == 3) {
            return numeric(2);
        }
        const QString how = c.argumentText(3).toUpper();
        return arguments.size() == 4 && numeric(2) && (how == u"TIMEOUT" || how == u"ERROR");
    }
    return false;
}

// Runs a command on one chosen node of a cluster. Without a node, or when this isn't the root of a
// cluster, it runs on this connection's own link and the node's name has no effect.
QFuture<RedisValue> RedisConnection::commandOnNode(std::optional<QString> node,
                                                   QList<RedisArgument> arguments, bool ending,
                                                   const DatabaseConnection* held) {
    return inTurn<RedisValue>(held, [node, arguments, ending](RedisConnection& c) {
        c.refuseInsideTransaction();
        const RedisCommand command(arguments);
        if (ending && !endsAClient(arguments)) {
            throw PGError(PGError::Kind::unsupported,
                          QStringLiteral("Only CLIENT KILL ID and CLIENT UNBLOCK end a client past "
                                         "the read-only lock."));
        }
        const int64_t run = nextID();
        c.m_operating.store(run);
        // Sets m_operating back to 0 only if it still holds this run, so the ID of a newer
        // operation isn't wiped. expected is a local copy because a failed exchange overwrites it
        // with the value found.
        auto clear = [&c, run] {
            int64_t expected = run;
            c.m_operating.compare_exchange_strong(expected, 0);
        };
        try {
            const bool cluster = c.m_cluster && c.m_role == Role::root;
            // The name must be the address already reached, or one listed in nodes or addresses.
            // This comes before nodeConnection, so an unknown address is never connected to.
            if (node && cluster && c.m_cluster->reachedAddress != node &&
                !c.m_cluster->nodes.contains(*node) && !c.m_cluster->addresses.contains(*node)) {
                throw PGError(PGError::Kind::unsupported,
                              *node + QStringLiteral(" isn’t a node of this cluster."));
            }
            // ending turns off the last check, which is why endsAClient had to approve the
            // arguments first.
            c.checkCommand(command, false, !ending);
            RedisValue reply;
            // The node this connection already talks to is served over its own link, without a
            // second connection to it.
            if (node && cluster && c.m_cluster->reachedAddress != node) {
                reply =
                    c.delegatedExchange(run, *node, c.nodeConnection(*node), {command}).value(0);
            } else {
                reply = c.runOnOwnLink({command}, run).value(0);
            }
            if (reply.isError()) {
                // MOVED and ASK are both reported in the MOVED form, with ? standing in for a host
                // the redirect didn't name.
                if (auto redirect = RedisRedirect::fromMessage(reply.textPayload())) {
                    // Aimed at one node: the redirect is reported, not followed.
                    throw c.replyError(
                        QStringLiteral("MOVED ") + QString::number(redirect->slot) + u' ' +
                        endpointText(redirect->host.value_or(QStringLiteral("?")), redirect->port));
                }
                throw c.replyError(reply.textPayload());
            }
            clear();
            return reply;
        } catch (...) {
            // The error is handled while m_operating still names this run, and cleared after.
            // handleRunError may return a different exception, so that one is rethrown and not the
            // one caught.
            std::exception_ptr reported = c.handleRunError(std::current_exception());
            clear();
            std::rethrow_exception(reported);
        }
    });
}

// Like commandOnNode with ending set, but without a choice of node. The shape is checked first
// because the false given to performExclusive lifts the check that other commands go through.
QFuture<RedisValue> RedisConnection::endClient(QList<RedisArgument> arguments,
                                               const DatabaseConnection* held) {
    return inTurn<RedisValue>(held, [arguments](RedisConnection& c) {
        c.refuseInsideTransaction();
        if (!endsAClient(arguments)) {
            throw PGError(PGError::Kind::unsupported,
                          QStringLiteral("Only CLIENT KILL ID and CLIENT UNBLOCK end a client past "
                                         "the read-only lock."));
        }
        RedisValue reply =
            c.performExclusive({RedisCommand(arguments)}, std::nullopt, false).value(0);
        if (reply.isError()) {
            throw c.replyError(reply.textPayload());
        }
        return reply;
    });
}

// Takes a lock rather than a turn, so it can answer while the queue is busy. A host containing a
// colon, as IPv6 ones do, is put in brackets so that the port after it stays distinct.
QString RedisConnection::reachedAddress() const {
    std::lock_guard guard(m_reachedLock);
    const QString host = m_reached.address.value_or(m_reached.host);
    return (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) +
           QLatin1Char(':') + QString::number(m_reached.port);
}

QFuture<bool> RedisConnection::checkAlive(std::chrono::milliseconds idle,
                                          const DatabaseConnection* held) {
    return inTurn<bool>(held, [idle](RedisConnection& c) {
        if (!c.hasOpenTransport()) {
            return false;
        }
        // With an idle limit of 30 seconds, a connection heard from 10 seconds ago passes without
        // a PING. During a MULTI no PING is sent, as it would be queued into the user's
        // transaction; the open transport has to be proof enough.
        if (std::chrono::steady_clock::now() - c.m_lastHeard <= idle || c.m_multi) {
            return true;
        }
        try {
            c.roundTrip({{RedisArgument(QByteArrayLiteral("PING"))}});
            c.m_lastHeard = std::chrono::steady_clock::now();
            return true;
        } catch (...) {
            // A failed PING closes the transport, so later checks see at once that the connection
            // is gone.
            c.m_link->transport->close();
            return false;
        }
    });
}

// Reads on the queue, so the value can't change halfway through the copy. The price is waiting for
// the work queued ahead of it.
QFuture<RedisServerInfo> RedisConnection::serverInfo() {
    auto self = std::static_pointer_cast<RedisConnection>(shared_from_this());
    return onQueue<RedisServerInfo>([self] { return self->m_server; });
}

QFuture<int64_t> RedisConnection::currentDatabase() {
    auto self = std::static_pointer_cast<RedisConnection>(shared_from_this());
    return onQueue<int64_t>([self] { return self->m_database; });
}

bool RedisConnection::statementStartsInTransaction() {
    return m_multi.has_value();
}

bool RedisConnection::hasOpenTransport() const {
    return m_link && m_link->transport->isOpen();
}

bool RedisConnection::connectionUsable() {
    return hasOpenTransport();
}

// A closed transport counts first, even if m_multi is still set, because the server forgets a
// transaction along with its connection. failed and refused both show as failed, since EXEC
// discards in either case.
PGTransactionStatus RedisConnection::liveTransactionStatus() {
    if (!hasOpenTransport()) {
        return PGTransactionStatus::unknown;
    }
    if (!m_multi) {
        return PGTransactionStatus::idle;
    }
    return m_multi->failed || m_multi->refused ? PGTransactionStatus::failed
                                               : PGTransactionStatus::inTransaction;
}

std::optional<PGTransactionStatus> RedisConnection::settledTransactionStatus() {
    if (!hasOpenTransport()) {
        return std::nullopt;
    }
    return liveTransactionStatus();
}

// Turning the lock on is allowed during a MULTI, and execTransaction checks the queued commands
// again for that reason. Turning it off has to wait for EXEC or DISCARD.
QCoro::Task<void> RedisConnection::applyReadOnly(bool on) {
    if (!on && m_multi) {
        throw PGError(PGError::Kind::unsupported,
                      QStringLiteral("Run EXEC or DISCARD for the open transaction first."));
    }
    m_lockState->value.store(on);
    co_return;
}

ConnectionActor::GuardStatements RedisConnection::guardStatements() const {
    // Redis has no savepoints: the guard is never needed (guardNeeded is false).
    return GuardStatements{};
}

// An intended end: it marks the shutdown before closing, takes the node connections down too, and
// reports no loss. markLost is the counterpart for an unplanned end.
void RedisConnection::closeServerConnection() {
    m_isShutDown = true;
    closeNodeConnections();
    if (m_link) {
        m_link->transport->close();
    }
    m_multi.reset();
}

// The server drops a MULTI with its connection, so the client's copy goes too. The loss is
// reported last, when hasOpenTransport and the transaction state already agree with it.
void RedisConnection::markLost() {
    if (m_link) {
        m_link->transport->close();
    }
    m_multi.reset();
    reportConnectionLost();
}

QFuture<void> RedisConnection::close() {
    // The shutdown waits for the queue, which a blocking read holds: the cancel goes
    // first, beside the queue, so that the read ends.
    SerialQueue::runOnPool(silentCanceller());
    return ConnectionActor::close();
}

void RedisConnection::interruptStoppedRun(int64_t runID) {
    // Called on the stopping thread (often the main thread): the side connection of a
    // cancel may take seconds, so it runs on a pool thread.
    std::weak_ptr<ConnectionActor> weak = shared_from_this();
    // The weak pointer lets the connection go away before the pool thread gets to run, in which
    // case nothing is done. Exceptions end here because the stopping thread no longer waits for an
    // answer.
    SerialQueue::runOnPool([weak, runID] {
        if (auto self = std::static_pointer_cast<RedisConnection>(weak.lock())) {
            try {
                self->cancelRun(runID, false);
            } catch (...) {
            }
        }
    });
}

// The returned function can be kept and called later from another thread: it doesn't keep the
// connection alive and doesn't throw what cancelRun throws. It names no run, so it isn't tied to
// one statement.
std::function<void()> RedisConnection::silentCanceller() {
    std::weak_ptr<ConnectionActor> weak = shared_from_this();
    return [weak] {
        if (auto self = std::static_pointer_cast<RedisConnection>(weak.lock())) {
            try {
                self->cancelRun(std::nullopt, true);
            } catch (...) {
            }
        }
    };
}

void RedisConnection::sendCancelRequest(int64_t runID) {
    // Without a statement run, the operation under way (a command on every node, say).
    if (runID != 0) {
        cancelRun(runID, false);
    } else {
        cancelRun(std::nullopt, true);
    }
}

// Run 0 stands for no statement, as in sendCancelRequest, so there is nothing to drop.
void RedisConnection::closeForStop(int64_t runID) {
    if (runID != 0) {
        dropRun(runID);
    }
}

PGError RedisConnection::replyError(const QString& text) const {
    return redis::errorForReply(text, m_server.name);
}

// ---- Cluster-wide operations (their work is in cluster/RedisClusterCommands.cpp) ----

QFuture<NodeReplies>
RedisConnection::commandOnEveryNode(QList<RedisArgument> arguments, bool replicas,
                                    const DatabaseConnection* held,
                                    std::optional<std::chrono::milliseconds> answerWithin) {
    // Returns address and reply pairs even without a cluster, where the list has one entry for
    // this connection, so callers need no second path. replicas and answerWithin matter only on a
    // cluster. Error replies stay in the list.
    return inTurn<NodeReplies>(held, [arguments, replicas, answerWithin](RedisConnection& c) {
        c.refuseInsideTransaction();
        const RedisCommand command(arguments);
        const int64_t run = nextID();
        c.m_operating.store(run);
        auto clear = [&c, run] {
            int64_t expected = run;
            c.m_operating.compare_exchange_strong(expected, 0);
        };
        try {
            c.checkCommand(command, false, true);
            NodeReplies replies;
            if (c.m_cluster && c.m_role == Role::root) {
                // The layout is refreshed before the command goes out, because the set of nodes to
                // ask is taken from it.
                c.refreshTopology(false);
                replies = c.runOnEveryNode(command, replicas, run, answerWithin);
            } else {
                replies.append({endpointText(c.m_config.host, c.m_config.port),
                                c.runOnOwnLink({command}, run).value(0)});
            }
            clear();
            return replies;
        } catch (...) {
            std::exception_ptr reported = c.handleRunError(std::current_exception());
            clear();
            std::rethrow_exception(reported);
        }
    });
}

// Asks primaries only, since replicas hold copies and would be counted again: three primaries with
// 10, 20 and 5 keys give 35. An error in the merged reply is thrown, so a partial sum isn't
// returned as the total.
QFuture<int64_t> RedisConnection::keyCount(const DatabaseConnection* held) {
    return commandOnEveryNode({RedisArgument(QByteArrayLiteral("DBSIZE"))}, false, held)
        .then([self = std::static_pointer_cast<RedisConnection>(shared_from_this())](
                  NodeReplies replies) {
            QList<RedisValue> values;
            for (const auto& [address, reply] : replies) {
                values.append(reply);
            }
            const RedisValue total =
                ClusterReplies::mergeNodeReplies(replies, ClusterReplies::ResponsePolicy::sum);
            if (total.isError()) {
                throw self->replyError(total.textPayload());
            }
            return total.integerValue().value_or(0);
        });
}

QFuture<RedisConnection::KeyListing> RedisConnection::scanKeys(std::optional<QString> pattern,
                                                               std::optional<QString> type,
                                                               int64_t limit, bool sampling,
                                                               const DatabaseConnection* held) {
    return inTurn<KeyListing>(held, [pattern, type, limit, sampling](RedisConnection& c) {
        // The whole listing runs in this one turn, so other work waits until it ends. A negative
        // limit becomes 0 before listKeys sees it.
        c.refuseInsideTransaction();
        return c.listKeys(pattern, type, std::max<int64_t>(0, limit), sampling);
    });
}

} // namespace velto
