#include "MSSQLClient/TDSReader.h"

#include "MSSQLClient/TDSPacket.h"

namespace velto {

namespace {
// A PRELOGIN reply is a few dozen bytes; a message read whole is refused past this.
constexpr qsizetype maximumWholeMessage = 1 << 20;
} // namespace

void TDSReader::reset() {
    m_buffer.resize(0); // keeps the capacity
    m_offset = 0;
    m_ended = false;
}

void TDSReader::appendNextPacket() {
    TDSPacket::Packet packet = TDSPacket::read(m_source);
    m_ended = packet.endOfMessage;
    // Compaction happens only here, never while handing out buffered bytes.
    if (m_offset > 0) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(packet.payload);
}

qsizetype TDSReader::ensure(qsizetype count) {
    qsizetype available = m_buffer.size() - m_offset;
    while (available < count) {
        if (m_ended) {
            TDSErrors::unreadable();
        }
        appendNextPacket();
        available = m_buffer.size() - m_offset;
    }
    return available;
}

uint8_t TDSReader::readByte() {
    if (m_offset == m_buffer.size()) {
        ensure(1);
    }
    return static_cast<uint8_t>(m_buffer[m_offset++]);
}

QByteArray TDSReader::readBytes(qsizetype count) {
    if (count < 0) {
        TDSErrors::unreadable();
    }
    if (m_buffer.size() - m_offset < count) {
        ensure(count);
    }
    QByteArray out(m_buffer.constData() + m_offset, count);
    m_offset += count;
    return out;
}

void TDSReader::skipBytes(qsizetype count) {
    if (count < 0) {
        TDSErrors::unreadable();
    }
    // Packet by packet, so a big value skipped is never buffered whole.
    while (count > 0) {
        if (m_offset == m_buffer.size()) {
            ensure(1);
        }
        const qsizetype take = std::min(count, m_buffer.size() - m_offset);
        m_offset += take;
        count -= take;
    }
}

QByteArray TDSReader::readMessage() {
    reset();
    do {
        appendNextPacket();
        if (m_buffer.size() > maximumWholeMessage) {
            TDSErrors::unreadable();
        }
    } while (!m_ended);
    return QByteArray(m_buffer.constData() + m_offset, m_buffer.size() - m_offset);
}

void TDSReader::skipMessage() {
    m_offset = m_buffer.size();
    while (!m_ended) {
        appendNextPacket();
        m_offset = m_buffer.size();
    }
}

} // namespace velto
