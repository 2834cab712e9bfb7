// Release notes: decoding the resource, and the once-after-an-update rule.

#include "Velto/app/LaunchOptions.h"
#include "Velto/updates/ReleaseNotes.h"
#include "VeltoUI/connections/ConnectionColors.h"
#include "platform/UserDefaults.h"
#include "platform/VersionOrder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Releases that carry a version alone, with no title and no items, in the order the caller lists
// them.
std::vector<ReleaseNotes> notes(std::initializer_list<const char*> versions) {
    std::vector<ReleaseNotes> list;
    for (const char* v : versions) {
        list.push_back({QString::fromLatin1(v), std::nullopt, {}});
    }
    return list;
}

} // namespace

// Each row starts from its own defaults file, asks shouldShow twice and checks what is stored in
// between. The rows pair the version last seen with the application's and the newest notes: 1.9 to
// 1.10 shows when there are notes for 1.10, while notes that stop at 1.9 show nothing, yet 1.10 is
// still stored.
TEST(ReleaseNotes, ShowsOnceAfterAnUpdateWithItsOwnNotes) {
    struct Row {
        const char* name;
        // Unset means that the key is not written at all, which is how a first launch looks.
        std::optional<QString> lastSeen;
        const char* app;
        std::vector<ReleaseNotes> notes;
        LaunchOptions launch;
        bool shows;
        // Unset means that the key must still be missing afterwards: a launch with the option
        // leaves the store as it found it.
        std::optional<QString> storedAfter;
    };
    LaunchOptions plain;
    LaunchOptions whatsNew;
    // Both flags are set, so the rows with this option also prove that whatsNew wins over
    // isAutomated. With isAutomated alone nothing is shown and the stored 1.9 stays.
    whatsNew.whatsNew = true;
    whatsNew.isAutomated = true;
    LaunchOptions automated;
    automated.isAutomated = true;
    const Row rows[] = {
        {"first launch", std::nullopt, "1.10", notes({"1.10"}), plain, false,
         QStringLiteral("1.10")},
        {"1.9 to 1.10 with notes of its own", QStringLiteral("1.9"), "1.10", notes({"1.10", "1.9"}),
         plain, true, QStringLiteral("1.10")},
        {"1.9 to 1.10, newest notes 1.9", QStringLiteral("1.9"), "1.10", notes({"1.9"}), plain,
         false, QStringLiteral("1.10")},
        {"downgrade", QStringLiteral("1.10"), "1.9", notes({"1.9"}), plain, false,
         QStringLiteral("1.9")},
        {"same version", QStringLiteral("1.10"), "1.10", notes({"1.10"}), plain, false,
         QStringLiteral("1.10")},
        {"no notes at all",
         QStringLiteral("1.9"),
         "1.10",
         {},
         plain,
         false,
         QStringLiteral("1.10")},
        {"the option, every launch", QStringLiteral("1.10"), "1.10", notes({"1.10"}), whatsNew,
         true, QStringLiteral("1.10")},
        {"the option, nothing stored", std::nullopt, "1.10", notes({"1.10"}), whatsNew, true,
         std::nullopt},
        {"another Velto option", QStringLiteral("1.9"), "1.10", notes({"1.10"}), automated, false,
         QStringLiteral("1.9")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each row keeps the version stored by one row from deciding the next.
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
        if (row.lastSeen) {
            defaults.set(QStringLiteral("lastSeenVersion"), row.lastSeen->toStdString());
        }
        const QString app = QString::fromLatin1(row.app);
        EXPECT_EQ(ReleaseNotes::shouldShow(row.launch, defaults, app, row.notes), row.shows);
        // shouldShow writes as well as answers, so the store is read after the first call and
        // before the second.
        EXPECT_EQ(defaults.stringValue(QStringLiteral("lastSeenVersion")), row.storedAfter);
        // Showing the welcome window again asks again: only the option shows twice.
        EXPECT_EQ(ReleaseNotes::shouldShow(row.launch, defaults, app, row.notes),
                  row.launch.whatsNew);
    }
}

// One good file covers the filter and the fallbacks, then a table of broken texts covers refusal.
TEST(ReleaseNotes, DecodesReleasesNoNewerThanTheApp) {
    // Against application version 1.10 the 2.0 release drops out and two remain. The unknown key
    // "extra" does no harm, and a null title reads the same as a missing one.
    const QByteArray file = R"([
        {"version": "2.0", "items": []},
        {"version": "1.10", "title": "Autumn", "extra": 1, "items": [
            {"symbol": "bolt", "tint": "purple", "title": "Faster", "detail": "Much."},
            {"symbol": "star", "tint": "Purple", "title": "Brighter", "detail": "Yes."},
            {"symbol": "moon", "tint": "cyan", "title": "Darker", "detail": "At night."},
            {"symbol": "sun", "title": "Plain", "detail": "No tint."}]},
        {"version": "1.9", "title": null, "items": []}
    ])";
    const std::vector<ReleaseNotes> all = ReleaseNotes::decode(file, QStringLiteral("1.10"));
    // The size must hold before the entries are indexed below, so this stops the test where an
    // EXPECT would go on.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].version, QStringLiteral("1.10"));
    EXPECT_EQ(all[0].title, QStringLiteral("Autumn"));
    EXPECT_EQ(all[1].title, std::nullopt);
    ASSERT_EQ(all[0].items.size(), 4u);
    EXPECT_EQ(all[0].items[0].tintColor(), displayColor(ConnectionColor::purple));
    // "Purple" with a capital, the unknown "cyan" and a missing tint all fall back to blue: tint
    // names match by exact spelling.
    for (size_t i : {1u, 2u, 3u}) {
        EXPECT_EQ(all[0].items[i].tintColor(), displayColor(ConnectionColor::blue)) << i;
    }

    struct Row {
        const char* name;
        QByteArray json;
    };
    // Each text breaks one requirement, and decode has to answer with an empty list and not throw.
    // A tint may be missing or unknown, as above, but one of the wrong JSON type is refused.
    const Row broken[] = {
        {"not JSON", "[{"},
        {"not an array", R"({"version": "1.0", "items": []})"},
        {"release without items", R"([{"version": "1.0"}])"},
        {"version as a number", R"([{"version": 1.0, "items": []}])"},
        {"item without detail",
         R"([{"version": "1.0", "items": [{"symbol": "a", "title": "b"}]}])"},
        {"tint as a number",
         R"([{"version": "1.0", "items": [{"symbol": "a", "title": "b", "detail": "c", "tint": 3}]}])"},
    };
    for (const Row& row : broken) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(ReleaseNotes::decode(row.json, QStringLiteral("1.10")).empty());
    }
    // Without a version of its own the application is older than every release.
    EXPECT_TRUE(ReleaseNotes::decode(file, QString()).empty());
}

