/*
 * Reads, compares and hashes Redis reply values and renders command arguments as display text. A
 * value holds one variant whose index is its kind, so the Kind list and the variant's types must
 * stay in the same order. The converting accessors switch on the kind and return nothing when it
 * doesn't fit, while the payload accessors expect the caller to have checked it. Bulk bytes must
 * pass the strict UTF-8 check before they are read as text or numbers, and argument quoting uses
 * the same sequence decoder. Equality and hashing follow matching rules and must change together.
 */
#include "RedisClient/protocol/RedisValue.h"

#include <QHashFunctions>
#include <QStringDecoder>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

namespace velto {

namespace {

// The length of the well-formed UTF-8 sequence at p (its scalar in `scalar`), or 0.
int utf8Sequence(const unsigned char* p, qsizetype available, uint32_t& scalar) {
    const unsigned char c = p[0];
    int extra;
    // 0xC0 and 0xC1 could only start overlong forms and 0xF5 upwards would pass U+10FFFF, so they
    // end in the last branch along with stray continuation bytes. The mask keeps the lead byte's
    // payload bits: for C3 A9 that is 3, which the loop below turns into 3 << 6 | 0x29 = 0xE9.
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        scalar = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        scalar = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        scalar = c & 0x07;
    } else {
        return 0;
    }
    // The lead byte counts too, so extra + 1 bytes must be left; this also keeps the loop from
    // reading past the end.
    if (available <= extra) {
        return 0;
    }
    for (int i = 1; i <= extra; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
        scalar = (scalar << 6) | (p[i] & 0x3F);
    }
    // Rejects what the bit patterns alone let through: E0 80 80 decodes to 0 and is overlong, ED
    // A0 80 is the surrogate U+D800, and F4 90 80 80 is 0x110000, past the last scalar. Two-byte
    // forms need no check because their lead byte starts at 0xC2.
    if ((extra == 2 && (scalar < 0x800 || (scalar >= 0xD800 && scalar <= 0xDFFF))) ||
        (extra == 3 && (scalar < 0x10000 || scalar > 0x10FFFF))) {
        return 0;
    }
    return extra + 1;
}

// The backslash escape of a byte that has one.
const char* namedEscape(unsigned char c) {
    switch (c) {
    case 0x07:
        return "\\a";
    case 0x08:
        return "\\b";
    case 0x09:
        return "\\t";
    case 0x0A:
        return "\\n";
    case 0x0D:
        return "\\r";
    case 0x22:
        return "\\\"";
    case 0x5C:
        return "\\\\";
    default:
        return nullptr;
    }
}

} // namespace

