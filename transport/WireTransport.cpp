/*
 * Carries a client's byte stream over a TCP or Unix socket, with or without TLS. open connects and
 * wraps the descriptor; startTLS or startTLSThrough may then set m_ssl, and from there on fill and
 * write go through OpenSSL instead of the bare socket. read and readUntil consume m_buffer between
 * m_start and m_end and call fill once it is empty. When fill or write has to wait, it does so in
 * waitOnce, which polls the socket together with a wake pipe, so interrupt can reach a blocked
 * transfer from another thread.
 */
#include "transport/WireTransport.h"

#include "transport/NoSignalBIO.h"

#include "ClientCore/SerialQueue.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace velto {

namespace {

using Kind = PGError::Kind;

QString systemText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

PGError lost(const QString& message) {
    return PGError(Kind::connectionLost, message);
}

PGError failed(const QString& message) {
    return PGError(Kind::connectionFailed, message);
}

void closeDescriptor(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

void setOption(int fd, int level, int name, int value) {
    (void)::setsockopt(fd, level, name, &value, sizeof value);
}

// A negative duration becomes 0, which matters because poll takes a negative time-out as "wait
// forever".
int clampedMilliseconds(std::chrono::milliseconds d) {
    // Beyond about 24.8 days poll's int can't hold it; wait that long instead.
    return int(std::clamp<long long>(d.count(), 0, INT_MAX));
}

// Splits into whole seconds and microseconds: 1500 ms gives 1 s and 500000 µs. Zero or negative
// input gives a zero timeval, which the socket options read as no time-out at all.
timeval toTimeval(std::chrono::milliseconds d) {
    timeval tv{};
    if (d.count() > 0) {
        tv.tv_sec = time_t(d.count() / 1000);
        tv.tv_usec = suseconds_t((d.count() % 1000) * 1000);
    }
    return tv;
}

// Passing nothing writes a zero timeval and so removes an earlier limit.
void setSocketTimeouts(int fd, std::optional<std::chrono::milliseconds> timeout) {
    const timeval tv = timeout ? toTimeval(*timeout) : timeval{};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Connects one address with the whole time-out; the failure text, or nothing when connected.
std::optional<QString> connectAddress(int fd, const addrinfo* address, int timeoutMs) {
    // The descriptor is made non-blocking just for the connect, so that poll can bound it. Each
    // way out calls restore, since later code such as SSL_connect relies on a blocking socket.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    auto restore = [&] { ::fcntl(fd, F_SETFL, flags); };
    if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0) {
        restore();
        return std::nullopt;
    }
    if (errno != EINPROGRESS) {
        // Saved first, because the fcntl calls in restore may overwrite errno.
        const int code = errno;
        restore();
        return systemText(code);
    }
    pollfd entry{fd, POLLOUT, 0};
    int r;
    do {
        r = ::poll(&entry, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
        restore();
        return QStringLiteral("timed out");
    }
    int code = 0;
    if (r < 0) {
        code = errno;
    } else {
        // A writable socket means the attempt has ended, not that it succeeded; SO_ERROR holds the
        // outcome, with 0 for connected and an errno value such as ECONNREFUSED otherwise.
        socklen_t size = sizeof code;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0) {
            code = errno;
        }
    }
    restore();
    if (code == 0) {
        return std::nullopt;
    }
    return systemText(code);
}

} // namespace

namespace WireTransportErrors {

// Takes the oldest entry off this thread's OpenSSL error queue and appends its text to `base`;
// with an empty queue `base` stands alone. Callers clear the queue before a handshake so that the
// entry found here belongs to it.
PGError tlsError(const QString& base) {
    const unsigned long code = ERR_get_error();
    if (code == 0) {
        return failed(base);
    }
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return failed(base + QStringLiteral(": ") +
                  QString::fromUtf8(text, qsizetype(strnlen(text, sizeof text))));
}

// A colon is enough to mean IPv6, as host names can't contain one. Otherwise the name must be
// digits and dots throughout, so "db1.local" fails at its first letter. This is a test of shape,
// not a full parse.
bool isIPLiteral(const QString& name) {
    if (name.contains(QLatin1Char(':'))) {
        return true;
    }
    return std::all_of(name.begin(), name.end(),
                       [](QChar c) { return c == QLatin1Char('.') || c.isDigit(); });
}

// Builds the ALPN format, in which a length byte precedes each name: "h2" and "http/1.1" become 2,
// h2, 8, http/1.1, which is 12 bytes. One byte of length is why names must be 1 to 255 bytes long.
QByteArray alpnWireList(const QStringList& names) {
    QByteArray wire;
    for (const QString& name : names) {
        const QByteArray bytes = name.toUtf8();
        if (bytes.isEmpty() || bytes.size() > 255) {
            throw failed(QStringLiteral("Couldn’t set up TLS"));
        }
        wire.append(char(bytes.size()));
        wire.append(bytes);
    }
    return wire;
}

} // namespace WireTransportErrors

using WireTransportErrors::tlsError;

// Takes ownership of `fd`, which close later closes.
WireTransport::WireTransport(int fd) : m_fd(fd), m_buffer(new char[bufferSize]()) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
        // Both ends must be non-blocking: clearInterrupt reads until the pipe is empty, and
        // interrupt must not hang its caller when the pipe is full.
        setNonBlocking(ends[0]);
        setNonBlocking(ends[1]);
        m_wake = {ends[0], ends[1]};
    }
}

