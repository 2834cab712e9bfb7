#pragma once

// The body of one Messages API request, and its JSON: sorted keys, pretty-printed, "/"
// unescaped. The bytes encoded() gives are the bytes the preview shows and the client sends.

#include "VeltoCore/assistant/ClaudeContentBlock.h"
#include "VeltoCore/assistant/ClaudeEffort.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

struct ClaudeMessagesRequest {
    struct CacheControl {
        QString type = QStringLiteral("ephemeral");
        bool operator==(const CacheControl&) const = default;
    };
    struct SystemBlock {
        QString type = QStringLiteral("text");
        QString text;
        std::optional<CacheControl> cacheControl;

        SystemBlock() = default;
        SystemBlock(QString text, bool cached);
        bool operator==(const SystemBlock&) const = default;
    };
    struct ContentBlock {
        ClaudeContentBlock block;
        std::optional<CacheControl> cacheControl;

        ContentBlock() = default;
        ContentBlock(ClaudeContentBlock block, bool cached);
        bool operator==(const ContentBlock&) const = default;
    };
    struct Message {
        QString role; ///< "user" or "assistant"
        QList<ContentBlock> content;

        Message() = default;
        Message(QString role, QList<ContentBlock> content);
        /// One text block, with cache control "ephemeral" when cached.
        Message(QString role, const QString& text, bool cached);
        /// The texts of the text blocks joined with nothing between; thinking adds nothing.
        QString text() const;
        bool operator==(const Message&) const = default;
    };
    struct Thinking {
        QString type;
        bool operator==(const Thinking&) const = default;
    };
    struct OutputConfig {
        ClaudeEffort effort = ClaudeEffort::medium;
        bool operator==(const OutputConfig&) const = default;
    };

    QString model;
    std::int64_t maxTokens = 0;
    bool stream = true;
    QList<SystemBlock> system;
    QList<Message> messages;
    Thinking thinking{QStringLiteral("adaptive")};
    OutputConfig outputConfig;
    QString fallbacks = QStringLiteral("default");

    ClaudeMessagesRequest() = default;
    /// stream true, thinking "adaptive", fallbacks "default".
    ClaudeMessagesRequest(QString model, std::int64_t maxTokens, QList<SystemBlock> system,
                          QList<Message> messages, ClaudeEffort effort);

    /// The request as JSON bytes. "cache_control" is left out where absent, never null.
    QByteArray encoded() const;

    bool operator==(const ClaudeMessagesRequest&) const = default;
};

} // namespace velto
