/*
 * Turns numbers, dates and bytes into text, reads numbers back, quotes strings and classifies
 * Unicode characters for the writers of Extended JSON and shell text. The functions are
 * independent of each other and keep no state, apart from one C locale that is created on first
 * use and then reused. Number text does not depend on the process's locale in either direction.
 * The readers accept a text as a whole or return nullopt, while the formatters check nothing and
 * leave preconditions to their callers.
 */
#include "MongoClient/bson/BSONTextForms.h"

#include <unicode/uchar.h>

#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace velto::BSONTextForms {

// Requires a finite value, since "inf" and "nan" have no exponent to find. The shortest digits
// come from to_chars and only the decimal point is then moved: 1234.5 arrives as 1.2345e+03,
// giving digits 12345 and exponent 3, and leaves as 1234.5.
QString doubleText(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    // to_chars writes no terminating zero; the copy supplies the one atoi needs below.
    std::string scientific(buffer, result.ptr);
    // scientific is [-]d[.ddd]e(+|-)XX with the fewest digits that read back exactly.
    const size_t e = scientific.find('e');
    const int exponent = std::atoi(scientific.c_str() + e + 1);
    const bool negative = scientific[0] == '-';
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < e; ++i) {
        if (scientific[i] != '.') {
            digits.push_back(scientific[i]);
        }
    }
    // Very small and very large values keep the exponent form: 0.00001 gives 1e-05 and 1e16 gives
    // 1e+16.
    if (exponent < -4 || exponent >= 16) {
        return QString::fromLatin1(scientific.data(), qsizetype(scientific.size()));
    }
    std::string out = negative ? "-" : "";
    const int count = int(digits.size());
    if (exponent < 0) {
        out += "0.";
        // For 0.00012 the exponent is -4, so three zeros go between the point and the digits 12.
        out.append(size_t(-exponent - 1), '0');
        out += digits;
    } else if (exponent + 1 >= count) {
        // All digits lie before the point, so zeros fill the gap: 1500 has digits 15 and exponent
        // 3, gets two zeros and ends in ".0".
        out += digits;
        out.append(size_t(exponent + 1 - count), '0');
        out += ".0";
    } else {
        out.append(digits, 0, size_t(exponent + 1));
        out += '.';
        out.append(digits, size_t(exponent + 1));
    }
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

QString dateText(int64_t milliseconds) {
    // Floor division, so instants before 1970 land on the right day and second.
    int64_t days = milliseconds / 86'400'000;
    int64_t rest = milliseconds % 86'400'000;
    // For -1 the remainder is -1 on day 0; this makes it 86399999 on day -1, the last millisecond
    // of 1969.
    if (rest < 0) {
        rest += 86'400'000;
        --days;
    }
    // Days to civil date (Howard Hinnant's algorithm).
    const int64_t z = days + 719468;
    // Years are counted from 1 March, which puts the leap day last, in eras of 400 years or 146097
    // days. Day 0 gives z = 719468, era 4, yoe 369 and doy 306.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March, so 10 and 11 are January and February of the next calendar year, hence
    // the added 1 in `year`. For day 0, mp is 10, which gives 1970-01-01.
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const int64_t ms = rest % 1000;
    const int64_t second = rest / 1000 % 60;
    const int64_t minute = rest / 60'000 % 60;
    const int64_t hour = rest / 3'600'000;
    char buffer[64];
    if (year >= 0 && year <= 9999) {
        std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(year));
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(year));
    }
    char tail[48];
    std::snprintf(tail, sizeof tail, "-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                  static_cast<long long>(month), static_cast<long long>(day),
                  static_cast<long long>(hour), static_cast<long long>(minute),
                  static_cast<long long>(second), static_cast<long long>(ms));
    return QString::fromLatin1(buffer) + QString::fromLatin1(tail);
}

// Expects 16 bytes, giving lowercase hex in groups of 8, 4, 4, 4 and 12 digits.
QString uuidText(const QByteArray& bytes) {
    const QString hex = QString::fromLatin1(bytes.toHex());
    return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) +
           u'-' + hex.mid(20);
}

QString base64(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

std::optional<double> readDouble(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // strtod would skip leading space, and on empty text it would stop where it began, which the
    // end check below would take for success.
    if (utf8.isEmpty() || utf8.contains('\0') ||
        std::isspace(static_cast<unsigned char>(utf8[0]))) {
        return std::nullopt;
    }
    // A locale of our own: the process's LC_NUMERIC may use a decimal comma.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char* end = nullptr;
    const double value = strtod_l(utf8.constData(), &end, cLocale);
    // Trailing characters reject the text, so "1.5x" fails. A magnitude too large is not an error:
    // "1e999" reads as infinity.
    if (end != utf8.constData() + utf8.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<int64_t> readInt64(QStringView text) {
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }
    if (at == text.size()) {
        return std::nullopt;
    }
    // The negative side reaches one further, to 2^63, so that INT64_MIN can be read.
    const uint64_t limit = uint64_t(INT64_MAX) + (negative ? 1 : 0);
    uint64_t magnitude = 0;
    for (; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const unsigned digit = unsigned(c - u'0');
        // Tests before multiplying, so `magnitude` never passes `limit`: 9223372036854775808 is
        // refused at its last digit, but accepted after a minus sign.
        if (magnitude > (limit - digit) / 10) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + digit;
    }
    // Negating while still unsigned avoids the signed overflow that 2^63 would cause.
    return negative ? int64_t(0 - magnitude) : int64_t(magnitude);
}

QString quoteText(const QString& text, char16_t quote) {
    QString out;
    out.reserve(text.size() + 2);
    out += QChar(quote);
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u'\t') {
            out += QLatin1String("\\t");
        } else if (c == u'\n') {
            out += QLatin1String("\\n");
        } else if (c == u'\r') {
            // Only the quote in use is escaped, so "it's" keeps its apostrophe bare between double
            // quotes.
            out += QLatin1String("\\r");
        } else if (c == quote || c == u'\\') {
            out += u'\\';
            out += ch;
        } else if (c < 0x20) {
            out += QStringLiteral("\\u%1").arg(unsigned(c), 4, 16, QLatin1Char('0'));
        } else {
            out += ch;
        }
    }
    out += QChar(quote);
    return out;
}

bool isLetter(char32_t c) {
    return u_isUAlphabetic(UChar32(c));
}

// Wider than the digits 0 to 9: any character with a Unicode numeric type counts, ½ included.
bool isNumber(char32_t c) {
    return u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhitespace(char32_t c) {
    return u_isUWhiteSpace(UChar32(c));
}

// The Unicode property also covers the fullwidth forms of 0-9, A-F and a-f, so a match is not
// necessarily ASCII.
bool isHexDigit(char32_t c) {
    return u_hasBinaryProperty(UChar32(c), UCHAR_HEX_DIGIT);
}

} // namespace velto::BSONTextForms
