#include "platform/LocalFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velto::LocalFile {

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString notRegularPhrase(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return QStringLiteral("it’s a named pipe, not a regular file");
    }
    if (S_ISDIR(mode)) {
        return QStringLiteral("it’s a folder, not a regular file");
    }
    if (S_ISSOCK(mode)) {
        return QStringLiteral("it’s a socket, not a regular file");
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return QStringLiteral("it’s a device, not a regular file");
    }
    return QStringLiteral("it isn’t a regular file");
}

template <class Result>
Result failed(Outcome outcome, QString error) {
    Result result;
    result.outcome = outcome;
    result.error = std::move(error);
    return result;
}

Read failedRead(const Opened& opened) {
    return failed<Read>(opened.outcome, opened.error);
}

// Reads until `limit` bytes came or the file ended.
Read readUpTo(const Opened& opened, qint64 limit) {
    QByteArray bytes;
    bytes.reserve(std::min<qint64>(std::max<qint64>(opened.size, 0), limit));
    constexpr qint64 kChunk = 64 * 1024;
    while (bytes.size() < limit) {
        const qsizetype had = bytes.size();
        const qint64 want = std::min(kChunk, limit - had);
        bytes.resize(had + want);
        const ssize_t got = ::read(opened.file.fd(), bytes.data() + had, size_t(want));
        if (got < 0) {
            const int error = errno;
            bytes.resize(had);
            if (error == EINTR) {
                continue;
            }
            return failed<Read>(Outcome::unreadable, systemError(error));
        }
        bytes.resize(had + got);
        if (got == 0) {
            break;
        }
    }
    Read result;
    result.bytes = std::move(bytes);
    return result;
}

const QString& tooLargePhrase() {
    static const QString phrase = QStringLiteral("Larger than the limit");
    return phrase;
}

} // namespace

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = other.release();
    }
    return *this;
}

File::~File() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

int File::release() {
    return std::exchange(m_fd, -1);
}

Opened open(const QString& path, std::optional<qint64> maxBytes) {
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO for reading returns at once instead of waiting for a writer.
    File file(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.fd() < 0) {
        const int error = errno;
        return failed<Opened>(error == ENOENT ? Outcome::missing : Outcome::unreadable,
                              systemError(error));
    }
    // Checked on what was opened: a link to a device is refused, and nothing can be swapped
    // in between a look at the path and the open.
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) {
        return failed<Opened>(Outcome::unreadable, systemError(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return failed<Opened>(Outcome::notRegular, notRegularPhrase(st.st_mode));
    }
    // A file that says it is over the cap is refused before a byte is read.
    if (maxBytes && st.st_size > *maxBytes) {
        return failed<Opened>(Outcome::tooLarge, tooLargePhrase());
    }
    // Reads of a regular file never wait anyway; the flag goes so that nobody who takes the
    // descriptor over is surprised by EAGAIN.
    const int flags = ::fcntl(file.fd(), F_GETFL);
    if (flags >= 0) {
        ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK);
    }
    Opened result;
    result.file = std::move(file);
    result.size = st.st_size;
    return result;
}

Read read(const QString& path, qint64 maxBytes) {
    maxBytes = std::max<qint64>(maxBytes, 0);
    const Opened opened = open(path, maxBytes);
    if (opened.outcome != Outcome::ok) {
        return failedRead(opened);
    }
    // The size is only a hint (files under /proc say 0); the count read is what is checked.
    Read result = readUpTo(opened, maxBytes + 1);
    if (result.outcome == Outcome::ok && result.bytes.size() > maxBytes) {
        return failed<Read>(Outcome::tooLarge, tooLargePhrase());
    }
    return result;
}

Read head(const QString& path, qint64 maxBytes) {
    const Opened opened = open(path);
    if (opened.outcome != Outcome::ok) {
        return failedRead(opened);
    }
    return readUpTo(opened, std::max<qint64>(maxBytes, 0));
}

QString failureMessage(const QString& path, Outcome outcome, const QString& error) {
    if (outcome == Outcome::notRegular) {
        return QStringLiteral("Couldn’t read “") + QFileInfo(path).fileName() +
               QStringLiteral("”: ") + error + u'.';
    }
    return error;
}

} // namespace velto::LocalFile
