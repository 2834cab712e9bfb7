#pragma once

// The six multi-key commands a cluster still serves when their keys lie in several
// slots: cut into one part per slot, and the parts' replies merged into the reply one
// server would have given. A write that fails on some slots says what the other parts
// already did, since those changes stand.

#include "RedisClient/protocol/RedisCommand.h"
#include "RedisClient/protocol/RedisValue.h"

#include <QList>

#include <cstdint>
#include <optional>

namespace velto {

struct RedisSplit {
    enum class Merge { values, sum, allOK };
    struct Part {
        int64_t slot = 0;
        RedisCommand command;
        QList<int64_t> positions; ///< of its keys among the whole command's keys
        bool operator==(const Part&) const = default;
    };

    Merge merge = Merge::values;
    QList<Part> parts; ///< slots in the order first met
    bool writes = false;

    /// MGET, DEL, UNLINK, EXISTS, TOUCH (one key a step), MSET (key and value); nothing
    /// for any other command or a dangling argument.
    static std::optional<RedisSplit> fromCommand(const RedisCommand& command);
    /// One reply per part, in part order.
    static RedisValue combineReplies(const QList<RedisValue>& replies, Merge merge,
                                     const QList<Part>& parts, bool writes);

    bool operator==(const RedisSplit&) const = default;
};

} // namespace velto
