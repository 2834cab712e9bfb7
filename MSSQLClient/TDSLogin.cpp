/*
 * Builds the login record as a fixed 94-byte header followed by variable data that the header
 * points to by offset and length. encoded appends each text in turn and fills in its header slot
 * at the same time. The extension offset and the total length are written later, once the sizes
 * before them are known.
 */
#include "MSSQLClient/TDSLogin.h"

#include "ClientCore/PGError.h"
#include "MSSQLClient/TDSPacket.h"

#include <unistd.h>

namespace velto {

namespace {

QByteArray utf16LE(const QString& text) {
    QByteArray out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

void putUInt16(QByteArray& record, qsizetype at, uint16_t value) {
    record[at] = char(value & 0xFF);
    record[at + 1] = char(value >> 8);
}

void putUInt32(QByteArray& record, qsizetype at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        record[at + i] = char((value >> (8 * i)) & 0xFF);
    }
}

[[noreturn]] void tooLong() {
    throw PGError(PGError::Kind::connectionFailed,
                  QStringLiteral("The sign-in details are too long to send to SQL Server."));
}

} // namespace

// Works byte by byte, swapping before the XOR: 0x61 becomes 0x16 and then 0xB3, and a zero byte
// becomes 0xA5. The length is unchanged, so the unit count stored in the header still holds.
QByteArray TDSLogin::obfuscated(const QByteArray& utf16) {
    QByteArray out = utf16;
    for (char& c : out) {
        const uint8_t b = uint8_t(c);
        c = char(uint8_t(((b << 4) | (b >> 4)) & 0xFF) ^ 0xA5);
    }
    return out;
}

QByteArray TDSLogin::encoded() const {
    return encoded(uint32_t(::getpid()));
}

QByteArray TDSLogin::encoded(uint32_t processID) const {
    constexpr qsizetype fixedSize = 94;
    QByteArray record(fixedSize, '\0');
    putUInt32(record, 4, 0x74000004);
    putUInt32(record, 8, 32767);
    putUInt32(record, 12, 0x01000000);
    putUInt32(record, 16, processID);
    record[24] = char(0xE0);
    record[25] = char(0x03);
    record[26] = char(readOnlyIntent ? 0x20 : 0x00);
    record[27] = char(0x18);
    putUInt32(record, 32, 1033);

    // Each item: its offset and its length in UTF-16 code units at `slot`.
    auto addText = [&record](qsizetype slot, const QByteArray& bytes) {
        // Both header fields are 16 bits wide, so this must run before the casts, which would
        // silently cut larger values. An empty item still gets the current end as its offset.
        if (record.size() > 0xFFFF || bytes.size() / 2 > 0xFFFF) {
            tooLong();
        }
        putUInt16(record, slot, uint16_t(record.size()));
        putUInt16(record, slot + 2, uint16_t(bytes.size() / 2));
        record.append(bytes);
    };
    addText(36, utf16LE(hostName));
    addText(40, utf16LE(userName));
    addText(44, obfuscated(utf16LE(password)));
    addText(48, utf16LE(applicationName));
    addText(52, utf16LE(serverName));
    // Extension: offset and byte length 4 of the FeatureExt offset that follows.
    const qsizetype extensionAt = record.size();
    putUInt16(record, 56, uint16_t(extensionAt));
    putUInt16(record, 58, 4);
    // Room for an offset that isn't known until the remaining items are appended; it is filled in
    // below. Had extensionAt outgrown 16 bits, the next addText would throw.
    record.append(QByteArray(4, '\0'));
    addText(60, utf16LE(QStringLiteral("Velto")));
    addText(64, QByteArray());
    addText(68, utf16LE(database));
    // ClientID (72..77) stays zero; SSPI, AtchDBFile, ChangePassword are empty items.
    for (qsizetype slot : {78, 82, 86}) {
        addText(slot, QByteArray());
    }
    if (record.size() > 0xFFFF) {
        tooLong();
    }
    putUInt32(record, extensionAt, uint32_t(record.size()));
    record.append("\x0A\x00\x00\x00\x00", 5);     // UTF-8 support
    record.append("\x0D\x01\x00\x00\x00\x01", 6); // JSON support, version 1
    record.append(char(0xFF));
    // Must stay last, because the length covers the whole record, extensions and end marker
    // included.
    putUInt32(record, 0, uint32_t(record.size()));
    return record;
}

const QString& localHostName() {
    static const QString name = [] {
        char buffer[256] = {};
        // One byte is held back so the zeroed buffer stays terminated even if the name is cut
        // short.
        if (::gethostname(buffer, sizeof buffer - 1) != 0) {
            return QString();
        }
        return QString::fromUtf8(buffer, qsizetype(::strnlen(buffer, sizeof buffer)));
    }();
    return name;
}

} // namespace velto
