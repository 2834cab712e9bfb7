#include "platform/LocalFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velto::LocalFile {

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

Read failed(Outcome outcome, QString error) {
    Read result;
    result.outcome = outcome;
    result.error = std::move(error);
    return result;
}

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace

Read read(const QString& path, qint64 maxBytes) {
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO for reading returns at once instead of waiting for a writer.
    Descriptor file{::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        const int error = errno;
        return failed(error == ENOENT ? Outcome::missing : Outcome::unreadable, systemError(error));
    }
    // Checked on what was opened: a link to a device is refused, and nothing can be swapped
    // in between a look at the path and the open.
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) {
        return failed(Outcome::unreadable, systemError(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return failed(Outcome::notRegular, QStringLiteral("Not a regular file"));
    }
    // The size is only a hint (files under /proc say 0); the count read is what is checked.
    const qint64 limit = std::max<qint64>(maxBytes, 0) + 1;
    QByteArray bytes;
    bytes.reserve(std::min<qint64>(std::max<qint64>(st.st_size, 0), maxBytes) + 1);
    constexpr qint64 kChunk = 64 * 1024;
    while (bytes.size() < limit) {
        const qsizetype had = bytes.size();
        const qint64 want = std::min(kChunk, limit - had);
        bytes.resize(had + want);
        const ssize_t got = ::read(file.fd, bytes.data() + had, size_t(want));
        if (got < 0) {
            const int error = errno;
            bytes.resize(had);
            if (error == EINTR) {
                continue;
            }
            return failed(Outcome::unreadable, systemError(error));
        }
        bytes.resize(had + got);
        if (got == 0) {
            break;
        }
    }
    if (bytes.size() > maxBytes) {
        return failed(Outcome::tooLarge, QStringLiteral("Larger than the limit"));
    }
    Read result;
    result.bytes = std::move(bytes);
    return result;
}

} // namespace velto::LocalFile
