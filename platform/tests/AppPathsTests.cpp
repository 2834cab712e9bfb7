#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace velto;

namespace {

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return 0;
    }
    return st.st_mode & 0777;
}

} // namespace

TEST(AppPaths, SupportDirectoryFollowsXdgDataHome) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    EXPECT_EQ(AppPaths::supportDirectory(), dir.path() + "/Velto");
    if (old.isEmpty()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", old);
    }
    EXPECT_TRUE(AppPaths::supportDirectory().endsWith("/Velto"));
}

TEST(AppPaths, FoldersAndFilesArePrivate) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const mode_t oldMask = ::umask(0022);
    const QString file = dir.path() + "/a/b/Velto/connections.json";
    AppPaths::writePrivateFile(file, "{}");
    EXPECT_EQ(modeOf(dir.path() + "/a"), 0700u);
    EXPECT_EQ(modeOf(dir.path() + "/a/b/Velto"), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);

    // A file that was world-readable before is private after the next write.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    AppPaths::writePrivateFile(file, "{\"a\":1}");
    EXPECT_EQ(modeOf(file), 0600u);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "{\"a\":1}");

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
        AppPaths::writePrivateFile(dir.path() + "/plain/inner.json", "y");
        FAIL() << "expected a failure";
    } catch (const AppFolderError& e) {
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
    EXPECT_THROW(AppPaths::createPrivateFile(dir.path() + "/missing/x", "z"), AppFolderError);
}
