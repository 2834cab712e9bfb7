// Sign-in and statement exchanges against a scripted MySQL server (ScriptedMySQLServer.h):
// caching_sha2_password fast and full sign-in with RSA, sha256_password, method
// switches, TLS upgrades, LOCAL INFILE, 16 MiB packets and silent or foreign servers.

#include "MySQLClient/MySQLHandshake.h"
#include "MySQLClient/MySQLSession.h"
#include "MySQLTestSupport.h"
#include "ScriptedMySQLServer.h"

#include <QElapsedTimer>

#include <atomic>
#include <functional>

using namespace velto;
using namespace velto::test;
namespace H = velto::MySQLHandshake;

namespace {

using Kind = PGError::Kind;

TestCertificates& certs() {
    static TestCertificates c;
    return c;
}

// Runs `script` as the server for one client; `failure` holds what went wrong there.
struct Peer {
    // Written on the peer's thread, so read it after join(). The script's lambda holds `this`: a
    // Peer must stay where it was built while the script runs.
    std::string failure;
    std::unique_ptr<ScriptedTCPPeer> tcp;
    explicit Peer(std::function<void(ServerIO&)> script) {
        tcp = std::make_unique<ScriptedTCPPeer>([this, script](int fd) {
            ServerIO io(fd);
            try {
                script(io);
            } catch (const std::exception& e) {
                failure = e.what();
            }
        });
    }
    int port() const { return tcp->port(); }
    void join() { tcp->join(); }
};

// Tests compute the expected scrambles from this password, so change both together. The CA file is
// set even with TLS off, so a test picks a verifying mode by changing `tls` alone.
MySQLConfig configFor(int port, WireTLSMode tls = WireTLSMode::disabled) {
    MySQLConfig c;
    c.host = QStringLiteral("localhost");
    c.address = QStringLiteral("127.0.0.1");
    c.port = port;
    c.user = QStringLiteral("bob");
    c.password = QStringLiteral("s3cret");
    c.tls = tls;
    c.caFile = certs().caFile();
    c.connectTimeout = 5s;
    return c;
}

// Returns the error, or nothing on success, so EXPECT_FALSE(signIn(...)) means that the sign-in
// worked. It blocks until connect() ends, so the peer must be running already. Either way the
// session's own state is checked against the outcome.
std::optional<PGError> signIn(const MySQLConfig& config) {
    MySQLSession session;
    try {
        session.connect(config);
    } catch (const PGError& e) {
        EXPECT_FALSE(session.isConnected());
        return e;
    }
    EXPECT_TRUE(session.isConnected());
    session.close();
    return std::nullopt;
}

// TLS upgrade on the server side, when the client asked for it.
void acceptTLSIfAsked(ServerIO& io, QByteArray& first) {
    // A TLS request is the response cut off before the user name: 4 bytes of capabilities, 4 of
    // packet size, 1 of character set and 23 of filler make 32. The second byte holds capability
    // bits 8 to 15, hence the shift. After the upgrade the client sends its full response, which
    // replaces `first`; without a request `first` stays as read.
    if (first.size() == 32 && (uint32_t(uint8_t(first[1])) << 8 & H::Capability::ssl)) {
        io.startTLS(certs().serverCert(), certs().serverKey());
        first = io.readPacket();
    }
}

} // namespace

class MySQLSignIn : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(certs().ok()); }
};

TEST_F(MySQLSignIn, CachingSha2FastPath) {
    HandshakeResponse seen;
    Peer peer([&](ServerIO& io) {
        io.writePacket(greeting("caching_sha2_password"));
        seen = parseResponse(io.readPacket());
        // 1 then 3 tells the client that its scramble was accepted from the server's cache; the OK
        // must still follow. 1 then 4, used in the tests below, asks for the full sign-in.
        io.writePacket(QByteArray("\x01\x03", 2));
        io.writePacket(okPacket());
    });
    EXPECT_FALSE(signIn(configFor(peer.port())));
    peer.join();
    EXPECT_EQ(peer.failure, "");
    EXPECT_EQ(seen.user, "bob");
    EXPECT_EQ(seen.method, "caching_sha2_password");
    EXPECT_EQ(seen.auth, H::sha2PasswordScramble("s3cret", scramble20()));
    EXPECT_EQ(seen.capabilities, H::clientCapabilities(false) & serverCapabilities);
}

