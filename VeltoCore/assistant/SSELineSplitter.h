#pragma once

// Splits a server-sent-events body into lines as bytes arrive: a line ends at CR LF, LF or
// CR, the terminator left out. A CR at the end of one chunk and an LF at the start of the
// next are one terminator. No limit on a line's length; only the open line is held.

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

namespace velto {

class SSELineSplitter {
public:
    /// Calls `line` once per finished line, in order.
    void feed(QByteArrayView bytes, const std::function<void(QByteArrayView)>& line);

private:
    QByteArray m_open;
    bool m_afterCR = false;
};

inline void SSELineSplitter::feed(QByteArrayView bytes,
                                  const std::function<void(QByteArrayView)>& line) {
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
    m_open.append(bytes.sliced(start));
}

} // namespace velto
