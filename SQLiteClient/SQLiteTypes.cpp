/*
 * Maps a column's declared type, or a value's storage class when no type is declared, to a
 * PostgreSQL type number by searching for name fragments in a fixed order.
 */
#include "SQLiteClient/SQLiteTypes.h"

#include <array>
#include <utility>

namespace velto::SQLiteTypes {

uint32_t typeOID(const std::optional<QString>& declaredType, std::optional<int> storageClass) {
    if (!declaredType || declaredType->isEmpty()) {
        // A missing class counts as 5 and gets text, like NULL.
        switch (storageClass.value_or(5)) {
        case 1:
            return integer;
        case 2:
            return real;
        case 4:
            return blob;
        default:
            return text;
        }
    }
    // SQLite's own affinity order first (INT wins over everything), then our extras.
    static const std::array<std::pair<const char*, uint32_t>, 12> fragments{{
        {"INT", integer},
        {"CHAR", text},
        {"CLOB", text},
        {"TEXT", text},
        {"BLOB", blob},
        {"REAL", real},
        {"FLOA", real},
        {"DOUB", real},
        {"BOOL", integer},
        {"DATE", text},
        {"TIME", text},
        {"JSON", text},
    }};
    const QString upper = declaredType->toUpper();
    // "VARCHAR(20)" stops at CHAR and gives text; "DECIMAL(10,2)" contains no fragment and falls
    // through to numeric.
    for (const auto& [fragment, oid] : fragments) {
        if (upper.contains(QLatin1String(fragment))) {
            return oid;
        }
    }
    return numeric;
}

} // namespace velto::SQLiteTypes
