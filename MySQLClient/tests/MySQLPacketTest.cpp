// Packets, integers, ERR replies and text rows with exact bytes (layouts from the
// MySQL client/server protocol documentation).

#include "MySQLClient/MySQLPacket.h"
#include "ClientCore/PGResult.h"
#include "MySQLClient/MySQLColumn.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

QByteArray bytes(std::initializer_list<int> list) {
    QByteArray out;
    for (int b : list) {
        out.append(char(b));
    }
    return out;
}

// Serves `data` like a transport's read(n); running out fails like a closed peer.
struct ByteSource {
    QByteArray data;
    // Offset of the next unserved byte. A read that fails leaves it alone, so a test can tell how
    // far the reader got.
    qsizetype at = 0;
    // Counts every call, including one that throws.
    int reads = 0;
    QByteArray operator()(qsizetype n) {
        ++reads;
        // A read gives exactly n bytes or throws; there are no short reads for the caller to
        // handle.
        if (at + n > data.size()) {
            throw PGError(PGError::Kind::connectionLost,
                          QStringLiteral("The server closed the connection"));
        }
        QByteArray out = data.mid(at, n);
        at += n;
        return out;
    }
};

// Type and charset are what these tests vary, and both matter: type 253 is text with charset 45
// but bytes with charset 63. The other fields keep their defaults.
MySQLColumn columnOf(uint8_t type, uint16_t charset) {
    MySQLColumn c;
    c.type = type;
    c.characterSet = charset;
    return c;
}

} // namespace

