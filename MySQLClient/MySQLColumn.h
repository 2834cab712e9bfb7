#pragma once

// A column definition as a MySQL or MariaDB server sends it.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace velto {

class MySQLColumn {
public:
    QString schema;            ///< Database of the column's table; empty for computed columns.
    QString table;             ///< Table name or alias as the statement uses it.
    QString originalTable;     ///< Physical table; empty for computed columns and literals.
    QString name;              ///< The name (or alias) the result shows.
    QString originalName;      ///< Physical column name.
    uint16_t characterSet = 0; ///< Collation number; 63 is binary.
    uint32_t length = 0;
    uint8_t type = 0;   ///< Protocol type code.
    uint16_t flags = 0; ///< 0x0020: unsigned.
    uint8_t decimals = 0;

    static constexpr uint16_t binaryCharacterSet = 63;
    static constexpr uint16_t unsignedFlag = 0x0020;

    /// Reads one column-definition message; never fails (missing fields are empty or 0).
    static MySQLColumn parse(const QByteArray& payload);
    bool isUnsigned() const { return (flags & unsignedFlag) != 0; }
    bool operator==(const MySQLColumn&) const = default;
};

} // namespace velto
