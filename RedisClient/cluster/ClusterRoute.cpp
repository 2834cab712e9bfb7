/*
 * Decides where a command goes by a chain of tests in which the first match wins. Commands with a
 * fixed destination are settled by name, then the table entry is looked up and the keys are found.
 * Keys decide by their slots; a command without keys goes by its request policy, and last by
 * whether it needs a primary. The order also limits traffic, since the lookup and COMMAND GETKEYS
 * may ask the server and run only when earlier tests left the question open. Further helpers turn
 * a decision or a redirect into an address.
 */
#include "RedisClient/cluster/ClusterRoute.h"

#include "RedisClient/cluster/RedisHashSlot.h"
#include "RedisClient/cluster/RedisRedirect.h"

namespace velto::ClusterRouting {

namespace {

bool isOneOf(const QString& name, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (name == QLatin1String(n)) {
            return true;
        }
    }
    return false;
}

// Positions count from the command's own name at 0, and a missing argument gives nothing rather
// than reading past the end.
std::optional<int64_t> argumentNumber(const RedisCommand& command, qsizetype index) {
    if (index >= command.arguments.size()) {
        return std::nullopt;
    }
    return redis::parseInteger(QByteArrayView(command.arguments[index].bytes));
}

// The count includes the command's name. A positive arity is exact and a negative one a minimum: 2
// accepts only two arguments, -3 accepts three or more. Zero sets no rule.
bool breaksArity(const RedisCommandInfo& entry, qsizetype count) {
    if (entry.arity > 0) {
        return count != entry.arity;
    }
    if (entry.arity < 0) {
        return count < -entry.arity;
    }
    return false;
}

// The fallback when no table entry is known. It covers the common multi-key shapes and otherwise
// takes the first argument as the key, so a command that has no key must be in one of the two
// keyless sets to avoid being routed by an ordinary argument.
QList<RedisArgument> keysByName(const RedisCommand& command) {
    const QString& name = command.name;
    const auto& args = command.arguments;
    QList<RedisArgument> keys;
    if (isOneOf(name, {"mget", "del", "unlink", "exists", "touch", "watch"})) {
        keys = args.mid(1);
    } else if (isOneOf(name, {"mset", "msetnx"})) {
        // Keys and values alternate, so the step of two passes over the values.
        for (qsizetype i = 1; i < args.size(); i += 2) {
            keys.append(args[i]);
        }
    } else if (isOneOf(name, {"eval", "evalsha", "eval_ro", "evalsha_ro", "fcall", "fcall_ro"})) {
        const std::optional<int64_t> numkeys = argumentNumber(command, 2);
        if (numkeys && *numkeys >= 0) {
            // Bounded by both the declared count and the arguments present. EVAL s 2 k1 k2 x takes
            // positions 3 and 4 and leaves x; a count larger than the command just stops at its
            // end.
            for (qsizetype i = 3; i < args.size() && i - 3 < *numkeys; ++i) {
                keys.append(args[i]);
            }
        }
    } else if (RedisClusterCommands::keylessCommands().contains(command.base) ||
               RedisCommand::containerCommands().contains(command.base)) {
        // no keys
    } else if (args.size() > 1) {
        keys.append(args[1]);
    }
    return keys;
}

} // namespace

QList<RedisArgument> commandKeys(const RedisCommand& command,
                                 const std::optional<RedisCommandInfo>& entry,
                                 const GetKeys& getKeys) {
    if (!entry) {
        return keysByName(command);
    }
    if (std::optional<QList<int64_t>> positions = entry->keyPositions(command.arguments)) {
        QList<RedisArgument> keys;
        for (int64_t p : *positions) {
            // Positions outside the arguments are dropped, so a command that is too short can't
            // cause a read past the end.
            if (p >= 0 && p < command.arguments.size()) {
                keys.append(command.arguments[p]);
            }
        }
        return keys;
    }
    QList<RedisArgument> getkeys{RedisArgument::fromText(QStringLiteral("COMMAND")),
                                 RedisArgument::fromText(QStringLiteral("GETKEYS"))};
    getkeys.append(command.arguments);
    const RedisValue reply = getKeys(getkeys);
    QList<RedisArgument> keys;
    // A refusal by the server counts as having no keys, and the command is then routed like a
    // keyless one. A thrown transport error is not caught here and reaches the caller.
    if (reply.isError()) {
        return keys;
    }
    for (const RedisValue& element : reply.elements().value_or(QList<RedisValue>())) {
        switch (element.kind()) {
        case RedisValue::Kind::simple:
        case RedisValue::Kind::bigNumber:
        case RedisValue::Kind::verbatim:
        case RedisValue::Kind::bulk:
            keys.append(RedisArgument(element.bytes().value_or(QByteArray())));
            break;
        // Only string-like elements can be keys; nulls, numbers and nested replies are skipped.
        default:
            break;
        }
    }
    return keys;
}

