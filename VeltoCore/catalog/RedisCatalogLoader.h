#pragma once

// Reads a Redis key space into a Catalog, so that a Redis connection looks like a
// database of tables: one schema per logical database ("db0", "db3"), in it a "*"
// relation for all keys and one relation per frequent key prefix ("user:*"), each
// keyed on its "key" column. Hash-only prefix groups get one column per common field.
//
// The work per database is bounded: one SCAN of at most 20,000 keys (COUNT 1000 steps),
// at most 200 groups, per group two pipelined batches of at most 50 commands (TYPE,
// then one HSCAN step with COUNT 100 per key, never HKEYS: a hash of a million fields
// must not come back whole) and at most 100 field columns. Row estimates scale the
// sample's prefix shares to the server's key count.
//
// On a cluster only db0 exists; its key count is the sum of DBSIZE over the primaries
// and the scan walks every primary in slot order; the sampled batches go through the
// cluster's own batches, which split them by slot. Every step runs inside the
// connection's exclusive section, so no other request sees the database switched.
//
// No state survives a load. Every error of the server or the connection ends the load
// with that error; no partial catalog is returned.

#include "RedisClient/RedisConnection.h"
#include "RedisClient/protocol/RedisValue.h"
#include "VeltoCore/catalog/Catalog.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace velto::RedisCatalogLoader {

constexpr int64_t scanLimit = 20000;  ///< keys sampled per database
constexpr int64_t scanStep = 1000;    ///< SCAN's COUNT
constexpr qsizetype groupLimit = 200; ///< prefix groups per database
constexpr qsizetype sampleLimit = 50; ///< keys sampled per group
constexpr qsizetype fieldLimit = 100; ///< hash field columns per group
constexpr int64_t fieldStep = 100;    ///< HSCAN's COUNT per sampled key

/// The whole catalog; throws what the connection throws (an error reply included).
QCoro::Task<Catalog> load(std::shared_ptr<RedisConnection> connection);

/// The keys of one database that begin with `prefix`, read by SCAN with MATCH (every
/// primary of a cluster): their typable names, at most `limit`.
struct PrefixKeys {
    QStringList names;
    bool more = false; ///< keys were left out (the limit was reached)
    bool operator==(const PrefixKeys&) const = default;
};
/// Completion's second look, for a word longer than a group's prefix. Switches to
/// `database` and back inside its own exclusive section; throws what the connection throws.
QCoro::Task<PrefixKeys> keysWithPrefix(std::shared_ptr<RedisConnection> connection,
                                       int64_t database, QString prefix, int64_t limit);

/// "db12" gives 12, "ab7" 7 (the first two characters are not checked); "db", "dbx" none.
std::optional<int64_t> databaseNumber(const QString& schemaName);
/// "db" + the number in decimal.
QString schemaName(int64_t database);

/// "Valkey 8.0.1" for a Valkey server; "Redis " and the version for every other product.
QString serverName(const RedisServerInfo& server);
/// The key count per database of an INFO keyspace text; lines of any other shape, a
/// database number outside what a schema id can hold, and a "keys" value that is not
/// an integer leave the database out.
QMap<int64_t, int64_t> keyspaceCounts(const QString& info);
/// "12,345 keys" (the default locale's grouping), "1 key", then " · cluster" when asked.
QString schemaComment(int64_t keys, bool cluster);

/// The bytes before the first ":", as UTF-8 with U+FFFD for invalid sequences; none for
/// a key without ":" or one that starts with it.
std::optional<QString> keyPrefix(const QByteArray& key);
/// A backslash before each "*", "?", "[", "]" and "\".
QString escapeGlob(const QString& text);
/// The groups of a sample: the `groupLimit` prefixes with the most keys (ties by
/// prefix), listed by prefix, each with its count among the keys.
QList<std::pair<QString, int64_t>> prefixGroups(const QList<QByteArray>& keys);
/// count × scale rounded to the nearest integer, halves away from zero.
int64_t scaledEstimate(int64_t count, double scale);

/// The generic columns (key, type, ttl, size, value) without fields; with fields: key,
/// one "hash field" column each, ttl.
QList<CatalogColumn> keyColumns(OID relationOID, const std::optional<QStringList>& fields);

/// The sampled keys of a group: those whose bytes begin with `label`, in scan order,
/// at most `sampleLimit`.
QList<QByteArray> sampleKeys(const QList<QByteArray>& keys, const QString& label);
/// The names among sampled keys that completion can offer as typed: valid UTF-8, without
/// controls, blanks, quotes or backslashes (which a command line would need quoted).
QStringList typableKeyNames(const QList<QByteArray>& keys);
/// The command pairs of the sampler for some keys: TYPE each, then one HSCAN step each.
QList<QList<RedisArgument>> typeCommands(const QList<QByteArray>& keys);
QList<QList<RedisArgument>> fieldCommands(const QList<QByteArray>& keys);
/// Whether every TYPE reply says "hash" (an error or any other reply: no).
bool allHashes(const QList<RedisValue>& typeReplies);
/// The field names of HSCAN replies: by count, ties by first appearance; the first
/// `fieldLimit`; none when there are no names or a kept one is a fixed column name.
std::optional<QStringList> commonFields(const QList<RedisValue>& scanReplies);

} // namespace velto::RedisCatalogLoader
