#include "VeltoCore/tools/ScriptNulScan.h"

#include <algorithm>
#include <cstring>

namespace velto {

namespace {

// Characters in UTF-8 bytes: every byte but a continuation byte starts one.
int64_t characters(const char* from, const char* to) {
    return std::count_if(from, to,
                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

} // namespace

std::optional<ScriptNulScan::Position> ScriptNulScan::feed(const char* data, qsizetype size) {
    if (m_found || size <= 0) {
        return m_found;
    }
    const char* end = data + size;
    const auto* nul = static_cast<const char*>(std::memchr(data, '\0', size_t(size)));
    const char* upTo = nul ? nul : end;
    // Lines before the NUL (or the chunk's end), then the column on the last of them.
    const char* lineStart = data;
    for (const char* p = data; p < upTo;) {
        const auto* newline = static_cast<const char*>(std::memchr(p, '\n', size_t(upTo - p)));
        if (!newline) {
            break;
        }
        ++m_line;
        m_column = 1;
        lineStart = newline + 1;
        p = newline + 1;
    }
    m_column += characters(lineStart, upTo);
    m_offset += upTo - data;
    if (nul) {
        m_found = Position{m_line, m_column, m_offset};
    }
    return m_found;
}

QString ScriptNulScan::where(const Position& at) {
    return QStringLiteral("at line %1, column %2").arg(at.line).arg(at.column);
}

} // namespace velto
