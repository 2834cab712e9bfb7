#include "VeltoCore/ssh/AskPassServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velto {

namespace {

std::mutex helperPathLock;
std::optional<QString> helperPathValue;

// The address holds 104 path bytes with its terminating zero on every platform we
// follow, though Linux would allow more.
constexpr qsizetype maxSocketPathBytes = 103;

// Compares in time that depends only on the received length, so a peer can't find a
// token byte by byte.
bool constantTimeEqual(const QByteArray& a, const QByteArray& b) {
    const qsizetype n = b.size();
    unsigned char diff = a.size() == n ? 0 : 1;
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ static_cast<unsigned char>(b[i]));
    }
    return diff == 0;
}

// Owns one client descriptor; the last holder closes it.
struct ClientSocket {
    explicit ClientSocket(int fd) : fd(fd) {}
    ~ClientSocket() { ::close(fd); }
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;
    int fd;
};

void writeAll(int fd, const QByteArray& bytes) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        // MSG_NOSIGNAL: a helper that is gone must not kill the application with SIGPIPE.
        const ssize_t n = ::send(fd, bytes.constData() + written,
                                 static_cast<size_t>(bytes.size() - written), MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        written += n;
    }
}

using Clock = std::chrono::steady_clock;

// A connection whose request is still arriving.
struct PendingRequest {
    int fd = -1; ///< -1 once closed or handed on
    QByteArray bytes;
    Clock::time_point deadline;
};

// The socket file at path is still the one we bound (same device and inode).
bool sameSocketFile(const QByteArray& path, dev_t device, ino_t inode) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == device &&
           st.st_ino == inode;
}

QCoro::Task<> answerOnMainThread(std::function<QCoro::Task<AskPassServer::Answer>(SSHQuestion)> ask,
                                 SSHQuestion question,
                                 std::shared_ptr<QPromise<AskPassServer::Answer>> promise) {
    try {
        AskPassServer::Answer answer = co_await ask(std::move(question));
        promise->addResult(std::move(answer));
    } catch (...) {
        // A handler cannot fail; one that does refuses.
    }
    promise->finish();
}

} // namespace

struct AskPassServer::Listener {
    int fd = -1;
    int wakeFD = -1; // written by stop() to end the accept loop
    std::thread thread;
    dev_t socketDevice = 0; // the bound socket file, to notice one removed under us
    ino_t socketInode = 0;
};

AskPassServer& AskPassServer::shared() {
    // Never destroyed: the accept thread and pool tasks may outlive static destruction.
    static AskPassServer* server = new AskPassServer;
    return *server;
}

std::optional<QString> AskPassServer::helperPath() {
    std::lock_guard lock(helperPathLock);
    return helperPathValue;
}

void AskPassServer::setHelperPath(std::optional<QString> path) {
    std::lock_guard lock(helperPathLock);
    helperPathValue = std::move(path);
}

