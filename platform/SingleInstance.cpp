#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velto {

namespace {

using Clock = std::chrono::steady_clock;

std::optional<sockaddr_un> addressOf(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (bytes.isEmpty() || size_t(bytes.size()) >= sizeof address.sun_path) {
        return std::nullopt; // too long for a socket address: no guard rather than a wrong one
    }
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    return address;
}

std::optional<uid_t> peerUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        return std::nullopt;
    }
    return credentials.uid;
}

int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

struct Connected {
    int fd = -1;
    int error = 0; ///< errno of the failed connect when fd is -1
};

// A blocking connect bounded by SO_SNDTIMEO (a listener with a full backlog makes an AF_UNIX
// connect wait), then non-blocking for the exchange.
Connected connectTo(const sockaddr_un& address, int timeoutMs) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return {-1, errno};
    }
    const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        return {-1, error};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return {fd, 0};
}

bool waitFor(int fd, short events, Clock::time_point deadline) {
    while (true) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, msLeft(deadline));
        if (n > 0) {
            return true;
        }
        if (n == 0 || errno != EINTR) {
            return false;
        }
    }
}

bool sendAll(int fd, const QByteArray& bytes, Clock::time_point deadline) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!waitFor(fd, POLLOUT, deadline)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

// One accepted connection: reads the hand-over line, bounded in size and time.
class SingleInstance::Peer : public QObject {
public:
    Peer(int fd, SingleInstance* owner) : QObject(owner), m_fd(fd) {
        m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this, owner] { read(owner); });
        QTimer::singleShot(peerTimeoutMs, this, [this] { drop(); });
    }
    ~Peer() override { close(); }

    // Answers the sender, who then quits.
    void answer(const QByteArray& reply) {
        if (m_fd >= 0) {
            // Into an empty socket buffer: a few bytes never block.
            [[maybe_unused]] const ssize_t n =
                ::send(m_fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
        }
    }

    void drop() {
        if (!m_dropped) {
            m_dropped = true;
            close();
            deleteLater();
        }
    }

private:
    void read(SingleInstance* owner) {
        char chunk[16384];
        while (m_fd >= 0) {
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                const qsizetype from = m_buffer.size();
                m_buffer.append(chunk, n);
                const qsizetype end = m_buffer.indexOf('\n', from);
                if (end >= 0 && end <= maxMessageBytes) {
                    owner->finish(this, m_buffer.left(end));
                    return;
                }
                if (m_buffer.size() > maxMessageBytes) {
                    drop();
                    return;
                }
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                return;
            } else {
                drop(); // closed before the line ended, or failed
                return;
            }
        }
    }

    void close() {
        if (m_fd >= 0) {
            m_notifier->setEnabled(false);
            ::close(m_fd);
            m_fd = -1;
        }
    }

    int m_fd;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_buffer;
    bool m_dropped = false;
};

SingleInstance::SingleInstance(QString name, QString folder, QObject* parent)
    : QObject(parent), m_trustedUser(::getuid()) {
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    // No usable runtime folder (one of another user's, say): no guard, rather than a socket
    // in the working folder.
    if (!folder.isEmpty()) {
        m_path = QDir(folder).filePath(name);
    }
}

SingleInstance::~SingleInstance() {
    if (m_listener >= 0) {
        delete m_notifier;
        ::close(m_listener);
        ::unlink(QFile::encodeName(m_path).constData());
    }
}

bool SingleInstance::claim() {
    if (m_listener >= 0) {
        return true;
    }
    const auto address = addressOf(m_path);
    if (!address) {
        return false;
    }
    const Connected probe = connectTo(*address, 500);
    if (probe.fd >= 0) {
        ::close(probe.fd);
        return false; // somebody listens: the running instance, or one we will not talk to
    }
    if (probe.error == ECONNREFUSED) {
        // A file nobody listens on: a leftover of a crashed instance.
        ::unlink(address->sun_path);
    } else if (probe.error != ENOENT) {
        return false; // busy (time-out) or unusable: do not take it over
    }
    return listen();
}

bool SingleInstance::listen() {
    const auto address = addressOf(m_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    // Another launch may have bound it since the probe: then that one is the instance.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        ::close(fd);
        return false;
    }
    // Owner-only before listening: until then a connect is refused, so no one else ever
    // reaches it.
    if (::chmod(address->sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        ::unlink(address->sun_path);
        return false;
    }
    m_listener = fd;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SingleInstance::accept);
    m_notifier = notifier;
    return true;
}

void SingleInstance::accept() {
    while (true) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return; // EAGAIN: no more waiting; anything else waits for the next notice
        }
        if (peerUser(fd) != m_trustedUser) {
            ::close(fd);
            continue;
        }
        new Peer(fd, this);
    }
}

void SingleInstance::finish(Peer* peer, const QByteArray& line) {
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isArray()) {
        peer->drop();
        return;
    }
    QStringList arguments;
    for (const auto& value : doc.array()) {
        arguments << value.toString();
    }
    peer->answer("ok\n");
    peer->drop();
    emit argumentsReceived(arguments);
}

bool SingleInstance::handOver(const QStringList& arguments, int timeoutMs) {
    const auto address = addressOf(m_path);
    if (!address) {
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const Connected socket = connectTo(*address, std::max(1, timeoutMs));
    if (socket.fd < 0) {
        return false;
    }
    bool taken = false;
    // The arguments name the user's files: only for a listener that is the user's own.
    if (peerUser(socket.fd) == m_trustedUser) {
        QByteArray body =
            QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
        body.append('\n');
        if (sendAll(socket.fd, body, deadline)) {
            QByteArray reply;
            char chunk[64];
            while (!reply.contains('\n') && reply.size() < 64) {
                const ssize_t n = ::recv(socket.fd, chunk, sizeof chunk, 0);
                if (n > 0) {
                    reply.append(chunk, n);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else if (n < 0 && errno == EAGAIN) {
                    if (!waitFor(socket.fd, POLLIN, deadline)) {
                        break;
                    }
                } else {
                    break;
                }
            }
            taken = reply.startsWith("ok");
        }
    }
    ::close(socket.fd);
    return taken;
}

} // namespace velto
