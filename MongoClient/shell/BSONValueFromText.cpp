// BSON values from text that a user typed or a grid showed. Nothing here fails: a text
// that no reading accepts is sent as the string it is, and simply matches nothing.

#include "MongoClient/bson/BSONTextForms.h"
#include "MongoClient/bson/BSONValue.h"
#include "MongoClient/shell/ShellParser.h"

#include "ClientCore/TextTrimming.h"

#include <array>
#include <limits>

namespace velto {

namespace {

namespace forms = BSONTextForms;

// Tested in this order; case-sensitive, as the shell spells them.
constexpr std::array<const char16_t*, 12> kConstructorPrefixes = {
    u"ObjectId(", u"ISODate(",    u"Long(",          u"NumberLong(", u"NumberInt(", u"Int32(",
    u"Double(",   u"Decimal128(", u"NumberDecimal(", u"UUID(",       u"Timestamp(", u"BinData("};

// The int64 is compared before any cast, so 2147483648 is refused instead of wrapping to a
// negative number.
bool fitsInt32(int64_t n) {
    return n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max();
}

// Catches parse errors alone; any other exception passes through to the caller.
std::optional<BSONValue> parsed(const QString& text, bool exactIntegers) {
    try {
        return ShellParser::parseValue(text, exactIntegers);
    } catch (const MongoShell::ParseError&) {
        // A parse error here only means "not this reading".
        return std::nullopt;
    }
}

// A constructor form as the shell reads it, else the text itself, untrimmed.
BSONValue generic(const QString& text, const QString& trimmed) {
    for (const char16_t* prefix : kConstructorPrefixes) {
        if (trimmed.startsWith(QStringView(prefix))) {
            if (auto value = parsed(trimmed, false)) {
                return std::move(*value);
            }
            // No prefix is the start of another, so once one has matched and failed to parse, the
            // rest can't match and the text becomes a string.
            break;
        }
    }
    return BSONValue(text);
}

// The type steers the result but doesn't guarantee it. "5" gives int32 for int, int64 for long and
// 5.0 for double, yet for int "5000000000" gives an int64 and "2.5" a double. Callers that need
// the exact type have to check, as fromTextExactly() does.
std::optional<BSONValue> number(const QString& t, const QString& type) {
    const bool decimal = type == u"decimal";
    if (decimal) {
        // Tried first so that "0.1" keeps its decimal digits; going through a double would replace
        // it with the nearest binary fraction.
        if (const auto value = Decimal128::fromText(t)) {
            return BSONValue(*value);
        }
    }
    // Comes before the double reading because a double can't hold all integers above 2^53 exactly.
    if (const auto n = forms::readInt64(t)) {
        if (type == u"long") {
            return BSONValue::int64(*n);
        }
        if (fitsInt32(*n) && type != u"double") {
            return BSONValue::int32(int32_t(*n));
        }
        if (type == u"double") {
            return BSONValue(double(*n));
        }
        return BSONValue::int64(*n);
    }
    if (const auto d = forms::readDouble(t)) {
        if (decimal) {
            if (const auto value = Decimal128::fromText(t)) {
                return BSONValue(*value);
            }
        }
        return BSONValue(*d);
    }
    return std::nullopt;
}

// Reads trimmed text as the named type. An empty result sends fromText() on to the generic
// reading; that also happens for type names not handled here, "string" among them.
std::optional<BSONValue> typed(const QString& t, const QString& type) {
    if (type == u"objectId") {
        if (const auto id = ObjectID::fromHex(t)) {
            return BSONValue(*id);
        }
        return std::nullopt;
    }
    if (type == u"int" || type == u"long" || type == u"double" || type == u"decimal" ||
        type == u"number") {
        return number(t, type);
    }
    if (type == u"bool") {
        const QString l = t.toLower();
        if (l == u"true" || l == u"t" || l == u"yes" || l == u"1") {
            return BSONValue(true);
        }
        if (l == u"false" || l == u"f" || l == u"no" || l == u"0") {
            return BSONValue(false);
        }
        return std::nullopt;
    }
    if (type == u"date") {
        // shellQuote() makes the text a single string literal, so quotes inside it can't end the
        // argument early. The kind is checked because parsing alone doesn't prove that a date came
        // out.
        auto value =
            parsed(QStringLiteral("ISODate(") + BSONValue::shellQuote(t) + QLatin1Char(')'), false);
        if (value && value->is(BSONValue::Kind::date)) {
            return value;
        }
        return std::nullopt;
    }
    // The kind of the parsed value isn't compared with the type here, so these four can return
    // something else.
    if (type == u"object" || type == u"array" || type == u"regex" || type == u"timestamp") {
        return parsed(t, true);
    }
    if (type == u"binData") {
        // The shell's constructor form is tried before bare base64, which carries no subtype and
        // gets the generic subtype 0.
        auto value = parsed(t, false);
        if (value && value->is(BSONValue::Kind::binary)) {
            return value;
        }
        if (auto bytes = ShellParser::base64Bytes(t)) {
            return BSONValue::binary(0, std::move(*bytes));
        }
        return std::nullopt;
    }
    if (type == u"uuid") {
        if (auto bytes = ShellParser::uuidBytes(t)) {
            // Subtype 4 is the standard BSON subtype for UUIDs.
            return BSONValue::binary(4, std::move(*bytes));
        }
        return std::nullopt;
    }
    if (type == u"minKey" && t == u"MinKey") {
        return BSONValue::minKey();
    }
    if (type == u"maxKey" && t == u"MaxKey") {
        return BSONValue::maxKey();
    }
    return std::nullopt;
}

} // namespace

BSONValue BSONValue::fromText(const QString& text, const std::optional<QString>& typeName) {
    const QString t = trimmingWhitespace(text);
    if (typeName) {
        // typed() sees trimmed text, while generic() also gets the original, so a value that ends
        // up as a string keeps its surrounding spaces.
        if (auto value = typed(t, *typeName)) {
            return std::move(*value);
        }
    }
    return generic(text, t);
}

std::optional<BSONValue> BSONValue::fromTextExactly(const QString& text, const QString& typeName) {
    // Must not go through fromText(), where a string reading "ObjectId(…)" could turn into an
    // ObjectID.
    if (typeName == u"string") {
        return BSONValue(text);
    }
    if (typeName == u"null") {
        // Compared untrimmed: an empty text or exactly "null" is accepted, " null" is not.
        return text.isEmpty() || text == u"null" ? std::optional<BSONValue>(BSONValue::null())
                                                 : std::nullopt;
    }
    QString asked = typeName;
    // Asks for a UUID first, so that such a text gets subtype 4 and isn't tried as base64 by the
    // binData branch.
    if (typeName == u"binData" && ShellParser::uuidBytes(trimmingWhitespace(text))) {
        asked = QStringLiteral("uuid");
    }
    BSONValue value = fromText(text, asked);
    QString got = value.typeName();
    // A UUID is binary data with its own type name; without this mapping the comparison below
    // would refuse the one just asked for.
    if (got == u"uuid") {
        got = QStringLiteral("binData");
    }
    // Rejects readings that fell back or widened, such as "5000000000" asked for as an int and
    // read as an int64.
    if (got != typeName) {
        return std::nullopt;
    }
    return value;
}

std::vector<BSONValue> BSONValue::candidates(const QString& text) {
    BSONValue value = fromText(text, std::nullopt);
    // Without a type, fromText() leaves the string kind for constructor forms alone. Those are
    // explicit, so no other reading is offered.
    if (!value.is(Kind::string)) {
        return {std::move(value)};
    }
    const QString t = trimmingWhitespace(text);
    std::vector<BSONValue> values;
    if (const auto id = ObjectID::fromHex(t)) {
        values.emplace_back(*id);
    }
    const auto n = forms::readInt64(t);
    // Only the canonical spelling: 007, +5 and -0 are texts someone typed on purpose.
    if (n && QString::number(*n) == t) {
        // One numeric candidate is enough, since MongoDB compares numbers by value: an int32 42
        // also matches a stored 42.0.
        values.push_back(fitsInt32(*n) ? BSONValue::int32(int32_t(*n)) : BSONValue::int64(*n));
    } else if (t.contains(u'.') || t.contains(u'e') || t.contains(u'E')) {
        bool plain = true;
        // Letters other than e rule a text out before readDouble() sees it, so "file.txt" and
        // "0x1.8" stay strings.
        for (const QChar c : t) {
            const char16_t u = c.unicode();
            if (!((u >= u'0' && u <= u'9') || u == u'.' || u == u'-' || u == u'+' || u == u'e' ||
                  u == u'E')) {
                plain = false;
                break;
            }
        }
        if (plain) {
            if (const auto d = forms::readDouble(t)) {
                values.emplace_back(*d);
            }
        }
    }
    if (t == u"true" || t == u"false") {
        values.emplace_back(t == u"true");
    }
    // The string comes last and untrimmed, and is always present. "42" gives int32 42 and "42";
    // "1e3" gives 1000.0 and "1e3".
    values.emplace_back(text);
    return values;
}

// A column with one known type gets one value. For mixed or unknown types "42" becomes {$in: [42,
// "42"]}, which finds the number and the string.
BSONValue BSONValue::matchValue(const QString& text, const std::optional<QString>& typeName) {
    if (typeName && *typeName != u"mixed") {
        return fromText(text, typeName);
    }
    std::vector<BSONValue> values = candidates(text);
    // candidates() never returns an empty list, so one entry means a plain value will do and no
    // $in is needed.
    if (values.size() == 1) {
        return std::move(values.front());
    }
    return BSONDocument{{QStringLiteral("$in"), BSONValue(BSONArray(std::move(values)))}};
}

} // namespace velto
