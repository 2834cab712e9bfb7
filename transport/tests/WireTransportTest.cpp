// The plain transport against scripted loopback peers: opening and its messages, the
// buffered reads, the line limit, interrupts, the deadline and writes to a closed peer.

#include "transport/WireTransport.h"
#include "transport/tests/TLSPeers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;
using velto::PGError;
using velto::WireTransport;
using velto::test::ScriptedTCPPeer;

namespace {

using Kind = PGError::Kind;

// A port on which nothing listens (bound, then released).
int closedPort() {
    // The zeroed address leaves the port at 0, which asks the kernel for a free one; getsockname
    // then tells which it chose. The port is free again after the close, so a connect to it is
    // refused as long as no other program takes it meanwhile.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Returns the error of an open that is expected to fail. An unexpected success is recorded with
// ADD_FAILURE, because FAIL returns without a value and can't be used in a function that returns
// one.
PGError openError(const QString& host, int port, WireTransport::Duration timeout = 2s) {
    try {
        WireTransport::open(host, port, timeout);
    } catch (const PGError& e) {
        return e;
    }
    ADD_FAILURE() << "open of " << host.toStdString() << " succeeded";
    return {};
}

// MSG_NOSIGNAL matters because the scripts run inside the test program: a transport that closed
// early would otherwise end the whole run with SIGPIPE.
void sendText(int fd, const char* text) {
    ::send(fd, text, strlen(text), MSG_NOSIGNAL);
}

} // namespace

TEST(WireTransportOpen, FailuresCarryTheirMessages) {
    const int port = closedPort();
    const QString ps = QString::number(port);
    // One slash and 103 letters make 104 bytes, one too many; the path below has 1 + 102 = 103.
    // Linux itself has room for 107, so the refusal is the transport's own limit. The longest
    // permitted path gets as far as the connect and fails there because no such file exists.
    const QString longPath = QStringLiteral("/") + QString(103, QLatin1Char('p'));
    const QString path103 = QStringLiteral("/") + QString(102, QLatin1Char('p'));
    struct Row {
        const char* name;
        QString host;
        QString message; // exact, or the start when `prefix`
        bool prefix;
    } rows[] = {
        {"unknown host", "no-such-host.invalid",
         "Couldn’t find the host “no-such-host.invalid”: ", true},
        {"refused", "127.0.0.1", "Couldn’t connect to 127.0.0.1:" + ps + ": Connection refused",
         false},
        // The empty host is looked up as localhost but shown as given.
        {"empty host", "", "Couldn’t connect to :" + ps + ": ", true},
        {"socket path of 104 bytes", longPath, "The socket path is too long", false},
        {"socket path of 103 bytes is tried", path103,
         "Couldn’t connect to the socket " + path103 + ": No such file or directory", false},
    };
    // The .invalid domain is reserved and never resolves. Where `prefix` is set, the text after
    // the given start is left open, so the row doesn't depend on the resolver's or the system's
    // wording.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PGError e = openError(row.host, port);
        EXPECT_EQ(e.kind, Kind::connectionFailed);
        if (row.prefix) {
            EXPECT_TRUE(e.message.startsWith(row.message)) << e.message.toStdString();
        } else {
            EXPECT_EQ(e.message, row.message);
        }
        // These two stay empty because no server was reached that could have sent them.
        EXPECT_FALSE(e.sqlState);
        EXPECT_FALSE(e.detail);
    }
}

