/*
 * Checks how display settings are read from UserDefaults and written back, and how they turn into
 * a grid style and into the text shown in a cell. The cache of cell texts and the default locale
 * belong to the whole process, so the fixture resets both around each test and gives each its own
 * defaults file. DisplaySettings reads the stored values, its setters write them and signal
 * changes, and cellText() goes through the cache when dates are localized. The last two tests
 * cover the date parser and the choice of appearance at launch.
 */
#include "Velto/app/CellText.h"
#include "Velto/app/DisplaySettings.h"
#include "platform/UserDefaults.h"

#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;

namespace {

class DisplaySettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Expected texts such as "Jan 31, 2024" and "1:05:09 PM" hold for US English only, so the
        // machine's own locale must not show through.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The cache is static and outlives every DisplaySettings object. Entries left by an
        // earlier test would upset the exact sizes checked below.
        DisplaySettings::clearCellTextCache();
        defaults.emplace(dir.filePath("defaults.json"));
    }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    QTemporaryDir dir;
    // Declared after the folder, so it is destroyed first, while the folder still exists. It is
    // optional because it can be opened only once the path is known.
    std::optional<UserDefaults> defaults;
};

} // namespace

TEST_F(DisplaySettingsTest, DefaultsWithNothingStored) {
    DisplaySettings s(*defaults);
    EXPECT_EQ(s.gridFontSize(), 12.5);
    EXPECT_EQ(s.gridFontDesign(), GridStyle::FontDesign::system);
    EXPECT_EQ(s.gridDensity(), GridStyle::Density::regular);
    EXPECT_EQ(s.nullText(), "NULL");
    EXPECT_EQ(s.dateDisplay(), DateDisplay::iso);
    EXPECT_TRUE(s.suggestsCompletions());
    EXPECT_TRUE(s.wrapsLines());
    const GridStyle style = s.gridStyle();
    EXPECT_EQ(style.rowHeight, 22); // ceil(1.25 × 12.5) + 6
    EXPECT_EQ(style.formatRevision, 0);
    EXPECT_EQ(style.nullText, "NULL");
    EXPECT_EQ(style.cellPadding, 6);
    EXPECT_EQ(style.minColumnWidth, 56);
    EXPECT_EQ(style.maxInitialColumnWidth, 340);
    EXPECT_TRUE(style.showsRowNumbers);
    EXPECT_EQ(s.pageSize(), 1000);
    EXPECT_TRUE(s.showsTips());
    // Nothing is written back at start.
    defaults->flush();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("defaults.json")));
}

