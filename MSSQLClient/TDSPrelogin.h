#pragma once

// PRELOGIN: the request the client opens with, and the option table of the reply
// (token, big-endian data offset and length per entry, 0xFF ends the table).

#include <QByteArray>

#include <cstdint>
#include <map>

namespace velto::TDSPrelogin {

namespace Encryption {
inline constexpr uint8_t off = 0x00;
inline constexpr uint8_t on = 0x01;
inline constexpr uint8_t notSupported = 0x02;
inline constexpr uint8_t required = 0x03;
} // namespace Encryption

/// The 39-byte request: VERSION, ENCRYPTION (`encryption`), INSTOPT, THREADID, MARS.
QByteArray payload(uint8_t encryption);

/// The reply's options by token; a short entry or data past the end is the
/// unreadable-reply error.
std::map<uint8_t, QByteArray> options(const QByteArray& reply);

} // namespace velto::TDSPrelogin
