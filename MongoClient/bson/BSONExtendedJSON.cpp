// Grid display text and the Extended JSON writer behind it, and Relaxed Extended JSON v2
// for files.

#include "MongoClient/bson/BSONTextForms.h"
#include "MongoClient/bson/BSONValue.h"

#include <cmath>

namespace velto {

namespace {

using Kind = BSONValue::Kind;
using namespace BSONTextForms;

constexpr int64_t kLastISODate = 253402300799999; // 9999-12-31T23:59:59.999Z

// Text is appended to `out` as the walk proceeds: value() picks the form for each kind, and
// containers recurse through it. Wrapped forms such as {"$oid": …} are built as small
// BSONDocuments and sent through document(), so they get the same quoting and indentation as real
// subdocuments. `level` is the depth of the line the value starts on; a container's children are
// written at level + 1 and its closing bracket at level.
class JSONWriter {
public:
    // `relaxed`: MongoDB's Relaxed Extended JSON v2 (int64 and the timestamp's parts as
    // plain numbers, a date outside 1970-9999 as {"$numberLong": …}); else the grid's form.
    explicit JSONWriter(bool pretty, bool relaxed = false) : m_pretty(pretty), m_relaxed(relaxed) {}
    QString out;

    void value(const BSONValue& v, int level) {
        switch (v.kind()) {
        case Kind::double_: {
            const double d = v.asDouble();
            // JSON has no number literal for NaN or the infinities, so these three become strings
            // inside a wrapper. They must also be kept from doubleText(), which handles finite
            // values only.
            if (std::isnan(d)) {
                wrapped(level, "$numberDouble", QStringLiteral("NaN"));
            } else if (std::isinf(d)) {
                wrapped(level, "$numberDouble",
                        d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity"));
            } else {
                out += doubleText(d); // integral below 1e16 already ends in ".0"
            }
            break;
        }
        case Kind::string:
            out += BSONValue::jsonQuote(v.asString());
            break;
        case Kind::document:
            document(v.asDocument(), level);
            break;
        case Kind::array: {
            const BSONArray& elements = v.asArray();
            // An empty array stays on one line even in pretty mode, as document() does for an
            // empty document.
            if (elements.empty()) {
                out += QLatin1String("[]");
                break;
            }
            out += u'[';
            bool first = true;
            for (const BSONValue& element : elements) {
                separator(first, level);
                value(element, level + 1);
            }
            close(level, u']');
            break;
        }
        // The subtype is written as two hex digits, zero-padded: subtype 4 gives "04" and 128
        // gives "80".
        case Kind::binary: {
            BSONDocument inner{{"base64", base64(v.asBinary().bytes)},
                               {"subType", QStringLiteral("%1").arg(v.asBinary().subtype, 2, 16,
                                                                    QLatin1Char('0'))}};
            document(BSONDocument{{"$binary", inner}}, level);
            break;
        }
        case Kind::undefined:
            document(BSONDocument{{"$undefined", true}}, level);
            break;
        case Kind::objectID:
            wrapped(level, "$oid", v.asObjectID().hex());
            break;
        case Kind::bool_:
            out += v.asBool() ? QLatin1String("true") : QLatin1String("false");
            break;
        case Kind::date: {
            const int64_t ms = v.asInt64();
            // Inside this range the year has four digits and the instant is not before 1970, so
            // ISO text is used.
            if (ms >= 0 && ms <= kLastISODate) {
                wrapped(level, "$date", dateText(ms));
            } else if (m_relaxed) {
                // $numberLong must be spelled out here because relaxed mode writes an int64 as a
                // bare number. In the grid's form the int64 case adds that wrapper itself, so -1
                // comes out as {"$date":{"$numberLong":"-1"}} in both modes.
                document(
                    BSONDocument{{"$date", BSONDocument{{"$numberLong", QString::number(ms)}}}},
                    level);
            } else {
                document(BSONDocument{{"$date", BSONValue::int64(ms)}}, level);
            }
            break;
        }
        case Kind::null:
            out += QLatin1String("null");
            break;
        case Kind::regex:
            document(BSONDocument{{"$regularExpression",
                                   BSONDocument{{"pattern", v.asRegex().pattern},
                                                {"options", v.asRegex().options}}}},
                     level);
            break;
        case Kind::dbPointer:
            document(BSONDocument{{"$dbPointer", BSONDocument{{"$ref", v.asDBPointer().ns},
                                                              {"$id", v.asDBPointer().id}}}},
                     level);
            break;
        case Kind::javascript:
            wrapped(level, "$code", v.asString());
            break;
        case Kind::symbol:
            wrapped(level, "$symbol", v.asString());
            break;
        case Kind::javascriptWithScope:
            document(BSONDocument{{"$code", v.asCodeWithScope().code},
                                  {"$scope", v.asCodeWithScope().scope}},
                     level);
            break;
        case Kind::int32:
            out += QString::number(v.asInt32());
            break;
        // Both parts go through the int64 case, so the mode decides their look: t = 5 is written
        // as 5 when relaxed and as {"$numberLong":"5"} in the grid's form.
        case Kind::timestamp:
            document(BSONDocument{{"$timestamp",
                                   BSONDocument{{"t", BSONValue::int64(v.asTimestamp().t)},
                                                {"i", BSONValue::int64(v.asTimestamp().i)}}}},
                     level);
            break;
        // The wrapper keeps the integer's type and digits visible as a string. The relaxed number
        // looks just like an int32, so a reader can't tell the two kinds apart.
        case Kind::int64:
            if (m_relaxed) {
                out += QString::number(v.asInt64());
            } else {
                wrapped(level, "$numberLong", QString::number(v.asInt64()));
            }
            break;
        case Kind::decimal128:
            wrapped(level, "$numberDecimal", v.asDecimal128().text());
            break;
        case Kind::minKey:
            document(BSONDocument{{"$minKey", 1}}, level);
            break;
        case Kind::maxKey:
            document(BSONDocument{{"$maxKey", 1}}, level);
            break;
        }
    }

    // Fields are written in the document's own order, and a repeated key would be written each
    // time it occurs. With {a: 1} at level 0, compact output is {"a":1}, while pretty output puts
    // "a": 1 on its own line, indented by two spaces.
    void document(const BSONDocument& document, int level) {
        if (document.isEmpty()) {
            out += QLatin1String("{}");
            return;
        }
        out += u'{';
        bool first = true;
        for (const auto& field : document) {
            separator(first, level);
            out += BSONValue::jsonQuote(field.key);
            out += m_pretty ? QLatin1String(": ") : QLatin1String(":");
            value(field.value, level + 1);
        }
        close(level, u'}');
    }

private:
    // The wrapper takes the place of the value, so it is written at the value's own level, not one
    // deeper. The text passes through value() again and is quoted there, so callers hand it over
    // unquoted.
    void wrapped(int level, const char* key, const QString& text) {
        document(BSONDocument{{QString::fromLatin1(key), text}}, level);
    }
    // Runs before each element, the first included, because in pretty mode it also starts the new
    // line. `first` belongs to the caller's loop and is cleared here; with level 1 the element is
    // indented by four spaces.
    void separator(bool& first, int level) {
        if (!first) {
            out += u',';
        }
        first = false;
        if (m_pretty) {
            out += u'\n';
            out += QString(2 * (level + 1), u' ');
        }
    }
    // The bracket lines up with the line that opened the container, one step left of the elements.
    // Called for non-empty containers only, since empty ones return early.
    void close(int level, char16_t bracket) {
        if (m_pretty) {
            out += u'\n';
            out += QString(2 * level, u' ');
        }
        out += QChar(bracket);
    }

    bool m_pretty;
    bool m_relaxed;
};

} // namespace

// Control characters below 0x20, the backslash and the double quote are escaped; single quotes and
// non-ASCII text pass through unchanged.
QString BSONValue::jsonQuote(const QString& text) {
    return quoteText(text, u'"');
}

// `out` is a member of the local writer, and a plain return would copy it, hence the explicit
// move.
QString BSONValue::extendedJSON(bool pretty) const {
    JSONWriter writer(pretty);
    writer.value(*this, 0);
    return std::move(writer.out);
}

// Always compact; the second argument switches the int64 and out-of-range date forms.
QString BSONValue::relaxedExtendedJSON() const {
    JSONWriter writer(false, true);
    writer.value(*this, 0);
    return std::move(writer.out);
}

// Enters the writer at document(), so no BSONValue has to be made around this document first.
QString BSONDocument::extendedJSON(bool pretty) const {
    JSONWriter writer(pretty);
    writer.document(*this, 0);
    return std::move(writer.out);
}

// The text is for reading, not for parsing back: strings are unquoted, and an int64 looks like an
// int32. Null and undefined give nullopt, which lets a caller tell them from a string that reads
// "null". Nested kinds fall back to compact Extended JSON.
std::optional<QString> BSONValue::displayText() const {
    switch (m_kind) {
    case Kind::double_: {
        const double d = asDouble();
        if (std::isnan(d)) {
            return QStringLiteral("NaN");
        }
        if (std::isinf(d)) {
            return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
        }
        return doubleText(d);
    }
    case Kind::string:
    case Kind::javascript:
    case Kind::symbol:
        return asString();
    case Kind::binary: {
        const BSONBinary& binary = asBinary();
        // The length is checked along with the subtype because uuidText() cuts fixed positions out
        // of 16 bytes. A subtype 4 value of another length is shown as BinData(4, '…').
        if (binary.subtype == 4 && binary.bytes.size() == 16) {
            return uuidText(binary.bytes);
        }
        if (binary.subtype == 0) {
            return base64(binary.bytes);
        }
        return QStringLiteral("BinData(%1, '").arg(binary.subtype) + base64(binary.bytes) +
               QStringLiteral("')");
    }
    case Kind::objectID:
        return asObjectID().hex();
    case Kind::bool_:
        return asBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::date:
        // Unlike the JSON writer, no range is checked here, so -1 is shown as
        // 1969-12-31T23:59:59.999Z.
        return dateText(asInt64());
    case Kind::regex:
        return u'/' + asRegex().pattern + u'/' + asRegex().options;
    case Kind::int32:
        return QString::number(asInt32());
    case Kind::int64:
        return QString::number(asInt64());
    case Kind::timestamp:
        return QStringLiteral("Timestamp(%1, %2)").arg(asTimestamp().t).arg(asTimestamp().i);
    case Kind::decimal128:
        return asDecimal128().text();
    case Kind::minKey:
        return QStringLiteral("MinKey");
    case Kind::maxKey:
        return QStringLiteral("MaxKey");
    case Kind::null:
    case Kind::undefined:
        return std::nullopt;
    case Kind::document:
    case Kind::array:
    case Kind::dbPointer:
    case Kind::javascriptWithScope:
        return extendedJSON(false);
    }
    return std::nullopt;
}

} // namespace velto
