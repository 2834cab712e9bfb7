/*
 * Groups the keys of a multi-key command by hash slot, builds one smaller command per slot, and
 * later folds the parts' replies into one. fromCommand picks the merge rule and the key step from
 * the command name; combineReplies needs that same rule, the same parts and the replies in part
 * order. The two halves are tied by each part's positions, which say where its keys stood in the
 * whole command.
 */
#include "RedisClient/cluster/RedisSplit.h"

#include "RedisClient/cluster/RedisHashSlot.h"

#include <QHash>

namespace velto {

std::optional<RedisSplit> RedisSplit::fromCommand(const RedisCommand& command) {
    RedisSplit split;
    qsizetype step = 1;
    const QString& name = command.name;
    if (name == QStringLiteral("mget")) {
        split.merge = Merge::values;
    } else if (name == QStringLiteral("del") || name == QStringLiteral("unlink")) {
        split.merge = Merge::sum;
        split.writes = true;
    } else if (name == QStringLiteral("exists") || name == QStringLiteral("touch")) {
        split.merge = Merge::sum;
    } else if (name == QStringLiteral("mset")) {
        split.merge = Merge::allOK;
        step = 2;
        split.writes = true;
    } else {
        return std::nullopt;
    }
    const qsizetype n = command.arguments.size();
    // The count must leave at least one full step after the command word. The mask works as a
    // remainder because step is 1 or 2: MSET with n = 4 gives 3 & 1 = 1 and is turned down, n = 3
    // gives 0 and passes.
    if (step >= n || ((n - 1) & (step - 1)) != 0) {
        return std::nullopt;
    }
    // Maps a slot to its index in split.parts; arguments grows in step with parts, so one index
    // serves both lists.
    QHash<int64_t, qsizetype> partOf;
    QList<QList<RedisArgument>> arguments;
    const qsizetype keys = (n - 1) / step;
    for (qsizetype k = 0; k < keys; ++k) {
        const qsizetype at = 1 + k * step;
        const int64_t slot = RedisHashSlot::slot(QByteArrayView(command.arguments[at].bytes));
        auto found = partOf.find(slot);
        if (found == partOf.end()) {
            found = partOf.insert(slot, split.parts.size());
            Part part;
            part.slot = slot;
            split.parts.append(part);
            arguments.append(QList<RedisArgument>{command.arguments[0]});
        }
        const qsizetype index = found.value();
        for (qsizetype i = at; i < std::min(n, at + step); ++i) {
            arguments[index].append(command.arguments[i]);
        }
        // Positions count keys, not arguments. MGET {x}a {y}b {x}c gives the parts positions 0, 2
        // and 1; a repeated key keeps both of its places.
        split.parts[index].positions.append(k);
    }
    for (qsizetype i = 0; i < split.parts.size(); ++i) {
        split.parts[i].command = RedisCommand(arguments[i]);
    }
    return split;
}

// Errors are settled before any merging, so the switch below sees successful replies only.
RedisValue RedisSplit::combineReplies(const QList<RedisValue>& replies, Merge merge,
                                      const QList<Part>& parts, bool writes) {
    const RedisValue* firstError = nullptr;
    QList<const RedisValue*> succeeded;
    for (const RedisValue& reply : replies) {
        if (reply.isError()) {
            if (!firstError) {
                firstError = &reply;
            }
        } else {
            succeeded.append(&reply);
        }
    }
    auto total = [](const QList<const RedisValue*>& values) {
        // Wrapping sum: a hostile reply must not be undefined behaviour.
        uint64_t sum = 0;
        for (const RedisValue* v : values) {
            // A reply without an integer value adds 0.
            sum += uint64_t(v->integerValue().value_or(0));
        }
        return int64_t(sum);
    };
    if (firstError) {
        // With a read, or when no part succeeded, nothing has changed on a server, so the first
        // error goes back as it came.
        if (!writes || succeeded.isEmpty()) {
            return *firstError;
        }
        const qsizetype count = succeeded.size();
        QString summary;
        if (merge == Merge::sum) {
            const int64_t m = total(succeeded);
            summary = QString::number(m) + QStringLiteral(" key") +
                      (m == 1 ? QStringLiteral(" was") : QStringLiteral("s were")) +
                      QStringLiteral(" deleted");
        } else {
            summary = QStringLiteral("their keys were set");
        }
        // DEL answered with 2, "ERR x" and 1 reads "ERR x (Its parts for 2 other slots ran: 3 keys
        // were deleted.)".
        return RedisValue::error(firstError->textPayload() + QStringLiteral(" (Its parts for ") +
                                 QString::number(count) + QStringLiteral(" other slot") +
                                 (count == 1 ? QString() : QStringLiteral("s")) +
                                 QStringLiteral(" ran: ") + summary + QStringLiteral(".)"));
    }
    switch (merge) {
    case Merge::values: {
        qsizetype size = 0;
        for (const Part& part : parts) {
            size += part.positions.size();
        }
        // Sized by the keys asked for, not by what came back: a short reply leaves default values
        // in its places and surplus elements are dropped. Positions 0, 2 and 1 with replies [A, C]
        // and [B] give [A, B, C].
        QList<RedisValue> values(size);
        for (qsizetype i = 0; i < parts.size() && i < replies.size(); ++i) {
            const QList<RedisValue> elements = replies[i].elements().value_or(QList<RedisValue>());
            const QList<int64_t>& positions = parts[i].positions;
            for (qsizetype j = 0; j < elements.size() && j < positions.size(); ++j) {
                if (positions[j] >= 0 && positions[j] < size) {
                    values[positions[j]] = elements[j];
                }
            }
        }
        return RedisValue::array(values);
    }
    case Merge::sum: {
        QList<const RedisValue*> all;
        for (const RedisValue& reply : replies) {
            all.append(&reply);
        }
        return RedisValue::integer(total(all));
    }
    case Merge::allOK:
        return replies.isEmpty() ? RedisValue::simple(QStringLiteral("OK")) : replies.first();
    }
    return RedisValue::null();
}

} // namespace velto