TEST_F(MySQLSignIn, CachingSha2FullSignInOverPlainTCPNeedsTheOptIn) {
    // Without TLS nobody vouches for the server's key; asking for it is refused.
    QByteArray afterFull = "unset";
    Peer refused([&](ServerIO& io) {
        io.writePacket(greeting("caching_sha2_password"));
        io.readPacket();
        io.writePacket(QByteArray("\x01\x04", 2));
        // Three outcomes stay apart: `unset` if the script didn't get here, empty if the client
        // kept silent, `sent more` if it went on to ask for the key.
        afterFull = io.quiet() ? QByteArray() : QByteArray("sent more");
    });
    const auto e = signIn(configFor(refused.port()));
    // Joining comes before the asserts: a failed ASSERT returns from the test, and `afterFull`
    // belongs to the peer's thread until then.
    refused.join();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, Kind::connectionFailed);
    EXPECT_TRUE(e->message.contains("Turn on TLS")) << e->message.toStdString();
    EXPECT_EQ(afterFull, QByteArray());

    RSAKey key;
    QByteArray keyRequest, decrypted;
    Peer allowed([&](ServerIO& io) {
        io.writePacket(greeting("caching_sha2_password"));
        io.readPacket();
        io.writePacket(QByteArray("\x01\x04", 2));
        keyRequest = io.readPacket();
        io.writePacket("\x01" + key.pem);
        const QByteArray block = io.readPacket();
        EXPECT_EQ(block.size(), 256);
        // XOR with the same scramble undoes itself. The last byte, the masked NUL, is cut off
        // first, and left(6) below compares just the password's six characters.
        decrypted = H::xorWithScramble(key.decrypt(block).chopped(1), scramble20());
        io.writePacket(okPacket());
    });
    MySQLConfig config = configFor(allowed.port());
    config.allowPublicKeyRetrieval = true;
    EXPECT_FALSE(signIn(config));
    allowed.join();
    EXPECT_EQ(allowed.failure, "");
    EXPECT_EQ(keyRequest, QByteArray(1, '\x02'));
    // (p + NUL) XOR scramble, decrypted and unmasked again: the password and its NUL.
    EXPECT_EQ(decrypted.left(6), "s3cret");
}

TEST_F(MySQLSignIn, CachingSha2FullSignInOverTLSSendsThePassword) {
    QByteArray password;
    QList<uint8_t> ids;
    Peer peer([&](ServerIO& io) {
        io.writePacket(greeting("caching_sha2_password"));
        QByteArray first = io.readPacket();
        acceptTLSIfAsked(io, first);
        io.writePacket(QByteArray("\x01\x04", 2));
        password = io.readPacket();
        io.writePacket(okPacket());
        ids = io.ids;
    });
    const auto e = signIn(configFor(peer.port(), WireTLSMode::verifyIdentity));
    EXPECT_FALSE(e) << e->message.toStdString();
    peer.join();
    EXPECT_EQ(peer.failure, "");
    // The explicit length 7 keeps the NUL that ends the password. Inside TLS it travels with
    // neither scramble nor RSA.
    EXPECT_EQ(password, QByteArray("s3cret\0", 7));
    // TLS request with id 1, the response with id 2.
    EXPECT_EQ(ids.mid(0, 2), (QList<uint8_t>{1, 2}));
}

