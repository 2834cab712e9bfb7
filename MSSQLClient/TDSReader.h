#pragma once

// The token input over a reply: reads packets from the connection's byte source on
// demand and hands out the payload bytes as one stream that never shows a packet
// boundary. Once the end-of-message packet is in, a read needing more than is buffered
// fails with the unreadable-reply error instead of waiting on the socket.
//
// Hazard: a new reader counts as ended, so nothing can be read before reset().

#include "MSSQLClient/TDSInput.h"

namespace velto {

/// Where packets come from: exactly `count` bytes, waiting as long as it takes; the
/// source's own errors (lost connection, interrupted wait) pass through unchanged.
class TDSByteSource {
public:
    virtual ~TDSByteSource() = default;
    virtual QByteArray readExactly(qsizetype count) = 0;
};

class TDSReader final : public TDSInput {
public:
    explicit TDSReader(TDSByteSource& source) : m_source(source) {}

    /// Empties the buffer (keeping its capacity) and starts a new message.
    void reset();
    /// Makes at least `count` unread bytes available; returns how many there are.
    qsizetype ensure(qsizetype count);
    uint8_t readByte() override;
    QByteArray readBytes(qsizetype count) override;
    void skipBytes(qsizetype count) override;
    /// Resets, reads every packet of the next message and returns its whole payload,
    /// which also stays buffered as unread.
    QByteArray readMessage();
    /// Discards everything unread up to the end of the current message.
    void skipMessage();

    bool ended() const { return m_ended; }
    /// Whether every byte of the current message has been read.
    bool atEndOfMessage() const { return m_ended && m_offset == m_buffer.size(); }

private:
    void appendNextPacket();

    TDSByteSource& m_source;
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    bool m_ended = true;
};

} // namespace velto
