// The checks made before a command is sent (refusals, the read-only guard), the lazy
// lookup of a command's description, and the tracking of MULTI, RESET, SELECT, HELLO and
// AUTH after each reply.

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

void RedisConnection::track(const RedisCommand& command, const RedisValue& reply) {
    const QString& name = command.name;
    const bool error = reply.isError();
    if (name == QLatin1StringView("multi")) {
        if (!error) {
            m_multi = Multi{};
        }
        return;
    }
    if (name == QLatin1StringView("exec") || name == QLatin1StringView("discard")) {
        m_multi.reset();
        return;
    }
    if (name == QLatin1StringView("reset")) {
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
    if (name == QLatin1StringView("select")) {
        if (!error && command.arguments.size() >= 2) {
            if (auto n = redis::parseInteger(command.arguments[1].bytes)) {
                m_database = *n;
                if (m_info) {
                    m_info->database = QString::number(*n);
                }
            }
        }
    } else if (name == QLatin1StringView("hello")) {
        if (!error) {
            auto pairs = reply.pairs().value_or(QList<RedisPair>());
            for (const RedisPair& p : pairs) {
                if (p.key.text() == QStringLiteral("proto")) {
                    if (auto proto = p.value.integerValue()) {
                        m_server.protocolVersion = *proto;
                    }
                }
            }
        }
    } else if (name == QLatin1StringView("auth")) {
        if (!error && m_info) {
            m_info->user = command.arguments.size() >= 3 ? command.arguments[1].description()
                                                         : QStringLiteral("default");
        }
    }
    if (m_multi) {
        // SELECT, HELLO and AUTH inside MULTI are queued like any other command, so that
        // EXEC's replies line up with the queued list.
        if (error) {
            if (name != QLatin1StringView("watch")) {
                m_multi->failed = true;
            }
        } else {
            m_multi->queued.append(command.arguments);
        }
    }
}

void RedisConnection::discardTransaction() {
    roundTrip({{RedisArgument(QByteArrayLiteral("DISCARD"))}});
    m_multi.reset();
}

} // namespace velto
