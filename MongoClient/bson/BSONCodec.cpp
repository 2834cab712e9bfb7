// The binary codec. Little-endian throughout. The decoder checks every length against
// what remains before it reads, caps nesting and document size, and throws before it
// hands out anything partial.

#include "MongoClient/bson/BSONError.h"
#include "MongoClient/bson/BSONValue.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

namespace velto {

namespace {

using Kind = BSONValue::Kind;

// Apart from the two key bounds, the wire byte is the enumerator's value plus one, so the order of
// BSONValue::Kind is part of the format: a kind inserted in the middle would shift the byte of
// those after it. The decoder spells its bytes out and would no longer match.
uint8_t typeByte(Kind kind) {
    switch (kind) {
    case Kind::minKey:
        return 0xFF;
    case Kind::maxKey:
        return 0x7F;
    default:
        return uint8_t(kind) + 1;
    }
}

// Writes into one growing buffer. A length that is known only at the end is left as four zero
// bytes by begin() and filled in by finish(), so nested documents need no buffers of their own.
class Encoder {
public:
    QByteArray out;

    // An empty document is four length bytes and the closing zero, so it encodes as 05 00 00 00
    // 00.
    void document(const BSONDocument& document) {
        const qsizetype start = begin();
        for (const auto& field : document)
            element(field.key, field.value);
        out.append('\0');
        finish(start);
    }

private:
    // Returns an offset and not a pointer, because later appends can move the buffer.
    qsizetype begin() {
        const qsizetype start = out.size();
        out.append(4, '\0');
        return start;
    }
    // Patches the length at `start` to cover everything written since.
    void finish(qsizetype start) {
        // The length includes its own four bytes and the closing zero, where there is one.
        const qsizetype length = out.size() - start;
        if (length > std::numeric_limits<int32_t>::max())
            throw BSONError(QStringLiteral("This value is too large for BSON"));
        qToLittleEndian<int32_t>(int32_t(length), out.data() + start);
    }
    template <class T>
    void integer(T value) {
        char bytes[sizeof(T)];
        qToLittleEndian<T>(value, bytes);
        out.append(bytes, sizeof(T));
    }
    // Keys and regex texts end at their first 0x00, so a NUL inside one would have to
    // be dropped, and "a\0" would then collide with "a": refuse it instead.
    void cString(const QString& text, const char* what) {
        const QByteArray utf8 = text.toUtf8();
        if (utf8.contains('\0'))
            throw BSONError(QStringLiteral("A BSON %1 can’t hold the character U+0000")
                                .arg(QLatin1String(what)));
        out.append(utf8);
        out.append('\0');
    }
    void string(const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        // The bound itself is refused too, since the length written is one more than the text:
        // 2147483647 + 1 wouldn't fit the signed 32-bit field.
        if (utf8.size() >= std::numeric_limits<int32_t>::max())
            throw BSONError(QStringLiteral("This value is too large for BSON"));
        // The terminator counts, so an empty string has length 1. Unlike a key, a string may hold
        // U+0000, because its end comes from the length.
        integer<int32_t>(int32_t(utf8.size() + 1));
        out.append(utf8);
        out.append('\0');
    }
    void element(const QString& key, const BSONValue& value) {
        // An element is its type byte, its key and then its value, and the decoder reads it back
        // in that order.
        out.append(char(typeByte(value.kind())));
        cString(key, "key");
        switch (value.kind()) {
        case Kind::double_: {
            uint64_t bits;
            const double d = value.asDouble();
            // Copies the bit pattern, so NaN payloads and the sign of zero survive.
            std::memcpy(&bits, &d, sizeof bits);
            integer<uint64_t>(bits);
            break;
        }
        case Kind::string:
        case Kind::javascript:
        case Kind::symbol:
            string(value.asString());
            break;
        case Kind::document:
            document(value.asDocument());
            break;
        case Kind::array: {
            const qsizetype start = begin();
            size_t index = 0;
            // An array is stored as a document whose keys are the positions "0", "1", "2" and so
            // on.
            for (const BSONValue& element : value.asArray())
                this->element(QString::number(index++), element);
            out.append('\0');
            finish(start);
            break;
        }
        case Kind::binary: {
            const BSONBinary& binary = value.asBinary();
            if (binary.bytes.size() > std::numeric_limits<int32_t>::max())
                throw BSONError(QStringLiteral("This value is too large for BSON"));
            // The count covers the data only, not the subtype byte that follows it.
            integer<int32_t>(int32_t(binary.bytes.size()));
            out.append(char(binary.subtype));
            out.append(binary.bytes);
            break;
        }
        case Kind::objectID:
            // The twelve bytes are copied as they stand; the little-endian rule doesn't apply to
            // them.
            out.append(reinterpret_cast<const char*>(value.asObjectID().bytes.data()), 12);
            break;
        case Kind::bool_:
            out.append(value.asBool() ? '\1' : '\0');
            break;
        case Kind::date:
        case Kind::int64:
            integer<int64_t>(value.asInt64());
            break;
        case Kind::regex: {
            const BSONRegex& regex = value.asRegex();
            cString(regex.pattern, "regular expression");
            // Options are written sorted by character (i before m), as servers expect.
            std::u32string options = regex.options.toStdU32String();
            std::sort(options.begin(), options.end());
            cString(QString::fromStdU32String(options), "regular expression");
            break;
        }
        case Kind::dbPointer:
            string(value.asDBPointer().ns);
            out.append(reinterpret_cast<const char*>(value.asDBPointer().id.bytes.data()), 12);
            break;
        case Kind::javascriptWithScope: {
            // The total covers itself, the code string and the scope document. No closing zero is
            // added, as the scope ends with its own.
            const qsizetype start = begin();
            string(value.asCodeWithScope().code);
            document(value.asCodeWithScope().scope);
            finish(start);
            break;
        }
        case Kind::int32:
            integer<int32_t>(value.asInt32());
            break;
        case Kind::timestamp:
            // i goes before t, and the decoder reads them in the same order.
            integer<uint32_t>(value.asTimestamp().i);
            integer<uint32_t>(value.asTimestamp().t);
            break;
        case Kind::decimal128:
            integer<uint64_t>(value.asDecimal128().low);
            integer<uint64_t>(value.asDecimal128().high);
            break;
        // These kinds have no value bytes: the type and the key are the whole element.
        case Kind::undefined:
        case Kind::null:
        case Kind::minKey:
        case Kind::maxKey:
            break;
        }
    }
};

[[noreturn]] void fail(const char* message) {
    throw BSONError(QString::fromUtf8(message));
}

// Reads through a pointer into the caller's bytes and copies nothing up front, so the array must
// outlive the decoder. The start position must lie within the array. Reads move m_position forward
// only, and a failed one throws, so no later step works on bad data.
class Decoder {
public:
    Decoder(const QByteArray& bytes, qsizetype position)
        : m_data(bytes.constData()), m_size(bytes.size()), m_position(position) {}

