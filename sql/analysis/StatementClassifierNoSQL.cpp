// Redis command lines and MongoDB shell statements: no lexer, words and method calls only.

#include "sql/analysis/StatementClassifier.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace velto::StatementClassifier {

namespace {

using Kind = StatementClassification::Kind;

// The commands classifyRedis answers as Kind::query. Names are in upper case because the verb is
// upper-cased before an exact lookup, and module names such as JSON.GET keep their dot, since the
// command line is split at whitespace alone. This set is tested before redisWriteCommands, so a
// name put in both would count as a read; a command that can change keys belongs in the other set.
const QSet<QString>& redisReadCommands() {
    // Built on the first call and shared from then on. C++ runs the initialization of a local
    // static once even when threads arrive together, and nothing changes the set afterwards, so
    // returning a reference is enough.
    static const QSet<QString> set = {"BITCOUNT",
                                      "BITPOS",
                                      "DBSIZE",
                                      "DUMP",
                                      "EXISTS",
                                      "GEODIST",
                                      "GEOHASH",
                                      "GEOPOS",
                                      "GEOSEARCH",
                                      "GET",
                                      "GETBIT",
                                      "GETRANGE",
                                      "HEXISTS",
                                      "HGET",
                                      "HGETALL",
                                      "HKEYS",
                                      "HLEN",
                                      "HMGET",
                                      "HRANDFIELD",
                                      "HSCAN",
                                      "HSTRLEN",
                                      "HVALS",
                                      "INFO",
                                      "JSON.GET",
                                      "JSON.MGET",
                                      "JSON.TYPE",
                                      "KEYS",
                                      "LINDEX",
                                      "LLEN",
                                      "LPOS",
                                      "LRANGE",
                                      "MEMORY",
                                      "MGET",
                                      "OBJECT",
                                      "PEXPIRETIME",
                                      "PFCOUNT",
                                      "PTTL",
                                      "RANDOMKEY",
                                      "SCAN",
                                      "SCARD",
                                      "SDIFF",
                                      "SINTER",
                                      "SISMEMBER",
                                      "SMEMBERS",
                                      "SMISMEMBER",
                                      "SRANDMEMBER",
                                      "SSCAN",
                                      "STRLEN",
                                      "SUBSTR",
                                      "SUNION",
                                      "TIME",
                                      "TTL",
                                      "TYPE",
                                      "XINFO",
                                      "XLEN",
                                      "XPENDING",
                                      "XRANGE",
                                      "XREAD",
                                      "XREVRANGE",
                                      "ZCARD",
                                      "ZCOUNT",
                                      "ZRANGE",
                                      "ZRANGEBYLEX",
                                      "ZRANGEBYSCORE",
                                      "ZRANK",
                                      "ZREVRANGE",
                                      "ZREVRANGEBYSCORE",
                                      "ZREVRANK",
                                      "ZSCAN",
                                      "ZSCORE",
                                      "EXPIRETIME",
                                      "LCS",
                                      "SLOWLOG",
                                      "LATENCY",
                                      "COMMAND",
                                      "SUBSCRIBE",
                                      "PSUBSCRIBE",
                                      "SSUBSCRIBE",
                                      "MONITOR"};
    return set;
}

// The commands classifyRedis answers as Kind::dataModification, without a warning reason. Some
// also return data but belong here for their effect: GETDEL removes the key it reads, GETEX can
// change its expiry, and LPOP takes the element off the list. EVAL, EVALSHA and FCALL run scripts
// or functions whose effect the first word can't show, so they count as writes.
const QSet<QString>& redisWriteCommands() {
    static const QSet<QString> set = {"APPEND",
                                      "BITFIELD",
                                      "BITOP",
                                      "BLMOVE",
                                      "BLPOP",
                                      "BRPOP",
                                      "BZPOPMAX",
                                      "BZPOPMIN",
                                      "COPY",
                                      "DECR",
                                      "DECRBY",
                                      "DEL",
                                      "EXPIRE",
                                      "EXPIREAT",
                                      "GEOADD",
                                      "GETDEL",
                                      "GETEX",
                                      "GETSET",
                                      "HDEL",
                                      "HINCRBY",
                                      "HINCRBYFLOAT",
                                      "HMSET",
                                      "HSET",
                                      "HSETNX",
                                      "INCR",
                                      "INCRBY",
                                      "INCRBYFLOAT",
                                      "JSON.SET",
                                      "JSON.DEL",
                                      "JSON.ARRAPPEND",
                                      "JSON.NUMINCRBY",
                                      "LINSERT",
                                      "LMOVE",
                                      "LPOP",
                                      "LPUSH",
                                      "LPUSHX",
                                      "LREM",
                                      "LSET",
                                      "LTRIM",
                                      "MOVE",
                                      "MSET",
                                      "MSETNX",
                                      "PERSIST",
                                      "PEXPIRE",
                                      "PEXPIREAT",
                                      "PFADD",
                                      "PFMERGE",
                                      "PSETEX",
                                      "PUBLISH",
                                      "RENAME",
                                      "RENAMENX",
                                      "RESTORE",
                                      "RPOP",
                                      "RPOPLPUSH",
                                      "RPUSH",
                                      "RPUSHX",
                                      "SADD",
                                      "SDIFFSTORE",
                                      "SET",
                                      "SETBIT",
                                      "SETEX",
                                      "SETNX",
                                      "SETRANGE",
                                      "SINTERSTORE",
                                      "SMOVE",
                                      "SPOP",
                                      "SREM",
                                      "SUNIONSTORE",
                                      "UNLINK",
                                      "XACK",
                                      "XADD",
                                      "XCLAIM",
                                      "XDEL",
                                      "XGROUP",
                                      "XTRIM",
                                      "ZADD",
                                      "ZINCRBY",
                                      "ZPOPMAX",
                                      "ZPOPMIN",
                                      "ZREM",
                                      "ZREMRANGEBYLEX",
                                      "ZREMRANGEBYRANK",
                                      "ZREMRANGEBYSCORE",
                                      "ZUNIONSTORE",
                                      "ZINTERSTORE",
                                      "EVAL",
                                      "EVALSHA",
                                      "FCALL"};
    return set;
}

// deleteMany(), deleteMany({}), remove( { } ): the filter of the first call is empty.
bool hasEmptyFilter(const QString& text, const QString& method) {
    const qsizetype at = text.indexOf(method + QLatin1Char('('));
    if (at < 0) {
        return false;
    }
    // Steps past the name and its parenthesis. In “db.log.remove( { } )” the name starts at 7 and
    // has 6 characters, so i becomes 14, the first character of the arguments.
    qsizetype i = at + method.size() + 1;
    // Moves the shared cursor i, captured by reference. The bound is tested before at(), which
    // must not be called with an index at or past the end; the cursor may therefore stop at
    // text.size(), and callers have to test for that.
    const auto skipSpace = [&] {
        while (i < text.size() && text.at(i).isSpace()) {
            ++i;
        }
    };
    skipSpace();
    // The text ends right after the parenthesis: an unfinished call isn't reported as having an
    // empty filter.
    if (i >= text.size()) {
        return false;
    }
    // No argument at all counts the same as an empty document.
    if (text.at(i) == QLatin1Char(')')) {
        return true;
    }
    // A filter given as a variable or another expression, as in deleteMany(q), can't be judged
    // from the text, so it isn't called empty.
    if (text.at(i) != QLatin1Char('{')) {
        return false;
    }
    ++i;
    skipSpace();
    // Empty means that only whitespace stands between the braces: “{ }” gives true, while “{a: 1}”
    // stops at the “a” and gives false. A text that ends after the opening brace also gives false,
    // through the bound test.
    return i < text.size() && text.at(i) == QLatin1Char('}');
}

// Classifies one method name, compared with its case. The full statement text comes along because
// some methods need more than the name: updateMany, deleteMany and remove look at their filter,
// aggregate at its stages. An empty result means the name is not known here, not that the call is
// harmless; classifyMongo then tries the call before it.
std::optional<StatementClassification> mongoMethod(const QString& method, const QString& text) {
    if (method == "insertOne" || method == "insertMany" || method == "insert") {
        return StatementClassification::make(Kind::dataModification, "INSERT");
    }
    // findOneAndUpdate and findOneAndReplace write like updateOne and replaceOne.
    if (method == "updateOne" || method == "replaceOne" || method == "update" ||
        method == "findOneAndUpdate" || method == "findOneAndReplace") {
        return StatementClassification::make(Kind::dataModification, "UPDATE");
    }
    if (method == "updateMany") {
        // Stays unset when the filter isn't empty; the statement is a data modification either
        // way, and only the warning differs.
        std::optional<QString> reason;
        if (hasEmptyFilter(text, method)) {
            reason = QStringLiteral("updateMany with an empty filter changes every document.");
        }
        return StatementClassification::make(Kind::dataModification, "UPDATE", reason);
    }
    // No filter test here, unlike deleteMany: deleteOne removes at most one document, even with an
    // empty filter.
    if (method == "deleteOne") {
        return StatementClassification::make(Kind::dataModification, "DELETE");
    }
    if (method == "deleteMany" || method == "remove") {
        std::optional<QString> reason;
        if (hasEmptyFilter(text, method)) {
            // The message starts with the name as typed, since both methods share this branch:
            // “remove with an empty filter deletes every document.”
            reason = method + QStringLiteral(" with an empty filter deletes every document.");
        }
        return StatementClassification::make(Kind::dataModification, "DELETE", reason);
    }
    // These three write or delete without a filter test the user can see at a glance, so they
    // are always confirmed.
    if (method == "findOneAndDelete") {
        return StatementClassification::make(
            Kind::dataModification, "DELETE",
            QStringLiteral("findOneAndDelete() deletes the document it finds."));
    }
    // The verb is UPDATE even for a call that asks for removal, since its options aren't read; the
    // reason names both outcomes.
    if (method == "findAndModify") {
        return StatementClassification::make(
            Kind::dataModification, "UPDATE",
            QStringLiteral("findAndModify() changes or deletes the document it finds."));
    }
    // The list of operations isn't parsed, and it can mix inserts, updates and deletes, so the
    // statement gets a verb of its own instead of one of theirs.
    if (method == "bulkWrite") {
        return StatementClassification::make(
            Kind::dataModification, "BULKWRITE",
            QStringLiteral("bulkWrite() runs many writes at once and may change or delete "
                           "many documents."));
    }
    // Inside this function the lambda hides the namespace's dropReason, which takes the word after
    // a SQL DROP. This one puts the method name into the sentence: for dropIndexes it gives
    // “dropIndexes() removes its indexes.”
    const auto dropReason = [&](const char* object) {
        return method + QStringLiteral("() removes ") + QLatin1String(object) + QLatin1Char('.');
    };
    if (method == "drop") {
        return StatementClassification::make(Kind::schemaChange, "DROP",
                                             dropReason("the collection"));
    }
    if (method == "dropDatabase") {
        return StatementClassification::make(Kind::schemaChange, "DROP",
                                             dropReason("the database"));
    }
    if (method == "dropIndexes") {
        return StatementClassification::make(Kind::schemaChange, "DROP", dropReason("its indexes"));
    }
    // Schema changes without a warning reason. The verb is the whole method name in upper case, so
    // createIndex yields CREATEINDEX, not CREATE. dropIndex, which names what it drops, is here,
    // while dropIndexes above carries a reason.
    if (method == "createIndex" || method == "createIndexes" || method == "dropIndex" ||
        method == "createCollection" || method == "createView" || method == "renameCollection") {
        return StatementClassification::make(Kind::schemaChange, method.toUpper());
    }
    if (method == "aggregate") {
        // An aggregation reads unless a $out or $merge stage stores its result in a collection.
        // The search covers the whole text without parsing the pipeline, so a mention inside a
        // string also makes it a write. The verb remains FIND in both cases; callers have to look
        // at the kind to tell them apart.
        const bool writes =
            text.contains(QLatin1String("$out")) || text.contains(QLatin1String("$merge"));
        return StatementClassification::make(writes ? Kind::dataModification : Kind::query, "FIND");
    }
    // Cursor helpers such as sort, limit and toArray are left out on purpose of the lookup: being
    // unknown, they let classifyMongo go back to the find or aggregate they are chained to.
    static const QSet<QString> queries = {"find",
                                          "findOne",
                                          "countDocuments",
                                          "estimatedDocumentCount",
                                          "count",
                                          "distinct",
                                          "getIndexes",
                                          "stats",
                                          "explain",
                                          "getCollectionNames",
                                          "getCollectionInfos"};
    if (queries.contains(method)) {
        return StatementClassification::make(Kind::query, "FIND");
    }
    return std::nullopt;
}

} // namespace

