/*
 * Turns raw value bytes into text and works out which character encoding a collation implies.
 * readPartialValue gathers a chunked value from the input, while variantText reads the small
 * header in front of a variant's value and passes the rest to TDSType::text. encoding picks a code
 * page from the sort ID or the locale and confirms it with knowsCodePage; decodeCodePage then
 * converts bytes in such a page. Those last two share converters cached per thread, and the
 * remaining functions keep no state between calls.
 */
#include "MSSQLClient/MSSQLTypes.h"

#include "ClientCore/PGError.h"
#include "MSSQLClient/TDSInput.h"
#include "MSSQLClient/TDSType.h"

#include <unicode/ucnv.h>

#include <array>
#include <map>
#include <mutex>

namespace velto::MSSQLTypes {

QString utf16Text(const QByteArray& bytes) {
    const qsizetype units = bytes.size() / 2;
    QString out;
    out.reserve(units);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    for (qsizetype i = 0; i < units; ++i) {
        const char16_t unit = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
        const QChar c(unit);
        // A high surrogate is kept only when a low one directly follows. Otherwise it becomes the
        // replacement character below and the following unit is judged on its own turn. The i + 1
        // test keeps the look-ahead inside the buffer.
        if (c.isHighSurrogate() && i + 1 < units) {
            const char16_t next = char16_t(data[2 * i + 2] | (data[2 * i + 3] << 8));
            if (QChar(next).isLowSurrogate()) {
                out.append(c);
                out.append(QChar(next));
                ++i;
                continue;
            }
        }
        out.append(c.isSurrogate() ? QChar(QChar::ReplacementCharacter) : c);
    }
    return out;
}

uint64_t littleEndian(const QByteArray& bytes) {
    uint64_t value = 0;
    const qsizetype n = std::min<qsizetype>(bytes.size(), 8);
    // Runs from the most significant byte down, so the bytes 34 12 give 0x1234. With empty input n
    // - 1 is -1 and the loop is skipped, which is why the index must be signed.
    for (qsizetype i = n - 1; i >= 0; --i) {
        value = (value << 8) | uint8_t(bytes[i]);
    }
    return value;
}

namespace {

QString padded(int64_t value, int width) {
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

constexpr std::array<uint64_t, 8> powersOfTen{1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

uint64_t ticksPerSecond(int scale) {
    return powersOfTen[std::clamp(scale, 0, 7)];
}

// Division rounded towards minus infinity, for a positive b. C++ truncates towards zero, which
// would leave dateText a negative day within the era: -1 / 146097 is 0, while here it is -1 and
// the day of the era becomes 146096.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

} // namespace

QString dateText(int64_t day) {
    // Days shifted so that years start on 1 March, then 400-year eras.
    const int64_t z = day + 306;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    // Leap days are taken out before dividing by 365, which gives a year of 0 to 399. The last
    // term matters on the era's final day: 146096 - 100 + 4 - 1 = 145999 gives 399, where 146000
    // would give 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t year = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, so the leap day falls at the end of the year and month starts
    // follow (153 * mp + 2) / 5: 0, 31, 61 and so on. Day 0 has doy 306, hence mp 10 and d 1,
    // which is 1 January.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year; day 0 moves from year 0 to year 1 here.
    if (m <= 2) {
        ++year;
    }
    return padded(year, 4) + QLatin1Char('-') + padded(m, 2) + QLatin1Char('-') + padded(d, 2);
}

// With scale 3, 45296789 ticks split into 45296 seconds and a fraction of 789, giving
// 12:34:56.789. The fraction is padded to the scale's width, since 7 ticks must read .007 and not
// .7.
QString timeText(uint64_t ticks, int scale) {
    const uint64_t d = ticksPerSecond(scale);
    const uint64_t seconds = ticks / d;
    const uint64_t fraction = ticks % d;
    QString out = padded(int64_t(seconds / 3600), 2) + QLatin1Char(':') +
                  padded(int64_t(seconds / 60 % 60), 2) + QLatin1Char(':') +
                  padded(int64_t(seconds % 60), 2);
    if (scale > 0) {
        out += QLatin1Char('.') + padded(int64_t(fraction), scale);
    }
    return out;
}

QString decimalText(unsigned __int128 magnitude, bool negative, int scale) {
    std::string digits;
    unsigned __int128 rest = magnitude;
    // The body runs at least once, so a zero magnitude still yields the digit 0.
    do {
        digits.insert(digits.begin(), char('0' + int(rest % 10)));
        rest /= 10;
    } while (rest != 0);
    if (scale > 0) {
        // Pads so that one digit is left before the point: magnitude 5 at scale 3 becomes 0005 and
        // then 0.005.
        if (digits.size() < size_t(scale) + 1) {
            digits.insert(0, size_t(scale) + 1 - digits.size(), '0');
        }
        digits.insert(digits.size() - size_t(scale), 1, '.');
    }
    // Zero drops its sign, so a negative zero reads the same as a positive one.
    if (negative && magnitude != 0) {
        digits.insert(digits.begin(), '-');
    }
    return QString::fromLatin1(digits.data(), qsizetype(digits.size()));
}

QString hexText(const QByteArray& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    QString out;
    out.reserve(2 + 2 * bytes.size());
    out += QLatin1String("\\x");
    for (char c : bytes) {
        // The cast to unsigned comes before the shift because char may be signed, and a negative
        // value would index outside the digit table.
        out += QLatin1Char(digits[uint8_t(c) >> 4]);
        out += QLatin1Char(digits[uint8_t(c) & 0xF]);
    }
    return out;
}

QString guidText(const QByteArray& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    // The first three groups are stored little-endian and the last eight bytes in reading order,
    // so leading bytes 00 01 02 03 print as 03020100. The input must hold at least 16 bytes.
    static constexpr std::array<int, 16> order{3, 2, 1,  0,  5,  4,  7,  6,
                                               8, 9, 10, 11, 12, 13, 14, 15};
    QString out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        const uint8_t b = uint8_t(bytes[order[i]]);
        out += QLatin1Char(digits[b >> 4]);
        out += QLatin1Char(digits[b & 0xF]);
        if (i == 3 || i == 5 || i == 7 || i == 9) {
            out += QLatin1Char('-');
        }
    }
    return out;
}

// Layout: one type byte, one property count, that many property bytes, then the value up to the
// end. The properties are copied into a TDSType so that its ordinary text conversion can read the
// value.
std::optional<QString> variantText(const QByteArray& bytes) {
    if (bytes.size() < 2) {
        return std::nullopt;
    }
    const uint8_t base = uint8_t(bytes[0]);
    const qsizetype propertyCount = uint8_t(bytes[1]);
    if (bytes.size() < propertyCount + 2) {
        return std::nullopt;
    }
    if (base == 0x62) {
        // A sql_variant never holds another; refusing the first one keeps the reader flat.
        throw PGError(PGError::Kind::connectionLost,
                      QStringLiteral("The server sent a sql_variant inside a sql_variant, which "
                                     "isn’t a valid value, so the connection was closed."));
    }
    const QByteArray properties = bytes.mid(2, propertyCount);
    TDSType type;
    type.id = base;
    switch (base) {
    case 0x29:
    case 0x2A:
    case 0x2B:
        type.scale = propertyCount > 0 ? uint8_t(properties[0]) : 0;
        break;
    case 0x6A:
    case 0x6C:
        type.precision = propertyCount > 0 ? uint8_t(properties[0]) : 0;
        type.scale = propertyCount > 1 ? uint8_t(properties[1]) : 0;
        break;
    case 0xA7:
    case 0xAF:
        // Character types carry their collation in the first five property bytes. With fewer, the
        // empty array makes encoding fall back to 1252.
        type.encoding = encoding(propertyCount >= 5 ? properties.left(5) : QByteArray());
        break;
    default:
        break;
    }
    return type.text(bytes.mid(2 + propertyCount));
}

int codePageForSortID(int sortID) {
    auto in = [sortID](int low, int high) { return sortID >= low && sortID <= high; };
    if (in(30, 34)) {
        return 437;
    }
    if (in(40, 44) || sortID == 49 || in(55, 61)) {
        return 850;
    }
    if (in(80, 96)) {
        return 1250;
    }
    if (in(104, 108)) {
        return 1251;
    }
    if (in(112, 114) || in(120, 124)) {
        return 1253;
    }
    if (in(128, 130)) {
        return 1254;
    }
    if (in(136, 138)) {
        return 1255;
    }
    if (in(144, 146)) {
        return 1256;
    }
    if (in(152, 160)) {
        return 1257;
    }
    return 1252;
}

int codePageForLCID(uint32_t value) {
    // Whole locale IDs come first because here the primary language alone would choose wrongly:
    // 3098 and 5146 both reduce to 26, yet need 1251 and 1250. The mask drops the collation bits
    // above the ID.
    switch (value & 0xFFFF) {
    case 1028:
    case 3076:
    case 5124:
        return 950;
    case 2052:
    case 4100:
        return 936;
    case 2074:
    case 5146:
        return 1250;
    case 2092:
    case 2115:
    case 3098:
    case 8218:
        return 1251;
    default:
        break;
    }
    // The low ten bits are the primary language, so regional variants share one case: 1049 & 0x3FF
    // is 25, which gives 1251.
    switch (value & 0x3FF) {
    case 1:
    case 32:
    case 41:
    case 128:
    case 140:
        return 1256;
    case 5:
    case 14:
    case 21:
    case 24:
    case 26:
    case 27:
    case 28:
    case 36:
    case 66:
        return 1250;
    case 8:
        return 1253;
    case 13:
        return 1255;
    case 17:
        return 932;
    case 18:
        return 949;
    case 25:
    case 34:
    case 35:
    case 47:
    case 63:
    case 64:
    case 68:
    case 109:
    case 133:
        return 1251;
    case 30:
        return 874;
    case 31:
    case 44:
    case 67:
        return 1254;
    case 37:
    case 38:
    case 39:
        return 1257;
    case 42:
        return 1258;
    default:
        return 1252;
    }
}

namespace {

// ICU's name for a Windows code page: "cp437", "windows-1252", ...
std::string icuName(int codePage) {
    if (codePage >= 1250 && codePage <= 1258) {
        return "windows-" + std::to_string(codePage);
    }
    return "cp" + std::to_string(codePage);
}

// One converter per code page and thread, opened on first use: a result decodes many
// values in the same few code pages. Converters keep state, so threads never share one.
struct Converters {
    std::map<int, UConverter*> open;
    ~Converters() {
        for (auto& [codePage, converter] : open) {
            if (converter) {
                ucnv_close(converter);
            }
        }
    }
};

// The thread's cache owns the returned converter, so callers must not close it or hand it to
// another thread. A failed open is cached as null too, so an unsupported code page isn't tried
// again for each value.
UConverter* converterFor(int codePage) {
    thread_local Converters converters;
    const auto it = converters.open.find(codePage);
    if (it != converters.open.end()) {
        return it->second;
    }
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(icuName(codePage).c_str(), &status);
    if (U_FAILURE(status)) {
        converter = nullptr;
    }
    converters.open.emplace(codePage, converter);
    return converter;
}

} // namespace

bool knowsCodePage(int codePage) {
    return converterFor(codePage) != nullptr;
}

QString decodeCodePage(const QByteArray& bytes, int codePage) {
    UConverter* converter = converterFor(codePage);
    if (!converter) {
        return QString::fromUtf8(bytes);
    }
    ucnv_resetToUnicode(converter);
    UErrorCode status = U_ZERO_ERROR;
    QString out(bytes.size() * 2 + 1, Qt::Uninitialized);
    const int32_t written =
        ucnv_toUChars(converter, reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                      bytes.constData(), int32_t(bytes.size()), &status);
    if (U_FAILURE(status)) {
        return QString::fromUtf8(bytes);
    }
    out.truncate(written);
    return out;
}

std::optional<int> encoding(const QByteArray& collation) {
    if (collation.size() != 5) {
        return 1252;
    }
    const uint32_t value = uint32_t(littleEndian(collation.left(4)));
    // This bit marks a UTF-8 collation, so it is tested before any code page is looked up.
    if (value & 0x04000000) {
        return std::nullopt;
    }
    const int sortID = uint8_t(collation[4]);
    // A nonzero sort ID takes precedence over the locale. Bytes 19 04 00 00 with sort ID 0 give
    // locale 1049 and so 1251; with sort ID 80 the same bytes give 1250.
    const int codePage = sortID != 0 ? codePageForSortID(sortID) : codePageForLCID(value);
    if (codePage == 1252 || !knowsCodePage(codePage)) {
        return 1252;
    }
    return codePage;
}

std::optional<QByteArray> readPartialValue(TDSInput& input) {
    const uint64_t total = input.readUInt64LE();
    if (total == 0xFFFFFFFFFFFFFFFFull) {
        return std::nullopt;
    }
    QByteArray out;
    // The all-ones total above means NULL and has no chunks after it; this one means the length is
    // unknown. Any other total serves merely as a capped reservation hint.
    if (total != 0xFFFFFFFFFFFFFFFEull) {
        out.reserve(qsizetype(std::min<uint64_t>(total, uint64_t(partialReserve))));
    }
    for (;;) {
        const uint32_t chunk = input.readUInt32LE();
        if (chunk == 0) {
            break;
        }
        // Checked before the chunk is read, so an oversized length costs no memory. Subtracting
        // from the limit avoids overflow, as the gathered size stays within it.
        if (qsizetype(chunk) > maximumPartialValue - out.size()) {
            TDSErrors::unreadable();
        }
        out.append(input.readBytes(qsizetype(chunk)));
    }
    return out;
}

} // namespace velto::MSSQLTypes
