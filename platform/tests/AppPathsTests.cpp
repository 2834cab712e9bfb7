/*
 * Runs the private-file functions on real temporary folders and reads modes, contents and links
 * back from the disk. Tests that hold for both writers loop over one table of function pointers,
 * so each step runs once per writer with the same expectations; the failure and create-once tests
 * call a single function directly. Link tests lay a symbolic link where the data file belongs,
 * write through that path, then look at both the path and the link's target. The process's umask
 * and XDG_DATA_HOME are shared state, so the tests that change them put them back.
 */
#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace velto;

namespace {

// Follows links, as stat does, and keeps only the permission bits. A path that can't be read gives
// 0, which fails a comparison with 0600 or 0700 instead of passing by chance.
mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return 0;
    }
    return st.st_mode & 0777;
}

} // namespace

// Both writers keep the same rules; the second leaves the disk sync to a pool thread.
struct Writer {
    const char* name;
    void (*write)(const QString&, const QByteArray&);
};
// The position counts too: the link test uses a writer's index, 0 or 1, in its file names.
const Writer writers[] = {{"synced", &AppPaths::writePrivateFile},
                          {"synced later", &AppPaths::writePrivateFileSyncingLater}};

TEST(AppPaths, SupportDirectoryFollowsXdgDataHome) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    EXPECT_EQ(AppPaths::supportDirectory(), dir.path() + "/Velto");
    // qgetenv returns an empty array for an unset variable as well as an empty one, so both end up
    // unset here.
    if (old.isEmpty()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", old);
    }
    // Holds with the surrounding environment back in place, whichever base folder that gives.
    EXPECT_TRUE(AppPaths::supportDirectory().endsWith("/Velto"));
}

TEST(AppPaths, FoldersAndFilesArePrivate) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Fixes the mask so that the result doesn't hang on the shell's. Under 0022 a plain create
    // would give 0644 and 0755, so 0600 and 0700 below must come from the writer itself.
    const mode_t oldMask = ::umask(0022);
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        // For the first writer none of the folders a, b and Velto exists, so it has to make the
        // whole chain; the second finds them there and adds its own file.
        const QString file = dir.path() + "/a/b/Velto/" + writer.name + ".json";
        writer.write(file, "{}");
        EXPECT_EQ(modeOf(dir.path() + "/a"), 0700u);
        EXPECT_EQ(modeOf(dir.path() + "/a/b/Velto"), 0700u);
        EXPECT_EQ(modeOf(file), 0600u);

        // A file that was world-readable before is private after the next write.
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
        writer.write(file, "{\"a\":1}");
        EXPECT_EQ(modeOf(file), 0600u);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "{\"a\":1}");
    }

    // An existing folder keeps its mode.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path() + "/a").constData(), 0755), 0);
    AppPaths::createPrivateDirectory(dir.path() + "/a/c");
    EXPECT_EQ(modeOf(dir.path() + "/a"), 0755u);
    EXPECT_EQ(modeOf(dir.path() + "/a/c"), 0700u);
    ::umask(oldMask);
}

TEST(AppPaths, WriteFailsCleanlyWhenTheFolderIsAFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    AppPaths::writePrivateFile(dir.path() + "/plain", "x");
    try {
        // The parent is a regular file, so making the folder fails for root too, which a test
        // built on permissions would not.
        AppPaths::writePrivateFile(dir.path() + "/plain/inner.json", "y");
        FAIL() << "expected a failure";
    } catch (const AppFolderError& e) {
        // The apostrophe is the typographic one and find compares bytes, so a message with an
        // ASCII apostrophe would not match.
        EXPECT_NE(std::string(e.what()).find("Couldn’t create the folder"), std::string::npos)
            << e.what();
    }
}

