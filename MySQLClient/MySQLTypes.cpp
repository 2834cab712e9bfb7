#include "MySQLClient/MySQLTypes.h"

#include "MySQLClient/MySQLColumn.h"

#include <QHash>

namespace velto::MySQLTypes {

uint32_t typeOID(const MySQLColumn& column) {
    const bool isUnsigned = column.isUnsigned();
    switch (column.type) {
    case 0:
    case 246:
        return 1700;
    case 1:
        return 21;
    case 2:
        return isUnsigned ? 23 : 21;
    case 3:
        return isUnsigned ? 20 : 23;
    case 4:
        return 700;
    case 5:
        return 701;
    case 7:
    case 12:
        return 1114;
    case 8:
        return isUnsigned ? 1700 : 20;
    case 9:
    case 13:
        return 23;
    case 10:
    case 14:
        return 1082;
    case 11:
        return 1083;
    case 16:
        return 20;
    case 245:
        return 114;
    default:
        return isStringCode(column.type) && column.characterSet == MySQLColumn::binaryCharacterSet
                   ? 17
                   : 25;
    }
}

bool isStringCode(uint8_t type) {
    return type == 15 || type == 242 || type >= 249;
}

uint32_t typeOID(const QString& dataType, const QString& columnType, bool binary) {
    const bool isUnsigned = columnType.toLower().contains(QStringLiteral("unsigned"));
    const QString type = dataType.toLower();
    static const QHash<QString, uint32_t> fixed = [] {
        QHash<QString, uint32_t> map;
        for (const char* name : {"tinyint"}) {
            map.insert(QString::fromLatin1(name), 21);
        }
        for (const char* name : {"mediumint", "year"}) {
            map.insert(QString::fromLatin1(name), 23);
        }
        map.insert(QStringLiteral("float"), 700);
        for (const char* name : {"double", "real"}) {
            map.insert(QString::fromLatin1(name), 701);
        }
        for (const char* name : {"decimal", "numeric"}) {
            map.insert(QString::fromLatin1(name), 1700);
        }
        for (const char* name : {"datetime", "timestamp"}) {
            map.insert(QString::fromLatin1(name), 1114);
        }
        map.insert(QStringLiteral("date"), 1082);
        map.insert(QStringLiteral("time"), 1083);
        map.insert(QStringLiteral("bit"), 20);
        map.insert(QStringLiteral("json"), 114);
        for (const char* name :
             {"binary", "varbinary", "tinyblob", "blob", "mediumblob", "longblob", "geometry",
              "point", "linestring", "polygon", "multipoint", "multilinestring", "multipolygon",
              "geometrycollection", "vector"}) {
            map.insert(QString::fromLatin1(name), 17);
        }
        return map;
    }();
    if (type == QLatin1String("smallint")) {
        return isUnsigned ? 23 : 21;
    }
    if (type == QLatin1String("int") || type == QLatin1String("integer")) {
        return isUnsigned ? 20 : 23;
    }
    if (type == QLatin1String("bigint")) {
        return isUnsigned ? 1700 : 20;
    }
    if (const auto it = fixed.constFind(type); it != fixed.constEnd()) {
        return *it;
    }
    return binary ? 17 : 25;
}

QString typeCategory(uint32_t typeOID) {
    switch (typeOID) {
    case 20:
    case 21:
    case 23:
    case 700:
    case 701:
    case 1700:
        return QStringLiteral("N");
    case 25:
    case 114:
        return QStringLiteral("S");
    case 1082:
    case 1083:
    case 1114:
        return QStringLiteral("D");
    default:
        return QStringLiteral("U");
    }
}

} // namespace velto::MySQLTypes
