#pragma once

// PostgreSQL type ids for MySQL and MariaDB values, from a result column's type code or
// from a declared column type (the catalog's), and the one-letter category of an id.
// Only bytea, int8, int2, int4, text, json, float4, float8, date, time, timestamp and
// numeric occur (ClientCore/TypeOID.h).

#include <QString>

#include <cstdint>

namespace velto {

class MySQLColumn;

namespace MySQLTypes {

/// String and blob codes (VARCHAR, VECTOR, the BLOBs, VAR_STRING, STRING, GEOMETRY):
/// bytes when their character set is binary (63), text otherwise.
bool isStringCode(uint8_t type);
/// The type id of a result column (type code, unsigned flag, character set).
/// Unsigned SMALLINT needs int4: 65,535 doesn't fit int2.
uint32_t typeOID(const MySQLColumn& column);
/// The type id of a declared type: `dataType` bare ("int"), `columnType` full
/// ("int(10) unsigned", read only for "unsigned"), `binary` for binary text columns.
uint32_t typeOID(const QString& dataType, const QString& columnType, bool binary);
/// "N" numbers, "S" strings and JSON, "D" dates and times, "U" everything else.
QString typeCategory(uint32_t typeOID);

} // namespace MySQLTypes

} // namespace velto
