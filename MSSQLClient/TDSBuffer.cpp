/*
 * Serves reads from an in-memory slice by advancing one offset; each method checks its bounds
 * before moving it, so a failed read consumes nothing.
 */
#include "MSSQLClient/TDSBuffer.h"

namespace velto {

uint8_t TDSBuffer::readByte() {
    if (m_offset >= m_data.size()) {
        TDSErrors::unreadable();
    }
    return static_cast<uint8_t>(m_data[m_offset++]);
}

QByteArray TDSBuffer::readBytes(qsizetype count) {
    // Comparing with remaining() avoids adding count to the offset, which could overflow.
    if (count < 0 || count > remaining()) {
        TDSErrors::unreadable();
    }
    QByteArray out = m_data.mid(m_offset, count);
    m_offset += count;
    return out;
}

void TDSBuffer::skipBytes(qsizetype count) {
    if (count < 0 || count > remaining()) {
        TDSErrors::unreadable();
    }
    m_offset += count;
}

} // namespace velto