namespace redis {

bool isValidUtf8(const char* data, qsizetype size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* end = p + size;
    while (p < end) {
        // Runs of ASCII are the common case: skip them eight bytes at a time.
        while (end - p >= 8) {
            uint64_t word;
            // memcpy, because p may not be aligned for a 64-bit read. The mask tests the top bit
            // of eight bytes at once; on a hit p stays put, and the code below walks up to the
            // non-ASCII byte.
            memcpy(&word, p, 8);
            if (word & 0x8080808080808080ULL) {
                break;
            }
            p += 8;
        }
        if (p >= end) {
            break;
        }
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        uint32_t scalar = 0;
        const int length = utf8Sequence(p, end - p, scalar);
        if (length == 0) {
            return false;
        }
        p += length;
    }
    return true;
}

QString decodeUtf8(const QByteArray& bytes) {
    // QString::fromUtf8 replaces every invalid sequence with U+FFFD.
    return QString::fromUtf8(bytes);
}

std::optional<int64_t> parseInteger(QByteArrayView text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size()) {
        return std::nullopt;
    }
    // Accumulate as a negative number so the smallest integer fits.
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        int digit = c - '0';
        // The test comes before the multiplication because signed overflow is undefined. For digit
        // 8 the bound is -922337203685477580, so the digits 9223372036854775808 can still be built
        // as INT64_MIN; for digit 9 it truncates to -922337203685477579 and the same prefix is
        // refused.
        if (value < (INT64_MIN + digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        // INT64_MIN has no positive counterpart, so 9223372036854775808 without a minus is out of
        // range.
        if (value == INT64_MIN) {
            return std::nullopt;
        }
        return -value;
    }
    return value;
}

namespace {
locale_t cLocale() {
    // Created once, on first use, and kept for the life of the process.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}
} // namespace

std::optional<double> parseDouble(QByteArrayView text) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // strtod skips leading white space by itself, so it has to be refused up front.
    char first = text[0];
    if (first == ' ' || (first >= '\t' && first <= '\r') || first == '\0') {
        return std::nullopt;
    }
    // The view need not end in a NUL, which strtod relies on.
    std::string copy(text.data(), size_t(text.size()));
    char* end = nullptr;
    double value = strtod_l(copy.c_str(), &end, cLocale());
    // Everything must be consumed: "1.5x" stops at the x, and a NUL inside the text stops the
    // parse before the end of the copy.
    if (end != copy.c_str() + copy.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace redis

RedisValue RedisValue::array(QList<RedisValue> elements) {
    return RedisValue(Array{std::move(elements)});
}
RedisValue RedisValue::set(QList<RedisValue> elements) {
    return RedisValue(Set{std::move(elements)});
}
RedisValue RedisValue::push(QList<RedisValue> elements) {
    return RedisValue(Push{std::move(elements)});
}
RedisValue RedisValue::map(QList<RedisPair> pairs) {
    return RedisValue(Map{std::move(pairs)});
}

bool RedisValue::isAggregate() const {
    Kind k = kind();
    return k == Kind::array || k == Kind::set || k == Kind::map || k == Kind::push;
}

std::optional<QString> RedisValue::text() const {
    switch (kind()) {
    case Kind::simple:
    case Kind::error:
    case Kind::bigNumber:
    case Kind::verbatim:
        return textPayload();
    case Kind::bulk: {
        const QByteArray& b = bulkPayload();
        // Invalid bytes give nothing here, not replacement characters; bytes() still returns them
        // as they are.
        if (!redis::isValidUtf8(b)) {
            return std::nullopt;
        }
        return QString::fromUtf8(b);
    }
    default:
        return std::nullopt;
    }
}

std::optional<QByteArray> RedisValue::bytes() const {
    switch (kind()) {
    case Kind::simple:
    case Kind::bigNumber:
    case Kind::verbatim:
        return textPayload().toUtf8();
    case Kind::bulk:
        return bulkPayload();
    default:
        return std::nullopt;
    }
}

std::optional<int64_t> RedisValue::integerValue() const {
    switch (kind()) {
    case Kind::integer:
        return integerPayload();
    case Kind::simple:
    case Kind::bigNumber:
        return redis::parseInteger(textPayload().toUtf8());
    case Kind::bulk:
        if (!redis::isValidUtf8(bulkPayload())) {
            return std::nullopt;
        }
        return redis::parseInteger(bulkPayload());
    default:
        return std::nullopt;
    }
}

std::optional<double> RedisValue::doubleValue() const {
    switch (kind()) {
    case Kind::integer:
        // Integers beyond 2^53 may be rounded, as a double can't hold them all.
        return double(integerPayload());
    case Kind::doubleValue:
        return doublePayload();
    case Kind::simple:
    case Kind::bigNumber:
        return redis::parseDouble(textPayload().toUtf8());
    case Kind::bulk:
        if (!redis::isValidUtf8(bulkPayload())) {
            return std::nullopt;
        }
        return redis::parseDouble(bulkPayload());
    default:
        return std::nullopt;
    }
}

std::optional<QList<RedisValue>> RedisValue::elements() const {
    switch (kind()) {
    case Kind::array:
    case Kind::set:
    case Kind::push:
        return listPayload();
    case Kind::map: {
        QList<RedisValue> flat;
        flat.reserve(mapPayload().size() * 2);
        for (const RedisPair& p : mapPayload()) {
            flat.append(p.key);
            flat.append(p.value);
        }
        return flat;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QList<RedisPair>> RedisValue::pairs() const {
    switch (kind()) {
    case Kind::map:
        return mapPayload();
    case Kind::array:
    case Kind::set:
    case Kind::push: {
        const QList<RedisValue>& list = listPayload();
        QList<RedisPair> result;
        if (list.isEmpty()) {
            return result;
        }
        // The nested form wins only when every element is an array of exactly two: [[a, 1], [b,
        // 2]] gives a with 1 and b with 2. One element that differs makes the whole list count as
        // flat, so [[a, 1], x] becomes a single pair with the array as its key. A set or push of
        // two doesn't qualify as an element.
        bool allTwoElementArrays = true;
        for (const RedisValue& e : list) {
            if (e.kind() != Kind::array || e.listPayload().size() != 2) {
                allTwoElementArrays = false;
                break;
            }
        }
        result.reserve(allTwoElementArrays ? list.size() : list.size() / 2);
        if (allTwoElementArrays) {
            for (const RedisValue& e : list) {
                result.append(RedisPair{e.listPayload()[0], e.listPayload()[1]});
            }
            return result;
        }
        if (list.size() % 2 != 0) {
            return std::nullopt;
        }
        for (qsizetype i = 0; i < list.size(); i += 2) {
            result.append(RedisPair{list[i], list[i + 1]});
        }
        return result;
    }
    default:
        return std::nullopt;
    }
}

const QString& RedisValue::textPayload() const {
    switch (kind()) {
    case Kind::simple:
        return std::get<Simple>(m_value).text;
    case Kind::error:
        return std::get<Error>(m_value).text;
    case Kind::bigNumber:
        return std::get<BigNumber>(m_value).text;
    case Kind::verbatim:
        return std::get<Verbatim>(m_value).text;
    default: {
        // Fallback for a wrong kind: with asserts on, the program stops below; with them off, the
        // caller gets a reference to a static empty text, which stays valid after the return.
        static const QString empty;
        Q_ASSERT(false);
        return empty;
    }
    }
}

// std::get throws std::bad_variant_access when the kind is wrong; the other payload accessors
// without a switch do the same.
const QString& RedisValue::verbatimFormat() const {
    return std::get<Verbatim>(m_value).format;
}
const QByteArray& RedisValue::bulkPayload() const {
    return std::get<QByteArray>(m_value);
}
int64_t RedisValue::integerPayload() const {
    return std::get<int64_t>(m_value);
}
double RedisValue::doublePayload() const {
    return std::get<double>(m_value);
}
bool RedisValue::booleanPayload() const {
    return std::get<bool>(m_value);
}

const QList<RedisValue>& RedisValue::listPayload() const {
    switch (kind()) {
    case Kind::array:
        return std::get<Array>(m_value).elements;
    case Kind::set:
        return std::get<Set>(m_value).elements;
    case Kind::push:
        return std::get<Push>(m_value).elements;
    default: {
        static const QList<RedisValue> empty;
        Q_ASSERT(false);
        return empty;
    }
    }
}

const QList<RedisPair>& RedisValue::mapPayload() const {
    return std::get<Map>(m_value).pairs;
}

namespace {
bool sameText(const QString& a, const QString& b) {
    // Identical texts skip the normalising. Otherwise an e followed by a combining acute accent
    // equals the single character é, since both have the same form C.
    if (a == b) {
        return true;
    }
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}
} // namespace

bool RedisValue::operator==(const RedisValue& other) const {
    if (kind() != other.kind()) {
        return false;
    }
    switch (kind()) {
    case Kind::simple:
    case Kind::error:
    case Kind::bigNumber:
        return sameText(textPayload(), other.textPayload());
    case Kind::verbatim:
        return sameText(verbatimFormat(), other.verbatimFormat()) &&
               sameText(textPayload(), other.textPayload());
    case Kind::integer:
        return integerPayload() == other.integerPayload();
    case Kind::bulk:
        return bulkPayload() == other.bulkPayload();
    case Kind::null:
        return true;
    case Kind::doubleValue:
        return doublePayload() == other.doublePayload(); // IEEE: 0 == -0, NaN != NaN
    case Kind::boolean:
        return booleanPayload() == other.booleanPayload();
    case Kind::array:
    case Kind::set:
    case Kind::push:
        // Order counts even for sets: the lists are compared position by position, so the same
        // members in another order are unequal. Map entries below behave alike.
        return listPayload() == other.listPayload();
    case Kind::map:
        return mapPayload() == other.mapPayload();
    }
    return false;
}

// Values that compare equal must hash alike, so texts are normalised as in sameText and zero loses
// its sign. The kind goes into the seed first, so an integer 1 and a bulk "1" start from different
// input.
size_t qHash(const RedisValue& value, size_t seed) {
    using Kind = RedisValue::Kind;
    seed = qHashMulti(seed, int(value.kind()));
    switch (value.kind()) {
    case Kind::simple:
    case Kind::error:
    case Kind::bigNumber:
        return ::qHash(value.textPayload().normalized(QString::NormalizationForm_C), seed);
    case Kind::verbatim:
        return qHashMulti(seed, value.verbatimFormat().normalized(QString::NormalizationForm_C),
                          value.textPayload().normalized(QString::NormalizationForm_C));
    case Kind::integer:
        return ::qHash(qint64(value.integerPayload()), seed);
    case Kind::bulk:
        return ::qHash(value.bulkPayload(), seed);
    case Kind::null:
        return seed;
    case Kind::doubleValue: {
        double d = value.doublePayload();
        if (d == 0) {
            d = 0; // -0 hashes as 0
        }
        return ::qHash(d, seed);
    }
    case Kind::boolean:
        return ::qHash(value.booleanPayload(), seed);
    case Kind::array:
    case Kind::set:
    case Kind::push:
        for (const RedisValue& e : value.listPayload()) {
            // Each element's hash seeds the next, so order matters as it does in operator==, and
            // nested lists recurse.
            seed = qHash(e, seed);
        }
        return seed;
    case Kind::map:
        for (const RedisPair& p : value.mapPayload()) {
            seed = qHash(p, seed);
        }
        return seed;
    }
    return seed;
}

size_t qHash(const RedisPair& pair, size_t seed) {
    seed = qHash(pair.key, seed);
    return qHash(pair.value, seed);
}

QString RedisArgument::quoted() const {
    QString out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    static const char hex[] = "0123456789abcdef";
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        // Comes before the printable test, because the double quote and the backslash are
        // printable and would otherwise go out unescaped.
        if (const char* escape = namedEscape(c)) {
            out += QLatin1String(escape);
            ++i;
            continue;
        }
        if (c >= 0x20 && c <= 0x7E) {
            out += QLatin1Char(char(c));
            ++i;
            continue;
        }
        // A scalar of U+00A0 or above shows as itself; anything else byte by byte.
        uint32_t scalar = 0;
        const int length = c >= 0x80 ? utf8Sequence(p + i, n - i, scalar) : 0;
        // Being well-formed isn't enough: C2 85 is the control U+0085 and comes out as \xc2\x85,
        // while C3 A9 appears as é. An invalid byte is escaped alone, and the scan resumes at the
        // very next byte.
        if (length > 0 && scalar >= 0xA0) {
            out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&scalar), 1);
            i += length;
            continue;
        }
        out += QLatin1String("\\x");
        out += QLatin1Char(hex[c >> 4]);
        out += QLatin1Char(hex[c & 0xF]);
        ++i;
    }
    return out;
}

QString RedisArgument::description() const {
    // An empty argument is quoted so that it still shows, as "", and bytes that aren't UTF-8 need
    // the \x escapes.
    bool bare = !bytes.isEmpty() && redis::isValidUtf8(bytes);
    if (bare) {
        for (char ch : bytes) {
            auto c = static_cast<unsigned char>(ch);
            // A single quote forces double quotes around the argument, though quoted() leaves the
            // character itself unescaped.
            if (c <= 0x20 || c == '"' || c == '\'' || c == '\\' || c == 0x7F) {
                bare = false;
                break;
            }
        }
    }
    if (bare) {
        return QString::fromUtf8(bytes);
    }
    return QLatin1Char('"') + quoted() + QLatin1Char('"');
}

// Quoting each argument on its own keeps the boundaries visible: SET, a b and an empty argument
// give SET "a b" "".
QString RedisArgument::commandLineText(const QList<RedisArgument>& arguments) {
    QString out;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            out += QLatin1Char(' ');
        }
        out += arguments[i].description();
    }
    return out;
}

} // namespace velto
