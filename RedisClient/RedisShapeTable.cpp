/*
 * Chooses how a command's reply becomes a grid, and parses the replies that arrive as lines of
 * text into rows. forCommand first checks the commands whose reply form depends on an option word,
 * then looks in a table of fixed names, and falls back to automatic. The chosen kind also steers
 * reading: readStatementReply streams an aggregate only under rows or automatic and reads it whole
 * under the other kinds. The text parsers share one line splitter and pass over pieces without a
 * separator. Both lookup tables are built on first use and stay unchanged, so no state passes
 * between calls.
 */
#include "RedisClient/RedisShape.h"

#include <QHash>

#include <ctime>

namespace velto {

namespace {

using S = RedisShape;
using L = RowLayout;

RowLayout fieldValue() {
    return L::pairs(QStringLiteral("field"), QStringLiteral("value"), RedisCells::plain);
}
// Under pairs, StreamedRows::take accepts both forms a server may send: a flat run (a, 1, b, 2)
// and two-element arrays ([a, 1], [b, 2]). Only the score is read as a number; a member such as
// "10" stays text.
RowLayout memberScore() {
    return L::pairs(QStringLiteral("member"), QStringLiteral("score"), RedisCells::number);
}

RedisShape tuple(S::Kind kind, QStringList names, QSet<int> numbers) {
    RedisShape s = S::of(kind);
    s.names = std::move(names);
    s.numbers = std::move(numbers);
    return s;
}

RedisShape popped(RowLayout layout) {
    RedisShape s = S::of(S::Kind::popped);
    s.layout = std::move(layout);
    return s;
}

// The shapes that depend on the name alone.
const QHash<QString, RedisShape>& fixedShapes() {
    // Built once, on the first call, and then only read, so references and iterators into it stay
    // valid. Lookup is by exact text: names are lower case, with a subcommand joined by a bar.
    static const QHash<QString, RedisShape> table = [] {
        QHash<QString, RedisShape> t;
        auto add = [&t](std::initializer_list<const char*> names, const RedisShape& shape) {
            for (const char* n : names) {
                t.insert(QString::fromLatin1(n), shape);
            }
        };
        add({"hgetall", "config|get", "hello", "memory|stats", "xinfo|stream", "acl|getuser",
             "client|trackinginfo", "function|stats", "command|docs"},
            S::rowsOf(fieldValue()));
        // Left to automatic, streamAggregate would make records only of elements that arrive as
        // maps; this kind also covers servers that send each record as a flat array.
        add({"xinfo|groups", "xinfo|consumers", "function|list", "module|list", "acl|log",
             "cluster|links", "cluster|shards"},
            S::of(S::Kind::records));
        add({"zpopmin", "zpopmax"}, S::rowsOf(memberScore()));
        add({"zscore", "zmscore", "zincrby", "incrbyfloat", "hincrbyfloat", "geodist"},
            S::rowsOf(L::single(QStringLiteral("value"), RedisCells::number)));
        add({"keys"}, S::rowsOf(L::single(QStringLiteral("key"), RedisCells::plain)));
        // The last number is the cursor's place among the arguments, the command itself being 0:
        // SCAN 0 has it at 1, SSCAN key 0 at 2.
        add({"scan"}, S::scanOf(L::single(QStringLiteral("key"), RedisCells::plain), 1));
        add({"sscan"}, S::scanOf(L::single(QStringLiteral("value"), RedisCells::plain), 2));
        add({"zscan"}, S::scanOf(memberScore(), 2));
        add({"xrange", "xrevrange"}, S::rowsOf(L::entries()));
        add({"xread", "xreadgroup"}, S::of(S::Kind::streams));
        add({"info"}, S::of(S::Kind::info));
        add({"cluster|info"}, S::of(S::Kind::fields));
        add({"client|list", "client|info"}, S::of(S::Kind::clients));
        add({"json.get", "json.mget"},
            S::rowsOf(L::single(QStringLiteral("value"), RedisCells::json)));
        add({"type"}, S::of(S::Kind::value));
        add({"blpop", "brpop"},
            tuple(S::Kind::tuple, {QStringLiteral("key"), QStringLiteral("value")}, {}));
        // The set holds zero-based positions in the names: 2 is the score, so key and member stay
        // text even when they look like numbers.
        add({"bzpopmin", "bzpopmax"},
            tuple(S::Kind::tuple,
                  {QStringLiteral("key"), QStringLiteral("member"), QStringLiteral("score")}, {2}));
        add({"lmpop", "blmpop"}, popped(L::single(QStringLiteral("value"), RedisCells::plain)));
        add({"zmpop", "bzmpop"}, popped(memberScore()));
        add({"geopos"}, tuple(S::Kind::tuples,
                              {QStringLiteral("longitude"), QStringLiteral("latitude")}, {0, 1}));
        add({"slowlog|get"}, S::of(S::Kind::slowlog));
        add({"exec"}, S::of(S::Kind::exec));
        return t;
    }();
    return table;
}

const QSet<QString>& scoredRanges() {
    static const QSet<QString> names{
        QStringLiteral("zrange"),    QStringLiteral("zrangebyscore"),
        QStringLiteral("zrevrange"), QStringLiteral("zrevrangebyscore"),
        QStringLiteral("zunion"),    QStringLiteral("zinter"),
        QStringLiteral("zdiff"),     QStringLiteral("zrandmember")};
    return names;
}

// Lines split at every line break, empty ones dropped; no trimming.
QStringList textLines(const QString& text) {
    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text[i];
        char16_t u = c.unicode();
        bool isBreak = u == '\n' || u == '\r' || u == 0x0B || u == 0x0C || u == 0x85 ||
                       u == 0x2028 || u == 0x2029;
        // A CRLF pair needs no case of its own: the CR ends the line, and the LF then finds it
        // empty and adds nothing.
        if (isBreak) {
            if (!current.isEmpty()) {
                lines.append(current);
            }
            current.clear();
            continue;
        }
        current += c;
    }
    // The last line may come without a break after it.
    if (!current.isEmpty()) {
        lines.append(current);
    }
    return lines;
}

bool isInteger(const QString& text) {
    return !text.isEmpty() && redis::parseInteger(text.toUtf8()).has_value();
}

} // namespace

