// TYPE_INFO reading and value text, with value bytes laid out as the public protocol
// document [MS-TDS] 2.2.5.4 (data type definitions) and 2.2.5.5 (type-dependent data)
// describes them, and the renderings PostgreSQL gives the matching types.

#include "MSSQLClient/TDSType.h"
#include "MSSQLClient/MSSQLTypes.h"
#include "MSSQLClient/TDSBuffer.h"
#include "TDSTestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Parses a TYPE_INFO fixture and fails the test if bytes are left over, so a reader that takes too
// few bytes shows up here and not as a wrong value later.
TDSType typeOf(const char* typeInfo) {
    TDSBuffer input(hex(typeInfo));
    TDSType type = TDSType::read(input);
    EXPECT_EQ(input.remaining(), 0);
    return type;
}

// Reads the same value twice, once with readText and once with skipValue, and expects both to use
// up every byte. The two must agree on a value's length: if skipping stopped at another place than
// reading, whatever follows the value would be read from the wrong offset.
std::optional<QString> valueOf(const TDSType& type, const QByteArray& bytes) {
    TDSBuffer input(bytes);
    std::optional<QString> text = type.readText(input);
    EXPECT_EQ(input.remaining(), 0);
    TDSBuffer again(bytes);
    type.skipValue(again);
    EXPECT_EQ(again.remaining(), 0);
    return text;
}

// The first four bytes are the little-endian number 0x00D00409, whose low 20 bits, 0x00409, give
// 1033. The fifth byte, 0x34, is 52.
const char* latin1General = "0904d000 34"; // LCID 1033, sort id 52

} // namespace