TEST(AppPaths, CreatePrivateFileNeverReplaces) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + "/backup.json";
    EXPECT_TRUE(AppPaths::createPrivateFile(path, "one"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_FALSE(AppPaths::createPrivateFile(path, "two"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "one");
    // An existing path is reported by false, but a missing parent throws: this function doesn't
    // create the folder.
    EXPECT_THROW(AppPaths::createPrivateFile(dir.path() + "/missing/x", "z"), AppFolderError);
}

// Through a link to /dev/zero the next save replaced the device node itself with the app's
// JSON (the run was as root): QSaveFile follows the link and renames over its target.
TEST(AppPaths, ALinkToAnythingButTheUsersOwnFileIsSetAside) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const bool root = ::geteuid() == 0;
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A device node of our own where we may make one, so the old behaviour harms nothing.
    QString device = dir.filePath("null");
    // Major 1, minor 3 is Linux's null device. Making a node needs privilege, so an ordinary
    // user's run links to the system's own.
    if (::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
        device = "/dev/null";
    }
    const QString folder = dir.filePath("folder");
    ASSERT_TRUE(QDir().mkdir(folder));
    // Another user's file: root chowns one to nobody; anyone else finds one of root's.
    QString others = "/etc/hostname";
    if (root) {
        others = dir.filePath("others.json");
        QFile f(others);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Six bytes give the size comparison at the end something to lose if the file were
        // truncated.
        f.write("theirs");
        f.close();
        ASSERT_EQ(::chown(QFile::encodeName(others).constData(), 65534, 65534), 0);
    }
    struct Row {
        const char* name;
        QString target;
    };
    const Row rows[] = {
        {"a FIFO", fifo},
        {"a device", device},
        {"a folder", folder},
        {"another user's file", others},
        {"nothing", dir.filePath("missing")},
    };
    for (const Writer& writer : writers) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(writer.name) + ", " + row.name);
            struct stat before {};
            // stat doesn't open its target, so the FIFO can't block here. For the row with a
            // missing target this is false, and the check after the write then expects that
            // nothing was created there.
            const bool existed = ::stat(QFile::encodeName(row.target).constData(), &before) == 0;
            // The pointer differences are the two indexes: the second writer with the FIFO row
            // uses drafts-1-0.json. A name of its own keeps each pair clear of the links set aside
            // before it.
            const QString data = dir.filePath(
                QStringLiteral("Velto/drafts-%1-%2.json").arg(&writer - writers).arg(&row - rows));
            AppPaths::createPrivateDirectory(QFileInfo(data).absolutePath());
            ASSERT_TRUE(QFile::link(row.target, data));
            writer.write(data, "{\"drafts\":[]}");

            const QFileInfo written(data);
            // isFile follows links, so it alone would also accept a link to a regular file.
            EXPECT_FALSE(written.isSymLink());
            EXPECT_TRUE(written.isFile());
            EXPECT_EQ(modeOf(data), 0600u);
            QFile f(data);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), "{\"drafts\":[]}");
            // The old link stays in the same folder under a prefixed name, such as
            // link-drafts-0-1.json.
            const QFileInfo aside(written.dir().filePath("link-" + written.fileName()));
            EXPECT_TRUE(aside.isSymLink());
            // Compared as an absolute path, not a canonical one, which would be empty for the
            // missing target.
            EXPECT_EQ(aside.symLinkTarget(), QFileInfo(row.target).absoluteFilePath());
            // The target is what it was: the same node, kind, owner and size.
            struct stat after {};
            EXPECT_EQ(::stat(QFile::encodeName(row.target).constData(), &after) == 0, existed);
            if (existed) {
                EXPECT_EQ(after.st_ino, before.st_ino);
                EXPECT_EQ(after.st_mode, before.st_mode);
                EXPECT_EQ(after.st_uid, before.st_uid);
                EXPECT_EQ(after.st_size, before.st_size);
            }
        }
    }
    // Checked after both writers: neither put a file inside the linked folder.
    EXPECT_TRUE(QDir(folder).isEmpty());
}

// A dotfile setup links the file to one in the user's own repository: that file is written.
TEST(AppPaths, ALinkToTheUsersOwnFileIsWrittenThrough) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString kept = dir.filePath("dotfiles/defaults.json");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(kept).absolutePath()));
    {
        // The inner scope closes the file, and so flushes it, before the writers replace its
        // contents.
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
    }
    const QString data = dir.filePath("Velto/defaults.json");
    AppPaths::createPrivateDirectory(QFileInfo(data).absolutePath());
    ASSERT_TRUE(QFile::link(kept, data));
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        // The bytes name their writer, {"by":"synced"} for the first, so the second pass can't
        // succeed on what the first left behind.
        const QByteArray written = QByteArray("{\"by\":\"") + writer.name + "\"}";
        writer.write(data, written);
        EXPECT_TRUE(QFileInfo(data).isSymLink());
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), written);
        // A single entry also shows that this link was not set aside: link-defaults.json would be
        // a second one.
        EXPECT_EQ(QDir(QFileInfo(data).absolutePath())
                      .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{"defaults.json"});
        EXPECT_EQ(QDir(QFileInfo(kept).absolutePath())
                      .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{"defaults.json"})
            << "no temporary file is left beside the target";
    }
}