    qsizetype position() const { return m_position; }

    BSONDocument document(int depth) {
        // The outermost document has depth 0 and nested() adds one per level. The check comes
        // before the recursion goes deeper, so crafted input can't use up the stack.
        if (depth > BSONDocument::kMaxDepth)
            fail("Malformed BSON document");
        const qsizetype start = m_position;
        const int32_t length = integer<int32_t>();
        // Five is the empty document. The length is compared with what remains, not added to start
        // first, so a huge value can't overflow.
        if (length < 5 || length > BSONDocument::kMaxDecodedBytes || length > m_size - start)
            fail("Bad BSON document length");
        // Index of the closing zero. Elements must end exactly here.
        const qsizetype last = start + length - 1;
        // An element may run past `last` (reads stop only at the end of the input); the
        // check below then refuses the document.
        BSONDocument::Builder builder;
        while (m_position < last) {
            const uint8_t type = byte();
            // The key gets a statement of its own because it precedes the value in the input; as
            // two arguments of one call, the reads could happen in either order.
            QString key = cString();
            builder.setValue(key, value(type, depth));
        }
        if (m_position != last || uint8_t(m_data[last]) != 0)
            fail("Malformed BSON document");
        ++m_position;
        return std::move(builder).finish();
    }

private:
    const char* take(qsizetype count) {
        // A count taken from the input can be negative, which would move the position backwards.
        // Subtracting on the right avoids the overflow that m_position + count could have.
        if (count < 0 || count > m_size - m_position)
            fail("BSON ends early");
        const char* at = m_data + m_position;
        m_position += count;
        return at;
    }
    template <class T>
    T integer() {
        return qFromLittleEndian<T>(take(sizeof(T)));
    }
    uint8_t byte() { return uint8_t(*take(1)); }

