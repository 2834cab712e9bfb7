#pragma once

#include <QByteArrayView>

#include <cstdint>

namespace velto {

/// 32-bit FNV-1a's offset basis and one step of it, for callers that hash while they scan.
inline constexpr uint32_t fnv1aOffsetBasis = 2166136261u;
constexpr uint32_t fnv1aStep(uint32_t hash, uint8_t byte) {
    return (hash ^ byte) * 16777619u;
}

/// The stable id of a name for engines without object ids: 32-bit FNV-1a over the UTF-8
/// bytes with the top bit set. The same bytes give the same id in every run; no bytes give
/// 0x811C9DC5. Catalogs and result columns compare these ids, so the callers' inputs
/// (case, prefixes) are part of the id and must not drift apart.
uint32_t stableHash(QByteArrayView utf8);

} // namespace velto