// Takes the first word in upper case and tests it against groups in a fixed order, the first match
// deciding. Arguments are not looked at, so all subcommands of a command such as XGROUP get the
// same answer.
StatementClassification classifyRedis(const QString& text) {
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    // Dropping empty parts lets leading whitespace through: “  get a” gives GET. Blank text gives
    // no parts and so an empty verb, which matches no group and ends as Kind::other.
    const QStringList pieces = text.split(spaces, Qt::SkipEmptyParts);
    const QString verb = pieces.isEmpty() ? QString() : pieces.first().toUpper();
    static const QSet<QString> transaction = {"MULTI", "EXEC", "DISCARD", "WATCH", "UNWATCH"};
    // SELECT is here because in Redis it switches the connection to another numbered database; it
    // isn't a query as in SQL.
    static const QSet<QString> session = {"SELECT", "AUTH", "HELLO", "CLIENT",
                                          "RESET",  "PING", "ECHO"};
    static const QSet<QString> admin = {"CONFIG", "REPLICAOF", "SLAVEOF", "DEBUG", "MODULE", "ACL"};
    if (transaction.contains(verb)) {
        return StatementClassification::make(Kind::transactionControl, verb);
    }
    if (session.contains(verb)) {
        return StatementClassification::make(Kind::session, verb);
    }
    // FLUSHALL, FLUSHDB and SWAPDB are not in redisWriteCommands; these branches supply both their
    // kind and their reason.
    if (verb == "FLUSHALL") {
        return StatementClassification::make(
            Kind::dataModification, verb,
            QStringLiteral("FLUSHALL deletes every key in every database."));
    }
    if (verb == "FLUSHDB") {
        return StatementClassification::make(
            Kind::dataModification, verb,
            QStringLiteral("FLUSHDB deletes every key in this database."));
    }
    if (verb == "SWAPDB") {
        return StatementClassification::make(
            Kind::dataModification, verb,
            QStringLiteral("SWAPDB swaps every key of two databases."));
    }
    // Has to come before the lookup in redisReadCommands, which also holds KEYS and would return
    // it as a query without the reason.
    if (verb == "KEYS") {
        return StatementClassification::make(
            Kind::query, verb,
            QStringLiteral("KEYS blocks the server while it reads every key; SCAN doesn’t."));
    }
    if (verb == "SHUTDOWN") {
        return StatementClassification::make(Kind::other, verb,
                                             QStringLiteral("SHUTDOWN stops the server."));
    }
    if (admin.contains(verb)) {
        return StatementClassification::make(Kind::other, verb);
    }
    if (redisReadCommands().contains(verb)) {
        return StatementClassification::make(Kind::query, verb);
    }
    if (redisWriteCommands().contains(verb)) {
        return StatementClassification::make(Kind::dataModification, verb);
    }
    // A verb in none of the groups is reported as Kind::other, so an unfamiliar command is not
    // taken for a read.
    return StatementClassification::make(Kind::other, verb);
}

