// The shell text of values (what Velto writes into the statements it builds) and the
// $type aliases.

#include "MongoClient/bson/BSONTextForms.h"
#include "MongoClient/bson/BSONValue.h"

#include <cmath>

namespace velto {

namespace {

using Kind = BSONValue::Kind;
using namespace BSONTextForms;

// Covers line feed, vertical tab, form feed and carriage return (0x0A to 0x0D), next line (0x85)
// and the Unicode line and paragraph separators.
bool isLineBreak(char16_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Decodes the scalars of a text; a lone surrogate is returned as itself.
template <class F>
void forEachScalar(const QString& text, F&& f) {
    // A valid pair such as D83D DE00 reaches `f` once, as U+1F600, and the extra ++i skips its
    // second half. The bound on i + 1 keeps a high surrogate at the end of the text from reading
    // past it.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            f(QChar::surrogateToUcs4(c, text[i + 1].unicode()));
            ++i;
        } else {
            f(char32_t(c));
        }
    }
}

// Decides whether a key can stand unquoted before the colon. A number is allowed after the first
// character only, so a1 stays bare, while 1a, a.b and the empty key are quoted. The callback can't
// stop the walk, so `ok` gathers the verdict over the whole key.
bool isShellIdentifier(const QString& key) {
    if (key.isEmpty())
        return false;
    bool first = true;
    bool ok = true;
    forEachScalar(key, [&](char32_t c) {
        const bool allowed = c == U'$' || c == U'_' || isLetter(c) || (!first && isNumber(c));
        ok = ok && allowed;
        first = false;
    });
    return ok;
}

// Integral values need the Double() wrapper because 5.0 and 5 are the same number in JavaScript,
// and the bare literal would lose the BSON type. So 5 gives Double(5.0) and 0.5 stays 0.5. From
// 1e16 up the exponent form is written bare, as in 1e+16.
QString doubleShellText(double d) {
    if (std::isnan(d))
        return QStringLiteral("Double('NaN')");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("Double('Infinity')") : QStringLiteral("Double('-Infinity')");
    if (std::trunc(d) == d && std::fabs(d) < 1e16)
        return QStringLiteral("Double(") + doubleText(d) + u')';
    return doubleText(d);
}

// Prefers a /pattern/options literal and uses RegExp('…', '…') where a literal can't work: an
// empty pattern would give //, which starts a comment, and a literal can't span lines.
QString regexShellText(const BSONRegex& regex) {
    const QString& pattern = regex.pattern;
    bool multiline = pattern.isEmpty();
    for (QChar c : pattern)
        multiline = multiline || isLineBreak(c.unicode());
    if (multiline)
        return QStringLiteral("RegExp(") + BSONValue::shellQuote(pattern) + QStringLiteral(", ") +
               BSONValue::shellQuote(regex.options) + u')';
    QString out = QStringLiteral("/");
    // Toggling handles runs of backslashes. In a/b the slash gains a backslash; in a\/b it already
    // has one and is left alone; in a\\/b the two backslashes pair up, so the slash is bare again
    // and gains its own.
    bool escaped = false; // the characters so far end in an unpaired backslash
    for (QChar c : pattern) {
        if (c == u'\\') {
            escaped = !escaped;
        } else {
            if (c == u'/' && !escaped)
                out += u'\\';
            escaped = false;
        }
        out += c;
    }
    return out + u'/' + regex.options;
}

} // namespace

QString BSONValue::shellQuote(const QString& text) {
    return quoteText(text, u'\'');
}

// Recurses with BSONValue::shellText() for nested values. Keys are quoted only when they have to
// be, giving for example { a: 1, 'b-c': 2 }.
QString BSONDocument::shellText() const {
    if (m_fields.empty())
        return QStringLiteral("{}");
    QString out = QStringLiteral("{ ");
    bool first = true;
    for (const Field& field : m_fields) {
        if (!first)
            out += QLatin1String(", ");
        first = false;
        out += isShellIdentifier(field.key) ? field.key : BSONValue::shellQuote(field.key);
        out += QLatin1String(": ");
        out += field.value.shellText();
    }
    return out + QStringLiteral(" }");
}

