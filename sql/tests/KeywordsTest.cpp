#include "sql/Keywords.h"

#include <gtest/gtest.h>

using namespace velto;

TEST(Keywords, TableSizes) {
    EXPECT_EQ(Keywords::postgres().size(), 495);
    EXPECT_EQ(Keywords::sqlite().size(), 147);
    EXPECT_EQ(Keywords::mysqlReserved().size(), 263);
    EXPECT_EQ(Keywords::tsqlReserved().size(), 185);
    EXPECT_EQ(Keywords::tsqlAdditional().size(), 100);
    EXPECT_EQ(Keywords::redisArguments().size(), 34);
    EXPECT_EQ(Keywords::display().size(), 135);
    EXPECT_EQ(Keywords::clauseStarts().size(), 14);
    EXPECT_EQ(Keywords::wordPairs().size(), 5);
    EXPECT_EQ(Keywords::joinWords().size(), 7);
    EXPECT_EQ(Keywords::allPostgres().size(), 495);
}
