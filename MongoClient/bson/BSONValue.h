#pragma once

// BSONValue and BSONDocument: the value model of everything MongoDB in Velto. Both are
// plain values (copying copies the contents), safe to pass between threads. They are
// declared together because each holds the other.
//
// Keys and texts compare as Unicode text: canonically equivalent texts (a precomposed
// and a decomposed accented letter) are equal; ASCII texts compare unit for unit.

#include "MongoClient/bson/Decimal128.h"
#include "MongoClient/bson/ObjectID.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace velto {

class BSONValue;
using BSONArray = std::vector<BSONValue>;

/// An ordered document. Keys are unique: every operation that adds a field goes through
/// setValue, so a repeated key keeps its first place and takes the last value.
class BSONDocument {
public:
    struct Field;

    /// Documents deeper than this, or longer than kMaxDecodedBytes, are refused when
    /// decoding: a hostile reply must not exhaust the stack or memory.
    static constexpr int kMaxDepth = 200;
    /// The server's largest message (maxMessageSizeBytes).
    static constexpr int32_t kMaxDecodedBytes = 48'000'000;

    BSONDocument() = default;
    /// setValue for each pair in order.
    BSONDocument(std::initializer_list<std::pair<QString, BSONValue>> pairs);
    explicit BSONDocument(const std::vector<std::pair<QString, BSONValue>>& pairs);

    /// The value of the first field with this key, or null when there is none. The
    /// pointer lives until the document changes.
    const BSONValue* value(const QString& key) const;
    /// Replaces the value of an existing key in place, or appends a new last field.
    void setValue(const QString& key, BSONValue value);
    /// setValue with nothing: removes the key's field (later fields move up); a missing
    /// key is no change.
    void removeValue(const QString& key);
    QStringList keys() const;
    /// The value at a dotted path ("a.1.b"): keys select fields, decimal indexes select
    /// array elements; anything unreachable gives null.
    const BSONValue* valueAtPath(const QString& path) const;

    const std::vector<Field>& fields() const { return m_fields; }
    bool isEmpty() const { return m_fields.empty(); }
    qsizetype size() const { return qsizetype(m_fields.size()); }
    auto begin() const { return m_fields.begin(); }
    auto end() const { return m_fields.end(); }

    /// The binary encoding. Throws BSONError for what BSON cannot hold: a key or regex
    /// text with U+0000 (dropping it could merge two keys), or a length past 2^31 - 1.
    QByteArray encode() const;
    /// Reads one document at `position` and leaves `position` just after it; later bytes
    /// are not examined. Throws BSONError with one of the decoder's six messages; nothing
    /// of a partial document is returned.
    static BSONDocument decode(const QByteArray& bytes, qsizetype& position);
    /// decode of a whole buffer from its start (trailing bytes are not examined).
    static BSONDocument decode(const QByteArray& bytes);

    /// The shell object literal: "{ a: 1, 'b-c': 'x' }", "{}" when empty.
    QString shellText() const;
    /// Extended JSON, compact or indented by two spaces per level.
    QString extendedJSON(bool pretty = false) const;

    bool operator==(const BSONDocument& other) const;

    /// Builds a document from fields that arrive one at a time (decoder, parser) with
    /// setValue's rules, in linear time however many fields there are.
    class Builder;

private:
    friend class Builder;
    std::vector<Field> m_fields;
};

struct BSONBinary {
    uint8_t subtype = 0;
    QByteArray bytes;
    bool operator==(const BSONBinary&) const = default;
};

struct BSONRegex {
    QString pattern;
    QString options; ///< As stored; the encoder sorts them.
    bool operator==(const BSONRegex& other) const;
};

struct BSONDBPointer {
    QString ns;
    ObjectID id;
    bool operator==(const BSONDBPointer& other) const;
};

struct BSONCodeWithScope {
    QString code;
    BSONDocument scope;
    bool operator==(const BSONCodeWithScope& other) const;
};

struct BSONTimestamp {
    uint32_t t = 0; ///< Seconds.
    uint32_t i = 0; ///< Increment.
    bool operator==(const BSONTimestamp&) const = default;
};

class BSONValue {
public:
    /// The twenty-one cases, in the order of their element type numbers.
    enum class Kind : uint8_t {
        double_,
        string,
        document,
        array,
        binary,
        undefined,
        objectID,
        bool_,
        date,
        null,
        regex,
        dbPointer,
        javascript,
        symbol,
        javascriptWithScope,
        int32,
        timestamp,
        int64,
        decimal128,
        minKey,
        maxKey
    };

