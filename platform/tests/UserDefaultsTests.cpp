/*
 * These tests pin down how NumberText parses text into numbers and how UserDefaults keeps typed
 * values in a JSON file. Store tests work in a temporary folder of their own, and several write
 * through one UserDefaults and read through a second on the same path, so that the result comes
 * from the file and not from the first store's memory. Writes are queued behind set(), so a test
 * that looks at the file itself first calls something that settles the queue. Command-line
 * arguments lie over the stored values without entering the file.
 */
#include "platform/NumberText.h"
#include "platform/UserDefaults.h"
#include "testsupport/HeldWriter.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

using namespace velto;

namespace {

// Gives 0 when stat() fails, so a missing file can't pass for one with mode 0600. The mask drops
// the file type bits and keeps the nine permission bits.
mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return 0;
    }
    return st.st_mode & 0777;
}

// A failed ASSERT_TRUE leaves this helper alone and the calling test runs on. QFile closes as it
// goes out of scope, so the bytes are written out before the caller opens a store on the path.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(NumberText, DoublesInTheCLocale) {
    struct Row {
        const char* name;
        QString text;
        std::optional<double> expected;
    };
    // The last row passes its length, 2, because a NUL-terminated reading would stop after the "1"
    // and test a plain number instead.
    const Row rows[] = {
        {"plain", "0.5", 0.5},
        {"exponent", "1e1", 10.0},
        {"signed", "-2.25", -2.25},
        {"hexadecimal", "0x10", 16.0},
        {"infinity", "inf", std::numeric_limits<double>::infinity()},
        {"empty", "", std::nullopt},
        {"leading space", " 1", std::nullopt},
        {"leading tab", "\t1", std::nullopt},
        {"trailing space", "1 ", std::nullopt},
        {"decimal comma", "0,5", std::nullopt},
        {"word", "soon", std::nullopt},
        {"embedded NUL", QString::fromUtf16(u"1\0", 2), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(NumberText::parseDouble(row.text), row.expected);
    }
    // NaN is unequal to itself, so a row in the table above could not express it; isnan() does.
    const auto nan = NumberText::parseDouble(u"nan");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(NumberText, IntegersWithinSixtyFourBits) {
    struct Row {
        const char* name;
        QString text;
        std::optional<std::int64_t> expected;
    };
    // The limits are tried on both sides: 9223372036854775807 parses and one more gives nullopt,
    // neither wrapping nor clamping. The last row is a digit to QChar::isDigit() but must be
    // refused here.
    const Row rows[] = {
        {"plain", "42", 42},
        {"plus sign", "+2", 2},
        {"minus sign", "-7", -7},
        {"largest", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"one past the largest", "9223372036854775808", std::nullopt},
        {"smallest", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"one past the smallest", "-9223372036854775809", std::nullopt},
        {"lone sign", "-", std::nullopt},
        {"empty", "", std::nullopt},
        {"fraction", "2.0", std::nullopt},
        {"leading space", " 2", std::nullopt},
        {"Arabic-Indic digit", QString::fromUtf16(u"\u0662"), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(NumberText::parseInteger(row.text), row.expected);
    }
}

TEST(UserDefaults, ValuesKeepTheirTypesAcrossAReload) {
    QTemporaryDir dir;
    const QString path = dir.filePath("config/Velto/defaults.json");
    {
        // The inner block destroys this store before the second one opens the path, so `again` can
        // have its values from the file alone.
        UserDefaults defaults(path);
        defaults.set("pageSize", 250);
        defaults.set("gridFontSize", 13.5);
        defaults.set("wrapsLines", false);
        defaults.set("nullText", "");
        defaults.set("map", UserDefaults::Value{{"a", "b"}});
        EXPECT_FALSE(defaults.lastWriteError());
    }
    UserDefaults again(path);
    EXPECT_EQ(again.integerValue("pageSize"), 250);
    EXPECT_EQ(again.doubleValue("gridFontSize"), 13.5);
    EXPECT_EQ(again.doubleValue("pageSize"), 250.0); // any number reads as a double
    EXPECT_EQ(again.boolValue("wrapsLines"), false);
    EXPECT_EQ(again.stringValue("nullText"), QString(""));
    EXPECT_EQ(again.objectValue("map"), (UserDefaults::Value{{"a", "b"}}));
    EXPECT_EQ(again.integerValue("missing"), std::nullopt);
}

// Stored values are not converted between types: the text "500" is no integer, 1 is no bool and
// 2.5 is not cut down to 2. Arguments differ, since they come as text and are parsed by the getter
// that is asked.
TEST(UserDefaults, AValueOfTheWrongTypeReadsAsAbsent) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("defaults.json"));
    defaults.set("pageSize", "500");
    defaults.set("showsTips", 1);
    defaults.set("gridFontSize", "big");
    defaults.set("fraction", 2.5);
    EXPECT_EQ(defaults.integerValue("pageSize"), std::nullopt);
    EXPECT_EQ(defaults.boolValue("showsTips"), std::nullopt);
    EXPECT_EQ(defaults.doubleValue("gridFontSize"), std::nullopt);
    EXPECT_EQ(defaults.integerValue("fraction"), std::nullopt);
    EXPECT_EQ(defaults.stringValue("showsTips"), std::nullopt);
    EXPECT_EQ(defaults.objectValue("pageSize"), std::nullopt);
}

