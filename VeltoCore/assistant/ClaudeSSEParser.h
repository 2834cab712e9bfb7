#pragma once

// Turns the lines of a streamed Messages answer into events, one line at a time, without
// I/O. Between lines it holds the content blocks that have started and not yet stopped, so
// a block's pieces are gathered and the whole block handed on when it closes.
//
// Hazards:
// - Feed the lines in the order received, to one parser per answer.
// - Only "data:" lines count; every other line, and any data that is a JSON value but not
//   an object with a text "type", gives nothing and changes nothing.
// - Throws ClaudeAPIError for an "error" event, for a data line that is not JSON at all (a
//   garbled answer is not shown as a whole one), once the answer outgrows answerLimit, and
//   once more than quietLimit bytes of lines came with nothing for the answer (pings, blank
//   lines, comments without end).
// - An answer is whole only once "message_stop" came (sawMessageStop).
// - Numbers from the service are clamped: token counts to [0, tokenLimit], an index to 64
//   bits, so no count can overflow.

#include "VeltoCore/assistant/ClaudeStreamEvent.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace velto {

class ClaudeSSEParser {
public:
    struct OpenBlock {
        QString type; ///< "text", "thinking" or "redacted_thinking"
        QString text; ///< the text so far, the thinking so far, or the opaque data
        QString signature;
        bool operator==(const OpenBlock&) const = default;
    };

    /// Characters of text, thinking, signatures and names an answer may bring, each event
    /// counted with a little more: ample for the longest answer a request may ask for.
    static constexpr qsizetype answerLimit = 4 * 1024 * 1024;
    static constexpr qsizetype eventCost = 32;
    static constexpr std::int64_t tokenLimit = 1'000'000'000'000;
    /// Bytes of lines in a row, each counted with its terminator, that add nothing to the
    /// answer: a real stream sends a ping in seconds, not megabytes of them.
    static constexpr qsizetype quietLimit = 4 * 1024 * 1024;

    /// One line without its terminator, as UTF-8.
    std::optional<ClaudeStreamEvent> feed(QByteArrayView line);
    std::optional<ClaudeStreamEvent> feed(const QString& line);

    const std::map<std::int64_t, OpenBlock>& open() const { return m_open; }
    /// The answer's own end event has come.
    bool sawMessageStop() const { return m_messageStopped; }
    /// What the answer has cost so far, against answerLimit.
    qsizetype spent() const { return m_spent; }

private:
    std::optional<ClaudeStreamEvent> decode(QByteArrayView line);
    void charge(qsizetype characters);

    std::map<std::int64_t, OpenBlock> m_open;
    qsizetype m_spent = 0;
    qsizetype m_quiet = 0;
    bool m_messageStopped = false;
};

} // namespace velto
