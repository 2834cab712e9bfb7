#pragma once

// The byte stream under every wire-protocol client: a TCP or Unix-domain socket with an
// optional OpenSSL TLS session, blocking buffered reads, complete writes, and a wake pipe
// that lets another thread interrupt a read that waits for the server. It knows nothing
// of any database protocol; framing is the clients'.
//
// One transport belongs to one engine connection; every call but interrupt() comes from
// that connection's thread and blocks it (connect, handshake, poll, recv, send).
// Failures are PGError: kind connectionFailed while opening or starting TLS, kind
// connectionLost once in use. Read and write failures never close the transport: the
// owner decides. Writes never raise SIGPIPE (MSG_NOSIGNAL).
//
// Hazards: a peer that accepts and then stays silent would block a read for ever; an
// owner that must not wait without bound (a sign-in) sets a deadline first. A length
// from the peer is the caller's to check before read(count).

#include "ClientCore/PGError.h"
#include "transport/WireTLSMode.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct ssl_ctx_st;
struct ssl_st;

namespace velto {

class WireTransport {
public:
    /// The TLS settings of one start.
    struct TLSOptions {
        WireTLSMode mode = WireTLSMode::disabled;
        QString serverName;            ///< Sent as SNI (DNS names only); checked in verifyIdentity.
        std::optional<QString> caFile; ///< PEM CA certificates; required to verify.
        std::optional<QString> certificateFile; ///< PEM client certificate chain.
        std::optional<QString> keyFile;         ///< PEM client key; ignored without a certificate.
        QStringList applicationProtocols; ///< ALPN names, each at most 255 bytes; empty: none.
        bool operator==(const TLSOptions&) const = default;
    };

    /// The protocol and cipher of an attached TLS session (empty texts when OpenSSL has none).
    struct TLSInfo {
        QString protocol; ///< OpenSSL's version text, "TLSv1.3".
        QString cipher;
        bool operator==(const TLSInfo&) const = default;
    };

    using Duration = std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;

    static constexpr qsizetype bufferSize = 65536;
    /// The longest line readUntil returns unless its caller says otherwise.
    static constexpr qsizetype defaultLineLimit = 1 << 20;

    /// Opens a plain connection: a Unix-domain socket when `host` begins with "/" (port and
    /// time-out unused), else TCP to each address of `host` ("localhost" when empty) in
    /// turn, each with the whole `connectTimeout`. TCP sockets get TCP_NODELAY and
    /// keep-alive probes that find a dead peer within about two minutes. Throws
    /// connectionFailed; a failed open leaves no socket.
    static std::unique_ptr<WireTransport> open(const QString& host, int port,
                                               Duration connectTimeout);

    /// Closes the socket and the wake pipe.
    ~WireTransport();
    WireTransport(const WireTransport&) = delete;
    WireTransport& operator=(const WireTransport&) = delete;

    /// Runs a TLS client handshake on the socket (TLS 1.2 at least). Afterwards all
    /// traffic is encrypted. A failure leaves the session attached: close the transport.
    /// Bounded by the deadline when one is set.
    void startTLS(const TLSOptions& options);
    /// A handshake carried in another protocol's packets (TLS 1.2 at most): output goes to
    /// `send`, input comes from `receive`; afterwards the session uses the socket directly.
    /// Their errors pass through; a failure leaves no session.
    void startTLSThrough(const TLSOptions& options, const std::function<void(QByteArray)>& send,
                         const std::function<QByteArray()>& receive);
    /// Frees the session (no close alert); later traffic is plain on the same socket.
    void dropTLS();

