/*
 * Completes a Redis command line by counting the words before the typed one on the caret's line.
 * No word means a command name, one word after a key command means a key, two after a hash command
 * mean a field, and what remains gets the option words of the command. The static table feeds the
 * command list, the set of key commands and the options. keysToAsk() and items() find words and
 * key groups through the same helpers, so they agree on what is being typed; keysToAsk() names the
 * word to look up, and the names found for it come back to items() as askedKeys.
 */
#include "VeltoCore/completion/RedisCompletion.h"

#include "VeltoCore/catalog/RedisFixedColumns.h"

#include "sql/SQLLexer.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace velto::RedisCompletion {
namespace {

using Kind = CompletionItem::Kind;

// The syntax text is read by code as well as shown. A row beginning with "key" or "source" makes
// its command a key command, and words in capitals become options, so rewording a row can change
// what is completed. Names must be in capitals, because the typed command is upper-cased before it
// is compared.
const char16_t* const table[][2] = {
    {u"GET", u"key"},
    {u"SET", u"key value [EX seconds] [NX|XX] [KEEPTTL]"},
    {u"MGET", u"key [key \u2026]"},
    {u"MSET", u"key value [key value \u2026]"},
    {u"DEL", u"key [key \u2026]"},
    {u"UNLINK", u"key [key \u2026]"},
    {u"EXISTS", u"key [key \u2026]"},
    {u"TYPE", u"key"},
    {u"TTL", u"key"},
    {u"PTTL", u"key"},
    {u"EXPIRE", u"key seconds [NX|XX|GT|LT]"},
    {u"PERSIST", u"key"},
    {u"RENAME", u"key newkey"},
    {u"COPY", u"source destination [REPLACE]"},
    {u"INCR", u"key"},
    {u"INCRBY", u"key increment"},
    {u"DECR", u"key"},
    {u"APPEND", u"key value"},
    {u"STRLEN", u"key"},
    {u"GETRANGE", u"key start end"},
    {u"SCAN", u"cursor [MATCH pattern] [COUNT count] [TYPE type]"},
    {u"KEYS", u"pattern (blocks: prefer SCAN)"},
    {u"HGET", u"key field"},
    {u"HSET", u"key field value [field value \u2026]"},
    {u"HGETALL", u"key"},
    {u"HMGET", u"key field [field \u2026]"},
    {u"HDEL", u"key field [field \u2026]"},
    {u"HKEYS", u"key"},
    {u"HVALS", u"key"},
    {u"HLEN", u"key"},
    {u"HINCRBY", u"key field increment"},
    {u"HSCAN", u"key cursor [MATCH pattern] [COUNT count]"},
    {u"LPUSH", u"key element [element \u2026]"},
    {u"RPUSH", u"key element [element \u2026]"},
    {u"LPOP", u"key [count]"},
    {u"RPOP", u"key [count]"},
    {u"LRANGE", u"key start stop"},
    {u"LLEN", u"key"},
    {u"LINDEX", u"key index"},
    {u"LREM", u"key count element"},
    {u"BLPOP", u"key [key \u2026] timeout"},
    {u"SADD", u"key member [member \u2026]"},
    {u"SREM", u"key member [member \u2026]"},
    {u"SMEMBERS", u"key"},
    {u"SISMEMBER", u"key member"},
    {u"SCARD", u"key"},
    {u"SSCAN", u"key cursor [MATCH pattern] [COUNT count]"},
    {u"SINTER", u"key [key \u2026]"},
    {u"SUNION", u"key [key \u2026]"},
    {u"ZADD", u"key [NX|XX] [GT|LT] score member [score member \u2026]"},
    {u"ZRANGE", u"key start stop [BYSCORE|BYLEX] [REV] [WITHSCORES]"},
    {u"ZREVRANGE", u"key start stop [WITHSCORES]"},
    {u"ZSCORE", u"key member"},
    {u"ZRANK", u"key member"},
    {u"ZINCRBY", u"key increment member"},
    {u"ZREM", u"key member [member \u2026]"},
    {u"ZCARD", u"key"},
    {u"ZCOUNT", u"key min max"},
    {u"ZSCAN", u"key cursor [MATCH pattern] [COUNT count]"},
    {u"XADD", u"key [MAXLEN n] id|* field value [field value \u2026]"},
    {u"XRANGE", u"key start end [COUNT count]"},
    {u"XREVRANGE", u"key end start [COUNT count]"},
    {u"XLEN", u"key"},
    {u"XREAD", u"[COUNT count] [BLOCK ms] STREAMS key [key \u2026] id [id \u2026]"},
    {u"XINFO", u"STREAM key"},
    {u"JSON.GET", u"key [path \u2026]"},
    {u"JSON.SET", u"key path value [NX|XX]"},
    {u"JSON.DEL", u"key [path]"},
    {u"PUBLISH", u"channel message"},
    {u"SUBSCRIBE", u"channel [channel \u2026] (until stopped)"},
    {u"PSUBSCRIBE", u"pattern [pattern \u2026] (until stopped)"},
    {u"SPUBLISH", u"shardchannel message"},
    {u"SSUBSCRIBE", u"shardchannel [shardchannel \u2026] (until stopped)"},
    {u"MONITOR", u"(every command, until stopped)"},
    {u"CLUSTER", u"INFO | NODES | SHARDS | KEYSLOT key | COUNTKEYSINSLOT slot"},
    {u"SELECT", u"index"},
    {u"DBSIZE", u""},
    {u"INFO", u"[section \u2026]"},
    {u"PING", u"[message]"},
    {u"TIME", u""},
    {u"MEMORY", u"USAGE key | STATS | DOCTOR"},
    {u"OBJECT", u"ENCODING|FREQ|IDLETIME key"},
    {u"CLIENT", u"LIST | ID | INFO | KILL ID id"},
    {u"CONFIG", u"GET parameter"},
    {u"SLOWLOG", u"GET [count]"},
    {u"LATENCY", u"DOCTOR | LATEST"},
    {u"MULTI", u"(then commands, then EXEC)"},
    {u"EXEC", u""},
    {u"DISCARD", u""},
    {u"WATCH", u"key [key \u2026]"},
    {u"EVAL", u"script numkeys [key \u2026] [arg \u2026]"},
    {u"EVAL_RO", u"script numkeys [key \u2026] [arg \u2026]"},
    {u"FCALL", u"function numkeys [key \u2026] [arg \u2026]"},
    {u"FLUSHDB", u"(deletes every key in the database)"},
};

// Derived from how the syntax begins: GET ("key") and COPY ("source destination") are in, while
// XREAD ("[COUNT count] ...") and EVAL ("script ...") are not, as their first argument is no key.
const QSet<QString>& keyCommands() {
    static const QSet<QString> set = [] {
        QSet<QString> names;
        for (const Command& command : commands()) {
            if (command.syntax.startsWith(QStringLiteral("key")) ||
                command.syntax.startsWith(QStringLiteral("source"))) {
                names.insert(command.name);
            }
        }
        return names;
    }();
    return set;
}

// Listed by hand, since the table does not mark which commands take a field second. HEXISTS and
// HSTRLEN have no table row but still get field names, because that case checks this set alone.
const QSet<QString>& hashFieldCommands() {
    static const QSet<QString> set = {"HGET",    "HSET",    "HMGET",  "HDEL",
                                      "HINCRBY", "HEXISTS", "HSTRLEN"};
    return set;
}

// The needle must already be lower case; that is how "hg" finds HGET.
bool passes(const QString& candidate, const QString& needle) {
    return needle.isEmpty() || candidate.toLower().startsWith(needle);
}

// A group's name without its final "*" (or whatever its last character is).
QString groupPrefix(const CatalogRelation& group) {
    // "user:*" becomes "user:". The max keeps an empty name at length 0 instead of -1.
    return group.name.left(std::max<qsizetype>(0, group.name.size() - 1));
}

// Compares by code point. In UTF-16 order U+1F600, stored as D83D DE00, would come before U+FF21;
// here it comes after.
bool scalarLess(const QString& a, const QString& b) {
    return a.toUcs4() < b.toUcs4();
}

// Picks the option words out of the syntax text. For SET, "key value [EX seconds] [NX|XX]
// [KEEPTTL]" splits into single words, the lower-case placeholders drop out, and the sorted result
// is EX, KEEPTTL, NX, XX.
QStringList optionsOf(const Command& command) {
    static const QRegularExpression separators(QStringLiteral("[\\[\\]|( )\u2026]"));
    QStringList options;
    for (const QString& piece : command.syntax.split(separators, Qt::SkipEmptyParts)) {
        // A sign such as "*" equals its own upper case, so length and first letter are tested too.
        // The contains check matters for CLIENT, whose syntax has ID twice.
        if (piece.size() >= 2 && piece == piece.toUpper() && piece.front().isLetter() &&
            !options.contains(piece)) {
            options.append(piece);
        }
    }
    std::sort(options.begin(), options.end(), scalarLess);
    return options;
}

} // namespace