WireTransport::~WireTransport() {
    close();
    // The pipe outlives close and goes away here, so an interrupt that comes after close still
    // writes to a valid descriptor.
    closeDescriptor(m_wake[0]);
    closeDescriptor(m_wake[1]);
}

std::unique_ptr<WireTransport> WireTransport::open(const QString& host, int port,
                                                   Duration connectTimeout) {
    // OpenSSL keeps per-thread state (random generators, error queues) that a QThread's end
    // doesn't free: every connection queue's thread frees it just before it ends. The clients
    // over this transport (TLS, SCRAM, password scrambles) all use OpenSSL on those threads.
    static std::once_flag hooked;
    // The hook is added once per process; adding it on each open would pile up duplicates that run
    // at every thread's end.
    std::call_once(hooked, [] { SerialQueue::addThreadExitHook([] { OPENSSL_thread_stop(); }); });
    // A host that starts with a slash is the path of a Unix socket, and `port` is then ignored.
    if (host.startsWith(QLatin1Char('/'))) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            throw failed(QStringLiteral("Couldn’t open a socket"));
        }
        const QByteArray path = host.toUtf8();
        // Zeroed so that the path copied in below ends with a NUL without one being added.
        sockaddr_un address{};
        if (path.size() > qsizetype(sizeof address.sun_path) - 5) {
            // 103 bytes and its NUL: the limit of the platforms we share profiles with.
            ::close(fd);
            throw failed(QStringLiteral("The socket path is too long"));
        }
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        int r;
        do {
            r = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        } while (r != 0 && errno == EINTR);
        if (r != 0) {
            const int code = errno;
            ::close(fd);
            throw failed(QStringLiteral("Couldn’t connect to the socket ") + host +
                         QStringLiteral(": ") + systemText(code));
        }
        std::unique_ptr<WireTransport> transport(new WireTransport(fd));
        transport->m_isUnixSocket = true;
        return transport;
    }

    const QByteArray name = host.isEmpty() ? QByteArrayLiteral("localhost") : host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int lookup = ::getaddrinfo(name.constData(), service.constData(), &hints, &list);
    if (lookup != 0 || list == nullptr) {
        if (list) {
            ::freeaddrinfo(list);
        }
        throw failed(QStringLiteral("Couldn’t find the host “") + host + QStringLiteral("”: ") +
                     QString::fromLocal8Bit(::gai_strerror(lookup)));
    }
    // From here the list is freed on the return and on the throw alike.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(list, ::freeaddrinfo);
    // This is the allowance for one address, not for the whole call: with 10 s and three silent
    // addresses, failing takes about 30 s.
    const int timeoutMs = clampedMilliseconds(connectTimeout);
    QString lastFailure = QStringLiteral("no address");
    for (const addrinfo* a = list; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            // An address family the system can't make a socket for is skipped, leaving lastFailure
            // with the text of an earlier address or "no address".
            continue;
        }
        if (auto failure = connectAddress(fd, a, timeoutMs)) {
            lastFailure = *failure;
            ::close(fd);
            continue;
        }
        // Sends small messages at once instead of holding them back to be merged with later ones.
        setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
        setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
        // A peer that vanished without a reset is found in about two minutes, not hours.
        setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, 60);
        // With 60 s of silence and then 6 probes 10 s apart, a dead peer is given up after roughly
        // 60 + 6 × 10 = 120 s.
        setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, 10);
        setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, 6);
        return std::unique_ptr<WireTransport>(new WireTransport(fd));
    }
    throw failed(QStringLiteral("Couldn’t connect to ") + host + QLatin1Char(':') +
                 QString::number(port) + QStringLiteral(": ") + lastFailure);
}