TEST_F(MySQLSignIn, Sha256PasswordAsksForTheKeyOnlyWhenAllowed) {
    RSAKey key;
    QByteArray first, decrypted;
    Peer peer([&](ServerIO& io) {
        io.writePacket(greeting("sha256_password"));
        first = parseResponse(io.readPacket()).auth;
        io.writePacket("\x01" + key.pem);
        decrypted = key.decrypt(io.readPacket());
        io.writePacket(okPacket());
    });
    MySQLConfig config = configFor(peer.port());
    config.allowPublicKeyRetrieval = true;
    EXPECT_FALSE(signIn(config));
    peer.join();
    EXPECT_EQ(peer.failure, "");
    // The first response already carries the key request in its auth field, the single byte 1,
    // where caching_sha2_password sends a packet holding 2 later on. So the script hands out the
    // key without reading a further question.
    EXPECT_EQ(first, QByteArray(1, '\x01'));
    EXPECT_EQ(H::xorWithScramble(decrypted.chopped(1), scramble20()).left(6), "s3cret");

    Peer plain([&](ServerIO& io) {
        io.writePacket(greeting("sha256_password"));
        // With neither TLS nor the opt-in the client stops right after the greeting. That is
        // earlier than with caching_sha2_password, whose first answer is a scramble and gives the
        // password away to nobody who reads it in passing.
        EXPECT_TRUE(io.quiet()) << "the client answered without a safe way to send the password";
    });
    const auto e = signIn(configFor(plain.port()));
    plain.join();
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->message.contains("Turn on TLS"));
}

