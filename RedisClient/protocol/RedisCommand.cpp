/*
 * Turns a list of raw arguments into the lower-case names that decide how a Redis command is
 * treated, and turns typed text into such lists. Text goes through parse() or split() to
 * tokenize(), and a list of arguments then goes to the RedisCommand constructor, which derives
 * base, name and verb once. The predicates compare those strings with literals or the fixed sets
 * and look at the arguments only for options such as BLOCK or STORE. A thread-local cache shortens
 * the constructor's work without changing its result.
 */
#include "RedisClient/protocol/RedisCommand.h"

#include "ClientCore/HexDigit.h"

#include <QHash>
#include <QStringList>

namespace velto {

namespace {

// The words of a fixed list, split on white space by hand: these sets are built on a
// connection's first commands, where a regular expression's set-up would cost more.
QSet<QString> wordSet(const char* words) {
    // The loop runs one step past the last character so that a word ending the text is stored too.
    // Runs of white space give no empty words, because an entry needs i > from.
    QSet<QString> set;
    const QString text = QString::fromLatin1(words);
    qsizetype from = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text.at(i).isSpace()) {
            if (i > from) {
                set.insert(text.mid(from, i - from));
            }
            from = i + 1;
        }
    }
    return set;
}

} // namespace

namespace {

// A short word of printable ASCII: its lower- and upper-case forms are plain byte maps, the
// same as the decoded text's toLower() and toUpper().
bool isShortAscii(const QByteArray& word) {
    // The length limit also bounds the size of each cache key. An empty word passes and is cached
    // like any other.
    if (word.size() > 32) {
        return false;
    }
    for (const char c : word) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// One cache entry, found by the word's exact bytes, so "GET" and "get" take two entries with equal
// contents. The subcommands map is filled only when container is true, and it has the same size
// limit as the outer cache.
struct WordNames {
    QString base;
    QString verb;
    bool container = false;
    QHash<QByteArray, std::pair<QString, QString>> subcommands; ///< name and verb
};

// A page of a key browse sends thousands of commands over a handful of words: their names
// are made once per thread, and bounded so that odd input can't grow the cache.
constexpr qsizetype cachedWords = 256;
// Being per thread, the cache needs no lock, and a reference or iterator into it must not be
// handed to another thread.
thread_local QHash<QByteArray, WordNames> wordNames;

} // namespace

// Names come from the cache when the words are short ASCII and there is room, else from the plain
// path at the end; both must give the same strings. For the arguments "Client", "KILL", "x" the
// results are base "client", name "client|kill" and verb "CLIENT KILL".
RedisCommand::RedisCommand(QList<RedisArgument> args) : arguments(std::move(args)) {
    if (!arguments.isEmpty() && isShortAscii(arguments[0].bytes)) {
        const QByteArray& word = arguments[0].bytes;
        auto it = wordNames.find(word);
        // Once the cache is full, a new word isn't inserted and the iterator stays at the end,
        // which leads to the plain path. Words already cached are still found.
        if (it == wordNames.end() && wordNames.size() < cachedWords) {
            WordNames names;
            names.base = QString::fromLatin1(word).toLower();
            names.verb = names.base.toUpper();
            names.container = containerCommands().contains(names.base);
            // Deep copies as keys: an argument may be raw data over a buffer that goes away.
            it = wordNames.insert(QByteArray(word.constData(), word.size()), std::move(names));
        }
        if (it != wordNames.end()) {
            base = it->base;
            // A container word sent alone has no subcommand to add, so "CLIENT" is simply named
            // "client".
            if (!it->container || arguments.size() < 2) {
                name = it->base;
                verb = it->verb;
                return;
            }
            const QByteArray& second = arguments[1].bytes;
            if (isShortAscii(second)) {
                auto sub = it->subcommands.find(second);
                // The subcommand is whatever the user sent, known or not, so this map is bounded
                // as well. When it's full, control drops to the plain path, which sets base again
                // to the same value.
                if (sub == it->subcommands.end() && it->subcommands.size() < cachedWords) {
                    const QString lower = QString::fromLatin1(second).toLower();
                    sub = it->subcommands.insert(QByteArray(second.constData(), second.size()),
                                                 {it->base + QLatin1Char('|') + lower,
                                                  (it->base + QLatin1Char(' ') + lower).toUpper()});
                }
                if (sub != it->subcommands.end()) {
                    name = sub->first;
                    verb = sub->second;
                    return;
                }
            }
        }
    }
    // The plain path decodes the words as UTF-8 and serves long words, non-ASCII words, a full
    // cache and an empty list, which leaves the names empty.
    QString first = arguments.isEmpty() ? QString() : argumentText(0).toLower();
    base = first;
    // The set holds lower-case words, so the lookup has to use the lowered first word and not the
    // argument as typed.
    if (arguments.size() >= 2 && containerCommands().contains(first)) {
        QString second = argumentText(1).toLower();
        name = first + QLatin1Char('|') + second;
        verb = (first + QLatin1Char(' ') + second).toUpper();
    } else {
        name = first;
        verb = first.toUpper();
    }
}

// An index out of range gives a null string, so callers needn't check the count first. It compares
// equal to the text of an empty argument; check arguments.size() where the two must differ.
QString RedisCommand::argumentText(qsizetype index) const {
    if (index < 0 || index >= arguments.size()) {
        return QString();
    }
    return redis::decodeUtf8(arguments[index].bytes);
}

// The comparison is exact, so the name must already be in lower case, as the constructor makes it.
bool RedisCommand::isListening(const QString& name) {
    return name == u"subscribe" || name == u"psubscribe" || name == u"ssubscribe" ||
           name == u"monitor";
}

// The read-only variants count too, since a script started by EVAL_RO runs on the server just as
// one started by EVAL does. Other commands give nullopt.
std::optional<QString> RedisCommand::scriptFamily() const {
    if (name == QLatin1StringView("eval") || name == QLatin1StringView("evalsha") ||
        name == QLatin1StringView("eval_ro") || name == QLatin1StringView("evalsha_ro")) {
        return QStringLiteral("SCRIPT");
    }
    if (name == QLatin1StringView("fcall") || name == QLatin1StringView("fcall_ro")) {
        return QStringLiteral("FUNCTION");
    }
    return std::nullopt;
}

bool RedisCommand::isBlocking() const {
    if (blockingCommands().contains(name)) {
        return true;
    }
    // These two wait only when the BLOCK option is given, so they aren't in the fixed set and
    // their arguments are searched, starting after the command word.
    if (name == QLatin1StringView("xread") || name == QLatin1StringView("xreadgroup")) {
        return hasWord(QStringLiteral("BLOCK"), 1);
    }
    return false;
}

// Only the argument is upper-cased, so the word passed in must be in upper case already or it
// never matches. A negative start is treated as 0, and a start past the end finds nothing.
bool RedisCommand::hasWord(const QString& word, qsizetype from) const {
    for (qsizetype i = std::max<qsizetype>(from, 0); i < arguments.size(); ++i) {
        if (argumentText(i).toUpper() == word) {
            return true;
        }
    }
    return false;
}

RedisCommand::Stores RedisCommand::storesByOption() const {
    const bool sort = name == QLatin1StringView("sort");
    const bool geo =
        name == QLatin1StringView("georadius") || name == QLatin1StringView("georadiusbymember");
    // Undecided means that the command isn't one whose options settle the matter, so the caller
    // needs another source such as the name sets. SORT_RO lands here as well, because names are
    // compared whole.
    if (!sort && !geo) {
        return Stores::undecided;
    }
    // Two arguments are at most the command word and its key, which leaves no place for an option.
    if (arguments.size() < 3) {
        return Stores::no;
    }
    // The search starts at 2 so that a key named "store" isn't taken for the option: "SORT store"
    // gives no, while "SORT list STORE dest" finds the word at index 2 and gives yes.
    if (hasWord(QStringLiteral("STORE"), 2)) {
        return Stores::yes;
    }
    if (geo && hasWord(QStringLiteral("STOREDIST"), 2)) {
        return Stores::yes;
    }
    return Stores::no;
}

// Decides when the second argument becomes part of the name. An entry such as "config|get" in
// another set can match only if its first word is listed here, so add the container before adding
// its subcommands. The set is built on first use, and C++ makes that initialisation thread-safe.
const QSet<QString>& RedisCommand::containerCommands() {
    static const QSet<QString> set = wordSet("acl backup client cluster command config function "
                                             "hotkeys latency memory module object pubsub script "
                                             "slowlog xgroup xinfo");
    return set;
}

// Holds the commands that can wait by their nature, whatever their options. The ones that also
// change data are listed in writeCommands() too.
const QSet<QString>& RedisCommand::blockingCommands() {
    static const QSet<QString> set =
        wordSet("blpop brpop brpoplpush blmove blmpop bzpopmin bzpopmax bzmpop wait waitaof");
    return set;
}

// What these run depends on the script, so they're in neither writeCommands() nor readCommands().
// Their "_ro" forms are in readCommands().
const QSet<QString>& RedisCommand::writingScripts() {
    static const QSet<QString> set = wordSet("eval evalsha fcall");
    return set;
}

// Entries are compared with the full name, so "config|get" covers CONFIG GET but not a bare
// CONFIG. MONITOR has no subcommand and appears as a plain word.
const QSet<QString>& RedisCommand::readOnlySubcommands() {
    static const QSet<QString> set = wordSet(
        "acl|cat acl|dryrun acl|genpass acl|getuser acl|list acl|log acl|users acl|whoami "
        "backup|list backup|status client|info client|list cluster|count-failure-reports "
        "cluster|replicas cluster|slaves config|get hotkeys|get latency|doctor latency|graph "
        "latency|histogram latency|history latency|latest memory|doctor memory|malloc-stats "
        "memory|stats memory|usage module|list monitor slowlog|get slowlog|len");
    return set;
}

// Containers with both reading and writing subcommands are listed one subcommand at a time, such
// as "config|set". SORT and GEORADIUS are here although they write only with a store option;
// storesByOption() tells those cases apart.
const QSet<QString>& RedisCommand::writeCommands() {
    // Line breaks and indentation count as separators in wordSet(), so the list can be wrapped
    // freely, but no comment can stand inside the string.
    static const QSet<QString> set = wordSet(R"(
        append bitfield bitop blmove blmpop blpop brpop brpoplpush bzmpop bzpopmax bzpopmin
        copy decr decrby del expire expireat flushall flushdb geoadd georadius
        georadiusbymember geosearchstore getdel getex getset hdel hexpire hexpireat hgetdel
        hgetex hincrby hincrbyfloat hmset hpersist hpexpire hpexpireat hset hsetex hsetnx incr
        incrby incrbyfloat linsert lmove lmpop lpop lpush lpushx lrem lset ltrim migrate move
        mset msetnx persist pexpire pexpireat pfadd pfmerge psetex rename renamenx restore rpop
        rpoplpush rpush rpushx sadd sdiffstore set setbit setex setnx setrange sinterstore
        smove sort spop srem sunionstore swapdb unlink xack xadd xautoclaim xclaim xdel xgroup
        xreadgroup xsetid xtrim zadd zdiffstore zincrby zinterstore zmpop zpopmax zpopmin
        zrangestore zrem zremrangebylex zremrangebyrank zremrangebyscore zunionstore
        acl|deluser acl|load acl|save acl|setuser bgrewriteaof bgsave client|kill
        client|no-evict client|pause client|unblock client|unpause cluster|addslots
        cluster|addslotsrange cluster|bumpepoch cluster|delslots cluster|delslotsrange
        cluster|failover cluster|flushslots cluster|forget cluster|meet cluster|replicate
        cluster|reset cluster|saveconfig cluster|set-config-epoch cluster|setslot
        config|resetstat config|rewrite config|set debug failover function|delete
        function|flush function|load function|restore module|load module|loadex module|unload
        replicaof save shutdown slaveof slowlog|reset latency|reset json.set json.del
        json.forget json.merge json.mset json.arrappend json.arrinsert json.arrpop json.arrtrim
        json.clear json.numincrby json.nummultby json.strappend json.toggle
    )");
    return set;
}

// A container word is listed on its own only where it's a command by itself: a bare COMMAND has
// the name "command", while COMMAND COUNT has "command|count".
const QSet<QString>& RedisCommand::readCommands() {
    static const QSet<QString> set = wordSet(R"(
        bitcount bitfield_ro bitpos dbsize dump echo eval_ro evalsha_ro exists expiretime fcall_ro
        geodist geohash geopos georadius_ro georadiusbymember_ro geosearch get getbit getrange
        hexists hget hgetall hkeys hlen hmget hrandfield hscan hstrlen httl hpttl hexpiretime
        hpexpiretime hvals info keys lastsave lcs lindex llen lolwut lpos lrange memory|usage
        mget object|encoding object|freq object|help object|idletime object|refcount pexpiretime
        pfcount ping pttl randomkey role scan scard sdiff sinter sintercard sismember smembers
        smismember sort_ro srandmember sscan strlen substr sunion time touch ttl type xinfo|stream
        xinfo|groups xinfo|consumers xlen xpending xrange xread xrevrange zcard zcount zdiff
        zinter zintercard zlexcount zmscore zrandmember zrange zrangebylex zrangebyscore zrank
        zrevrange zrevrangebylex zrevrangebyscore zrevrank zscan zscore zunion command
        command|count command|docs command|getkeys command|info command|list config|help
        client|getname client|id client|trackinginfo client|getredir cluster|info cluster|nodes
        cluster|shards cluster|slots cluster|myid cluster|keyslot cluster|countkeysinslot
        cluster|getkeysinslot function|list function|dump function|stats script|exists
        pubsub|channels pubsub|numpat pubsub|numsub pubsub|shardchannels pubsub|shardnumsub
        readonly readwrite asking multi exec discard watch unwatch reset select hello auth
        publish spublish subscribe psubscribe ssubscribe unsubscribe punsubscribe sunsubscribe
        json.get json.mget json.type json.strlen json.arrlen json.arrindex json.objkeys
        json.objlen json.resp json.debug
    )");
    return set;
}

namespace RedisCommandLine {

namespace {

// Covers the space and the controls from tab to carriage return. Other Unicode spaces, such as
// U+00A0, stay part of an argument.
bool isSpace(char32_t c) {
    return c == U' ' || (c >= 0x09 && c <= 0x0D);
}

// Encodes one scalar as UTF-8 in one to four bytes. For U+00E9 the second branch gives 0xC0 | 3 =
// 0xC3 and 0x80 | 0x29 = 0xA9.
void appendScalar(QByteArray& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Working on scalars and not on UTF-16 units makes an emoji outside the basic plane count as one
// in error positions.
std::u32string scalarsOf(const QString& text) {
    QList<uint> ucs4 = text.toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

} // namespace

// Each turn of the outer loop builds one argument, and quote holds the open quote character or 0
// outside quotes. A backslash outside quotes is an ordinary character.
QList<RedisArgument> tokenize(const std::u32string& s, size_t start, size_t end) {
    QList<RedisArgument> args;
    size_t i = start;
    for (;;) {
        while (i < end && isSpace(s[i])) {
            ++i;
        }
        if (i >= end) {
            return args;
        }
        QByteArray arg;
        char32_t quote = 0;
        size_t quoteAt = 0;
        bool ended = false;
        while (i < end && !ended) {
            char32_t c = s[i];
            if (quote == 0) {
                // A quote may open in the middle of a word, and what came before it stays in the
                // same argument: ab"c d" gives "abc d".
                if (c == U'"' || c == U'\'') {
                    quote = c;
                    quoteAt = i;
                    ++i;
                } else if (isSpace(c)) {
                    ended = true;
                } else {
                    appendScalar(arg, c);
                    ++i;
                }
                continue;
            }
            if (c == quote) {
                // The closing quote must end the range or meet white space.
                ++i;
                // For "a"b the index is 3 after the closing quote, so the error names position 4,
                // the letter b.
                if (i < end && !isSpace(s[i])) {
                    throw ParseError(QStringLiteral("A closing quote must be followed by a space"),
                                     int64_t(i) + 1);
                }
                quote = 0;
                ended = true;
                continue;
            }
            if (c == U'\\' && i + 1 < end) {
                char32_t next = s[i + 1];
                // Single quotes know one escape, \' for the quote itself. Before anything else the
                // backslash is kept and the next scalar is read on its own, so '\n' stays two
                // characters.
                if (quote == U'\'') {
                    if (next == U'\'') {
                        arg += '\'';
                        i += 2;
                    } else {
                        arg += '\\';
                        ++i;
                    }
                    continue;
                }
                switch (next) {
                case U'a':
                    arg += '\a';
                    break;
                case U'b':
                    arg += '\b';
                    break;
                case U'n':
                    arg += '\n';
                    break;
                case U'r':
                    arg += '\r';
                    break;
                case U't':
                    arg += '\t';
                    break;
                case U'x':
                    // Both hex digits must lie inside the range. The result is one raw byte, not
                    // an encoded scalar: \x41 gives 4 * 16 + 1 = 65, the letter A, and \xff gives
                    // the single byte 0xFF. Without two digits only the x is kept.
                    if (i + 3 < end && isHexDigit(s[i + 2]) && isHexDigit(s[i + 3])) {
                        arg += char(hexDigitValue(s[i + 2]) * 16 + hexDigitValue(s[i + 3]));
                        i += 4;
                        continue;
                    }
                    arg += 'x';
                    break;
                // Handles \" and \\, and drops the backslash before a letter that has no meaning
                // of its own.
                default:
                    appendScalar(arg, next);
                    break;
                }
                i += 2;
                continue;
            }
            appendScalar(arg, c);
            ++i;
        }
        // The range ended inside quotes. The position is that of the opening quote, since the end
        // of the text would tell the user little.
        if (quote != 0) {
            throw ParseError(QStringLiteral("This quote isn’t closed"), int64_t(quoteAt) + 1);
        }
        // Appended even when empty, so that "" can pass an empty value.
        args.append(RedisArgument(std::move(arg)));
    }
}

QList<Line> parse(const QString& text) {
    QList<Line> lines;
    if (text.isEmpty()) {
        return lines;
    }
    const std::u32string s = scalarsOf(text);
    size_t lineStart = 0;
    // The bound includes s.size() because a final line break puts lineStart there; that last,
    // empty line is then skipped.
    while (lineStart <= s.size()) {
        // The range given to tokenize() stops at the line break, so a quote can't run on into the
        // next line. A carriage return before the break counts as white space.
        size_t lineEnd = s.find(U'\n', lineStart);
        if (lineEnd == std::u32string::npos) {
            lineEnd = s.size();
        }
        size_t first = lineStart;
        while (first < lineEnd && isSpace(s[first])) {
            ++first;
        }
        // The markers count only at the start of a line, after any white space; in "SET k #1" the
        // last word is an ordinary argument.
        bool skip = first >= lineEnd || s[first] == U'#' ||
                    (first + 1 < lineEnd && s[first] == U'/' && s[first + 1] == U'/');
        if (!skip) {
            // The whole text is passed with bounds, not a copy of the line, so error positions
            // count from the start of the text.
            QList<RedisArgument> args = tokenize(s, first, lineEnd);
            if (!args.isEmpty()) {
                lines.append(Line{std::move(args), int64_t(first) + 1});
            }
        }
        if (lineEnd >= s.size()) {
            break;
        }
        lineStart = lineEnd + 1;
    }
    return lines;
}

// Doesn't skip comment lines as parse() does, and a quoted argument may contain line breaks here.
QList<RedisArgument> split(const QString& text) {
    const std::u32string s = scalarsOf(text);
    return tokenize(s, 0, s.size());
}

} // namespace RedisCommandLine

// Most families are matched by base, which covers their subcommands at once; the exceptions are
// matched by full name. CONFIG GET gives true, while CONFIG HELP, named "config|help", gives
// false.
bool RedisCommand::dependsOnNode() const {
    static const QSet<QString> bases{
        QStringLiteral("client"),  QStringLiteral("config"),   QStringLiteral("cluster"),
        QStringLiteral("slowlog"), QStringLiteral("latency"),  QStringLiteral("memory"),
        QStringLiteral("info"),    QStringLiteral("role"),     QStringLiteral("lastsave"),
        QStringLiteral("debug"),   QStringLiteral("acl"),      QStringLiteral("module"),
        QStringLiteral("pubsub"),  QStringLiteral("function"), QStringLiteral("commandlog")};
    static const QSet<QString> nodeFree{QStringLiteral("cluster|keyslot"),
                                        QStringLiteral("cluster|myid"),
                                        QStringLiteral("cluster|myshardid")};
    return bases.contains(base) && !name.endsWith(QStringLiteral("|help")) &&
           !nodeFree.contains(name);
}

} // namespace velto
