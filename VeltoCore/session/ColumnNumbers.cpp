/*
 * Builds lookups from a catalog's columns, keyed first by the catalog's own key and then by column
 * name, and reads the declared length out of a type name. The two map builders differ in case
 * handling and in which column wins when names collide.
 */
#include "VeltoCore/session/ColumnNumbers.h"

namespace velto {

namespace ColumnNumbers {

ColumnNumberMap byLowerCasedName(const Catalog& catalog) {
    ColumnNumberMap map;
    map.reserve(catalog.columns.size());
    for (auto it = catalog.columns.cbegin(); it != catalog.columns.cend(); ++it) {
        QHash<QString, int16_t>& inner = map[it.key()];
        for (const CatalogColumn& column : it.value()) {
            const QString name = column.name.toLower();
            // The first column wins when names differ only in case: "Id" as 1 and "ID" as 2 give
            // id → 1.
            if (!inner.contains(name)) {
                inner.insert(name, column.number);
            }
        }
    }
    return map;
}

ColumnNumberMap byFieldName(const Catalog& catalog) {
    ColumnNumberMap map;
    map.reserve(catalog.columns.size());
    for (auto it = catalog.columns.cbegin(); it != catalog.columns.cend(); ++it) {
        QHash<QString, int16_t>& inner = map[it.key()];
        for (const CatalogColumn& column : it.value()) {
            // Names keep their case here, and a repeated name would take the later number.
            inner.insert(column.name, column.number);
        }
    }
    return map;
}

} // namespace ColumnNumbers

// "character varying(40)" gives 40; "character varying", "bit(3)[]" and "numeric(10)" give
// nothing.
std::optional<int64_t> declaredLength(const QString& typeName) {
    if (!typeName.startsWith(u"character") && !typeName.startsWith(u"bit")) {
        return std::nullopt;
    }
    if (typeName.endsWith(u"[]")) {
        return std::nullopt;
    }
    const qsizetype open = typeName.indexOf(u'(');
    const qsizetype close = typeName.indexOf(u')');
    if (open < 0 || close < 0 || close <= open) {
        return std::nullopt;
    }
    const QString inner = typeName.mid(open + 1, close - open - 1);
    if (inner.isEmpty()) {
        return std::nullopt;
    }
    // Whole decimal integer: an optional sign, then digits only.
    qsizetype i = (inner.front() == u'+' || inner.front() == u'-') ? 1 : 0;
    if (i == inner.size()) {
        return std::nullopt;
    }
    // toLongLong skips surrounding whitespace, so this check is what refuses "( 40 )".
    for (qsizetype j = i; j < inner.size(); ++j) {
        if (inner[j] < u'0' || inner[j] > u'9') {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qint64 value = inner.toLongLong(&ok, 10);
    // After the digit check, this catches numbers too large for 64 bits.
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

} // namespace velto
