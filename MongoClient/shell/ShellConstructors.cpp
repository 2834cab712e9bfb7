// Constructor calls (ObjectId(…), ISODate(…), NumberLong(…), …), Extended JSON
// operator documents and the reading of ISO 8601 dates.

#include "MongoClient/shell/ShellParser.h"

#include "MongoClient/bson/BSONTextForms.h"

#include "ClientCore/HexDigit.h"

#include <QDateTime>
#include <QUuid>

#include <cmath>
#include <limits>

namespace velto {

namespace {

using MongoShell::ParseError;
namespace forms = BSONTextForms;

// An optional sign and ASCII digits, within [minimum, maximum].
std::optional<int64_t> readInteger(const QString& text, int64_t minimum, int64_t maximum) {
    // Parsing and the range test are separate steps, so a number that fits int64 but not the
    // target is refused and never wrapped: "2147483648" with the int32 limits gives nullopt. Both
    // limits are inclusive.
    const auto value = forms::readInt64(text);
    if (!value || *value < minimum || *value > maximum) {
        return std::nullopt;
    }
    return value;
}

std::optional<int64_t> readInt64(const QString& text) {
    return forms::readInt64(text);
}

// The range is tested while the number is still 64 bits wide, before the cast. 4294967295 passes;
// -1 and 4294967296 give nullopt where the cast alone would have wrapped them.
std::optional<uint32_t> uint32Value(const BSONValue& value) {
    const auto n = value.intValue();
    if (!n || *n < 0 || *n > int64_t(UINT32_MAX)) {
        return std::nullopt;
    }
    return uint32_t(*n);
}

// Strict RFC 4648: the standard alphabet, "=" padding to a multiple of four, nothing else.
std::optional<QByteArray> strictBase64(const QString& text) {
    // Everything is checked before decoding because QByteArray::fromBase64 by default skips
    // characters it doesn't know and would return bytes for damaged text. Empty text passes and
    // gives an empty array.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool alphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                              (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
        if (c == u'=') {
            // Once one "=" has been seen, any other character fails the branch below, so padding
            // can stand only at the end. "TQ==" passes with a count of 2; "TQ=A" does not.
            ++padding;
        } else if (!alphabet || padding > 0) {
            return std::nullopt;
        }
    }
    // The length test alone would let "A===" through: four characters, but no whole byte in them.
    if (padding > 2) {
        return std::nullopt;
    }
    return QByteArray::fromBase64(text.toLatin1());
}

// The standard 36-character form, hexadecimal digits in either case.
std::optional<QByteArray> uuidBytes(const QString& text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    QByteArray hex;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text[i].unicode();
        // Dashes must stand at exactly these offsets (groups of 8, 4, 4, 4 and 12) and are
        // dropped. The 32 digits left over make 16 bytes, in the order they are written.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') {
                return std::nullopt;
            }
            continue;
        }
        if (!isHexDigit(c)) {
            return std::nullopt;
        }
        hex.append(char(c));
    }
    return QByteArray::fromHex(hex);
}

// Where a constructor needs text, what an argument gives.
std::optional<QString> argumentText(const BSONValue& value) {
    // Kinds not listed, such as null, booleans and documents, give nullopt. The constructors that
    // need text turn that into their "can't take these arguments" error.
    switch (value.kind()) {
    case BSONValue::Kind::string:
        return value.asString();
    case BSONValue::Kind::int32:
        return QString::number(value.asInt32());
    case BSONValue::Kind::int64:
        // Our choice: an int64 (an exact literal past 32 bits) gives its decimal text,
        // so NumberLong(3000000000) reads the same whether integers are exact or not.
        return QString::number(value.asInt64());
    case BSONValue::Kind::double_: {
        const double d = value.asDouble();
        if (std::isnan(d)) {
            return QStringLiteral("nan");
        }
        if (std::isinf(d)) {
            return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
        }
        // The upper bound is exclusive because 2^63 is a double but not an int64, and casting it
        // would be undefined. A whole double prints without a fraction, so 3000000000 read as a
        // double gives "3000000000", which an integer reader can take back.
        if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            return QString::number(int64_t(d));
        }
        return forms::doubleText(d);
    }
    default:
        return std::nullopt;
    }
}

