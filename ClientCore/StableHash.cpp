/*
 * Folds the bytes into the hash one by one, then forces the top bit.
 */
#include "ClientCore/StableHash.h"

namespace velto {

uint32_t stableHash(QByteArrayView utf8) {
    uint32_t hash = fnv1aOffsetBasis;
    for (const char byte : utf8) {
        hash = fnv1aStep(hash, static_cast<uint8_t>(byte));
    }
    return hash | 0x80000000u;
}

} // namespace velto
