/*
 * Maps a key to one of 16384 slots: slot passes the key through hashTag, runs crc16 over what
 * remains and keeps the low 14 bits. Client and servers must agree on each step, or commands go to
 * the wrong node.
 */
#include "RedisClient/cluster/RedisHashSlot.h"

#include <array>

namespace velto::RedisHashSlot {

namespace {

const std::array<uint16_t, 256>& table() {
    // A function-local static: concurrent first uses build it once.
    static const std::array<uint16_t, 256> entries = [] {
        std::array<uint16_t, 256> t{};
        for (int j = 0; j < 256; ++j) {
            // Each entry is the register after one byte's eight shifts. For j = 1, seven shifts
            // give 0x8000 and the eighth drops the top bit and leaves 0x1021.
            uint16_t value = uint16_t(j << 8);
            for (int round = 0; round < 8; ++round) {
                value = (value & 0x8000) ? uint16_t((value << 1) ^ 0x1021) : uint16_t(value << 1);
            }
            t[size_t(j)] = value;
        }
        return t;
    }();
    return entries;
}

} // namespace

QByteArrayView hashTag(QByteArrayView key) {
    const qsizetype open = key.indexOf('{');
    if (open < 0) {
        return key;
    }
    const qsizetype close = key.indexOf('}', open + 1);
    // "{user:1}:name" yields "user:1", but "{}{x}" is hashed whole: an empty first pair ends the
    // search.
    if (close < 0 || close == open + 1) {
        return key;
    }
    return key.sliced(open + 1, close - open - 1);
}

uint16_t crc16(QByteArrayView bytes) {
    const auto& t = table();
    uint16_t reg = 0;
    for (char c : bytes) {
        // The cast to uint8_t matters where char is signed: a byte above 0x7F must not be
        // sign-extended.
        const auto index = uint8_t((reg >> 8) ^ uint8_t(c));
        reg = uint16_t((reg << 8) ^ t[index]);
    }
    return reg;
}

int64_t slot(QByteArrayView key) {
    return int64_t(crc16(hashTag(key)) & 0x3FFF);
}

int64_t slot(const QString& key) {
    const QByteArray bytes = key.toUtf8();
    return slot(QByteArrayView(bytes));
}

} // namespace velto::RedisHashSlot