int64_t nowMilliseconds() {
    return QDateTime::currentMSecsSinceEpoch();
}

// ---- ISO 8601 ----

struct Cursor {
    // Held by reference, so the text must outlive the cursor. A temporary passed to readISODate
    // does, since it lives until that call has returned.
    const QString& text;
    qsizetype at = 0;

    bool done() const { return at == text.size(); }
    bool literal(char16_t c) {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    // Takes exactly `count` ASCII digits. On failure the digits already read stay consumed;
    // callers give up at that point, so nothing is rewound.
    std::optional<int> digits(int count) {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            if (at >= text.size()) {
                return std::nullopt;
            }
            const char16_t c = text[at].unicode();
            if (c < u'0' || c > u'9') {
                return std::nullopt;
            }
            value = value * 10 + (c - u'0');
            ++at;
        }
        return value;
    }
};

// Days from 1970-01-01 in the Gregorian calendar, negative before it. Years are counted from
// March, which puts the leap day at the end of a year. For 1970-01-01 the year becomes 1969, era
// 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 = 0.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down. This is
    // reachable: January of year 0000 becomes year -1, which must give era -1 and yoe 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    // March counts as month 0 and February as 11. `month` is unsigned, so adding -3 wraps around
    // and comes back to the right small number; the branch keeps that true by using it only from
    // March on.
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The month is tested before it indexes the table. Century years are leap years only when
// divisible by 400, so 2000-02-29 is valid and 1900-02-29 is not.
bool validDate(int year, int month, int day) {
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) {
        return false;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= lengths[month - 1] + (month == 2 && leap ? 1 : 0);
}

// The forms don't overlap: `fractional` demands a fraction, `whole` has no place for one and
// `dateOnly` allows no time at all. A text therefore matches at most one of them.
enum class Form { fractional, whole, dateOnly };