// Returns a session the caller must free or store; the throws after SSL_new free it first. The
// context stays in m_context even when this throws, and is released by close or dropTLS.
ssl_st* WireTransport::makeTLSSession(const TLSOptions& options,
                                      std::optional<int> maximumVersion) {
    if (!m_context) {
        m_context = SSL_CTX_new(TLS_client_method());
        if (!m_context) {
            throw tlsError(QStringLiteral("Couldn’t set up TLS"));
        }
    }
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    if (maximumVersion) {
        SSL_CTX_set_max_proto_version(m_context, *maximumVersion);
    }
    if (WireTLSModes::verifies(options.mode)) {
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
        // Only the given CA file: the system's trust store never vouches for a database.
        if (!options.caFile ||
            SSL_CTX_load_verify_locations(m_context, options.caFile->toLocal8Bit().constData(),
                                          nullptr) != 1) {
            throw tlsError(QStringLiteral("Couldn’t load the CA certificates to verify the "
                                          "server with"));
        }
    } else {
        SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);
    }
    if (options.certificateFile) {
        if (SSL_CTX_use_certificate_chain_file(
                m_context, options.certificateFile->toLocal8Bit().constData()) != 1) {
            throw tlsError(QStringLiteral("Couldn’t load the client certificate"));
        }
        // The certificate has to be loaded before the key: OpenSSL then checks that the two belong
        // together, and a mismatched key fails here rather than in the handshake.
        if (!options.keyFile ||
            SSL_CTX_use_PrivateKey_file(m_context, options.keyFile->toLocal8Bit().constData(),
                                        SSL_FILETYPE_PEM) != 1) {
            throw tlsError(QStringLiteral("Couldn’t load the client certificate’s key"));
        }
    }
    SSL* session = SSL_new(m_context);
    if (!session) {
        throw tlsError(QStringLiteral("Couldn’t set up TLS"));
    }
    const QByteArray name = options.serverName.toUtf8();
    // Starts as success, because an IP literal outside verifyIdentity needs neither call below.
    int r = 1;
    // The server name extension carries host names, not IP addresses, so a literal isn't sent. For
    // verifyIdentity it is matched against the IP entries of the certificate instead.
    if (WireTransportErrors::isIPLiteral(options.serverName)) {
        if (options.mode == WireTLSMode::verifyIdentity) {
            r = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), name.constData());
        }
    } else {
        r = int(SSL_set_tlsext_host_name(session, name.constData()));
        // SSL_set1_host adds a name check to the chain check. verifyCA leaves it out, so there a
        // certificate for a different name passes if the CA file vouches for it.
        if (r == 1 && options.mode == WireTLSMode::verifyIdentity) {
            r = SSL_set1_host(session, name.constData());
        }
    }
    if (r != 1) {
        SSL_free(session);
        throw tlsError(QStringLiteral("Couldn’t set the name to verify"));
    }
    if (!options.applicationProtocols.isEmpty()) {
        QByteArray wire;
        try {
            wire = WireTransportErrors::alpnWireList(options.applicationProtocols);
        } catch (...) {
            // The session is a raw pointer here, so it would leak if alpnWireList's exception
            // simply passed through.
            SSL_free(session);
            throw;
        }
        // Unlike the other OpenSSL setters used here, this one returns 0 on success.
        if (SSL_set_alpn_protos(session, reinterpret_cast<const unsigned char*>(wire.constData()),
                                unsigned(wire.size())) != 0) {
            SSL_free(session);
            throw tlsError(QStringLiteral("Couldn’t set up TLS"));
        }
    }
    return session;
}

