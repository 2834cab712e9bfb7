#pragma once

// TDS packets: an 8-byte header (type, status, big-endian length, SPID, packet id,
// window) before every piece of a message, in both directions. Only the header length
// and the PRELOGIN option table are big-endian; everything else on the wire is
// little-endian and written with the append functions below.

#include <QByteArray>

#include <cstdint>

namespace velto {

class TDSByteSource;

namespace TDSPacketType {
inline constexpr uint8_t sqlBatch = 0x01;
inline constexpr uint8_t attention = 0x06;
inline constexpr uint8_t login7 = 0x10;
inline constexpr uint8_t prelogin = 0x12;
} // namespace TDSPacketType

namespace TDSPacket {

/// The smallest and largest packet sizes the 16-bit length field allows.
inline constexpr int minimumPacketSize = 9;
inline constexpr int maximumPacketSize = 65535;

/// The message as consecutive packets of at most `packetSize` bytes (header
/// included), ready for one write. `packetSize` must lie in 9…65535.
QByteArray split(uint8_t type, const QByteArray& payload, int packetSize);

/// The fixed attention message (06 01 00 08 00 00 01 00), built once and shared.
const QByteArray& attention();

struct Packet {
    QByteArray payload;
    bool endOfMessage = false;
};
/// Reads one packet straight from `source`; a length below 8 is the unreadable-reply
/// error. Used only for the TLS handshake carried in PRELOGIN packets.
Packet read(TDSByteSource& source);

} // namespace TDSPacket

void appendUInt16LE(QByteArray& out, uint16_t value);
void appendUInt32LE(QByteArray& out, uint32_t value);
void appendUInt64LE(QByteArray& out, uint64_t value);

} // namespace velto