TEST(WireTransportOpen, AServerThatNeverAcceptsTimesOut) {
    // A listener with a full accept queue drops new SYNs, so the connect hangs.
    int port = 0;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Linux still queues a connection with a backlog of 0, so the first open can succeed although
    // nobody calls accept.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t size = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
    // Holds the transports that did connect. Dropping them would close their connections while the
    // test still needs the queue full.
    std::vector<std::unique_ptr<WireTransport>> fillers;
    PGError e;
    bool timedOut = false;
    // Opens until one times out, at most eight times. With room for one connection, the first pass
    // fills the queue and the second waits its 300 ms and ends the loop.
    for (int i = 0; i < 8 && !timedOut; ++i) {
        try {
            fillers.push_back(WireTransport::open(QStringLiteral("127.0.0.1"), port, 300ms));
        } catch (const PGError& error) {
            e = error;
            timedOut = true;
        }
    }
    ::close(listener);
    ASSERT_TRUE(timedOut) << "the accept queue never filled";
    EXPECT_EQ(e.kind, Kind::connectionFailed);
    EXPECT_EQ(e.message, "Couldn’t connect to 127.0.0.1:" + QString::number(port) + ": timed out");
}

TEST(WireTransportOpen, UnixSocketIgnoresPortAndTimeOut) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s"));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, path.toUtf8().constData());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    // The listener is already bound and listening, so the open below can connect even before this
    // thread reaches accept.
    std::thread peer([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        sendText(fd, "ready\n");
        ::close(fd);
    });
    // A port of -1 and a time-out of zero would be useless for TCP. The leading slash makes the
    // host a socket path, and neither value may then have an effect.
    auto t = WireTransport::open(path, -1, 0ms);
    EXPECT_TRUE(t->isUnixSocket());
    EXPECT_TRUE(t->isOpen());
    EXPECT_FALSE(t->isTLS());
    EXPECT_FALSE(t->tlsInfo());
    EXPECT_EQ(t->readUntil('\n'), "ready\n");
    peer.join();
    ::close(listener);
}

TEST(WireTransportRead, ReadsComeFromTheBufferAcrossFills) {
    // The pauses make the pieces likely to arrive separately, so that the reads below have to fill
    // the buffer more than once.
    ScriptedTCPPeer peer([](int fd) {
        sendText(fd, "abc");
        std::this_thread::sleep_for(100ms);
        sendText(fd, "defgh");
        std::this_thread::sleep_for(100ms);
        sendText(fd, "PART");
        std::this_thread::sleep_for(100ms);
        sendText(fd, "IAL\nrest");
    });
    auto t = WireTransport::open(QStringLiteral("127.0.0.1"), peer.port(), 2s);
    EXPECT_FALSE(t->isUnixSocket());
    // A count of zero or less returns at once with nothing, without waiting for the peer.
    EXPECT_EQ(t->read(0), QByteArray());
    EXPECT_EQ(t->read(-3), QByteArray());
    // Needs two fills: "abc" is too short, and with "defgh" there are 8 bytes. Five are handed out
    // and three stay buffered for the next read.
    EXPECT_EQ(t->read(5), "abcde");
    EXPECT_EQ(t->bufferedCount(), 3);
    EXPECT_EQ(t->read(3), "fgh");
    EXPECT_EQ(t->bufferedCount(), 0);
    // The line is put together from "PART" and "IAL\n" and includes its line feed. Bytes that came
    // after it, "rest", must stay available for the next read.
    EXPECT_EQ(t->readUntil('\n'), "PARTIAL\n");
    EXPECT_EQ(t->read(4), "rest");
    try {
        // The script has returned and its socket is closed. With the buffer empty too, the read
        // meets the end of the stream and has to throw instead of returning fewer bytes.
        t->read(1);
        FAIL() << "read past the peer's close";
    } catch (const PGError& e) {
        EXPECT_EQ(e.kind, Kind::connectionLost);
        EXPECT_EQ(e.message, "The server closed the connection");
    }
}

TEST(WireTransportRead, LineOfExactlyTheLimitIsReadOneMoreEndsTheConnection) {
    ScriptedTCPPeer peer([](int fd) {
        sendText(fd, "1234567\n");
        std::this_thread::sleep_for(50ms);
        sendText(fd, "12345678\n");
    });
    auto t = WireTransport::open(QStringLiteral("127.0.0.1"), peer.port(), 2s);
    // The limit counts the line feed: seven digits and "\n" make exactly 8. The next line has
    // eight digits and so 9 bytes, one over.
    EXPECT_EQ(t->readUntil('\n', 8), "1234567\n");
    try {
        t->readUntil('\n', 8);
        FAIL() << "a 9-byte line passed a limit of 8";
    } catch (const PGError& e) {
        EXPECT_EQ(e.kind, Kind::connectionLost);
        EXPECT_EQ(e.message, "The server sent a line longer than 8 bytes");
    }
}