// The expected OIDs and modifiers are PostgreSQL's. A length modifier is the length plus 4, so
// varchar(20) gives 24. nvarchar counts bytes on the wire: 0x0028 is 40 bytes, thus 20 characters
// and again 24. A numeric modifier is precision * 65536 + scale + 4: money as numeric(19,4) gives
// 1245184 + 4 + 4 = 1245192, and smallmoney as numeric(10,4) gives 655360 + 8 = 655368.
TEST(TDSType, ColumnTypesAndModifiers) {
    struct Row {
        const char* name;
        QByteArray typeInfo;
        uint32_t oid;
        // -1 means the type carries no modifier. The (max) types take this value as well, since
        // their length of 0xFFFF is a marker and not a limit.
        int32_t modifier;
        // How the length of a value is given on the wire. It depends on the declared size as well
        // as on the type id: varchar(20) has a two-byte count, while varchar(max) arrives in
        // chunks.
        TDSValueLength framing;
    } rows[] = {
        {"int", hex("38"), 23, -1, TDSValueLength::fixed},
        {"intn 8", hex("26 08"), 20, -1, TDSValueLength::byteCount},
        {"intn 1 (tinyint) is int2", hex("26 01"), 21, -1, TDSValueLength::byteCount},
        {"varchar(20)", hex("a7 1400") + hex(latin1General), 1043, 24, TDSValueLength::shortCount},
        {"varchar(max)", hex("a7 ffff") + hex(latin1General), 25, -1, TDSValueLength::partial},
        {"nvarchar(20)", hex("e7 2800") + hex(latin1General), 1043, 24, TDSValueLength::shortCount},
        {"nchar(5)", hex("ef 0a00") + hex(latin1General), 1042, 9, TDSValueLength::shortCount},
        {"decimal(10,2)", hex("6a 09 0a 02"), 1700, 10 * 65536 + 2 + 4, TDSValueLength::byteCount},
        {"money", hex("3c"), 1700, 1245192, TDSValueLength::fixed},
        {"smallmoney nullable", hex("6e 04"), 1700, 655368, TDSValueLength::byteCount},
        {"datetime nullable", hex("6f 08"), 1114, 3, TDSValueLength::byteCount},
        {"smalldatetime nullable", hex("6f 04"), 1114, 0, TDSValueLength::byteCount},
        {"datetime2(3)", hex("2a 03"), 1114, 3, TDSValueLength::byteCount},
        {"datetimeoffset(7)", hex("2b 07"), 1184, 7, TDSValueLength::byteCount},
        {"date", hex("28"), 1082, -1, TDSValueLength::byteCount},
        {"uniqueidentifier", hex("24 10"), 2950, -1, TDSValueLength::byteCount},
        {"float nullable 4", hex("6d 04"), 700, -1, TDSValueLength::byteCount},
        {"varbinary(8)", hex("a5 0800"), 17, 12, TDSValueLength::shortCount},
        {"xml without schema", hex("f1 00"), 142, -1, TDSValueLength::partial},
        {"json", hex("f4"), 114, -1, TDSValueLength::partial},
        {"sql_variant", hex("62 10270000"), 25, -1, TDSValueLength::longCount},
        {"ntext", hex("63 ffffff7f") + hex(latin1General), 25, -1, TDSValueLength::textPointer},
        {"CLR type", hex("f0 ffff 01 6400 00 00 0100 6100"), 17, -1, TDSValueLength::partial},
        {"null type", hex("1f"), 17, -1, TDSValueLength::fixed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TDSBuffer input(row.typeInfo);
        const TDSType type = TDSType::read(input);
        // The whole TYPE_INFO must be used up, collation and CLR names included, because the next
        // item of the stream starts right behind it.
        EXPECT_EQ(input.remaining(), 0);
        EXPECT_EQ(type.typeOID(), row.oid);
        EXPECT_EQ(type.typeModifier(), row.modifier);
        EXPECT_EQ(type.valueLength(), row.framing);
    }
}

// A type that isn't known has no known value length either, so the reader can't find where the
// next value begins and has to give up the connection.
TEST(TDSType, UnknownTypeIDsCloseTheConnection) {
    TDSBuffer input(hex("f5"));
    expectPGError([&] { TDSType::read(input); }, PGError::Kind::connectionLost,
                  QStringLiteral("The server sent a value of a type Velto doesn’t know (0xF5), so "
                                 "the connection was closed."));
    // An id below 0x10 is printed without a leading zero, as 0xB and not 0x0B.
    TDSBuffer small(hex("0b"));
    expectPGError([&] { TDSType::read(small); }, PGError::Kind::connectionLost,
                  QStringLiteral("The server sent a value of a type Velto doesn’t know (0xB), so "
                                 "the connection was closed."));
}

// Numeric rows, traced: decimal 05 00 05000000 is five bytes, sign 0 for negative and magnitude 5,
// which scale 2 turns into -0.05. The 38-digit row sets only bit 64, giving 18446744073709551616.
// Money sends its high half first: 0 and 0x00BC614E make 12345678 ten-thousandths, 1234.5678. In
// the sql_variant decimal, nine bytes hold the base type, a property count of 2, precision 5,
// scale 2, sign 1 and 0x3039 = 12345, hence 123.45.
TEST(TDSType, ValueTexts) {
    // Date and time rows, traced: a datetime tick is 1/300 s, so one tick prints as .003. A
    // smalldatetime counts minutes, and 0x059F = 1439 is 23:59. A datetimeoffset stores UTC and
    // then the offset in minutes: 0x8CA0 = 36000 s is 10:00, and 90 minutes more give 11:30+01:30.
    // With 60 s and an offset of 0xFEB6 = -330, the local time falls on the day before, at 18:31.
    struct Row {
        const char* name;
        // For character types the last five bytes are the collation, which picks the decoder. The
        // UTF-8 row has the flag 0x04000000 set beside LCID 1033. The rows with sort id 0 take the
        // code page from the LCID: 0x0419 is 1049 and 0x0804 is 2052.
        const char* typeInfo;
        // The value with its length prefix, in the framing its type asks for. Chunked values start
        // with an eight-byte total, where 0xFF in all eight bytes is NULL and 0xFE followed by
        // seven 0xFF means the total is unknown. Chunks follow until one of length zero.
        QByteArray value;
        // nullopt stands for SQL NULL and QString() for an empty text. The two don't compare
        // equal, so mixing up NULL and empty fails the row.
        std::optional<QString> text;
    } rows[] = {
        {"tinyint is unsigned", "30", hex("ff"), QStringLiteral("255")},
        {"smallint is signed", "34", hex("ffff"), QStringLiteral("-1")},
        {"bigint", "7f", hex("feffffffffffffff"), QStringLiteral("-2")},
        {"intn NULL", "26 04", hex("00"), std::nullopt},
        {"intn 4", "26 04", hex("04 2a000000"), QStringLiteral("42")},
        {"bit 0", "32", hex("00"), QStringLiteral("f")},
        {"bit non-zero", "32", hex("07"), QStringLiteral("t")},
        {"real 1.0", "3b", hex("0000803f"), QStringLiteral("1")},
        {"float 0.1", "3e", hex("9a9999999999b93f"), QStringLiteral("0.1")},
        {"float 2.5", "6d 08", hex("08 0000000000000440"), QStringLiteral("2.5")},
        {"decimal(10,2) negative 5", "6a 05 0a 02", hex("05 00 05000000"), QStringLiteral("-0.05")},
        {"decimal negative zero", "6a 05 0a 02", hex("05 00 00000000"), QStringLiteral("0.00")},
        {"decimal(38,0) beyond 64 bits", "6a 11 26 00",
         hex("11 01 0000000000000000 0100000000000000"), QStringLiteral("18446744073709551616")},
        {"money 1234.5678", "3c", hex("00000000 4e61bc00"), QStringLiteral("1234.5678")},
        {"smallmoney -1", "7a", hex("ffffffff"), QStringLiteral("-0.0001")},
        {"money most negative", "3c", hex("00000080 00000000"),
         QStringLiteral("-922337203685477.5808")},
        {"date 0", "28", hex("03 000000"), QStringLiteral("0001-01-01")},
        {"date 9999-12-31", "28", hex("03 da b9 37"), QStringLiteral("9999-12-31")},
        {"date 2024-03-07", "28", hex("03 87 46 0b"), QStringLiteral("2024-03-07")},
        {"datetime days 0 ticks 1", "3d", hex("00000000 01000000"),
         QStringLiteral("1900-01-01 00:00:00.003")},
        {"datetime before 1900", "3d", hex("ffffffff 00000000"),
         QStringLiteral("1899-12-31 00:00:00.000")},
        {"smalldatetime 23:59", "6f 04", hex("04 0000 9f05"),
         QStringLiteral("1900-01-01 23:59:00")},
        {"time(7) one tick", "29 07", hex("05 0100000000"), QStringLiteral("00:00:00.0000001")},
        {"time(0)", "29 00", hex("03 0f0000"), QStringLiteral("00:00:15")},
        {"datetime2(3)", "2a 03", hex("07 e8030000 000000"),
         QStringLiteral("0001-01-01 00:00:01.000")},
        {"datetimeoffset +90", "2b 00", hex("08 a08c00 45 46 0b 5a00"),
         QStringLiteral("2024-01-01 11:30:00+01:30")},
        {"datetimeoffset earlier local day", "2b 00", hex("08 3c0000 45 46 0b b6fe"),
         QStringLiteral("2023-12-31 18:31:00-05:30")},
        {"uniqueidentifier byte order", "24 10", hex("10 00112233445566778899aabbccddeeff"),
         QStringLiteral("33221100-5544-7766-8899-AABBCCDDEEFF")},
        {"uniqueidentifier short is binary", "24 10", hex("02 dead"), QStringLiteral("\\xdead")},
        {"varbinary", "a5 0800", hex("0200 dead"), QStringLiteral("\\xdead")},
        {"empty varbinary", "a5 0800", hex("0000"), QStringLiteral("\\x")},
        {"varbinary NULL", "a5 0800", hex("ffff"), std::nullopt},
        {"empty varchar is not NULL", "a7 1400 0904d000 34", hex("0000"), QString()},
        {"varchar cp1252", "a7 1400 0904d000 34", hex("0300 63 e9 80"),
         QStringLiteral("c\u00e9\u20ac")},
        {"varchar UTF-8 collation", "a7 1400 09040004 00", hex("0200 c3a9"),
         QStringLiteral("\u00e9")},
        {"varchar LCID 1049 is 1251", "a7 1400 19040000 00", hex("0100 c4"),
         QStringLiteral("\u0414")},
        {"varchar LCID 2052 is 936", "a7 1400 04080000 00", hex("0200 d6d0"),
         QStringLiteral("\u4e2d")},
        {"nvarchar odd byte ignored", "e7 2800 0904d000 34", hex("0300 6100 62"),
         QStringLiteral("a")},
        {"nvarchar lone surrogate", "e7 2800 0904d000 34", hex("0200 00d8"),
         QStringLiteral("\ufffd")},
        {"nvarchar(max) partial", "e7 ffff 0904d000 34",
         hex("feffffffffffffff 02000000 6100 02000000 6200 00000000"), QStringLiteral("ab")},
        {"varchar(max) empty", "a7 ffff 0904d000 34", hex("0000000000000000 00000000"), QString()},
        {"varchar(max) NULL", "a7 ffff 0904d000 34", hex("ffffffffffffffff"), std::nullopt},
        {"xml loses its byte-order mark", "f1 00",
         hex("0400000000000000 04000000 fffe3c00 00000000"), QStringLiteral("<")},
        {"xml keeps a first character", "f1 00", hex("0200000000000000 02000000 3c00 00000000"),
         QStringLiteral("<")},
        {"json is UTF-8", "f4", hex("0200000000000000 02000000 7b7d 00000000"),
         QStringLiteral("{}")},
        {"ntext with text pointer", "63 ffffff7f 0904d000 34",
         hex("10 00000000000000000000000000000000 0000000000000000 02000000 6100"),
         QStringLiteral("a")},
        {"ntext NULL", "63 ffffff7f 0904d000 34", hex("00"), std::nullopt},
        {"variant int", "62 10270000", hex("06000000 38 00 2a000000"), QStringLiteral("42")},
        {"variant varchar with collation", "62 10270000", hex("0a000000 a7 07 0904d000 34 0100 e9"),
         QStringLiteral("\u00e9")},
        {"variant decimal", "62 10270000", hex("09000000 6a 02 05 02 01 39300000"),
         QStringLiteral("123.45")},
        {"variant too short is NULL", "62 10270000", hex("01000000 38"), std::nullopt},
        {"variant unknown base is binary", "62 10270000", hex("03000000 99 00 ab"),
         QStringLiteral("\\xab")},
        {"null type reads nothing", "1f", QByteArray(), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TDSType type = typeOf(row.typeInfo);
        EXPECT_EQ(valueOf(type, row.value), row.text);
    }
}

// The refusal has to come at the first inner sql_variant, whatever the depth, so that the work and
// the stack used don't grow with what the server sends.
TEST(TDSType, AVariantInsideAVariantIsRefused) {
    // Each nesting used to recurse with a copy of the rest, so 16,000 levels crashed the app.
    auto nested = [](int levels) {
        // A level is two bytes, the base type 0x62 and a property count of 0. The levels carry no
        // length of their own. The innermost value is a six-byte int, so 16,000 levels make 32,006
        // bytes.
        QByteArray value = QByteArray("\x62\x00", 2).repeated(levels) + hex("38 00 2a000000");
        QByteArray out;
        // Writes the four-byte total in front, lowest byte first; the cast to char keeps the low
        // eight bits of the shifted size. For one level the total is 2 + 6 = 8, as in the
        // handwritten row.
        for (int shift = 0; shift < 32; shift += 8) {
            out.append(char(uint32_t(value.size()) >> shift));
        }
        return out + value;
    };
    struct Row {
        const char* name;
        QByteArray value;
    } rows[] = {
        {"one level", hex("08000000 62 00 38 00 2a000000")},
        {"16,000 levels", nested(16000)},
    };
    // Built before the thread starts; the thread then only reads from it.
    const TDSType type = typeOf("62 10270000");
    // On a 1 MB stack, so that a reader spending stack per level shows as a crash.
    std::unique_ptr<QThread> reader(QThread::create([&] {
        for (const Row& row : rows) {
            // The trace is set inside the thread because gtest keeps traces per thread; one set
            // outside wouldn't show up in failures reported here.
            SCOPED_TRACE(row.name);
            TDSBuffer input(row.value);
            expectPGError([&] { type.readText(input); }, PGError::Kind::connectionLost,
                          QStringLiteral("The server sent a sql_variant inside a sql_variant, "
                                         "which isn’t a valid value, so the connection was "
                                         "closed."));
        }
    }));
    // The size counts only when set before start().
    reader->setStackSize(1 << 20);
    reader->start();
    // The lambda holds references to rows and type, so the thread must end before they go out of
    // scope. Destroying a QThread that is still running would also abort the program.
    reader->wait();
}

// Covers the two numbers a server can inflate in a chunked value: the total in front, which is
// only a hint for reserving memory, and the length of a single chunk.
TEST(TDSType, PartialValuesReserveSmallAndRefuseTheAbsurd) {
    // A hostile total of 2^62 bytes must not be reserved; the value ends after one chunk.
    TDSBuffer input(hex("0000000000000040 01000000 61 00000000"));
    const std::optional<QByteArray> bytes = MSSQLTypes::readPartialValue(input);
    // An assertion, not an expectation, because the lines below dereference the optional.
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, QByteArray("a"));
    // The capacity shows what was reserved, which the content alone wouldn't reveal: it stays
    // within partialReserve although the announced total was 2^62.
    EXPECT_LE(bytes->capacity(), MSSQLTypes::partialReserve);

    // A chunk that would take the value past the cap is refused before it is read.
    TDSBuffer huge(hex("feffffffffffffff ffffff7f"));
    // The total is given as unknown here, so the refusal has to come from the chunk's own length,
    // 0x7FFFFFFF = 2147483647. No chunk bytes follow it in the buffer.
    expectPGError([&] { MSSQLTypes::readPartialValue(huge); }, PGError::Kind::connectionLost,
                  unreadableMessage());
}

// A column entry is a four-byte user type, two bytes of flags, TYPE_INFO and a name with a
// one-byte character count. The ntext entry has a table name between the last two, its parts
// counted in one byte and each part's characters in two. A reader that missed it would take the
// table name for the column name.
TEST(TDSType, ColumnEntries) {
    // user type, flags, ntext TYPE_INFO, table name (1 part "t"), column name "n".
    TDSBuffer ntext(hex("00000000 0100 63 ffffff7f 0904d000 34 01 0100 7400 01 6e00"));
    const TDSColumn column = TDSColumn::read(ntext);
    EXPECT_EQ(column.name, QStringLiteral("n"));
    EXPECT_EQ(column.type.id, 0x63);
    EXPECT_EQ(ntext.remaining(), 0);

    // A count of 0xFFFF means that no column list follows. The 0x38 behind it must stay unread,
    // hence one byte remaining.
    TDSBuffer none(hex("ffff 38"));
    EXPECT_TRUE(TDSColumn::readList(none).isEmpty());
    EXPECT_EQ(none.remaining(), 1);

    // Two entries back to back: the second is found only if the first was read to its exact end.
    // Its type, 26 08, is an eight-byte integer, OID 20.
    TDSBuffer two(hex("0200  00000000 0000 38 01 6100  00000000 0100 26 08 01 6200"));
    const QList<TDSColumn> columns = TDSColumn::readList(two);
    ASSERT_EQ(columns.size(), 2);
    EXPECT_EQ(columns[1].name, QStringLiteral("b"));
    EXPECT_EQ(columns[1].type.typeOID(), 20u);
}

// Calls the helpers directly, with edge cases that the wire fixtures above mostly don't reach.
TEST(MSSQLTypes, TextHelpers) {
    // With fewer digits than the scale, zeros are filled in: 5 at scale 4 becomes 0.0005.
    EXPECT_EQ(MSSQLTypes::decimalText(5, false, 4), QStringLiteral("0.0005"));
    EXPECT_EQ(MSSQLTypes::decimalText(12345, false, 2), QStringLiteral("123.45"));
    // Zero never gets a minus sign, even when the negative flag is set.
    EXPECT_EQ(MSSQLTypes::decimalText(0, true, 2), QStringLiteral("0.00"));
    // Days are counted from 0001-01-01 as day 0, so 1900-01-01, the base of datetime, is day
    // 693595.
    EXPECT_EQ(MSSQLTypes::dateText(693595), QStringLiteral("1900-01-01"));
    EXPECT_EQ(MSSQLTypes::dateText(3652058), QStringLiteral("9999-12-31"));
    // 90000 s are 25 hours. The helper doesn't wrap at midnight, so a caller that needs a day
    // change has to work it out before the call.
    EXPECT_EQ(MSSQLTypes::timeText(90000, 0), QStringLiteral("25:00:00"));
    // No bytes give zero and not an error.
    EXPECT_EQ(MSSQLTypes::littleEndian(QByteArray()), 0u);
    EXPECT_EQ(MSSQLTypes::codePageForSortID(52), 1252);
    EXPECT_EQ(MSSQLTypes::codePageForSortID(31), 437);
    EXPECT_EQ(MSSQLTypes::codePageForLCID(1049), 1251);
    EXPECT_EQ(MSSQLTypes::codePageForLCID(1041), 932);
    EXPECT_EQ(MSSQLTypes::encoding(hex("0904d000")), 1252); // not 5 bytes
    // The pages returned by the lookups above, 437, 932, 1251 and 1252, are in this list: a page
    // that a lookup can return but the decoder doesn't know would leave text unreadable.
    for (int codePage : {437, 850, 874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255,
                         1256, 1257, 1258}) {
        SCOPED_TRACE(codePage);
        EXPECT_TRUE(MSSQLTypes::knowsCodePage(codePage));
    }
}
