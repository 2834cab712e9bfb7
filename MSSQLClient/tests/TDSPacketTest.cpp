// Packet framing, the token input and the sign-in records, checked byte for byte
// against the layouts of the public protocol document [MS-TDS] (2.2.3.1 packet header,
// 2.2.6.5 PRELOGIN, 2.2.6.4 LOGIN7, 2.2.1.7 attention).

#include "MSSQLClient/TDSPacket.h"
#include "MSSQLClient/TDSBuffer.h"
#include "MSSQLClient/TDSLogin.h"
#include "MSSQLClient/TDSPrelogin.h"
#include "MSSQLClient/TDSReader.h"
#include "MSSQLClient/TDSType.h"
#include "TDSTestSupport.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

// Each packet spends eight bytes on its header, so a size of 4096 carries 4088 bytes of payload. A
// payload of 4089 therefore gives one full packet and one of 9 bytes. An empty payload still
// produces a packet, since the header alone carries the end-of-message flag.
TEST(TDSPacket, SplitsPayloadsAtThePacketSize) {
    struct Row {
        const char* name;
        qsizetype payload;
        int packetSize;
        QList<int> lengths;
    } rows[] = {
        {"empty payload: one header-only packet", 0, 4096, {8}},
        {"exactly one full packet", 4088, 4096, {4096}},
        {"one byte more spills into a second packet", 4089, 4096, {4096, 9}},
        {"smallest packet size carries one byte each", 3, 9, {9, 9, 9}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray payload(row.payload, '\x5A');
        const QByteArray out = TDSPacket::split(TDSPacketType::sqlBatch, payload, row.packetSize);
        qsizetype at = 0;
        for (int i = 0; i < row.lengths.size(); ++i) {
            // An assertion that stops the test, because the checks below index into this header
            // and would run off a short result.
            ASSERT_LE(at + 8, out.size());
            const bool last = i + 1 == row.lengths.size();
            EXPECT_EQ(uint8_t(out[at]), 0x01);
            // The status byte marks the end of the message and may be set on the last packet
            // alone; set earlier, it would make the receiver stop reading too soon.
            EXPECT_EQ(uint8_t(out[at + 1]), last ? 0x01 : 0x00);
            // The length is big-endian, unlike the little-endian integers of the payload, and
            // includes the header itself.
            EXPECT_EQ((uint8_t(out[at + 2]) << 8) | uint8_t(out[at + 3]), row.lengths[i]);
            EXPECT_EQ(uint8_t(out[at + 6]), uint8_t(i + 1));
            at += row.lengths[i];
        }
        EXPECT_EQ(at, out.size());
    }
    EXPECT_EQ(TDSPacket::split(0x12, QByteArray(), 4096), hex("12 01 00 08 00 00 01 00"));
}

// A packet size of 9 leaves one payload byte per packet, so 257 bytes make 257 packets. IDs start
// at 1, which puts 255 in the packet at index 254; the next one takes 0, not 1.
TEST(TDSPacket, PacketIDsWrapFrom255ToZero) {
    const QByteArray out = TDSPacket::split(0x01, QByteArray(257, 'x'), 9);
    ASSERT_EQ(out.size(), 257 * 9);
    EXPECT_EQ(uint8_t(out[254 * 9 + 6]), 255);
    EXPECT_EQ(uint8_t(out[255 * 9 + 6]), 0);
    EXPECT_EQ(uint8_t(out[256 * 9 + 6]), 1);
    EXPECT_EQ(uint8_t(out[256 * 9 + 1]), 1);
}

TEST(TDSPacket, AttentionIsOneFixedHeader) {
    EXPECT_EQ(TDSPacket::attention(), hex("06 01 00 08 00 00 01 00"));
}

TEST(TDSPacket, LittleEndianAppends) {
    QByteArray out;
    appendUInt16LE(out, 0x1234);
    appendUInt32LE(out, 0x01020304);
    appendUInt64LE(out, 0x1122334455667788ull);
    EXPECT_EQ(out, hex("3412 04030201 8877665544332211"));
}

// The bytes 78 | 56 34 12 cd | ab have to read as if the headers between them were not there. The
// end of the message is reported once the last packet has arrived and its bytes are used up.
TEST(TDSReader, ReadsTokensAcrossPacketBoundaries) {
    // A 4-byte integer split 1 + 3 over two packets, then a 2-byte value split 1 + 1.
    ScriptedSource source(packet(hex("78"), false) + packet(hex("563412 cd"), false) +
                          packet(hex("ab"), true));
    TDSReader reader(source);
    reader.reset();
    EXPECT_EQ(reader.readUInt32LE(), 0x12345678u);
    EXPECT_EQ(reader.readUInt16LE(), 0xABCD);
    EXPECT_TRUE(reader.atEndOfMessage());
}

// The four extra bytes stand right behind the final packet. A reader that ignored the
// end-of-message flag would take them for another header, or on a real connection wait for data
// that never comes; the unchanged read count shows that it did not try.
TEST(TDSReader, ReadingPastTheLastPacketFailsWithoutTouchingTheSocket) {
    ScriptedSource source(packet(hex("01 02"), true) + hex("ffffffff"));
    TDSReader reader(source);
    reader.reset();
    EXPECT_EQ(reader.readBytes(2), hex("0102"));
    const int reads = source.reads;
    expectPGError([&] { reader.readByte(); }, PGError::Kind::connectionLost, unreadableMessage());
    EXPECT_EQ(source.reads, reads);
}

// A message has to be opened with reset before tokens are read. Until then a read fails at once,
// without asking the source for anything.
TEST(TDSReader, ANewReaderHasEndedUntilReset) {
    ScriptedSource source(packet(hex("01"), true));
    TDSReader reader(source);
    expectPGError([&] { reader.readByte(); }, PGError::Kind::connectionLost, unreadableMessage());
    EXPECT_EQ(source.reads, 0);
}

// The length includes the eight-byte header, so a smaller value would give a negative payload
// size. Token reads, whole-message reads and the packet reader must each refuse it, and each gets
// a fresh source because reading consumes the bytes.
TEST(TDSReader, PacketLengthsBelowEightAreUnreadable) {
    for (int length = 0; length < 8; ++length) {
        SCOPED_TRACE(length);
        QByteArray bad = hex("04 01 00 00 00 00 01 00");
        // Byte 3 is the low half of the big-endian length and the high half is already zero.
        bad[3] = char(length);
        {
            ScriptedSource source(bad);
            TDSReader reader(source);
            reader.reset();
            expectPGError([&] { reader.readByte(); }, PGError::Kind::connectionLost,
                          unreadableMessage());
        }
        {
            ScriptedSource source(bad);
            TDSReader reader(source);
            expectPGError([&] { reader.readMessage(); }, PGError::Kind::connectionLost,
                          unreadableMessage());
        }
        {
            ScriptedSource source(bad);
            expectPGError([&] { TDSPacket::read(source); }, PGError::Kind::connectionLost,
                          unreadableMessage());
        }
    }
}

// readMessage opens the message itself, so no reset comes before it.
TEST(TDSReader, ReadMessageAndSkipMessage) {
    ScriptedSource source(packet(hex("0102"), false) + packet(hex("03"), true) +
                          packet(hex("aa"), false) + packet(hex("bbcc"), true) +
                          packet(hex("dd"), true));
    TDSReader reader(source);
    EXPECT_EQ(reader.readMessage(), hex("010203"));
    EXPECT_EQ(reader.readByte(), 0x01); // the bytes stay buffered as unread
    // Drops the unread 02 03 of the first message and moves on to the second.
    reader.reset();
    EXPECT_EQ(reader.readByte(), 0xAA);
    // Discards bb cc and goes on through the packet flagged as last, so that the next reset starts
    // exactly at the third message.
    reader.skipMessage();
    EXPECT_TRUE(reader.atEndOfMessage());
    reader.reset();
    EXPECT_EQ(reader.readByte(), 0xDD);
}

TEST(TDSReader, SkippingAValueNeverBuffersItWhole) {
    QByteArray stream;
    for (int i = 0; i < 20; ++i) {
        stream += packet(QByteArray(1000, 'v'), false);
    }
    stream += packet(hex("7f"), true);
    ScriptedSource source(stream);
    TDSReader reader(source);
    reader.reset();
    // Twenty packets of 1000 bytes make exactly 20000, so the skip ends on a packet boundary and
    // the next read has to load the final packet.
    reader.skipBytes(20000);
    EXPECT_EQ(reader.readByte(), 0x7F);
}

TEST(TDSBuffer, ShortBodiesAreUnreadable) {
    TDSBuffer buffer(hex("0102"));
    EXPECT_EQ(buffer.readUInt16LE(), 0x0201);
    expectPGError([&] { buffer.readByte(); }, PGError::Kind::connectionLost, unreadableMessage());
    // Asking for two bytes when one is left is an error, not a one-byte result.
    TDSBuffer other(hex("01"));
    expectPGError([&] { other.readBytes(2); }, PGError::Kind::connectionLost, unreadableMessage());
}

// Five entries of five bytes and the terminator take 26 bytes, so the data starts at 0x1A. The
// data is 6 + 1 + 1 + 4 + 1 = 13 bytes long, which makes 39.
TEST(TDSPrelogin, RequestIsThe39ByteOptionTable) {
    // [MS-TDS] 2.2.6.5: five options (VERSION, ENCRYPTION, INSTOPT, THREADID, MARS),
    // big-endian offsets and lengths, 0xFF, then the data in the same order.
    const QByteArray expected = hex("00 001A 0006  01 0020 0001  02 0021 0001  03 0022 0004"
                                    "04 0026 0001  FF"
                                    "010000000000  01  00  00000000  00");
    EXPECT_EQ(TDSPrelogin::payload(0x01), expected);
    EXPECT_EQ(TDSPrelogin::payload(0x01).size(), 39);
    // Index 32 is offset 0x20, the encryption byte, which comes from the argument.
    EXPECT_EQ(uint8_t(TDSPrelogin::payload(0x02)[32]), 0x02);
}

// Offsets count from the start of the reply: two entries and the terminator take 11 bytes, so the
// version data is at 0x0B and the encryption byte six later at 0x11. The result maps each option's
// token to its raw data.
TEST(TDSPrelogin, ReplyOptions) {
    // A server's reply: VERSION 16.0.4135 and ENCRYPTION_OFF.
    const QByteArray reply = hex("00 000B 0006  01 0011 0001  FF  10 00 1027 0000  00");
    const auto options = TDSPrelogin::options(reply);
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options.at(0x00), hex("10001027 0000"));
    EXPECT_EQ(options.at(0x01), hex("00"));
    EXPECT_TRUE(TDSPrelogin::options(QByteArray()).empty());
    EXPECT_TRUE(TDSPrelogin::options(hex("ff")).empty());
    // An entry without a terminator ends the walk when no byte follows it.
    EXPECT_EQ(TDSPrelogin::options(hex("01 0005 0000")).size(), 1u);

    struct Row {
        const char* name;
        const char* bytes;
    } bad[] = {
        {"entry cut short", "01 00 05"},
        {"data past the end", "01 0005 0004 00"},
    };
    // The first input has three of an entry's five bytes. The second asks for bytes 5 to 8 of an
    // input that is six bytes long.
    for (const Row& row : bad) {
        SCOPED_TRACE(row.name);
        expectPGError([&] { TDSPrelogin::options(hex(row.bytes)); }, PGError::Kind::connectionLost,
                      unreadableMessage());
    }
}