// Built on the first call and then shared, so the reference stays valid while the program runs.
// The rows keep the table's order, which is also the order in which command names are offered.
const QList<Command>& commands() {
    static const QList<Command> list = [] {
        QList<Command> rows;
        for (const auto& row : table) {
            rows.append({QString::fromUtf16(row[0]), QString::fromUtf16(row[1])});
        }
        return rows;
    }();
    return list;
}

namespace {

// The words of the caret's line before the word being typed.
QStringList wordsBefore(const QString& text, const CompletionRequest& request) {
    // The start is held inside the text, so a range beyond its end counts the whole text as coming
    // before the word.
    const qsizetype cut = std::clamp<qsizetype>(request.replacementRange.lower, 0, text.size());
    const QString before = stringFromUTF16(text, 0, cut);
    // Without a line feed lastIndexOf gives -1, and adding 1 makes the line start at 0.
    const QString line = before.mid(before.lastIndexOf(u'\n') + 1);
    static const QRegularExpression blanks(QStringLiteral("\\s+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    // Empty parts are skipped so that leading, trailing and repeated blanks do not shift the
    // count: "GET " and "  GET " both give one word, "HGET user:1 " gives two. The callers read
    // the argument's position from this count.
    return line.split(blanks, Qt::SkipEmptyParts);
}

// The key groups of the current database (the first one when none is named so), but "*",
// in the catalog's own order, by object id.
QList<const CatalogRelation*> keyGroups(const Catalog* catalog, const QString& database) {
    // The pointers lead into the catalog's own relations, so they hold only while that catalog
    // lives and is not changed.
    QList<const CatalogRelation*> groups;
    // Tested before front() is called, which needs a list that is not empty. For a null catalog
    // the empty result also keeps the callers' group loops from touching it.
    if (!catalog || catalog->schemas.isEmpty()) {
        return groups;
    }
    const CatalogSchema* schema = &catalog->schemas.front();
    for (const CatalogSchema& candidate : catalog->schemas) {
        if (candidate.name == database) {
            schema = &candidate;
            break;
        }
    }
    // The hash gives its keys in no fixed order; sorting makes the group that matches first the
    // same on each call.
    QList<OID> oids = catalog->relations.keys();
    std::sort(oids.begin(), oids.end());
    for (OID oid : oids) {
        // constFind: a const QHash's operator[] answers a copy.
        const CatalogRelation& relation = *catalog->relations.constFind(oid);
        // The group "*" would have an empty prefix, which every word and key starts with, so it
        // would hide the groups after it.
        if (relation.schemaOID == schema->oid && relation.name != u"*") {
            groups.append(&relation);
        }
    }
    return groups;
}

} // namespace

std::optional<QString> keysToAsk(const QString& text, const CompletionRequest& request,
                                 const Catalog* catalog, const QString& database) {
    const QStringList words = wordsBefore(text, request);
    // Exactly one word before the caret means that the first argument is being typed.
    if (words.size() != 1 || !keyCommands().contains(words.front().toUpper()) || !catalog) {
        return std::nullopt;
    }
    const QString needle = request.prefix.toLower();
    for (const CatalogRelation* group : keyGroups(catalog, database)) {
        const QString prefix = groupPrefix(*group).toLower();
        // The word must be longer than the prefix: "user:" asks for no keys, "user:1" does. The
        // first group that fits, by object id, decides the answer.
        if (needle.size() <= prefix.size() || !needle.startsWith(prefix)) {
            continue;
        }
        // A group whose keys the catalog holds all needs no question.
        const qsizetype sampled = catalog->sampledKeys.value(group->oid).size();
        // An unknown row count never ends the search here. With 3 estimated and 3 sampled keys
        // there is no question; with 1500 and 3 there is.
        if (group->estimatedRows && *group->estimatedRows <= sampled) {
            return std::nullopt;
        }
        // Returned as typed, not lowered, because Redis keys are case-sensitive.
        return request.prefix;
    }
    return std::nullopt;
}

QList<CompletionItem> items(const QString& text, const CompletionRequest& request,
                            const Catalog* catalog, const QString& database,
                            const QStringList& askedKeys) {
    const QString needle = request.prefix.toLower();
    const QStringList words = wordsBefore(text, request);
    QList<CompletionItem> out;

    // The line's first word is being typed. This case needs no catalog, and the added blank leaves
    // the caret ready for the first argument.
    if (words.isEmpty()) {
        for (const Command& command : commands()) {
            if (passes(command.name, needle)) {
                out.append({Kind::keyword, command.name, command.syntax,
                            command.name + QLatin1Char(' '), 0});
            }
        }
        return out;
    }
    const QString command = words.front().toUpper();
    const QList<const CatalogRelation*> groups = keyGroups(catalog, database);
    if (words.size() == 1 && keyCommands().contains(command)) {
        QStringList prefixes;
        // Once the word reaches past a group's prefix, the keys the catalog saw in that
        // group follow: completion no longer stops at "user:".
        QStringList names;
        // Each group gives its prefix, and its sampled keys too once the typed word contains that
        // prefix. A word equal to the prefix is enough here, whereas keysToAsk() wants a longer
        // one.
        for (const CatalogRelation* group : groups) {
            const QString prefix = groupPrefix(*group);
            prefixes.append(prefix);
            if (needle.startsWith(prefix.toLower())) {
                for (const QString& name : catalog->sampledKeys.value(group->oid)) {
                    if (passes(name, needle)) {
                        names.append(name);
                    }
                }
            }
        }
        // What the server gave for the word (or a shorter one): keys the sample missed.
        for (const QString& name : askedKeys) {
            // The answer may belong to a shorter word, so it is filtered again: names fetched for
            // "user:1" can include "user:10", which no longer fits "user:12". Names the sample
            // already gave are not added twice.
            if (passes(name, needle) && !names.contains(name)) {
                names.append(name);
            }
        }
        std::sort(prefixes.begin(), prefixes.end(), scalarLess);
        for (const QString& prefix : prefixes) {
            // The prefix typed out in full is no choice once its keys are offered.
            const bool typed = prefix.toLower() == needle && !names.isEmpty();
            // With "user:" typed and user:1 known, the bare prefix is dropped; with no key known
            // it stays.
            if (passes(prefix, needle) && !typed) {
                out.append({Kind::table, prefix, QStringLiteral("key prefix"), prefix, 0});
            }
        }
        // Sorted apart from the prefixes, so keys follow after all of them.
        std::sort(names.begin(), names.end(), scalarLess);
        for (const QString& name : names) {
            out.append({Kind::table, name, QStringLiteral("key"), name, 0});
        }
        return out;
    }
    if (words.size() == 2 && hashFieldCommands().contains(command) && catalog) {
        const QString& key = words[1];
        for (const CatalogRelation* group : groups) {
            // Compared with case, unlike the typed word above, because this key is complete and
            // Redis tells "User:1" from "user:1".
            if (!key.startsWith(groupPrefix(*group))) {
                continue;
            }
            for (const CatalogColumn& column : catalog->columns.value(group->oid)) {
                // The fixed columns describe a key and are not fields of its hash; the test goes
                // by name alone.
                if (!redisFixedColumns().contains(column.name) && passes(column.name, needle)) {
                    out.append(
                        {Kind::column, column.name, QStringLiteral("hash field"), column.name, 0});
                }
            }
            // The first group in id order that fits the key supplies the fields; later ones are
            // not merged in.
            break;
        }
        return out;
    }
    // Reached by the remaining positions: "SET k v " offers EX, KEEPTTL, NX and XX. A command
    // without a table row leaves the list empty.
    for (const Command& row : commands()) {
        if (row.name != command) {
            continue;
        }
        for (const QString& option : optionsOf(row)) {
            if (passes(option, needle)) {
                out.append({Kind::keyword, option, QStringLiteral("option"),
                            option + QLatin1Char(' '), 0});
            }
        }
        break;
    }
    return out;
}

} // namespace velto::RedisCompletion
