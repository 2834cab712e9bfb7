/*
 * Recognises SQLite files by their header and creates new ones. Creation first claims the path
 * with an exclusive open, then lets SQLite open that empty file and run the first SQL. What was
 * made, and which companion files were absent beforehand, is recorded on the way, so that a
 * failure in either SQLite step removes this call's files and passes the error on.
 */
#include "VeltoCore/connections/SQLiteFile.h"

#include "SQLiteClient/SQLiteConnection.h"
#include "platform/AppPaths.h"
#include "platform/LocalFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velto {

namespace {

// lstat does not follow links, so a symbolic link counts as existing even when its target is gone.
bool existsAt(const QByteArray& native) {
    struct stat st {};
    return ::lstat(native.constData(), &st) == 0;
}

// What create() needs to undo its work. Device and inode identify the file itself, since the path
// alone could by then name another one.
struct Made {
    QByteArray path;
    dev_t device = 0;
    ino_t inode = 0;
    bool companions[3] = {false, false, false}; // -journal, -wal, -shm absent before: ours
};

// Same order as Made::companions: index 1 is "-wal" in both.
const char* const kCompanions[] = {"-journal", "-wal", "-shm"};

// Removes the database file only while it is still the one we created, and only the
// companions that appeared after we created it.
void removeWhatWeMade(const Made& made) {
    struct stat st {};
    if (::lstat(made.path.constData(), &st) == 0 && st.st_dev == made.device &&
        st.st_ino == made.inode) {
        ::unlink(made.path.constData());
    }
    // The companions go by name alone, as SQLite makes them and their inodes are never recorded.
    for (int i = 0; i < 3; ++i) {
        if (made.companions[i]) {
            ::unlink((made.path + kCompanions[i]).constData());
        }
    }
}

// Compares cleaned absolute paths as text, without resolving links. The added slash keeps a
// sibling out: with folder "/a/Velto", "/a/Velto/x.db" is inside and "/a/Velto2/x.db" is not.
bool insideApplicationFolder(const QString& path) {
    const QString folder = QDir::cleanPath(AppPaths::supportDirectory());
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return clean.startsWith(folder + u'/');
}

} // namespace

namespace SQLiteFile {

const QSet<QString>& fileExtensions() {
    static const QSet<QString> extensions = {QStringLiteral("sqlite"), QStringLiteral("sqlite3"),
                                             QStringLiteral("db"),     QStringLiteral("db3"),
                                             QStringLiteral("s3db"),   QStringLiteral("sl3")};
    return extensions;
}

bool isDatabase(const QString& path) {
    static const char header[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                    'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    // Regular files only, opened without blocking: a FIFO or a device at the path would
    // otherwise block the caller's thread, or never end.
    const LocalFile::Read start = LocalFile::head(path, 16);
    // The size test comes first, so a file shorter than 16 bytes is refused before memcmp would
    // read past its end.
    return start.outcome == LocalFile::Outcome::ok && start.bytes.size() == 16 &&
           std::memcmp(start.bytes.constData(), header, 16) == 0;
}

QString libraryVersion() {
    return SQLiteConnection::libraryVersion();
}

// The parameters are taken by value because the coroutine still uses them after a suspension, when
// the caller's own strings may be gone.
QCoro::Task<void> create(QString path, std::optional<QString> sql) {
    Made made;
    made.path = QFile::encodeName(path);
    // This look must come before the file is made and SQLite opens it; later, SQLite's own
    // companions would pass for older ones and be left behind.
    for (int i = 0; i < 3; ++i) {
        made.companions[i] = !existsAt(made.path + kCompanions[i]);
    }

    // One exclusive create instead of a look and a later create: nothing that appears at
    // the path in between is ever opened or removed.
    const mode_t mode = insideApplicationFolder(path) ? 0600 : 0666;
    // O_EXCL makes a taken path fail with EEXIST, a dangling link included. The umask still
    // narrows the mode: 0666 under umask 022 gives 0644.
    const int fd = ::open(made.path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        // Kept at once, as the calls below may change errno.
        const int err = errno;
        const QFileInfo info(path);
        if (err == EEXIST) {
            throw SQLiteFileError(SQLiteFileError::Kind::fileExists, path,
                                  ("The file “" + info.fileName() +
                                   "” couldn’t be saved in the folder “" + info.dir().dirName() +
                                   "” because a file with the same name already exists.")
                                      .toStdString());
        }
        throw SQLiteFileError(SQLiteFileError::Kind::fileWriteFailed, path,
                              ("The file “" + info.fileName() + "” couldn’t be saved: " +
                               QString::fromLocal8Bit(std::strerror(err)) + ".")
                                  .toStdString());
    }
    // Asked of the descriptor, not the path, so the identity is that of the file just created.
    struct stat st {};
    ::fstat(fd, &st);
    made.device = st.st_dev;
    made.inode = st.st_ino;
    ::close(fd);

    std::shared_ptr<SQLiteConnection> connection;
    try {
        connection = co_await SQLiteConnection::open(path, false, true, QStringLiteral("create"));
    } catch (...) {
        removeWhatWeMade(made);
        throw;
    }

    // A catch block cannot co_await, so the error is kept here until the connection has been
    // closed.
    std::exception_ptr failure;
    try {
        // Opening alone does not make SQLite write a header, so some SQL runs even when none is
        // given. Only an absent sql gets the default; an empty string is passed on as it is.
        co_await connection->queryAll(
            sql.value_or(QStringLiteral("PRAGMA user_version = 0; VACUUM")));
    } catch (...) {
        failure = std::current_exception();
    }
    // Closed before any removal, so SQLite no longer holds or writes the files when they are
    // unlinked.
    co_await connection->close();
    connection.reset();
    if (failure) {
        removeWhatWeMade(made);
        std::rethrow_exception(failure);
    }
}

} // namespace SQLiteFile

} // namespace velto