std::optional<QString> AskPassServer::helperBesideExecutable() {
    if (QCoreApplication::instance() == nullptr) {
        return std::nullopt;
    }
    const QFileInfo helper(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/velto-askpass"));
    if (!helper.isFile() || !helper.isExecutable()) {
        return std::nullopt;
    }
    return helper.absoluteFilePath();
}

std::optional<QString> AskPassServer::socketPath() const {
    std::lock_guard lock(stateLock_);
    return socketPath_;
}

QString AskPassServer::makeToken() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

SSHQuestion::Kind AskPassServer::kindFromText(const QString& text) {
    if (text == QLatin1String("confirm")) {
        return SSHQuestion::Kind::confirmation;
    }
    if (text == QLatin1String("none")) {
        return SSHQuestion::Kind::notice;
    }
    return SSHQuestion::Kind::secret;
}

std::optional<AskPassServer::Registration> AskPassServer::environment(const QString& host,
                                                                      QuestionHandler handler) {
    const std::optional<QString> helper = helperPath();
    if (!helper) {
        return std::nullopt;
    }
    const QFileInfo info(*helper);
    if (!info.isFile() || !info.isExecutable()) {
        return std::nullopt;
    }
    std::optional<QString> socket;
    std::shared_ptr<Listener> stale;
    {
        std::lock_guard lock(stateLock_);
        // A temporary-folder cleaner may have removed the folder or the socket: a path
        // handed out now would be dead, so listen afresh in a new folder.
        if (listener_ && !sameSocketFile(QFile::encodeName(*socketPath_), listener_->socketDevice,
                                         listener_->socketInode)) {
            stale = std::move(listener_);
            listener_.reset();
            // The folder may be left without its socket: removed only when empty, so
            // nothing that took its place is touched.
            ::rmdir(QFile::encodeName(*directory_).constData());
            directory_.reset();
            socketPath_.reset();
        }
        socket = startLocked();
    }
    if (stale) {
        endListener(stale);
    }
    if (!socket) {
        return std::nullopt;
    }
    const QString token = makeToken();
    {
        std::lock_guard lock(stateLock_);
        handlers_[token] = Registered{host, std::move(handler)};
    }
    Registration registration;
    registration.token = token;
    registration.environment = {
        {QStringLiteral("SSH_ASKPASS"), *helper},
        {QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force")},
        {QStringLiteral("VELTO_ASKPASS_SOCKET"), *socket},
        {QStringLiteral("VELTO_ASKPASS_TOKEN"), token},
    };
    return registration;
}

void AskPassServer::forget(const QString& token) {
    std::lock_guard lock(stateLock_);
    handlers_.erase(token);
}

std::optional<QString> AskPassServer::startLocked() {
    if (socketPath_) {
        return socketPath_;
    }
    QByteArray folderTemplate = QFile::encodeName(QDir::tempPath()) + "/velto-askpass.XXXXXX";
    if (::mkdtemp(folderTemplate.data()) == nullptr) {
        return std::nullopt;
    }
    const QByteArray folder = folderTemplate;
    const QByteArray path = folder + "/s";
    // Non-blocking: the loop accepts until the backlog is empty.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    auto giveUp = [&] {
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(path.constData());
        ::rmdir(folder.constData());
        return std::nullopt;
    };
    if (fd < 0 || path.size() > maxSocketPathBytes) {
        return giveUp();
    }
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.constData(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        return giveUp();
    }
    struct stat bound {};
    if (::lstat(path.constData(), &bound) != 0) {
        return giveUp();
    }
    const int wakeFD = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFD < 0) {
        return giveUp();
    }
    auto listener = std::make_shared<Listener>();
    listener->fd = fd;
    listener->wakeFD = wakeFD;
    listener->socketDevice = bound.st_dev;
    listener->socketInode = bound.st_ino;
    listener->thread = std::thread([this, listener] { acceptLoop(listener); });
    // Named here, not in the thread, so the name is there once start returns.
    pthread_setname_np(listener->thread.native_handle(), "Velto askpass");
    directory_ = QFile::decodeName(folder);
    socketPath_ = QFile::decodeName(path);
    listener_ = listener;
    return socketPath_;
}

void AskPassServer::stop() {
    std::shared_ptr<Listener> listener;
    std::optional<QString> directory;
    {
        std::lock_guard lock(stateLock_);
        listener = std::move(listener_);
        listener_.reset();
        directory = std::move(directory_);
        directory_.reset();
        socketPath_.reset();
    }
    if (listener) {
        endListener(listener);
    }
    if (directory) {
        QDir(*directory).removeRecursively();
    }
}

void AskPassServer::endListener(const std::shared_ptr<Listener>& listener) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(listener->wakeFD, &one, sizeof one);
    if (listener->thread.get_id() != std::this_thread::get_id()) {
        listener->thread.join();
    } else {
        listener->thread.detach();
    }
    // Closed only after the loop ended, so no other descriptor can take its number
    // while the loop still uses it.
    ::close(listener->fd);
    ::close(listener->wakeFD);
}

