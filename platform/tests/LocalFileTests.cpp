/*
 * Checks LocalFile through read, open and head, each given a path to something real on disk: small
 * files, links, folders, devices, named pipes and a sparse large file. Expectations cover the
 * outcome, the bytes or the descriptor, and the text of the error, which is empty only when the
 * outcome is ok. Several tests also bound the time taken or the bytes read, because a right answer
 * that comes after a long wait or a full read still counts as a failure. Files live in a
 * QTemporaryDir of the running test and go with it.
 */
#include "platform/LocalFile.h"
#include "testsupport/TrapFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace velto;

namespace {

// Small enough to build both sides of the limit in memory: 16 bytes must be read, 17 must come
// back as tooLarge.
constexpr qint64 kCap = 16;

// The path comes from a function, not a string, because the folder it lies in doesn't exist until
// the loop reaches the row.
struct Case {
    const char* name;
    std::function<QString(const QDir&)> make; // makes what sits at the path, returns the path
    LocalFile::Outcome outcome;
    QByteArray bytes;
};

// The QFile closes, and so flushes, on return, so the bytes are on disk before the caller reads
// the path. The name is fixed: a second call in one folder would overwrite the first file.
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
             // Nobody opens the writing end, so a plain blocking open for reading would wait here
             // for ever.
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
             // The link resolves to the device, so the outcome must follow the target and not the
             // link.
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
             // The target is never created. A dangling link gives the same outcome as a path with
             // nothing at it.
             EXPECT_TRUE(QFile::link(d.filePath(QStringLiteral("none")), path));
             return path;
         },
         LocalFile::Outcome::missing,
         {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A new folder for each row, so rows that create the same file name don't meet.
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        const QString path = row.make(QDir(temp.path()));
        QElapsedTimer clock;
        clock.start();
        const LocalFile::Read read = LocalFile::read(path, kCap);
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_EQ(read.outcome, row.outcome);
        EXPECT_EQ(read.bytes, row.bytes);
        // Compares two booleans: a refusal must carry a text, and a success must carry none.
        EXPECT_EQ(read.error.isEmpty(), row.outcome == LocalFile::Outcome::ok);
    }
}

TEST(LocalFileTests, AFileWithoutReadPermissionIsUnreadable) {
    // Permission bits don't stop root, so the read below would succeed and the test would fail for
    // no fault of LocalFile.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads any file";
    }
    QTemporaryDir temp;
    const QString path = regular(QDir(temp.path()), "{}");
    // Leaves mode 0200: the file is there and is regular, but opening it for reading fails with
    // EACCES, whose system text is expected below.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
    const LocalFile::Read read = LocalFile::read(path, kCap);
    EXPECT_EQ(read.outcome, LocalFile::Outcome::unreadable);
    EXPECT_EQ(read.error, QStringLiteral("Permission denied"));
}

// A 1.5 GB snapshot file was read up to the 1 GB cap before it was refused: a regular file
// whose size is over the cap is refused by its size, before a byte is read.
TEST(LocalFileTests, AFileOverTheCapByItsSizeIsRefusedUnread) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString path = temp.filePath(QStringLiteral("sparse"));
    // 64 MiB, 67,108,864 bytes. The file is made one byte longer, the smallest size that must be
    // refused.
    constexpr qint64 kLargeCap = qint64(64) << 20;
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(kLargeCap + 1)); // sparse: no data blocks behind it
    }
    // The counter is a running total, so only the difference around the call counts. The 64 KiB
    // allowance leaves room for small unrelated reads, while reading up to the cap would take
    // 1,024 times as much.
    const int64_t before = test::bytesReadSoFar();
    const LocalFile::Read read = LocalFile::read(path, kLargeCap);
    const int64_t taken = test::bytesReadSoFar() - before;
    EXPECT_EQ(read.outcome, LocalFile::Outcome::tooLarge);
    EXPECT_EQ(read.error, QStringLiteral("Larger than the limit"));
    EXPECT_LT(taken, 64 * 1024) << "bytes read before the refusal";
    const LocalFile::Opened opened = LocalFile::open(path, kLargeCap);
    EXPECT_EQ(opened.outcome, LocalFile::Outcome::tooLarge);
    // A refused open hands over no descriptor, so there is nothing to close.
    EXPECT_EQ(opened.file.fd(), -1);
}

TEST(LocalFileTests, OpenHandsOverARegularFileAndHeadReadsItsStart) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString path = regular(QDir(temp.path()), "0123456789");
    LocalFile::Opened opened = LocalFile::open(path);
    ASSERT_EQ(opened.outcome, LocalFile::Outcome::ok);
    EXPECT_EQ(opened.size, 10);
    EXPECT_TRUE(opened.error.isEmpty());
    // The flags are read back from the kernel: a caller that got a non-blocking descriptor would
    // have to handle EAGAIN.
    const int flags = ::fcntl(opened.file.fd(), F_GETFL);
    EXPECT_EQ(flags & O_NONBLOCK, 0) << "the descriptor reads as any other";
    // Close-on-exec keeps the file from leaking into programs the process starts.
    EXPECT_NE(::fcntl(opened.file.fd(), F_GETFD) & FD_CLOEXEC, 0);
    // After release the wrapper holds -1 and the descriptor belongs to the test, which has to
    // close it itself.
    const int fd = opened.file.release();
    EXPECT_EQ(opened.file.fd(), -1);
    ::close(fd);

    EXPECT_EQ(LocalFile::head(path, 4).bytes, "0123");
    // Asking for more than the file's 10 bytes isn't an error: head returns what there is, with
    // the outcome ok.
    EXPECT_EQ(LocalFile::head(path, 512).bytes, "0123456789");
    EXPECT_EQ(LocalFile::head(path, 512).outcome, LocalFile::Outcome::ok);
}

// Each kind of what isn't a regular file is named in the refusal, for the messages that
// quote it after a colon.
TEST(LocalFileTests, WhatIsNoRegularFileIsNamedAndRefusedAtOnce) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    test::UnwrittenFifo fifo(temp.filePath(QStringLiteral("fifo")));
    const struct {
        const char* name;
        QString path;
        QString error;
    } rows[] = {
        {"a FIFO", fifo.path(), QStringLiteral("it’s a named pipe, not a regular file")},
        {"a folder", temp.path(), QStringLiteral("it’s a folder, not a regular file")},
        {"a device", QStringLiteral("/dev/null"),
         QStringLiteral("it’s a device, not a regular file")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both entry points run for each row, since a whole read and a head must refuse alike and
        // with the same words.
        for (const bool whole : {false, true}) {
            LocalFile::Read read;
            // The same timing helper wraps the folder and device rows too, though only the pipe
            // could block for want of a writer.
            EXPECT_TRUE(fifo.returnsAtOnce([&] {
                read = whole ? LocalFile::read(row.path, kCap) : LocalFile::head(row.path, kCap);
            }));
            EXPECT_EQ(read.outcome, LocalFile::Outcome::notRegular);
            EXPECT_EQ(read.error, row.error);
        }
    }
}
