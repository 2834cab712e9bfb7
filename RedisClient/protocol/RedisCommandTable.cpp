/*
 * Reads the server's description of its commands into RedisCommandInfo records, uses a record to
 * find which arguments are keys, and keeps the records in a table shared between threads. A reply
 * entry goes through RedisCommandInfo::parse() to a flat list, which record() stores by lower-case
 * name. A caller gets a copy from info() and asks keyPositions() on it, outside the table's lock.
 */
#include "RedisClient/protocol/RedisCommandTable.h"

namespace velto {

namespace redis {
// Keys are lowered, so look fields up by lower-case names. Pairs whose key has no text are left
// out, and of two equal keys the later one wins. A value without pairs gives an empty map.
QHash<QString, RedisValue> fieldMap(const RedisValue& value) {
    QHash<QString, RedisValue> fields;
    auto pairs = value.pairs();
    if (!pairs) {
        return fields;
    }
    for (const RedisPair& p : *pairs) {
        if (auto key = p.key.text()) {
            fields.insert(key->toLower(), p.value);
        }
    }
    return fields;
}
} // namespace redis

namespace {

using KeyRule = RedisCommandInfo::KeyRule;

// An absent field and one without an integer both give nullopt, so a caller's value_or() default
// covers the two cases alike.
std::optional<int64_t> fieldInteger(const QHash<QString, RedisValue>& fields, const char* name) {
    auto it = fields.constFind(QString::fromLatin1(name));
    if (it == fields.constEnd()) {
        return std::nullopt;
    }
    return it->integerValue();
}

QHash<QString, RedisValue> subFields(const QHash<QString, RedisValue>& fields, const char* name) {
    return redis::fieldMap(fields.value(QString::fromLatin1(name)));
}

// An unknown policy gives nullopt, the same as no policy at all, so a newer server's values don't
// stop the parsing. The spelling must match exactly, lower case included.
std::optional<RedisCommandInfo::RequestPolicy> requestPolicyFrom(const QString& raw) {
    using P = RedisCommandInfo::RequestPolicy;
    if (raw == u"all_nodes") {
        return P::allNodes;
    }
    if (raw == u"all_shards") {
        return P::allShards;
    }
    if (raw == u"multi_shard") {
        return P::multiShard;
    }
    if (raw == u"special") {
        return P::special;
    }
    return std::nullopt;
}

std::optional<RedisCommandInfo::ResponsePolicy> responsePolicyFrom(const QString& raw) {
    using P = RedisCommandInfo::ResponsePolicy;
    if (raw == u"one_succeeded") {
        return P::oneSucceeded;
    }
    if (raw == u"all_succeeded") {
        return P::allSucceeded;
    }
    if (raw == u"agg_logical_and") {
        return P::logicalAnd;
    }
    if (raw == u"agg_logical_or") {
        return P::logicalOr;
    }
    if (raw == u"agg_min") {
        return P::minimum;
    }
    if (raw == u"agg_max") {
        return P::maximum;
    }
    if (raw == u"agg_sum") {
        return P::sum;
    }
    if (raw == u"special") {
        return P::special;
    }
    return std::nullopt;
}

// Appends the command first and its subcommands after it, by recursion, into one flat list. The
// first six elements are required; tips, key rules and subcommands are read only if the entry is
// long enough, since older servers send shorter ones.
void parseInto(const RedisValue& entry, QList<RedisCommandInfo>& out) {
    auto elements = entry.elements();
    if (!elements || elements->size() < 6) {
        return;
    }
    const QList<RedisValue>& e = *elements;
    auto name = e[0].text();
    if (!name) {
        return;
    }
    RedisCommandInfo command;
    command.name = name->toLower();
    command.arity = e[1].integerValue().value_or(0);
    if (auto flags = e[2].elements()) {
        for (const RedisValue& f : *flags) {
            if (auto t = f.text()) {
                command.flags.insert(t->toLower());
            }
        }
    }
    command.firstKey = e[3].integerValue().value_or(0);
    command.lastKey = e[4].integerValue().value_or(0);
    command.step = e[5].integerValue().value_or(0);
    if (e.size() > 7) {
        for (const RedisValue& tip : e[7].elements().value_or(QList<RedisValue>())) {
            auto text = tip.text();
            if (!text) {
                continue;
            }
            // Splits at the first colon only: "request_policy:all_shards" gives the two pieces
            // "request_policy" and "all_shards". Empty pieces are removed, so "request_policy:"
            // has no second piece and leaves the policy unset.
            qsizetype colon = text->indexOf(QLatin1Char(':'));
            QStringList pieces = colon < 0 ? QStringList{*text}
                                           : QStringList{text->left(colon), text->mid(colon + 1)};
            pieces.removeAll(QString());
            if (pieces.isEmpty()) {
                continue;
            }
            std::optional<QString> second =
                pieces.size() > 1 ? std::optional<QString>(pieces[1]) : std::nullopt;
            if (pieces[0] == u"request_policy") {
                command.requestPolicy = second ? requestPolicyFrom(*second) : std::nullopt;
            } else if (pieces[0] == u"response_policy") {
                command.responsePolicy = second ? responsePolicyFrom(*second) : std::nullopt;
            } else if (pieces[0] == u"nondeterministic_output") {
                command.nondeterministicOutput = true;
            }
        }
    }
    if (e.size() > 8) {
        // An empty list is stored as such and differs from no list: with it keyPositions() reports
        // no keys, without it the first, last and step numbers are used.
        if (auto keyRules = e[8].elements()) {
            QList<KeyRule> parsed;
            for (const RedisValue& k : *keyRules) {
                parsed.append(KeyRule::parse(k));
            }
            command.keyRules = parsed;
        }
    }
    out.append(command);
    // Subcommands have the same layout as commands, so the same function reads them.
    if (e.size() > 9) {
        for (const RedisValue& sub : e[9].elements().value_or(QList<RedisValue>())) {
            parseInto(sub, out);
        }
    }
}

// Used for key counts typed by the user, where a negative number is as useless as text that isn't
// a number.
std::optional<int64_t> wholeNonNegative(const QByteArray& bytes) {
    auto n = redis::parseInteger(bytes);
    if (!n || *n < 0) {
        return std::nullopt;
    }
    return n;
}

} // namespace

// Reads one key rule in two parts: where the search begins and how the keys are found from there.
// A part with an unknown type keeps its default value.
KeyRule KeyRule::parse(const RedisValue& value) {
    KeyRule rule;
    QHash<QString, RedisValue> fields = redis::fieldMap(value);
    for (const RedisValue& f :
         fields.value(QStringLiteral("flags")).elements().value_or(QList<RedisValue>())) {
        if (auto t = f.text(); t && t->toLower() == u"incomplete") {
            rule.incomplete = true;
        }
    }
    // The server's reply nests the arguments of "begin_search" and "find_keys" one map
    // deeper, under a key of its own.
    QHash<QString, RedisValue> begin = subFields(fields, "begin_search");
    QHash<QString, RedisValue> beginFields = subFields(begin, "spec");
    QString beginType = begin.value(QStringLiteral("type")).text().value_or(QString());
    if (beginType == u"index") {
        if (auto index = fieldInteger(beginFields, "index")) {
            rule.begin = Index{*index};
        }
    } else if (beginType == u"keyword") {
        if (auto keyword = beginFields.value(QStringLiteral("keyword")).text()) {
            rule.begin = Keyword{*keyword, fieldInteger(beginFields, "startfrom").value_or(1)};
        }
    }
    QHash<QString, RedisValue> find = subFields(fields, "find_keys");
    QHash<QString, RedisValue> findFields = subFields(find, "spec");
    QString findType = find.value(QStringLiteral("type")).text().value_or(QString());
    // A step below 2 becomes 1, which keeps the loop in keyPositions() moving forward.
    auto step = [&](const char* name) {
        int64_t s = fieldInteger(findFields, name).value_or(1);
        return s < 2 ? int64_t(1) : s;
    };
    if (findType == u"range") {
        rule.find = Range{fieldInteger(findFields, "lastkey").value_or(0), step("keystep"),
                          fieldInteger(findFields, "limit").value_or(0)};
    } else if (findType == u"keynum") {
        rule.find = KeyNum{fieldInteger(findFields, "keynumidx").value_or(0),
                           fieldInteger(findFields, "firstkey").value_or(1), step("keystep")};
    }
    return rule;
}

QList<RedisCommandInfo> RedisCommandInfo::parse(const RedisValue& entry) {
    QList<RedisCommandInfo> out;
    parseInto(entry, out);
    return out;
}

// Returns indexes into the arguments, where 0 is the command word. An empty list means no keys
// were found, while nullopt means the record can't tell; callers must keep the two apart.
std::optional<QList<int64_t>>
RedisCommandInfo::keyPositions(const QList<RedisArgument>& arguments) const {
    const int64_t n = arguments.size();
    QList<int64_t> result;
    if (!keyRules) {
        // The flag says that the three fixed numbers don't describe all keys, so they aren't used.
        if (flags.contains(QStringLiteral("movablekeys"))) {
            return std::nullopt;
        }
        if (firstKey <= 0 || step <= 0) {
            return result;
        }
        // A negative last key counts from the end. For MSET a 1 b 2, with numbers 1, -1 and 2, n
        // is 5 and last is 4, which gives positions 1 and 3.
        int64_t last = lastKey < 0 ? n + lastKey : lastKey;
        if (last < firstKey) {
            return result;
        }
        last = std::min(last, n - 1);
        for (int64_t i = firstKey; i <= last; i += step) {
            result.append(i);
        }
        return result;
    }
    for (const KeyRule& ks : *keyRules) {
        if (ks.incomplete) {
            return std::nullopt;
        }
        int64_t begin = 0;
        if (const auto* index = std::get_if<KeyRule::Index>(&ks.begin)) {
            // Position 0 is the command name: a key rule that points there (or before)
            // lies outside what we can route by, so the server is asked instead.
            if (index->index < 1) {
                return std::nullopt;
            }
            begin = index->index;
        } else if (const auto* keyword = std::get_if<KeyRule::Keyword>(&ks.begin)) {
            std::optional<int64_t> found;
            // Only the argument is upper-cased, so this relies on the rule's keyword being in
            // upper case. The bounds check lets the backward search start at n when startFrom is
            // 0.
            auto matches = [&](int64_t i) {
                return i >= 1 && i < n &&
                       redis::decodeUtf8(arguments[i].bytes).toUpper() == keyword->keyword;
            };
            if (keyword->startFrom >= 1) {
                for (int64_t i = keyword->startFrom; i < n && !found; ++i) {
                    if (matches(i)) {
                        found = i;
                    }
                }
            } else {
                // A start below 1 counts from the end and searches backwards: with 8 arguments, -2
                // begins at index 6.
                for (int64_t i = n + keyword->startFrom; i >= 1 && !found; --i) {
                    if (matches(i)) {
                        found = i;
                    }
                }
            }
            // A missing keyword means its option wasn't used, so this rule adds no keys and the
            // others still apply.
            if (!found) {
                continue;
            }
            begin = *found + 1;
        } else {
            return std::nullopt;
        }
        int64_t first = begin;
        int64_t last = 0;
        int64_t keyStep = 1;
        if (const auto* range = std::get_if<KeyRule::Range>(&ks.find)) {
            keyStep = range->keyStep;
            if (range->lastKey >= 0) {
                last = begin + range->lastKey;
            } else if (range->limit < 2) {
                last = n + range->lastKey;
            } else {
                // The limit divides what remains. For XREAD STREAMS a b 0 0, n is 6 and begin is
                // 2; a limit of 2 and a last key of -1 give 2 + 4 / 2 - 1 = 3, so the keys are at
                // 2 and 3 and the IDs are left out.
                last = begin + (n - begin) / range->limit + range->lastKey;
            }
        } else if (const auto* keyNum = std::get_if<KeyRule::KeyNum>(&ks.find)) {
            keyStep = keyNum->keyStep;
            // For EVAL script 2 k1 k2 with begin 2, index 0 and first key 1, the count is read at
            // 2 and the keys are at 3 and 4.
            int64_t countAt = begin + keyNum->keyNumIndex;
            // Without a readable count the result is an empty list, and positions found by earlier
            // rules are dropped too.
            if (countAt >= n || countAt < 1) {
                return QList<int64_t>();
            }
            auto count = wholeNonNegative(arguments[countAt].bytes);
            if (!count) {
                return QList<int64_t>();
            }
            if (*count == 0) {
                continue;
            }
            first = begin + keyNum->firstKey;
            last = first + *count - 1;
            if (first < 1) {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
        // A range that passes the last argument adds nothing at all; it isn't shortened as in the
        // branch without key rules.
        if (first < n && last < n && first <= last) {
            for (int64_t i = first; i <= last; i += keyStep) {
                result.append(i);
            }
        }
    }
    return result;
}

// Returns a copy made under the lock, so it stays valid when another thread replaces the entry.
// Names are stored in lower case and must be asked for that way.
std::optional<RedisCommandInfo> RedisCommandTable::info(const QString& name) const {
    std::lock_guard guard(m_lock);
    auto it = m_infos.constFind(name);
    if (it == m_infos.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

// Checks the flag in place without copying the record. An unknown command gives false, just like a
// known one without the flag, so use info() to tell them apart.
bool RedisCommandTable::hasFlag(const QString& name, const QString& flag) const {
    std::lock_guard guard(m_lock);
    auto it = m_infos.constFind(name);
    return it != m_infos.constEnd() && it->flags.contains(flag);
}

// Stores all records under one lock, replacing older ones of the same name. The name asked for
// always has an entry afterwards, even if the reply didn't include it.
void RedisCommandTable::record(const QList<RedisCommandInfo>& infos, const QString& askedFor) {
    std::lock_guard guard(m_lock);
    bool sawAsked = false;
    for (const RedisCommandInfo& s : infos) {
        m_infos.insert(s.name, s);
        sawAsked = sawAsked || s.name == askedFor;
    }
    if (!sawAsked) {
        RedisCommandInfo placeholder;
        placeholder.name = askedFor;
        // The empty list makes keyPositions() answer "no keys" for the placeholder.
        placeholder.keyRules = QList<RedisCommandInfo::KeyRule>();
        m_infos.insert(askedFor, placeholder);
    }
}

// Leaves the stored records in place, and info() goes on returning them.
void RedisCommandTable::markUnavailable() {
    std::lock_guard guard(m_lock);
    m_unavailable = true;
}

bool RedisCommandTable::isUnavailable() const {
    std::lock_guard guard(m_lock);
    return m_unavailable;
}

} // namespace velto