// Prefers the reason the certificate was rejected to OpenSSL's general error text. The verify
// result is consulted in verifying modes alone, because the others can record a failure there that
// didn't stop the handshake.
PGError WireTransport::handshakeError(ssl_st* session, const TLSOptions& options) const {
    if (WireTLSModes::verifies(options.mode)) {
        const long result = SSL_get_verify_result(session);
        if (result != X509_V_OK) {
            const char* text = X509_verify_cert_error_string(result);
            ERR_clear_error();
            return failed(QStringLiteral("The server’s certificate couldn’t be verified: ") +
                          (text ? QString::fromUtf8(text) : QStringLiteral("verification failed")));
        }
    }
    return tlsError(QStringLiteral("The TLS handshake failed"));
}

void WireTransport::startTLS(const TLSOptions& options) {
    if (m_fd < 0) {
        throw lost(QStringLiteral("The connection is closed"));
    }
    SSL* session = makeTLSSession(options, std::nullopt);
    // Stored before anything below can fail, so that close or dropTLS frees the session after a
    // throw.
    m_ssl = session;
    BIO* socket = newNoSignalSocketBIO(m_fd);
    if (!socket) {
        throw tlsError(QStringLiteral("Couldn’t set up TLS"));
    }
    // One BIO serves both directions, and SSL_set_bio takes over its single reference, so it isn't
    // freed separately.
    SSL_set_bio(session, socket, socket);
    ERR_clear_error();
    // SSL_connect blocks in the kernel: the deadline bounds it through the socket time-outs.
    if (m_deadline) {
        const auto left = std::chrono::duration_cast<Duration>(*m_deadline - Clock::now());
        // The floor of 1 matters: with the deadline already past, `left` would be zero or
        // negative, and setSocketTimeouts would turn that into no limit.
        setSocketTimeouts(m_fd, std::max(left, Duration(1)));
    }
    const int r = SSL_connect(session);
    if (m_deadline) {
        // Puts back the ordinary time-out that the deadline replaced for the handshake.
        setSocketTimeouts(m_fd, m_timeout);
    }
    if (r != 1) {
        throw handshakeError(session, options);
    }
}

// Runs the handshake in memory for protocols that wrap its messages in their own packets: what
// OpenSSL writes to `output` goes to `send`, and what `receive` returns is fed to `input`. m_ssl
// is set at the end, so until then write and fill still use the bare socket, which the callbacks
// may rely on.
void WireTransport::startTLSThrough(const TLSOptions& options,
                                    const std::function<void(QByteArray)>& send,
                                    const std::function<QByteArray()>& receive) {
    SSL* session = makeTLSSession(options, TLS1_2_VERSION);
    struct SessionGuard {
        SSL* s;
        ~SessionGuard() {
            if (s) {
                SSL_free(s);
            }
        }
    } guard{session};
    BIO* input = BIO_new(BIO_s_mem());
    BIO* output = BIO_new(BIO_s_mem());
    if (!input || !output) {
        // BIO_free accepts null, so this releases whichever of the two was made.
        BIO_free(input);
        BIO_free(output);
        throw tlsError(QStringLiteral("Couldn’t set up TLS"));
    }
    SSL_set_bio(session, input, output); // the session owns them now
    // SSL_get_error also looks at the thread's error queue, and a stale entry there could turn a
    // plain "want read" into a failure.
    ERR_clear_error();
    char scratch[16384];
    for (;;) {
        const int r = SSL_connect(session);
        QByteArray drained;
        while (BIO_ctrl_pending(output) > 0) {
            const int n = BIO_read(output, scratch, int(sizeof scratch));
            if (n <= 0) {
                break;
            }
            drained.append(scratch, n);
        }
        // Sent before the result is examined, so that the client's last messages, or an alert
        // about a failure, still reach the server.
        if (!drained.isEmpty()) {
            send(drained);
        }
        if (r == 1) {
            BIO* socket = newNoSignalSocketBIO(m_fd);
            if (!socket) {
                throw tlsError(QStringLiteral("Couldn’t set up TLS"));
            }
            // Replaces and frees both memory BIOs; from now on records go straight to the socket.
            SSL_set_bio(session, socket, socket);
            m_ssl = session;
            // Ownership has passed to m_ssl, so the guard must not free the session.
            guard.s = nullptr;
            return;
        }
        if (SSL_get_error(session, r) != SSL_ERROR_WANT_READ) {
            throw handshakeError(session, options);
        }
        // An empty result isn't an error: SSL_connect asks for more input again, and `receive` is
        // called once more.
        const QByteArray incoming = receive();
        if (!incoming.isEmpty() &&
            BIO_write(input, incoming.constData(), int(incoming.size())) != int(incoming.size())) {
            throw tlsError(QStringLiteral("The TLS handshake failed"));
        }
    }
}

