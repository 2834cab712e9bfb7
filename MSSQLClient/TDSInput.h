#pragma once

// The byte input every TDS token, type and value reader is written against: the
// token stream of a reply (TDSReader) or one token body already read whole (TDSBuffer).
// Running out of bytes throws the unreadable-reply PGError; no reader catches it.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace velto {

class TDSInput {
public:
    virtual ~TDSInput() = default;
    /// The next byte; throws PGError when none is left.
    virtual uint8_t readByte() = 0;
    /// The next `count` bytes in order; they stay valid after later reads.
    virtual QByteArray readBytes(qsizetype count) = 0;
    /// Consumes `count` bytes without handing them out.
    virtual void skipBytes(qsizetype count) { (void)readBytes(count); }

    uint16_t readUInt16LE();
    uint32_t readUInt32LE();
    uint64_t readUInt64LE();
    /// A 1-byte character count, then that many UTF-16LE code units.
    QString readBVarChar();
    /// A 2-byte little-endian character count, then that many UTF-16LE code units.
    QString readUSVarChar();
};

namespace TDSErrors {
/// "The server sent a reply Velto couldn’t read, so the connection was closed."
[[noreturn]] void unreadable();
} // namespace TDSErrors

} // namespace velto
