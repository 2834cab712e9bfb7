#include "platform/LocalFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace velto;

namespace {

constexpr qint64 kCap = 16;

struct Case {
    const char* name;
    std::function<QString(const QDir&)> make; // makes what sits at the path, returns the path
    LocalFile::Outcome outcome;
    QByteArray bytes;
};

QString regular(const QDir& dir, const QByteArray& bytes) {
    const QString path = dir.filePath(QStringLiteral("file"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

} // namespace

// A FIFO in place of a state file hung start-up in open(), and /dev/zero (size 0) was read
// without bound: only regular files are read, and the cap is checked on what was read.
TEST(LocalFileTests, ReadsOnlyRegularFilesUpToTheCap) {
    const Case cases[] = {
        {"within the cap", [](const QDir& d) { return regular(d, "{}"); }, LocalFile::Outcome::ok,
         "{}"},
        {"empty", [](const QDir& d) { return regular(d, ""); }, LocalFile::Outcome::ok, ""},
        {"exactly at the cap", [](const QDir& d) { return regular(d, QByteArray(kCap, 'a')); },
         LocalFile::Outcome::ok, QByteArray(kCap, 'a')},
        {"one byte over",
         [](const QDir& d) { return regular(d, QByteArray(kCap + 1, 'a')); },
         LocalFile::Outcome::tooLarge,
         {}},
        {"a FIFO",
         [](const QDir& d) {
             const QString path = d.filePath(QStringLiteral("fifo"));
             EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
             return path;
         },
         LocalFile::Outcome::notRegular,
         {}},
        {"/dev/zero",
         [](const QDir&) { return QStringLiteral("/dev/zero"); },
         LocalFile::Outcome::notRegular,
         {}},
        {"a link to /dev/zero",
         [](const QDir& d) {
             const QString path = d.filePath(QStringLiteral("link"));
             EXPECT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path));
             return path;
         },
         LocalFile::Outcome::notRegular,
         {}},
        {"a folder", [](const QDir& d) { return d.path(); }, LocalFile::Outcome::notRegular, {}},
        {"missing",
         [](const QDir& d) { return d.filePath(QStringLiteral("none")); },
         LocalFile::Outcome::missing,
         {}},
        {"a link to nothing",
         [](const QDir& d) {
             const QString path = d.filePath(QStringLiteral("dangling"));
             EXPECT_TRUE(QFile::link(d.filePath(QStringLiteral("none")), path));
             return path;
         },
         LocalFile::Outcome::missing,
         {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        const QString path = row.make(QDir(temp.path()));
        QElapsedTimer clock;
        clock.start();
        const LocalFile::Read read = LocalFile::read(path, kCap);
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_EQ(read.outcome, row.outcome);
        EXPECT_EQ(read.bytes, row.bytes);
        EXPECT_EQ(read.error.isEmpty(), row.outcome == LocalFile::Outcome::ok);
    }
}

TEST(LocalFileTests, AFileWithoutReadPermissionIsUnreadable) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads any file";
    }
    QTemporaryDir temp;
    const QString path = regular(QDir(temp.path()), "{}");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
    const LocalFile::Read read = LocalFile::read(path, kCap);
    EXPECT_EQ(read.outcome, LocalFile::Outcome::unreadable);
    EXPECT_EQ(read.error, QStringLiteral("Permission denied"));
}