// Returns to plain traffic on the same connection: unlike close, it sends no TLS closing alert and
// leaves the descriptor open.
void WireTransport::dropTLS() {
    if (m_ssl) {
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    if (m_context) {
        SSL_CTX_free(m_context);
        m_context = nullptr;
    }
}

// Replaces the buffer's content with at least one new byte, or throws. It resets m_start and
// m_end, so callers must have consumed what was there.
void WireTransport::fill() {
    if (m_fd < 0) {
        throw lost(QStringLiteral("The connection is closed"));
    }
    m_start = m_end = 0;
    // The shortcut is skipped after an interrupt because recv doesn't look at the wake pipe, and a
    // steady stream of data could then postpone the interrupt indefinitely.
    if (!m_ssl && !m_deadline && !m_interruptAsked.load(std::memory_order_acquire)) {
        // Most reads of a busy stream find data waiting: take it without a poll first.
        const ssize_t n = ::recv(m_fd, m_buffer.get(), size_t(bufferSize), MSG_DONTWAIT);
        if (n > 0) {
            m_end = qsizetype(n);
            return;
        }
        if (n == 0) {
            throw lost(QStringLiteral("The server closed the connection"));
        }
        // These three codes mean no data yet, so control falls through to the poll.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            throw lost(QStringLiteral("The connection to the server was lost: ") +
                       systemText(errno));
        }
    }
    // Bytes OpenSSL has already decrypted are invisible to poll; waiting for the socket then could
    // block although data is at hand.
    if (!(m_ssl && SSL_pending(m_ssl) > 0)) {
        for (;;) {
            int timeoutMs = -1;
            if (m_deadline) {
                // Rounds up, so a remainder smaller than one unit still counts as time left
                // instead of ending the wait early.
                const auto left = std::chrono::ceil<Duration>(*m_deadline - Clock::now());
                if (left.count() <= 0) {
                    throw PGError(Kind::timeout,
                                  QStringLiteral("The server didn’t answer in time"));
                }
                timeoutMs = clampedMilliseconds(left);
            }
            if (m_beforeWait) {
                if (const auto bound = m_beforeWait()) {
                    const int ms = clampedMilliseconds(*bound);
                    // The shorter limit wins: with 500 ms to the deadline and a bound of 200 ms,
                    // poll waits 200 ms. When that passes without data, the loop calls
                    // m_beforeWait again.
                    timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
                }
            }
            // Past the deadline, the check above ends the wait.
            if (waitOnce(POLLIN, timeoutMs)) {
                break;
            }
        }
    }
    for (;;) {
        if (m_ssl) {
            const int n = SSL_read(m_ssl, m_buffer.get(), int(bufferSize));
            if (n > 0) {
                m_end = n;
                return;
            }
            const int error = SSL_get_error(m_ssl, n);
            if (error == SSL_ERROR_SYSCALL && errno == EINTR) {
                continue;
            }
            // Leaves the queue empty for the next OpenSSL call on this thread, whichever
            // connection makes it.
            ERR_clear_error();
            // The peer ended TLS with a proper closing alert, as opposed to a broken connection.
            if (error == SSL_ERROR_ZERO_RETURN) {
                throw lost(QStringLiteral("The server closed the connection"));
            }
            throw lost(QStringLiteral("The connection to the server was lost (TLS)"));
        }
        const ssize_t n = ::recv(m_fd, m_buffer.get(), size_t(bufferSize), 0);
        if (n > 0) {
            m_end = qsizetype(n);
            return;
        }
        if (n == 0) {
            throw lost(QStringLiteral("The server closed the connection"));
        }
        if (errno == EINTR) {
            continue;
        }
        throw lost(QStringLiteral("The connection to the server was lost: ") + systemText(errno));
    }
}

