/*
 * Merging settles errors first, then either applies the response policy or joins maps and arrays
 * end to end. The numeric policies pass through two steps: replies are read as integers, then the
 * integers are folded into one. The folding step signals overflow with an empty optional, and its
 * caller turns that into an error reply. A SCAN cursor is parsed for one step and rewritten from
 * the node's answer for the next, so the whole position of the walk travels in the cursor text.
 * Nothing is kept between calls except constants built on first use.
 */
#include "RedisClient/cluster/ClusterReplies.h"

#include "RedisClient/cluster/RedisHashSlot.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velto::ClusterReplies {

namespace {

PGNotice notice(const QString& message) {
    return PGNotice{QStringLiteral("NOTICE"), message, std::nullopt, std::nullopt, std::nullopt};
}

// Numbers for the policies: a boolean as 0 or 1, else the integer a reply reads as.
std::optional<int64_t> numberOf(const RedisValue& reply) {
    if (reply.kind() == RedisValue::Kind::boolean) {
        return reply.booleanPayload() ? 1 : 0;
    }
    // An aggregate has no single number. Returning nothing here is what sends
    // combineNumericReplies to its element-by-element path.
    if (reply.isAggregate()) {
        return std::nullopt;
    }
    return reply.integerValue();
}

// "0" and leading zeros are not written by us; the user's text must be plain decimal
// with an optional sign, so "00" is refused while "+5461" is read.
std::optional<int64_t> signedDecimal(const QString& text) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return redis::parseInteger(text.toUtf8());
}

// Accepts an optional plus sign and then digits only, up to 18446744073709551615. It works in
// unsigned arithmetic because a node's cursor may use the full 64 bits, which a signed parse would
// refuse in the upper half.
bool unsignedDecimal(const QString& text) {
    qsizetype start = text.startsWith(u'+') ? 1 : 0;
    if (start >= text.size()) {
        return false;
    }
    uint64_t value = 0;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9') {
            return false;
        }
        const uint64_t digit = uint64_t(c.unicode() - u'0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, a next digit of 5 gives exactly the 64-bit maximum and passes,
        // while a 6 lowers the bound to 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    return true;
}

} // namespace

std::optional<PGNotice> fanOutNotice(std::optional<ResponsePolicy> policy, qsizetype count,
                                     bool replicas) {
    // A single reply needs no explanation of how replies were combined, so the plural wording
    // below holds for each notice.
    if (count < 2) {
        return std::nullopt;
    }
    const QString nodes = QStringLiteral("all ") + QString::number(count) + u' ' +
                          (replicas ? QStringLiteral("nodes") : QStringLiteral("primaries"));
    if (!policy) {
        return notice(QStringLiteral("From ") + nodes + u'.');
    }
    switch (*policy) {
    case ResponsePolicy::oneSucceeded:
        return notice(QStringLiteral("Sent to ") + nodes + u'.');
    case ResponsePolicy::allSucceeded:
        return notice(QStringLiteral("Ran on ") + nodes + u'.');
    case ResponsePolicy::minimum:
        return notice(QStringLiteral("The lowest of ") + nodes + QStringLiteral("’ replies."));
    case ResponsePolicy::maximum:
        return notice(QStringLiteral("The highest of ") + nodes + QStringLiteral("’ replies."));
    case ResponsePolicy::sum:
        return notice(QStringLiteral("Added up from ") + nodes + u'.');
    // These have no wording of their own and share the neutral "From all N …" sentence with the
    // case of no policy. Leaving the switch without a default lets the compiler warn when a policy
    // is added.
    case ResponsePolicy::logicalAnd:
    case ResponsePolicy::logicalOr:
    case ResponsePolicy::special:
        break;
    }
    return notice(QStringLiteral("From ") + nodes + u'.');
}