TEST(WireTransportRead, InterruptWakesAWaitingReadAndRunsTheHandler) {
    std::atomic<bool> release{false};
    // The peer neither sends nor closes, so nothing but an interrupt can end the read.
    ScriptedTCPPeer peer([&](int fd) {
        while (!release) {
            std::this_thread::sleep_for(10ms);
        }
        (void)fd;
    });
    auto t = WireTransport::open(QStringLiteral("127.0.0.1"), peer.port(), 2s);
    int wakes = 0;
    // The handler decides what a wake means: if it returns, the read goes on waiting; if it
    // throws, the exception leaves through read(). It runs inside the read on this thread, so
    // `wakes` needs no atomic.
    t->setOnInterrupt([&] {
        // The first wake is ignored and the read keeps waiting; the second ends it.
        if (++wakes == 2) {
            throw PGError(Kind::cancelled, QStringLiteral("Cancelled"));
        }
    });
    // The pause between the two calls lets the read handle the first wake before the second comes.
    // Two calls in quick succession might be seen as one, and `wakes` would never reach 2.
    std::thread waker([&] {
        std::this_thread::sleep_for(100ms);
        t->interrupt();
        std::this_thread::sleep_for(100ms);
        t->interrupt();
    });
    try {
        t->read(1);
        ADD_FAILURE() << "the read returned";
    } catch (const PGError& e) {
        EXPECT_EQ(e.kind, Kind::cancelled);
    }
    // The thread uses `t` and must be joined before the transport is destroyed.
    waker.join();
    release = true;
    EXPECT_EQ(wakes, 2);
    // A stale wake is drained before the next exchange.
    t->interrupt();
    // No read is waiting at this point, so the interrupt just made is still pending. Clearing it
    // must leave the connection open.
    t->clearInterrupt();
    EXPECT_TRUE(t->isOpen());
}

TEST(WireTransportRead, ASilentPeerEndsAtTheDeadline) {
    std::atomic<bool> release{false};
    ScriptedTCPPeer peer([&](int) {
        while (!release) {
            std::this_thread::sleep_for(10ms);
        }
    });
    auto t = WireTransport::open(QStringLiteral("127.0.0.1"), peer.port(), 2s);
    // The deadline is a point in time and not a length of time for each call, so it is set after
    // the open, right before the read it is to end.
    t->setDeadline(WireTransport::Clock::now() + 200ms);
    const auto started = std::chrono::steady_clock::now();
    try {
        t->read(4);
        ADD_FAILURE() << "the read returned";
    } catch (const PGError& e) {
        EXPECT_EQ(e.kind, Kind::timeout);
        EXPECT_EQ(e.message, "The server didn’t answer in time");
    }
    // A wide margin over the 200 ms, so a slow machine doesn't fail the test while a read that
    // ignores the deadline still does.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    release = true;
}

