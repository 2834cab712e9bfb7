#include "VeltoCore/assistant/ClaudeSSEParser.h"

#include "VeltoCore/assistant/ClaudeAPIError.h"

#include <nlohmann/json.hpp>

namespace velto {

namespace {

using json = nlohmann::json;

const json& emptyObject() {
    static const json empty = json::object();
    return empty;
}

// The member if it is an object, else an empty object.
const json& objectMember(const json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_object() ? *it : emptyObject();
}

std::optional<QString> textMember(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    const std::string& text = it->get_ref<const std::string&>();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString textMember(const json& object, const char* name, const QString& fallback) {
    return textMember(object, name).value_or(fallback);
}

std::int64_t integerMember(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) {
        return 0;
    }
    if (it->is_number_integer()) {
        return it->is_number_unsigned() ? std::int64_t(it->get<std::uint64_t>())
                                        : it->get<std::int64_t>();
    }
    if (it->is_number_float()) {
        return std::int64_t(it->get<double>());
    }
    return 0;
}

ClaudeContentBlock finalBlock(ClaudeSSEParser::OpenBlock block) {
    if (block.type == u"thinking") {
        return ClaudeContentBlock::makeThinking(std::move(block.text), std::move(block.signature));
    }
    if (block.type == u"redacted_thinking") {
        return ClaudeContentBlock::makeRedactedThinking(std::move(block.text));
    }
    return ClaudeContentBlock::makeText(std::move(block.text));
}

} // namespace

std::optional<ClaudeStreamEvent> ClaudeSSEParser::feed(const QString& line) {
    return feed(QByteArrayView(line.toUtf8()));
}

std::optional<ClaudeStreamEvent> ClaudeSSEParser::feed(QByteArrayView line) {
    if (!line.startsWith("data:")) {
        return std::nullopt;
    }
    qsizetype start = 5;
    while (start < line.size() && line[start] == ' ') {
        ++start;
    }
    const QByteArrayView data = line.sliced(start);
    const json event = json::parse(data.begin(), data.end(), nullptr, false);
    if (!event.is_object() || event.empty()) {
        return std::nullopt;
    }
    const std::optional<QString> type = textMember(event, "type");
    if (!type) {
        return std::nullopt;
    }

    if (*type == u"message_start") {
        const json& message = objectMember(event, "message");
        const json& usage = objectMember(message, "usage");
        return ClaudeStreamEvent{
            ClaudeStreamEvent::Started{textMember(message, "model", QString()),
                                       integerMember(usage, "input_tokens") +
                                           integerMember(usage, "cache_creation_input_tokens"),
                                       integerMember(usage, "cache_read_input_tokens")}};
    }

    if (*type == u"content_block_start") {
        const std::int64_t index = integerMember(event, "index");
        const json& block = objectMember(event, "content_block");
        const std::optional<QString> blockType = textMember(block, "type");
        if (!blockType) {
            return std::nullopt;
        }
        if (*blockType == u"thinking") {
            m_open[index] = OpenBlock{*blockType, textMember(block, "thinking", QString()),
                                      textMember(block, "signature", QString())};
            return ClaudeStreamEvent{ClaudeStreamEvent::Thinking{}};
        }
        if (*blockType == u"redacted_thinking") {
            m_open[index] = OpenBlock{*blockType, textMember(block, "data", QString()), {}};
            return ClaudeStreamEvent{ClaudeStreamEvent::Thinking{}};
        }
        if (*blockType == u"text") {
            QString text = textMember(block, "text", QString());
            m_open[index] = OpenBlock{*blockType, text, {}};
            if (text.isEmpty()) {
                return std::nullopt;
            }
            return ClaudeStreamEvent{ClaudeStreamEvent::Text{std::move(text)}};
        }
        if (*blockType == u"fallback") {
            const auto to = block.find("to");
            QString model = QStringLiteral("another model");
            if (to != block.end() && to->is_object()) {
                model = textMember(*to, "model", model);
            }
            return ClaudeStreamEvent{ClaudeStreamEvent::FellBack{std::move(model)}};
        }
        return std::nullopt;
    }

    if (*type == u"content_block_delta") {
        const std::int64_t index = integerMember(event, "index");
        const json& delta = objectMember(event, "delta");
        const std::optional<QString> deltaType = textMember(delta, "type");
        if (!deltaType) {
            return std::nullopt;
        }
        const auto open = m_open.find(index);
        if (*deltaType == u"text_delta") {
            std::optional<QString> text = textMember(delta, "text");
            if (!text) {
                return std::nullopt;
            }
            if (open != m_open.end()) {
                open->second.text += *text;
            }
            return ClaudeStreamEvent{ClaudeStreamEvent::Text{std::move(*text)}};
        }
        if (*deltaType == u"thinking_delta") {
            if (open != m_open.end()) {
                open->second.text += textMember(delta, "thinking", QString());
            }
            return std::nullopt;
        }
        if (*deltaType == u"signature_delta") {
            if (open != m_open.end()) {
                open->second.signature += textMember(delta, "signature", QString());
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    if (*type == u"content_block_stop") {
        const auto open = m_open.find(integerMember(event, "index"));
        if (open == m_open.end()) {
            return std::nullopt;
        }
        OpenBlock block = std::move(open->second);
        m_open.erase(open);
        return ClaudeStreamEvent{ClaudeStreamEvent::Block{finalBlock(std::move(block))}};
    }

    if (*type == u"message_delta") {
        const json& delta = objectMember(event, "delta");
        const json& usage = objectMember(event, "usage");
        // The delta's own member wins whenever the delta has one at all, null included.
        const json* details = nullptr;
        if (const auto inDelta = delta.find("stop_details"); inDelta != delta.end()) {
            details = &*inDelta;
        } else if (const auto top = event.find("stop_details"); top != event.end()) {
            details = &*top;
        }
        ClaudeStop stop;
        stop.reason = textMember(delta, "stop_reason");
        stop.outputTokens = integerMember(usage, "output_tokens");
        if (details && details->is_object()) {
            stop.refusalCategory = textMember(*details, "category");
        }
        return ClaudeStreamEvent{ClaudeStreamEvent::Finished{std::move(stop)}};
    }

    if (*type == u"error") {
        const json& error = objectMember(event, "error");
        throw ClaudeAPIError(std::nullopt, textMember(error, "type", QStringLiteral("api_error")),
                             textMember(error, "message", QStringLiteral("Stream error.")));
    }

    return std::nullopt;
}

} // namespace velto
