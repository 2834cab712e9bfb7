// The checks made before a command is sent (refusals, the read-only guard), the lazy
// lookup of a command's description, the tracking of MULTI, RESET, SELECT, HELLO and AUTH
// after each reply, and the refusal of Velto's own work inside the user's MULTI.

#include "RedisClient/RedisConnection.h"

#include "RedisClient/RedisLink.h"
#include "RedisClient/protocol/RedisErrors.h"

namespace velto {

namespace {
PGError unsupported(const QString& message) {
    return PGError(PGError::Kind::unsupported, message);
}

// What the table records for a name the server described nothing for.
bool isPlaceholder(const RedisCommandInfo& info) {
    return info.arity == 0 && info.flags.isEmpty() && info.firstKey == 0 && info.keyRules &&
           info.keyRules->isEmpty();
}

// HELLO's options come after the protocol version: AUTH anywhere from the third argument.
bool hasAuthOption(const RedisCommand& command) {
    for (qsizetype i = 2; i < command.arguments.size(); ++i) {
        if (command.arguments[i].bytes.compare("AUTH", Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}
} // namespace

void RedisConnection::checkCommand(const RedisCommand& command, bool streaming, bool readOnly) {
    const QString& name = command.name;
    if (command.arguments.isEmpty() || command.arguments[0].bytes.isEmpty()) {
        throw PGError(PGError::Kind::server, QStringLiteral("There’s no command to run."));
    }
    if (name == QLatin1StringView("quit")) {
        throw unsupported(QStringLiteral(
            "Velto keeps this connection open: close the tab or disconnect instead."));
    }
    if (name == QLatin1StringView("client|reply") &&
        !(command.arguments.size() >= 3 &&
          command.argumentText(2).toUpper() == QLatin1StringView("ON"))) {
        throw unsupported(QStringLiteral(
            "With its replies off, the server wouldn’t answer Velto: leave CLIENT REPLY on."));
    }
    if (name == QLatin1StringView("select") && m_server.mode == RedisServerInfo::Mode::cluster &&
        command.arguments.size() == 2) {
        auto n = redis::parseInteger(command.arguments[1].bytes);
        if (!n || *n != 0) {
            throw redis::clusterSelectError();
        }
    }
    // The node connections sign in with the profile's user: a root that switched user
    // would act as someone else than the nodes it routes to.
    if (m_cluster && (name == QLatin1StringView("auth") ||
                      (name == QLatin1StringView("hello") && hasAuthOption(command)))) {
        throw unsupported(QStringLiteral("In a cluster, Velto signs in to every node as this "
                                         "connection’s user: edit the connection to sign in as "
                                         "another."));
    }
    if (RedisCommand::isListening(name)) {
        if (!streaming) {
            throw unsupported(
                command.verb +
                QStringLiteral(" streams what happens until it’s stopped: run it in a query tab."));
        }
        if (m_multi) {
            throw unsupported(
                command.verb +
                QStringLiteral(" can’t be part of a transaction: run EXEC or DISCARD first."));
        }
    }
    // A cluster's transactions are the client's own: EXEC is judged there.
    const bool clientSide = m_cluster && m_role == Role::root;
    if (name == QLatin1StringView("exec") && m_multi && m_multi->refused && !clientSide) {
        discardTransaction();
        PGError error(PGError::Kind::server,
                      QStringLiteral("Transaction discarded because of previous errors."));
        error.sqlState = QStringLiteral("EXECABORT");
        throw error;
    }
    if (!m_lockState->value.load() || !readOnly) {
        return;
    }
    if (name == QLatin1StringView("exec") && m_multi && !clientSide) {
        for (const QList<RedisArgument>& queued : m_multi->queued) {
            if (isWrite(RedisCommand(queued))) {
                discardTransaction();
                throw redis::readOnlyError(
                    QStringLiteral("the transaction changes data, so it was discarded"));
            }
        }
    }
    if (isWrite(command)) {
        if (m_multi) {
            m_multi->refused = true;
        }
        throw redis::readOnlyError(command.verb + QStringLiteral(" changes data"));
    }
}

bool RedisConnection::isWrite(const RedisCommand& command) {
    if (RedisCommand::writingScripts().contains(command.name)) {
        return true;
    }
    if (RedisCommand::readOnlySubcommands().contains(command.name)) {
        return false;
    }
    switch (command.storesByOption()) {
    case RedisCommand::Stores::yes:
        return true;
    case RedisCommand::Stores::no:
        return false;
    case RedisCommand::Stores::undecided:
        break;
    }
    if (auto entry = info(command); entry && !isPlaceholder(*entry)) {
        return entry->flags.contains(QStringLiteral("write")) ||
               entry->flags.contains(QStringLiteral("admin"));
    }
    if (RedisCommand::writeCommands().contains(command.name) ||
        RedisCommand::writeCommands().contains(command.base)) {
        return true;
    }
    if (RedisCommand::readCommands().contains(command.name) ||
        RedisCommand::readCommands().contains(command.base)) {
        return false;
    }
    // On no list and undescribed by the server (an ACL that hides COMMAND, a module):
    // counted as a write, so that a module command such as BF.ADD can't pass the lock.
    return true;
}

std::optional<RedisCommandInfo> RedisConnection::info(const RedisCommand& command) {
    auto lookup = [&]() -> std::optional<RedisCommandInfo> {
        if (auto s = m_commands->info(command.name)) {
            return s;
        }
        return m_commands->info(command.base);
    };
    if (auto found = lookup()) {
        return found;
    }
    if (m_commands->isUnavailable() || (m_multi && !isCluster())) {
        return std::nullopt;
    }
    RedisValue reply = roundTrip({{RedisArgument(QByteArrayLiteral("COMMAND")),
                                   RedisArgument(QByteArrayLiteral("INFO")),
                                   RedisArgument::fromText(command.base)}})
                           .value(0);
    if (reply.isError() || !reply.elements()) {
        m_commands->markUnavailable();
        return std::nullopt;
    }
    QList<RedisCommandInfo> infos;
    const QList<RedisValue> entries = *reply.elements();
    for (const RedisValue& entry : entries) {
        infos += RedisCommandInfo::parse(entry);
    }
    m_commands->record(infos, command.base);
    return lookup();
}

namespace {

// "ERR EXEC without MULTI", "ERR DISCARD without MULTI": the server had no MULTI open.
bool saysNoMulti(const RedisValue& reply) {
    return reply.isError() && reply.textPayload().endsWith(QLatin1StringView(" without MULTI"));
}

bool isQueued(const RedisValue& reply) {
    return reply.kind() == RedisValue::Kind::simple && reply.textPayload() == u"QUEUED";
}

} // namespace

// Each rule reads the server's reply, never the command's text alone: a SELECT answered
// QUEUED switches nothing until EXEC runs it, and EXEC or DISCARD end the MULTI only when
// the server says so.
void RedisConnection::track(const RedisCommand& command, const RedisValue& reply) {
    const QString& name = command.name;
    const bool error = reply.isError();
    if (name == QLatin1StringView("multi")) {
        // "MULTI calls can not be nested" leaves the open block as it was.
        if (!error && !m_multi) {
            m_multi = Multi{};
        }
        return;
    }
    if (name == QLatin1StringView("exec")) {
        if (!error && m_multi) {
            // An array: what each queued command did. Nil: a watched key changed, and
            // nothing ran.
            if (const std::optional<QList<RedisValue>> replies = reply.elements()) {
                const QList<QList<RedisArgument>> queued = m_multi->queued;
                for (qsizetype i = 0; i < queued.size() && i < replies->size(); ++i) {
                    trackEffect(RedisCommand(queued[i]), (*replies)[i]);
                }
            }
            m_multi.reset();
        } else if (saysNoMulti(reply) ||
                   (error && redis::errorCodeAndMessage(reply.textPayload()).first ==
                                 QLatin1StringView("EXECABORT"))) {
            m_multi.reset();
        } else {
            // A transaction ran that we didn't see open, or an EXEC refused in another way.
            m_stateInDoubt = true;
        }
        return;
    }
    if (name == QLatin1StringView("discard")) {
        if ((!error && m_multi) || saysNoMulti(reply)) {
            m_multi.reset();
        } else {
            // Refused (an ACL without DISCARD): the server may keep the MULTI open, and a
            // refused command spoils it there as one queued would.
            if (m_multi && error) {
                m_multi->failed = true;
            }
            m_stateInDoubt = true;
        }
        return;
    }
    if (name == QLatin1StringView("reset")) {
        // RESET runs even inside MULTI: it is never queued.
        if (!error) {
            m_multi.reset();
            m_database = 0;
            if (m_info) {
                m_info->database = QStringLiteral("0");
            }
            m_needsSignIn = true;
        }
        return;
    }
    if (m_multi) {
        if (error) {
            // WATCH's refusal inside MULTI doesn't spoil the block.
            if (name != QLatin1StringView("watch")) {
                m_multi->failed = true;
            }
        } else if (isQueued(reply)) {
            // SELECT, HELLO and AUTH are queued like any other command, so that EXEC's
            // replies line up with the queued list; they take effect when EXEC runs them.
            m_multi->queued.append(command.arguments);
        } else {
            // It ran: the server has no MULTI open, whatever we thought.
            trackEffect(command, reply);
            m_stateInDoubt = true;
        }
        return;
    }
    if (isQueued(reply) && name != QLatin1StringView("watch")) {
        // Queued by a MULTI we didn't see open.
        m_multi = Multi{};
        m_multi->queued.append(command.arguments);
        m_stateInDoubt = true;
        return;
    }
    trackEffect(command, reply);
}

void RedisConnection::trackEffect(const RedisCommand& command, const RedisValue& reply) {
    if (reply.isError()) {
        return;
    }
    const QString& name = command.name;
    if (name == QLatin1StringView("select")) {
        if (command.arguments.size() >= 2) {
            if (auto n = redis::parseInteger(command.arguments[1].bytes)) {
                m_database = *n;
                if (m_info) {
                    m_info->database = QString::number(*n);
                }
            }
        }
    } else if (name == QLatin1StringView("hello")) {
        auto pairs = reply.pairs().value_or(QList<RedisPair>());
        for (const RedisPair& p : pairs) {
            if (p.key.text() == QStringLiteral("proto")) {
                if (auto proto = p.value.integerValue()) {
                    m_server.protocolVersion = *proto;
                }
            }
        }
    } else if (name == QLatin1StringView("auth")) {
        if (m_info) {
            m_info->user = command.arguments.size() >= 3 ? command.arguments[1].description()
                                                         : QStringLiteral("default");
        }
    }
}

void RedisConnection::settleStateInDoubt() {
    if (!m_stateInDoubt) {
        return;
    }
    m_stateInDoubt = false;
    if (m_cluster && m_role == Role::root) {
        return; // a cluster's transactions are the client's own, judged where they run
    }
    std::optional<int64_t> database;
    std::optional<bool> inMulti;
    const int64_t id = m_clientID.load();
    if (id != 0) {
        try {
            const std::shared_ptr<RedisConnection> side =
                openSideConnection(QStringLiteral("state"));
            struct ShutDown {
                RedisConnection& side;
                ~ShutDown() { side.closeServerConnection(); }
            } shutDown{*side};
            side->connect(side->m_config, true);
            const RedisValue reply =
                side->performExclusive({RedisCommand({RedisArgument(QByteArrayLiteral("CLIENT")),
                                                      RedisArgument(QByteArrayLiteral("LIST")),
                                                      RedisArgument(QByteArrayLiteral("ID")),
                                                      RedisArgument::fromInteger(id)})},
                                       std::nullopt)
                    .value(0);
            // One line of "name=value" fields, as CLIENT INFO gives them.
            const QString line = reply.isError() ? QString() : reply.text().value_or(QString());
            for (const QString& field : line.trimmed().split(u' ', Qt::SkipEmptyParts)) {
                if (field.startsWith(QLatin1StringView("db="))) {
                    database = redis::parseInteger(field.mid(3).toLatin1());
                } else if (field.startsWith(QLatin1StringView("multi="))) {
                    if (const auto n = redis::parseInteger(field.mid(6).toLatin1())) {
                        inMulti = *n >= 0;
                    }
                }
            }
        } catch (...) {
        }
    }
    if (!inMulti) {
        // Unasked, the MULTI is taken as open: Velto's own work then waits rather than be
        // queued, and the user's EXEC or DISCARD settles it.
        if (!m_multi) {
            m_multi = Multi{};
        }
        return;
    }
    if (!*inMulti) {
        m_multi.reset();
    } else if (!m_multi) {
        m_multi = Multi{};
    }
    if (database) {
        m_database = *database;
        if (m_info) {
            m_info->database = QString::number(*database);
        }
    }
}

void RedisConnection::refuseInsideTransaction() const {
    if (m_multi) {
        throw userHoldRefusal(UserHold::transaction);
    }
}

PGError RedisConnection::userHoldRefusal(UserHold hold) {
    switch (hold) {
    case UserHold::transaction:
        return PGError(PGError::Kind::unsupported,
                       QStringLiteral("A transaction is open on this connection, and the server "
                                      "would queue Velto’s own commands in it: run EXEC or "
                                      "DISCARD first."));
    case UserHold::listening:
        return PGError(PGError::Kind::unsupported,
                       QStringLiteral("A query tab listens on this connection until it’s "
                                      "stopped: stop it first."));
    }
    return PGError();
}

std::optional<RedisConnection::UserHold> RedisConnection::userHold(const PGError& error) {
    for (const UserHold hold : {UserHold::transaction, UserHold::listening}) {
        const PGError refusal = userHoldRefusal(hold);
        if (error.kind == refusal.kind && error.message == refusal.message) {
            return hold;
        }
    }
    return std::nullopt;
}

void RedisConnection::discardTransaction() {
    roundTrip({{RedisArgument(QByteArrayLiteral("DISCARD"))}});
    m_multi.reset();
}

} // namespace velto