TEST(UserDefaults, AnArgumentOverridesWithoutBeingStored) {
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.json");
    {
        UserDefaults defaults(path);
        defaults.set("pageSize", 100);
        defaults.set("appearance", "dark");
    }
    // Each argument is text until a getter reads it: "50" becomes 50, "NO" becomes false and "1e1"
    // becomes 10.0.
    UserDefaults defaults(path, {{"pageSize", "50"},
                                 {"appearance", "light"},
                                 {"showsTips", "NO"},
                                 {"gridFontSize", "1e1"},
                                 {"wrapsLines", "maybe"}});
    EXPECT_EQ(defaults.integerValue("pageSize"), 50);
    EXPECT_EQ(defaults.stringValue("appearance"), QString("light"));
    EXPECT_EQ(defaults.boolValue("showsTips"), false);
    EXPECT_EQ(defaults.doubleValue("gridFontSize"), 10.0);
    // "maybe" is no bool, so the getter reports nothing. No value was stored under this key, so
    // the line doesn't settle whether a bad argument would hide a stored one.
    EXPECT_EQ(defaults.boolValue("wrapsLines"), std::nullopt);
    // storedValue() looks past the arguments, so it still finds the 100 written by the first
    // store.
    EXPECT_EQ(defaults.storedValue("pageSize"), UserDefaults::Value(100));

    // A write of another key keeps the argument out of the file.
    defaults.set("nullText", "∅");
    UserDefaults reread(path);
    EXPECT_EQ(reread.integerValue("pageSize"), 100);
    EXPECT_EQ(reread.stringValue("appearance"), QString("dark"));
    EXPECT_EQ(reread.boolValue("showsTips"), std::nullopt);
    // Setting a key that an argument shadows stores it, and the argument still wins.
    defaults.set("pageSize", 75);
    EXPECT_EQ(defaults.integerValue("pageSize"), 50);
    EXPECT_EQ(UserDefaults(path).integerValue("pageSize"), 75);
}

TEST(UserDefaults, ArgumentDomainFromACommandLine) {
    // A key with one dash takes the next word as its value, even one that starts with a dash, as
    // "-5" does. The second -VeltoOpen replaces "a, b" with "c", "--long" is no key, and the last
    // key has no word after it and is dropped.
    const auto domain = UserDefaults::argumentDomain(
        {"velto", "-VeltoOpen", "a, b", "file.sqlite", "-pageSize", "-5", "--long", "x",
         "-VeltoQuery", "SELECT 1", "-VeltoOpen", "c", "-VeltoDangling"});
    EXPECT_EQ(domain.value("VeltoOpen"), "c");
    EXPECT_EQ(domain.value("pageSize"), "-5");
    EXPECT_EQ(domain.value("VeltoQuery"), "SELECT 1");
    EXPECT_FALSE(domain.contains("-long"));
    EXPECT_FALSE(domain.contains("VeltoDangling"));
    EXPECT_FALSE(domain.contains("velto"));
}

