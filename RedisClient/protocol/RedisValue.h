#pragma once

// The vocabulary of the Redis client: one reply value of any RESP2 or RESP3 type, one
// entry of a map reply, and the bytes of one command argument. Everything else reads
// replies only through the accessors here. Values are immutable and copied freely
// (Qt's implicit sharing keeps copies cheap).

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace velto {

struct RedisPair;

class RedisValue {
public:
    enum class Kind {
        simple,
        error,
        integer,
        bulk,
        null,
        doubleValue,
        boolean,
        bigNumber,
        verbatim,
        array,
        set,
        map,
        push
    };

    RedisValue() : m_value(Null{}) {}

    static RedisValue simple(QString text) { return RedisValue(Simple{std::move(text)}); }
    static RedisValue error(QString text) { return RedisValue(Error{std::move(text)}); }
    static RedisValue integer(int64_t n) { return RedisValue(n); }
    static RedisValue bulk(QByteArray bytes) { return RedisValue(std::move(bytes)); }
    static RedisValue null() { return RedisValue(); }
    static RedisValue fromDouble(double d) { return RedisValue(d); }
    static RedisValue boolean(bool b) { return RedisValue(b); }
    static RedisValue bigNumber(QString text) { return RedisValue(BigNumber{std::move(text)}); }
    static RedisValue verbatim(QString format, QString text) {
        return RedisValue(Verbatim{std::move(format), std::move(text)});
    }
    static RedisValue array(QList<RedisValue> elements);
    static RedisValue set(QList<RedisValue> elements);
    static RedisValue push(QList<RedisValue> elements);
    static RedisValue map(QList<RedisPair> pairs);

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    bool isError() const { return kind() == Kind::error; }
    bool isNull() const { return kind() == Kind::null; }
    bool isAggregate() const;

    /// simple, error, bigNumber: the text; bulk: the bytes when valid UTF-8; verbatim:
    /// the text part. Nothing otherwise (integer included).
    std::optional<QString> text() const;
    /// simple, bigNumber, verbatim: UTF-8 of the text; bulk: the bytes. Nothing otherwise.
    std::optional<QByteArray> bytes() const;
    /// integer; simple, bigNumber, valid-UTF-8 bulk parsed strictly as a 64-bit integer.
    std::optional<int64_t> integerValue() const;
    /// integer, double; simple, bigNumber, valid-UTF-8 bulk read as a C-locale literal.
    std::optional<double> doubleValue() const;
    /// array, set, push: the elements; map: keys and values flattened. Nothing otherwise.
    std::optional<QList<RedisValue>> elements() const;
    /// map: its entries; array, set, push read as pairs (two-element arrays first, else
    /// an even flat list); nothing otherwise or for an odd flat list.
    std::optional<QList<RedisPair>> pairs() const;

    // Raw payload access for the row builders (no copies). Valid only for the named kind.
    const QString& textPayload() const;           ///< simple, error, bigNumber, verbatim text
    const QString& verbatimFormat() const;        ///< verbatim
    const QByteArray& bulkPayload() const;        ///< bulk
    int64_t integerPayload() const;               ///< integer
    double doublePayload() const;                 ///< double
    bool booleanPayload() const;                  ///< boolean
    const QList<RedisValue>& listPayload() const; ///< array, set, push
    const QList<RedisPair>& mapPayload() const;   ///< map

    /// Same case and equal payloads; texts canonically equivalent; NaN equals nothing.
    bool operator==(const RedisValue& other) const;

private:
    struct Simple {
        QString text;
    };
    struct Error {
        QString text;
    };
    struct Null {};
    struct BigNumber {
        QString text;
    };
    struct Verbatim {
        QString format;
        QString text;
    };
    struct Array {
        QList<RedisValue> elements;
    };
    struct Set {
        QList<RedisValue> elements;
    };
    struct Map {
        QList<RedisPair> pairs;
    };
    struct Push {
        QList<RedisValue> elements;
    };
    using Storage = std::variant<Simple, Error, int64_t, QByteArray, Null, double, bool, BigNumber,
                                 Verbatim, Array, Set, Map, Push>;
    template <typename T>
    explicit RedisValue(T v) : m_value(std::move(v)) {}

    Storage m_value;
};

struct RedisPair {
    RedisValue key;
    RedisValue value;
    bool operator==(const RedisPair& other) const = default;
};

size_t qHash(const RedisValue& value, size_t seed = 0);
size_t qHash(const RedisPair& pair, size_t seed = 0);

/// The exact bytes of one command argument.
struct RedisArgument {
    QByteArray bytes;

    RedisArgument() = default;
    explicit RedisArgument(QByteArray b) : bytes(std::move(b)) {}
    /// The UTF-8 bytes of a text.
    static RedisArgument fromText(const QString& text) { return RedisArgument(text.toUtf8()); }
    /// The decimal form of an integer.
    static RedisArgument fromInteger(int64_t n) {
        return RedisArgument(QByteArray::number(qlonglong(n)));
    }
    /// The escaped display text of the bytes, without surrounding quotes.
    QString quoted() const;
    /// The command-line text of this one argument: bare, or quoted in double quotes.
    QString description() const;
    /// The command-line text of each argument joined by one space.
    static QString commandLineText(const QList<RedisArgument>& arguments);

    bool operator==(const RedisArgument& other) const = default;
};

inline size_t qHash(const RedisArgument& a, size_t seed = 0) {
    return ::qHash(a.bytes, seed);
}

namespace redis {
/// Whether the bytes are well-formed UTF-8.
bool isValidUtf8(const char* data, qsizetype size);
inline bool isValidUtf8(const QByteArray& bytes) {
    return isValidUtf8(bytes.constData(), bytes.size());
}
/// UTF-8 with every invalid sequence replaced by U+FFFD.
QString decodeUtf8(const QByteArray& bytes);
/// Strict signed 64-bit decimal: optional sign, one or more ASCII digits, no overflow.
std::optional<int64_t> parseInteger(QByteArrayView text);
/// A whole C-locale floating-point literal (no leading white space, nothing trailing).
std::optional<double> parseDouble(QByteArrayView text);
} // namespace redis

} // namespace velto
