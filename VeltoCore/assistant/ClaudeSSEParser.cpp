/*
 * Decodes one line of a streamed answer at a time into at most one event. feed() passes the line
 * to decode(), which reads the JSON leniently, gathers block pieces in m_open by index and calls
 * charge() for what it takes in. feed() then compares m_spent before and after to tell progress
 * from idle lines, so the two limits cover growth and silence between them. A member that is
 * missing or of the wrong type becomes a default or drops the event; garbled JSON, an "error"
 * event and a crossed limit throw.
 */
#include "VeltoCore/assistant/ClaudeSSEParser.h"

#include "VeltoCore/assistant/ClaudeAPIError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace velto {

namespace {

using json = nlohmann::json;

const json& emptyObject() {
    // Static, because objectMember returns a reference that must outlive the call. Lookups in it
    // find nothing, so callers can chain them without checking each level.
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
    // A missing member and one that is not a string look the same to the caller; an empty string
    // is still a value.
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    const std::string& text = it->get_ref<const std::string&>();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString textMember(const json& object, const char* name, const QString& fallback) {
    return textMember(object, name).value_or(fallback);
}

// A JSON number clamped into [low, high]; anything else is 0. A double is compared before it
// is converted: out of range it would be undefined.
std::int64_t clampedNumber(const json& value, std::int64_t low, std::int64_t high) {
    // This test has to come first, since is_number_integer is also true for unsigned numbers, and
    // a huge one would not fit the signed read below.
    if (value.is_number_unsigned()) {
        const std::uint64_t u = value.get<std::uint64_t>();
        // Compared as unsigned before the cast: 18446744073709551615 with a high of 1000 gives
        // 1000, where casting first would give -1.
        return u > std::uint64_t(high) ? high : std::max(low, std::int64_t(u));
    }
    if (value.is_number_integer()) {
        return std::clamp(value.get<std::int64_t>(), low, high);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isnan(d)) {
            return 0;
        }
        if (d <= double(low)) {
            return low;
        }
        if (d >= double(high)) {
            return high;
        }
        // Strictly between the bounds here, so the conversion is defined; it drops the fraction,
        // 12.9 becoming 12.
        return std::int64_t(d);
    }
    return 0;
}

std::int64_t integerMember(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) {
        // An event without an index is taken to mean block 0, so its start, deltas and stop still
        // meet in one slot.
        return 0;
    }
    // Two to the 53rd: beyond it a double holds no whole numbers to tell apart anyway.
    constexpr std::int64_t bound = std::int64_t(1) << 53;
    return clampedNumber(*it, -bound, bound);
}

std::int64_t tokenMember(const json& object, const char* name) {
    const auto it = object.find(name);
    // Negative counts become 0 and large ones stop at tokenLimit.
    return it == object.end() ? 0 : clampedNumber(*it, 0, ClaudeSSEParser::tokenLimit);
}

// Takes the block by value so its strings can be moved on. Only three types are ever put in
// m_open, so what falls through to the end is "text".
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

void ClaudeSSEParser::charge(qsizetype characters) {
    // Even an event without characters costs eventCost, which bounds the number of events too:
    // 131072 of them at 32 each reach 4194304 exactly, and the next one throws.
    m_spent += eventCost + characters;
    if (m_spent > answerLimit) {
        throw ClaudeAPIError::tooLarge(
            QStringLiteral("The answer was stopped: it grew past %1 MB of text, more than any "
                           "answer Claude gives.")
                .arg(answerLimit / (1024 * 1024)));
    }
}

std::optional<ClaudeStreamEvent> ClaudeSSEParser::feed(const QString& line) {
    return feed(QByteArrayView(line.toUtf8()));
}

std::optional<ClaudeStreamEvent> ClaudeSSEParser::feed(QByteArrayView line) {
    // Each charge adds at least eventCost, so an unchanged total means that decode() charged
    // nothing for this line.
    const qsizetype spent = m_spent;
    std::optional<ClaudeStreamEvent> event = decode(line);
    // Lines that cost the answer nothing cost no memory either, so only this ends a flood of
    // them; anything charged is progress.
    if (m_spent != spent) {
        // Quiet lines count only in a row; one charged event starts the count afresh.
        m_quiet = 0;
    } else if ((m_quiet += line.size() + 1) > quietLimit) {
        // The 1 added per line stands for its terminator, so blank lines add up as well: 4194304
        // in a row are accepted and one more ends the answer.
        throw ClaudeAPIError::tooLarge(
            QStringLiteral("The answer was stopped: more than %1 MB of it came with nothing to "
                           "show.")
                .arg(quietLimit / (1024 * 1024)));
    }
    return event;
}

