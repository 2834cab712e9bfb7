#pragma once

// Splits a server-sent-events body into lines as bytes arrive: a line ends at CR LF, LF or
// CR, the terminator left out. A CR at the end of one chunk and an LF at the start of the
// next are one terminator. Only the open line is held, and it is held only up to the limit:
// a peer that never ends a line cannot fill memory.

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

namespace velto {

class SSELineSplitter {
public:
    /// Far beyond any line of a real answer (its longest, a signature, is a few kilobytes).
    static constexpr qsizetype defaultLineLimit = 1024 * 1024;

    explicit SSELineSplitter(qsizetype lineLimit = defaultLineLimit) : m_limit(lineLimit) {}

    /// Calls `line` once per finished line, in order. False, and nothing more is taken from
    /// this or a later call, once a line (finished or open) is longer than the limit.
    bool feed(QByteArrayView bytes, const std::function<void(QByteArrayView)>& line);

    bool overflowed() const { return m_overflowed; }
    qsizetype lineLimit() const { return m_limit; }

private:
    QByteArray m_open;
    qsizetype m_limit;
    bool m_afterCR = false;
    bool m_overflowed = false;
};

inline bool SSELineSplitter::feed(QByteArrayView bytes,
                                  const std::function<void(QByteArrayView)>& line) {
    if (m_overflowed) {
        return false;
    }
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\n' && c != '\r') {
            m_afterCR = false;
            continue;
        }
        if (c == '\n' && m_afterCR && i == start) {
            // The LF of a CR LF split across chunks, or right after the CR.
            m_afterCR = false;
            start = i + 1;
            continue;
        }
        if (m_open.size() + (i - start) > m_limit) {
            m_overflowed = true;
            m_open.clear();
            return false;
        }
        if (m_open.isEmpty()) {
            line(bytes.sliced(start, i - start));
        } else {
            m_open.append(bytes.sliced(start, i - start));
            line(m_open);
            m_open.clear();
        }
        m_afterCR = c == '\r';
        start = i + 1;
    }
    if (m_open.size() + (bytes.size() - start) > m_limit) {
        m_overflowed = true;
        m_open.clear();
        return false;
    }
    m_open.append(bytes.sliced(start));
    return true;
}

} // namespace velto
