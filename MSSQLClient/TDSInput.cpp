/*
 * Builds the integer and string reads on the virtual readByte and readBytes, so that each input
 * source gets them alike, and raises the shared error for unreadable replies.
 */
#include "MSSQLClient/TDSInput.h"

#include "ClientCore/PGError.h"
#include "MSSQLClient/MSSQLTypes.h"

namespace velto {

namespace TDSErrors {
void unreadable() {
    throw PGError(PGError::Kind::connectionLost,
                  QStringLiteral("The server sent a reply Velto couldn’t read, so the connection "
                                 "was closed."));
}
} // namespace TDSErrors

uint16_t TDSInput::readUInt16LE() {
    return static_cast<uint16_t>(MSSQLTypes::littleEndian(readBytes(2)));
}

uint32_t TDSInput::readUInt32LE() {
    return static_cast<uint32_t>(MSSQLTypes::littleEndian(readBytes(4)));
}

uint64_t TDSInput::readUInt64LE() {
    return MSSQLTypes::littleEndian(readBytes(8));
}

QString TDSInput::readBVarChar() {
    const uint8_t count = readByte();
    // The prefix counts UTF-16 units, not bytes: a count of 3 reads 6 bytes, and 0 gives an empty
    // string.
    return MSSQLTypes::utf16Text(readBytes(qsizetype(count) * 2));
}

QString TDSInput::readUSVarChar() {
    const uint16_t count = readUInt16LE();
    return MSSQLTypes::utf16Text(readBytes(qsizetype(count) * 2));
}

} // namespace velto
