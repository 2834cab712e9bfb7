#pragma once

// What the server says of its own commands (COMMAND INFO), kept per connection family
// and asked for one command at a time, on first need. Nothing here is built in: a server
// that can't or won't describe a command leaves the decision to the fixed lists of
// RedisCommand. The table is shared between connections and guarded by its own lock,
// held only for the dictionary work, never while a caller waits for the server.

#include "RedisClient/protocol/RedisValue.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace velto {

struct RedisCommandInfo {
    struct KeyRule {
        struct Index {
            int64_t index = 0;
            bool operator==(const Index&) const = default;
        };
        struct Keyword {
            QString keyword;
            int64_t startFrom = 1;
            bool operator==(const Keyword&) const = default;
        };
        struct Unknown {
            bool operator==(const Unknown&) const = default;
        };
        using Begin = std::variant<Index, Keyword, Unknown>;

        struct Range {
            int64_t lastKey = 0;
            int64_t keyStep = 1;
            int64_t limit = 0;
            bool operator==(const Range&) const = default;
        };
        struct KeyNum {
            int64_t keyNumIndex = 0;
            int64_t firstKey = 1;
            int64_t keyStep = 1;
            bool operator==(const KeyNum&) const = default;
        };
        using Find = std::variant<Range, KeyNum, Unknown>;

        Begin begin = Unknown{};
        Find find = Unknown{};
        bool incomplete = false;

        /// Always a key rule; parts it can't read become unknown.
        static KeyRule parse(const RedisValue& value);
        bool operator==(const KeyRule&) const = default;
    };

    enum class RequestPolicy { allNodes, allShards, multiShard, special };
    enum class ResponsePolicy {
        oneSucceeded,
        allSucceeded,
        logicalAnd,
        logicalOr,
        minimum,
        maximum,
        sum,
        special
    };

    QString name; ///< lower case; subcommands "container|sub"
    int64_t arity = 0;
    QSet<QString> flags;
    int64_t firstKey = 0;
    int64_t lastKey = 0;
    int64_t step = 0;
    std::optional<QList<KeyRule>> keyRules;
    std::optional<RequestPolicy> requestPolicy;
    std::optional<ResponsePolicy> responsePolicy;
    bool nondeterministicOutput = false;

    /// One COMMAND INFO entry: its own description, then its subcommands' depth first; empty when
    /// the entry is not a command description.
    static QList<RedisCommandInfo> parse(const RedisValue& entry);
    /// The argument positions that hold keys (the name is position 0), or nothing when
    /// the entry can’t tell.
    std::optional<QList<int64_t>> keyPositions(const QList<RedisArgument>& arguments) const;

    bool operator==(const RedisCommandInfo&) const = default;
};

class RedisCommandTable {
public:
    /// The description recorded under exactly this name.
    std::optional<RedisCommandInfo> info(const QString& name) const;
    /// Whether the description recorded under this name carries the flag (no copy made).
    bool hasFlag(const QString& name, const QString& flag) const;
    /// Records every description; the asked-for name gets an empty placeholder when none came
    /// back for it, so it is asked about once.
    void record(const QList<RedisCommandInfo>& infos, const QString& askedFor);
    void markUnavailable();
    bool isUnavailable() const;

private:
    mutable std::mutex m_lock;
    QHash<QString, RedisCommandInfo> m_infos;
    bool m_unavailable = false;
};

namespace redis {
/// A value's pairs keyed by their key text lower-cased; a later key wins, keys without
/// text are skipped.
QHash<QString, RedisValue> fieldMap(const RedisValue& value);
} // namespace redis

} // namespace velto