// Raising the application's version without putting its notes first in the bundled resource fails
// here.
TEST(ReleaseNotes, TheBundledNotesBeginWithThisVersion) {
    ASSERT_FALSE(ReleaseNotes::all().empty());
    EXPECT_EQ(ReleaseNotes::all().front().version, ReleaseNotes::appVersion());
}

// Parts compare by value and not by character, so 1.10 is above 1.9 and 1.010 equals 1.10. A
// further part makes a version newer, an empty one is below 1.0, and digits after letters count as
// numbers too: b2 comes before b10.
TEST(ReleaseNotes, VersionsCompareAsNumbers) {
    struct Row {
        const char* a;
        const char* b;
        int sign;
    };
    const Row rows[] = {
        {"1.10", "1.9", 1}, {"1.9", "1.10", -1},  {"1.10", "1.10", 0}, {"1.10.2", "1.10", 1},
        {"2.0", "1.10", 1}, {"1.010", "1.10", 0}, {"", "1.0", -1},     {"1.0b2", "1.0b10", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        const int c = compareVersions(QString::fromLatin1(row.a), QString::fromLatin1(row.b));
        // Reduces the result to -1, 0 or 1, so that the test depends on its sign and not its size:
        // 7 would give 1 - 0 = 1.
        EXPECT_EQ((c > 0) - (c < 0), row.sign);
    }
}