PGNotice splitNotice(qsizetype slotCount, qsizetype nodes) {
    QString text =
        QStringLiteral("Its keys are in ") + QString::number(slotCount) + QStringLiteral(" slots");
    // Several slots can belong to one node, so the node count appears only from two up: 3 slots on
    // one node reads "in 3 slots", on two nodes "in 3 slots on 2 nodes".
    if (nodes >= 2) {
        text += QStringLiteral(" on ") + QString::number(nodes) + QStringLiteral(" nodes");
    }
    return notice(text + QStringLiteral(": Velto ran it on each and put the replies together."));
}

RedisValue overflowReply() {
    return RedisValue::error(QStringLiteral(
        "ERR The nodes’ replies add up to more than a 64-bit integer holds, so Velto shows no "
        "sum."));
}

// The match is exact: lower case, with a subcommand joined to its container by a bar. "FLUSHALL"
// or "script flush" would not be found.
bool isFannedOutWrite(const QString& name) {
    static const QSet<QString> names{
        QStringLiteral("flushall"),       QStringLiteral("flushdb"),
        QStringLiteral("script|flush"),   QStringLiteral("function|delete"),
        QStringLiteral("function|flush"), QStringLiteral("function|load")};
    return names.contains(name);
}

RedisValue mergeNodeReplies(const NodeReplies& pairs, std::optional<ResponsePolicy> policy,
                            bool writes) {
    // The first success in node order wins and the errors of other nodes are dropped. When every
    // node failed, control falls through to the loop below, which reports the first error.
    if (policy == ResponsePolicy::oneSucceeded) {
        for (const auto& [address, reply] : pairs) {
            if (!reply.isError()) {
                return reply;
            }
        }
    }
    // Errors are settled before any merging, so one failed node can't vanish inside a sum or a
    // joined list. Only the first error in node order is quoted; later ones don't appear in the
    // text.
    for (const auto& [address, reply] : pairs) {
        if (!reply.isError()) {
            continue;
        }
        QString text = reply.textPayload() + QStringLiteral(" (on ") + address + u')';
        // A write that failed on one node may already have changed others, so the error lists
        // them. If A and C succeed and B fails, the text ends with "(on B); it ran on A, C only."
        if (writes) {
            QStringList ran;
            for (const auto& [other, otherReply] : pairs) {
                if (!otherReply.isError()) {
                    ran << other;
                }
            }
            text += ran.isEmpty() ? QStringLiteral("; no node ran it.")
                                  : QStringLiteral("; it ran on ") +
                                        ran.join(QStringLiteral(", ")) + QStringLiteral(" only.");
        }
        return RedisValue::error(text);
    }
    // From here on no reply is an error, so the steps below need not check for one.
    QList<RedisValue> replies;
    replies.reserve(pairs.size());
    for (const auto& pair : pairs) {
        replies.append(pair.second);
    }
    if (policy) {
        switch (*policy) {
        case ResponsePolicy::logicalAnd:
        case ResponsePolicy::logicalOr:
        case ResponsePolicy::minimum:
        case ResponsePolicy::maximum:
        case ResponsePolicy::sum:
            return combineNumericReplies(replies, *policy);
        case ResponsePolicy::oneSucceeded:
        case ResponsePolicy::allSucceeded:
        case ResponsePolicy::special:
            break;
        }
        // With allSucceeded the nodes agree that the command worked, so the first reply stands for
        // all. Without any node the result is a plain OK.
        return replies.isEmpty() ? RedisValue::simple(QStringLiteral("OK")) : replies.first();
    }
    if (replies.isEmpty()) {
        return RedisValue::array({});
    }
    const bool allMaps = std::all_of(replies.begin(), replies.end(), [](const RedisValue& r) {
        return r.kind() == RedisValue::Kind::map;
    });
    // The entries are appended in node order and a key that two nodes both report stays in twice,
    // since nothing here compares keys.
    if (allMaps) {
        QList<RedisPair> entries;
        for (const RedisValue& r : replies) {
            entries += r.mapPayload();
        }
        return RedisValue::map(entries);
    }
    const bool allAggregates = std::all_of(replies.begin(), replies.end(),
                                           [](const RedisValue& r) { return r.isAggregate(); });
    // Lists join end to end, which suits a KEYS fan-out: [a, b] from one node and [c] from another
    // give [a, b, c]. A mixture of lists and single values fails this test and yields the first
    // reply alone.
    if (allAggregates) {
        QList<RedisValue> elements;
        for (const RedisValue& r : replies) {
            elements += r.elements().value_or(QList<RedisValue>());
        }
        return RedisValue::array(elements);
    }
    return replies.first();
}

