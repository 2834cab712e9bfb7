#include "sql/SQLLexer.h"

#include <gtest/gtest.h>

using namespace velto;

TEST(SQLLexer, EmptyText) {
    EXPECT_TRUE(SQLLexer(QString(), SQLDialect::postgres).tokens().empty());
}