// runCommand and readStatementReply each call this for the same command, so the result must depend
// on the command alone.
RedisShape RedisShape::forCommand(const RedisCommand& command) {
    const QString& name = command.name;
    if (name == u"hrandfield") {
        // Without the word the reply holds fields only, and the pairs layout would show every
        // second field as a value.
        return command.hasWord(QStringLiteral("WITHVALUES"), 3) ? rowsOf(fieldValue())
                                                                : of(Kind::automatic);
    }
    if (scoredRanges().contains(name)) {
        return command.hasWord(QStringLiteral("WITHSCORES"), 2) ? rowsOf(memberScore())
                                                                : of(Kind::automatic);
    }
    if (name == u"hscan") {
        return command.hasWord(QStringLiteral("NOVALUES"), 3)
                   ? scanOf(L::single(QStringLiteral("field"), RedisCells::plain), 2)
                   : scanOf(fieldValue(), 2);
    }
    // With JUSTID the reply is a list of bare IDs, which the entries layout can't take apart. The
    // word is looked for from 5 because key, group, consumer and idle time fill arguments 1 to 4.
    if (name == u"xclaim") {
        return command.hasWord(QStringLiteral("JUSTID"), 5) ? of(Kind::automatic)
                                                            : rowsOf(L::entries());
    }
    auto it = fixedShapes().constFind(name);
    return it == fixedShapes().constEnd() ? of(Kind::automatic) : *it;
}

RowSink RedisShape::infoRows(const QString& text) {
    RowSink sink(
        QStringList{QStringLiteral("section"), QStringLiteral("field"), QStringLiteral("value")});
    // Stays absent until the first heading, so fields before it get a NULL section, still typed as
    // text.
    std::optional<QString> section;
    for (const QString& line : textLines(text)) {
        if (line.startsWith(QLatin1Char('#'))) {
            section = line.mid(1).trimmed();
            continue;
        }
        // Only the first colon separates: "a:b:c" gives field "a" and value "b:c".
        qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            continue;
        }
        sink.append({section ? RedisCell::of(*section, RedisType::text)
                             : RedisCell{std::nullopt, RedisType::text},
                     RedisCell::of(line.left(colon), RedisType::text),
                     RedisCell::of(line.mid(colon + 1), RedisType::text)});
    }
    return sink;
}

// Unlike infoRows, it gives '#' lines no meaning: a heading is skipped only because it has no
// colon.
RowSink RedisShape::fieldRows(const QString& text) {
    RowSink sink(QStringList{QStringLiteral("field"), QStringLiteral("value")});
    for (const QString& line : textLines(text)) {
        qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            continue;
        }
        sink.append({RedisCell::of(line.left(colon), RedisType::text),
                     RedisCell::of(line.mid(colon + 1), RedisType::text)});
    }
    return sink;
}

// One record per line, one field per word: "id=3 name= db=0" gives id 3 and db 0 as int8 and name
// as empty text. Lines may carry different fields, so the columns are settled only after all are
// read.
RowSink RedisShape::clientRows(const QString& text) {
    QList<Record> records;
    for (const QString& line : textLines(text)) {
        Record record;
        for (const QString& piece : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            qsizetype eq = piece.indexOf(QLatin1Char('='));
            if (eq < 0) {
                continue;
            }
            QString value = piece.mid(eq + 1);
            record.append(
                {piece.left(eq),
                 RedisCell::of(value, isInteger(value) ? RedisType::int8 : RedisType::text)});
        }
        // A line without any "=" still adds its record, an empty one.
        records.append(std::move(record));
    }
    return mergeRecords(records);
}

namespace redis {

// The fraction is appended as given, so the caller must keep its leading zeros: 1500 microseconds
// is "001500", not "1500". Seconds 0 with "5" gives "1970-01-01 00:00:00.5+00".
QString timestampText(int64_t seconds, const QString& fraction) {
    time_t t = time_t(seconds);
    struct tm utc {};
    // Fails when the year doesn't fit the struct; callers then get an empty string.
    if (!gmtime_r(&t, &utc)) {
        return QString();
    }
    char buffer[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
    snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", utc.tm_year + 1900,
             utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    QString out = QString::fromLatin1(buffer);
    if (!fraction.isEmpty()) {
        out += QLatin1Char('.') + fraction;
    }
    return out + QStringLiteral("+00");
}

} // namespace redis

} // namespace velto