// Tries the replies as plain numbers first, and one that isn't a number abandons that path for the
// whole set. The shape of the first reply then decides: an aggregate is combined position by
// position, anything else is returned unchanged. An empty list counts as numeric, so it gives the
// policy's empty result, such as 0 for a sum.
RedisValue combineNumericReplies(const QList<RedisValue>& replies, ResponsePolicy policy) {
    QList<int64_t> numbers;
    bool allNumeric = true;
    for (const RedisValue& r : replies) {
        auto n = numberOf(r);
        if (!n) {
            allNumeric = false;
            break;
        }
        numbers.append(*n);
    }
    if (allNumeric) {
        auto combined = combineIntegers(numbers, policy);
        return combined ? RedisValue::integer(*combined) : overflowReply();
    }
    const std::optional<QList<RedisValue>> first =
        replies.isEmpty() ? std::nullopt : replies.first().elements();
    if (!first) {
        return replies.isEmpty() ? RedisValue() : replies.first();
    }
    QList<QList<RedisValue>> lists;
    for (const RedisValue& r : replies) {
        // A reply that isn't an aggregate becomes an empty list rather than being left out, so it
        // still counts as 0 in each column below.
        lists.append(r.isAggregate() ? r.elements().value_or(QList<RedisValue>())
                                     : QList<RedisValue>());
    }
    QList<RedisValue> out;
    out.reserve(first->size());
    // The first reply sets the length of the result: extra elements in longer replies are ignored
    // and missing ones count as 0. With logicalAnd, [1, 0] and [1, 1] give the columns (1, 1) and
    // (0, 1), hence [1, 0].
    for (qsizetype k = 0; k < first->size(); ++k) {
        QList<int64_t> column;
        for (const QList<RedisValue>& list : lists) {
            if (k >= list.size()) {
                column.append(0);
                continue;
            }
            const RedisValue& element = list[k];
            column.append(element.isAggregate() ? 0 : numberOf(element).value_or(0));
        }
        auto combined = combineIntegers(column, policy);
        // One overflowing column replaces the whole array with the error, so no partial list of
        // sums is returned.
        if (!combined) {
            return overflowReply();
        }
        out.append(RedisValue::integer(*combined));
    }
    return RedisValue::array(out);
}

// Empty input gives 1 for logicalAnd, as nothing contradicts it, and 0 for the other policies. The
// guards on minimum and maximum are needed because the standard algorithms return the end iterator
// for an empty range, which must not be dereferenced.
std::optional<int64_t> combineIntegers(const QList<int64_t>& values, ResponsePolicy policy) {
    switch (policy) {
    case ResponsePolicy::logicalAnd:
        return std::all_of(values.begin(), values.end(), [](int64_t v) { return v != 0; }) ? 1 : 0;
    case ResponsePolicy::minimum:
        return values.isEmpty() ? 0 : *std::min_element(values.begin(), values.end());
    case ResponsePolicy::maximum:
        return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
    case ResponsePolicy::sum: {
        int64_t total = 0;
        for (int64_t v : values) {
            // Signed overflow is undefined behaviour in C++, so the builtin does the addition and
            // reports whether the result fits.
            if (__builtin_add_overflow(total, v, &total)) {
                return std::nullopt;
            }
        }
        return total;
    }
    // The policies without an integer rule of their own are treated like logicalOr, giving 1 when
    // some value is nonzero.
    case ResponsePolicy::logicalOr:
    case ResponsePolicy::oneSucceeded:
    case ResponsePolicy::allSucceeded:
    case ResponsePolicy::special:
        break;
    }
    return std::any_of(values.begin(), values.end(), [](int64_t v) { return v != 0; }) ? 1 : 0;
}

