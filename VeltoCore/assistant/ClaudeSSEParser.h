#pragma once

// Turns the lines of a streamed Messages answer into events, one line at a time, without
// I/O. Between lines it holds the content blocks that have started and not yet stopped, so
// a block's pieces are gathered and the whole block handed on when it closes.
//
// Hazards:
// - Feed the lines in the order received, to one parser per answer.
// - Only "data:" lines count; every other line, and any data that is not a JSON object with
//   a text "type", gives nothing and changes nothing.
// - An "error" event throws ClaudeAPIError; nothing else throws.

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

    /// One line without its terminator, as UTF-8.
    std::optional<ClaudeStreamEvent> feed(QByteArrayView line);
    std::optional<ClaudeStreamEvent> feed(const QString& line);

    const std::map<std::int64_t, OpenBlock>& open() const { return m_open; }

private:
    std::map<std::int64_t, OpenBlock> m_open;
};

} // namespace velto
