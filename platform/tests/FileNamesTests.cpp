#include "platform/FileNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Whether `fileName` made in `folder` lands there as one new file.
void expectOneFileIn(const QTemporaryDir& folder, const QString& fileName) {
    const QString path = QDir(folder.path()).filePath(fileName);
    EXPECT_EQ(QFileInfo(path).absolutePath(), folder.path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::NewOnly)) << file.errorString().toStdString();
    file.close();
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_TRUE(file.remove());
}

} // namespace

// A table named "../../pwn" was offered as "../../pwn.csv" and written two folders up; a
// right-to-left override made "exe.txt" of a name that ends in ".exe", and "." or ".." as
// a name is a folder.
TEST(FileNames, HostileNamesBecomeOneFileInTheChosenFolder) {
    struct Row {
        const char* name;
        QString in;
        QString ending;
        QString out;
    };
    const Row rows[] = {
        {"a path that climbs", "../../pwn", ".csv", "..-..-pwn.csv"},
        {"a folder and a name", "a/b", ".csv", "a-b.csv"},
        {"an absolute path", "/etc/passwd", "", "-etc-passwd"},
        {"parent folder", "..", ".csv", "Untitled.csv"},
        {"this folder", ".", "", "Untitled"},
        {"only dots", "....", ".mmd", "Untitled.mmd"},
        {"empty", "", " 2024-03-01.dump", "Untitled 2024-03-01.dump"},
        {"a colon", "db:5432", ".json", "db-5432.json"},
        {"NUL", QString(QChar(0)) + QStringLiteral("x"), ".csv", "-x.csv"},
        {"control characters", QStringLiteral("a\tb\nc\r\x7f"), ".sql", "a-b-c--.sql"},
        {"right-to-left override", QStringLiteral("report\u202Etxt.exe"), "", "reporttxt.exe"},
        {"zero-width and direction marks", QStringLiteral("a\u200Bb\u200Cc\u200Dd\u200Ee\u200Ff"),
         ".csv", "abcdef.csv"},
        {"isolates", QStringLiteral("\u2066x\u2067y\u2068z\u2069"), ".csv", "xyz.csv"},
        {"only format characters", QStringLiteral("\u202E\u200B"), ".csv", "Untitled.csv"},
        {"a tag character outside the BMP", QStringLiteral("t\U000E0041"), "", "t"},
        {"an unpaired surrogate", QString(QChar(0xD800)) + QStringLiteral("x"), ".csv", "-x.csv"},
        {"an emoji stays", QStringLiteral("pets \U0001F408"), ".csv",
         QStringLiteral("pets \U0001F408.csv")},
        {"a hidden name keeps its dot", ".hidden", ".csv", ".hidden.csv"},
        {"plain", "shop staging", ".csv", "shop staging.csv"},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString name = FileNames::safeFileName(row.in, row.ending);
        EXPECT_EQ(name, row.out);
        expectOneFileIn(folder, name);
    }
}

// A name longer than the file system takes could not be saved at all.
TEST(FileNames, LongNamesAreCutBetweenCharactersAndKeepTheirEnding) {
    struct Row {
        const char* name;
        QString in;
        QString kept; ///< the start the cut name must have
    };
    const QString decomposed = QStringLiteral("e\u0301");
    const Row rows[] = {
        {"ASCII", QString(300, u'x'), QString(251, u'x')},
        {"two-byte letters", QString(300, QChar(0xE9)), QString(125, QChar(0xE9))},
        {"a letter and its accent", decomposed.repeated(200), decomposed.repeated(83)},
        {"emoji", QStringLiteral("\U0001F408").repeated(100),
         QStringLiteral("\U0001F408").repeated(62)},
        // Qt splits a Devanagari letter's grapheme inside the emoji's surrogate pair, and
        // the pieces were measured apart: 274 bytes and more, "File name too long".
        {"a Devanagari letter before each emoji", QStringLiteral("\u0915\U0001F600").repeated(60),
         QStringLiteral("\u0915\U0001F600").repeated(35) + QStringLiteral("\u0915")},
        {"megabytes", QString(4'000'000, u'y'), QString(251, u'y')},
        {"slashes after the cut", QString(300, u'z') + QStringLiteral("/../x"), QString(251, u'z')},
        {"dots up to the cut", QString(300, u'.') + QStringLiteral("x"), QString()},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString name = FileNames::safeFileName(row.in, QStringLiteral(".csv"));
        EXPECT_LE(name.toUtf8().size(), FileNames::kMaxNameBytes);
        EXPECT_TRUE(name.endsWith(u".csv"));
        const QString stem = name.chopped(4);
        if (row.kept.isEmpty()) {
            EXPECT_EQ(stem, "Untitled");
        } else {
            EXPECT_EQ(stem, row.kept);
        }
        expectOneFileIn(folder, name);
    }
}