TEST(UserDefaults, TheFileIsPrivate) {
    QTemporaryDir dir;
    const QString path = dir.filePath("config/Velto/defaults.json");
    UserDefaults defaults(path);
    defaults.set("pageSize", 10);
    // set() only queues the write; without the flush the file might not be there yet and modeOf()
    // would give 0.
    defaults.flush();
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(dir.filePath("config/Velto")), 0700u);
}

TEST(UserDefaults, AnUnreadableFileIsSetAsideNeverOverwritten) {
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.json");
    // The first text is not JSON at all; the second is valid JSON but an array where the store
    // needs an object. Both rounds use the same path, so the second must not replace the file that
    // the first set aside.
    for (const QByteArray& bytes : {QByteArray("{not json"), QByteArray("[1, 2]")}) {
        SCOPED_TRACE(bytes.constData());
        writeFile(path, bytes);
        UserDefaults defaults(path);
        EXPECT_EQ(defaults.value("anything"), std::nullopt);
        defaults.set("pageSize", 5);
    }
    // The trailing * allows for whatever ending keeps the two names apart.
    const QStringList aside =
        QDir(dir.path()).entryList({"unreadable-defaults.json*"}, QDir::Files, QDir::Name);
    ASSERT_EQ(aside.size(), 2);
    QStringList contents;
    for (const QString& name : aside) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        contents << QString::fromUtf8(file.readAll());
    }
    EXPECT_TRUE(contents.contains("{not json"));
    EXPECT_TRUE(contents.contains("[1, 2]"));
    EXPECT_EQ(UserDefaults(path).integerValue("pageSize"), 5);
}

// Nothing told a view that a value it showed had changed elsewhere.
TEST(UserDefaults, ChangedTellsEachRealChangeOfAStoredValue) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("defaults.json"));
    QStringList told;
    std::optional<std::int64_t> seen;
    // With no context object the lambda runs directly inside set() or remove(), so reading the
    // store here also shows that the signal is sent when the new state can be read.
    QObject::connect(&defaults, &UserDefaults::changed, [&](const QString& key) {
        told << key;
        seen = defaults.integerValue(key); // the store is free to read
    });
    // Of six calls four are told: 500, then 100, then the first remove(), then the null. Repeating
    // 500 and removing a key that is gone change nothing and stay silent.
    defaults.set("pageSize", 500);
    defaults.set("pageSize", 500);
    defaults.set("pageSize", 100);
    defaults.remove("pageSize");
    defaults.remove("pageSize");
    defaults.set("showsTips", nullptr);
    EXPECT_EQ(told, QStringList({"pageSize", "pageSize", "pageSize", "showsTips"}));
    EXPECT_EQ(seen, std::nullopt);
}

TEST(UserDefaults, AFailedWriteKeepsTheValueAndSaysSo) {
    QTemporaryDir dir;
    // A regular file stands where the store needs a folder, so the path below it can't be created,
    // whichever user runs the test.
    writeFile(dir.filePath("blocker"), "file, not folder");
    UserDefaults defaults(dir.filePath("blocker/defaults.json"));
    defaults.set("pageSize", 7);
    EXPECT_EQ(defaults.integerValue("pageSize"), 7);
    EXPECT_TRUE(defaults.lastWriteError());
}

// A setting changed on the main thread made, renamed and synced the file there, and each of
// those waited 10-13 ms on a busy disk: the write is queued, and set() returns before it.
TEST(UserDefaults, SetReturnsBeforeTheFileIsWritten) {
    QTemporaryDir dir;
    const QString path = dir.filePath("config/Velto/defaults.json");
    UserDefaults defaults(path);
    // The writer has to be held before set(), or the queued write could finish before the check
    // that the file is absent.
    test::HeldWriter writer(path);
    defaults.set("pageSize", 42);
    EXPECT_FALSE(QFileInfo::exists(path)) << "set() wrote the file on the caller's thread";
    EXPECT_EQ(defaults.integerValue("pageSize"), 42);
    // The hold must end before the file is examined. No flush() follows, so the write has to be
    // done by the time lastWriteError() has returned.
    writer.release();
    EXPECT_FALSE(defaults.lastWriteError());
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(UserDefaults(path).integerValue("pageSize"), 42);
}
