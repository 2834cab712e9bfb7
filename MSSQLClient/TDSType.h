#pragma once

// One TYPE_INFO of a result column or returned value: how its values are framed in a
// row, how their bytes become text, and which PostgreSQL type number and modifier the
// column is given.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

class TDSInput;

enum class TDSValueLength { fixed, byteCount, shortCount, textPointer, longCount, partial };

struct TDSType {
    uint8_t id = 0;
    int64_t length = 0; ///< 0xFFFF marks a max type of the 2-byte family.
    uint8_t precision = 0;
    uint8_t scale = 0;
    /// Windows code page of non-Unicode character data; absent means UTF-8.
    std::optional<int> encoding;

    bool operator==(const TDSType&) const = default;

    /// Reads the type id and its TYPE_INFO. An id outside the type table throws
    /// connectionLost "The server sent a value of a type Velto doesn’t know (0x…), …".
    static TDSType read(TDSInput& input);

    TDSValueLength valueLength() const;
    /// Reads one value and returns its text, or nothing for NULL.
    std::optional<QString> readText(TDSInput& input) const;
    /// Consumes one value without rendering it.
    void skipValue(TDSInput& input) const;
    /// The text of the bytes of one non-NULL value.
    QString text(const QByteArray& bytes) const;

    uint32_t typeOID() const;
    int32_t typeModifier() const;
};

struct TDSColumn {
    QString name;
    TDSType type;

    bool operator==(const TDSColumn&) const = default;

    /// One COLMETADATA column entry.
    static TDSColumn read(TDSInput& input);
    /// The column list of COLMETADATA (token byte already read); 0 or 0xFFFF: none.
    static QList<TDSColumn> readList(TDSInput& input);
};

} // namespace velto