TEST_F(MySQLSignIn, MethodSwitches) {
    struct Row {
        const char* name;
        QByteArray method;
        WireTLSMode tls;
        QByteArray sent; // what the client answers the switch with; empty: nothing
        QString message; // the start of the error; empty: signed in
    } rows[] = {
        {"clear password over plain TCP",
         "mysql_clear_password",
         WireTLSMode::disabled,
         {},
         "The server asks for the password in clear text."},
        // Unverified TLS could be anyone's: the password itself needs a verified server.
        {"clear password over unverified TLS",
         "mysql_clear_password",
         WireTLSMode::required,
         {},
         "The server asks for the password in clear text."},
        {"clear password over verified TLS",
         "mysql_clear_password",
         WireTLSMode::verifyCA,
         QByteArray("s3cret\0", 7),
         {}},
        {"native password",
         "mysql_native_password",
         WireTLSMode::disabled,
         H::nativePasswordScramble("s3cret", "ZYXWVUTSRQponmlkjihg"),
         {}},
        {"unknown method",
         "dialog",
         WireTLSMode::disabled,
         {},
         "The server asks for the “dialog” sign-in method, which Velto doesn’t support yet."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray sent = "unset";
        Peer peer([&](ServerIO& io) {
            io.writePacket(greeting("mysql_native_password"));
            QByteArray first = io.readPacket();
            acceptTLSIfAsked(io, first);
            // The switch packet is 0xFE, the method's name, NUL, a 20-byte scramble and a closing
            // NUL that isn't part of the scramble.
            io.writePacket("\xFE" + row.method + '\0' + "ZYXWVUTSRQponmlkjihg" + '\0');
            if (io.quiet()) {
                sent = QByteArray();
                return;
            }
            // quiet() took the first byte; the rest of the packet follows.
            sent = QByteArray("answered");
            io.writePacket(okPacket());
        });
        MySQLConfig config = configFor(peer.port(), row.tls);
        const auto e = signIn(config);
        peer.join();
        // An empty message marks the rows that sign in. In the others the client must fail and
        // also stay silent after the switch: an error raised once a clear password is out would
        // come too late.
        if (row.message.isEmpty()) {
            EXPECT_FALSE(e) << e->message.toStdString();
            EXPECT_EQ(sent, "answered") << peer.failure;
        } else {
            ASSERT_TRUE(e);
            EXPECT_EQ(e->kind, Kind::connectionFailed);
            EXPECT_TRUE(e->message.startsWith(row.message)) << e->message.toStdString();
            EXPECT_EQ(sent, QByteArray()) << "something was sent after the switch";
        }
    }
}

TEST_F(MySQLSignIn, ServersThatAreNotMySQL) {
    struct Row {
        const char* name;
        // Goes out as it stands, with no packet header added. The last row spells out its own:
        // length 0x17 = 23 covers 0xFF, the two-byte error code and 20 characters of text, and the
        // 4 header bytes make it 27. `HTTP` read as a header would claim 0x545448 bytes, over 5
        // million, far more than the peer sends.
        QByteArray first; // raw bytes the peer sends first
        QString message;
    } rows[] = {
        {"web server", "HTTP/1.1 400 Bad Request\r\n\r\n",
         "This doesn’t look like a MySQL or MariaDB server. Check the port."},
        {"empty greeting", QByteArray("\0\0\0\0", 4),
         "This doesn’t look like a MySQL or MariaDB server. Check the port."},
        {"refusal in the greeting", QByteArray("\x17\0\0\0\xFF\x69\x04Host is blocked here", 27),
         "Host is blocked here"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Peer peer([&](ServerIO& io) {
            io.send(row.first);
            io.quiet();
        });
        const auto e = signIn(configFor(peer.port()));
        peer.join();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind, Kind::connectionFailed);
        EXPECT_TRUE(e->message.startsWith(row.message)) << e->message.toStdString();
    }
}

TEST_F(MySQLSignIn, ASilentServerEndsTheOpenAtTheConnectTimeOut) {
    std::atomic<bool> release{false};
    Peer peer([&](ServerIO&) {
        // The peer takes the connection but sends no greeting. It leaves this loop once `release`
        // is set, so that must happen before join(), or the test hangs.
        while (!release) {
            std::this_thread::sleep_for(10ms);
        }
    });
    MySQLConfig config = configFor(peer.port());
    config.connectTimeout = 300ms;
    QElapsedTimer timer;
    timer.start();
    const auto e = signIn(config);
    release = true;
    peer.join();
    ASSERT_TRUE(e);
    // Compares the whole error: 300 ms has to appear as 0.3, not rounded to whole seconds.
    EXPECT_EQ(*e,
              PGError(Kind::connectionFailed,
                      QStringLiteral("The server didn’t finish the sign-in within 0.3 seconds.")));
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST_F(MySQLSignIn, RequiredTLSAgainstAServerWithout) {
    Peer peer([&](ServerIO& io) {
        io.writePacket(greeting("mysql_native_password", serverCapabilities & ~H::Capability::ssl));
        io.quiet();
    });
    const auto e = signIn(configFor(peer.port(), WireTLSMode::required));
    peer.join();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, "The server doesn’t support TLS, which this connection requires.");
}

namespace {

// Signs the client in with mysql_native_password, then serves `statement`.
void signedIn(ServerIO& io) {
    // MariaDB puts 5.5.5- before its real version. The client's response is read but not checked,
    // so any user and password get in. A script has to call this before it reads a statement.
    io.writePacket(greeting("mysql_native_password", serverCapabilities, "5.5.5-10.11.6-MariaDB"));
    io.readPacket();
    io.writePacket(okPacket());
}

QByteArray columnDefinition(const char* name, uint8_t type, uint16_t charset) {
    QByteArray def;
    for (const char* s : {"def", "", "", "", name, ""}) {
        MySQLWire::appendLenencString(def, QString::fromLatin1(s));
    }
    // 0x0C is the length of the fixed part that follows: charset 2, column length 4, type 1, flags
    // 2, decimals 1 and filler 2 make 12 bytes. Adding a field means changing this byte too.
    def.append(char(0x0C));
    MySQLWire::appendInt(def, charset, 2);
    MySQLWire::appendInt(def, 0xFFFFFFFF, 4);
    def.append(char(type));
    MySQLWire::appendInt(def, 0, 2);
    def.append('\0').append(QByteArray(2, '\0'));
    return def;
}

} // namespace

class MySQLScriptedStatements : public MariaDBTest {
protected:
    void SetUp() override {} // no real server needed
};

TEST_F(MySQLScriptedStatements, LocalInfileRequestIsAnsweredWithNoFile) {
    QByteArray answer = "unset";
    Peer peer([&](ServerIO& io) {
        signedIn(io);
        io.readPacket(); // the LOAD DATA
        io.writePacket("\xFB/etc/passwd");
        // File data ends with an empty packet. Sent first, it means no content, and it still gives
        // the server the end it waits for, so the exchange can finish.
        answer = io.readPacket();
        io.writePacket(okPacket(2, 0));
        io.quiet(2000);
    });
    auto c = openWith(configFor(peer.port()));
    const Collected r =
        collect(c->queryStream("LOAD DATA LOCAL INFILE '/etc/passwd' INTO TABLE t", {}, 500));
    waitVoid(c->close());
    peer.join();
    EXPECT_EQ(peer.failure, "");
    EXPECT_EQ(answer, QByteArray());
    // The server reports OK, yet the statement must fail: otherwise a load of nothing would look
    // like success.
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message, "The server asked for the local file “/etc/passwd”: LOAD DATA "
                                "LOCAL isn’t supported, and no file was sent.");
}

