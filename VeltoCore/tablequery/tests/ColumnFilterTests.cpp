#include "VeltoCore/tablequery/ColumnFilter.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace velto;

TEST(ColumnFilter, NewFiltersHaveFreshNonZeroIdentifiers) {
    QSet<quint64> seen;
    for (int i = 0; i < 1000; ++i) {
        const auto filter =
            ColumnFilter::make(QStringLiteral("id"), FilterOperator::equals, QStringLiteral("42"));
        EXPECT_NE(filter.id, 0u);
        seen.insert(filter.id);
        EXPECT_TRUE(filter.isEnabled);
    }
    EXPECT_EQ(seen.size(), 1000);
}

TEST(ColumnFilter, EqualityIncludesTheIdentifier) {
    const auto a =
        ColumnFilter::make(QStringLiteral("id"), FilterOperator::equals, QStringLiteral("42"));
    auto b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.id = ColumnFilter::newID();
    EXPECT_NE(a, b);
    b = a;
    b.isEnabled = false;
    EXPECT_NE(a, b);
    EXPECT_EQ(static_cast<int>(FilterOperator::equals), 0);
    EXPECT_EQ(static_cast<int>(FilterOperator::isNotNull), 15);
}
