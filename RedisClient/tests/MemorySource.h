/*
 * Feeds a RESPReader from memory: each readSome call hands out the next piece and moves m_offset
 * on, so consumed() tells how far the reader got.
 */
#pragma once

#include "RedisClient/protocol/RESPReader.h"

#include "ClientCore/PGError.h"

#include <algorithm>
#include <cstring>

namespace velto::test {

/// Serves fixed bytes, at most `chunk` per read, then fails as a closed peer would.
class MemorySource : public RESPSource {
public:
    explicit MemorySource(QByteArray bytes, qsizetype chunk = 1 << 20)
        : m_bytes(std::move(bytes)), m_chunk(chunk) {}
    qsizetype readSome(char* into, qsizetype capacity) override {
        // The failure comes on the read after the last byte, so a reader that stops at the end of
        // its reply never meets it.
        if (m_offset >= m_bytes.size()) {
            throw PGError(PGError::Kind::connectionLost,
                          QStringLiteral("The server closed the connection"));
        }
        // With 10 bytes left, a chunk of 4 and a capacity of 16, three reads give 4, 4 and 2.
        qsizetype n = std::min({capacity, m_chunk, m_bytes.size() - m_offset});
        memcpy(into, m_bytes.constData() + m_offset, size_t(n));
        m_offset += n;
        ++reads;
        return n;
    }
    qsizetype consumed() const { return m_offset; }
    int reads = 0;

private:
    QByteArray m_bytes;
    qsizetype m_chunk;
    qsizetype m_offset = 0;
};

/// CR LF after each line.
inline QByteArray wire(std::initializer_list<const char*> lines) {
    QByteArray out;
    for (const char* l : lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

} // namespace velto::test