// Offsets are in bytes but string lengths in UTF-16 units: "ws" at 0x5e has length 2 and the next
// item starts at 0x62. The empty language shares offset 0x80 with the database. The extension item
// is a four-byte offset, 0x82, pointing to the feature data after the strings.
TEST(TDSLogin, RecordWithKnownStrings) {
    TDSLogin login;
    login.hostName = QStringLiteral("ws");
    login.userName = QStringLiteral("sa");
    login.password = QStringLiteral("a");
    login.applicationName = QStringLiteral("app");
    login.serverName = QStringLiteral("db");
    login.database = QStringLiteral("m");
    // Appears as 0x20 in the type flags at byte 26, which stay zero by default.
    login.readOnlyIntent = true;
    // The argument is the client process ID, stored little-endian at offset 16.
    const QByteArray record = login.encoded(0x1234);

    // Variable part from offset 94 ([MS-TDS] 2.2.6.4 OffsetLength order).
    const QByteArray variable = utf16(QStringLiteral("ws")) + utf16(QStringLiteral("sa")) +
                                hex("b3a5") + utf16(QStringLiteral("app")) +
                                utf16(QStringLiteral("db")) + hex("82000000") +
                                utf16(QStringLiteral("Velto")) + utf16(QStringLiteral("m")) +
                                hex("0a00000000  0d0100000001  ff");
    const QByteArray fixed = hex("8e000000 04000074 ff7f0000 00000001 34120000 00000000"
                                 "e0 03 20 18 00000000 09040000"
                                 "5e00 0200" // host name
                                 "6200 0200" // user name
                                 "6600 0100" // password
                                 "6800 0300" // application name
                                 "6e00 0200" // server name
                                 "7200 0400" // extension
                                 "7600 0500" // client interface name
                                 "8000 0000" // language
                                 "8000 0100" // database
                                 "000000000000"
                                 "8200 0000 8200 0000 8200 0000 00000000");
    EXPECT_EQ(record.left(94).toHex(' '), fixed.toHex(' '));
    EXPECT_EQ(record.mid(94).toHex(' '), variable.toHex(' '));
    EXPECT_EQ(record.size(), 0x8e);
}