    /// null.
    BSONValue() = default;
    BSONValue(double value) : m_kind(Kind::double_), m_payload(value) {}
    BSONValue(int value) : m_kind(Kind::int32), m_payload(int32_t(value)) {}
    template <class B, std::enable_if_t<std::is_same_v<B, bool>, int> = 0>
    BSONValue(B value) : m_kind(Kind::bool_), m_payload(bool(value)) {}
    BSONValue(const char* text) : BSONValue(QString::fromUtf8(text)) {}
    BSONValue(QString text) : m_kind(Kind::string), m_payload(std::move(text)) {}
    BSONValue(BSONDocument document) : m_kind(Kind::document), m_payload(std::move(document)) {}
    BSONValue(BSONArray elements) : m_kind(Kind::array), m_payload(std::move(elements)) {}
    BSONValue(ObjectID id) : m_kind(Kind::objectID), m_payload(id) {}
    BSONValue(Decimal128 value) : m_kind(Kind::decimal128), m_payload(value) {}
    BSONValue(BSONBinary value) : m_kind(Kind::binary), m_payload(std::move(value)) {}
    BSONValue(BSONRegex value) : m_kind(Kind::regex), m_payload(std::move(value)) {}
    BSONValue(BSONDBPointer value) : m_kind(Kind::dbPointer), m_payload(std::move(value)) {}
    BSONValue(BSONCodeWithScope value)
        : m_kind(Kind::javascriptWithScope), m_payload(std::move(value)) {}
    BSONValue(BSONTimestamp value) : m_kind(Kind::timestamp), m_payload(value) {}

    static BSONValue int32(int32_t value) { return BSONValue(int(value)); }
    static BSONValue int64(int64_t value) { return {Kind::int64, value}; }
    /// Milliseconds since 1970-01-01T00:00:00Z.
    static BSONValue date(int64_t milliseconds) { return {Kind::date, milliseconds}; }
    static BSONValue javascript(QString code) { return {Kind::javascript, std::move(code)}; }
    static BSONValue symbol(QString text) { return {Kind::symbol, std::move(text)}; }
    static BSONValue null() { return {}; }
    static BSONValue undefined() { return {Kind::undefined, std::monostate{}}; }
    static BSONValue minKey() { return {Kind::minKey, std::monostate{}}; }
    static BSONValue maxKey() { return {Kind::maxKey, std::monostate{}}; }
    static BSONValue binary(uint8_t subtype, QByteArray bytes) {
        return BSONBinary{subtype, std::move(bytes)};
    }
    static BSONValue regex(QString pattern, QString options) {
        return BSONRegex{std::move(pattern), std::move(options)};
    }
    static BSONValue timestamp(uint32_t t, uint32_t i) { return BSONTimestamp{t, i}; }

    Kind kind() const { return m_kind; }
    bool is(Kind kind) const { return m_kind == kind; }

    // Payload reads: each must only be called for its own case(s).
    double asDouble() const { return std::get<double>(m_payload); }
    /// string, javascript and symbol.
    const QString& asString() const { return std::get<QString>(m_payload); }
    const BSONDocument& asDocument() const { return std::get<BSONDocument>(m_payload); }
    const BSONArray& asArray() const { return std::get<BSONArray>(m_payload); }
    const BSONBinary& asBinary() const { return std::get<BSONBinary>(m_payload); }
    const ObjectID& asObjectID() const { return std::get<ObjectID>(m_payload); }
    bool asBool() const { return std::get<bool>(m_payload); }
    /// date and int64.
    int64_t asInt64() const { return std::get<int64_t>(m_payload); }
    int32_t asInt32() const { return std::get<int32_t>(m_payload); }
    const BSONRegex& asRegex() const { return std::get<BSONRegex>(m_payload); }
    const BSONDBPointer& asDBPointer() const { return std::get<BSONDBPointer>(m_payload); }
    const BSONCodeWithScope& asCodeWithScope() const {
        return std::get<BSONCodeWithScope>(m_payload);
    }
    const BSONTimestamp& asTimestamp() const { return std::get<BSONTimestamp>(m_payload); }
    const Decimal128& asDecimal128() const { return std::get<Decimal128>(m_payload); }

