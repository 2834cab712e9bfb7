/*
 * Checks how SQLite files are recognised and created on disk. Each test works in its own temporary
 * folder and compares what is there before and after. Recognition is a plain call, while creation
 * is a coroutine that the tests drive to its end with a time limit, through one small wrapper. Two
 * kinds of failure are kept apart: a path that is already taken raises SQLiteFileError, and SQL
 * that fails raises PGError after the new files have been removed.
 */
#include "VeltoCore/connections/SQLiteFile.h"

#include "ClientCore/PGError.h"
#include "testsupport/RunTask.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace velto;
using namespace std::chrono_literals;

namespace {

// ASSERT_TRUE only leaves this helper, not the calling test, and needs a void return type. The
// file is flushed and closed when f goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The marker keeps a file that cannot be opened apart from one that is empty.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Takes its arguments by value so that they live in the coroutine's frame; references to a
// caller's temporaries could dangle once it suspends.
QCoro::Task<void> createTask(QString path, std::optional<QString> sql) {
    co_await SQLiteFile::create(std::move(path), std::move(sql));
}

} // namespace

TEST(SQLiteFile, Extensions) {
    EXPECT_EQ(SQLiteFile::fileExtensions(),
              QSet<QString>({"sqlite", "sqlite3", "db", "db3", "s3db", "sl3"}));
    // The same address twice means one shared set, so begin() and end() taken from two separate
    // calls belong together.
    EXPECT_EQ(&SQLiteFile::fileExtensions(), &SQLiteFile::fileExtensions());
    EXPECT_FALSE(SQLiteFile::libraryVersion().isEmpty());
}

TEST(SQLiteFile, IsDatabaseLooksAtTheHeaderOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The length is given because the zero byte is the 16th byte of the header. Without it
    // QByteArray would stop at the zero and hold 15 bytes, which is the "no zero byte" row.
    const QByteArray header("SQLite format 3\0", 16);
    struct Row {
        const char* name;
        std::optional<QByteArray> bytes;
        bool expected;
    } rows[] = {
        {"missing", std::nullopt, false},
        {"empty", QByteArray(), false},
        {"no zero byte", QByteArray("SQLite format 3"), false},
        {"other letter case", QByteArray("sqlite format 3\0", 16), false},
        {"header only", header, true},
        {"100 bytes", header + QByteArray(84, 'x'), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.path() + "/" + row.name;
        // For the "missing" row nothing is written, so the path does not exist.
        if (row.bytes) {
            writeFile(path, *row.bytes);
        }
        EXPECT_EQ(SQLiteFile::isDatabase(path), row.expected);
    }
    EXPECT_FALSE(SQLiteFile::isDatabase(dir.path())) << "a folder";
}

TEST(SQLiteFile, IsDatabaseNeverWaitsOnAPipeOrDevice) {
    // Opening a named pipe for reading used to block until some writer appeared, and a
    // device such as /dev/zero was read as if it were a file.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.path() + "/pipe.db";
    // No writer ever opens this pipe. The call below runs directly on the test's thread, so a
    // blocking open would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(SQLiteFile::isDatabase(fifo));
    EXPECT_FALSE(SQLiteFile::isDatabase("/dev/zero"));
}

TEST(SQLiteFile, CreateMakesADatabase) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + "/new.sqlite";
    // SQLite by itself leaves a new database at zero bytes until something is written. Without any
    // SQL the header must be there all the same, or isDatabase would be false.
    velto::test::runTask(createTask(path, std::nullopt), 10s, "create");
    EXPECT_TRUE(SQLiteFile::isDatabase(path));

    const QString filled = dir.path() + "/filled.db";
    velto::test::runTask(createTask(filled, QString("CREATE TABLE t(a); INSERT INTO t VALUES (1)")),
                         10s, "create with SQL");
    EXPECT_TRUE(SQLiteFile::isDatabase(filled));
}

TEST(SQLiteFile, CreateNeverTouchesWhatIsThere) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + "/taken.db";
    writeFile(path, "precious");
    QDir().mkdir(dir.path() + "/folder.db");
    // A file and a folder are refused alike, and the error names the path as the caller gave it.
    for (const QString& p : {path, dir.path() + "/folder.db"}) {
        SCOPED_TRACE(p.toStdString());
        try {
            velto::test::runTask(createTask(p, std::nullopt), 10s, "create on a taken path");
            FAIL() << "expected a failure";
        } catch (const SQLiteFileError& e) {
            EXPECT_EQ(e.kind(), SQLiteFileError::Kind::fileExists);
            EXPECT_EQ(e.filePath(), p);
            EXPECT_NE(std::string(e.what()).find("already exists"), std::string::npos);
        }
    }
    EXPECT_EQ(readFile(path), "precious");
    EXPECT_TRUE(QFileInfo(dir.path() + "/folder.db").isDir());

    // A dangling link is something too: creating through it would write elsewhere.
    const QString link = dir.path() + "/link.db";
    // QFile::exists follows links and answers false for this one, so a check with it alone would
    // take the path for free.
    ASSERT_TRUE(QFile::link(dir.path() + "/elsewhere.db", link));
    EXPECT_THROW(velto::test::runTask(createTask(link, std::nullopt), 10s, "create on a link"),
                 SQLiteFileError);
    EXPECT_FALSE(QFile::exists(dir.path() + "/elsewhere.db"));
}

TEST(SQLiteFile, FailingSQLLeavesNothingBehind) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + "/broken.db";
    try {
        // WAL mode comes first so that side files can appear, and the table is created before the
        // last statement fails. The clean-up thus has a partly filled database to deal with.
        velto::test::runTask(
            createTask(path, QString("PRAGMA journal_mode = WAL; CREATE TABLE t(a); "
                                     "INSERT INTO missing VALUES (1)")),
            10s, "create with failing SQL");
        FAIL() << "expected a failure";
    } catch (const PGError& e) {
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
    }
    // The empty suffix is the database file itself.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        EXPECT_FALSE(QFileInfo::exists(path + suffix));
    }
}

TEST(SQLiteFile, FailureRemovesOnlyWhatItMade) {
    // Used to remove "-journal", "-wal" and "-shm" beside the path whoever had made them.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + "/other.db";
    // Only the side file exists beforehand; the database path is free, so creation starts and then
    // fails in the SQL. Clean-up has to tell its own files from this one.
    writeFile(path + "-shm", "someone else's");
    EXPECT_THROW(velto::test::runTask(createTask(path, QString("SELECT * FROM nowhere")), 10s,
                                      "create with failing SQL"),
                 PGError);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(readFile(path + "-shm"), "someone else's");
}