TEST_F(MySQLScriptedStatements, OfferedDataGoesOnlyToItsStatementAndName) {
    // Only the import's own statement gets its data, for the name it gave; a server that asks
    // for another file, or asks again, gets none, and the statement fails.
    struct Row {
        const char* name;
        QByteArray asked; ///< what the server names
        bool sameText;    ///< the offer's own statement runs
        QByteArray received;
        bool fails;
    };
    const Row rows[] = {
        {"its name", "velto-import-1", true, "1\tone\n2\ttwo\n", false},
        {"another name", "/home/me/.ssh/id_ed25519", true, "", true},
        {"another statement", "velto-import-1", false, "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray received;
        Peer peer([&](ServerIO& io) {
            signedIn(io);
            io.readPacket(); // the statement
            io.writePacket("\xFB" + row.asked);
            // Reads data packets until the empty one that ends them. For a refused request that
            // one comes first, and `received` stays empty.
            for (QByteArray data = io.readPacket(); !data.isEmpty(); data = io.readPacket()) {
                received += data;
            }
            io.writePacket(okPacket(2, 0));
            io.quiet(2000);
        });
        auto c = openWith(configFor(peer.port()));
        // The empty middle block must not reach the wire as a packet, since the server would take
        // it for the end and miss the second line. The fourth call finds the list empty and
        // returns no value, which is the real end. The pointer is shared so that the calls draw
        // from one list.
        auto blocks = std::make_shared<QList<QByteArray>>(
            QList<QByteArray>{"1\tone\n", QByteArray(), "2\ttwo\n"});
        const QString offered = "LOAD DATA LOCAL INFILE 'velto-import-1' INTO TABLE t";
        waitVoid(c->offerLocalData(offered, "velto-import-1", [blocks] {
            return QtFuture::makeReadyFuture(blocks->isEmpty()
                                                 ? std::optional<QByteArray>()
                                                 : std::optional<QByteArray>(blocks->takeFirst()));
        }));
        // Added text, even a trailing SQL comment, makes it another statement: the offer is tied
        // to the exact text.
        const Collected r =
            collect(c->queryStream(row.sameText ? offered : offered + " -- another", {}, 500));
        waitVoid(c->close());
        peer.join();
        EXPECT_EQ(peer.failure, "");
        EXPECT_EQ(received, row.received);
        EXPECT_EQ(bool(r.error), row.fails);
        if (!row.fails) {
            EXPECT_EQ(r.tags(), QStringList{"LOAD"});
        }
    }
}

TEST_F(MySQLScriptedStatements, AServerThatStopsTakingTheOfferedDataIsStoppable) {
    // The data of an import was written with a send that waited for the server: one that
    // stopped reading held the connection's thread there, out of reach of Stop.
    std::atomic<bool> release{false};
    Peer peer([&](ServerIO& io) {
        signedIn(io);
        io.readPacket(); // the statement
        io.writePacket("\xFBvelto-import-1");
        while (!release) {
            std::this_thread::sleep_for(10ms);
        }
    });
    auto c = openWith(configFor(peer.port()));
    const QString offered = "LOAD DATA LOCAL INFILE 'velto-import-1' INTO TABLE t";
    waitVoid(c->offerLocalData(offered, "velto-import-1", [] {
        // A source without end, 1 MiB (1 << 20) a call. As the peer doesn't read, the socket
        // buffers fill up and the send can't go on.
        return QtFuture::makeReadyFuture(std::optional<QByteArray>(QByteArray(1 << 20, 'x')));
    }));
    QElapsedTimer timer;
    timer.start();
    // The stream is a parameter, so it lives in the coroutine's frame; a capture would live in the
    // lambda object instead. The timer holds a reference to it, so the loop below has to be still
    // running when the timer fires.
    auto stopLater = [](QueryStream s) -> QCoro::Task<void> {
        QTimer::singleShot(300ms, [&s] { s.stop(); });
        try {
            while (co_await s.next()) {
            }
        } catch (const PGError&) {
        }
    };
    runTask(stopLater(c->queryStream(offered, {}, 500)), 30s);
    // This statement has to wait for the stopped one, so getting an outcome shows that the
    // connection's thread came free. The connection itself doesn't survive the Stop, hence
    // connectionLost.
    const PGError after = failure(c, "SELECT 1");
    EXPECT_EQ(after.kind, Kind::connectionLost);
    EXPECT_LT(timer.elapsed(), 15000);
    // Released after the checks, so the peer is still not reading while Stop has to work.
    release = true;
    peer.join();
}

TEST_F(MySQLScriptedStatements, SixteenMebibytePacketsBothWays) {
    const qsizetype full = MySQLWire::maxPacketLength;
    QByteArray received;
    // The length prefix of a value this long takes 9 bytes (0xFE and 8 more), so the row is full +
    // 109 bytes: one full packet and one of 109. It also starts with 0xFE, the byte that ends a
    // result set, so the client must tell the two apart by length.
    const QByteArray big(full + 100, 'v'); // a value that needs a second packet
    Peer peer([&](ServerIO& io) {
        signedIn(io);
        received = io.readPacket();
        io.sequence = 1;
        QByteArray count;
        MySQLWire::appendLenencInt(count, 1);
        io.writePacket(count);
        io.writePacket(columnDefinition("v", 252, 45));
        QByteArray row;
        MySQLWire::appendLenencBytes(row, big);
        io.writePacket(row);
        io.writePacket(okPacket(2).replace(0, 1, QByteArray(1, char(0xFE))));
        io.quiet(2000);
    });
    auto c = openWith(configFor(peer.port()));
    // The statement itself is over 16 MiB: the client cuts it into packets.
    const QString text = "SELECT '" + QString(full, QLatin1Char('q')) + "'";
    const Collected r = collect(c->queryStream(text, {}, 500), 60s);
    waitVoid(c->close());
    peer.join();
    EXPECT_EQ(peer.failure, "");
    // The command byte, 8 characters before the run of q and one after it make full + 10 bytes: a
    // full packet and one of 10. The text is ASCII, so its UTF-16 length equals its UTF-8 length.
    EXPECT_EQ(received.size(), 1 + text.size());
    EXPECT_EQ(received.mid(1), text.toUtf8());
    ASSERT_FALSE(r.error) << r.error->message.toStdString();
    EXPECT_EQ(r.tags(), QStringList{"SELECT 1"});
    // Event 0 holds the columns, event 1 the rows. The ASSERT above returns on an error, when
    // there may be no second event.
    const PGResultRef rows = r.events[1].asRows()->result;
    EXPECT_EQ(rows->length(0, 0), big.size());
}

TEST_F(MySQLScriptedStatements, AServerThatGoesSilentMidResultIsStoppable) {
    std::atomic<bool> release{false};
    QByteArray kill;
    Peer peer([&](ServerIO& io) {
        signedIn(io);
        io.readPacket();
        io.sequence = 1;
        QByteArray count;
        MySQLWire::appendLenencInt(count, 1);
        io.writePacket(count);
        // The script stops after the definition: the client knows the columns and then waits for a
        // row that doesn't come.
        io.writePacket(columnDefinition("v", 253, 45));
        while (!release) {
            std::this_thread::sleep_for(10ms);
        }
    });
    auto c = openWith(configFor(peer.port()));
    QElapsedTimer timer;
    timer.start();
    auto stream = c->queryStream("SELECT v FROM t", {}, 500);
    // The cancel connection can't sign in (the peer serves one client), so Stop ends the
    // waiting read by closing the connection.
    auto stopLater = [](QueryStream s) -> QCoro::Task<void> {
        // Waiting for the columns first puts the Stop in the middle of the result, not before the
        // server has answered.
        co_await s.next(); // columns
        QTimer::singleShot(100ms, [&s] { s.stop(); });
        try {
            while (co_await s.next()) {
            }
        } catch (const PGError&) {
        }
    };
    runTask(stopLater(std::move(stream)), 30s);
    // The run itself must end: the next statement gets its turn.
    const PGError after = failure(c, "SELECT 1");
    EXPECT_EQ(after.kind, Kind::connectionLost);
    EXPECT_LT(timer.elapsed(), 15000);
    release = true;
    peer.join();
}
