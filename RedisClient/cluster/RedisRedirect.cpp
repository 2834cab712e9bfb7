/*
 * Reads the redirects of cluster servers, words cluster failures for the user and sorts commands
 * by how they are routed. fromMessage turns a MOVED or ASK text into kind, slot and address;
 * notice reports a redirect that was followed, and failureMessage rewrites an error that remains.
 * ClusterNodeFailure unpacks the exception it holds, while RedisClusterCommands offers name sets
 * and spansNodes, which tells whether a command goes to more than one node. The sets are built on
 * first use and matched exactly, command names in lower case and error codes in upper case.
 */
#include "RedisClient/cluster/RedisRedirect.h"

#include "RedisClient/cluster/RedisClusterTopology.h"
#include "RedisClient/protocol/RedisErrors.h"

namespace velto {

namespace {

QStringList words(const QString& text) {
    return text.split(u' ', Qt::SkipEmptyParts);
}

std::optional<int64_t> decimal(const QString& text) {
    // The Latin-1 bytes are a temporary that lives until the end of this statement, long enough
    // for the view because only a number is returned.
    return redis::parseInteger(QByteArrayView(text.toLatin1()));
}

// Undoes the brackets endpointText adds. They go only as a pair; a host with just one of them
// stays as it is.
QString unbracket(QString host) {
    if (host.size() >= 2 && host.startsWith(u'[') && host.endsWith(u']')) {
        return host.mid(1, host.size() - 2);
    }
    return host;
}

} // namespace

std::optional<RedisRedirect> RedisRedirect::fromMessage(const QString& text) {
    const QStringList pieces = words(text);
    if (pieces.size() != 3) {
        return std::nullopt;
    }
    RedisRedirect redirect;
    if (pieces[0] == QStringLiteral("MOVED")) {
        redirect.kind = Kind::moved;
    } else if (pieces[0] == QStringLiteral("ASK")) {
        redirect.kind = Kind::ask;
    } else {
        return std::nullopt;
    }
    const std::optional<int64_t> slot = decimal(pieces[1]);
    // The last colon is the one before the port, so an IPv6 host keeps its own: "MOVED 3999
    // [a::b]:7001" gives host "a::b" and port 7001.
    const qsizetype colon = pieces[2].lastIndexOf(u':');
    if (!slot || colon < 0) {
        return std::nullopt;
    }
    const QString portText = pieces[2].mid(colon + 1);
    const std::optional<int64_t> port = portText.isEmpty() ? std::nullopt : decimal(portText);
    if (!port) {
        return std::nullopt;
    }
    redirect.slot = *slot;
    redirect.port = *port;
    const QString host = unbracket(pieces[2].left(colon));
    // An empty host or "?" means the server named only a port. The redirect is still valid, with
    // `host` left unset for the caller to fill in.
    if (!host.isEmpty() && host != QStringLiteral("?")) {
        redirect.host = host;
    }
    return redirect;
}

PGNotice RedisRedirect::notice(Kind kind, int64_t slot, const QString& address) {
    PGNotice notice;
    notice.severity = QStringLiteral("NOTICE");
    notice.message =
        kind == Kind::ask
            ? QStringLiteral("Slot %1 is moving to %2, where this key already is; "
                             "it ran there.")
                  .arg(slot)
                  .arg(address)
            : QStringLiteral("Slot %1 moved to %2, where this ran.").arg(slot).arg(address);
    return notice;
}

// Values that aren't errors, and errors not handled here, come back unchanged. The rewritten ones
// keep their code as the first word, so the code can still be split off. Apply it once: a second
// pass over a rewritten MOVED would lose the slot and address.
RedisValue RedisRedirect::failureMessage(const RedisValue& reply, bool retried) {
    if (!reply.isError()) {
        return reply;
    }
    const auto [code, rest] = redis::errorCodeAndMessage(reply.textPayload());
    if (code == QStringLiteral("MOVED") || code == QStringLiteral("ASK")) {
        const QStringList parts = words(rest);
        // The detail needs exactly a slot and an address: "3999 node:7001" gives " (slot 3999,
        // last to node:7001)". Anything else leaves it out.
        const QString detail =
            parts.size() == 2 ? QStringLiteral(" (slot %1, last to %2)").arg(parts[0], parts[1])
                              : QString();
        return RedisValue::error(
            code +
            QStringLiteral(" This key is on another node of the cluster, "
                           "which kept redirecting it") +
            detail + QStringLiteral(": its slots may be moving. Try again in a moment."));
    }
    // Needs `retried`, here and for CLUSTERDOWN below, because the text says that the command was
    // tried again; without retries the server's own words stand.
    if (retried && code == QStringLiteral("TRYAGAIN")) {
        return RedisValue::error(QStringLiteral("TRYAGAIN ") + rest +
                                 QStringLiteral(". The keys’ slot is moving between nodes; Velto "
                                                "tried again for 3 seconds."));
    }
    if (retried && code == QStringLiteral("CLUSTERDOWN")) {
        return RedisValue::error(QStringLiteral("CLUSTERDOWN ") + rest +
                                 QStringLiteral(". Velto tried again for 3 seconds: some slots "
                                                "have no node serving them yet."));
    }
    return reply;
}

// An exception_ptr can be looked into only by rethrowing it. The catch-all is required: an
// exception escaping a noexcept function ends the program.
const char* ClusterNodeFailure::what() const noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "cluster node failure";
    }
}

