// TLS over the transport, against openssl s_server (a CA-signed certificate, a
// self-signed one, a TLS 1.1-only server) and an in-process OpenSSL server that records
// the server name indication it received.

#include "transport/WireTransport.h"
#include "transport/tests/TLSPeers.h"

#include <gtest/gtest.h>

#include <chrono>

#include <sys/socket.h>

using namespace std::chrono_literals;
using velto::PGError;
using velto::WireTLSMode;
using velto::WireTransport;
using velto::test::ScriptedTCPPeer;
using velto::test::SNIRecordingServer;
using velto::test::SServer;
using velto::test::TestCertificates;

namespace {

using Kind = PGError::Kind;

// Starts TLS over real loopback connections. One set of certificates is made before the first test
// and shared by the suite through a static pointer, while the tests start their own servers and
// open their own transports, so no connection carries over from one test to the next.
class WireTLS : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certs = new TestCertificates(); }
    static void TearDownTestSuite() {
        delete certs;
        certs = nullptr;
    }
    // A fatal failure here makes gtest skip the test body, so no server is started with
    // certificate files that don't exist.
    void SetUp() override { ASSERT_TRUE(certs->ok()) << "openssl could not make certificates"; }

    // With -rev, s_server sends each line back reversed: "hello\n" returns as "olleh\n". The
    // reversal shows that the server decrypted the text and worked on it.
    static QStringList goodServer() {
        return {"-cert", certs->serverCert(), "-key", certs->serverKey(), "-rev"};
    }
    WireTransport::TLSOptions options(WireTLSMode mode, const QString& name) const {
        WireTransport::TLSOptions o;
        o.mode = mode;
        o.serverName = name;
        o.caFile = certs->caFile();
        return o;
    }
    // Returns the error startTLS threw, or nullopt when the handshake worked. The open stands
    // outside the try, so a failed connect leaves as an exception and can't be taken for a TLS
    // failure.
    static std::optional<PGError> startError(int port, const WireTransport::TLSOptions& o) {
        auto t = WireTransport::open(QStringLiteral("127.0.0.1"), port, 5s);
        try {
            t->startTLS(o);
        } catch (const PGError& e) {
            return e;
        }
        return std::nullopt;
    }

    static TestCertificates* certs;
};

TestCertificates* WireTLS::certs = nullptr;

} // namespace

TEST_F(WireTLS, VerifiedSessionCarriesData) {
    struct Row {
        const char* name;
        WireTLSMode mode;
        QString serverName;
    } rows[] = {
        {"required", WireTLSMode::required, "localhost"},
        {"verifyCA", WireTLSMode::verifyCA, "whatever.example"},
        {"verifyIdentity by DNS name", WireTLSMode::verifyIdentity, "localhost"},
        {"verifyIdentity by IPv4 address", WireTLSMode::verifyIdentity, "127.0.0.1"},
    };
    // verifyCA accepts the server under the name whatever.example, since that mode checks who
    // signed the certificate and not the name. The two verifyIdentity rows match the certificate's
    // entries, DNS:localhost and IP:127.0.0.1.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new server for each row, since an SServer serves one client.
        SServer server(goodServer());
        auto t = WireTransport::open(QStringLiteral("127.0.0.1"), server.port(), 5s);
        t->startTLS(options(row.mode, row.serverName));
        ASSERT_TRUE(t->isTLS());
        const auto info = t->tlsInfo();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->protocol, "TLSv1.3");
        EXPECT_FALSE(info->cipher.isEmpty());
        t->write("hello\n");
        EXPECT_EQ(t->readUntil('\n'), "olleh\n");
        t->close();
        EXPECT_FALSE(t->isTLS());
    }
}

