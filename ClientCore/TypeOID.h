#pragma once

// The type numbers result columns and catalogs are described with, whatever the engine:
// PostgreSQL's own type OIDs. Every engine maps its types onto these, so the rules that
// read a type (alignment, sorting, editing, copying) are written once.

#include <cstdint>

namespace velto::TypeOID {

inline constexpr uint32_t boolean = 16; ///< bool
inline constexpr uint32_t bytea = 17;
inline constexpr uint32_t int8 = 20;
inline constexpr uint32_t int2 = 21;
inline constexpr uint32_t int4 = 23;
inline constexpr uint32_t text = 25;
inline constexpr uint32_t oid = 26;
inline constexpr uint32_t tid = 27;
inline constexpr uint32_t json = 114;
inline constexpr uint32_t xml = 142;
inline constexpr uint32_t float4 = 700;
inline constexpr uint32_t float8 = 701;
inline constexpr uint32_t money = 790;
inline constexpr uint32_t bpchar = 1042;
inline constexpr uint32_t varchar = 1043;
inline constexpr uint32_t date = 1082;
inline constexpr uint32_t time = 1083;
inline constexpr uint32_t timestamp = 1114;
inline constexpr uint32_t timestamptz = 1184;
inline constexpr uint32_t interval = 1186;
inline constexpr uint32_t timetz = 1266;
inline constexpr uint32_t numeric = 1700;
inline constexpr uint32_t uuid = 2950;
inline constexpr uint32_t jsonb = 3802;

/// Whether values of the type are numbers: the integers, oid, the floats and numeric. They
/// sort by value, align trailing and export bare. money is not one: its text carries the
/// currency symbol and the locale's separators.
constexpr bool isNumeric(uint32_t type) {
    switch (type) {
    case int8:
    case int2:
    case int4:
    case oid:
    case float4:
    case float8:
    case numeric:
        return true;
    default:
        return false;
    }
}

/// Whether values of the type are true or false.
constexpr bool isBoolean(uint32_t type) {
    return type == boolean;
}

} // namespace velto::TypeOID
