// Exchanges with the socket: the plain round trip, the registered exchange and guarded
// run, the exclusive run of a batch, and the error a failed run reports.

#include "RedisClient/RedisConnection.h"

#include "RedisClient/RedisLink.h"
#include "RedisClient/cluster/RedisRedirect.h"
#include "RedisClient/protocol/RedisErrors.h"

#include "ClientCore/IdCounter.h"

namespace velto {

namespace {
PGError notConnected() {
    return PGError(PGError::Kind::connectionLost, QStringLiteral("Not connected"));
}

} // namespace

// Reads one complete reply. The transport is tested first because the reader is reached through
// m_link.
RedisValue RedisConnection::readReply() {
    if (!hasOpenTransport()) {
        throw notConnected();
    }
    RESPReader& reader = *m_link->reader;
    for (;;) {
        RESPReader::Header h = reader.readHeader();
        switch (h.kind) {
        case RESPReader::Header::Kind::value:
            return std::move(h.value);
        case RESPReader::Header::Kind::aggregate: {
            // The payload is read before the push test, even for a push that is dropped: left
            // unread, its bytes would be taken for the next header.
            RedisValue value = reader.readValue(h.aggregate, h.count);
            if (h.aggregate == RESPReader::Aggregate::push) {
                continue; // out-of-band data (invalidations): not a reply
            }
            return value;
        }
        case RESPReader::Header::Kind::end:
            throw RESPReader::unreadableReply();
        }
    }
}

// Sends the commands in one write, then reads one reply for each, in order. An error reply comes
// back as a value, so callers test isError(). Nothing here goes through track, so a caller that
// changes the connection's state updates the fields itself, as discardTransaction does with
// m_multi.
QList<RedisValue> RedisConnection::roundTrip(const QList<QList<RedisArgument>>& commands) {
    if (!hasOpenTransport()) {
        throw notConnected();
    }
    DeadlineScope deadline(*m_link->transport, m_readDeadline);
    m_link->transport->write(encodeCommands(commands));
    QList<RedisValue> replies;
    replies.reserve(commands.size());
    for (qsizetype i = 0; i < commands.size(); ++i) {
        replies.append(readReply());
    }
    return replies;
}

QList<RedisValue> RedisConnection::exchange(RunControl::Activity activity, const QString& killWord,
                                            int64_t run, const QList<RedisCommand>& commands) {
    QList<RedisValue> replies = guardedRun(activity, killWord, run, [&] {
        QList<QList<RedisArgument>> wire;
        wire.reserve(commands.size());
        for (const RedisCommand& c : commands) {
            wire.append(c.arguments);
        }
        m_link->transport->write(encodeCommands(wire));
        QList<RedisValue> replies;
        replies.reserve(commands.size());
        // Each reply is tracked before the next is read, because its meaning depends on those
        // before it. For MULTI, SET, EXEC: OK opens m_multi, QUEUED adds SET to its list, and
        // EXEC's array is matched against that list before m_multi is reset.
        for (const RedisCommand& c : commands) {
            RedisValue reply = readReply();
            track(c, reply);
            replies.append(std::move(reply));
        }
        return replies;
    });
    // Comes after the batch's last reply, as track may have raised the doubt on any of them.
    settleStateInDoubt();
    return replies;
}

std::pair<RunControl::Activity, QString>
RedisConnection::classifyActivity(const QList<RedisCommand>& commands) const {
    // Inside MULTI the server queues commands instead of running them, so even a blocking one or a
    // script answers at once.
    if (m_multi) {
        return {RunControl::Activity::command, QString()};
    }
    // Scripts are sought through the whole batch before blocking commands: BLPOP followed by EVAL
    // counts as a script, with EVAL's family as the kill word.
    for (const RedisCommand& c : commands) {
        if (auto family = c.scriptFamily()) {
            return {RunControl::Activity::script, *family};
        }
    }
    for (const RedisCommand& c : commands) {
        if (c.isBlocking()) {
            return {RunControl::Activity::blocking, QString()};
        }
        if (m_commands->hasFlag(c.name, QStringLiteral("blocking"))) {
            return {RunControl::Activity::blocking, QString()};
        }
    }
    return {RunControl::Activity::command, QString()};
}

// Rethrows the error to learn its type and returns the one the caller must throw. The last catch
// lets other types come back unchanged instead of escaping before performExclusive clears its id.
std::exception_ptr RedisConnection::handleRunError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ClusterNodeFailure& failure) {
        // A node's failure is not this connection's: its caller sees the node's error.
        return failure.error;
    } catch (const PGError& e) {
        if (e.kind == PGError::Kind::connectionLost) {
            // A cluster root whose node went away moves to another node of the cluster;
            // the run that met the loss still reports it.
            if (!(m_cluster && m_role == Role::root && reconnectToCluster())) {
                markLost();
            }
        }
    } catch (...) {
    }
    return error;
}

QList<RedisValue> RedisConnection::performExclusive(const QList<RedisCommand>& commands,
                                                    std::optional<int64_t> run,
                                                    bool enforceReadOnly) {
    // value_or evaluates its argument first, so an id is drawn even when the caller passes one.
    const int64_t id = run.value_or(nextID());
    m_operating.store(id);
    auto clearOperating = [this, id] {
        int64_t expected = id;
        // Clears the id only if it is still this run's; one stored since by another run stays.
        m_operating.compare_exchange_strong(expected, 0);
    };
    try {
        // The whole batch is checked before its first command goes out, so one refusal stops them
        // all.
        for (const RedisCommand& c : commands) {
            checkCommand(c, false, enforceReadOnly);
        }
        if (m_cluster && m_role == Role::root) {
            QList<RedisValue> replies = runClusterBatch(commands, id);
            clearOperating();
            return replies;
        }
        auto [activity, killWord] = classifyActivity(commands);
        QList<RedisValue> replies = exchange(activity, killWord, id, commands);
        m_lastHeard = std::chrono::steady_clock::now();
        // Set by track after a RESET, which drops the session's authentication: signing in here,
        // before returning, readies the connection for the next command.
        if (m_needsSignIn) {
            m_needsSignIn = false;
            signIn();
        }
        clearOperating();
        return replies;
    } catch (...) {
        std::exception_ptr reported = handleRunError(std::current_exception());
        clearOperating();
        std::rethrow_exception(reported);
    }
}

} // namespace velto