    // Read-only accessors; none of them converts text.
    /// The document of a document value.
    const BSONDocument* documentValue() const;
    /// The text of a string value.
    std::optional<QString> stringValue() const;
    /// int32, int64, or an integral double of magnitude below 9e15.
    std::optional<int64_t> intValue() const;
    /// bool itself; integers: non-zero; doubles: intValue non-zero; else nothing.
    std::optional<bool> boolValue() const;
    /// double, int32, int64 and decimal128.
    bool isNumber() const;

    /// The one-line shell text ("Double(3.0)", "Long('42')", "/a\/b/i").
    QString shellText() const;
    /// The $type alias ("double", "object", "uuid", "binData", "long", …).
    QString typeName() const;
    /// The grid cell text; nothing for null and undefined.
    std::optional<QString> displayText() const;
    /// Extended JSON (relaxed doubles, int32 and dates; canonical int64 and decimals).
    QString extendedJSON(bool pretty = false) const;
    /// MongoDB's Relaxed Extended JSON v2 on one line, as files take it: numbers (int32,
    /// int64, finite doubles) as JSON numbers, booleans, null, documents and arrays as
    /// JSON, and every other type in its wrapper: {"$oid": hex}, {"$date": ISO-8601 UTC}
    /// ({"$date": {"$numberLong": ms}} outside 1970-9999), {"$numberDecimal": text},
    /// {"$numberDouble": "NaN"}, {"$binary": {"base64", "subType"}}, {"$timestamp": {"t",
    /// "i"}}, {"$regularExpression": …}, {"$code": …}, {"$symbol": …}, {"$dbPointer": …},
    /// {"$undefined": true}, {"$minKey": 1}, {"$maxKey": 1}.
    QString relaxedExtendedJSON() const;

    /// A single-quoted shell string literal.
    static QString shellQuote(const QString& text);

    // ---- Values from typed text (grid cells, filter values, CSV fields). Defined with
    // the shell parser (shell/BSONValueFromText.cpp), which reads the constructor forms.
    // Type names are typeName's, compared exactly; "mixed" counts as no type. ----
    /// The value of the text for an optional type name ("number": any number); never
    /// fails: what no rule reads is the string of the text as given.
    static BSONValue fromText(const QString& text, const std::optional<QString>& typeName);
    /// fromText's value only when it has exactly the asked type (a subtype-4 binary counts
    /// as "binData"); "string" takes the text as it is, "null" only "null" or nothing.
    static std::optional<BSONValue> fromTextExactly(const QString& text, const QString& typeName);
    /// What a text of unknown type may stand for, in order: a constructor form alone, else
    /// an object id, a canonical integer, a double, a bool, and always the string last.
    static std::vector<BSONValue> candidates(const QString& text);
    /// The value to compare a field with for equality: fromText with a known type, else the
    /// one candidate or { $in: candidates }.
    static BSONValue matchValue(const QString& text, const std::optional<QString>& typeName);
    /// A JSON string literal.
    static QString jsonQuote(const QString& text);

    /// Structural, never across cases; doubles as IEEE numbers (NaN differs from
    /// itself, 0.0 equals -0.0).
    bool operator==(const BSONValue& other) const;

private:
    template <class T>
    BSONValue(Kind kind, T payload) : m_kind(kind), m_payload(std::move(payload)) {}

    Kind m_kind = Kind::null;
    std::variant<std::monostate, double, QString, BSONDocument, BSONArray, BSONBinary, ObjectID,
                 bool, int64_t, BSONRegex, BSONDBPointer, BSONCodeWithScope, int32_t, BSONTimestamp,
                 Decimal128>
        m_payload;
};

struct BSONDocument::Field {
    QString key;
    BSONValue value;
    bool operator==(const Field& other) const;
};

class BSONDocument::Builder {
public:
    /// Adds a field with setValue's rule (a repeated key keeps its place, takes the value).
    void setValue(const QString& key, BSONValue value);
    BSONDocument finish() &&;

private:
    BSONDocument m_document;
    QHash<QString, size_t> m_index; // normalized key -> field, once there are many
};

/// Unicode text equality (canonical equivalence).
bool bsonTextEquals(const QString& a, const QString& b);

size_t qHash(const BSONValue& value, size_t seed = 0);
size_t qHash(const BSONDocument& document, size_t seed = 0);
size_t qHash(const BSONDocument::Field& field, size_t seed = 0);

} // namespace velto