// One attempt of the date reader: YYYY-MM-DD, then for the time forms "T", HH:MM:SS,
// for the fractional form "." and 1-9 digits, and a zone (Z, ±HHMM or ±HH:MM).
std::optional<int64_t> readISODate(const QString& text, Form form) {
    Cursor c{text};
    const auto year = c.digits(4);
    if (!year || !c.literal(u'-')) {
        return std::nullopt;
    }
    const auto month = c.digits(2);
    if (!month || !c.literal(u'-')) {
        return std::nullopt;
    }
    const auto day = c.digits(2);
    if (!day || !validDate(*year, *month, *day)) {
        return std::nullopt;
    }
    // The date has been validated by now, which daysFromCivil relies on: it would turn month 13 or
    // day 31 of April into some other day without complaint.
    const int64_t days = daysFromCivil(*year, unsigned(*month), unsigned(*day));
    if (form == Form::dateOnly) {
        // A bare date means midnight UTC, and anything after the day makes it fail. With
        // four-digit years the product stays far inside int64.
        return c.done() ? std::optional<int64_t>(days * 86'400'000) : std::nullopt;
    }
    if (!c.literal(u'T')) {
        return std::nullopt;
    }
    const auto hour = c.digits(2);
    if (!hour || *hour > 23 || !c.literal(u':')) {
        return std::nullopt;
    }
    const auto minute = c.digits(2);
    if (!minute || *minute > 59 || !c.literal(u':')) {
        return std::nullopt;
    }
    const auto second = c.digits(2);
    if (!second || *second > 59) {
        return std::nullopt;
    }
    int64_t nanos = 0;
    if (form == Form::fractional) {
        if (!c.literal(u'.')) {
            return std::nullopt;
        }
        int count = 0;
        // Nanoseconds that one unit of the first digit is worth. It shrinks tenfold per digit, so
        // ".5" gives 500000000 and ".123" gives 123000000 with no padding needed. After the ninth
        // digit it reaches 0, but a tenth digit is refused before it is used.
        int64_t scale = 100'000'000;
        while (c.at < text.size() && text[c.at] >= u'0' && text[c.at] <= u'9') {
            if (++count > 9) {
                return std::nullopt;
            }
            nanos += (text[c.at].unicode() - u'0') * scale;
            scale /= 10;
            ++c.at;
        }
        if (count == 0) {
            return std::nullopt;
        }
    }
    int64_t offsetSeconds = 0;
    if (!c.literal(u'Z')) {
        if (c.at >= text.size() || (text[c.at] != u'+' && text[c.at] != u'-')) {
            return std::nullopt;
        }
        const int sign = text[c.at] == u'-' ? -1 : 1;
        ++c.at;
        const auto hours = c.digits(2);
        if (!hours) {
            return std::nullopt;
        }
        // The result is ignored on purpose of the grammar: the colon is optional, so +0530 and
        // +05:30 both read as 19800 seconds.
        c.literal(u':');
        const auto minutes = c.digits(2);
        if (!minutes || *hours > 23 || *minutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = sign * (*hours * 3600 + *minutes * 60);
    }
    if (!c.done()) {
        return std::nullopt;
    }
    // The written time is local to its zone, so the offset is subtracted to reach UTC:
    // 12:00:00+02:00 is 10:00:00Z.
    const int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - offsetSeconds;
    // Milliseconds, halves rounded away from zero. Never through a count of nanoseconds:
    // int64 holds only 292 years of them either side of 1970.
    const int64_t ms = seconds * 1000 + nanos / 1'000'000;
    // The rest of a millisecond lies above `ms`; before 1970 that is toward zero, so an
    // exact half stays down there.
    const int64_t below = nanos % 1'000'000;
    // Example after 1970: 0.0005 s gives ms 0 and below 500000, so 1. Before it,
    // 1969-12-31T23:59:59.9995Z gives -1000 + 999 = -1 with the same rest; that is exactly -0.5 ms
    // and stays at -1, while .9996 goes up to 0.
    if (ms >= 0) {
        return below >= 500'000 ? ms + 1 : ms;
    }
    return below > 500'000 ? ms + 1 : ms;
}

} // namespace

// Tries the strict forms first and returns the first match, or nullopt when none fits. The text
// must match from end to end, so callers that accept surrounding spaces have to trim it
// themselves.
std::optional<int64_t> ShellParser::parseDate(const QString& text) {
    if (auto ms = readISODate(text, Form::fractional)) {
        return ms;
    }
    if (auto ms = readISODate(text, Form::whole)) {
        return ms;
    }
    if (auto ms = readISODate(text, Form::dateOnly)) {
        return ms;
    }
    // A time without a zone is read as UTC. "2024-01-02 03:04:05" becomes "2024-01-02T03:04:05Z"
    // here; with a "T" already in place the replacement changes nothing.
    QString spaced = text;
    spaced.replace(u' ', u'T');
    if (auto ms = readISODate(spaced + u'Z', Form::whole)) {
        return ms;
    }
    if (auto ms = readISODate(spaced + QStringLiteral(".000Z"), Form::fractional)) {
        return ms;
    }
    return std::nullopt;
}

std::optional<QByteArray> ShellParser::base64Bytes(const QString& text) {
    return strictBase64(text);
}

std::optional<QByteArray> ShellParser::uuidBytes(const QString& text) {
    // The qualified name reaches the file's own function. Unqualified, the lookup would find this
    // member first and call itself without end.
    return velto::uuidBytes(text);
}

