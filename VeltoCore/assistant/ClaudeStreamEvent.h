#pragma once

// The events of a streamed answer, and how an answer ended.

#include "VeltoCore/assistant/ClaudeContentBlock.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace velto {

/// How an answer ended.
struct ClaudeStop {
    std::optional<QString> reason; ///< the service's stop reason, such as "max_tokens"
    std::int64_t outputTokens = 0;
    std::optional<QString> refusalCategory;

    bool isRefusal() const { return reason == QStringLiteral("refusal"); }
    bool isTruncated() const { return reason == QStringLiteral("max_tokens"); }
    bool operator==(const ClaudeStop&) const = default;
};

struct ClaudeStreamEvent {
    /// The answer has begun. inputTokens: plain input plus input written to the cache;
    /// cachedInputTokens: input read from the cache.
    struct Started {
        QString model;
        std::int64_t inputTokens = 0;
        std::int64_t cachedInputTokens = 0;
        bool operator==(const Started&) const = default;
    };
    /// The next piece of answer text, to be appended.
    struct Text {
        QString text;
        bool operator==(const Text&) const = default;
    };
    /// The service answered with another model.
    struct FellBack {
        QString to;
        bool operator==(const FellBack&) const = default;
    };
    /// A content block has closed.
    struct Block {
        ClaudeContentBlock block;
        bool operator==(const Block&) const = default;
    };
    /// The stop reason and output token count are known.
    struct Finished {
        ClaudeStop stop;
        bool operator==(const Finished&) const = default;
    };
    /// The model has begun a thinking block.
    struct Thinking {
        bool operator==(const Thinking&) const = default;
    };

    std::variant<Started, Text, FellBack, Block, Finished, Thinking> value;

    template <typename T>
    const T* as() const {
        return std::get_if<T>(&value);
    }
    bool operator==(const ClaudeStreamEvent&) const = default;
};

} // namespace velto