StatementClassification classifyMongo(const QString& text) {
    // Both tests look at the very start of the text, which is why it must come in trimmed. They
    // run first because these shell commands hold no method call and would otherwise end as
    // COMMAND.
    if (text.startsWith(QLatin1String("show "))) {
        return StatementClassification::make(Kind::session, "SHOW");
    }
    if (text.startsWith(QLatin1String("use "))) {
        return StatementClassification::make(Kind::session, "USE");
    }
    // Captures a name of letters between a dot and an opening parenthesis, with whitespace allowed
    // before the latter. In “db.users.find({})” it finds “find” but not “users”, which no
    // parenthesis follows.
    static const QRegularExpression call(QStringLiteral("\\.([A-Za-z]+)\\s*\\("));
    QStringList methods;
    for (auto it = call.globalMatch(text); it.hasNext();) {
        methods.append(it.next().captured(1));
    }
    // Goes from the last call to the first and stops at the first known one. For
    // “db.users.find({}).sort({a: 1}).limit(5)” the list is find, sort, limit; limit and sort are
    // unknown, so find decides and the result is a query.
    for (auto it = methods.crbegin(); it != methods.crend(); ++it) {
        if (auto known = mongoMethod(*it, text)) {
            return *known;
        }
    }
    // Reached when the text holds no known call, as with empty text or “db.runCommand({ping: 1})”;
    // like an unknown Redis command, it isn't assumed to be a read.
    return StatementClassification::make(Kind::other, "COMMAND");
}

} // namespace velto::StatementClassifier