TEST(WireTransportWrite, AClosedPeerGivesAnErrorNotSIGPIPE) {
    ScriptedTCPPeer peer([](int fd) {
        linger hard{1, 0}; // a reset, so the writer's next sends fail at once
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    });
    // 65536 bytes a time, so the loop below offers far more than the socket buffers would hold if
    // the peer were merely slow.
    const QByteArray block(1 << 16, 'x');
    try {
        // The reset may already reach the open itself; either way it is an error, not a
        // signal that kills the process.
        auto t = WireTransport::open(QStringLiteral("127.0.0.1"), peer.port(), 2s);
        // Waits for the script to end, so the writes start after the linger option has been set.
        peer.join();
        for (int i = 0; i < 1000; ++i) {
            t->write(block);
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "writes to a closed peer kept succeeding";
    } catch (const PGError& e) {
        // The reset came during the open. That is an allowed outcome, and there is no transport
        // left to write to.
        if (e.kind == Kind::connectionFailed) {
            return;
        }
        EXPECT_EQ(e.kind, Kind::connectionLost);
        EXPECT_TRUE(e.message.startsWith("The connection to the server was lost: "))
            << e.message.toStdString();
    }
}

TEST(WireTransportClose, CloseIsIdempotentAndLaterUseSaysClosed) {
    // Reads until our side closes, so the peer doesn't end the connection first and the errors
    // below come from our own close.
    ScriptedTCPPeer peer([](int fd) { velto::test::readAll(fd); });
    auto t = WireTransport::open(QStringLiteral("127.0.0.1"), peer.port(), 2s);
    t->write("ping");
    t->close();
    t->close();
    EXPECT_FALSE(t->isOpen());
    EXPECT_EQ(t->descriptor(), -1);
    // Tries write, read and readUntil in turn. They must fail with the same kind and text,
    // whichever is called first after the close.
    for (int op = 0; op < 3; ++op) {
        SCOPED_TRACE(op);
        try {
            if (op == 0) {
                t->write("x");
            } else if (op == 1) {
                t->read(1);
            } else {
                t->readUntil('\n');
            }
            FAIL() << "worked after close";
        } catch (const PGError& e) {
            EXPECT_EQ(e.kind, Kind::connectionLost);
            EXPECT_EQ(e.message, "The connection is closed");
        }
    }
}

TEST(WireTLSMode, RawTextsRoundTrip) {
    using velto::WireTLSMode;
    namespace M = velto::WireTLSModes;
    const char* texts[] = {"disabled", "preferred", "required", "verifyCA", "verifyIdentity"};
    // Fatal, because the loop indexes `texts` by the size of `all`: a sixth mode without a text
    // here would read past the array. The order of the two lists must agree as well.
    ASSERT_EQ(M::all.size(), 5u);
    for (size_t i = 0; i < M::all.size(); ++i) {
        EXPECT_EQ(M::rawText(M::all[i]), texts[i]);
        EXPECT_EQ(M::fromRawText(texts[i]), M::all[i]);
    }
    // The match is exact: neither different case nor the hyphenated spelling known from
    // PostgreSQL's sslmode is accepted.
    EXPECT_FALSE(M::fromRawText("VerifyCA"));
    EXPECT_FALSE(M::fromRawText("verify-ca"));
    EXPECT_FALSE(M::fromRawText(""));
    EXPECT_TRUE(M::verifies(WireTLSMode::verifyCA));
    EXPECT_FALSE(M::verifies(WireTLSMode::required));
}

TEST(WireTLSNames, IPLiteralsAndALPN) {
    namespace E = velto::WireTransportErrors;
    struct Row {
        const char* name;
        bool literal;
    } rows[] = {{"127.0.0.1", true},    {"::1", true},
                {"fe80::1%eth0", true}, {"", true},
                {"10", true},           {"localhost", false},
                {"db1.example", false}, {"1.2.3.example", false}};
    // An address with a zone such as %eth0 still counts as a literal, and so does "10", a short
    // form of an IPv4 address. "1.2.3.example" begins like an address but is a name.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(E::isIPLiteral(QString::fromUtf8(row.name)), row.literal);
    }
    // In the ALPN wire form a length byte stands before each name: "tds/8.0" has 7 characters,
    // hence \x07. In the literals the letter after the escape must not be a hex digit, or the
    // compiler would read it as part of the number.
    EXPECT_EQ(E::alpnWireList({"tds/8.0"}), QByteArray("\x07tds/8.0"));
    EXPECT_EQ(E::alpnWireList({"h2", "http/1.1"}), QByteArray("\x02h2\x08http/1.1"));
    // 256 is the first length that doesn't fit into the single length byte, so the name is refused
    // instead of being sent with a wrong length.
    EXPECT_THROW(E::alpnWireList({QString(256, QLatin1Char('a'))}), PGError);
}
