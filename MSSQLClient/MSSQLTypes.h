#pragma once

// Bytes of SQL Server values turned into PostgreSQL's text forms, collations turned
// into Windows code pages, and the little helpers every TDS reader shares. All pure.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

class TDSInput;

namespace MSSQLTypes {

/// Largest value gathered from a partially length-prefixed (max) value; more is the
/// unreadable-reply error rather than memory without bound.
inline constexpr qsizetype maximumPartialValue = qsizetype(1) << 30;
/// Room reserved up front for a partial value, whatever total it announces: the buffer
/// grows as the chunks really arrive.
inline constexpr qsizetype partialReserve = qsizetype(1) << 20;

/// Text of UTF-16LE bytes; an odd last byte is ignored, bad surrogates become U+FFFD.
QString utf16Text(const QByteArray& bytes);
/// The unsigned value of the first (up to) eight bytes, little-endian; 0 for none.
uint64_t littleEndian(const QByteArray& bytes);

/// Days since 0001-01-01 (proleptic Gregorian) as YYYY-MM-DD.
QString dateText(int64_t day);
/// Ticks of 10^-scale seconds since midnight as HH:MM:SS[.fraction]; hours not wrapped.
QString timeText(uint64_t ticks, int scale);
/// A 128-bit magnitude with a sign and a scale as decimal text.
QString decimalText(unsigned __int128 magnitude, bool negative, int scale);
/// "\x" and two lower-case hexadecimal digits per byte.
QString hexText(const QByteArray& bytes);
/// 16 bytes in SQL Server's mixed-endian GUID order, upper case, 8-4-4-4-12.
QString guidText(const QByteArray& bytes);
/// The text of a sql_variant's bytes, or nothing (too short, or a NULL inside). A
/// sql_variant inside it throws connectionLost "The server sent a sql_variant inside a
/// sql_variant, which isn’t a valid value, …".
std::optional<QString> variantText(const QByteArray& bytes);

/// The Windows code page of a 5-byte collation; nothing for UTF-8 collations. A
/// malformed collation or an unknown code page gives 1252.
std::optional<int> encoding(const QByteArray& collation);
int codePageForSortID(int sortID);
int codePageForLCID(uint32_t value);
/// Whether this platform can decode the code page.
bool knowsCodePage(int codePage);
/// Bytes decoded in a Windows code page; UTF-8 with replacement when that fails.
QString decodeCodePage(const QByteArray& bytes, int codePage);

/// Reads a partially length-prefixed value: its bytes, or nothing for NULL.
std::optional<QByteArray> readPartialValue(TDSInput& input);

} // namespace MSSQLTypes
} // namespace velto
