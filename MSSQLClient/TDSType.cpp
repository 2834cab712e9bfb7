/*
 * Decodes column descriptions and values from the token stream into text and PostgreSQL type
 * information. TDSType::read fills the fields that drive the later steps: valueLength derives the
 * framing from id and length, readText and skipValue use that framing to consume one value, and
 * text renders the bytes by the rule textRule gives. A value must be read with the type of its own
 * column, because wrong framing leaves the stream out of step for whatever follows.
 */
#include "MSSQLClient/TDSType.h"

#include "ClientCore/PGError.h"
#include "ClientCore/TypeOID.h"
#include "MSSQLClient/MSSQLTypes.h"
#include "MSSQLClient/TDSInput.h"

#include <bit>
#include <charconv>
#include <cstring>

namespace velto {

namespace {

// How the bytes of a value become text. Several type ids share one rule, and the helpers then tell
// the widths apart by the number of bytes.
enum class TextRule {
    none,
    binary,
    codePage,
    guid,
    integer,
    date,
    time,
    datetime2,
    datetimeoffset,
    boolean,
    decimal,
    datetime,
    floating,
    money,
    variant,
    utf16,
    xml,
    utf8
};

// Besides choosing the rendering, the result decides in TDSType::read which types keep a code
// page, so moving an id to or from codePage changes both.
TextRule textRule(uint8_t id) {
    switch (id) {
    case 0x1F:
        return TextRule::none;
    case 0x23:
    case 0x27:
    case 0x2F:
    case 0xA7:
    case 0xAF:
        return TextRule::codePage;
    case 0x24:
        return TextRule::guid;
    case 0x26:
    case 0x30:
    case 0x34:
    case 0x38:
    case 0x7F:
        return TextRule::integer;
    case 0x28:
        return TextRule::date;
    case 0x29:
        return TextRule::time;
    case 0x2A:
        return TextRule::datetime2;
    case 0x2B:
        return TextRule::datetimeoffset;
    case 0x32:
    case 0x68:
        return TextRule::boolean;
    case 0x37:
    case 0x3F:
    case 0x6A:
    case 0x6C:
        return TextRule::decimal;
    case 0x3A:
    case 0x3D:
    case 0x6F:
        return TextRule::datetime;
    case 0x3B:
    case 0x3E:
    case 0x6D:
        return TextRule::floating;
    case 0x3C:
    case 0x6E:
    case 0x7A:
        return TextRule::money;
    case 0x62:
        return TextRule::variant;
    case 0x63:
    case 0xE7:
    case 0xEF:
        return TextRule::utf16;
    case 0xF1:
        return TextRule::xml;
    case 0xF4:
        return TextRule::utf8;
    default:
        return TextRule::binary; // image, binaries, CLR types, unknown variant bases
    }
}

// Without knowing the type there is no telling how many bytes belong to it, so the rest of the
// stream cannot be read either. That is why the error is of the connectionLost kind.
[[noreturn]] void unknownType(uint8_t id) {
    throw PGError(PGError::Kind::connectionLost,
                  QStringLiteral("The server sent a value of a type Velto doesn’t know (0x%1), so "
                                 "the connection was closed.")
                      .arg(QString::number(id, 16).toUpper()));
}

// Reads the first width bytes as a signed number. Casting through the integer of that width
// extends the sign: FF FF with width 2 is 65535 as raw and comes out as -1. Widths other than 2
// and 4 are taken as 8.
int64_t signedLE(const QByteArray& bytes, int width) {
    const uint64_t raw = MSSQLTypes::littleEndian(bytes.left(width));
    switch (width) {
    case 2:
        return int16_t(uint16_t(raw));
    case 4:
        return int32_t(uint32_t(raw));
    default:
        return int64_t(raw);
    }
}

template <typename F>
QString shortest(F value) {
    // to_chars without a precision writes the fewest digits that read back as the same value, and
    // no terminating zero, so the length comes from result.ptr.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (text.endsWith(QLatin1String(".0"))) {
        text.chop(2);
    }
    return text;
}

// A single byte is unsigned, so FF gives 255, while the wider forms are signed.
QString integerText(const QByteArray& bytes) {
    switch (bytes.size()) {
    case 1:
        return QString::number(uint8_t(bytes[0]));
    case 2:
        return QString::number(signedLE(bytes, 2));
    case 4:
        return QString::number(signedLE(bytes, 4));
    default:
        return QString::number(signedLE(bytes, 8));
    }
}

QString floatText(const QByteArray& bytes) {
    if (bytes.size() == 4) {
        // bit_cast needs equal sizes, hence the narrowing to 32 bits. Staying with float lets a
        // stored 0.1 print as 0.1 rather than with the extra digits its double value would show.
        return shortest(std::bit_cast<float>(uint32_t(MSSQLTypes::littleEndian(bytes))));
    }
    return shortest(std::bit_cast<double>(MSSQLTypes::littleEndian(bytes)));
}

QString decimalValueText(const QByteArray& bytes, int scale) {
    if (bytes.isEmpty()) {
        return MSSQLTypes::decimalText(0, false, scale);
    }
    // The first byte is the sign, with 0 meaning negative. The magnitude follows, least
    // significant byte first, so the loop runs from the end: 01 39 30 00 00 gives 0x3039 = 12345,
    // which at scale 2 stands for 123.45.
    const bool negative = uint8_t(bytes[0]) == 0;
    const QByteArray magnitudeBytes = bytes.mid(1, 16);
    unsigned __int128 magnitude = 0;
    for (qsizetype i = magnitudeBytes.size() - 1; i >= 0; --i) {
        magnitude = (magnitude << 8) | uint8_t(magnitudeBytes[i]);
    }
    return MSSQLTypes::decimalText(magnitude, negative, scale);
}

QString moneyText(const QByteArray& bytes) {
    int64_t count;
    // The 8-byte form puts the high 32 bits first, with each half little-endian, so it cannot be
    // read as one 64-bit number. 00 00 00 00 10 27 00 00 gives a count of 10000, in units of a
    // ten-thousandth: 1.0000.
    if (bytes.size() == 8) {
        const uint64_t high = MSSQLTypes::littleEndian(bytes.left(4));
        const uint64_t low = MSSQLTypes::littleEndian(bytes.mid(4, 4));
        count = int64_t((high << 32) | low);
    } else {
        count = signedLE(bytes, 4);
    }
    // The magnitude of the most negative count is 2^63, done in unsigned arithmetic.
    const uint64_t magnitude = count < 0 ? uint64_t(0) - uint64_t(count) : uint64_t(count);
    return MSSQLTypes::decimalText(magnitude, count < 0, 4);
}

QString datetimeText(const QByteArray& bytes) {
    // The short form is an unsigned 2-byte day and a 2-byte minute of the day. 693595 is the
    // number of days from 0001-01-01 to 1900-01-01; adding it brings these days to the base that
    // the date and datetime2 values already use.
    if (bytes.size() == 4) {
        const uint64_t days = MSSQLTypes::littleEndian(bytes.left(2));
        const uint64_t minutes = MSSQLTypes::littleEndian(bytes.mid(2, 2));
        return MSSQLTypes::dateText(int64_t(days) + 693595) + QLatin1Char(' ') +
               MSSQLTypes::timeText(minutes * 60, 0);
    }
    // Days are signed here, since dates before 1900 are stored as negative counts.
    const int64_t days = signedLE(bytes.left(4), 4);
    const uint64_t ticks = MSSQLTypes::littleEndian(bytes.mid(4, 4));
    // Ticks are 1/300 second, and this rounds them to the nearest millisecond: 1, 2 and 3 ticks
    // give 3, 7 and 10.
    const uint64_t milliseconds = (ticks * 10 + 1) / 3;
    return MSSQLTypes::dateText(days + 693595) + QLatin1Char(' ') +
           MSSQLTypes::timeText(milliseconds, 3);
}

// The last three bytes are the day and all before them is the time, whose width varies with the
// scale and is therefore taken from the size.
QString datetime2Text(const QByteArray& bytes, int scale) {
    const qsizetype timeBytes = std::max<qsizetype>(0, bytes.size() - 3);
    const uint64_t ticks = MSSQLTypes::littleEndian(bytes.left(timeBytes));
    const int64_t day = int64_t(MSSQLTypes::littleEndian(bytes.mid(timeBytes)));
    return MSSQLTypes::dateText(day) + QLatin1Char(' ') + MSSQLTypes::timeText(ticks, scale);
}

// The layout is time, 3-byte day, then a signed 2-byte offset in minutes. Time and day are in UTC,
// so the offset is added before rendering the local date and time.
QString datetimeoffsetText(const QByteArray& bytes, int scale) {
    const qsizetype offsetAt = std::max<qsizetype>(0, bytes.size() - 2);
    const int64_t offset = int16_t(uint16_t(MSSQLTypes::littleEndian(bytes.mid(offsetAt))));
    const QByteArray rest = bytes.left(offsetAt);
    const qsizetype timeBytes = std::max<qsizetype>(0, rest.size() - 3);
    const int64_t ticks = int64_t(MSSQLTypes::littleEndian(rest.left(timeBytes)));
    const int64_t days = int64_t(MSSQLTypes::littleEndian(rest.mid(timeBytes)));
    static constexpr int64_t powers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    // Ticks per second at this scale, for example 1000 at scale 3. The cap keeps the index inside
    // the table.
    const int64_t d = powers[std::min<int>(scale, 7)];
    const int64_t perDay = d * 86400;
    // Working in ticks since day 0 lets the offset carry over midnight. At scale 0, day 10 at
    // 23:00 with offset +120 is 864000 + 82800 + 7200 = 954000, which is day 11 with 3600 left, or
    // 01:00.
    const int64_t local = days * perDay + ticks + offset * 60 * d;
    int64_t localDay = local / perDay;
    // Division rounds toward zero, so a negative value with a remainder must go one day lower to
    // keep the time of day from being negative. Day 0 at 00:30 with offset -60 gives -1800
    // seconds: day -1, 23:30.
    if (local % perDay != 0 && local < 0) {
        --localDay;
    }
    // The sign is printed separately, so hours and minutes must both come from the absolute value:
    // -330 becomes -05:30.
    const int64_t absolute = offset < 0 ? -offset : offset;
    return MSSQLTypes::dateText(localDay) + QLatin1Char(' ') +
           MSSQLTypes::timeText(uint64_t(local - localDay * perDay), scale) +
           QLatin1Char(offset < 0 ? '-' : '+') +
           QStringLiteral("%1:%2")
               .arg(absolute / 60, 2, 10, QLatin1Char('0'))
               .arg(absolute % 60, 2, 10, QLatin1Char('0'));
}

QString codePageText(const QByteArray& bytes, const std::optional<int>& encoding) {
    if (!encoding) {
        return QString::fromUtf8(bytes);
    }
    // Only bytes of 0x80 and above depend on the code page, so pure ASCII text skips that
    // decoding.
    bool ascii = true;
    for (char c : bytes) {
        if (uint8_t(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        return QString::fromUtf8(bytes);
    }
    return MSSQLTypes::decodeCodePage(bytes, *encoding);
}

// The dropped table name of a legacy text, ntext or image column.
void skipTableName(TDSInput& input) {
    // The name is a count followed by that many strings. It has to be consumed for the column name
    // after it to line up.
    const uint8_t parts = input.readByte();
    for (int i = 0; i < parts; ++i) {
        (void)input.readUSVarChar();
    }
}

} // namespace

TDSType TDSType::read(TDSInput& input) {
    TDSType type;
    type.id = input.readByte();
    switch (type.id) {
    case 0x24:
    case 0x25:
    case 0x26:
    case 0x27:
    case 0x2D:
    case 0x2F:
    case 0x68:
    case 0x6D:
    case 0x6E:
    case 0x6F:
        // The declared size, not that of a given value. For 0x26, 0x6D, 0x6E and 0x6F one id
        // covers several widths, and typeOID or typeModifier uses this to tell them apart.
        type.length = input.readByte();
        break;
    case 0x28:
        // Implied by the id and not sent. Each date value still carries its own count byte.
        type.length = 3;
        break;
    case 0x29:
    case 0x2A:
    case 0x2B:
        // No size is sent for these, only the scale; the width arrives with each value.
        type.scale = input.readByte();
        break;
    case 0x30:
    case 0x32:
        type.length = 1;
        break;
    case 0x34:
        type.length = 2;
        break;
    case 0x38:
    case 0x3A:
    case 0x3B:
    case 0x7A:
        type.length = 4;
        break;
    case 0x3C:
    case 0x3D:
    case 0x3E:
    case 0x7F:
        type.length = 8;
        break;
    case 0x37:
    case 0x3F:
    case 0x6A:
    case 0x6C:
        type.length = input.readByte();
        type.precision = input.readByte();
        type.scale = input.readByte();
        break;
    case 0xA5:
    case 0xAD:
        type.length = input.readUInt16LE();
        break;
    case 0xA7:
    case 0xAF:
    case 0xE7:
    case 0xEF:
        type.length = input.readUInt16LE();
        // The collation must be read even for the UTF-16 ids, whose encoding is dropped again
        // below.
        type.encoding = MSSQLTypes::encoding(input.readBytes(5));
        break;
    case 0x22:
    case 0x62:
        type.length = input.readUInt32LE();
        break;
    case 0x23:
    case 0x63:
        type.length = input.readUInt32LE();
        type.encoding = MSSQLTypes::encoding(input.readBytes(5));
        break;
    case 0xF0:
        type.length = input.readUInt16LE();
        (void)input.readBVarChar();
        (void)input.readBVarChar();
        (void)input.readBVarChar();
        (void)input.readUSVarChar();
        break;
    case 0xF1:
        // A nonzero byte says that the schema's names follow. They are read only to get past them.
        if (input.readByte() != 0) {
            (void)input.readBVarChar();
            (void)input.readBVarChar();
            (void)input.readUSVarChar();
        }
        break;
    case 0x1F:
    case 0xF4:
        break;
    default:
        unknownType(type.id);
    }
    // ntext's collation says nothing about its UTF-16 bytes.
    if (textRule(type.id) != TextRule::codePage) {
        type.encoding.reset();
    }
    return type;
}

// Ids not listed fall through to byteCount, so a type added to read must be checked here too, or
// its values are framed wrongly.
TDSValueLength TDSType::valueLength() const {
    switch (id) {
    case 0x1F:
    case 0x30:
    case 0x32:
    case 0x34:
    case 0x38:
    case 0x3A:
    case 0x3B:
    case 0x3C:
    case 0x3D:
    case 0x3E:
    case 0x7A:
    case 0x7F:
        return TDSValueLength::fixed;
    case 0x22:
    case 0x23:
    case 0x63:
        return TDSValueLength::textPointer;
    case 0x62:
        return TDSValueLength::longCount;
    case 0xA5:
    case 0xA7:
    case 0xAD:
    case 0xAF:
    case 0xE7:
    case 0xEF:
        // The same ids switch to chunked values when declared with the max length.
        return length == 0xFFFF ? TDSValueLength::partial : TDSValueLength::shortCount;
    case 0xF0:
    case 0xF1:
    case 0xF4:
        return TDSValueLength::partial;
    default:
        return TDSValueLength::byteCount;
    }
}

// What marks NULL depends on the framing: a zero count or pointer length in some, all bits set in
// others. With shortCount a count of 0 is therefore an empty value, not NULL.
std::optional<QString> TDSType::readText(TDSInput& input) const {
    switch (valueLength()) {
    case TDSValueLength::fixed:
        if (id == 0x1F) {
            return std::nullopt;
        }
        return text(input.readBytes(length));
    case TDSValueLength::byteCount: {
        const uint8_t count = input.readByte();
        if (count == 0) {
            return std::nullopt;
        }
        return text(input.readBytes(count));
    }
    case TDSValueLength::shortCount: {
        const uint16_t count = input.readUInt16LE();
        if (count == 0xFFFF) {
            return std::nullopt;
        }
        return text(input.readBytes(count));
    }
    case TDSValueLength::textPointer: {
        const uint8_t pointer = input.readByte();
        if (pointer == 0) {
            return std::nullopt;
        }
        // Steps over the text pointer itself and the 8-byte timestamp behind it.
        input.skipBytes(qsizetype(pointer) + 8);
        const uint32_t count = input.readUInt32LE();
        // Checked before reading, so that an absurd count fails at once instead of having that
        // much data collected in memory.
        if (qsizetype(count) > MSSQLTypes::maximumPartialValue) {
            TDSErrors::unreadable();
        }
        return text(input.readBytes(count));
    }
    case TDSValueLength::longCount: {
        const uint32_t count = input.readUInt32LE();
        if (count == 0) {
            return std::nullopt;
        }
        if (qsizetype(count) > MSSQLTypes::maximumPartialValue) {
            TDSErrors::unreadable();
        }
        return MSSQLTypes::variantText(input.readBytes(count));
    }
    case TDSValueLength::partial: {
        std::optional<QByteArray> bytes = MSSQLTypes::readPartialValue(input);
        if (!bytes) {
            return std::nullopt;
        }
        return text(*bytes);
    }
    }
    return std::nullopt;
}

// Must consume exactly the bytes readText would for the same type, NULL markers included, as the
// next value starts right after. Nothing is kept, so the size limit of readText has no part here.
void TDSType::skipValue(TDSInput& input) const {
    switch (valueLength()) {
    case TDSValueLength::fixed:
        input.skipBytes(length);
        return;
    case TDSValueLength::byteCount:
        input.skipBytes(input.readByte());
        return;
    case TDSValueLength::shortCount: {
        const uint16_t count = input.readUInt16LE();
        if (count != 0xFFFF) {
            input.skipBytes(count);
        }
        return;
    }
    case TDSValueLength::textPointer: {
        const uint8_t pointer = input.readByte();
        if (pointer != 0) {
            input.skipBytes(qsizetype(pointer) + 8);
            input.skipBytes(input.readUInt32LE());
        }
        return;
    }
    case TDSValueLength::longCount:
        input.skipBytes(input.readUInt32LE());
        return;
    case TDSValueLength::partial: {
        // All bits set means NULL, with no chunks after it. Any other total is ignored, because a
        // zero-length chunk ends the value: chunks of 3, 5 and 0 skip 8 data bytes.
        if (input.readUInt64LE() == 0xFFFFFFFFFFFFFFFFull) {
            return;
        }
        for (;;) {
            const uint32_t chunk = input.readUInt32LE();
            if (chunk == 0) {
                return;
            }
            input.skipBytes(chunk);
        }
    }
    }
}

// Takes a value already stripped of its count or chunk framing, with NULL handled by the caller.
QString TDSType::text(const QByteArray& bytes) const {
    switch (textRule(id)) {
    case TextRule::none:
    case TextRule::binary:
        return MSSQLTypes::hexText(bytes);
    case TextRule::boolean:
        return bytes.isEmpty() || bytes[0] != 0 ? QStringLiteral("t") : QStringLiteral("f");
    case TextRule::integer:
        return integerText(bytes);
    case TextRule::floating:
        return floatText(bytes);
    case TextRule::decimal:
        return decimalValueText(bytes, scale);
    case TextRule::money:
        return moneyText(bytes);
    case TextRule::date:
        return MSSQLTypes::dateText(int64_t(MSSQLTypes::littleEndian(bytes.left(3))));
    case TextRule::time:
        return MSSQLTypes::timeText(MSSQLTypes::littleEndian(bytes), scale);
    case TextRule::datetime2:
        return datetime2Text(bytes, scale);
    case TextRule::datetimeoffset:
        return datetimeoffsetText(bytes, scale);
    case TextRule::datetime:
        return datetimeText(bytes);
    case TextRule::guid:
        // A value that is not 16 bytes long cannot be a GUID and is shown as hex.
        return bytes.size() == 16 ? MSSQLTypes::guidText(bytes) : MSSQLTypes::hexText(bytes);
    case TextRule::codePage:
        return codePageText(bytes, encoding);
    case TextRule::utf16:
        return MSSQLTypes::utf16Text(bytes);
    case TextRule::xml: {
        QString text = MSSQLTypes::utf16Text(bytes);
        // A leading byte order mark belongs to the encoding and not to the document.
        if (text.startsWith(QChar(0xFEFF))) {
            text.remove(0, 1);
        }
        return text;
    }
    case TextRule::utf8:
        return QString::fromUtf8(bytes);
    case TextRule::variant:
        return MSSQLTypes::variantText(bytes).value_or(QString());
    }
    return MSSQLTypes::hexText(bytes);
}

// Picks the PostgreSQL type whose text form matches what text produces, using length where the id
// alone is ambiguous.
uint32_t TDSType::typeOID() const {
    switch (id) {
    case 0x23:
    case 0x62:
    case 0x63:
        return TypeOID::text;
    case 0x24:
        return TypeOID::uuid;
    case 0x26:
        // PostgreSQL has no 1-byte integer, so that width widens to int2, which holds 0 to 255.
        // The fixed 1-byte id 0x30 is treated alike.
        return length == 8 ? TypeOID::int8 : length == 4 ? TypeOID::int4 : TypeOID::int2;
    case 0x27:
        return TypeOID::varchar;
    case 0x28:
        return TypeOID::date;
    case 0x29:
        return TypeOID::time;
    case 0x2A:
    case 0x3A:
    case 0x3D:
    case 0x6F:
        return TypeOID::timestamp;
    case 0x2B:
        return TypeOID::timestamptz;
    case 0x2F:
    case 0xAF:
    case 0xEF:
        return TypeOID::bpchar;
    case 0x30:
    case 0x34:
        return TypeOID::int2;
    case 0x32:
    case 0x68:
        return TypeOID::boolean;
    case 0x37:
    case 0x3F:
    case 0x6A:
    case 0x6C:
    case 0x3C:
    case 0x6E:
    case 0x7A:
        return TypeOID::numeric;
    case 0x38:
        return TypeOID::int4;
    case 0x3B:
        return TypeOID::float4;
    case 0x3E:
        return TypeOID::float8;
    case 0x6D:
        return length == 4 ? TypeOID::float4 : TypeOID::float8;
    case 0x7F:
        return TypeOID::int8;
    case 0xA7:
    case 0xE7:
        return length == 0xFFFF ? TypeOID::text : TypeOID::varchar;
    case 0xF1:
        return TypeOID::xml;
    case 0xF4:
        return TypeOID::json;
    default:
        // The binary ids end here, in line with their hex rendering.
        return TypeOID::bytea;
    }
}

// Follows PostgreSQL's own encoding, where lengths are stored plus 4 and -1 means no modifier: a
// varchar of 50 gives 54.
int32_t TDSType::typeModifier() const {
    const bool max = length == 0xFFFF;
    switch (id) {
    case 0x25:
    case 0x27:
    case 0x2D:
    case 0x2F:
        return int32_t(length + 4);
    case 0xA5:
    case 0xA7:
    case 0xAD:
    case 0xAF:
        return max ? -1 : int32_t(length + 4);
    case 0xE7:
    case 0xEF:
        // The length is in bytes, two for each UTF-16 unit, so an nvarchar of 50 arrives as 100
        // and also gives 54.
        return max ? -1 : int32_t(length / 2 + 4);
    case 0x29:
    case 0x2A:
    case 0x2B:
        return scale;
    case 0x37:
    case 0x3F:
    case 0x6A:
    case 0x6C:
        // Precision goes in the upper 16 bits and scale plus 4 below: numeric(10,2) is 655360 + 2
        // + 4 = 655366.
        return int32_t(precision) * 65536 + scale + 4;
    case 0x3A:
        return 0;
    case 0x3D:
        return 3;
    case 0x3C:
        // By the same formula this is numeric(19,4), since 19 * 65536 + 4 + 4 = 1245192. The
        // 4-byte money form uses numeric(10,4), 655368.
        return 1245192;
    case 0x7A:
        return 655368;
    case 0x6E:
        return length == 4 ? 655368 : 1245192;
    case 0x6F:
        // Digits of the fraction of a second, matching datetimeText: none for the 4-byte form and
        // three for the 8-byte one.
        return length == 4 ? 0 : 3;
    default:
        return -1;
    }
}

TDSColumn TDSColumn::read(TDSInput& input) {
    input.skipBytes(6); // user type, flags
    TDSColumn column;
    column.type = TDSType::read(input);
    // These three legacy types carry a table name between the type and the column name.
    if (column.type.id == 0x22 || column.type.id == 0x23 || column.type.id == 0x63) {
        skipTableName(input);
    }
    column.name = input.readBVarChar();
    return column;
}

QList<TDSColumn> TDSColumn::readList(TDSInput& input) {
    const uint16_t count = input.readUInt16LE();
    QList<TDSColumn> columns;
    // Tested before reserving, since 0xFFFF is a marker and not a count of 65535 columns.
    if (count == 0 || count == 0xFFFF) {
        return columns;
    }
    columns.reserve(count);
    // Entries have no length of their own, so each one starts where the previous read stopped.
    for (uint16_t i = 0; i < count; ++i) {
        columns.append(TDSColumn::read(input));
    }
    return columns;
}

} // namespace velto
