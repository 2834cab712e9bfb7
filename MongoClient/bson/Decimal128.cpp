/*
 * Converts between the packed 128-bit decimal and its text, using a 128-bit integer for the
 * coefficient. Both directions treat a value as sign, integer coefficient and power of ten, so
 * "1.50" is 150 with exponent -2 and keeps its trailing zero on the way back. Reading refuses a
 * text it cannot hold exactly, while writing has a result for every bit pattern.
 */
#include "MongoClient/bson/Decimal128.h"

#include "MongoClient/bson/BSONTextForms.h"

#include <QHash>

#include <algorithm>
#include <string>

namespace velto {

namespace {

using uint128 = unsigned __int128;

constexpr uint64_t kSignBit = 0x8000000000000000ull;
constexpr int kExponentBias = 6176;
// Less the bias this gives 6111 as the largest exponent; the smallest is -6176.
constexpr int kMaxBiasedExponent = 12287;

uint128 maxCoefficient() {
    // 10^34 - 1
    uint128 value = 1;
    for (int i = 0; i < 34; ++i)
        value *= 10;
    return value - 1;
}

std::string digitsOf(uint128 value) {
    // Without this case the loop would leave the string empty, and text() reads its first digit.
    if (value == 0)
        return "0";
    std::string digits;
    while (value) {
        digits.push_back(char('0' + int(value % 10)));
        value /= 10;
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

} // namespace

QString Decimal128::text() const {
    const bool negative = (high & kSignBit) != 0;
    const unsigned combination = unsigned(high >> 58) & 0x1F;
    if (combination == 0x1E)
        return negative ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    if (combination == 0x1F)
        return QStringLiteral("NaN");

    int biased;
    uint128 coefficient;
    // In the usual layout the 14 exponent bits start at bit 49 and the coefficient has 113 bits,
    // enough to exceed 34 digits; such a coefficient counts as zero. When the two bits below the
    // sign are both set, the exponent sits two bits lower and the implied coefficient is at least
    // 2^113, past the limit, so it is zero too.
    if (((high >> 61) & 3) != 3) {
        biased = int((high >> 49) & 0x3FFF);
        coefficient = (uint128(high & 0x1FFFFFFFFFFFFull) << 64) | low;
        if (coefficient > maxCoefficient())
            coefficient = 0;
    } else {
        biased = int((high >> 47) & 0x3FFF);
        coefficient = 0;
    }
    const int exponent = biased - kExponentBias;
    const std::string digits = digitsOf(coefficient);
    const int count = int(digits.size());
    // The exponent of the first digit in scientific form: 123 with exponent 2 has 3 + 2 - 1 = 4
    // and prints as "1.23E+4".
    const int adjusted = count + exponent - 1;

    std::string out;
    if (negative)
        out.push_back('-');
    if (exponent > 0 || adjusted < -6) {
        out.push_back(digits[0]);
        if (count > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('E');
        if (adjusted >= 0)
            out.push_back('+');
        out.append(std::to_string(adjusted));
    } else if (exponent == 0) {
        out.append(digits);
    } else {
        // 150 with exponent -2 splits after one digit into "1.50"; 5 with exponent -3 has too few
        // digits and is padded to "0.005".
        const int places = -exponent;
        if (places < count) {
            out.append(digits, 0, size_t(count - places));
            out.push_back('.');
            out.append(digits, size_t(count - places));
        } else {
            out.append("0.");
            out.append(size_t(places - count), '0');
            out.append(digits);
        }
    }
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

std::optional<Decimal128> Decimal128::fromText(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Horizontal white space only: spaces, tabs and the other Zs characters.
    auto horizontal = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    while (begin < end && horizontal(text[begin]))
        ++begin;
    while (end > begin && horizontal(text[end - 1]))
        --end;
    QString rest = text.mid(begin, end - begin);
    bool negative = false;
    if (!rest.isEmpty() && (rest[0] == u'-' || rest[0] == u'+')) {
        negative = rest[0] == u'-';
        rest.remove(0, 1);
    }
    const QString lower = rest.toLower();
    if (lower == u"nan")
        return Decimal128{0, 0x7C00000000000000ull};
    if (lower == u"inf" || lower == u"infinity")
        return Decimal128{0, 0x7800000000000000ull | (negative ? kSignBit : 0)};

    // From here on only ASCII can be valid.
    for (QChar c : rest) {
        if (c.unicode() >= 0x80)
            return std::nullopt;
    }
    std::string s = rest.toStdString();
    int64_t exponent = 0;
    const size_t e = s.find_first_of("eE");
    if (e != std::string::npos) {
        const auto value = BSONTextForms::readInt64(QString::fromLatin1(s.substr(e + 1)));
        if (!value)
            return std::nullopt;
        exponent = *value;
        s.resize(e);
    }
    const size_t point = s.find('.');
    if (point != std::string::npos) {
        const std::string fraction = s.substr(point + 1);
        // Dropping the point turns "1.50" into 150, so the exponent falls by the two fraction
        // digits. An exponent near the 64-bit minimum could wrap here, hence the checked
        // subtraction.
        if (__builtin_sub_overflow(exponent, int64_t(fraction.size()), &exponent))
            return std::nullopt;
        s = s.substr(0, point) + fraction;
    }
    // Also refuses a second sign or a second point, since both are still in the string.
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const size_t firstNonZero = s.find_first_not_of('0');
    s = firstNonZero == std::string::npos ? std::string("0") : s.substr(firstNonZero);
    // Only zeros beyond 34 digits move into the exponent: a 1 with 34 zeros becomes a 1 with 33
    // zeros and exponent 1. Shorter texts keep their zeros, because 1.0 and 1.00 are distinct
    // values.
    while (s.size() >= 35 && s.back() == '0') {
        s.pop_back();
        if (__builtin_add_overflow(exponent, int64_t(1), &exponent))
            return std::nullopt;
    }
    if (s.size() > 34)
        return std::nullopt;
    // The exponent is not traded against coefficient digits, so "1E+6112" gives nothing. The check
    // must come before the bias is added and packed.
    if (exponent < -kExponentBias || exponent > kMaxBiasedExponent - kExponentBias)
        return std::nullopt;
    const uint64_t biased = uint64_t(exponent + kExponentBias);
    uint128 coefficient = 0;
    for (char c : s)
        coefficient = coefficient * 10 + unsigned(c - '0');
    Decimal128 result;
    result.low = uint64_t(coefficient);
    // The parts cannot overlap: 10^34 - 1 is below 2^113, so the coefficient ends under bit 49. A
    // biased exponent up to 12287 never has its top two bits both set, so the result is never
    // mistaken for the other layout, infinity or NaN.
    result.high = uint64_t(coefficient >> 64) | (biased << 49) | (negative ? kSignBit : 0);
    return result;
}

size_t qHash(const Decimal128& value, size_t seed) {
    return ::qHash(value.high, ::qHash(value.low, seed));
}

} // namespace velto