std::optional<ClaudeStreamEvent> ClaudeSSEParser::decode(QByteArrayView line) {
    if (!line.startsWith("data:")) {
        return std::nullopt;
    }
    qsizetype start = 5;
    // However many spaces follow the colon, all are skipped. A line with nothing after them is not
    // valid JSON and ends in the throw below.
    while (start < line.size() && line[start] == ' ') {
        ++start;
    }
    const QByteArrayView data = line.sliced(start);
    // The last argument turns parse exceptions off: bad input comes back as a discarded value,
    // which is tested next. The references taken from event below are valid only while it lives,
    // until this call returns.
    const json event = json::parse(data.begin(), data.end(), nullptr, false);
    if (event.is_discarded()) {
        // A proxy's page, a cut-off write: whatever it held is lost, so the answer is not whole.
        throw ClaudeAPIError::incomplete(
            QStringLiteral("The answer is incomplete: part of it arrived garbled, not as JSON."));
    }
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
        QString model = textMember(message, "model", QString());
        // Charged before the move below, while model still holds its text.
        charge(model.size());
        // Each count is at most tokenLimit, so the sum of two stays far below the 64-bit limit.
        return ClaudeStreamEvent{ClaudeStreamEvent::Started{
            std::move(model),
            tokenMember(usage, "input_tokens") + tokenMember(usage, "cache_creation_input_tokens"),
            tokenMember(usage, "cache_read_input_tokens")}};
    }

    if (*type == u"content_block_start") {
        const std::int64_t index = integerMember(event, "index");
        const json& block = objectMember(event, "content_block");
        const std::optional<QString> blockType = textMember(block, "type");
        if (!blockType) {
            return std::nullopt;
        }
        if (*blockType == u"thinking") {
            charge(0);
            // Assignment through the index replaces a block still open under it, so a repeated
            // start begins again from its own content.
            m_open[index] = OpenBlock{*blockType, textMember(block, "thinking", QString()),
                                      textMember(block, "signature", QString())};
            return ClaudeStreamEvent{ClaudeStreamEvent::Thinking{}};
        }
        if (*blockType == u"redacted_thinking") {
            QString data = textMember(block, "data", QString());
            // Charging before storing means that data crossing the limit is never kept in m_open.
            charge(data.size());
            m_open[index] = OpenBlock{*blockType, std::move(data), {}};
            return ClaudeStreamEvent{ClaudeStreamEvent::Thinking{}};
        }
        if (*blockType == u"text") {
            QString text = textMember(block, "text", QString());
            charge(text.size());
            m_open[index] = OpenBlock{*blockType, text, {}};
            // The block is open by now even though there is nothing to show yet; its deltas will
            // find it.
            if (text.isEmpty()) {
                return std::nullopt;
            }
            return ClaudeStreamEvent{ClaudeStreamEvent::Text{std::move(text)}};
        }
        // Opens no slot, so a stop that follows for an index with none open gives nothing.
        if (*blockType == u"fallback") {
            const auto to = block.find("to");
            QString model = QStringLiteral("another model");
            if (to != block.end() && to->is_object()) {
                model = textMember(*to, "model", model);
            }
            charge(model.size());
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
            charge(text->size());
            // Text for a block that was never opened is still returned for display, but no
            // finished block will contain it.
            if (open != m_open.end()) {
                open->second.text += *text;
            }
            return ClaudeStreamEvent{ClaudeStreamEvent::Text{std::move(*text)}};
        }
        if (*deltaType == u"thinking_delta") {
            // Without an open block the piece has nowhere to go: it is dropped uncharged, and its
            // line counts towards quietLimit. Signature pieces below follow the same rule.
            if (open != m_open.end()) {
                const QString thinking = textMember(delta, "thinking", QString());
                charge(thinking.size());
                open->second.text += thinking;
            }
            return std::nullopt;
        }
        if (*deltaType == u"signature_delta") {
            if (open != m_open.end()) {
                const QString signature = textMember(delta, "signature", QString());
                charge(signature.size());
                open->second.signature += signature;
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
        // Moved out before the erase, which destroys the map's entry and makes the iterator
        // invalid.
        OpenBlock block = std::move(open->second);
        m_open.erase(open);
        charge(0);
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
        charge(0);
        ClaudeStop stop;
        stop.reason = textMember(delta, "stop_reason");
        stop.outputTokens = tokenMember(usage, "output_tokens");
        // With a null or any other non-object here, refusalCategory stays empty.
        if (details && details->is_object()) {
            stop.refusalCategory = textMember(*details, "category");
        }
        return ClaudeStreamEvent{ClaudeStreamEvent::Finished{std::move(stop)}};
    }

    if (*type == u"message_stop") {
        // Gives no event; the caller learns of it through sawMessageStop().
        m_messageStopped = true;
        return std::nullopt;
    }

    if (*type == u"error") {
        // An "error" member that is missing or not an object still throws, with the two fallback
        // texts.
        const json& error = objectMember(event, "error");
        throw ClaudeAPIError(std::nullopt, textMember(error, "type", QStringLiteral("api_error")),
                             textMember(error, "message", QStringLiteral("Stream error.")));
    }

    // Types not handled above, pings among them, are ignored without charge and so count towards
    // quietLimit.
    return std::nullopt;
}

} // namespace velto
