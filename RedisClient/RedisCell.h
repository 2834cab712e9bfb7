#pragma once

// The cell of a reply value in the result grid: its text and, where the value has a
// natural column type, a type id (boolean, int8, text, json, float8, timestamptz or
// numeric of ClientCore/TypeOID.h). Texts are kept as UTF-8 bytes, the form
// the row batches store, so a bulk string's bytes reach the grid without a round trip
// through UTF-16. Rendering never fails: bytes that aren't printable UTF-8 are escaped.

#include "ClientCore/TypeOID.h"
#include "RedisClient/protocol/RedisValue.h"

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace velto {

namespace RedisType = TypeOID;

/// How a value is read when it becomes a cell.
enum class RedisCells { plain, json, number };

struct RedisCell {
    std::optional<QByteArray> text; ///< UTF-8; absent is SQL NULL
    std::optional<uint32_t> type;   ///< absent: takes no part in choosing the column type

    static RedisCell null() { return {}; }
    static RedisCell of(QByteArray utf8, std::optional<uint32_t> type) {
        return RedisCell{std::move(utf8), type};
    }
    static RedisCell of(const QString& text, std::optional<uint32_t> type) {
        return RedisCell{text.toUtf8(), type};
    }
    /// The cell of a value read as `cells`.
    static RedisCell from(const RedisValue& value, RedisCells cells);

    bool operator==(const RedisCell&) const = default;
};

namespace redis {
/// Shortest text that reads back as the same double; integral values below 10^15 without
/// a fraction; NaN, Infinity, -Infinity.
QByteArray numberText(double x);
/// The text as a JSON string literal, quotes included.
void appendJsonQuoted(QByteArray& out, QByteArrayView utf8);
QByteArray jsonQuoted(const QString& text);
/// Appends the value's JSON text (no spaces).
void appendJsonText(const RedisValue& value, QByteArray& out);
QByteArray jsonText(const RedisValue& value);
/// No control byte but tab, LF and CR (bytes from 0x80 up are allowed).
bool isPrintable(const char* data, qsizetype size);
/// A bulk value's text: its bytes when printable UTF-8, else its escaped form.
QByteArray readableText(const QByteArray& bytes);
/// The bytes a key or value cell stands for: the cell read back. A text is taken as an
/// escaped form only where the cell would have been written so (in double quotes, bytes
/// that aren't UTF-8); any other text stands for its own UTF-8.
QByteArray cellBytes(const QString& text);
/// A text in double quotes read as one command-line argument ("a\x01" is 61 01); none
/// for any other text. How an edit of an escaped cell is read.
std::optional<QByteArray> escapedBytes(const QString& text);
/// The column name a map key gives: its plain cell text, or "null".
QString keyText(const RedisValue& key);
} // namespace redis

} // namespace velto