    QString cString() {
        const char* begin = m_data + m_position;
        // The search is bounded by the end of the input, so a key without a terminator gives null
        // and not a read past the end.
        const void* end = std::memchr(begin, 0, size_t(m_size - m_position));
        if (!end)
            fail("Unterminated BSON key");
        const qsizetype length = static_cast<const char*>(end) - begin;
        // Steps over the terminator as well, which isn't part of the returned text.
        m_position += length + 1;
        return QString::fromUtf8(begin, length);
    }
    QString string() {
        const int32_t length = integer<int32_t>();
        // The length includes the terminator, so 1 is the empty string and 0 can't occur in valid
        // data.
        if (length <= 0)
            fail("Bad BSON string length");
        const char* bytes = take(length);
        return QString::fromUtf8(bytes, length - 1);
    }
    ObjectID objectID() {
        ObjectID id;
        std::memcpy(id.bytes.data(), take(12), 12);
        return id;
    }

    BSONDocument nested(int depth) { return document(depth + 1); }

    BSONValue value(uint8_t type, int depth) {
        switch (type) {
        case 0x01: {
            const uint64_t bits = integer<uint64_t>();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return BSONValue(d);
        }
        case 0x02:
            return BSONValue(string());
        case 0x03:
            return BSONValue(nested(depth));
        case 0x04: {
            // The keys of an array are read but dropped; the elements aren't checked to be
            // numbered "0", "1" and so on.
            BSONDocument elements = nested(depth);
            BSONArray array;
            array.reserve(size_t(elements.size()));
            for (const auto& field : elements)
                array.push_back(field.value);
            return BSONValue(std::move(array));
        }
        case 0x05: {
            const int32_t count = integer<int32_t>();
            const uint8_t subtype = byte();
            // The count is checked against the remaining input before memory is allocated for the
            // copy, so a false count can't cause a huge allocation.
            const char* bytes = take(count);
            return BSONValue::binary(subtype, QByteArray(bytes, count));
        }
        case 0x06:
            return BSONValue::undefined();
        case 0x07:
            return BSONValue(objectID());
        case 0x08:
            return BSONValue(byte() != 0);
        case 0x09:
            return BSONValue::date(integer<int64_t>());
        case 0x0A:
            return BSONValue::null();
        case 0x0B: {
            // Two named locals fix the reading order, pattern before options. C++ doesn't set the
            // order in which function arguments are evaluated.
            QString pattern = cString();
            QString options = cString();
            return BSONValue::regex(std::move(pattern), std::move(options));
        }
        case 0x0C: {
            // The string comes first on the wire and the twelve id bytes after it.
            QString ns = string();
            return BSONValue(BSONDBPointer{std::move(ns), objectID()});
        }
        case 0x0D:
            return BSONValue::javascript(string());
        case 0x0E:
            return BSONValue::symbol(string());
        case 0x0F: {
            (void)integer<int32_t>(); // the total is not checked: the parts carry lengths
            // The code must be read before the scope, which starts right behind it and counts as
            // one nesting level deeper.
            QString code = string();
            return BSONValue(BSONCodeWithScope{std::move(code), nested(depth)});
        }
        case 0x10:
            return BSONValue::int32(integer<int32_t>());
        case 0x11: {
            // i is read first although the call below takes t first; swapping the two reads would
            // swap the halves.
            const uint32_t i = integer<uint32_t>();
            const uint32_t t = integer<uint32_t>();
            return BSONValue::timestamp(t, i);
        }
        case 0x12:
            return BSONValue::int64(integer<int64_t>());
        case 0x13: {
            Decimal128 d;
            d.low = integer<uint64_t>();
            d.high = integer<uint64_t>();
            return BSONValue(d);
        }
        case 0x7F:
            return BSONValue::maxKey();
        case 0xFF:
            return BSONValue::minKey();
        // Without knowing the type there is no way to tell how long the value is, so the element
        // can't be skipped and the whole document is refused.
        default:
            throw BSONError(QStringLiteral("Unknown BSON type 0x") +
                            QString::number(type, 16).toUpper());
        }
    }

    const char* m_data;
    qsizetype m_size;
    qsizetype m_position;
};

} // namespace

QByteArray BSONDocument::encode() const {
    Encoder encoder;
    encoder.document(*this);
    // The explicit move hands the buffer over; a member of a local object would otherwise be
    // copied on return.
    return std::move(encoder.out);
}

BSONDocument BSONDocument::decode(const QByteArray& bytes, qsizetype& position) {
    Decoder decoder(bytes, position);
    BSONDocument document = decoder.document(0);
    // Set only after a successful decode, so on an exception the caller's position is unchanged.
    // On success it points just behind the document, ready for decoding the next one from the same
    // bytes.
    position = decoder.position();
    return document;
}

BSONDocument BSONDocument::decode(const QByteArray& bytes) {
    // Decodes from the start. The end position is dropped, so bytes after the document are
    // ignored; use the other overload to notice them.
    qsizetype position = 0;
    return decode(bytes, position);
}

} // namespace velto
