// The cells of a key browse: each key's type, expiry, memory use and value, read for a
// whole batch of keys in one pipeline per stage, and shaped into text.

#include "RedisClient/RedisBrowse.h"
#include "RedisClient/RedisCell.h"

#include <QCoroFuture>
#include <QLocale>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace velto {

namespace {

// Turns a batch of keys into table rows. With a "value" column, readRows runs up to three
// pipelined stages, each built from the replies to the one before: types (with expiry and memory
// if wanted), lengths, then values. Without one it sends a single batch that reads hash fields and
// expiry. Replies are matched to keys by position alone, so the functions that build commands and
// the code that indexes their replies must agree on how many commands a key gets and in which
// order. valueText and replyText then shape the replies into text, and a key found to be gone
// yields no row.
constexpr int64_t wholeStringLimit = 1048576;
// Compared with > against HLEN or SCARD: a hash or set of exactly 1000 members is still read
// whole, one of 1001 is scanned.
constexpr int64_t collectionLimit = 1000;

// A command word: the literal's own bytes, not a copy (thousands go out per page).
RedisArgument word(const char* w) {
    // fromRawData keeps the pointer, so the characters must outlive the argument. The callers here
    // pass string literals, which last as long as the program; a temporary buffer would leave the
    // argument dangling.
    return RedisArgument(QByteArray::fromRawData(w, qsizetype(std::strlen(w))));
}

// `more` only reserves room for words that withWords adds later; it adds nothing itself.
QList<RedisArgument> command(const char* name, const QByteArray& key, qsizetype more = 0) {
    QList<RedisArgument> args;
    args.reserve(2 + more);
    args.append(word(name));
    args.append(RedisArgument(key));
    return args;
}

// The words go after the key, so command("LRANGE", k, 2) with {"0", "999"} becomes LRANGE k 0 999.
QList<RedisArgument> withWords(QList<RedisArgument> args, std::initializer_list<const char*> more) {
    for (const char* w : more) {
        args.append(word(w));
    }
    return args;
}

// For use inside lists and objects, where an element has to be some text: a reply that replyText
// gives no text for becomes "", the same as an empty string.
QString textOrEmpty(const RedisValue& v) {
    return RedisBrowse::replyText(v).value_or(QString());
}

// A reply without elements counts as an empty list, so a failed collection read still goes through
// valueText's normal path and comes out as [] or {}.
QList<RedisValue> elementsOf(const RedisValue& v) {
    return v.elements().value_or(QList<RedisValue>());
}

// An HSCAN or SSCAN page (cursor and members) reduced to its members.
QList<RedisValue> scanMembers(const QList<RedisValue>& elements) {
    // A plain SMEMBERS reply of two members, or HGETALL of one field, also has size 2. What marks
    // a scan page is that its second element is itself a list; in the plain replies it is a
    // string.
    if (elements.size() == 2 && elements[1].elements()) {
        return *elements[1].elements();
    }
    return elements;
}

// One UTF-8 buffer for the whole object, decoded once.
QString objectText(const QList<std::pair<QString, QString>>& entries) {
    QByteArray out;
    out += '{';
    for (const auto& [field, value] : entries) {
        // The opening brace is one byte, so a longer buffer means an entry has already been
        // written and a comma is due. The array writers below use the same test.
        if (out.size() > 1) {
            out += ',';
        }
        out += redis::jsonQuoted(field);
        out += ':';
        out += redis::jsonQuoted(value);
    }
    out += '}';
    return QString::fromUtf8(out);
}

// A JSON string exactly as QJsonDocument's compact form writes it (its escapes: \b \f \n
// \r \t, other controls as lower-case \u00xx).
void appendJSONString(QByteArray& out, const QString& text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text.toUtf8()) {
        // Without the cast, where char is signed, the bytes of a non-ASCII character would be
        // negative, fall under 0x20 and be escaped one by one. As unsigned they are 0x80 or more
        // and pass through as UTF-8.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// A number as QJsonDocument writes a double: integral values up to 2^53 as integers,
// others in their shortest form, and null for what JSON can't hold.
void appendJSONNumber(QByteArray& out, double d) {
    if (!std::isfinite(d)) {
        // Reachable with real data: a sorted set score may be infinite, and such a member is
        // written as ["a",null].
        out += "null";
    } else if (d == std::floor(d) && std::abs(d) <= 9007199254740992.0) {
        // The 2^53 bound also keeps the cast within qint64. 3.0 is written as 3, while 2.5 goes to
        // the shortest form below.
        out += QByteArray::number(qint64(d));
    } else {
        out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
    }
}

// A JSON array of texts as QJsonDocument writes it, without the QJsonArray and CBOR
// copies: a page writes one per list or set.
QString textArrayJSON(const QStringList& items) {
    QByteArray out;
    out += '[';
    for (const QString& item : items) {
        if (out.size() > 1) {
            out += ',';
        }
        appendJSONString(out, item);
    }
    out += ']';
    return QString::fromUtf8(out);
}

// A JSON array of [member, score] pairs, likewise.
QString pairArrayJSON(const QList<std::pair<QString, double>>& pairs) {
    QByteArray out;
    out += '[';
    for (const auto& [member, score] : pairs) {
        if (out.size() > 1) {
            out += ',';
        }
        out += '[';
        appendJSONString(out, member);
        out += ',';
        appendJSONNumber(out, score);
        out += ']';
    }
    out += ']';
    return QString::fromUtf8(out);
}

// Follows the default locale, so 2000000 reads 2,000,000 under an English one. Used for the notes
// after cut values; the ttl and size cells use plain digits.
QString whole(int64_t n) {
    return QLocale().toString(qlonglong(n));
}

// Flat field/value elements taken two by two; a last odd one is ignored.
QList<std::pair<QString, QString>> pairsOf(const QList<RedisValue>& elements) {
    QList<std::pair<QString, QString>> out;
    for (qsizetype i = 0; i + 1 < elements.size(); i += 2) {
        out.append({textOrEmpty(elements[i]), textOrEmpty(elements[i + 1])});
    }
    return out;
}

// Stage one: TYPE, and PTTL and MEMORY USAGE when their cells are wanted, per key.
QList<QList<RedisArgument>> firstStage(const QList<QByteArray>& keys, bool ttl, bool size) {
    QList<QList<RedisArgument>> out;
    out.reserve(keys.size() * (1 + (ttl ? 1 : 0) + (size ? 1 : 0)));
    for (const QByteArray& k : keys) {
        // Each key's commands stay together, TYPE first, then PTTL, then MEMORY USAGE. readRows
        // finds them by offset: TYPE at i * stride, PTTL one further, memory after whichever came
        // before. A command added or moved here needs the same change in `stride` and those
        // offsets.
        out.append(command("TYPE", k));
        if (ttl) {
            out.append(command("PTTL", k));
        }
        if (size) {
            QList<RedisArgument> memory;
            memory.reserve(3);
            memory.append(word("MEMORY"));
            memory.append(word("USAGE"));
            memory.append(RedisArgument(k));
            out.append(std::move(memory));
        }
    }
    return out;
}

// Every key gets exactly one command, whatever its type, so that reply i belongs to key i. Types
// without a length command here send EXISTS to hold the place; valueText doesn't use the resulting
// 0 or 1 for them.
QList<RedisArgument> lengthCommand(const QString& t, const QByteArray& k) {
    const char* name = t == QLatin1StringView("string")   ? "STRLEN"
                       : t == QLatin1StringView("hash")   ? "HLEN"
                       : t == QLatin1StringView("list")   ? "LLEN"
                       : t == QLatin1StringView("set")    ? "SCARD"
                       : t == QLatin1StringView("zset")   ? "ZCARD"
                       : t == QLatin1StringView("stream") ? "XLEN"
                                                          : "EXISTS";
    return command(name, k);
}

// Large values are never read whole: a slice of a big string, one scan page of a big
// hash or set, the first 1000 of a list or sorted set, the newest 100 stream entries.
QList<RedisArgument> valueCommand(const QString& t, int64_t n, const QByteArray& k) {
    if (t == QLatin1StringView("string")) {
        // GETRANGE includes both ends, so 0 to 65535 is the first 65536 bytes. A string of exactly
        // 1048576 bytes is still fetched with GET.
        return n > wholeStringLimit ? withWords(command("GETRANGE", k, 2), {"0", "65535"})
                                    : command("GET", k);
    }
    if (t == QLatin1StringView("hash")) {
        // COUNT is a hint to the server, so the page may hold more or fewer than 1000 fields.
        // valueText therefore counts what arrived instead of assuming 1000.
        return n > collectionLimit ? withWords(command("HSCAN", k, 3), {"0", "COUNT", "1000"})
                                   : command("HGETALL", k);
    }
    if (t == QLatin1StringView("list")) {
        // Both ends are included, making 1000 elements, and Redis clamps the range for shorter
        // lists, so the length needn't be checked.
        return withWords(command("LRANGE", k, 2), {"0", "999"});
    }
    if (t == QLatin1StringView("set")) {
        return n > collectionLimit ? withWords(command("SSCAN", k, 3), {"0", "COUNT", "1000"})
                                   : command("SMEMBERS", k);
    }
    if (t == QLatin1StringView("zset")) {
        return withWords(command("ZRANGE", k, 3), {"0", "999", "WITHSCORES"});
    }
    if (t == QLatin1StringView("stream")) {
        return withWords(command("XREVRANGE", k, 4), {"+", "-", "COUNT", "100"});
    }
    if (t == QLatin1StringView("ReJSON-RL")) {
        return command("JSON.GET", k);
    }
    // Only holds the key's place in the batch: valueText returns no text for a type it doesn't
    // know.
    return command("EXISTS", k);
}

// Each key's TYPE reply as text ("none" when it has none).
QStringList typesOf(const QList<RedisValue>& firstReplies, qsizetype keys, qsizetype stride) {
    QStringList types;
    types.reserve(keys);
    for (qsizetype i = 0; i < keys; ++i) {
        types.append(firstReplies.value(i * stride).text().value_or(QStringLiteral("none")));
    }
    return types;
}

// A reply that isn't an integer, such as an error, counts as 0. That is under both limits, so
// valueCommand picks the unsliced form, and valueText adds no note about a cut.
int64_t lengthOf(const QList<RedisValue>& lengthReplies, qsizetype i) {
    return lengthReplies.value(i).integerValue().value_or(0);
}

// PTTL comes last for each key, after HMGET when there are fields. It serves both the ttl cell and
// the check that the key still exists, so it is sent even if no ttl column is shown.
QList<QList<RedisArgument>> fieldStage(const QList<QByteArray>& keys, const QStringList& fields) {
    QList<QList<RedisArgument>> out;
    for (const QByteArray& k : keys) {
        if (!fields.isEmpty()) {
            QList<RedisArgument> hmget = command("HMGET", k);
            for (const QString& f : fields) {
                // A field whose name isn't UTF-8 is the column of its escaped form.
                hmget.append(RedisArgument(redis::cellBytes(f)));
            }
            out.append(hmget);
        }
        out.append(command("PTTL", k));
    }
    return out;
}

// Rounds up, so a key about to expire shows 1 and not 0: 1 ms gives (1 + 999) / 1000 = 1, and 1500
// ms gives 2. PTTL's negative answers, -1 for no expiry and -2 for no key, become a null cell.
PGCellText secondsLeft(std::optional<int64_t> ms) {
    if (!ms || *ms < 0) {
        return std::nullopt;
    }
    return QString::number((*ms + 999) / 1000);
}

PGCellText integerCell(std::optional<int64_t> n) {
    if (!n) {
        return std::nullopt;
    }
    return QString::number(*n);
}

} // namespace

// Valid UTF-8 is returned as it stands; other bytes come back escaped between double quotes.
// replyText uses this for bulk replies too, so keys and values read alike.
QString RedisBrowse::keyText(const QByteArray& key) {
    // Stateless makes a sequence cut off at the end count as an error; otherwise the decoder would
    // hold it back, waiting for more input.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The type must be QString: the decoder call returns a lazy object, and decoding happens on
    // conversion. With auto, hasError() would be asked before any byte was read.
    QString text = decoder(key);
    if (!decoder.hasError()) {
        return text;
    }
    return u'"' + RedisArgument(key).quoted() + u'"';
}

// No value means there is no single text for the reply, as with a map; the cell is then null,
// which differs from an empty string.
PGCellText RedisBrowse::replyText(const RedisValue& reply) {
    switch (reply.kind()) {
    case RedisValue::Kind::simple:
    case RedisValue::Kind::bigNumber:
    case RedisValue::Kind::verbatim:
        return reply.text();
    case RedisValue::Kind::integer:
        return QString::number(qlonglong(reply.integerPayload()));
    case RedisValue::Kind::bulk:
        return keyText(*reply.bytes());
    case RedisValue::Kind::doubleValue: {
        const double d = reply.doublePayload();
        QString text = QString::number(d, 'g', QLocale::FloatingPointShortest);
        // Keeps a double distinguishable from an integer: 3 becomes 3.0. Texts with a point or
        // exponent, and infinities or NaN, are left alone.
        if (std::isfinite(d) && !text.contains(u'.') && !text.contains(u'e')) {
            text += QStringLiteral(".0");
        }
        return text;
    }
    case RedisValue::Kind::boolean:
        return reply.booleanPayload() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return std::nullopt;
    }
}

// `length` is the size from the length stage, and `shown` counts what was parsed from this reply.
// Strings, JSON documents and unknown types return early and never reach the comparison at the
// end.
PGCellText RedisBrowse::valueText(const RedisValue& reply, const QString& type, int64_t length) {
    int64_t shown = 0;
    QString text;
    if (type == QLatin1StringView("string")) {
        PGCellText x = replyText(reply);
        if (!x || length <= wholeStringLimit) {
            return x;
        }
        // Here the text is just the opening slice, so the note gives the full size: a 2000000-byte
        // string ends in " … (2,000,000 bytes)" under an English locale.
        return *x + QStringLiteral(" … (") + whole(length) + QStringLiteral(" bytes)");
    } else if (type == QLatin1StringView("list") || type == QLatin1StringView("set")) {
        QList<RedisValue> elements = elementsOf(reply);
        if (type == QLatin1StringView("set")) {
            elements = scanMembers(elements);
        }
        QStringList items;
        for (const RedisValue& e : elements) {
            items.append(textOrEmpty(e));
        }
        // Redis returns set members in no defined order; sorting gives the same members the same
        // text on each read. A list's order is data and is kept.
        if (type == QLatin1StringView("set")) {
            std::sort(items.begin(), items.end());
        }
        text = textArrayJSON(items);
        shown = items.size();
    } else if (type == QLatin1StringView("zset")) {
        const QList<RedisValue> e = elementsOf(reply);
        QList<std::pair<RedisValue, RedisValue>> pairs;
        // The reply's shape depends on the protocol: RESP3 nests pairs, [["a", 1.5], ["b", 2]],
        // while RESP2 is flat, ["a", "1.5", "b", "2"]. The first element tells which.
        if (!e.isEmpty() && e.front().isAggregate()) {
            for (const RedisValue& item : e) {
                const QList<RedisValue> two = elementsOf(item);
                if (item.isAggregate() && two.size() == 2) {
                    pairs.append({two[0], two[1]});
                }
            }
        } else {
            for (qsizetype i = 0; i + 1 < e.size(); i += 2) {
                pairs.append({e[i], e[i + 1]});
            }
        }
        QList<std::pair<QString, double>> scored;
        scored.reserve(pairs.size());
        for (const auto& [member, score] : pairs) {
            double value = 0;
            // RESP3 sends scores as doubles, RESP2 as text that has to be parsed. Text that
            // doesn't parse counts as 0, so the member still appears.
            if (score.kind() == RedisValue::Kind::doubleValue) {
                value = score.doublePayload();
            } else {
                bool ok = false;
                value = textOrEmpty(score).toDouble(&ok);
                value = ok ? value : 0;
            }
            scored.append({textOrEmpty(member), value});
        }
        text = pairArrayJSON(scored);
        shown = pairs.size();
    } else if (type == QLatin1StringView("hash")) {
        QList<std::pair<QString, QString>> entries;
        // HGETALL answers with a map in RESP3 and a flat list in RESP2, and HSCAN with a cursor
        // and a flat list; the other branch takes both lists.
        if (reply.kind() == RedisValue::Kind::map) {
            for (const RedisPair& p : reply.pairs().value_or(QList<RedisPair>())) {
                entries.append({textOrEmpty(p.key), textOrEmpty(p.value)});
            }
        } else {
            entries = pairsOf(scanMembers(elementsOf(reply)));
        }
        text = objectText(entries);
        shown = entries.size();
    } else if (type == QLatin1StringView("stream")) {
        QStringList written;
        for (const RedisValue& entry : elementsOf(reply)) {
            const QList<RedisValue> two = elementsOf(entry);
            // An entry is an id and a flat field list: ["1-0", ["a", "x"]] becomes
            // {"id":"1-0","a":"x"}. Anything else is skipped and not counted as shown.
            if (!entry.isAggregate() || two.size() != 2) {
                continue;
            }
            QList<std::pair<QString, QString>> fields;
            fields.append({QStringLiteral("id"), textOrEmpty(two[0])});
            fields.append(pairsOf(elementsOf(two[1])));
            written.append(objectText(fields));
        }
        text = u'[' + written.join(u',') + u']';
        shown = written.size();
    } else if (type == QLatin1StringView("ReJSON-RL")) {
        return replyText(reply);
    } else {
        return std::nullopt;
    }
    // A list of 2500 elements has 1000 read, so " … (1,000 of 2,500)" follows its JSON under an
    // English locale. A key that grew between the stages may show more than `length`, and then no
    // note is added.
    if (shown < length) {
        text +=
            QStringLiteral(" … (") + whole(shown) + QStringLiteral(" of ") + whole(length) + u')';
    }
    return text;
}

// The parameters are taken by value because a coroutine outlives the call: references could dangle
// after the first co_await. The shared pointers likewise keep both connections alive while replies
// are pending. Rows follow the order of `keys`, with cells in the order of request.columns.
QCoro::Task<QList<RedisBrowse::Row>>
RedisBrowse::readRows(RedisBrowse request, QList<QByteArray> keys,
                      std::shared_ptr<RedisConnection> connection,
                      std::shared_ptr<DatabaseConnection> held, QStringList needed) {
    QList<Row> rows;
    if (keys.isEmpty()) {
        co_return rows;
    }
    // An empty `needed` means every column. Otherwise a column left out of it isn't fetched but
    // still gets a null cell in the value browse, so the row's width doesn't change.
    if (needed.isEmpty()) {
        needed = request.columns;
    }
    const QStringList& columns = request.columns;
    if (columns.contains(QStringLiteral("value"))) {
        const bool wantTTL = needed.contains(QStringLiteral("ttl"));
        const bool wantSize = needed.contains(QStringLiteral("size"));
        const bool wantValue = needed.contains(QStringLiteral("value"));
        const qsizetype stride = 1 + (wantTTL ? 1 : 0) + (wantSize ? 1 : 0);
        // The stages go in one turn and are built on the connection's thread, the first from
        // the keys and each other from the replies of the one before: one hand-off for the
        // batch instead of three. The types ride from stage one to stage two in `seen`,
        // which only that thread touches until the run's future is done.
        auto seen = std::make_shared<QStringList>();
        auto next = [keys, stride, wantTTL, wantSize, wantValue,
                     seen](qsizetype stage,
                           const QList<RedisValue>& replies) -> QList<QList<RedisArgument>> {
            if (stage == 0) {
                return firstStage(keys, wantTTL, wantSize);
            }
            QList<QList<RedisArgument>> out;
            // Without a wanted value the types are enough, and nothing is sent after stage 0.
            if (!wantValue || stage > 2) {
                return out;
            }
            out.reserve(keys.size());
            if (stage == 1) {
                *seen = typesOf(replies, keys.size(), stride);
                for (qsizetype i = 0; i < keys.size(); ++i) {
                    out.append(lengthCommand((*seen)[i], keys[i]));
                }
            } else {
                for (qsizetype i = 0; i < keys.size(); ++i) {
                    out.append(valueCommand((*seen)[i], lengthOf(replies, i), keys[i]));
                }
            }
            return out;
        };
        auto sending = connection->batches(std::move(next), held.get());
        const QList<QList<RedisValue>> stages = co_await sending;
        const QList<RedisValue> firstReplies = stages.value(0);
        // Worked out again from the replies, since `seen` is filled only in stage 1, which is
        // skipped in effect when no value is wanted.
        const QStringList types = typesOf(firstReplies, keys.size(), stride);
        QList<int64_t> lengths(keys.size(), 0);
        QList<RedisValue> values(keys.size());
        if (wantValue) {
            const QList<RedisValue> secondReplies = stages.value(1);
            for (qsizetype i = 0; i < keys.size(); ++i) {
                lengths[i] = lengthOf(secondReplies, i);
            }
            // This replaces the presized list and may be shorter than `keys` if a stage is absent,
            // hence values.value(i) below. `lengths` keeps one entry per key and can be indexed
            // directly.
            values = stages.value(2);
        }
        // What each column's cell is, decided once for the whole batch.
        enum class Cell { key, type, ttl, size, value, none };
        QList<Cell> cells;
        for (const QString& column : columns) {
            cells.append(column == QLatin1StringView("key") ? Cell::key
                         : column == QLatin1StringView("type") && needed.contains(column)
                             ? Cell::type
                         : column == QLatin1StringView("ttl") && wantTTL     ? Cell::ttl
                         : column == QLatin1StringView("size") && wantSize   ? Cell::size
                         : column == QLatin1StringView("value") && wantValue ? Cell::value
                                                                             : Cell::none);
        }
        rows.reserve(keys.size());
        for (qsizetype i = 0; i < keys.size(); ++i) {
            // The key vanished after it was listed. Leaving it out means there may be fewer rows
            // than keys, so a row's index is not its key's index.
            if (types[i] == QLatin1StringView("none")) {
                continue;
            }
            Row row;
            row.reserve(cells.size());
            for (const Cell cell : cells) {
                switch (cell) {
                case Cell::key:
                    row.append(keyText(keys[i]));
                    break;
                case Cell::type:
                    row.append(types[i]);
                    break;
                case Cell::ttl:
                    row.append(secondsLeft(firstReplies.value(i * stride + 1).integerValue()));
                    break;
                case Cell::size:
                    // With both ttl and size the stride is 3, so key 2 has TYPE at 6, PTTL at 7
                    // and memory at 8. Without ttl the stride is 2 and its memory is at 5.
                    row.append(integerCell(
                        firstReplies.value(i * stride + (wantTTL ? 2 : 1)).integerValue()));
                    break;
                case Cell::value:
                    row.append(valueText(values.value(i), types[i], lengths[i]));
                    break;
                case Cell::none:
                    row.append(PGCellText());
                    break;
                }
            }
            rows.append(std::move(row));
        }
        co_return rows;
    }

    // Field columns: the relation's columns are hash fields.
    QStringList fields;
    for (const QString& column : columns) {
        if (!builtInColumns().contains(column) && needed.contains(column)) {
            fields.append(column);
        }
    }
    const qsizetype stride = fields.isEmpty() ? 1 : 2;
    const QList<QList<RedisArgument>> batch = fieldStage(keys, fields);
    auto sending = connection->commands(batch, held.get());
    const QList<RedisValue> replies = co_await sending;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        // The last reply of the key's group is its PTTL: for key 3 that is index 7 with fields
        // (stride 2) and 3 without.
        const auto p = replies.value(i * stride + stride - 1).integerValue();
        // -2 is PTTL's answer for a key that doesn't exist. -1, a key without expiry, keeps its
        // row and gets a null ttl.
        if (!p || *p == -2) {
            continue;
        }
        const std::optional<QList<RedisValue>> got =
            fields.isEmpty() ? std::nullopt : replies.value(i * stride).elements();
        Row row;
        for (const QString& column : columns) {
            if (column == QLatin1StringView("key")) {
                row.append(keyText(keys[i]));
            } else if (column == QLatin1StringView("ttl")) {
                row.append(secondsLeft(p));
            } else {
                // HMGET answers in the order of `fields`, so the position there is the position in
                // the reply. A column that wasn't requested gives -1 and a null cell, as does a
                // field the hash lacks; a field holding an empty string stays an empty text.
                const qsizetype at = fields.indexOf(column);
                row.append(got && at >= 0 && at < got->size() ? replyText((*got)[at])
                                                              : PGCellText());
            }
        }
        rows.append(row);
    }
    co_return rows;
}

} // namespace velto
