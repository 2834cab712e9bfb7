#include "ClientCore/TypeOID.h"

#include <gtest/gtest.h>

using namespace velto;

// Sorting, alignment, JSON and SQL export and Excel cells all read these two answers, so a
// type that moves between the lists moves in every one of them at once.
TEST(TypeOID, NumericAndBooleanTypes) {
    struct Row {
        const char* name;
        uint32_t oid;
        bool numeric;
        bool boolean;
    };
    const Row rows[] = {
        {"int8", 20, true, false},
        {"int2", 21, true, false},
        {"int4", 23, true, false},
        {"oid", 26, true, false},
        {"float4", 700, true, false},
        {"float8", 701, true, false},
        {"numeric", 1700, true, false},
        {"bool", 16, false, true},
        {"money: text with a currency symbol", 790, false, false},
        {"bytea", 17, false, false},
        {"text", 25, false, false},
        {"varchar", 1043, false, false},
        {"json", 114, false, false},
        {"jsonb", 3802, false, false},
        {"timestamp", 1114, false, false},
        {"tid", 27, false, false},
        {"unknown", 0, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TypeOID::isNumeric(row.oid), row.numeric);
        EXPECT_EQ(TypeOID::isBoolean(row.oid), row.boolean);
    }
}