ClusterRoute route(const RedisCommand& command, const SpecLookup& lookup, const GetKeys& getKeys) {
    const QString& name = command.name;
    if (name == QStringLiteral("scan")) {
        return {ClusterRoute::Scan{}};
    }
    if (name == QStringLiteral("randomkey")) {
        return {ClusterRoute::RandomKey{}};
    }
    // The slot is given as an argument rather than through a key, and only that slot's owner holds
    // the keys asked about. A value that is missing, unreadable or out of range goes to the
    // reached node instead.
    if (name == QStringLiteral("cluster|countkeysinslot") ||
        name == QStringLiteral("cluster|getkeysinslot")) {
        const std::optional<int64_t> slot = argumentNumber(command, 2);
        if (slot && *slot >= 0 && *slot < RedisHashSlot::count) {
            return {ClusterRoute::Slot{*slot}};
        }
        return {ClusterRoute::Reached{}};
    }
    if (isOneOf(name, {"publish", "subscribe", "psubscribe", "unsubscribe", "punsubscribe",
                       "monitor", "reset", "hello", "select", "readonly", "readwrite", "asking"})) {
        return {ClusterRoute::Reached{}};
    }
    const std::optional<RedisCommandInfo> entry = lookup(command);
    // Checked before the keys are read, since positions in a command of the wrong length could
    // point at the wrong arguments and lead to a misleading cross-slot refusal.
    if (entry && breaksArity(*entry, command.arguments.size())) {
        return {ClusterRoute::Reached{}};
    }
    const QList<RedisArgument> keys = commandKeys(command, entry, getKeys);
    if (!keys.isEmpty()) {
        QList<int64_t> keySlots;
        bool oneSlot = true;
        for (const RedisArgument& key : keys) {
            keySlots.append(RedisHashSlot::slot(QByteArrayView(key.bytes)));
            // Comparing each slot with the first is enough: slots 5, 5, 9 fail at the third key,
            // and once false the flag stays false.
            oneSlot = oneSlot && keySlots.last() == keySlots.first();
        }
        if (oneSlot) {
            return {ClusterRoute::Slot{keySlots.first()}};
        }
        // Keys in several slots are only possible for commands that can be divided into one part
        // per slot. The others are refused here, before anything is sent to a node for execution.
        if (std::optional<RedisSplit> split = RedisSplit::fromCommand(command)) {
            return {ClusterRoute::Split{*split}};
        }
        throw crossSlotError(keys, keySlots);
    }
    using Request = RedisCommandInfo::RequestPolicy;
    using Response = RedisCommandInfo::ResponsePolicy;
    std::optional<Request> request;
    // Remembers who supplied the request policy, because the response policy must come from the
    // same source. The list of names also applies to an entry that carries no request policy.
    const bool fromEntry = entry && entry->requestPolicy;
    if (fromEntry) {
        request = entry->requestPolicy;
    } else if (RedisClusterCommands::allShardsByName().contains(name)) {
        request = Request::allShards;
    }
    if (request == Request::allNodes || request == Request::allShards) {
        ClusterRoute::EveryNode every;
        every.replicas = *request == Request::allNodes;
        if (fromEntry) {
            if (entry->responsePolicy) {
                every.policy = entry->responsePolicy;
                every.separate = *entry->responsePolicy == Response::special;
            } else {
                // Without a response policy the entry's nondeterministic output flag decides
                // whether the replies stay separate.
                every.separate = entry->nondeterministicOutput;
            }
        } else if (name == QStringLiteral("dbsize")) {
            // Each primary counts only its own keys, so the total is their sum.
            every.policy = Response::sum;
        } else if (name == QStringLiteral("keys")) {
            // No policy is set, so when the replies aren't kept separate a merge joins the nodes'
            // lists.
            every.separate = entry ? entry->nondeterministicOutput : false;
        } else {
            every.policy = Response::allSucceeded;
        }
        return {every};
    }
    // A keyless script or write can run on any node that owns slots, but the reached node may own
    // none, so it isn't simply sent there.
    if (command.scriptFamily() || (entry && entry->flags.contains(QStringLiteral("write")))) {
        return {ClusterRoute::AnyPrimary{}};
    }
    return {ClusterRoute::Reached{}};
}

// Prefers the reached node. When no slot has a known owner, the state offers the reached node as
// its only primary, so nothing is returned only if that is unknown too.
std::optional<QString> anyPrimaryAddress(const ClusterState& state) {
    const QStringList primaries = state.primaryAddresses();
    if (state.reachedAddress && primaries.contains(*state.reachedAddress)) {
        return state.reachedAddress;
    }
    if (primaries.isEmpty()) {
        return std::nullopt;
    }
    return primaries.first();
}

// A redirect may name only a port, which means the host that sent it. With no host, port 7001 and
// a redirect from alpha:7000, the target is host alpha with port 7001. The later choices serve
// when the sender isn't known either.
QString redirectTarget(const std::optional<QString>& host, int64_t port,
                       const std::optional<QString>& sender, const ClusterState* state,
                       const QString& seedHost) {
    QString chosen;
    if (host) {
        chosen = *host;
    } else if (sender) {
        chosen = parseHostPort(*sender).first;
    } else if (state && state->reachedAddress) {
        chosen = parseHostPort(*state->reachedAddress).first;
    } else {
        chosen = seedHost;
    }
    return endpointText(chosen, port);
}

} // namespace velto::ClusterRouting
