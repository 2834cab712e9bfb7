/*
 * Checks the value of hex digits in both cases and that the characters just outside each range,
 * such as '/' before '0', are refused, as is a fullwidth letter.
 */
#include "ClientCore/HexDigit.h"

#include <gtest/gtest.h>

using namespace velto;

TEST(HexDigit, ASCIIDigitsOnlyAndTheirNeighboursRefused) {
    struct Row {
        const char* name;
        char32_t c;
        int value;
    };
    const Row rows[] = {
        {"zero", U'0', 0},
        {"nine", U'9', 9},
        {"lower a", U'a', 10},
        {"lower f", U'f', 15},
        {"upper A", U'A', 10},
        {"upper F", U'F', 15},
        {"lower g", U'g', -1},
        {"upper G", U'G', -1},
        {"slash, before zero", U'/', -1},
        {"colon, after nine", U':', -1},
        {"at sign, before A", U'@', -1},
        {"backquote, before a", U'`', -1},
        {"fullwidth A", U'\uFF21', -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(hexDigitValue(row.c), row.value);
        // The two functions must agree: -1 is the only refusal, and '0' with value 0 still counts
        // as a digit.
        EXPECT_EQ(isHexDigit(row.c), row.value >= 0);
    }
}