// Gives a copy of the held error when it is a PGError, and none for any other type.
std::optional<PGError> ClusterNodeFailure::pgError() const {
    try {
        std::rethrow_exception(error);
    } catch (const PGError& e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

QString ClusterNodeFailure::message() const {
    return PGError::from(error).message;
}

// "node", "node:" and "node:x" all give port 6379, and "node:7001" gives 7001. An IPv6 host must
// come in brackets with its port, as endpointText writes it, since the text is cut at its last
// colon.
std::pair<QString, int64_t> parseHostPort(const QString& text) {
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon < 0) {
        return {text, 6379};
    }
    const QString portText = text.mid(colon + 1);
    const std::optional<int64_t> port = portText.isEmpty() ? std::nullopt : decimal(portText);
    return {unbracket(text.left(colon)), port.value_or(6379)};
}

// The lists run in parallel, keySlots[i] belonging to keys[i]; entries past the shorter one are
// ignored. One key is kept per slot, the first seen, so the message shows keys that really differ
// in slot.
PGError crossSlotError(const QList<RedisArgument>& keys, const QList<int64_t>& keySlots) {
    QList<std::pair<RedisArgument, int64_t>> kept;
    QSet<int64_t> seen;
    const qsizetype n = std::min(keys.size(), keySlots.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (!seen.contains(keySlots[i])) {
            seen.insert(keySlots[i]);
            kept.append({keys[i], keySlots[i]});
        }
    }
    QStringList described;
    for (qsizetype i = 0; i < kept.size() && i < 3; ++i) {
        described << kept[i].first.description() + QStringLiteral(" in slot ") +
                         QString::number(kept[i].second);
    }
    QString list = described.join(QStringLiteral(", "));
    // Counts further slots, not keys: for slots 5, 5, 9, 12, 7 it names the keys of 5, 9 and 12
    // and adds "and 1 more".
    if (kept.size() >= 4) {
        list += QStringLiteral(" and %1 more").arg(kept.size() - 3);
    }
    PGError error(PGError::Kind::server,
                  QStringLiteral("These keys are in different hash slots (") + list +
                      QStringLiteral("), and a cluster runs a command only on keys of one slot. "
                                     "Keys that share a {hash tag} share a slot: {user:1}:name "
                                     "and {user:1}:email."));
    error.severity = QStringLiteral("ERROR");
    error.sqlState = QStringLiteral("CROSSSLOT");
    error.detail =
        QStringLiteral("Refused by Velto before sending: the cluster would answer CROSSSLOT.");
    return error;
}

// A failed login is left out although it has the same kind: the node did answer, so it isn't
// unreachable.
bool isUnreachableNodeError(const PGError& error) {
    return error.kind == PGError::Kind::connectionFailed && !error.isAuthenticationFailure();
}

// Any exception other than a PGError gives false, so only known connection failures count.
bool isUnreachableNodeError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const PGError& e) {
        return isUnreachableNodeError(e);
    } catch (...) {
        return false;
    }
}

namespace RedisClusterCommands {

// "watch" is here but not in keylessCommands, since unlike the other four it takes keys and so has
// a slot.
const QSet<QString>& transactionCommands() {
    static const QSet<QString> names{QStringLiteral("multi"), QStringLiteral("exec"),
                                     QStringLiteral("discard"), QStringLiteral("watch"),
                                     QStringLiteral("unwatch")};
    return names;
}

const QSet<QString>& retryableErrorCodes() {
    static const QSet<QString> codes{QStringLiteral("TRYAGAIN"), QStringLiteral("CLUSTERDOWN"),
                                     QStringLiteral("LOADING"), QStringLiteral("READONLY"),
                                     QStringLiteral("MASTERDOWN")};
    return codes;
}

const QSet<QString>& keylessCommands() {
    static const QSet<QString> names = [] {
        QSet<QString> s;
        for (const char* n :
             {"ping",         "echo",         "info",      "time",      "dbsize",     "keys",
              "scan",         "randomkey",    "flushall",  "flushdb",   "lastsave",   "save",
              "bgsave",       "bgrewriteaof", "role",      "wait",      "waitaof",    "multi",
              "exec",         "discard",      "unwatch",   "auth",      "hello",      "select",
              "quit",         "reset",        "monitor",   "subscribe", "psubscribe", "unsubscribe",
              "punsubscribe", "publish",      "readonly",  "readwrite", "asking",     "swapdb",
              "shutdown",     "failover",     "replicaof", "slaveof",   "sync",       "psync"}) {
            s.insert(QString::fromLatin1(n));
        }
        return s;
    }();
    return names;
}

// Subcommands are written "container|subcommand", so a command matches only if its name has that
// joined form; plain "script" doesn't.
const QSet<QString>& allShardsByName() {
    static const QSet<QString> names{
        QStringLiteral("dbsize"),         QStringLiteral("keys"),
        QStringLiteral("flushall"),       QStringLiteral("flushdb"),
        QStringLiteral("script|flush"),   QStringLiteral("script|load"),
        QStringLiteral("function|load"),  QStringLiteral("function|flush"),
        QStringLiteral("function|delete")};
    return names;
}

bool spansNodes(const RedisCommand& command, const std::optional<RedisCommandInfo>& entry) {
    // These two come before the policy check, so they span nodes whatever the command table says.
    if (command.name == QStringLiteral("scan") || command.name == QStringLiteral("randomkey")) {
        return true;
    }
    // Tested ahead of the policy, so that no table entry can spread a ping over the nodes.
    if (command.name == QStringLiteral("ping")) {
        return false;
    }
    // A policy from the table decides alone, even against the names in allShardsByName; those
    // serve only when there is no entry or the entry has no policy.
    if (entry && entry->requestPolicy) {
        return *entry->requestPolicy == RedisCommandInfo::RequestPolicy::allNodes ||
               *entry->requestPolicy == RedisCommandInfo::RequestPolicy::allShards;
    }
    return allShardsByName().contains(command.name);
}

} // namespace RedisClusterCommands

} // namespace velto
