/*
 * Builds commands and RedisValue replies from plain literals so that tests can state them in a
 * line. The scalar helpers feed the two name/value builders, one giving a map and one a flat
 * array, and the node and shard builders are made from those.
 */
#pragma once

// Small builders for cluster replies in tests.

#include "RedisClient/protocol/RedisCommand.h"
#include "RedisClient/protocol/RedisValue.h"

#include <initializer_list>

namespace velto::test {

/// A command from words split at single spaces.
inline RedisCommand command(const char* line) {
    QList<RedisArgument> args;
    // Empty pieces are kept, so two spaces in a row would yield an empty argument.
    for (const QString& w : QString::fromUtf8(line).split(u' ')) {
        args << RedisArgument::fromText(w);
    }
    return RedisCommand(args);
}

inline RedisValue bulk(const char* text) {
    // The text is read up to its terminating zero, so binary values with a zero byte inside can't
    // be built here.
    return RedisValue::bulk(QByteArray(text));
}
inline RedisValue num(int64_t n) {
    return RedisValue::integer(n);
}
inline RedisValue arr(std::initializer_list<RedisValue> elements) {
    return RedisValue::array(QList<RedisValue>(elements));
}
/// A RESP3 map from name/value pairs.
inline RedisValue fields(std::initializer_list<std::pair<const char*, RedisValue>> entries) {
    QList<RedisPair> pairs;
    for (const auto& [k, v] : entries) {
        pairs.append(RedisPair{bulk(k), v});
    }
    return RedisValue::map(pairs);
}
/// A RESP2 flat list of names and values.
inline RedisValue flat(std::initializer_list<std::pair<const char*, RedisValue>> entries) {
    QList<RedisValue> list;
    for (const auto& [k, v] : entries) {
        // Names sit at even indexes and values at odd ones: two entries give four elements.
        list << bulk(k) << v;
    }
    return RedisValue::array(list);
}
// The ip also serves as the endpoint, so a test that needs them to differ or be absent has to
// build the node with fields.
inline RedisValue shardsNode(const char* id, const char* ip, int64_t port, const char* role,
                             const char* health = "online") {
    return fields({{"id", bulk(id)},
                   {"port", num(port)},
                   {"ip", bulk(ip)},
                   {"endpoint", bulk(ip)},
                   {"role", bulk(role)},
                   {"replication-offset", num(100)},
                   {"health", bulk(health)}});
}
inline RedisValue shard(std::initializer_list<RedisValue> slotRanges,
                        std::initializer_list<RedisValue> nodes) {
    // The outer level is a flat list while nodes from shardsNode are maps, so one reply can mix
    // both shapes. The slot ranges go in as given.
    return flat({{"slots", arr(slotRanges)}, {"nodes", arr(nodes)}});
}

} // namespace velto::test
