/*
 * Holds the constructors of the request value and the step that turns it into its JSON body.
 * encoded() walks the system blocks and then the messages, passing each content block to
 * contentBlockJSON, and both walks use putCacheControl. Nothing outside the request's own fields
 * is read, so equal requests encode to equal bytes.
 */
#include "VeltoCore/assistant/ClaudeMessagesRequest.h"

#include <nlohmann/json.hpp>

namespace velto {

namespace {

using json = nlohmann::json;

std::string utf8(const QString& text) {
    // The JSON library expects its strings in UTF-8, which is what toStdString gives; every text
    // in the body passes through here.
    return text.toStdString();
}

// An absent value adds no member at all, so the object stays without the key rather than holding a
// null.
void putCacheControl(json& object, const std::optional<ClaudeMessagesRequest::CacheControl>& cc) {
    if (cc) {
        object["cache_control"] = json{{"type", utf8(cc->type)}};
    }
}

json contentBlockJSON(const ClaudeMessagesRequest::ContentBlock& wrapped) {
    json object = json::object();
    const ClaudeContentBlock& block = wrapped.block;
    // block.text goes out under a name that depends on the kind: "text", "thinking" or "data". The
    // signature is written for thinking blocks only.
    switch (block.kind) {
    case ClaudeContentBlock::Kind::text:
        object["type"] = "text";
        object["text"] = utf8(block.text);
        break;
    case ClaudeContentBlock::Kind::thinking:
        object["type"] = "thinking";
        object["thinking"] = utf8(block.text);
        object["signature"] = utf8(block.signature);
        break;
    case ClaudeContentBlock::Kind::redactedThinking:
        object["type"] = "redacted_thinking";
        object["data"] = utf8(block.text);
        break;
    }
    putCacheControl(object, wrapped.cacheControl);
    return object;
}

} // namespace

ClaudeMessagesRequest::SystemBlock::SystemBlock(QString text_, bool cached)
    : text(std::move(text_)) {
    // cached engages the optional with its default type, "ephemeral"; otherwise it stays empty and
    // no "cache_control" is written.
    if (cached) {
        cacheControl = CacheControl{};
    }
}

ClaudeMessagesRequest::ContentBlock::ContentBlock(ClaudeContentBlock block_, bool cached)
    : block(std::move(block_)) {
    if (cached) {
        cacheControl = CacheControl{};
    }
}

ClaudeMessagesRequest::Message::Message(QString role_, QList<ContentBlock> content_)
    : role(std::move(role_)), content(std::move(content_)) {}

// An empty text still makes one block, so content is never empty after this constructor.
ClaudeMessagesRequest::Message::Message(QString role_, const QString& text, bool cached)
    : role(std::move(role_)), content{ContentBlock(ClaudeContentBlock::makeText(text), cached)} {}

QString ClaudeMessagesRequest::Message::text() const {
    QString joined;
    for (const ContentBlock& block : content) {
        // Blocks "Hel", a thinking block and "lo" give "Hello"; a message without text blocks
        // gives an empty string.
        if (block.block.kind == ClaudeContentBlock::Kind::text) {
            joined += block.block.text;
        }
    }
    return joined;
}

ClaudeMessagesRequest::ClaudeMessagesRequest(QString model_, std::int64_t maxTokens_,
                                             QList<SystemBlock> system_, QList<Message> messages_,
                                             ClaudeEffort effort)
    : model(std::move(model_)), maxTokens(maxTokens_), system(std::move(system_)),
      messages(std::move(messages_)), outputConfig{effort} {}

QByteArray ClaudeMessagesRequest::encoded() const {
    // nlohmann's objects are std::maps, so every level comes out with its keys sorted, and
    // its writer never escapes "/".
    json body = json::object();
    body["model"] = utf8(model);
    body["max_tokens"] = maxTokens;
    body["stream"] = stream;
    // Made as an array up front, so a request without system blocks sends [] rather than null; the
    // same holds for messages and their content.
    json systemArray = json::array();
    for (const SystemBlock& block : system) {
        json object{{"type", utf8(block.type)}, {"text", utf8(block.text)}};
        putCacheControl(object, block.cacheControl);
        systemArray.push_back(std::move(object));
    }
    body["system"] = std::move(systemArray);
    json messageArray = json::array();
    for (const Message& message : messages) {
        json content = json::array();
        for (const ContentBlock& block : message.content) {
            content.push_back(contentBlockJSON(block));
        }
        // The library reads a braced list as an object when each entry is a pair starting with a
        // string, so this gives two members, not nested arrays.
        messageArray.push_back(json{{"role", utf8(message.role)}, {"content", std::move(content)}});
    }
    body["messages"] = std::move(messageArray);
    body["thinking"] = json{{"type", utf8(thinking.type)}};
    body["output_config"] = json{{"effort", utf8(ClaudeEfforts::rawValue(outputConfig.effort))}};
    body["fallbacks"] = utf8(fallbacks);
    // Replace keeps a text that is not valid UTF-16 (a lone surrogate) from throwing.
    const std::string text = body.dump(2, ' ', false, json::error_handler_t::replace);
    // The length is passed explicitly and the bytes are copied, so the result outlives the local
    // string.
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace velto
