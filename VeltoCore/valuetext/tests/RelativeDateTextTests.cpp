/*
 * Checks the wording of relative dates against a fixed "now", so the results don't depend on the
 * clock. The expected words belong to a language, so both tests set the default locale of the
 * process first and put the earlier one back at the end.
 */
#include "VeltoCore/valuetext/RelativeDateText.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace velto;
using Style = RelativeDateText::Style;

// Units count towards zero: 30 hours are one whole day, hence "yesterday", 15 days are two weeks,
// and 800 days are two years.
TEST(RelativeDateText, TheLargestUnitReachedInEitherStyle) {
    // A default QLocale is a copy of the current default, kept for the restore below.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime now(QDate(2026, 12, 19), QTime(10, 0));
    struct Row {
        const char* name;
        qint64 seconds; // from now; negative in the past
        Style style;
        const char* text;
    } rows[] = {
        {"now", 0, Style::longUnits, "now"},
        {"seconds", -30, Style::longUnits, "30 seconds ago"},
        {"just under a minute", -59, Style::shortUnits, "59 sec. ago"},
        {"a minute", -60, Style::shortUnits, "1 min. ago"},
        {"minutes", -5 * 60, Style::shortUnits, "5 min. ago"},
        {"hours", -3 * 3600, Style::longUnits, "3 hours ago"},
        {"hours, short", -3 * 3600, Style::shortUnits, "3 hr. ago"},
        {"a day", -30 * 3600, Style::longUnits, "yesterday"},
        {"tomorrow", 30 * 3600, Style::longUnits, "tomorrow"},
        {"days", -3 * 86400, Style::longUnits, "3 days ago"},
        {"weeks", -15 * 86400, Style::shortUnits, "2 wk. ago"},
        {"months", -70 * 86400, Style::longUnits, "2 months ago"},
        {"years", -800 * 86400, Style::shortUnits, "2 yr. ago"},
        {"in the future", 2 * 3600, Style::longUnits, "in 2 hours"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RelativeDateText::text(now.addSecs(row.seconds), now, row.style), row.text);
    }
    QLocale::setDefault(before);
}

TEST(RelativeDateText, FollowsALocaleChange) {
    const QLocale before;
    const QDateTime now(QDate(2026, 12, 19), QTime(10, 0));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(RelativeDateText::text(now.addDays(-3), now, Style::longUnits), "3 days ago");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The same call on the same thread as before the switch: a formatter kept from the English
    // call would still answer "3 days ago".
    EXPECT_EQ(RelativeDateText::text(now.addDays(-3), now, Style::longUnits), "vor 3 Tagen");
    QLocale::setDefault(before);
}
