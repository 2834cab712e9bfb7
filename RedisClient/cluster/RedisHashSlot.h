#pragma once

// The hash slot of a key, exactly as cluster servers compute it: CRC-16/XMODEM of the
// key's hash tag, low 14 bits. Bytes are hashed as they stand (no decoding).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace velto::RedisHashSlot {

inline constexpr int64_t count = 16384;

/// The bytes hashed for a key: those between the first "{" and the first "}" after it
/// when that part is not empty, else the whole key. A view into `key`, no copy.
QByteArrayView hashTag(QByteArrayView key);
/// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final XOR); the table
/// is built once, thread-safely, on first use.
uint16_t crc16(QByteArrayView bytes);
/// 0…16383.
int64_t slot(QByteArrayView key);
/// Of the text's UTF-8 bytes.
int64_t slot(const QString& key);

} // namespace velto::RedisHashSlot