    /// Exactly `count` bytes (empty when count <= 0). Throws connectionLost, timeout
    /// (past the deadline) or the error of onInterrupt.
    QByteArray read(qsizetype count);
    /// The bytes up to and including the first `delimiter`. A line longer than
    /// `maxLength` bytes fails as connectionLost ("The server sent a line longer than …").
    QByteArray readUntil(char delimiter, qsizetype maxLength = defaultLineLimit);
    /// Bytes received and not yet consumed.
    qsizetype bufferedCount() const { return m_end - m_start; }
    /// Those bytes, in place: valid until the next read or consume.
    const char* bufferedBytes() const { return m_buffer.get() + m_start; }
    /// Takes `count` (at most bufferedCount()) buffered bytes as read, without a copy.
    void consume(qsizetype count) { m_start += std::min(count, m_end - m_start); }
    /// Hands every byte to the socket or TLS. While the peer takes none, the wait is a read's:
    /// a wake runs onInterrupt, whose throw ends the write. Throws connectionLost (also past
    /// the time-out of setTimeout).
    void write(const QByteArray& bytes);

    /// SO_RCVTIMEO and SO_SNDTIMEO (none: no limit). The receive limit bounds a receive
    /// under way, not the wait for a reply; use setDeadline for that.
    void setTimeout(std::optional<Duration> timeout);
    /// Until cleared, a read that waits past `deadline` fails with kind timeout
    /// ("The server didn’t answer in time"), and a TLS handshake is bounded by it.
    void setDeadline(std::optional<Clock::time_point> deadline);

    /// Wakes a waiting read (any thread): it drains the pipe and runs onInterrupt.
    void interrupt();
    /// Drains pending wakes; call before a new exchange.
    void clearInterrupt();
    /// Run on the waiting thread when a wake arrives; a throw ends the read with it.
    void setOnInterrupt(std::function<void()> handler) { m_onInterrupt = std::move(handler); }
    const std::function<void()>& onInterrupt() const { return m_onInterrupt; }
    /// Run on the reading thread before a read waits for the peer; the answer bounds that
    /// wait (nothing: no bound), after which it runs again. A stream uses it to hand on
    /// rows it holds back once the peer is slow.
    void setBeforeWait(std::function<std::optional<Duration>()> handler) {
        m_beforeWait = std::move(handler);
    }

    bool isOpen() const { return m_fd >= 0; }
    bool isTLS() const { return m_ssl != nullptr; }
    bool isUnixSocket() const { return m_isUnixSocket; }
    std::optional<TLSInfo> tlsInfo() const;
    /// The socket descriptor; -1 once closed.
    int descriptor() const { return m_fd; }

    /// Sends a TLS close alert (without waiting), frees TLS and closes the socket.
    /// Idempotent; the wake pipe stays until destruction.
    void close();

private:
    explicit WireTransport(int fd);

    ssl_st* makeTLSSession(const TLSOptions& options, std::optional<int> maximumVersion);
    void fill();
    /// Until the socket takes bytes again.
    void waitWritable();
    /// One wait of at most `timeoutMs` (-1: none) for `events` on the socket or for a wake,
    /// which runs onInterrupt; whether the socket is ready.
    bool waitOnce(short events, int timeoutMs);
    PGError handshakeError(ssl_st* session, const TLSOptions& options) const;

    int m_fd = -1;
    ssl_ctx_st* m_context = nullptr;
    ssl_st* m_ssl = nullptr;
    std::unique_ptr<char[]> m_buffer;
    qsizetype m_start = 0;
    qsizetype m_end = 0;
    std::array<int, 2> m_wake{-1, -1};
    std::function<void()> m_onInterrupt;
    std::function<std::optional<Duration>()> m_beforeWait;
    // Set by interrupt() before it writes the wake pipe: a read that finds data waiting
    // skips the poll unless a wake may be pending.
    std::atomic<bool> m_interruptAsked{false};
    bool m_isUnixSocket = false;
    std::optional<Clock::time_point> m_deadline;
    std::optional<Duration> m_timeout;
};

namespace WireTransportErrors {
/// "…: " + the earliest OpenSSL error of this thread (taken off its queue), or `base`
/// alone; kind connectionFailed.
PGError tlsError(const QString& base);
/// Whether `name` is an IP literal to the TLS set-up: it contains ":" or consists of
/// digits and dots only (the empty name counts as one).
bool isIPLiteral(const QString& name);
/// The ALPN wire list: a length byte and the UTF-8 bytes of each name.
QByteArray alpnWireList(const QStringList& names);
} // namespace WireTransportErrors

} // namespace velto