// Runs after the name has been read and consumes everything from "(" to ")". `position` is where
// the expression starts, at `new` if there is one, and the errors raised here point to it. Errors
// inside the arguments carry their own positions.
BSONValue ShellParser::construct(const QString& name, qsizetype position) {
    // A bare unknown word in value position also ends up here, since readValue hands over each
    // name it doesn't know itself. This is where something like {a: foo} fails.
    if (!nextToken(false).is(u'(')) {
        throw ParseError(QStringLiteral("Velto can’t read “") + name + QStringLiteral("” here"),
                         position);
    }
    // Arguments are read before the name is looked at, so a syntax error inside them is reported
    // ahead of an unknown constructor name. They may themselves be constructor calls.
    const std::vector<BSONValue> arguments = parseArguments();
    const ParseError cannotTake(name + QStringLiteral("(…) can’t take these arguments"), position);
    const BSONValue* first = arguments.empty() ? nullptr : &arguments[0];
    const std::optional<QString> text = first ? argumentText(*first) : std::nullopt;
    // Returns a reference to the local `text`, valid until construct returns. It throws when the
    // first argument is absent or has no text form.
    auto requireText = [&]() -> const QString& {
        if (!text) {
            throw cannotTake;
        }
        return *text;
    };

    if (name == u"ObjectId" || name == u"ObjectID") {
        // With no argument a new id is made, so two parses of the same text give different values
        // here. An argument without text, such as null, takes this path too.
        if (!text) {
            return BSONValue(ObjectID::generate(QDateTime::currentDateTimeUtc()));
        }
        if (const auto id = ObjectID::fromHex(*text)) {
            return BSONValue(*id);
        }
        throw ParseError(QStringLiteral("An ObjectId is 24 hex digits"), position);
    }
    if (name == u"ISODate" || name == u"Date") {
        if (!first) {
            return BSONValue::date(nowMilliseconds());
        }
        // The kind is tested rather than `text`, because argumentText would turn a number into
        // text as well. ISODate(5) is 5 ms after 1970, while ISODate("5") is a date text and
        // fails.
        if (first->is(BSONValue::Kind::string)) {
            if (const auto ms = parseDate(first->asString())) {
                return BSONValue::date(*ms);
            }
            throw ParseError(QStringLiteral("“") + first->asString() +
                                 QStringLiteral("” isn’t a date"),
                             position);
        }
        if (const auto ms = first->intValue()) {
            return BSONValue::date(*ms);
        }
        throw cannotTake;
    }
    if (name == u"NumberLong" || name == u"Long") {
        if (const auto value = readInt64(requireText())) {
            return BSONValue::int64(*value);
        }
        throw cannotTake;
    }
    if (name == u"NumberInt" || name == u"Int32") {
        if (const auto value = readInteger(requireText(), INT32_MIN, INT32_MAX)) {
            return BSONValue::int32(int32_t(*value));
        }
        throw cannotTake;
    }
    if (name == u"NumberDecimal" || name == u"Decimal128") {
        if (const auto value = Decimal128::fromText(requireText())) {
            return BSONValue(*value);
        }
        throw cannotTake;
    }
    if (name == u"Double") {
        if (const auto value = forms::readDouble(requireText())) {
            return BSONValue(*value);
        }
        throw cannotTake;
    }
    if (name == u"Timestamp") {
        // Two spellings are taken: Timestamp({t: 1, i: 2}) and Timestamp(1, 2). In both, each part
        // must fit an unsigned 32-bit number.
        if (first && first->is(BSONValue::Kind::document)) {
            const BSONValue* t = first->asDocument().value("t");
            const BSONValue* i = first->asDocument().value("i");
            const auto tv = t ? uint32Value(*t) : std::nullopt;
            const auto iv = i ? uint32Value(*i) : std::nullopt;
            if (tv && iv) {
                return BSONValue::timestamp(*tv, *iv);
            }
            throw cannotTake;
        }
        if (arguments.size() == 2) {
            const auto tv = uint32Value(arguments[0]);
            const auto iv = uint32Value(arguments[1]);
            if (tv && iv) {
                return BSONValue::timestamp(*tv, *iv);
            }
        }
        throw cannotTake;
    }
    if (name == u"BinData" || name == u"Binary") {
        if (arguments.size() != 2) {
            throw cannotTake;
        }
        const auto subtype = arguments[0].intValue();
        const auto data = argumentText(arguments[1]);
        const auto bytes = data ? strictBase64(*data) : std::nullopt;
        // The subtype is checked against 0-255 before the cast to uint8_t, which would otherwise
        // turn 256 into 0.
        if (!subtype || *subtype < 0 || *subtype > 255 || !bytes) {
            throw cannotTake;
        }
        return BSONValue::binary(uint8_t(*subtype), *bytes);
    }
    if (name == u"UUID") {
        if (!text) {
            // toRfc4122 gives the 16 bytes in the order the text form shows them, so generated and
            // parsed UUIDs have the same layout and the same subtype 4.
            return BSONValue::binary(4, QUuid::createUuid().toRfc4122());
        }
        if (const auto bytes = uuidBytes(*text)) {
            return BSONValue::binary(4, *bytes);
        }
        throw ParseError(QStringLiteral("“") + *text + QStringLiteral("” isn’t a UUID"), position);
    }
    if (name == u"MinKey") {
        return BSONValue::minKey();
    }
    if (name == u"MaxKey") {
        return BSONValue::maxKey();
    }
    if (name == u"RegExp" || name == u"BSONRegExp") {
        const QString pattern = requireText();
        // Flags are optional: with one argument, or a second one that has no text form, the
        // options are empty.
        const auto options = arguments.size() > 1 ? argumentText(arguments[1]) : std::nullopt;
        return BSONValue::regex(pattern, options.value_or(QString()));
    }
    if (name == u"Code") {
        const QString code = requireText();
        if (arguments.size() > 1 && arguments[1].is(BSONValue::Kind::document)) {
            return BSONValue(BSONCodeWithScope{code, arguments[1].asDocument()});
        }
        return BSONValue::javascript(code);
    }
    throw ParseError(QStringLiteral("Velto can’t read “") + name + QStringLiteral("(…)”"),
                     position);
}