TEST_F(WireTLS, FailuresCarryTheirMessages) {
    struct Row {
        const char* name;
        QStringList server;
        WireTLSMode mode;
        QString serverName;
        QString message; // the start of the message
    } rows[] = {
        {"certificate nobody vouches for",
         {"-cert", certs->rogueCert(), "-key", certs->rogueKey()},
         WireTLSMode::verifyCA,
         "localhost",
         "The server’s certificate couldn’t be verified: self-signed certificate"},
        {"wrong DNS name", goodServer(), WireTLSMode::verifyIdentity, "db.example",
         "The server’s certificate couldn’t be verified: hostname mismatch"},
        {"wrong IP address", goodServer(), WireTLSMode::verifyIdentity, "127.0.0.2",
         "The server’s certificate couldn’t be verified: IP address mismatch"},
        {"server speaks TLS 1.1 only",
         {"-cert", certs->serverCert(), "-key", certs->serverKey(), "-tls1_1", "-cipher",
          "DEFAULT@SECLEVEL=0"},
         WireTLSMode::required,
         "localhost",
         "The TLS handshake failed"},
    };
    // The two wrong-name rows use the good server, so the signature checks out and the name alone
    // fails. The TLS 1.1 row lowers the server to SECLEVEL=0 because current OpenSSL releases
    // don't speak that version at a higher security level.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SServer server(row.server);
        const auto e = startError(server.port(), options(row.mode, row.serverName));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind, Kind::connectionFailed);
        EXPECT_TRUE(e->message.startsWith(row.message)) << e->message.toStdString();
    }
}

TEST_F(WireTLS, SetUpFailuresComeBeforeAnyHandshakeByte) {
    struct Row {
        const char* name;
        WireTransport::TLSOptions options;
        QString message;
    };
    WireTransport::TLSOptions noCA;
    noCA.mode = WireTLSMode::verifyCA;
    noCA.serverName = "localhost";
    WireTransport::TLSOptions certWithoutKey;
    certWithoutKey.mode = WireTLSMode::required;
    certWithoutKey.certificateFile = certs->serverCert();
    // The copy has no key either, yet its expected message is about the certificate: the
    // certificate has to be loaded before the missing key is noticed.
    WireTransport::TLSOptions missingCert = certWithoutKey;
    missingCert.certificateFile = certs->dir() + "/absent.crt";
    const Row rows[] = {
        {"verify without a CA file", noCA,
         "Couldn’t load the CA certificates to verify the server with"},
        {"certificate without a key", certWithoutKey, "Couldn’t load the client certificate’s key"},
        {"unreadable certificate", missingCert, "Couldn’t load the client certificate: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts as something other than empty, so the last check passes only if the script ran
        // and read nothing.
        QByteArray received = "unset";
        ScriptedTCPPeer peer([&](int fd) { received = velto::test::readAll(fd); });
        {
            // The inner block destroys the transport before peer.join(). The script reads until
            // the connection closes, so joining with the connection still open would wait on a
            // peer that is waiting for us.
            auto t = WireTransport::open(QStringLiteral("127.0.0.1"), peer.port(), 5s);
            try {
                t->startTLS(row.options);
                ADD_FAILURE() << "TLS started";
            } catch (const PGError& e) {
                EXPECT_EQ(e.kind, Kind::connectionFailed);
                // An expected message that ends in ": " is a prefix, followed by a reason the test
                // doesn't fix. The others must match whole.
                if (row.message.endsWith(": ")) {
                    EXPECT_TRUE(e.message.startsWith(row.message)) << e.message.toStdString();
                } else {
                    EXPECT_EQ(e.message, row.message);
                }
            }
        }
        // The script thread writes `received`; the join orders that write before the comparison
        // below.
        peer.join();
        EXPECT_EQ(received, QByteArray()) << "bytes reached the server";
    }
}

TEST_F(WireTLS, OnlyDNSNamesAreIndicated) {
    struct Row {
        const char* name;
        QString serverName;
        WireTLSMode mode;
        std::optional<std::string> indicated;
    } rows[] = {
        {"DNS name, not verifying", "localhost", WireTLSMode::required, "localhost"},
        {"DNS name, verifying", "localhost", WireTLSMode::verifyIdentity, "localhost"},
        {"IPv4 literal", "127.0.0.1", WireTLSMode::verifyIdentity, std::nullopt},
        {"IPv6 literal", "::1", WireTLSMode::preferred, std::nullopt},
    };
    // The IPv6 row uses preferred because the certificate has no entry for ::1 that verifyIdentity
    // could match.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SNIRecordingServer server(certs->serverCert(), certs->serverKey());
        auto t = WireTransport::open(QStringLiteral("127.0.0.1"), server.port(), 5s);
        t->startTLS(options(row.mode, row.serverName));
        // In TLS 1.3 the client finishes its handshake before the server does. Receiving the
        // greeting shows that the server's side is done too.
        EXPECT_EQ(t->readUntil('\n'), "hello\n");
        // Two optionals are compared, so an empty name sent by mistake would not pass for nullopt.
        EXPECT_EQ(server.indicatedName(), row.indicated);
    }
}

