/*
 * Implements lookup, editing, equality and hashing for ordered documents and the values they hold.
 * Key and text comparisons go through bsonTextEquals, and the hashes normalize text the same way,
 * so equal values hash equally. A document edits its field vector by linear scan, while Builder
 * switches to a hash index once the vector has grown and hands the finished document over by move.
 * Equality and hashing recurse through nested documents and arrays, so their stack use grows with
 * nesting depth.
 */
#include "MongoClient/bson/BSONValue.h"

#include "MongoClient/bson/BSONTextForms.h"

#include <cmath>
#include <cstring>

namespace velto {

namespace {

bool isAscii(const QString& text) {
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// The form in which keys are hashed and compared: NFC, which maps canonically
// equivalent texts to one text. ASCII needs no work.
QString normalizedText(const QString& text) {
    return isAscii(text) ? text : text.normalized(QString::NormalizationForm_C);
}

// Below this many fields a linear scan beats hashing.
constexpr size_t kLinearFields = 16;

} // namespace

bool bsonTextEquals(const QString& a, const QString& b) {
    if (a == b)
        return true;
    // Both texts must be ASCII to skip normalization: U+212A, the Kelvin sign, normalizes to a
    // plain K, so a non-ASCII text can equal an ASCII one.
    if (isAscii(a) && isAscii(b))
        return false;
    return normalizedText(a) == normalizedText(b);
}

// ---- Documents ----

BSONDocument::BSONDocument(std::initializer_list<std::pair<QString, BSONValue>> pairs) {
    // Going through Builder makes a repeated key overwrite instead of append: the pairs a 1, b 2,
    // a 3 become { a: 3, b: 2 }.
    Builder builder;
    for (const auto& [key, value] : pairs)
        builder.setValue(key, value);
    *this = std::move(builder).finish();
}

BSONDocument::BSONDocument(const std::vector<std::pair<QString, BSONValue>>& pairs) {
    Builder builder;
    for (const auto& [key, value] : pairs)
        builder.setValue(key, value);
    *this = std::move(builder).finish();
}

const BSONValue* BSONDocument::value(const QString& key) const {
    for (const Field& field : m_fields) {
        if (bsonTextEquals(field.key, key))
            return &field.value;
    }
    return nullptr;
}

void BSONDocument::setValue(const QString& key, BSONValue value) {
    for (Field& field : m_fields) {
        if (bsonTextEquals(field.key, key)) {
            // Only the value changes; the stored key keeps its spelling even when the given key is
            // a different, canonically equivalent one.
            field.value = std::move(value);
            return;
        }
    }
    m_fields.push_back(Field{key, std::move(value)});
}

void BSONDocument::removeValue(const QString& key) {
    for (auto it = m_fields.begin(); it != m_fields.end(); ++it) {
        if (bsonTextEquals(it->key, key)) {
            // Erasing invalidates the iterator, so the loop has to end here; unique keys mean
            // there is no second match.
            m_fields.erase(it);
            return;
        }
    }
}

QStringList BSONDocument::keys() const {
    QStringList keys;
    keys.reserve(qsizetype(m_fields.size()));
    for (const Field& field : m_fields)
        keys.append(field.key);
    return keys;
}

namespace {} // namespace

// Each turn consumes one part of the path. For "a.1.b" on { a: [5, { b: 7 }] }, "a" gives the
// array, "1" its second element and "b" the 7. A dot separates parts wherever it stands, so a
// field whose own key contains a dot cannot be reached.
const BSONValue* BSONDocument::valueAtPath(const QString& path) const {
    // Walk without copying: start inside this document.
    const BSONValue* current = nullptr;
    const BSONDocument* document = this;
    qsizetype start = 0;
    while (true) {
        const qsizetype dot = path.indexOf(u'.', start);
        const QStringView part =
            QStringView(path).mid(start, dot < 0 ? path.size() - start : dot - start);
        // Inside a document a numeric part is an ordinary key; it is an index only when the
        // current value is an array.
        if (document) {
            current = document->value(part.toString());
        } else if (current && current->is(BSONValue::Kind::array)) {
            const auto index = BSONTextForms::readInt64(part);
            const BSONArray& elements = current->asArray();
            if (!index || *index < 0 || uint64_t(*index) >= elements.size())
                return nullptr;
            current = &elements[size_t(*index)];
        } else {
            return nullptr;
        }
        if (!current)
            return nullptr;
        if (dot < 0)
            return current;
        // Null for an array or a scalar, which sends the next turn to the index branch or to the
        // null return.
        document = current->documentValue();
        start = dot + 1;
    }
}

bool BSONDocument::operator==(const BSONDocument& other) const {
    // Field order counts: { a: 1, b: 2 } and { b: 2, a: 1 } are unequal.
    return m_fields == other.m_fields;
}

bool BSONDocument::Field::operator==(const Field& other) const {
    return bsonTextEquals(key, other.key) && value == other.value;
}

void BSONDocument::Builder::setValue(const QString& key, BSONValue value) {
    auto& fields = m_document.m_fields;
    if (fields.size() < kLinearFields) {
        for (BSONDocument::Field& field : fields) {
            if (bsonTextEquals(field.key, key)) {
                field.value = std::move(value);
                return;
            }
        }
        fields.push_back(Field{key, std::move(value)});
        return;
    }
    // The first call that finds 16 fields indexes them all. From then on each append must also
    // enter the index, or a repeat of that key would become a second field.
    if (m_index.isEmpty()) {
        for (size_t i = 0; i < fields.size(); ++i)
            m_index.insert(normalizedText(fields[i].key), i);
    }
    const QString normalized = normalizedText(key);
    const auto found = m_index.constFind(normalized);
    if (found != m_index.constEnd()) {
        fields[*found].value = std::move(value);
        return;
    }
    m_index.insert(normalized, fields.size());
    fields.push_back(Field{key, std::move(value)});
}

// Callable only on an rvalue because it moves the document out; the index is dropped with it,
// since its positions refer to the moved fields.
BSONDocument BSONDocument::Builder::finish() && {
    m_index.clear();
    return std::move(m_document);
}

// ---- Values ----

bool BSONRegex::operator==(const BSONRegex& other) const {
    return bsonTextEquals(pattern, other.pattern) && bsonTextEquals(options, other.options);
}

bool BSONDBPointer::operator==(const BSONDBPointer& other) const {
    return bsonTextEquals(ns, other.ns) && id == other.id;
}

bool BSONCodeWithScope::operator==(const BSONCodeWithScope& other) const {
    return bsonTextEquals(code, other.code) && scope == other.scope;
}

// The kinds must match first, so int32 1 and double 1.0 are unequal, and a date never equals an
// int64 although both hold an int64_t.
bool BSONValue::operator==(const BSONValue& other) const {
    if (m_kind != other.m_kind)
        return false;
    switch (m_kind) {
    case Kind::double_:
        return asDouble() == other.asDouble();
    case Kind::string:
    case Kind::javascript:
    case Kind::symbol:
        return bsonTextEquals(asString(), other.asString());
    default:
        // The variant applies the equality of the type it holds, so arrays and documents lead back
        // to this operator. Kinds without a payload hold monostate and are equal.
        return m_payload == other.m_payload;
    }
}

const BSONDocument* BSONValue::documentValue() const {
    return m_kind == Kind::document ? &asDocument() : nullptr;
}

std::optional<QString> BSONValue::stringValue() const {
    if (m_kind == Kind::string)
        return asString();
    return std::nullopt;
}

std::optional<int64_t> BSONValue::intValue() const {
    switch (m_kind) {
    case Kind::int32:
        return asInt32();
    case Kind::int64:
        return asInt64();
    case Kind::double_: {
        const double d = asDouble();
        // The bound lies under 2^53, where doubles still hold every integer exactly, so the cast
        // neither rounds nor overflows. 3.0 gives 3; 3.5, NaN and infinity give nothing.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9e15)
            return int64_t(d);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<bool> BSONValue::boolValue() const {
    switch (m_kind) {
    case Kind::bool_:
        return asBool();
    case Kind::int32:
        return asInt32() != 0;
    case Kind::int64:
        return asInt64() != 0;
    case Kind::double_:
        // 2.0 is true and 0.0 false, while 0.5 and 1e300 give nothing because intValue refuses
        // them.
        if (const auto n = intValue())
            return *n != 0;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

bool BSONValue::isNumber() const {
    return m_kind == Kind::double_ || m_kind == Kind::int32 || m_kind == Kind::int64 ||
           m_kind == Kind::decimal128;
}

// ---- Hashes, consistent with the equalities above ----

namespace {

size_t hashText(const QString& text, size_t seed) {
    return ::qHash(normalizedText(text), seed);
}

} // namespace

using ::qHash;

size_t qHash(const BSONDocument::Field& field, size_t seed) {
    return qHash(field.value, hashText(field.key, seed));
}

size_t qHash(const BSONDocument& document, size_t seed) {
    size_t h = qHash(document.size(), seed);
    for (const auto& field : document)
        h = qHash(field, h);
    return h;
}

size_t qHash(const BSONValue& value, size_t seed) {
    using Kind = BSONValue::Kind;
    // The kind is mixed in first to set apart payloads that look alike, such as a date and an
    // int64 of the same number.
    const size_t h = qHash(int(value.kind()), seed);
    switch (value.kind()) {
    case Kind::double_: {
        double d = value.asDouble();
        if (d == 0)
            d = 0; // -0.0 equals 0.0
        uint64_t bits;
        // The bit pattern is hashed, so the zeros have to be folded beforehand: they compare equal
        // but differ in the sign bit.
        std::memcpy(&bits, &d, sizeof bits);
        return qHash(bits, h);
    }
    case Kind::string:
    case Kind::javascript:
    case Kind::symbol:
        return hashText(value.asString(), h);
    case Kind::document:
        return qHash(value.asDocument(), h);
    case Kind::array: {
        size_t a = qHash(value.asArray().size(), h);
        for (const BSONValue& element : value.asArray())
            a = qHash(element, a);
        return a;
    }
    case Kind::binary:
        return qHash(value.asBinary().bytes, qHash(value.asBinary().subtype, h));
    case Kind::objectID:
        return qHash(value.asObjectID(), h);
    case Kind::bool_:
        return qHash(value.asBool(), h);
    case Kind::date:
    case Kind::int64:
        return qHash(value.asInt64(), h);
    case Kind::regex:
        return hashText(value.asRegex().options, hashText(value.asRegex().pattern, h));
    case Kind::dbPointer:
        return qHash(value.asDBPointer().id, hashText(value.asDBPointer().ns, h));
    case Kind::javascriptWithScope:
        return qHash(value.asCodeWithScope().scope, hashText(value.asCodeWithScope().code, h));
    case Kind::int32:
        return qHash(value.asInt32(), h);
    case Kind::timestamp:
        return qHash(value.asTimestamp().i, qHash(value.asTimestamp().t, h));
    case Kind::decimal128:
        return qHash(value.asDecimal128(), h);
    case Kind::undefined:
    case Kind::null:
    case Kind::minKey:
    case Kind::maxKey:
        // These kinds carry no payload, so the hash of the kind is the whole hash.
        return h;
    }
    return h;
}

} // namespace velto
