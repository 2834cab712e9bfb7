#include "sql/StatementSplitter.h"

#include <gtest/gtest.h>

using namespace velto;

TEST(StatementSplitter, TwoStatements) {
    const auto s =
        StatementSplitter::split(QStringLiteral("SELECT 1; SELECT 2"), SQLDialect::postgres);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].range, (TextRange{0, 9}));
}