// One thread serves every connection with poll: a peer that connects and sends nothing
// holds only its own slot until its own deadline, never the questions of others.
void AskPassServer::acceptLoop(std::shared_ptr<Listener> listener) {
    const auto requestDeadline = std::chrono::milliseconds(requestDeadlineMilliseconds);
    std::vector<PendingRequest> pending; // oldest first, so deadlines ascend
    std::vector<pollfd> fds;
    Clock::time_point acceptPausedUntil{};
    auto closeAll = [&pending] {
        for (PendingRequest& p : pending) {
            if (p.fd >= 0) {
                ::close(p.fd);
            }
        }
    };
    auto drop = [](PendingRequest& p) {
        ::close(p.fd);
        p.fd = -1;
    };
    auto compact = [&pending] {
        std::erase_if(pending, [](const PendingRequest& p) { return p.fd < 0; });
    };

    for (;;) {
        auto now = Clock::now();
        for (PendingRequest& p : pending) {
            if (p.deadline <= now) {
                drop(p);
            }
        }
        compact();

        const bool listening = now >= acceptPausedUntil;
        fds.clear();
        fds.push_back({listener->wakeFD, POLLIN, 0});
        fds.push_back({listening ? listener->fd : -1, POLLIN, 0});
        for (const PendingRequest& p : pending) {
            fds.push_back({p.fd, POLLIN, 0});
        }
        std::optional<Clock::time_point> wakeAt;
        if (!pending.empty()) {
            wakeAt = pending.front().deadline;
        }
        if (!listening && (!wakeAt || acceptPausedUntil < *wakeAt)) {
            wakeAt = acceptPausedUntil;
        }
        int timeout = -1;
        if (wakeAt) {
            // Rounded up, so the loop never wakes a moment early and spins.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now);
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Should not happen; wait a little rather than spin.
            pollfd wake{listener->wakeFD, POLLIN, 0};
            if (::poll(&wake, 1, 100) > 0) {
                closeAll();
                return;
            }
            continue;
        }
        if (fds[0].revents != 0) {
            closeAll();
            return;
        }

        for (std::size_t i = 0; i < pending.size(); ++i) {
            PendingRequest& p = pending[i];
            if (fds[i + 2].revents == 0) {
                continue;
            }
            char chunk[4096];
            for (;;) {
                const ssize_t n = ::recv(p.fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (n > 0) {
                    p.bytes.append(chunk, n);
                    if (p.bytes.size() > maxRequestBytes) {
                        drop(p);
                        break;
                    }
                    continue;
                }
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    break;
                }
                if (n < 0) {
                    drop(p);
                    break;
                }
                // The end of the stream: the whole request is here.
                std::optional<Request> request = handle(p.bytes);
                if (request) {
                    reply(p.fd, std::move(*request));
                    p.fd = -1;
                } else {
                    drop(p);
                }
                break;
            }
        }
        compact();

        if (!listening || (fds[1].revents & POLLIN) == 0) {
            if (listening && fds[1].revents != 0) {
                // An error state on the listener: don't spin on it.
                acceptPausedUntil = Clock::now() + std::chrono::milliseconds(100);
            }
            continue;
        }
        for (;;) {
            const int client = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    // Out of descriptors or memory: the connection waits in the backlog;
                    // try again shortly instead of spinning.
                    acceptPausedUntil = Clock::now() + std::chrono::milliseconds(100);
                }
                break;
            }
            if (static_cast<qsizetype>(pending.size()) >= maxPendingRequests) {
                // Full: the oldest waiter, nearest its deadline, makes room. A real helper
                // sends its question as soon as it connects, so it is rarely the oldest.
                ::close(pending.front().fd);
                pending.erase(pending.begin());
            }
            // A reply to a helper that stopped reading must not hold a pool thread for ever.
            timeval sendTimeout{5, 0};
            ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
            pending.push_back(PendingRequest{client, {}, Clock::now() + requestDeadline});
        }
    }
}

std::optional<AskPassServer::Request> AskPassServer::handle(const QByteArray& bytes) const {
    const QString text = QString::fromUtf8(bytes);
    const qsizetype first = text.indexOf(QLatin1Char('\n'));
    if (first < 0) {
        return std::nullopt;
    }
    const qsizetype second = text.indexOf(QLatin1Char('\n'), first + 1);
    if (second < 0) {
        return std::nullopt;
    }
    const QByteArray token = text.left(first).toUtf8();
    const QString kind = text.mid(first + 1, second - first - 1);
    const QString prompt = text.mid(second + 1);

    std::optional<Registered> found;
    {
        std::lock_guard lock(stateLock_);
        // Every registration is compared, so the time taken says nothing about which
        // token, or how much of one, matched.
        for (const auto& [registeredToken, registered] : handlers_) {
            if (constantTimeEqual(registeredToken.toUtf8(), token) && !found) {
                found = registered;
            }
        }
    }
    if (!found) {
        return std::nullopt;
    }
    return Request{SSHQuestion(kindFromText(kind), prompt, found->host), found->handler};
}

void AskPassServer::reply(int fd, Request request) {
    auto client = std::make_shared<ClientSocket>(fd);
    QThreadPool::globalInstance()->start([client, request = std::move(request)] {
        QFuture<Answer> answer;
        try {
            answer = request.handler(request.question);
        } catch (...) {
            writeAll(client->fd, QByteArrayLiteral("NO\n"));
            return;
        }
        // The client closes when the last copy of `client` goes: after the reply, or when
        // an abandoned future drops this continuation.
        answer.then(QtFuture::Launch::Async, [client](QFuture<Answer> done) {
            Answer text;
            try {
                if (!done.isCanceled() && done.resultCount() > 0) {
                    text = done.result();
                }
            } catch (...) {
            }
            writeAll(client->fd,
                     text ? QByteArrayLiteral("OK\n") + text->toUtf8() : QByteArrayLiteral("NO\n"));
        });
    });
}

AskPassServer::QuestionHandler
AskPassServer::onMainThread(std::function<QCoro::Task<Answer>(SSHQuestion)> ask) {
    return [ask = std::move(ask)](const SSHQuestion& question) {
        auto promise = std::make_shared<QPromise<Answer>>();
        promise->start();
        QFuture<Answer> future = promise->future();
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) {
            promise->finish();
            return future;
        }
        QMetaObject::invokeMethod(
            app, [ask, question, promise] { answerOnMainThread(ask, question, promise); },
            Qt::QueuedConnection);
        return future;
    };
}

} // namespace velto