TEST_F(DisplaySettingsTest, StoredValuesAreRead) {
    struct Row {
        const char* name;
        const char* key;
        UserDefaults::Value stored;
        std::function<void(const DisplaySettings&)> check;
    };
    // A value of the wrong type or an unknown word reads as the default, and words have to match
    // in case. An empty null text is a valid choice and stays. Numbers are not converted from
    // text, nor is 0 taken as false.
    const Row rows[] = {
        {"font size", "gridFontSize", 40.0, [](auto& s) { EXPECT_EQ(s.gridFontSize(), 40); }},
        {"font size as text reads as absent", "gridFontSize", "big",
         [](auto& s) { EXPECT_EQ(s.gridFontSize(), 12.5); }},
        {"monospaced", "gridFontDesign", "monospaced",
         [](auto& s) { EXPECT_EQ(s.gridFontDesign(), GridStyle::FontDesign::monospaced); }},
        {"Monospaced in another case", "gridFontDesign", "Monospaced",
         [](auto& s) { EXPECT_EQ(s.gridFontDesign(), GridStyle::FontDesign::system); }},
        {"compact", "gridDensity", "compact",
         [](auto& s) { EXPECT_EQ(s.gridDensity(), GridStyle::Density::compact); }},
        {"unknown density", "gridDensity", "dense",
         [](auto& s) { EXPECT_EQ(s.gridDensity(), GridStyle::Density::regular); }},
        {"empty null text stays empty", "nullText", "",
         [](auto& s) { EXPECT_EQ(s.nullText(), ""); }},
        {"Localized in another case", "dateDisplay", "Localized",
         [](auto& s) { EXPECT_EQ(s.dateDisplay(), DateDisplay::iso); }},
        {"localized", "dateDisplay", "localized",
         [](auto& s) {
             EXPECT_EQ(s.dateDisplay(), DateDisplay::localized);
             // The revision is 0 for ISO dates and 1 here, so a grid that compares styles can tell
             // that its texts have changed.
             EXPECT_EQ(s.gridStyle().formatRevision, 1);
         }},
        {"completions off", "suggestsCompletions", false,
         [](auto& s) { EXPECT_FALSE(s.suggestsCompletions()); }},
        {"wrapping off", "wrapsLines", false, [](auto& s) { EXPECT_FALSE(s.wrapsLines()); }},
        {"page size", "pageSize", 250, [](auto& s) { EXPECT_EQ(s.pageSize(), 250); }},
        {"page size as text", "pageSize", "250", [](auto& s) { EXPECT_EQ(s.pageSize(), 1000); }},
        // A page size of 0 or below was used as is: "no row 3" on a 6-row table, or a
        // negative LIMIT the server refused.
        {"page size of 0 reads as 1", "pageSize", 0, [](auto& s) { EXPECT_EQ(s.pageSize(), 1); }},
        {"negative page size reads as 1", "pageSize", -5,
         [](auto& s) { EXPECT_EQ(s.pageSize(), 1); }},
        {"page size of 1 stays", "pageSize", 1, [](auto& s) { EXPECT_EQ(s.pageSize(), 1); }},
        {"tips off", "showsTips", false, [](auto& s) { EXPECT_FALSE(s.showsTips()); }},
        {"tips as a number", "showsTips", 0, [](auto& s) { EXPECT_TRUE(s.showsTips()); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row gets its own folder, so a key stored for one row cannot affect the next.
        QTemporaryDir local;
        UserDefaults d(local.filePath("defaults.json"));
        d.set(row.key, row.stored);
        DisplaySettings s(d);
        row.check(s);
    }
}

TEST_F(DisplaySettingsTest, GridStyleRowHeights) {
    struct Row {
        GridStyle::Density density;
        double size;
        double height;
    };
    // The height is the font size times 1.25, rounded up, plus 4, 6 or 12 by density. At 12.5 that
    // is 16 + 4 = 20, 16 + 6 = 22 and 16 + 12 = 28; at 16 it is 20 + 6 = 26.
    const Row rows[] = {{GridStyle::Density::compact, 12.5, 20},
                        {GridStyle::Density::regular, 12.5, 22},
                        {GridStyle::Density::comfortable, 12.5, 28},
                        {GridStyle::Density::regular, 16, 26}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.height);
        // All rows share one defaults object, so the previous row's settings are still there. That
        // is why each row sets both density and size.
        DisplaySettings s(*defaults);
        s.setGridDensity(row.density);
        s.setGridFontSize(row.size);
        EXPECT_EQ(s.gridStyle().rowHeight, row.height);
    }
}

TEST_F(DisplaySettingsTest, SettersWriteEveryTimeAndNotifyOnlyOnChange) {
    DisplaySettings s(*defaults);
    int changes = 0;
    QObject::connect(&s, &DisplaySettings::changed, [&] { ++changes; });
    // Regular is already the value in use, so no signal is sent. It is written all the same, which
    // turns an unstated default into a stored choice.
    s.setGridDensity(GridStyle::Density::regular);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(UserDefaults(dir.filePath("defaults.json")).stringValue("gridDensity"),
              QString("regular"));
    s.setGridDensity(GridStyle::Density::compact);
    s.setNullText("∅");
    s.setWrapsLines(false);
    s.setSuggestsCompletions(false);
    s.setGridFontDesign(GridStyle::FontDesign::monospaced);
    s.setGridFontSize(14);
    // Six calls with a new value gave one signal each. The first call, which changed nothing, adds
    // none.
    EXPECT_EQ(changes, 6);
    DisplaySettings reread(*defaults);
    EXPECT_EQ(reread.gridDensity(), GridStyle::Density::compact);
    EXPECT_EQ(reread.nullText(), "∅");
    EXPECT_FALSE(reread.wrapsLines());
    EXPECT_FALSE(reread.suggestsCompletions());
    EXPECT_EQ(reread.gridFontDesign(), GridStyle::FontDesign::monospaced);
    EXPECT_EQ(reread.gridFontSize(), 14);
}

TEST_F(DisplaySettingsTest, CellTexts) {
    DisplaySettings s(*defaults);
    struct Row {
        const char* name;
        QString text;
        std::uint32_t oid;
        QString shown;
    };
    // A CR LF pair becomes one mark, not two. Texts are cut after 300 characters: 301 become 300
    // and an ellipsis, while exactly 300 stay whole. Only the lower-case "t" and "f" are taken as
    // booleans.
    const Row rows[] = {
        {"boolean t", "t", 16, "true"},
        {"boolean f", "f", 16, "false"},
        {"boolean T unchanged", "T", 16, "T"},
        {"text with a line break", "a\nb", 25, "a↵b"},
        {"text with CR LF and a tab", "a\r\nb\tc", 25, "a↵b⇥c"},
        {"iso timestamp unchanged", "2024-01-31 13:05:09", 1114, "2024-01-31 13:05:09"},
        {"long text cut", QString(301, u'x'), 25, QString(300, u'x') + u'…'},
        {"text of exactly 300", QString(300, u'y'), 25, QString(300, u'y')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(s.cellText(row.text, row.oid), row.shown);
    }
    // With ISO dates nothing goes through the cache, not even the texts that were altered.
    EXPECT_EQ(DisplaySettings::cellTextCacheSize(), 0);
}

TEST_F(DisplaySettingsTest, LocalizedDatesInTheTextsOwnZone) {
    DisplaySettings s(*defaults);
    s.setDateDisplay(DateDisplay::localized);
    struct Row {
        const char* name;
        QString text;
        std::uint32_t oid;
        QString shown;
    };
    // A time with a zone is shown on its own clock: 13:05:09+02 stays 1:05:09 PM with the offset
    // behind it and is not converted to local time. Fractions of a second are dropped, as with .25
    // here.
    const Row rows[] = {
        {"date", "2024-01-31", 1082, "Jan 31, 2024"},
        {"time", "13:05:09", 1083, "1:05:09 PM"},
        {"timestamp", "2024-01-31 13:05:09.25", 1114, "Jan 31, 2024, 1:05:09 PM"},
        {"timestamp with zone", "2024-01-31 13:05:09+02", 1184,
         "Jan 31, 2024, 1:05:09 PM UTC+02:00"},
        {"BC date unchanged", "0044-03-15 BC", 1082, "0044-03-15 BC"},
        {"unparsable unchanged", "infinity", 1114, "infinity"},
        {"bad month unchanged", "2024-13-01", 1082, "2024-13-01"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(s.cellText(row.text, row.oid), row.shown);
    }
    // The unchanged texts are cached as well.
    EXPECT_EQ(DisplaySettings::cellTextCacheSize(), 7);
}

TEST_F(DisplaySettingsTest, TheCacheIsEmptiedPast4096AndWhenTheDisplayIsSet) {
    DisplaySettings s(*defaults);
    s.setDateDisplay(DateDisplay::localized);
    const QDate start(1900, 1, 1);
    // The limit is checked before a new text goes in. The 4097th date finds 4096 entries, which is
    // not yet too many, and is added.
    for (int i = 0; i < 4097; ++i) {
        s.cellText(start.addDays(i).toString(Qt::ISODate), 1082);
    }
    EXPECT_EQ(DisplaySettings::cellTextCacheSize(), 4097);
    // A hit does not grow or empty it.
    s.cellText(start.toString(Qt::ISODate), 1082);
    EXPECT_EQ(DisplaySettings::cellTextCacheSize(), 4097);
    // Day 5000 lies outside the 4097 dates above, so it is a miss. The cache now holds more than
    // 4096, is emptied, and keeps just this one text.
    s.cellText(start.addDays(5000).toString(Qt::ISODate), 1082);
    EXPECT_EQ(DisplaySettings::cellTextCacheSize(), 1);
    // Setting the display, even to the same value, empties it.
    s.setDateDisplay(DateDisplay::localized);
    EXPECT_EQ(DisplaySettings::cellTextCacheSize(), 0);
}

TEST(DateTimeText, Parses) {
    using K = DateTimeText::Kind;
    const auto stamp = DateTimeText::parse("2024-01-31 23:30:00-05:30", K::timestampWithZone);
    ASSERT_TRUE(stamp);
    // The offset is in seconds and negative west of UTC, and the half hour has to take the same
    // sign: -(18000 + 1800) = -19800.
    EXPECT_EQ(stamp->zone.offsetFromUtc(stamp->date), -(5 * 3600 + 30 * 60));
    // 23:30 plus 5:30 is 29:00, which is 05:00 on the next day, February 1.
    EXPECT_EQ(stamp->date.toUTC(), QDateTime(QDate(2024, 2, 1), QTime(5, 0), QTimeZone::utc()));
    EXPECT_FALSE(DateTimeText::parse("2024-01-31 25:00:00", K::timestamp));
    EXPECT_FALSE(DateTimeText::parse("2024-02-30", K::date));
    // Spaces and tabs around the text are trimmed; a line break in front is not.
    EXPECT_TRUE(DateTimeText::parse(" 2024-01-31", K::date));
    EXPECT_FALSE(DateTimeText::parse("\n2024-01-31", K::date));
    // PostgreSQL accepts 24:00:00 as the end of a day, but QTime has no hour 24, so the parser has
    // to treat it specially. Hour 25 above is still refused.
    EXPECT_TRUE(DateTimeText::parse("24:00:00", K::time));
}

TEST(Appearance, ChoicesAtLaunch) {
    QTemporaryDir dir;
    UserDefaults stored(dir.filePath("d.json"));
    stored.set("appearance", "dark");
    UserDefaults empty(dir.filePath("e.json"));
    UserDefaults odd(dir.filePath("o.json"));
    odd.set("appearance", "Dark");
    struct Row {
        const char* name;
        std::optional<QString> option;
        const UserDefaults* defaults;
        AppearanceChoice choice;
    };
    // The launch option comes first, then the stored setting, then the system's look. Words have
    // to be in lower case; an option that is not understood counts as not given, so "Light" leads
    // to the stored dark.
    const Row rows[] = {
        {"launch option wins", QString("light"), &stored, AppearanceChoice::light},
        {"launch option system wins", QString("system"), &stored, AppearanceChoice::system},
        {"invalid option falls to the setting", QString("Light"), &stored, AppearanceChoice::dark},
        {"no option, stored dark", std::nullopt, &stored, AppearanceChoice::dark},
        {"nothing at all", std::nullopt, &empty, AppearanceChoice::system},
        {"stored text in another case", std::nullopt, &odd, AppearanceChoice::system},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Appearance::atLaunch(row.option, *row.defaults), row.choice);
    }
    EXPECT_EQ(Appearance::fromText("dark"), AppearanceChoice::dark);
    EXPECT_EQ(Appearance::fromText("DARK"), std::nullopt);
    Appearance::apply(AppearanceChoice::dark);
    EXPECT_EQ(Appearance::applied(), AppearanceChoice::dark);
    // The appearance applies to the whole process, so it is set back for the tests that run after
    // this one.
    Appearance::apply(AppearanceChoice::system);
}
