/*
 * Builds the opening request from a fixed option table plus data, and splits a reply into its
 * options by walking the same kind of table.
 */
#include "MSSQLClient/TDSPrelogin.h"

#include "MSSQLClient/TDSInput.h"

namespace velto::TDSPrelogin {

QByteArray payload(uint8_t encryption) {
    // Offsets count from the start of the payload. Five entries of 5 bytes and the end mark take
    // 26, so VERSION data sits at 26 and ENCRYPTION at 26 + 6 = 32. Changing an entry shifts the
    // offsets after it.
    static const char table[] = {
        0x00,       0x00, 26, 0x00, 6, // VERSION
        0x01,       0x00, 32, 0x00, 1, // ENCRYPTION
        0x02,       0x00, 33, 0x00, 1, // INSTOPT
        0x03,       0x00, 34, 0x00, 4, // THREADID
        0x04,       0x00, 38, 0x00, 1, // MARS
        char(0xFF),
    };
    QByteArray out(table, sizeof table);
    out.append("\x01\x00\x00\x00\x00\x00", 6);
    out.append(char(encryption));
    out.append('\0');
    out.append("\x00\x00\x00\x00", 4);
    out.append('\0');
    return out;
}

std::map<uint8_t, QByteArray> options(const QByteArray& reply) {
    std::map<uint8_t, QByteArray> result;
    qsizetype at = 0;
    while (at < reply.size()) {
        const uint8_t token = uint8_t(reply[at]);
        if (token == 0xFF) {
            break;
        }
        if (at + 5 > reply.size()) {
            TDSErrors::unreadable();
        }
        const qsizetype offset = (uint8_t(reply[at + 1]) << 8) | uint8_t(reply[at + 2]);
        const qsizetype length = (uint8_t(reply[at + 3]) << 8) | uint8_t(reply[at + 4]);
        if (offset + length > reply.size()) {
            TDSErrors::unreadable();
        }
        // If a token is repeated, the last entry wins.
        result[token] = reply.mid(offset, length);
        at += 5;
    }
    return result;
}

} // namespace velto::TDSPrelogin