// Returns exactly `count` bytes or throws. For 10 bytes with 4 buffered, it takes the 4, calls
// fill, then takes up to 6 and leaves the surplus for the next read.
QByteArray WireTransport::read(qsizetype count) {
    if (count <= 0) {
        return {};
    }
    if (count <= m_end - m_start) {
        // Already buffered, as most of a stream's small messages are: one copy, no regrowth.
        QByteArray result(m_buffer.get() + m_start, count);
        m_start += count;
        return result;
    }
    QByteArray result;
    // Reserve no more than a few buffers ahead: the bytes must arrive before memory is spent.
    result.reserve(std::min<qsizetype>(count, 16 * bufferSize));
    while (result.size() < count) {
        if (m_start == m_end) {
            fill();
        }
        const qsizetype take = std::min(m_end - m_start, count - result.size());
        result.append(m_buffer.get() + m_start, take);
        m_start += take;
    }
    return result;
}

// The result includes the delimiter, which counts towards maxLength: "abc" plus a newline passes
// with a limit of 4 and throws with 3.
QByteArray WireTransport::readUntil(char delimiter, qsizetype maxLength) {
    QByteArray result;
    for (;;) {
        const char* begin = m_buffer.get() + m_start;
        const char* found = static_cast<const char*>(
            std::memchr(begin, static_cast<unsigned char>(delimiter), size_t(m_end - m_start)));
        const qsizetype take = found ? qsizetype(found - begin) + 1 : m_end - m_start;
        if (result.size() + take > maxLength) {
            // Discards the rest of the buffer along with the overlong line.
            m_start = m_end;
            throw lost(QStringLiteral("The server sent a line longer than ") +
                       QString::number(maxLength) + QStringLiteral(" bytes"));
        }
        result.append(begin, take);
        m_start += take;
        if (found) {
            return result;
        }
        fill();
    }
}

// Allows m_timeout afresh for each wait, so the limit is on a stalled peer and not on the length
// of a whole write. Without m_timeout it waits until there is room.
void WireTransport::waitWritable() {
    const std::optional<Clock::time_point> until =
        m_timeout ? std::optional<Clock::time_point>(Clock::now() + *m_timeout) : std::nullopt;
    for (;;) {
        int timeoutMs = -1;
        if (until) {
            const auto left = std::chrono::ceil<Duration>(*until - Clock::now());
            if (left.count() <= 0) {
                throw lost(QStringLiteral("The connection to the server was lost: ") +
                           systemText(EAGAIN));
            }
            timeoutMs = clampedMilliseconds(left);
        }
        if (waitOnce(POLLOUT, timeoutMs)) {
            return; // room, or a failure the next write reports
        }
    }
}

// Returns true when the socket has something to report, including an error or hang-up that the
// next read or write will turn into a message. False means a time-out, a signal or an interrupt
// alone, so callers loop and work out the remaining time again.
bool WireTransport::waitOnce(short events, int timeoutMs) {
    pollfd entries[2] = {{m_fd, events, 0}, {m_wake[0], POLLIN, 0}};
    const int r = ::poll(entries, m_wake[0] >= 0 ? 2 : 1, timeoutMs);
    if (r < 0) {
        if (errno == EINTR) {
            return false;
        }
        throw lost(QStringLiteral("The connection to the server was lost: ") + systemText(errno));
    }
    if (r == 0) {
        return false;
    }
    if (m_wake[0] >= 0 && (entries[1].revents & POLLIN)) {
        // Cleared before the callback runs, so that an interrupt raised meanwhile stays pending.
        clearInterrupt();
        if (m_onInterrupt) {
            m_onInterrupt();
        }
    }
    return entries[0].revents != 0;
}