std::optional<CompositeCursor> parseCompositeCursor(const QString& text, int64_t firstSlot) {
    // A bare 0 is how a user starts a scan, so it maps to the first primary's slot with a fresh
    // node cursor.
    if (text == u"0") {
        return CompositeCursor{firstSlot, QByteArrayLiteral("0")};
    }
    const qsizetype colon = text.indexOf(u':');
    // Refuses a missing colon (-1), an empty slot part (0) and an empty cursor part. The split is
    // at the first colon, so in "1:2:3" the rest is "2:3", which the digit check then refuses.
    if (colon <= 0 || colon == text.size() - 1) {
        return std::nullopt;
    }
    const QString slotText = text.left(colon);
    const QString nodeText = text.mid(colon + 1);
    const auto slot = signedDecimal(slotText);
    if (!slot || *slot < 0 || *slot >= RedisHashSlot::count || !unsignedDecimal(nodeText)) {
        return std::nullopt;
    }
    return CompositeCursor{*slot, nodeText.toUtf8()};
}

// The error is built once, on the first call, and lives until the program ends, so callers may
// keep the reference.
const PGError& badCursorError() {
    static const PGError error = [] {
        PGError e(PGError::Kind::server,
                  QStringLiteral("In a cluster, SCAN’s cursor is Velto’s own (a slot and its "
                                 "node’s cursor, as 5461:384): start from 0 and give it the "
                                 "cursor each step returns."));
        e.severity = QStringLiteral("ERROR");
        e.sqlState = QStringLiteral("ERR");
        return e;
    }();
    return error;
}

// Chooses between staying on the node and moving on. It must return a bare "0" only when no
// primary is left, because that is what tells the client to stop.
QString nextCompositeCursor(int64_t slot, const QString& nodeCursor,
                            const QList<std::pair<int64_t, QString>>& primaries,
                            const std::optional<QString>& owner) {
    if (nodeCursor != u"0") {
        return QString::number(slot) + u':' + nodeCursor;
    }
    // Moves from the step's slot back to the owner's first slot, the one primaries are ordered by.
    // If A owns 0–100 and 8000–9000 and B owns 101–7999, a step at 8000 that compared with 8000
    // would miss B; comparing with 0 finds 101. An unknown owner leaves the slot itself as the
    // base.
    int64_t base = slot;
    if (owner) {
        for (const auto& [first, address] : primaries) {
            if (address == *owner) {
                base = first;
                break;
            }
        }
    }
    std::optional<int64_t> next;
    for (const auto& [first, address] : primaries) {
        // Strictly greater, so the walk never returns to the same primary. With first slots 0,
        // 5461 and 10923, finishing the second gives "10923:0" and finishing the third gives "0".
        if (first > base && (!next || first < *next)) {
            next = first;
        }
    }
    return next ? QString::number(*next) + QStringLiteral(":0") : QStringLiteral("0");
}

int64_t scanShare(int64_t keys, int64_t limit, int64_t total) {
    if (limit >= total) {
        return limit;
    }
    const double divisor = total < 2 ? 1.0 : double(total);
    // Rounds up, so the shares can add up to more than the limit: three primaries of 1 key each
    // with a limit of 2 get 1 each, 3 in all. With 300 of 1000 keys and a limit of 100 the share
    // is 30. Multiplying as doubles avoids integer overflow for large counts, and a negative key
    // count is taken as 0.
    const double share = std::ceil(double(std::max<int64_t>(keys, 0)) * double(limit) / divisor);
    return std::max<int64_t>(1, int64_t(share));
}

} // namespace velto::ClusterReplies