// Kinds without a JavaScript literal of their own are written as constructor calls, so the type
// survives when the statement is run. A symbol is the exception: it is written like a string, and
// the text no longer shows the difference.
QString BSONValue::shellText() const {
    switch (m_kind) {
    case Kind::double_:
        return doubleShellText(asDouble());
    case Kind::string:
    case Kind::symbol:
        return shellQuote(asString());
    case Kind::document:
        return asDocument().shellText();
    case Kind::array: {
        QString out = QStringLiteral("[");
        bool first = true;
        for (const BSONValue& element : asArray()) {
            if (!first)
                out += QLatin1String(", ");
            first = false;
            out += element.shellText();
        }
        return out + u']';
    }
    case Kind::binary: {
        const BSONBinary& binary = asBinary();
        // Same guard as in displayText(): uuidText() needs exactly 16 bytes, and other lengths go
        // to BinData.
        if (binary.subtype == 4 && binary.bytes.size() == 16)
            return QStringLiteral("UUID('") + uuidText(binary.bytes) + QStringLiteral("')");
        return QStringLiteral("BinData(%1, '").arg(binary.subtype) + base64(binary.bytes) +
               QStringLiteral("')");
    }
    case Kind::undefined:
        return QStringLiteral("undefined");
    case Kind::objectID:
        return QStringLiteral("ObjectId('") + asObjectID().hex() + QStringLiteral("')");
    case Kind::bool_:
        return asBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::date:
        return QStringLiteral("ISODate('") + dateText(asInt64()) + QStringLiteral("')");
    case Kind::null:
        return QStringLiteral("null");
    case Kind::regex:
        return regexShellText(asRegex());
    case Kind::dbPointer:
        return QStringLiteral("DBPointer(") + shellQuote(asDBPointer().ns) +
               QStringLiteral(", ObjectId('") + asDBPointer().id.hex() + QStringLiteral("'))");
    case Kind::javascript:
        return QStringLiteral("Code(") + shellQuote(asString()) + u')';
    case Kind::javascriptWithScope:
        // The scope is a document, so it is written with the same key and nesting rules as any
        // other.
        return QStringLiteral("Code(") + shellQuote(asCodeWithScope().code) + QStringLiteral(", ") +
               asCodeWithScope().scope.shellText() + u')';
    case Kind::int32:
        return QString::number(asInt32());
    case Kind::timestamp:
        return QStringLiteral("Timestamp({ t: %1, i: %2 })")
            .arg(asTimestamp().t)
            .arg(asTimestamp().i);
    case Kind::int64:
        // The digits are passed as a string because a JavaScript number is exact only up to 2^53;
        // 9007199254740993 as a bare literal would be rounded.
        return QStringLiteral("Long('") + QString::number(asInt64()) + QStringLiteral("')");
    case Kind::decimal128:
        // Quoted for the same reason: a JavaScript number can't hold the 34 digits a decimal128
        // may have.
        return QStringLiteral("Decimal128('") + asDecimal128().text() + QStringLiteral("')");
    case Kind::minKey:
        return QStringLiteral("MinKey()");
    case Kind::maxKey:
        return QStringLiteral("MaxKey()");
    }
    return {};
}

// The names follow MongoDB's $type aliases, such as "object" for a document, "int" for int32 and
// "long" for int64. "uuid" is an addition that sets subtype 4 apart from "binData", so it can't be
// used in a $type query.
QString BSONValue::typeName() const {
    switch (m_kind) {
    case Kind::double_:
        return QStringLiteral("double");
    case Kind::string:
        return QStringLiteral("string");
    case Kind::document:
        return QStringLiteral("object");
    case Kind::array:
        return QStringLiteral("array");
    case Kind::binary:
        // Looks at the subtype alone, so a subtype 4 value that isn't 16 bytes long is still named
        // "uuid" though its text is BinData(4, '…').
        return asBinary().subtype == 4 ? QStringLiteral("uuid") : QStringLiteral("binData");
    case Kind::undefined:
        return QStringLiteral("undefined");
    case Kind::objectID:
        return QStringLiteral("objectId");
    case Kind::bool_:
        return QStringLiteral("bool");
    case Kind::date:
        return QStringLiteral("date");
    case Kind::null:
        return QStringLiteral("null");
    case Kind::regex:
        return QStringLiteral("regex");
    case Kind::dbPointer:
        return QStringLiteral("dbPointer");
    case Kind::javascript:
        return QStringLiteral("javascript");
    case Kind::symbol:
        return QStringLiteral("symbol");
    case Kind::javascriptWithScope:
        return QStringLiteral("javascriptWithScope");
    case Kind::int32:
        return QStringLiteral("int");
    case Kind::timestamp:
        return QStringLiteral("timestamp");
    case Kind::int64:
        return QStringLiteral("long");
    case Kind::decimal128:
        return QStringLiteral("decimal");
    case Kind::minKey:
        return QStringLiteral("minKey");
    case Kind::maxKey:
        return QStringLiteral("maxKey");
    }
    return {};
}

} // namespace velto