// The password item sits at byte 44. With a one-letter user name at 0x5e it points to 0x60 and has
// length zero.
TEST(TDSLogin, EmptyPasswordStillHasItsItem) {
    TDSLogin login;
    login.userName = QStringLiteral("u");
    const QByteArray record = login.encoded(1);
    EXPECT_EQ(record.mid(44, 4), hex("6000 0000"));
    EXPECT_EQ(uint8_t(record[26]), 0x00);
}

// The two halves of each byte are swapped first and the result is XORed with 0xA5: 0x61 becomes
// 0x16, then 0xB3. In the other order 0x61 would give 0x4C.
TEST(TDSLogin, PasswordObfuscationSwapsHalvesAndXors) {
    EXPECT_EQ(TDSLogin::obfuscated(hex("6100 0000 ffff")), hex("b3a5 a5a5 5a5a"));
}

// Item lengths are 16-bit, so 70000 units would wrap to 4464 and describe a different name.
// Encoding throws instead, as connectionFailed because no session exists yet.
TEST(TDSLogin, OversizedStringsAreRefusedBeforeSending) {
    TDSLogin login;
    login.database = QString(70000, QLatin1Char('d'));
    expectPGError([&] { login.encoded(1); }, PGError::Kind::connectionFailed,
                  QStringLiteral("The sign-in details are too long to send to SQL Server."));
}
