/*
 * Cuts outgoing messages into packets, reads single packets back, and supplies the little-endian
 * append helpers. split writes the whole message into one array, while read takes the header first
 * and then as many bytes as its length field announces.
 */
#include "MSSQLClient/TDSPacket.h"

#include "MSSQLClient/TDSInput.h"
#include "MSSQLClient/TDSReader.h"

#include <algorithm>

namespace velto {

void appendUInt16LE(QByteArray& out, uint16_t value) {
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

void appendUInt32LE(QByteArray& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.append(char((value >> (8 * i)) & 0xFF));
    }
}

void appendUInt64LE(QByteArray& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out.append(char((value >> (8 * i)) & 0xFF));
    }
}

namespace TDSPacket {

QByteArray split(uint8_t type, const QByteArray& payload, int packetSize) {
    // Clamping keeps chunk at 1 or more, so the loop below moves forward on each pass.
    packetSize = std::clamp(packetSize, minimumPacketSize, maximumPacketSize);
    const qsizetype chunk = packetSize - 8;
    QByteArray out;
    out.reserve(payload.size() + 8 * (payload.size() / chunk + 1));
    qsizetype position = 0;
    uint8_t packetID = 1;
    // The body runs at least once, so an empty payload still gives one header-only packet marked
    // as last. With packetSize 512, chunk is 504 and a 1000-byte payload becomes packets of 512
    // and 504 bytes.
    do {
        const qsizetype take = std::min(chunk, payload.size() - position);
        const qsizetype length = take + 8;
        const bool last = position + take == payload.size();
        out.append(char(type));
        out.append(char(last ? 0x01 : 0x00));
        out.append(char((length >> 8) & 0xFF));
        out.append(char(length & 0xFF));
        out.append('\0');
        out.append('\0');
        out.append(char(packetID));
        out.append('\0');
        out.append(payload.constData() + position, take);
        position += take;
        ++packetID; // wraps from 255 to 0
    } while (position < payload.size());
    return out;
}

const QByteArray& attention() {
    // The size is passed explicitly because the bytes contain zeros.
    static const QByteArray bytes("\x06\x01\x00\x08\x00\x00\x01\x00", 8);
    return bytes;
}

Packet read(TDSByteSource& source) {
    const QByteArray header = source.readExactly(8);
    const int length = (uint8_t(header[2]) << 8) | uint8_t(header[3]);
    if (length < 8) {
        TDSErrors::unreadable();
    }
    Packet packet;
    packet.endOfMessage = (uint8_t(header[1]) & 0x01) != 0;
    if (length > 8) {
        packet.payload = source.readExactly(length - 8);
    }
    return packet;
}

} // namespace TDSPacket
} // namespace velto