TEST(MySQLPacketFraming, MessagesAreCutAtTheFullPacketSize) {
    const qsizetype full = MySQLWire::maxPacketLength;
    // A packet shorter than the full size marks the end of a message. A payload that fills its
    // last packet exactly therefore needs an empty one after it, or the reader would wait for
    // more: 2 * full is sent as full, full, 0.
    struct Row {
        const char* name;
        qsizetype length;
        QList<qsizetype> packets; // payload length of each packet
    } rows[] = {
        {"empty", 0, {0}},
        {"small", 5, {5}},
        {"one short of full", full - 1, {full - 1}},
        {"exactly full", full, {full, 0}},
        {"one past full", full + 1, {full, 1}},
        {"two full", 2 * full, {full, full, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray payload(row.length, 'a');
        // Starting at 254 makes the longest case wrap: its three packets are numbered 254, 255 and
        // 0, and the counter ends at 1.
        uint8_t sequence = 254;
        const QByteArray framed = MySQLWire::frame(payload, sequence);
        qsizetype at = 0;
        uint8_t expectedID = 254;
        for (qsizetype length : row.packets) {
            ASSERT_LE(at + 4, framed.size());
            // The length is three bytes, lowest first. The casts to uint8_t matter because a plain
            // char may be signed, and 0xFF would then read as -1.
            const qsizetype got = uint8_t(framed[at]) | (uint8_t(framed[at + 1]) << 8) |
                                  (qsizetype(uint8_t(framed[at + 2])) << 16);
            EXPECT_EQ(got, length);
            EXPECT_EQ(uint8_t(framed[at + 3]), expectedID);
            ++expectedID;
            at += 4 + length;
        }
        EXPECT_EQ(at, framed.size());
        // frame leaves the counter at the next number to use, not at the last one sent.
        EXPECT_EQ(sequence, expectedID);
        // And read back whole.
        ByteSource source{framed};
        // Starts at 0 although the first packet is numbered 254: the reader takes the number from
        // the header and leaves it one past the last packet.
        uint8_t readSequence = 0;
        EXPECT_EQ(MySQLWire::readMessage(std::ref(source), readSequence), payload);
        EXPECT_EQ(readSequence, expectedID);
    }
}

TEST(MySQLPacketFraming, SequenceWrapsAndHeadersCostNoExtraRead) {
    ByteSource source{bytes({3, 0, 0, 255, 'a', 'b', 'c'})};
    uint8_t sequence = 7;
    // std::ref makes the reader use this very source; with a copy, the read count checked below
    // would stay 0.
    EXPECT_EQ(MySQLWire::readMessage(std::ref(source), sequence), "abc");
    EXPECT_EQ(sequence, 0);
    // One read for the 4-byte header and one for the payload.
    EXPECT_EQ(source.reads, 2);
}

TEST(MySQLPacketFraming, MessageOfExactlyTheLimitIsReadOneMoreEndsTheConnection) {
    const QByteArray ten = bytes({10, 0, 0, 0}) + QByteArray(10, 'x');
    ByteSource ok{ten};
    uint8_t sequence = 0;
    // The limit is inclusive, so 10 bytes pass a limit of 10.
    EXPECT_EQ(MySQLWire::readMessage(std::ref(ok), sequence, 10).size(), 10);
    const QByteArray eleven = bytes({11, 0, 0, 0}) + QByteArray(11, 'x');
    ByteSource tooBig{eleven};
    try {
        MySQLWire::readMessage(std::ref(tooBig), sequence, 10);
        FAIL() << "an 11-byte message passed a limit of 10";
    } catch (const PGError& e) {
        EXPECT_EQ(e.kind, PGError::Kind::connectionLost);
        EXPECT_EQ(e.message, "The server sent a message larger than 10 bytes");
    }
    // Only the 4 header bytes may be gone: the announced length is judged before any payload is
    // fetched.
    EXPECT_EQ(tooBig.at, 4) << "the payload was read before the check";
    // Joined packets count together: a full packet of 16 MiB - 1 then more, past 20 MiB.
    QByteArray header = bytes({0xFF, 0xFF, 0xFF, 0});
    // Each packet alone is within 20 MiB (20,971,520 bytes). The second header announces 0x50FFFF
    // = 5,308,415 bytes, which brings the total to 22,085,630.
    ByteSource joined{header + QByteArray(MySQLWire::maxPacketLength, 'y') +
                      bytes({0xFF, 0xFF, 0x50, 1})};
    EXPECT_THROW(MySQLWire::readMessage(std::ref(joined), sequence, 20 << 20), PGError);
}

TEST(MySQLPacketIntegers, LengthEncodedForms) {
    // Values up to 250 are their own single byte. Above that a lead byte gives the width: 0xFC for
    // two bytes, 0xFD for three, 0xFE for eight. 0xFB stands for NULL, which is why 251 can't be
    // sent as one byte.
    struct Row {
        const char* name;
        uint64_t value;
        QByteArray wire;
    } rows[] = {
        {"250 is one byte", 250, bytes({0xFA})},
        {"251 needs 0xFC", 251, bytes({0xFC, 0xFB, 0x00})},
        {"65535", 65535, bytes({0xFC, 0xFF, 0xFF})},
        {"65536", 65536, bytes({0xFD, 0x00, 0x00, 0x01})},
        {"16 MiB - 1", 0xFFFFFF, bytes({0xFD, 0xFF, 0xFF, 0xFF})},
        {"16 MiB", 0x1000000, bytes({0xFE, 0, 0, 0, 1, 0, 0, 0, 0})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray out;
        MySQLWire::appendLenencInt(out, row.value);
        EXPECT_EQ(out, row.wire);
        MySQLPacketReader reader(out);
        EXPECT_EQ(reader.readLenencInt(), row.value);
        EXPECT_TRUE(reader.atEnd());
    }
    const QByteArray twoBytes = bytes({0xFC, 0x01, 0x02});
    // Lowest byte first: 0x01 + 0x02 * 256 = 513.
    EXPECT_EQ(MySQLPacketReader(twoBytes).readLenencInt(), 513u);
    const QByteArray null = bytes({0xFB});
    EXPECT_EQ(MySQLPacketReader(null).readLenencInt(), std::nullopt);
    const QByteArray empty;
    MySQLPacketReader atEnd(empty);
    // Reading at the end gives 0, not NULL, and doesn't move the position.
    EXPECT_EQ(atEnd.readLenencInt(), 0u);
    EXPECT_EQ(atEnd.position(), 0);
    // Cut fields read as zeros, and the position still advances by the width.
    const QByteArray cut = bytes({0x01});
    MySQLPacketReader reader(cut);
    EXPECT_EQ(reader.readInt(4), 1u);
    // The position is now past the one byte there is, so readRest has to cope with a start beyond
    // the end.
    EXPECT_EQ(reader.position(), 4);
    EXPECT_EQ(reader.readRest(), QByteArray());
    QByteArray wide;
    // The value has only eight bytes, so the last two must be written as zeros without shifting:
    // moving a 64-bit value by 64 bits or more is undefined in C++.
    MySQLWire::appendInt(wide, 0x0102030405060708ull, 10);
    EXPECT_EQ(wide, bytes({8, 7, 6, 5, 4, 3, 2, 1, 0, 0}));
}

TEST(MySQLPacketErrors, ServerErrorsBecomePGErrors) {
    const QString statement = QStringLiteral("SELECT * FORM t");
    // Builds an ERR packet: the 0xFF marker, then the code with its low byte first, so 1064
    // (0x0428) becomes 28 04.
    auto err = [](int code, const QByteArray& rest) {
        return bytes({0xFF, code & 0xFF, code >> 8}) + rest;
    };
    const QByteArray syntax =
        err(1064, "#42000You have an error in your SQL syntax; check the manual near 'FORM t' at "
                  "line 1");
    const PGError e =
        MySQLErrors::serverError(syntax, statement, PGError::Kind::server, /*isMariaDB*/ false);
    EXPECT_EQ(e.kind, PGError::Kind::server);
    EXPECT_EQ(e.sqlState, "42000");
    EXPECT_EQ(e.severity, "ERROR");
    EXPECT_EQ(e.detail, "MySQL error 1064");
    // Positions count from 1: "SELECT * " takes 9 characters, so "FORM" starts at 10.
    EXPECT_EQ(e.position, 10);
    EXPECT_TRUE(e.message.startsWith("You have an error"));
    EXPECT_EQ(MySQLErrors::serverError(syntax, statement, PGError::Kind::server, true).detail,
              "MariaDB error 1064");

    // With no "#" after the code there is no SQL state, and the whole rest is the message. The
    // kind is the one the caller passed.
    const PGError bare = MySQLErrors::serverError(err(1045, "Access denied"), QString(),
                                                  PGError::Kind::connectionFailed, false);
    EXPECT_EQ(bare.kind, PGError::Kind::connectionFailed);
    EXPECT_FALSE(bare.sqlState);
    EXPECT_EQ(bare.message, "Access denied");

    // The caller passes the server kind, but an interrupted query is reported as cancelled, with
    // its own short text in place of the server's.
    const PGError killed =
        MySQLErrors::serverError(err(1317, "#70100Query execution was interrupted"), statement,
                                 PGError::Kind::server, false);
    EXPECT_EQ(killed, PGError(PGError::Kind::cancelled, QStringLiteral("Cancelled")));
}

TEST(MySQLPacketErrors, ErrorPositions) {
    struct Row {
        const char* name;
        QString message;
        QString statement;
        // Counted from 1 in whole characters, not UTF-16 units: the emoji row gives 12, where
        // units would give 13. An empty snippet points at the last character, but never below 1.
        std::optional<int64_t> position;
    } rows[] = {
        {"snippet", "syntax near 'FORM t' at line 1", "SELECT * FORM t", 10},
        {"empty snippet is the end", "syntax near '' at line 1", "SELECT * FORM t", 15},
        {"empty snippet, empty statement", "syntax near '' at line 1", "", 1},
        {"third line only", "near 'x' at line 3", "x\nselect\nselect x", 17},
        {"no near", "Unknown column 'x'", "select x", std::nullopt},
        {"snippet not in statement", "near 'zzz' at line 1", "select 1", std::nullopt},
        {"snippet cut at 30 scalars", "near '" + QString(40, QLatin1Char('a')) + "' at line 1",
         "select " + QString(30, QLatin1Char('a')), 8},
        {"unicode counts scalars", "near 'FORM t' at line 1",
         QString::fromUtf8("SELECT '\xF0\x9F\x98\x80' FORM t"), 12},
        {"line past the text", "near 'b' at line 9", "a\nb", 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MySQLErrors::errorPosition(row.message, row.statement), row.position);
    }
}

TEST(MySQLPacketRows, TextRowsDecodeByColumnKind) {
    const QList<MySQLColumn> columns = {
        columnOf(253, 45), // utf8mb4 VARCHAR
        columnOf(16, 63),  // BIT
        columnOf(253, 63), // VARBINARY
        columnOf(3, 63),   // INT
    };
    // BIT arrives as raw bytes and is shown as a decimal number, VARBINARY as \x and hex digits,
    // and INT already as digits. A cell the row doesn't reach is treated as empty, not as NULL,
    // hence "0" for BIT and a bare "\x" for VARBINARY. A length of 9 with two bytes left gives
    // those two.
    struct Row {
        const char* name;
        QByteArray payload;
        QList<std::optional<QString>> cells;
    } rows[] = {
        {"values",
         bytes({2, 'h', 'i', 1, 0x01, 2, 0xDE, 0xAD, 2, '4', '2'}),
         {"hi", "1", "\\xdead", "42"}},
        {"NULL",
         bytes({0xFB, 0xFB, 0xFB, 0xFB}),
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {"row ends early", bytes({1, 'x'}), {"x", "0", "\\x", ""}},
        {"invalid UTF-8 replaced",
         bytes({2, 0xFF, 0xFE, 0, 0, 0}),
         {QString(2, QChar(0xFFFD)), "0", "\\x", ""}},
        {"length past the end is cut", bytes({9, 'a', 'b'}), {"ab", "0", "\\x", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MySQLTextRows::decode(row.payload, columns), row.cells);
        // The builder path gives the same texts.
        QList<PGColumn> pg(columns.size(), PGColumn(QStringLiteral("c")));
        // The form of each column is settled once, before any row is added, so appendTo needs no
        // column definitions.
        QList<MySQLTextRows::CellForm> forms;
        for (const MySQLColumn& c : columns) {
            forms.append(MySQLTextRows::cellForm(c));
        }
        PGResultBuilder builder(pg);
        MySQLTextRows::appendTo(builder, 0, row.payload, forms);
        const PGResultRef result = builder.finish();
        ASSERT_EQ(result->rowCount(), 1);
        for (int c = 0; c < int(columns.size()); ++c) {
            // A NULL has to come back from the builder as nullopt, not as an empty text.
            EXPECT_EQ(result->value(0, c), row.cells[c]) << "column " << c;
        }
    }
}

TEST(MySQLPacketRows, ABitFieldOfEightBytesIsOneNumber) {
    const QList<MySQLColumn> columns = {columnOf(16, 63)};
    // All 64 bits set is 2^64 - 1; read as a signed number it would be -1.
    EXPECT_EQ(
        MySQLTextRows::decode(bytes({8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), columns),
        QList<std::optional<QString>>{"18446744073709551615"});
}

TEST(MySQLColumnParse, DefinitionsAndShortMessages) {
    QByteArray def;
    // Wire order: catalog, schema, table alias, real table, column alias, real column.
    for (const char* s : {"def", "app", "u", "users", "Name", "name"}) {
        MySQLWire::appendLenencString(def, QString::fromLatin1(s));
    }
    // 0x0C announces the 12 bytes that follow: charset (2), length (4), type (1), flags (2),
    // decimals (1) and filler (2).
    def += bytes({0x0C, 45, 0, 0x10, 0, 0, 0, 253, 0x20, 0x00, 2, 0, 0});
    const MySQLColumn c = MySQLColumn::parse(def);
    EXPECT_EQ(c.schema, "app");
    EXPECT_EQ(c.table, "u");
    EXPECT_EQ(c.originalTable, "users");
    EXPECT_EQ(c.name, "Name");
    EXPECT_EQ(c.originalName, "name");
    EXPECT_EQ(c.characterSet, 45);
    EXPECT_EQ(c.length, 16u);
    EXPECT_EQ(c.type, 253);
    EXPECT_TRUE(c.isUnsigned());
    EXPECT_EQ(c.decimals, 2);
    // The schema is NULL and reads as empty. The table name claims 40 bytes but has one, so it is
    // "x", and every field after it keeps its default.
    const MySQLColumn cut = MySQLColumn::parse(bytes({3, 'd', 'e', 'f', 0xFB, 40, 'x'}));
    EXPECT_EQ(cut.schema, "");
    EXPECT_EQ(cut.table, "x");
    EXPECT_EQ(cut.type, 0);
}

TEST(MySQLOKPacket, FieldsAndNulls) {
    const MySQLOK ok =
        MySQLOK::parse(bytes({0x00, 0xFC, 0x01, 0x02, 0xFB, 0x03, 0x00, 0x02, 0x00}));
    // The row count is 0xFC 01 02 = 513, and the NULL in the insert id's place reads as 0. Status
    // 3 and 2 warnings follow, two bytes each.
    EXPECT_EQ(ok, (MySQLOK{513, 0, 3, 2}));
}

// With session tracking agreed, an OK packet says what the statement changed of the session;
// every length is read inside the packet. The entries as MariaDB 10.11 sends them.
TEST(MySQLOKPacket, SessionStateChanges) {
    // Puts a length in front of the bytes. It is nested below because an entry has a length of its
    // own around strings that carry theirs.
    const auto lenenc = [](const QByteArray& b) {
        QByteArray out;
        MySQLWire::appendLenencBytes(out, b);
        return out;
    };
    QByteArray state;
    state += '\x01' + lenenc(lenenc("information_schema"));
    // The first byte of an entry is its kind: 0 a variable, 1 the schema, 2 a state change, 4 the
    // transaction characteristics. It is written as a char because a string literal holding only a
    // NUL would add nothing.
    state += '\x00' + lenenc(lenenc("tx_read_only") + lenenc("OFF"));
    state += '\x04' + lenenc(lenenc("START TRANSACTION READ WRITE;"));
    state += '\x02' + lenenc(lenenc("1"));
    state += '\x05' + lenenc(lenenc("T_______")); // the state tracker: not read
    const QByteArray ok =
        bytes({0x00, 0x00, 0x00, 0x03, 0x40, 0x00, 0x00}) + lenenc("") + lenenc(state);
    const MySQLOK parsed = MySQLOK::parse(ok, true);
    // The status bytes 03 40 read as 0x4003; 0x4000 in it announces the block of session changes.
    EXPECT_EQ(parsed.status, 0x4003);
    EXPECT_EQ(parsed.changes,
              (MySQLSessionChanges{{{"tx_read_only", "OFF"}},
                                   QStringLiteral("information_schema"),
                                   true,
                                   QStringLiteral("START TRANSACTION READ WRITE;")}));
    // Without the capability the info runs to the end, and nothing is read as a change.
    EXPECT_TRUE(MySQLOK::parse(ok, false).changes.isEmpty());
    // Without the status flag there is no state block.
    QByteArray unflagged = ok;
    // Byte 4 is the high half of the status, after the header, row count, insert id and low half.
    // Clearing it leaves 0x0003, without the 0x4000 flag.
    unflagged[4] = 0x00;
    EXPECT_TRUE(MySQLOK::parse(unflagged, true).changes.isEmpty());
    // Cut anywhere, or claiming more than it holds, a packet gives what it holds.
    for (qsizetype n = 1; n < ok.size(); ++n) {
        (void)MySQLOK::parse(ok.left(n), true);
    }
    // The block claims 0xFFFFFF bytes and its schema entry 0xFFFF, far more than is there. Both
    // are cut to what remains, which still holds the length 3 and "abc".
    const QByteArray claims = bytes({0x00, 0x00, 0x00, 0x02, 0x40, 0x00, 0x00, 0x00, 0xFD, 0xFF,
                                     0xFF, 0xFF, 0x01, 0xFC, 0xFF, 0xFF, 0x03, 'a',  'b',  'c'});
    EXPECT_EQ(MySQLOK::parse(claims, true).changes.schema, QStringLiteral("abc"));

    // Later reports replace earlier ones; a variable is kept once.
    MySQLSessionChanges gathered = parsed.changes;
    // The variable name matches in any case, so the value is replaced and the lower-case spelling
    // stays. A schema of nullopt leaves the earlier one in place, while an empty characteristics
    // text replaces the old one.
    gathered.merge({{{"TX_READ_ONLY", "ON"}}, std::nullopt, false, QString()});
    EXPECT_EQ(gathered.variables, (QList<std::pair<QString, QString>>{{"tx_read_only", "ON"}}));
    EXPECT_EQ(gathered.schema, QStringLiteral("information_schema"));
    EXPECT_EQ(gathered.characteristics, QString());
}