void WireTransport::write(const QByteArray& bytes) {
    if (m_fd < 0) {
        throw lost(QStringLiteral("The connection is closed"));
    }
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        const qsizetype rest = bytes.size() - offset;
        if (m_ssl) {
            // A record at a time, each once the socket has room: a peer that stops reading
            // holds the write where a stop can reach it.
            pollfd entry{m_fd, POLLOUT, 0};
            // Zero means no room yet. An error result goes on to SSL_write, which reports the
            // failure.
            if (::poll(&entry, 1, 0) == 0) {
                waitWritable();
            }
            // 16 KiB is the largest payload of a TLS record, so 40000 bytes go out as 16384, 16384
            // and 7232.
            const int chunk = int(std::min<qsizetype>(rest, 16 * 1024));
            const int n = SSL_write(m_ssl, bytes.constData() + offset, chunk);
            if (n <= 0) {
                ERR_clear_error();
                throw lost(QStringLiteral("The connection to the server was lost (TLS)"));
            }
            offset += n;
        } else {
            // MSG_NOSIGNAL: Linux has no SO_NOSIGPIPE, and a closed peer must not end the program.
            const ssize_t n =
                ::send(m_fd, bytes.constData() + offset, size_t(rest), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    waitWritable();
                    continue;
                }
                throw lost(QStringLiteral("The connection to the server was lost: ") +
                           systemText(errno));
            }
            // A send may accept just part: if 60 of 100 bytes go out, the next round sends the
            // remaining 40.
            offset += qsizetype(n);
        }
    }
}

// Kept in m_timeout as well as on the socket, since waitWritable polls with it and startTLS
// restores it.
void WireTransport::setTimeout(std::optional<Duration> timeout) {
    m_timeout = timeout;
    if (m_fd >= 0) {
        setSocketTimeouts(m_fd, timeout);
    }
}

// An absolute time, so several fills share one allowance. fill and startTLS observe it, whereas
// write goes by m_timeout.
void WireTransport::setDeadline(std::optional<Clock::time_point> deadline) {
    m_deadline = deadline;
}

void WireTransport::interrupt() {
    // The flag keeps fill off its shortcut and the byte below wakes a poll already in progress. If
    // the pipe is full, the lost byte doesn't matter, as those waiting there wake the poll just
    // the same.
    m_interruptAsked.store(true, std::memory_order_release);
    if (m_wake[1] >= 0) {
        const char one = 1;
        (void)!::write(m_wake[1], &one, 1);
    }
}

void WireTransport::clearInterrupt() {
    // Lowered before the drain: an interrupt landing between the two can then leave the flag
    // raised, which merely costs fill its shortcut. The reverse order could leave a byte in the
    // pipe with the flag down.
    m_interruptAsked.store(false, std::memory_order_release);
    if (m_wake[0] < 0) {
        return;
    }
    char scratch[64];
    // Ends when the non-blocking read finds nothing, so several interrupts collapse into one.
    while (::read(m_wake[0], scratch, sizeof scratch) > 0) {
    }
}

std::optional<WireTransport::TLSInfo> WireTransport::tlsInfo() const {
    if (!m_ssl) {
        return std::nullopt;
    }
    const char* protocol = SSL_get_version(m_ssl);
    const char* cipher = SSL_get_cipher_name(m_ssl);
    return TLSInfo{protocol ? QString::fromUtf8(protocol) : QString(),
                   cipher ? QString::fromUtf8(cipher) : QString()};
}

// Can be called repeatedly, as the destructor does after an explicit close. The TLS session goes
// first, because its closing alert needs the descriptor still open, and the BIO leaves closing
// that descriptor to this method.
void WireTransport::close() {
    if (m_ssl) {
        if (m_fd >= 0) {
            (void)SSL_shutdown(m_ssl);
        }
        SSL_free(m_ssl);
        m_ssl = nullptr;
        ERR_clear_error();
    }
    if (m_context) {
        SSL_CTX_free(m_context);
        m_context = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // With the buffer emptied, a later read reaches fill and throws instead of returning old
    // bytes.
    m_start = m_end = 0;
}

} // namespace velto
