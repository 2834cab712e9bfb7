/*
 * Maps MySQL types to PostgreSQL type ids by two routes, the numeric code of a result column and
 * the type name from the catalog, and sorts the ids into categories. Both routes widen unsigned
 * integers alike and fall back to bytea or text, so a declared SMALLINT, INT or BIGINT gets the
 * same id as its result column.
 */
#include "MySQLClient/MySQLTypes.h"

#include "MySQLClient/MySQLColumn.h"

#include "ClientCore/TypeOID.h"

#include <QHash>

namespace velto::MySQLTypes {

uint32_t typeOID(const MySQLColumn& column) {
    const bool isUnsigned = column.isUnsigned();
    switch (column.type) {
    case 0:
    case 246:
        return TypeOID::numeric;
    case 1:
        return TypeOID::int2;
    case 2:
        return isUnsigned ? TypeOID::int4 : TypeOID::int2;
    case 3:
        // An unsigned 4,000,000,000 is past int4's 2,147,483,647, so it needs int8.
        return isUnsigned ? TypeOID::int8 : TypeOID::int4;
    case 4:
        return TypeOID::float4;
    case 5:
        return TypeOID::float8;
    case 7:
    case 12:
        return TypeOID::timestamp;
    case 8:
        // int8 ends at 9,223,372,036,854,775,807, about half the unsigned range, so the unsigned
        // form becomes numeric.
        return isUnsigned ? TypeOID::numeric : TypeOID::int8;
    case 9:
    case 13:
        return TypeOID::int4;
    case 10:
    case 14:
        return TypeOID::date;
    case 11:
        return TypeOID::time;
    case 16:
        return TypeOID::int8;
    case 245:
        return TypeOID::json;
    default:
        // Both conditions are needed for bytea. A code with no case above that isn't a string code
        // becomes text, whatever its character set.
        return isStringCode(column.type) && column.characterSet == MySQLColumn::binaryCharacterSet
                   ? TypeOID::bytea
                   : TypeOID::text;
    }
}

bool isStringCode(uint8_t type) {
    // The last test takes in 249 to 255, as the type is one byte; 245 and 246 stay outside and
    // have cases of their own.
    return type == 15 || type == 242 || type >= 249;
}

uint32_t typeOID(const QString& dataType, const QString& columnType, bool binary) {
    const bool isUnsigned = columnType.toLower().contains(QStringLiteral("unsigned"));
    const QString type = dataType.toLower();
    // Built at the first call and only read afterwards; C++ runs the initialiser once even when
    // threads arrive together.
    static const QHash<QString, uint32_t> fixed = [] {
        QHash<QString, uint32_t> map;
        for (const char* name : {"tinyint"}) {
            map.insert(QString::fromLatin1(name), TypeOID::int2);
        }
        for (const char* name : {"mediumint", "year"}) {
            map.insert(QString::fromLatin1(name), TypeOID::int4);
        }
        map.insert(QStringLiteral("float"), TypeOID::float4);
        for (const char* name : {"double", "real"}) {
            map.insert(QString::fromLatin1(name), TypeOID::float8);
        }
        for (const char* name : {"decimal", "numeric"}) {
            map.insert(QString::fromLatin1(name), TypeOID::numeric);
        }
        for (const char* name : {"datetime", "timestamp"}) {
            map.insert(QString::fromLatin1(name), TypeOID::timestamp);
        }
        map.insert(QStringLiteral("date"), TypeOID::date);
        map.insert(QStringLiteral("time"), TypeOID::time);
        map.insert(QStringLiteral("bit"), TypeOID::int8);
        map.insert(QStringLiteral("json"), TypeOID::json);
        // These names are bytea whatever the binary argument says; it counts only for names
        // missing from the table.
        for (const char* name :
             {"binary", "varbinary", "tinyblob", "blob", "mediumblob", "longblob", "geometry",
              "point", "linestring", "polygon", "multipoint", "multilinestring", "multipolygon",
              "geometrycollection", "vector"}) {
            map.insert(QString::fromLatin1(name), TypeOID::bytea);
        }
        return map;
    }();
    // Types whose id depends on the sign are settled before the lookup, since the table holds one
    // id per name.
    if (type == QLatin1String("smallint")) {
        return isUnsigned ? TypeOID::int4 : TypeOID::int2;
    }
    if (type == QLatin1String("int") || type == QLatin1String("integer")) {
        return isUnsigned ? TypeOID::int8 : TypeOID::int4;
    }
    if (type == QLatin1String("bigint")) {
        return isUnsigned ? TypeOID::numeric : TypeOID::int8;
    }
    if (const auto it = fixed.constFind(type); it != fixed.constEnd()) {
        return *it;
    }
    // "varchar" isn't in the table, so it ends here: text normally, bytea when the caller marks it
    // binary.
    return binary ? TypeOID::bytea : TypeOID::text;
}

QString typeCategory(uint32_t typeOID) {
    switch (typeOID) {
    case TypeOID::int8:
    case TypeOID::int2:
    case TypeOID::int4:
    case TypeOID::float4:
    case TypeOID::float8:
    case TypeOID::numeric:
        return QStringLiteral("N");
    case TypeOID::text:
    case TypeOID::json:
        return QStringLiteral("S");
    case TypeOID::date:
    case TypeOID::time:
    case TypeOID::timestamp:
        return QStringLiteral("D");
    // Of the ids that the two functions above return, bytea is the one that ends here.
    default:
        return QStringLiteral("U");
    }
}

} // namespace velto::MySQLTypes
