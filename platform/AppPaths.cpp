#include "platform/AppPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velto {

namespace {

std::string describe(const QString& action, const QString& path, int err) {
    return (action + QStringLiteral(" “") + QDir::toNativeSeparators(path) + QStringLiteral("”: ") +
            QString::fromLocal8Bit(std::strerror(err)) + u'.')
        .toStdString();
}

// Whether the path is a symbolic link to a regular file of this user (false for no link).
bool linksToUsersOwnFile(const QByteArray& native) {
    struct stat target {};
    return ::stat(native.constData(), &target) == 0 && S_ISREG(target.st_mode) &&
           target.st_uid == ::geteuid();
}

bool isLink(const QByteArray& native) {
    struct stat entry {};
    return ::lstat(native.constData(), &entry) == 0 && S_ISLNK(entry.st_mode);
}

// Writes all of data; 0 or the errno of the failed write.
int writeAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        done += n;
    }
    return 0;
}

} // namespace

QString AppPaths::supportDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Velto");
}

void AppPaths::createPrivateDirectory(const QString& path) {
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Walk down from the root so every folder we make gets 0700 at birth (no chmod race).
    const QStringList parts = clean.split(u'/', Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += u'/' + part;
        const QByteArray native = QFile::encodeName(current);
        if (::mkdir(native.constData(), 0700) == 0) {
            continue;
        }
        const int err = errno;
        struct stat st {};
        if (err == EEXIST && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            continue;
        }
        throw AppFolderError(describe(QStringLiteral("Couldn’t create the folder"), current,
                                      err == EEXIST ? ENOTDIR : err));
    }
}

QString AppPaths::setAside(const QString& path, const QString& prefix) {
    const QFileInfo info(path);
    const QString base = info.dir().filePath(prefix + info.fileName());
    QString target = base;
    for (int n = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n) {
        target = base + u'-' +
                 QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmss")) +
                 u'-' + QString::number(n);
    }
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0) {
        throw AppFolderError(describe(QStringLiteral("Couldn’t set aside"), path, errno));
    }
    return target;
}

void AppPaths::writePrivateFile(const QString& path, const QByteArray& data) {
    createPrivateDirectory(QFileInfo(path).absolutePath());
    // QSaveFile follows a link and renames its temporary file over the target: through a
    // link to /dev/zero it replaced the device node itself.
    const QByteArray native = QFile::encodeName(path);
    if (isLink(native) && !linksToUsersOwnFile(native)) {
        setAside(path, QStringLiteral("link-"));
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw AppFolderError(
            ("Couldn’t write “" + QDir::toNativeSeparators(path) + "”: " + file.errorString() + ".")
                .toStdString());
    }
    // The temporary file takes the place of the old one; it must already be private.
    if (::fchmod(file.handle(), 0600) != 0) {
        const int err = errno;
        file.cancelWriting();
        throw AppFolderError(describe(QStringLiteral("Couldn’t protect"), path, err));
    }
    if (file.write(data) != data.size() || !file.commit()) {
        throw AppFolderError(
            ("Couldn’t write “" + QDir::toNativeSeparators(path) + "”: " + file.errorString() + ".")
                .toStdString());
    }
}

void AppPaths::writePrivateFileSyncingLater(const QString& path, const QByteArray& data) {
    createPrivateDirectory(QFileInfo(path).absolutePath());
    // A link to a regular file of the user's own is kept and its target replaced, as
    // QSaveFile does; any other link is set aside.
    QString target = path;
    const QByteArray native = QFile::encodeName(path);
    if (isLink(native)) {
        if (linksToUsersOwnFile(native)) {
            target = QFileInfo(path).canonicalFilePath();
        } else {
            setAside(path, QStringLiteral("link-"));
        }
    }
    const QByteArray targetName = QFile::encodeName(target);
    QByteArray temporary = targetName + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // 0600
    if (fd < 0) {
        throw AppFolderError(describe(QStringLiteral("Couldn’t write"), path, errno));
    }
    int err = writeAll(fd, data);
    if (::close(fd) != 0 && err == 0) {
        err = errno;
    }
    if (err == 0 && ::rename(temporary.constData(), targetName.constData()) != 0) {
        err = errno;
    }
    if (err != 0) {
        ::unlink(temporary.constData()); // ours: made exclusively above
        throw AppFolderError(describe(QStringLiteral("Couldn’t write"), path, err));
    }
    QThreadPool::globalInstance()->start([targetName] {
        // A failed sync leaves the file as the page cache holds it; nothing to report.
        if (const int file = ::open(targetName.constData(), O_RDONLY | O_CLOEXEC); file >= 0) {
            ::fdatasync(file);
            ::close(file);
        }
        const QByteArray folder =
            QFile::encodeName(QFileInfo(QFile::decodeName(targetName)).absolutePath());
        if (const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    });
}

bool AppPaths::createPrivateFile(const QString& path, const QByteArray& data) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        if (err == EEXIST) {
            return false;
        }
        throw AppFolderError(describe(QStringLiteral("Couldn’t create"), path, err));
    }
    int err = writeAll(fd, data);
    if (err == 0 && ::fsync(fd) != 0) {
        err = errno;
    }
    if (::close(fd) != 0 && err == 0) {
        err = errno;
    }
    if (err != 0) {
        ::unlink(native.constData()); // ours: made exclusively above
        throw AppFolderError(describe(QStringLiteral("Couldn’t write"), path, err));
    }
    return true;
}

} // namespace velto
