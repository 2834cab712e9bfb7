#include "VeltoCore/valuetext/ValueFormatting.h"
#include "testsupport/DecimalCommaLocale.h"

#include <gtest/gtest.h>

using velto::ValueFormatting::abbreviatedCount;

TEST(AbbreviatedCount, Table) {
    const struct {
        qint64 count;
        const char* text;
    } rows[] = {
        {0, "0"},          {999, "999"},       {-999, "-999"},           {-42, "-42"},
        {1000, "1K"},      {1500, "1.5K"},     {-1500, "-1.5K"},         {9949, "9.9K"},
        {9960, "10K"},     {12345, "12K"},     {999999, "1000K"},        {1000000, "1M"},
        {2500000, "2.5M"}, {1000000000, "1B"}, {2500000000000, "2500B"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.count);
        EXPECT_EQ(abbreviatedCount(row.count).toStdString(), row.text);
    }
}

TEST(AbbreviatedCount, DecimalPointWhateverTheProcessLocale) {
    // Went wrong: the count was formatted with printf, which follows LC_NUMERIC,
    // so a process running in a German locale showed 1,5K.
    const velto::test::DecimalCommaLocale german;
    ASSERT_TRUE(german.active()) << german.failure();

    EXPECT_EQ(abbreviatedCount(1500), u"1.5K");
    EXPECT_EQ(abbreviatedCount(-2500000), u"-2.5M");
}