TEST_F(WireTLS, HandshakeCarriedByTheCallerThenSocketDirect) {
    SServer server(goodServer());
    auto t = WireTransport::open(QStringLiteral("127.0.0.1"), server.port(), 5s);
    // The callbacks run while startTLSThrough is still at work on the same transport. They use its
    // plain write and read to carry the handshake bytes.
    WireTransport* raw = t.get();
    int sends = 0;
    // Here the "packets" are the bare TLS records: one record per receive.
    t->startTLSThrough(
        options(WireTLSMode::verifyIdentity, "localhost"),
        [&](const QByteArray& bytes) {
            ++sends;
            raw->write(bytes);
        },
        [&] {
            // A TLS record starts with five bytes, the last two being the length, high byte first:
            // 0x01 0x2C gives 256 + 44 = 300 more bytes to read. Without the uchar casts, a byte
            // of 0x80 or more could turn negative where char is signed.
            QByteArray header = raw->read(5);
            const int length = (uchar(header[3]) << 8) | uchar(header[4]);
            return header + raw->read(length);
        });
    // A full TLS 1.2 handshake takes at least two client flights: the ClientHello, then the key
    // exchange with Finished.
    EXPECT_GE(sends, 2);
    ASSERT_TRUE(t->tlsInfo());
    // The same server settings gave TLSv1.3 in VerifiedSessionCarriesData, so the lower version
    // comes from the startTLSThrough path and not from the server.
    EXPECT_EQ(t->tlsInfo()->protocol, "TLSv1.2");
    t->write("abc\n");
    EXPECT_EQ(t->readUntil('\n'), "cba\n");
}

TEST_F(WireTLS, ASilentServerEndsTheHandshakeAtTheDeadline) {
    // Keeps the script, and with it the accepted socket, alive. If the script returned early, the
    // socket would close and the handshake would end for that reason instead of the deadline.
    std::atomic<bool> release{false};
    ScriptedTCPPeer peer([&](int) {
        while (!release) {
            std::this_thread::sleep_for(10ms);
        }
    });
    auto t = WireTransport::open(QStringLiteral("127.0.0.1"), peer.port(), 5s);
    t->setDeadline(WireTransport::Clock::now() + 300ms);
    const auto started = std::chrono::steady_clock::now();
    const auto e = [&]() -> std::optional<PGError> {
        try {
            t->startTLS(options(WireTLSMode::required, "localhost"));
        } catch (const PGError& error) {
            return error;
        }
        return std::nullopt;
    }();
    // Set before the assertions: a failed ASSERT leaves the test at once, and the script would
    // then loop for ever.
    release = true;
    ASSERT_TRUE(e);
    // A deadline that passes during the handshake is reported as connectionFailed, whereas a plain
    // read past its deadline gives Kind::timeout.
    EXPECT_EQ(e->kind, Kind::connectionFailed);
    EXPECT_TRUE(e->message.startsWith("The TLS handshake failed")) << e->message.toStdString();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(WireTLS, WritesToAPeerThatLeftGiveAnErrorNotSIGPIPE) {
    // OpenSSL's own socket BIO writes with write(2): a closed peer would end the program.
    SNIRecordingServer server(certs->serverCert(), certs->serverKey());
    auto t = WireTransport::open(QStringLiteral("127.0.0.1"), server.port(), 5s);
    t->startTLS(options(WireTLSMode::required, "localhost"));
    EXPECT_EQ(t->readUntil('\n'), "hello\n");
    server.indicatedName(); // the server has shut down and closed its socket
    // 16384 bytes, the most plaintext that one TLS record may hold.
    const QByteArray block(1 << 14, 'x');
    try {
        // The first writes may succeed, because the kernel accepts bytes before it learns that the
        // peer is gone. Repeating them with a pause gives the peer's reset time to arrive, and the
        // count keeps the test from running for ever.
        for (int i = 0; i < 1000; ++i) {
            t->write(block);
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "writes to a closed peer kept succeeding";
    } catch (const PGError& e) {
        EXPECT_EQ(e, PGError(Kind::connectionLost,
                             QStringLiteral("The connection to the server was lost (TLS)")));
    }
}
