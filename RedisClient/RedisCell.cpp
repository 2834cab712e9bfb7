/*
 * Turns a reply value into a grid cell's text and column type, and reads cell text back into
 * bytes. RedisCell::from picks the form from the value's kind and the reading asked for, and hands
 * aggregates to jsonText, whose appendJsonText calls itself for nested values and writes them all
 * into one buffer. For map keys the path runs the other way: keyText asks from for a plain cell.
 * That can't loop, because appendJsonText asks keyText only about keys that aren't aggregates. No
 * state is kept between calls.
 */
#include "RedisClient/RedisCell.h"

#include "RedisClient/protocol/RedisCommand.h"

#include <charconv>
#include <cmath>

namespace velto {

namespace redis {

bool isPrintable(const char* data, qsizetype size) {
    for (qsizetype i = 0; i < size; ++i) {
        // Where char is signed, a byte such as 0xC3 would be negative and so count as below 0x20.
        // The cast keeps the bytes of multi-byte characters out of the control range.
        auto c = static_cast<unsigned char>(data[i]);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
            return false;
        }
    }
    return true;
}

QByteArray readableText(const QByteArray& bytes) {
    // Both tests are needed: a lone 0xFF passes isPrintable but isn't valid UTF-8, while 0x01 is
    // valid UTF-8 but isn't printable.
    if (isPrintable(bytes.constData(), bytes.size()) && isValidUtf8(bytes)) {
        return bytes;
    }
    return RedisArgument(bytes).quoted().toUtf8();
}

QByteArray numberText(double x) {
    if (std::isnan(x)) {
        return QByteArrayLiteral("NaN");
    }
    if (std::isinf(x)) {
        return x > 0 ? QByteArrayLiteral("Infinity") : QByteArrayLiteral("-Infinity");
    }
    // The bound keeps the cast to qlonglong in range, and NaN and the infinities have left by now.
    // 3.0 gives "3"; 1e15 fails the bound and goes to to_chars, which gives "1e+15".
    if (x == std::round(x) && std::fabs(x) < 1e15) {
        return QByteArray::number(qlonglong(x));
    }
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
    // to_chars writes no terminating zero, so the length has to come from result.ptr. The shortest
    // form of a double fits well within 64 bytes.
    return QByteArray(buffer, result.ptr - buffer);
}

void appendJsonQuoted(QByteArray& out, QByteArrayView utf8) {
    static const char hex[] = "0123456789ABCDEF";
    out += '"';
    for (char ch : utf8) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

QByteArray jsonQuoted(const QString& text) {
    QByteArray out;
    appendJsonQuoted(out, text.toUtf8());
    return out;
}

QString keyText(const RedisValue& key) {
    RedisCell cell = RedisCell::from(key, RedisCells::plain);
    return cell.text ? QString::fromUtf8(*cell.text) : QStringLiteral("null");
}

void appendJsonText(const RedisValue& value, QByteArray& out) {
    using Kind = RedisValue::Kind;
    switch (value.kind()) {
    case Kind::simple:
    case Kind::error:
    case Kind::verbatim:
        appendJsonQuoted(out, value.textPayload().toUtf8());
        return;
    case Kind::integer:
        out += QByteArray::number(qlonglong(value.integerPayload()));
        return;
    case Kind::bulk:
        // readableText comes first because a JSON string has to be valid text. Backslashes in an
        // escaped value are then escaped once more by appendJsonQuoted.
        appendJsonQuoted(out, readableText(value.bulkPayload()));
        return;
    case Kind::doubleValue: {
        double d = value.doublePayload();
        // JSON has no number for NaN or the infinities, so they are written as strings. The
        // spelling here is "inf", not the "Infinity" that numberText gives a cell.
        if (std::isnan(d)) {
            out += "\"NaN\"";
        } else if (std::isinf(d)) {
            out += d > 0 ? "\"inf\"" : "\"-inf\"";
        } else {
            out += numberText(d);
        }
        return;
    }
    case Kind::boolean:
        out += value.booleanPayload() ? "true" : "false";
        return;
    case Kind::bigNumber:
        // The digits go out unquoted, as a JSON number of whatever length, with no conversion that
        // could lose precision.
        out += value.textPayload().toUtf8();
        return;
    case Kind::null:
        out += "null";
        return;
    case Kind::array:
    case Kind::set:
    case Kind::push: {
        out += '[';
        bool first = true;
        for (const RedisValue& e : value.listPayload()) {
            if (!first) {
                out += ',';
            }
            first = false;
            appendJsonText(e, out);
        }
        out += ']';
        return;
    }
    case Kind::map: {
        const QList<RedisPair>& pairs = value.mapPayload();
        bool asObject = true;
        for (const RedisPair& p : pairs) {
            // One null or aggregate key turns the whole map into a list of pairs, since an
            // object's member names must be strings. Keys a and null with values 1 and 2 give
            // [["a",1],[null,2]]; with key a alone the result is {"a":1}. An empty map is {}.
            if (p.key.isNull() || p.key.isAggregate()) {
                asObject = false;
                break;
            }
        }
        out += asObject ? '{' : '[';
        bool first = true;
        for (const RedisPair& p : pairs) {
            if (!first) {
                out += ',';
            }
            first = false;
            if (asObject) {
                appendJsonQuoted(out, keyText(p.key).toUtf8());
                out += ':';
                appendJsonText(p.value, out);
            } else {
                out += '[';
                appendJsonText(p.key, out);
                out += ',';
                appendJsonText(p.value, out);
                out += ']';
            }
        }
        out += asObject ? '}' : ']';
        return;
    }
    }
}

QByteArray jsonText(const RedisValue& value) {
    QByteArray out;
    appendJsonText(value, out);
    return out;
}

std::optional<QByteArray> escapedBytes(const QString& text) {
    // The length test rejects a single quote character, which would otherwise count as both the
    // opening and the closing one.
    if (text.size() < 2 || !text.startsWith(u'"') || !text.endsWith(u'"')) {
        return std::nullopt;
    }
    try {
        QList<RedisArgument> arguments = RedisCommandLine::split(text);
        // Text such as "a" "b" begins and ends with a quote yet splits into two arguments, so it
        // isn't one quoted value.
        if (arguments.size() != 1) {
            return std::nullopt;
        }
        return std::move(arguments.front().bytes);
    } catch (const RedisCommandLine::ParseError&) {
        return std::nullopt;
    }
}

QByteArray cellBytes(const QString& text) {
    // Only the exact form a cell is written in is read back as bytes. A UTF-8 value whose
    // own text is that form ("\xff" typed as six characters) can't be told apart from the
    // byte: it is read as the byte, so a guard on it finds a conflict rather than writing.
    if (std::optional<QByteArray> bytes = escapedBytes(text);
        bytes && !isValidUtf8(*bytes) && u'"' + RedisArgument(*bytes).quoted() + u'"' == text) {
        return *std::move(bytes);
    }
    return text.toUtf8();
}

} // namespace redis

RedisCell RedisCell::from(const RedisValue& value, RedisCells cells) {
    using Kind = RedisValue::Kind;
    if (value.isNull()) {
        return RedisCell::null();
    }
    if (cells == RedisCells::json && value.kind() == Kind::bulk) {
        return of(redis::readableText(value.bulkPayload()), RedisType::json);
    }
    if (cells == RedisCells::number) {
        // A value that has no double falls through to the switch and keeps the text and type of
        // its own kind.
        if (auto d = value.doubleValue()) {
            return of(redis::numberText(*d), RedisType::float8);
        }
    }
    switch (value.kind()) {
    case Kind::simple:
    case Kind::verbatim:
        return of(value.textPayload(), RedisType::text);
    case Kind::error:
        return of(QByteArrayLiteral("(error) ") + value.textPayload().toUtf8(), RedisType::text);
    case Kind::integer:
        return of(QByteArray::number(qlonglong(value.integerPayload())), RedisType::int8);
    case Kind::bulk:
        return of(redis::readableText(value.bulkPayload()), RedisType::text);
    case Kind::doubleValue:
        return of(redis::numberText(value.doublePayload()), RedisType::float8);
    case Kind::boolean:
        // The letters t and f are PostgreSQL's text form of a boolean, matching the column type
        // given with them.
        return of(QByteArray(value.booleanPayload() ? "t" : "f"), RedisType::boolean);
    case Kind::bigNumber:
        return of(value.textPayload(), RedisType::numeric);
    case Kind::array:
    case Kind::set:
    case Kind::map:
    case Kind::push:
        return of(redis::jsonText(value), RedisType::json);
    case Kind::null:
        break;
    }
    return RedisCell::null();
}

} // namespace velto
