/*
 * Checks how database date and time texts are read, written and given a zone. Tables of cases
 * cover the choice of a kind from a type name and the parsing of a text by that kind, including
 * texts that must be refused. The last test formats one fixed instant in several zones and then
 * parses the result back, which ties the two directions together.
 */
#include "VeltoCore/valuetext/DateTimeText.h"

#include <gtest/gtest.h>

using namespace velto;
using K = DateTimeText::Kind;

// Type names are matched by exact spelling: "date" has a kind and "Date" has none. A type without
// a kind gives nullopt.
TEST(DateTimeText, KindForType) {
    struct Row {
        const char* type;
        std::optional<K> kind;
    };
    const Row rows[] = {{"date", K::date},
                        {"Date", std::nullopt},
                        {"timestamp without time zone", K::timestamp},
                        {"timestamp with time zone", K::timestampWithZone},
                        {"timestamptz", K::timestamp},
                        {"time without time zone", K::time},
                        {"time with time zone", std::nullopt},
                        {"text", std::nullopt}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(DateTimeText::kindForType(row.type), row.kind);
    }
}

TEST(DateTimeText, Parse) {
    const QTimeZone utc = QTimeZone::utc();
    struct Row {
        const char* name;
        const char* text;
        K kind;
        // The instant expected, in UTC; nullopt means the text must be refused, and zoneOffset is
        // then not looked at.
        std::optional<QDateTime> utcDate;
        // Seconds east of UTC: +05:30 is 5.5 * 3600 = 19800.
        int zoneOffset;
    };
    // In the first row 14:05:09 at +05:30 is 08:35:09 UTC, and the .123 is dropped. A time without
    // a date lands on 2000-01-01, which is why 24:00:00 is expected on January 2.
    const Row rows[] = {
        {"zoned with fraction", "2024-03-01T14:05:09.123+05:30", K::timestampWithZone,
         QDateTime(QDate(2024, 3, 1), QTime(8, 35, 9), utc), 19800},
        {"offset ignored without a zone", "2024-03-01T14:05:09.123+05:30", K::timestamp,
         QDateTime(QDate(2024, 3, 1), QTime(14, 5, 9), utc), 0},
        {"space before an offset without colon", "2024-03-01 14:05:09 -0800", K::timestampWithZone,
         QDateTime(QDate(2024, 3, 1), QTime(22, 5, 9), utc), -28800},
        {"hours and minutes only", "9:05", K::time, QDateTime(QDate(2000, 1, 1), QTime(9, 5), utc),
         0},
        {"one-digit minute", "9:5", K::time, std::nullopt, 0},
        {"spaces and tabs trimmed", " \t2024-01-31\t", K::date,
         QDateTime(QDate(2024, 1, 31), QTime(0, 0), utc), 0},
        {"a leading line break is not trimmed", "\n2024-01-31", K::date, std::nullopt, 0},
        {"infinity", "infinity", K::timestamp, std::nullopt, 0},
        {"BC", "2024-01-31 BC", K::date, std::nullopt, 0},
        // Mended: a lenient calendar would roll these over to another real date.
        {"no February 30", "2024-02-30", K::date, std::nullopt, 0},
        {"no hour 25", "2024-01-31 25:00:00", K::timestamp, std::nullopt, 0},
        {"24:00 is the next midnight", "24:00:00", K::time,
         QDateTime(QDate(2000, 1, 2), QTime(0, 0), utc), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto parsed = DateTimeText::parse(row.text, row.kind);
        if (!row.utcDate) {
            EXPECT_FALSE(parsed);
            continue;
        }
        // Stops the test here on a refusal, as the next lines dereference the result.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->date.toUTC(), *row.utcDate);
        EXPECT_EQ(parsed->zone.offsetFromUtc(parsed->date), row.zoneOffset);
    }
}

// The same instant for each zone, so only the wall time and the written offset differ. For -34200
// seconds, 14:05:09 less 9:30 is 04:35:09, and the one minus sign covers both hours and minutes.
TEST(DateTimeText, FormatAndZone) {
    const QDateTime instant(QDate(2024, 3, 1), QTime(14, 5, 9), QTimeZone::utc());
    EXPECT_EQ(DateTimeText::format(instant, K::timestampWithZone, QTimeZone::utc()),
              "2024-03-01 14:05:09+00:00");
    EXPECT_EQ(DateTimeText::format(instant, K::timestampWithZone, QTimeZone(3600)),
              "2024-03-01 15:05:09+01:00");
    EXPECT_EQ(DateTimeText::format(instant, K::timestampWithZone, QTimeZone(-34200)),
              "2024-03-01 04:35:09-09:30");
    EXPECT_EQ(DateTimeText::format(instant, K::date, QTimeZone::utc()), "2024-03-01");
    EXPECT_EQ(DateTimeText::format(instant, K::time, QTimeZone::utc()), "14:05:09");
    // A plain date has no zone of its own, so the zone offered is ignored in favour of UTC; only
    // the zoned kind takes it, or the system's when none is given.
    EXPECT_EQ(DateTimeText::zone(K::date, QTimeZone(3600)), QTimeZone::utc());
    EXPECT_EQ(DateTimeText::zone(K::timestampWithZone, QTimeZone(3600)), QTimeZone(3600));
    EXPECT_EQ(DateTimeText::zone(K::timestampWithZone), QTimeZone::systemTimeZone());
    // What format writes, parse reads back.
    const auto back = DateTimeText::parse(
        DateTimeText::format(instant, K::timestampWithZone, QTimeZone(3600)), K::timestampWithZone);
    ASSERT_TRUE(back);
    // QDateTime compares instants, so the +01:00 text equals the UTC original.
    EXPECT_EQ(back->date, instant);
}