// Returns nullopt when the document isn't an operator or its operand is malformed; the caller then
// keeps it as an ordinary document. {$oid: "xyz"} is therefore no error and stays a document with
// that field.
std::optional<BSONValue> ShellParser::convertOperators(const BSONDocument& document) {
    const auto& fields = document.fields();
    if (fields.size() == 2) {
        const BSONValue* code = document.value("$code");
        const BSONValue* scope = document.value("$scope");
        if (code && scope && code->is(BSONValue::Kind::string) &&
            scope->is(BSONValue::Kind::document)) {
            return BSONValue(BSONCodeWithScope{code->asString(), scope->asDocument()});
        }
        return std::nullopt;
    }
    // An operator must be the sole field. {$date: 0, x: 1} has two, and is left alone by the
    // branch above because they aren't $code and $scope.
    if (fields.size() != 1) {
        return std::nullopt;
    }
    const QString& key = fields[0].key;
    const BSONValue& value = fields[0].value;
    const std::optional<QString> text = value.stringValue();
    const BSONDocument* inner = value.documentValue();

    if (key == u"$oid" && text) {
        if (const auto id = ObjectID::fromHex(*text)) {
            return BSONValue(*id);
        }
    } else if (key == u"$date") {
        if (text) {
            if (const auto ms = parseDate(*text)) {
                return BSONValue::date(*ms);
            }
        } else if (inner) {
            const BSONValue* number = inner->value("$numberLong");
            if (number && number->stringValue()) {
                if (const auto ms = readInt64(*number->stringValue())) {
                    return BSONValue::date(*ms);
                }
            }
        } else if (const auto ms = value.intValue()) {
            return BSONValue::date(*ms);
        }
    } else if (key == u"$numberLong" && text) {
        if (const auto n = readInt64(*text)) {
            return BSONValue::int64(*n);
        }
    } else if (key == u"$numberInt" && text) {
        if (const auto n = readInteger(*text, INT32_MIN, INT32_MAX)) {
            return BSONValue::int32(int32_t(*n));
        }
    } else if (key == u"$numberDouble" && text) {
        if (const auto d = forms::readDouble(*text)) {
            return BSONValue(*d);
        }
    } else if (key == u"$numberDecimal" && text) {
        if (const auto d = Decimal128::fromText(*text)) {
            return BSONValue(*d);
        }
    } else if (key == u"$binary" && inner) {
        const BSONValue* data = inner->value("base64");
        const BSONValue* subtype = inner->value("subType");
        if (data && subtype && data->stringValue() && subtype->stringValue()) {
            const QString sub = *subtype->stringValue();
            bool ok = !sub.isEmpty();
            unsigned number = 0;
            for (QChar c : sub) {
                const char16_t u = c.unicode();
                const int digit = hexDigitValue(u);
                // The size is tested before the next digit is added, so long input can't overflow
                // `number`. "80" gives 128; "100" leaves the loop at 256 and is refused by the
                // test after it. Leading zeros do no harm.
                if (digit < 0 || number > 255) {
                    ok = false;
                    break;
                }
                number = number * 16 + unsigned(digit);
            }
            const auto bytes = strictBase64(*data->stringValue());
            if (ok && number <= 255 && bytes) {
                return BSONValue::binary(uint8_t(number), *bytes);
            }
        }
    } else if (key == u"$uuid" && text) {
        if (const auto bytes = uuidBytes(*text)) {
            return BSONValue::binary(4, *bytes);
        }
    } else if (key == u"$regularExpression" && inner) {
        const BSONValue* pattern = inner->value("pattern");
        const BSONValue* options = inner->value("options");
        if (pattern && pattern->stringValue()) {
            const auto flags = options ? options->stringValue() : std::nullopt;
            return BSONValue::regex(*pattern->stringValue(), flags.value_or(QString()));
        }
    } else if (key == u"$timestamp" && inner) {
        const BSONValue* t = inner->value("t");
        const BSONValue* i = inner->value("i");
        const auto tv = t ? uint32Value(*t) : std::nullopt;
        const auto iv = i ? uint32Value(*i) : std::nullopt;
        if (tv && iv) {
            return BSONValue::timestamp(*tv, *iv);
        }
    } else if (key == u"$minKey") {
        return BSONValue::minKey();
    } else if (key == u"$maxKey") {
        return BSONValue::maxKey();
    } else if (key == u"$undefined") {
        return BSONValue::undefined();
    } else if (key == u"$code" && text) {
        return BSONValue::javascript(*text);
    } else if (key == u"$symbol" && text) {
        return BSONValue::symbol(*text);
    }
    return std::nullopt;
}

// Converts a finished value from the outside in, whereas readDocument converts from the inside out
// while parsing. Values that are neither arrays nor documents come back unchanged.
BSONValue ShellParser::convertExtendedJSON(const BSONValue& value) {
    if (value.is(BSONValue::Kind::array)) {
        BSONArray elements;
        elements.reserve(value.asArray().size());
        for (const BSONValue& element : value.asArray()) {
            elements.push_back(convertExtendedJSON(element));
        }
        return BSONValue(std::move(elements));
    }
    const BSONDocument* document = value.documentValue();
    if (!document) {
        return value;
    }
    if (auto converted = convertOperators(*document)) {
        return std::move(*converted);
    }
    // Not an operator itself, so the keys stay and the values are converted one by one: {$set:
    // {at: {$date: 0}}} keeps $set and at, and only the innermost document becomes a date.
    BSONDocument::Builder builder;
    for (const auto& field : *document) {
        builder.setValue(field.key, convertExtendedJSON(field.value));
    }
    return BSONValue(std::move(builder).finish());
}

} // namespace velto
