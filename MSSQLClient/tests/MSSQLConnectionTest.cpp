// The SQL Server connection against the scripted TDS peer (tds_peer.py, written from
// [MS-TDS]; FreeTDS's tsql accepts it, see TDSPeerTest). SQL Server itself cannot run
// here.

#include "MSSQLClient/MSSQLConnection.h"

#include "TDSPeer.h"
#include "testsupport/StopRace.h"
#include "testsupport/Streams.h"
#include "testsupport/TestEnv.h"

#include <QCoroTimer>
#include <QJsonArray>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Drives a real MSSQLConnection against a scripted server and checks both sides: the results or
// errors the caller gets, and the logins, batches and attentions the peer recorded. A typical test
// builds a TDSPeer from a JSON scenario, connects with the peer's config, runs statements and then
// reads the peer's events by kind. The fixture turns coroutines into blocking calls with a time
// limit and turns expected failures into returned PGError values. Connections opened through it
// are remembered and closed after the test body, when the body's own peer object is already gone.
// The plain MSSQLConfig tests need neither peer nor fixture.
class MSSQLPeerTest : public ::testing::Test {
protected:
    // Filled by connect() after a successful sign-in, so a failed attempt leaves nothing here. A
    // connection made without that helper would not be closed by TearDown.
    std::vector<std::shared_ptr<MSSQLConnection>> opened;

    void TearDown() override {
        for (auto& c : opened) {
            waitVoid(c->close());
            // The vector holds one reference, so a count above 1 means something else, such as a
            // task still finishing, owns the connection. The wait gives up quietly after 1000
            // rounds of 5 ms, about 5 s. The loop variable must stay a reference: a copy would add
            // an owner and the count could never fall to 1.
            for (int i = 0; i < 1000 && c.use_count() > 1; ++i) {
                spinFor(5ms);
            }
        }
        opened.clear();
    }

    // A failed sign-in throws out of wait() before the push, so the error reaches the test or
    // connectError(). The 20 s limit belongs to the test and is longer than the connect timeouts
    // that tests set themselves, which lets the connection's own limit fire first.
    std::shared_ptr<MSSQLConnection> connect(const MSSQLConfig& config) {
        auto c = wait(MSSQLConnection::connect(config, QStringLiteral("test")), 20s, "connect");
        opened.push_back(c);
        return c;
    }

    // Expects the sign-in to fail and returns the error. If it succeeds, the test is marked failed
    // but goes on with a default PGError, so the caller's checks still run. An exception of
    // another type is not caught here.
    PGError connectError(const MSSQLConfig& config) {
        try {
            connect(config);
        } catch (const PGError& error) {
            return error;
        }
        ADD_FAILURE() << "connected";
        return PGError();
    }

    // Runs a whole script and collects one result per statement result set. The 20 s limit covers
    // the script with its GO batches and repeats, not each batch.
    static QList<PGStatementResult> queryAll(const std::shared_ptr<MSSQLConnection>& c,
                                             const QString& sql) {
        return wait(c->queryAll(sql), 20s, "queryAll");
    }

    // The counterpart of connectError() for statements: a script that succeeds marks the test
    // failed, names the SQL, and hands back a default PGError.
    static PGError queryError(const std::shared_ptr<MSSQLConnection>& c, const QString& sql) {
        try {
            queryAll(c, sql);
        } catch (const PGError& error) {
            return error;
        }
        ADD_FAILURE() << "no error for " << sql.toStdString();
        return PGError();
    }
};

// Builds the JSON object the peer is started with. A key given twice keeps its last value, because
// insert() replaces.
QJsonObject scenario(std::initializer_list<std::pair<QString, QJsonValue>> fields) {
    QJsonObject out;
    for (const auto& [key, value] : fields) {
        out.insert(key, value);
    }
    return out;
}

// Reads a stream to its end and cancels from inside the read loop at the first rows event. The
// stream and the connection are taken by value, so they live in the coroutine's frame across each
// suspension. Events received before a PGError stay in the result next to the error, which lets
// tests check both.
QCoro::Task<Collected>
cancelAfterFirstRows(QueryStream stream, std::shared_ptr<MSSQLConnection> connection, bool twice) {
    Collected out;
    bool cancelled = false;
    try {
        while (auto event = co_await stream.next()) {
            if (event->asRows() && !cancelled) {
                // Set before the first suspension, so rows that arrive after the stop do not start
                // another one.
                cancelled = true;
                auto first = connection->cancel();
                co_await first;
                if (twice) {
                    // A repeated stop for the same run, issued after the first has returned and
                    // before the stream is read again. It must not put a second attention on the
                    // wire.
                    auto second = connection->cancel();
                    co_await second;
                }
            }
            out.events.push_back(std::move(*event));
        }
    } catch (const PGError& error) {
        out.error = error;
    }
    co_return out;
}

} // namespace

TEST_F(MSSQLPeerTest, SignsInAndReadsTwoResultSets) {
    TDSPeer peer(scenario({{"encryption", 2}}));
    auto c = connect(peer.config());
    const auto info = wait(c->sessionInfo());
    ASSERT_TRUE(info);
    // The number form fits the major version times 10000, 16 giving 160000, while the build number
    // 4135 appears in the text form.
    EXPECT_EQ(info->serverVersion, 160000);
    EXPECT_EQ(info->serverVersionString, QStringLiteral("SQL Server 2022 16.0.4135"));
    EXPECT_EQ(info->backendPID, 57);
    EXPECT_EQ(info->database, QStringLiteral("master"));
    EXPECT_EQ(info->port, QString::number(peer.port()));
    // This peer answers that it has no encryption, so the session reports no protocol at all, not
    // an empty name.
    EXPECT_FALSE(info->tlsProtocol);
    const MSSQLSessionFacts facts = wait(c->sessionFacts());
    EXPECT_EQ(facts.engineEdition, 3);
    EXPECT_EQ(facts.edition, QStringLiteral("Developer Edition (64-bit)"));

    const QList<PGStatementResult> results = queryAll(c, QStringLiteral("SELECT two results"));
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].command->tag, QStringLiteral("SELECT 1"));
    EXPECT_EQ(results[0].columns[0].name, QStringLiteral("a"));
    // SQL Server types are reported under PostgreSQL type OIDs: 23 is int4, and 1043 in the second
    // result is varchar. Code that reads results can then treat both databases alike.
    EXPECT_EQ(results[0].columns[0].typeOID, 23u);
    EXPECT_EQ(results[0].chunks[0]->value(0, 0), QStringLiteral("1"));
    EXPECT_EQ(results[1].columns[0].typeOID, 1043u);
    EXPECT_EQ(results[1].chunks[0]->value(0, 0), QStringLiteral("x"));

    const auto logins = peer.events(QStringLiteral("login7"));
    ASSERT_EQ(logins.size(), 1);
    EXPECT_EQ(logins[0][QStringLiteral("password")].toString(), QStringLiteral("secret"));
    EXPECT_EQ(logins[0][QStringLiteral("client")].toString(), QStringLiteral("Velto"));
    // The TDS 7.4 version number as LOGIN7 carries it.
    EXPECT_EQ(logins[0][QStringLiteral("version")].toString(), QStringLiteral("74000004"));
    const auto batches = peer.events(QStringLiteral("batch"));
    // The connection sends a setup batch of its own during sign-in, before any text from the test.
    // That is why other tests compare batch counts with an earlier count, or index from the end of
    // the list, instead of expecting an exact total.
    ASSERT_GE(batches.size(), 1);
    EXPECT_TRUE(batches[0][QStringLiteral("text")].toString().startsWith(
        QStringLiteral("BEGIN TRY SET NO_BROWSETABLE ON")));
}

TEST_F(MSSQLPeerTest, EncryptionNegotiation) {
    const QString refused =
        QStringLiteral("The server doesn’t support encryption, which this connection requires.");
    // One case of client mode against server answer. In the server field, 0 encrypts the login
    // only, 1 encrypts everything, 2 has no TLS and 3 requires it.
    struct Row {
        const char* name;
        int server;
        WireTLSMode mode;
        bool verifyWithPeerCertificate;
        std::optional<QString> failure;
        // Kept apart from batchesInTLS because with server answer 0 the LOGIN7 goes out inside TLS
        // and the batches after it travel in plain text.
        bool loginInTLS;
        bool batchesInTLS;
    } rows[] = {
        {"preferred, server without TLS: plain",
         2,
         WireTLSMode::preferred,
         false,
         {},
         false,
         false},
        {"required, server without TLS: refused before LOGIN7", 2, WireTLSMode::required, false,
         refused, false, false},
        {"disabled, server encrypts the login only",
         0,
         WireTLSMode::disabled,
         false,
         {},
         true,
         false},
        {"required, server offers the login only: refused", 0, WireTLSMode::required, false,
         refused, false, false},
        {"disabled, server encrypts everything", 1, WireTLSMode::disabled, false, {}, true, true},
        {"required, server encrypts everything", 1, WireTLSMode::required, false, {}, true, true},
        {"preferred, server requires TLS", 3, WireTLSMode::preferred, false, {}, true, true},
        {"verifyIdentity with the peer's certificate",
         1,
         WireTLSMode::verifyIdentity,
         true,
         {},
         true,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new peer for each row, so the event lists hold one connection's traffic and the size
        // checks of 1 mean something.
        TDSPeer peer(scenario({{"encryption", row.server}}));
        MSSQLConfig config = peer.config();
        config.tls = row.mode;
        // The identity check needs a CA that vouches for the peer, so this row hands over the
        // peer's own certificate.
        if (row.verifyWithPeerCertificate) {
            config.caFile = peer.certificate();
        }
        // Asks the peer again at each call, so the result is what it has recorded by then and not
        // a snapshot from before the connection.
        const auto prelogin = [&peer] { return peer.events(QStringLiteral("prelogin")); };
        if (row.failure) {
            const PGError error = connectError(config);
            EXPECT_EQ(error.kind, PGError::Kind::connectionFailed);
            EXPECT_EQ(error.message, *row.failure);
            // The password never went out.
            EXPECT_TRUE(peer.events(QStringLiteral("login7")).isEmpty());
            continue;
        }
        auto c = connect(config);
        ASSERT_EQ(prelogin().size(), 1);
        // The client sends 0 for disabled and 1 for the other modes, so preferred and required
        // look the same on the wire. They part after the server's answer: with answer 2, preferred
        // goes on in plain text and required fails.
        EXPECT_EQ(prelogin()[0][QStringLiteral("encryption")].toInt(),
                  row.mode == WireTLSMode::disabled ? 0 : 1);
        const auto logins = peer.events(QStringLiteral("login7"));
        ASSERT_EQ(logins.size(), 1);
        EXPECT_EQ(logins[0][QStringLiteral("tls")].toBool(), row.loginInTLS);
        queryAll(c, QStringLiteral("SELECT 1"));
        const auto batches = peer.events(QStringLiteral("batch"));
        ASSERT_FALSE(batches.isEmpty());
        EXPECT_EQ(batches.last()[QStringLiteral("tls")].toBool(), row.batchesInTLS);
        const auto info = wait(c->sessionInfo());
        // The protocol is reported when the whole session is encrypted. In the login-only row it
        // stays unset, although LOGIN7 did go through TLS.
        EXPECT_EQ(info->tlsProtocol.has_value(), row.batchesInTLS);
        if (row.batchesInTLS) {
            EXPECT_EQ(info->tlsProtocol, QStringLiteral("TLSv1.2"));
        }
    }
}

// With strict encryption the TLS handshake comes before the prelogin, so the prelogin is itself
// recorded as inside TLS. Its encryption field is then 2, since there is nothing left to
// negotiate, and that value must not be read as a plain connection.
TEST_F(MSSQLPeerTest, StrictEncryptionSpeaksTLSFirst) {
    TDSPeer peer(scenario({{"strict", true}}));
    MSSQLConfig config = peer.config();
    config.strictEncryption = true;
    config.tls = WireTLSMode::required;
    auto c = connect(config);
    const auto strict = peer.events(QStringLiteral("strict"));
    ASSERT_EQ(strict.size(), 1);
    EXPECT_EQ(strict[0][QStringLiteral("alpn")].toString(), QStringLiteral("tds/8.0"));
    const auto prelogin = peer.events(QStringLiteral("prelogin"));
    ASSERT_EQ(prelogin.size(), 1);
    EXPECT_TRUE(prelogin[0][QStringLiteral("tls")].toBool());
    EXPECT_EQ(prelogin[0][QStringLiteral("encryption")].toInt(), 2);
    EXPECT_EQ(queryAll(c, QStringLiteral("SELECT 1")).size(), 1);

    // A peer that expects an ordinary prelogin first cannot answer the opening TLS handshake, so
    // the client has to explain what strict mode needs from the server.
    TDSPeer plain(scenario({{"encryption", 2}}));
    MSSQLConfig refused = plain.config();
    refused.strictEncryption = true;
    refused.tls = WireTLSMode::required;
    const PGError error = connectError(refused);
    EXPECT_EQ(error.kind, PGError::Kind::connectionFailed);
    // Compared up to the opening parenthesis only, because the wording that follows it is not part
    // of what this test fixes.
    EXPECT_TRUE(error.message.startsWith(QStringLiteral(
        "The server didn’t accept strict encryption (TDS 8.0). It needs SQL Server 2022 or later, "
        "or Azure SQL, with a certificate set up for strict connections. (")))
        << error.message.toStdString();
}

TEST_F(MSSQLPeerTest, SignInRefusals) {
    struct Row {
        const char* login;
        QString message;
        // Set when the server sent an error of its own. The other two messages are made by the
        // client, which has no server code to pass on, so the field must be unset. The kind is
        // connectionFailed in all three cases.
        std::optional<QString> sqlState;
    } rows[] = {
        {"refuse", QStringLiteral("Login failed for user 'sa'."), QStringLiteral("28000")},
        {"sspi",
         QStringLiteral(
             "The server asks for Windows or Microsoft Entra sign-in, which Velto doesn’t "
             "support yet. Use a SQL Server login."),
         std::nullopt},
        {"nothing", QStringLiteral("The server didn’t accept the sign-in."), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.login);
        TDSPeer peer(scenario({{"encryption", 2}, {"login", row.login}}));
        const PGError error = connectError(peer.config());
        EXPECT_EQ(error.kind, PGError::Kind::connectionFailed);
        EXPECT_EQ(error.message, row.message);
        EXPECT_EQ(error.sqlState, row.sqlState);
        if (row.sqlState) {
            EXPECT_EQ(error.severity, QStringLiteral("FATAL"));
            // The native error number is kept in the detail, while the sqlState holds 28000,
            // PostgreSQL's class for a refused authorization. Both are needed: callers branch on
            // the state, and users look up the number.
            EXPECT_EQ(error.detail, QStringLiteral("SQL Server error 18456, state 1, severity 14"));
        }
    }
}

TEST_F(MSSQLPeerTest, SilentServerAfterPreloginDoesNotHangTheSignIn) {
    TDSPeer peer(scenario({{"encryption", 2}, {"silent_after_prelogin", true}}));
    MSSQLConfig config = peer.config();
    // Much shorter than the 20 s the test helper waits. If the connection's timeout stopped
    // counting once the prelogin was answered, the helper's limit would run out first and the
    // expected message would not appear.
    config.connectTimeout = 1000ms;
    const PGError error = connectError(config);
    EXPECT_EQ(error.kind, PGError::Kind::connectionFailed);
    EXPECT_EQ(error.message, QStringLiteral("The server didn’t finish the sign-in in time."));
}

TEST_F(MSSQLPeerTest, AnotherKindOfServerOnThePortIsNamedAsSuch) {
    // The real PostgreSQL and MariaDB test servers answer the prelogin; it read only "The
    // server closed the connection".
    for (const char* variable : {"VELTO_TEST_PG_PORT", "VELTO_TEST_MARIADB_PORT"}) {
        SCOPED_TRACE(variable);
        const std::optional<QString> port = env(variable);
        // A missing port fails in CI and skips elsewhere. Both macros return from the test, so
        // when the first variable is missing the second server is not tried either.
        if (!port) {
            if (inCI()) {
                FAIL() << variable << " is not set: the test server did not start";
            }
            GTEST_SKIP() << variable << " is not set; run scripts/test-servers start";
        }
        // Built by hand because no scripted peer is involved; no user or password is needed, as
        // the attempt has to end before a login.
        MSSQLConfig config;
        config.host = QStringLiteral("127.0.0.1");
        config.port = port->toInt();
        config.tls = WireTLSMode::disabled;
        config.connectTimeout = 5000ms;
        const PGError error = connectError(config);
        EXPECT_EQ(error.kind, PGError::Kind::connectionFailed) << error.message.toStdString();
        EXPECT_EQ(error.message, "This doesn’t look like SQL Server. Check the port.");
    }
}

TEST_F(MSSQLPeerTest, BrowserFindsTheInstancePort) {
    // The Browser answers on UDP port 1434 of a loopback address of its own.
    const QString address = QStringLiteral("127.%1.%2.%3")
                                .arg(20 + ::getpid() % 200)
                                .arg(::getpid() / 200 % 250)
                                .arg(1 + ::getpid() % 7);
    struct Row {
        const char* reply;
        std::optional<QString> failure;
    } rows[] = {
        {"normal", std::nullopt},
        {"silent",
         QStringLiteral("SQL Server Browser on %1 didn’t say where the instance “SQLEXPRESS” "
                        "is (UDP port 1434). Give the instance’s port instead.")
             .arg(address)},
        {"notcp", QStringLiteral("The instance “SQLEXPRESS” on %1 doesn’t accept TCP connections.")
                      .arg(address)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply);
        QJsonObject browser{{"instance", "SQLEXPRESS"}, {"reply", row.reply}};
        TDSPeer peer(scenario({{"encryption", 2}, {"address", address}, {"browser", browser}}));
        MSSQLConfig config = peer.config();
        config.host = address + QStringLiteral("\\SQLEXPRESS");
        // A port in the config would make the client go straight to it and ask no Browser, as
        // AnInstanceWithAPortAsksNoBrowser shows. The peer's config has one, so it has to be
        // cleared.
        config.port.reset();
        // Also bounds the silent case, where no reply ever comes and the timeout is what produces
        // the message.
        config.connectTimeout = 1000ms;
        if (row.failure) {
            const PGError error = connectError(config);
            EXPECT_EQ(error.message, *row.failure);
            EXPECT_EQ(error.kind, PGError::Kind::connectionFailed);
            continue;
        }
        connect(config);
        const auto asked = peer.events(QStringLiteral("browser"));
        ASSERT_EQ(asked.size(), 1);
        // The request is the byte 04, the instance name and a closing zero byte. For SQLEXPRESS
        // the hex text is 04, then 53514c45585052455353, then 00.
        EXPECT_EQ(asked[0][QStringLiteral("request")].toString(),
                  QStringLiteral("04") + QString::fromLatin1(QByteArray("SQLEXPRESS").toHex()) +
                      QStringLiteral("00"));
        const auto logins = peer.events(QStringLiteral("login7"));
        ASSERT_EQ(logins.size(), 1);
        // LOGIN7 carries the name as configured, instance part included, and not the bare address
        // that was dialled.
        EXPECT_EQ(logins[0][QStringLiteral("server")].toString(), config.host);
    }
}

TEST_F(MSSQLPeerTest, RoutingIsFollowedAndBounded) {
    {
        // Created first because the other peer's route has to name its port. The client logs in at
        // the routed peer, is sent on, and logs in here, so each side records one LOGIN7.
        TDSPeer peer(scenario({{"encryption", 2}}));
        // The peer routes its first connection to itself: the second attempt signs in.
        TDSPeer routed(scenario(
            {{"encryption", 2}, {"routes", QJsonArray{QJsonArray{"127.0.0.1", peer.port()}}}}));
        auto c = connect(routed.config());
        EXPECT_EQ(routed.events(QStringLiteral("login7")).size(), 1);
        const auto logins = peer.events(QStringLiteral("login7"));
        ASSERT_EQ(logins.size(), 1);
        EXPECT_EQ(logins[0][QStringLiteral("server")].toString(), QStringLiteral("127.0.0.1"));
        // The session reports the server it ended up on, not the port in the config it was given.
        EXPECT_EQ(wait(c->sessionInfo())->port, QString::number(peer.port()));
    }
}

TEST_F(MSSQLPeerTest, TooManyRedirectsAndForeignRedirectsAreRefused) {
    // A peer whose every connection routes back to its own port.
    const int port = [] {
        TDSPeer probe(scenario({}));
        return probe.port();
    }();
    QJsonArray routes;
    // One route more than the five logins expected below, so the peer still has a redirect to give
    // when the client stops following them.
    for (int i = 0; i < 6; ++i) {
        routes.append(QJsonArray{"127.0.0.1", port});
    }
    TDSPeer peer(scenario({{"encryption", 2}, {"routes", routes}, {"port", port}}));
    const PGError error = connectError(peer.config());
    EXPECT_EQ(error.message,
              QStringLiteral("The server redirected the connection too many times."));
    // The first attempt and four followed redirects make five logins; the fifth redirect is the
    // one that is refused.
    EXPECT_EQ(peer.events(QStringLiteral("login7")).size(), 5);

    // Here the route names a different host, while the routes followed earlier stayed on
    // 127.0.0.1. The message has to name the target host, and the rest of its wording is left
    // open.
    TDSPeer foreign(scenario(
        {{"encryption", 2}, {"routes", QJsonArray{QJsonArray{"evil.example.net", 1433}}}}));
    const PGError refused = connectError(foreign.config());
    EXPECT_EQ(refused.kind, PGError::Kind::connectionFailed);
    EXPECT_TRUE(refused.message.startsWith(
        QStringLiteral("The server redirected the connection to “evil.example.net”")))
        << refused.message.toStdString();
}

TEST_F(MSSQLPeerTest, ServerErrorsCarryTheirPositionInTheWholeText) {
    TDSPeer peer(scenario({{"encryption", 2}}));
    auto c = connect(peer.config());
    const QString sql =
        QStringLiteral("SELECT 1\nGO\nSELECT 1\n  SELECT * FROM nope\nGO\nSELECT 1");
    const PGError error = queryError(c, sql);
    EXPECT_EQ(error.kind, PGError::Kind::server);
    EXPECT_EQ(error.message, QStringLiteral("Invalid object name 'nope'."));
    EXPECT_EQ(error.sqlState, QStringLiteral("42P01"));
    // The position counts from 1 over the whole script, not within the batch. The first batch and
    // its GO line take 12 characters, the line before the failing one takes 9 and the indent 2, so
    // the statement starts at index 23 and the position is 24.
    EXPECT_EQ(error.position, sql.indexOf(QLatin1String("SELECT * FROM nope")) + 1);
    // The batch after the failing one was not sent.
    const auto batches = peer.events(QStringLiteral("batch"));
    // The GO lines are cut out on the client and never reach the server; the batch keeps its own
    // line breaks, including the last.
    EXPECT_EQ(batches.last()[QStringLiteral("text")].toString(),
              QStringLiteral("SELECT 1\n  SELECT * FROM nope\n"));
    // An ordinary server error ends the script but not the session.
    EXPECT_TRUE(wait(c->isConnected()));
}

TEST_F(MSSQLPeerTest, GoWithACountSendsTheBatchThatOften) {
    TDSPeer peer(scenario({{"encryption", 2}}));
    auto c = connect(peer.config());
    // Taken after sign-in so that the connection's own setup batches do not count.
    const auto before = peer.events(QStringLiteral("batch")).size();
    const QList<PGStatementResult> results =
        queryAll(c, QStringLiteral("INSERT INTO t DEFAULT VALUES\nGO 3\n"));
    ASSERT_EQ(results.size(), 3);
    for (const PGStatementResult& result : results) {
        // Row counts come back as PostgreSQL command tags, where an insert has a 0 before the
        // count. Each repetition gives a result of its own; the three are not summed up.
        EXPECT_EQ(result.command->tag, QStringLiteral("INSERT 0 1"));
        EXPECT_EQ(result.command->rows, 1);
    }
    EXPECT_EQ(peer.events(QStringLiteral("batch")).size(), before + 3);
    // A text of nothing but GO lines sends nothing.
    EXPECT_TRUE(queryAll(c, QStringLiteral("GO\nGO\n")).isEmpty());
    EXPECT_EQ(peer.events(QStringLiteral("batch")).size(), before + 3);
}

// Each batch header names the transaction it runs in. BEGIN TRAN still carries zeros, because the
// descriptor arrives with its response; the SELECT and the COMMIT carry it; the SELECT after the
// commit is back to zeros.
TEST_F(MSSQLPeerTest, TransactionDescriptorsTravelInBatchHeaders) {
    TDSPeer peer(scenario({{"encryption", 2}}));
    auto c = connect(peer.config());
    QList<TransactionState> published;
    waitVoid(c->setTransactionHandler([&published](TransactionState s) { published.append(s); }));
    queryAll(c, QStringLiteral("BEGIN TRAN"));
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::inTransaction);
    queryAll(c, QStringLiteral("SELECT 1"));
    queryAll(c, QStringLiteral("COMMIT"));
    queryAll(c, QStringLiteral("SELECT 1"));
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::idle);
    const auto batches = peer.events(QStringLiteral("batch"));
    ASSERT_GE(batches.size(), 4);
    const qsizetype n = batches.size();
    // Indexed from the end of the list, since setup batches come first. The four statements of
    // this test are the entries n - 4 to n - 1.
    const auto descriptor = [&batches](qsizetype i) {
        return batches[i][QStringLiteral("descriptor")].toString();
    };
    EXPECT_EQ(descriptor(n - 4), QStringLiteral("0000000000000000"));
    EXPECT_EQ(descriptor(n - 3), QStringLiteral("0807060504030201"));
    EXPECT_EQ(descriptor(n - 2), QStringLiteral("0807060504030201"));
    EXPECT_EQ(descriptor(n - 1), QStringLiteral("0000000000000000"));
    // Gives the handler's calls time to arrive before they are counted.
    spinFor(50ms);
    const TransactionState state = wait(c->transactionState());
    EXPECT_EQ(state.status, PGTransactionStatus::idle);
    // The sequence moved once for the begin and once for the commit, and the two SELECTs left it
    // alone. One transaction ended, so ends is 1, and the handler was called for the same two
    // changes.
    EXPECT_EQ(state.sequence, 2);
    EXPECT_EQ(state.ends, 1);
    EXPECT_EQ(published.size(), 2);
}

TEST_F(MSSQLPeerTest, StopSendsExactlyOneAttentionAndEndsCancelled) {
    TDSPeer peer(scenario({{"encryption", 2}}));
    auto c = connect(peer.config());
    // A batch size of 1 makes every row its own event, so the stop happens at the first row while
    // the slow statement is still running. The script has a second batch to show that a stop ends
    // the whole script.
    const Collected collected =
        runTask(cancelAfterFirstRows(
                    c->queryStream(QStringLiteral("SELECT slow\nGO\nSELECT 1"), {}, 1), c, true),
                20s, "cancelled stream");
    ASSERT_TRUE(collected.error);
    EXPECT_EQ(collected.error->kind, PGError::Kind::cancelled);
    EXPECT_EQ(collected.error->message, QStringLiteral("Cancelled"));
    EXPECT_EQ(peer.events(QStringLiteral("attention")).size(), 1);
    // The batch after the cancelled one was never sent, and the connection still works.
    const auto batches = peer.events(QStringLiteral("batch"));
    EXPECT_EQ(batches.last()[QStringLiteral("text")].toString(), QStringLiteral("SELECT slow\n"));
    EXPECT_EQ(queryAll(c, QStringLiteral("SELECT 1")).size(), 1);
    EXPECT_EQ(peer.events(QStringLiteral("attention")).size(), 1);

    // A cancel with nothing running does nothing, and the next run is not affected.
    waitVoid(c->cancel());
    // Were the earlier stop remembered by the connection, this run would end as cancelled.
    EXPECT_EQ(queryAll(c, QStringLiteral("SELECT 1")).size(), 1);
    EXPECT_EQ(peer.events(QStringLiteral("attention")).size(), 1);
}

// A stream stopped before its first batch of 500 was full gave its header and no rows: the
// rows received before the stop were dropped with the attention's acknowledgement.
TEST_F(MSSQLPeerTest, AStopKeepsTheRowsReceivedBeforeIt) {
    TDSPeer peer(scenario({{"encryption", 2}}));
    auto c = connect(peer.config());
    // The batch size is far above what can arrive before the stop. With a row every 20 ms, 400 ms
    // gives about 20 rows, so the chunk is still unfilled when the cancel comes and its rows have
    // to be handed over before the error.
    QueryStream stream = c->queryStream(QStringLiteral("SELECT slow"), {}, 500);
    // The peer sends a row every 20 ms until it reads the attention.
    QTimer::singleShot(400ms, [c] { (void)c->cancel(); });
    const Collected collected = collect(std::move(stream), 20s);
    ASSERT_TRUE(collected.error);
    EXPECT_EQ(collected.error->kind, PGError::Kind::cancelled);
    EXPECT_EQ(collected.columnNames(), QStringList{QStringLiteral("n")});
    const QList<QStringList> rows = collected.rows();
    // A loose lower bound, as a busy machine may receive fewer than the expected 20 or so. The
    // upper bound shows that the chunk was indeed not full.
    ASSERT_GE(rows.size(), 5);
    EXPECT_LT(rows.size(), 500);
    // The peer numbers its rows from 1, so row i must read i + 1. A lost, repeated or swapped row
    // breaks the match at its own place.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i], QStringList{QString::number(i + 1)}) << "rows in order, none lost";
    }
    EXPECT_EQ(queryAll(c, QStringLiteral("SELECT 1")).size(), 1);
}

TEST_F(MSSQLPeerTest, StopAsAStatementEndsNeverCancelsTheNextOne) {
    // The cancel read which run was current later, on a pool thread, and hit the next one.
    TDSPeer peer(scenario({{"encryption", 2}}));
    auto c = connect(peer.config());
    // A single round may miss the narrow moment between the end of one statement and the start of
    // the next, so it is repeated 100 times. The 120 s limit is for the rounds together. Any
    // failure of the second statement means the stop reached the wrong run.
    const StopRaceOutcome outcome =
        runTask(stopOnFirstCompletion(c, QStringLiteral("SELECT 1"),
                                      QStringLiteral("SELECT slow finish"), 100),
                120s, "stop race");
    EXPECT_EQ(outcome.rounds, 100);
    EXPECT_TRUE(outcome.secondFailures.isEmpty())
        << outcome.secondFailures.join(u'\n').toStdString();
    EXPECT_EQ(queryAll(c, QStringLiteral("SELECT 1")).size(), 1);
}

TEST_F(MSSQLPeerTest, AcknowledgementAfterACompletedResponse) {
    // The server finishes its response before it reads the attention: the run reads on
    // into the next message for the acknowledgement.
    TDSPeer peer(scenario({{"encryption", 2}}));
    auto c = connect(peer.config());
    const Collected collected = runTask(
        cancelAfterFirstRows(c->queryStream(QStringLiteral("SELECT slow finish"), {}, 1), c, false),
        20s, "cancelled stream");
    ASSERT_TRUE(collected.error);
    EXPECT_EQ(collected.error->kind, PGError::Kind::cancelled);
    // Shows that the acknowledgement was consumed by the cancelled run. Left unread, it would be
    // taken for part of this statement's reply.
    EXPECT_EQ(queryAll(c, QStringLiteral("SELECT 1")).size(), 1);
}

TEST_F(MSSQLPeerTest, QueryAllOfACancelledRunFailsWithCancelled) {
    TDSPeer peer(scenario({{"encryption", 2}}));
    auto c = connect(peer.config());
    auto all = c->queryAll(QStringLiteral("SELECT slow"));
    // Lets the run get under way first. A cancel with nothing running does nothing, and the slow
    // statement would then go on without being stopped.
    spinFor(200ms);
    waitVoid(c->cancel());
    try {
        // A stream hands over the rows it got and then the error, but here the caller would see a
        // plain list with no sign that it is incomplete. The call therefore has to throw.
        wait(all, 20s, "queryAll");
        ADD_FAILURE() << "partial results returned as success";
    } catch (const PGError& error) {
        EXPECT_EQ(error.kind, PGError::Kind::cancelled);
        EXPECT_EQ(error.message, QStringLiteral("Cancelled"));
    }
}

TEST_F(MSSQLPeerTest, AStoppedStreamOutsideATransactionSendsAnAttention) {
    TDSPeer peer(scenario({{"encryption", 2}}));
    auto c = connect(peer.config());
    // No cancel() is called here; the connection itself has to notice that the reader is gone and
    // tell the server to stop.
    runTask(readThenStop(c->queryStream(QStringLiteral("SELECT slow"), {}, 1), 150ms), 20s, "stop");
    // The stream's reader can return before the peer has recorded the attention, so the test polls
    // for up to 200 rounds of 10 ms, about 2 s.
    for (int i = 0; i < 200 && peer.events(QStringLiteral("attention")).isEmpty(); ++i) {
        spinFor(10ms);
    }
    EXPECT_EQ(peer.events(QStringLiteral("attention")).size(), 1);
    EXPECT_EQ(queryAll(c, QStringLiteral("SELECT 1")).size(), 1);
}

TEST_F(MSSQLPeerTest, UnansweredAttentionLosesTheConnectionWithoutHangingOthers) {
    TDSPeer peer(scenario({{"encryption", 2}, {"ignore_attention", true}}));
    auto c = connect(peer.config());
    bool lost = false;
    waitVoid(c->setLostConnectionHandler([&lost] { lost = true; }));
    auto all = c->queryAll(QStringLiteral("SELECT slow"));
    spinFor(200ms);
    waitVoid(c->cancel());
    // Short questions are answered while the run waits for the acknowledgement.
    EXPECT_TRUE(wait(c->isConnected(), 100ms, "isConnected"));
    EXPECT_EQ(wait(c->transactionStatus(), 100ms, "transactionStatus"), PGTransactionStatus::idle);
    // Every stop's limit, 5 s, ends it before the acknowledgement's own wait of 10 s.
    try {
        wait(all, 20s, "queryAll");
        ADD_FAILURE() << "no error";
    } catch (const PGError& error) {
        // The kind is connectionLost and not cancelled: without an acknowledgement the client
        // cannot tell where the old reply ends, so the connection cannot be used again.
        EXPECT_EQ(error.kind, PGError::Kind::connectionLost);
        EXPECT_EQ(error.message, ConnectionActor::undeliveredStopError().message);
    }
    spinFor(50ms);
    EXPECT_TRUE(lost);
    EXPECT_FALSE(wait(c->isConnected()));
    // It was idle a moment ago, but after the loss nothing is known about the server's side, so
    // idle would claim too much.
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::unknown);
    const PGError later = queryError(c, QStringLiteral("SELECT 1"));
    EXPECT_EQ(later.message, QStringLiteral("Not connected"));
}

TEST_F(MSSQLPeerTest, CloseDuringALongRunReturnsAtOnce) {
    // The peer ignores attentions, so a close that waited for an acknowledgement would overrun the
    // 200 ms allowed below.
    TDSPeer peer(scenario({{"encryption", 2}, {"ignore_attention", true}}));
    auto c = connect(peer.config());
    bool lost = false;
    waitVoid(c->setLostConnectionHandler([&lost] { lost = true; }));
    auto all = c->queryAll(QStringLiteral("SELECT slow"));
    spinFor(200ms);
    waitVoid(c->close(), 200ms, "close");
    EXPECT_FALSE(wait(c->isConnected(), 200ms, "isConnected"));
    // The pending call has to end with an error as well; otherwise its caller would wait for ever
    // on a closed connection.
    EXPECT_THROW(wait(all, 5s, "queryAll"), PGError);
    // The handler reports losses nobody asked for. A close by the caller is not one.
    EXPECT_FALSE(lost);
}

TEST_F(MSSQLPeerTest, ReadOnlyGuardRefusesWithoutSending) {
    TDSPeer peer(scenario({{"encryption", 2}}));
    auto c = connect(peer.config());
    // The check returns a message to refuse a statement and nullopt to let it through. The
    // connection consults it while read-only mode is on.
    waitVoid(c->setWriteCheck([](const QString& sql) -> std::optional<QString> {
        if (sql.startsWith(QLatin1String("DELETE"))) {
            return QStringLiteral("Read-only mode is on.");
        }
        return std::nullopt;
    }));
    waitVoid(c->setReadOnly(true));
    const auto before = peer.events(QStringLiteral("batch")).size();
    const PGError error = queryError(c, QStringLiteral("DELETE FROM t"));
    EXPECT_EQ(error.kind, PGError::Kind::server);
    // PostgreSQL's code for a write in a read-only transaction. The refusal has the kind of a
    // server error although the batch count shows that nothing was sent.
    EXPECT_EQ(error.sqlState, QStringLiteral("25006"));
    EXPECT_EQ(error.message, QStringLiteral("Read-only mode is on."));
    EXPECT_EQ(peer.events(QStringLiteral("batch")).size(), before);
    // execute() does not go through the guard: the same DELETE is sent while read-only mode is
    // still on. A caller that passes on user text has to use the query methods to be covered.
    waitVoid(c->execute(QStringLiteral("DELETE FROM t")));
    EXPECT_EQ(peer.events(QStringLiteral("batch")).size(), before + 1);

    // Leaving read-only mode is refused while a transaction is open, and the mode must then be
    // unchanged, which the last check confirms.
    queryAll(c, QStringLiteral("BEGIN TRAN"));
    try {
        waitVoid(c->setReadOnly(false));
        ADD_FAILURE() << "read-only mode turned off inside a transaction";
    } catch (const PGError& refused) {
        EXPECT_EQ(refused.kind, PGError::Kind::unsupported);
        EXPECT_EQ(refused.message,
                  QStringLiteral("Commit or roll back the open transaction first."));
    }
    EXPECT_TRUE(wait(c->isReadOnly()));
}

TEST_F(MSSQLPeerTest, ResultColumnsNameTheirTable) {
    TDSPeer peer(scenario({{"encryption", 2}}));
    auto c = connect(peer.config());
    // The table number is computed from the schema and table names, so the test can work it out on
    // its own and use it as the key for the column numbers.
    const uint32_t tracked =
        MSSQLNames::tableOID(QStringLiteral("sales"), QStringLiteral("tracked"));
    // Maps each table to its column names and their numbers. The result column called label has no
    // entry of its own, so its number 2 has to come from the entry for name.
    waitVoid(
        c->setColumnNumbers({{tracked, {{QStringLiteral("id"), 1}, {QStringLiteral("name"), 2}}}}));
    const QList<PGStatementResult> results = queryAll(c, QStringLiteral("SELECT * FROM tracked"));
    ASSERT_EQ(results.size(), 1);
    const QList<PGColumn>& columns = results[0].columns;
    ASSERT_EQ(columns.size(), 2); // the hidden key column is left out
    EXPECT_EQ(columns[0].tableOID, tracked);
    EXPECT_EQ(columns[0].tableColumn, 1);
    EXPECT_EQ(columns[1].name, QStringLiteral("label"));
    EXPECT_EQ(columns[1].tableColumn, 2); // found under the origin's name
    // The hidden column has to leave the rows as well as the header. Dropped from one alone, every
    // later value would stand under the wrong column.
    EXPECT_EQ(results[0].chunks[0]->columnCount(), 2);
    EXPECT_EQ(results[0].chunks[0]->value(0, 1), QStringLiteral("one"));
}

TEST_F(MSSQLPeerTest, DatabaseChangeRefreshesTheDefaultSchema) {
    TDSPeer peer(scenario({{"encryption", 2}}));
    auto c = connect(peer.config());
    const Collected collected = collect(c->queryStream(QStringLiteral("USE other"), {}, 0));
    EXPECT_FALSE(collected.error);
    for (const QueryEvent& event : collected.events) {
        EXPECT_FALSE(event.asNotice()) << "the database change message is not a notice";
    }
    ASSERT_EQ(collected.completions().size(), 1);
    EXPECT_EQ(collected.completions()[0].tag, QStringLiteral("USE"));
    const MSSQLSessionFacts facts = wait(c->sessionFacts());
    EXPECT_EQ(facts.currentDatabase, QStringLiteral("other"));
    EXPECT_EQ(facts.defaultSchema, QStringLiteral("sales"));
    EXPECT_EQ(wait(c->sessionInfo())->database, QStringLiteral("other"));
    // The test did not send this batch. The default schema belongs to the user in one database, so
    // the connection asks for it again after the switch, and that question is the last batch on
    // the wire.
    EXPECT_EQ(peer.events(QStringLiteral("batch")).last()[QStringLiteral("text")].toString(),
              QStringLiteral("SELECT SCHEMA_NAME()"));
}

TEST_F(MSSQLPeerTest, NegotiatedPacketSizeSplitsLaterBatches) {
    TDSPeer peer(scenario({{"encryption", 2}, {"packet_size", 8000}}));
    auto c = connect(peer.config());
    EXPECT_EQ(wait(c->sessionFacts()).packetSize, 8000);
    // The text has 12 + 5000 = 5012 characters, or 10024 bytes in UTF-16. That is more than one
    // packet of 8000 bytes and less than two, so exactly two packets are expected; at the usual
    // 4096 bytes it would take three.
    queryAll(c, QStringLiteral("SELECT 1 -- ") + QString(5000, QLatin1Char('x')));
    const QJsonArray lengths =
        peer.events(QStringLiteral("batch")).last()[QStringLiteral("packets")].toArray();
    ASSERT_EQ(lengths.size(), 2);
    // The first packet is filled to the agreed size, header included.
    EXPECT_EQ(lengths[0].toInt(), 8000);
}

TEST_F(MSSQLPeerTest, NoticesAndParameters) {
    TDSPeer peer(scenario({{"encryption", 2}}));
    auto c = connect(peer.config());
    const Collected printed = collect(c->queryStream(QStringLiteral("PRINT 'hi'"), {}, 0));
    ASSERT_EQ(printed.events.size(), 2);
    ASSERT_TRUE(printed.events[0].asNotice());
    EXPECT_EQ(printed.events[0].asNotice()->notice.message, QStringLiteral("hi"));
    EXPECT_EQ(printed.events[0].asNotice()->notice.severity, QStringLiteral("NOTICE"));

    // Parameters are written into the batch text: a string becomes an N'...' literal with its
    // quotes doubled, so it's turns into N'it''s', and a missing value becomes a bare NULL without
    // quotes.
    wait(c->queryAll(QStringLiteral("SELECT 1 WHERE a = $1 AND b = $2"),
                     QList<std::optional<QString>>{QStringLiteral("it's"), std::nullopt}));
    EXPECT_EQ(peer.events(QStringLiteral("batch")).last()[QStringLiteral("text")].toString(),
              QStringLiteral("SELECT 1 WHERE a = N'it''s' AND b = NULL"));
    // If the call does not throw, the lambda returns a default PGError, whose message fails the
    // comparison below. An unexpected success is therefore caught too.
    const PGError missing = [&] {
        try {
            wait(c->queryAll(QStringLiteral("SELECT $3"), QList<std::optional<QString>>{}));
        } catch (const PGError& error) {
            return error;
        }
        return PGError();
    }();
    EXPECT_EQ(missing.message, QStringLiteral("There is no parameter $3"));
}

TEST(MSSQLConfig, DebugTextNeverHoldsThePassword) {
    MSSQLConfig config;
    config.host = QStringLiteral("db\\SQLEXPRESS");
    config.user = QStringLiteral("sa");
    config.password = QStringLiteral("hunter2-secret");
    const QString text = config.debugText();
    EXPECT_FALSE(text.contains(QLatin1String("hunter2")));
    // The text still says that a password is present, which helps when a sign-in fails, without
    // giving any part of it.
    EXPECT_TRUE(text.contains(QLatin1String("<set>")));
    QString printed;
    // The stream operator is checked apart from debugText(), since logging a config goes through
    // it. The temporary QDebug ends with this statement, so the string is complete on the next
    // line.
    QDebug(&printed) << config;
    EXPECT_FALSE(printed.contains(QLatin1String("hunter2")));
}

TEST(MSSQLConfig, HostAndInstanceNames) {
    // An instance given on its own wins over the one in the host, and an empty one counts as not
    // given. A backslash with nothing after it yields no instance, and one with nothing before it
    // makes the rest the host, so \inst is the host inst.
    struct Row {
        const char* host;
        std::optional<QString> instance;
        const char* hostName;
        std::optional<QString> instanceName;
    } rows[] = {
        {"db\\SQLEXPRESS", std::nullopt, "db", QStringLiteral("SQLEXPRESS")},
        {"db\\SQLEXPRESS", QStringLiteral("OTHER"), "db", QStringLiteral("OTHER")},
        {"db\\SQLEXPRESS", QString(), "db", QStringLiteral("SQLEXPRESS")},
        {"db", std::nullopt, "db", std::nullopt},
        {"db\\", std::nullopt, "db", std::nullopt},
        {"\\inst", std::nullopt, "inst", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host);
        MSSQLConfig config;
        config.host = QString::fromUtf8(row.host);
        config.instance = row.instance;
        EXPECT_EQ(config.hostName(), QString::fromUtf8(row.hostName));
        EXPECT_EQ(config.instanceName(), row.instanceName);
    }
}

TEST_F(MSSQLPeerTest, RowsArriveInChunksOfTheBatchSize) {
    TDSPeer peer(scenario({{"encryption", 2}}));
    auto c = connect(peer.config());
    struct Row {
        int batchSize;
        // Expected chunk sizes for seven rows. A batch size of 3 gives 3, 3 and 1; 0 and -1 both
        // mean one chunk for the whole result; 7 fills one chunk exactly, and no empty chunk may
        // follow it.
        QList<int64_t> chunks;
    } rows[] = {{3, {3, 3, 1}}, {0, {7}}, {-1, {7}}, {7, {7}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.batchSize);
        const Collected got =
            collect(c->queryStream(QStringLiteral("SELECT seven"), {}, row.batchSize));
        ASSERT_FALSE(got.error);
        QList<int64_t> sizes;
        for (const PGResultRef& chunk : got.chunks()) {
            sizes.append(chunk->rowCount());
        }
        EXPECT_EQ(sizes, row.chunks);
        ASSERT_EQ(got.completions().size(), 1);
        EXPECT_EQ(got.completions()[0].tag, QStringLiteral("SELECT 7"));
        // The completion counts the rows of the whole statement, not those of the last chunk.
        EXPECT_EQ(got.completions()[0].rows, 7);
        // The header has to come before any rows, because a reader needs the columns to make sense
        // of a chunk.
        ASSERT_TRUE(got.events.first().asColumns());
    }
}

TEST_F(MSSQLPeerTest, NullBitmapRows) {
    TDSPeer peer(scenario({{"encryption", 2}}));
    auto c = connect(peer.config());
    const QList<PGStatementResult> results = queryAll(c, QStringLiteral("SELECT nbc"));
    ASSERT_EQ(results.size(), 1);
    const PGResultRef& chunk = results[0].chunks[0];
    // The bitmap has one bit per column, so ten columns need two bytes. Index 7 is the last bit of
    // the first byte and index 8 the first bit of the second, which is where a wrong offset would
    // show.
    ASSERT_EQ(chunk->columnCount(), 10);
    EXPECT_EQ(chunk->value(0, 7), QStringLiteral("8"));
    EXPECT_TRUE(chunk->isNull(0, 8));
    // A NULL column has no data in the row. This value is right only if the reader took nothing
    // from the row for the column before it.
    EXPECT_EQ(chunk->value(0, 9), QStringLiteral("10"));
}

TEST_F(MSSQLPeerTest, AStoppedStreamInsideATransactionSendsNoAttention) {
    TDSPeer peer(scenario({{"encryption", 2}}));
    auto c = connect(peer.config());
    queryAll(c, QStringLiteral("BEGIN TRAN"));
    runTask(readThenStop(c->queryStream(QStringLiteral("SELECT short\nGO\nSELECT 1"), {}, 1), 60ms),
            20s, "stop");
    // The rest of the response is read without events; the next batch is never sent.
    EXPECT_EQ(queryAll(c, QStringLiteral("SELECT 1")).size(), 1);
    EXPECT_TRUE(peer.events(QStringLiteral("attention")).isEmpty());
    const auto batches = peer.events(QStringLiteral("batch"));
    // The last batch is the SELECT 1 sent just above, so the one before it must be the stopped
    // statement. Had the script's own second batch gone out, it would stand in that place.
    ASSERT_GE(batches.size(), 2);
    EXPECT_EQ(batches[batches.size() - 2][QStringLiteral("text")].toString(),
              QStringLiteral("SELECT short\n"));
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::inTransaction);
}

TEST_F(MSSQLPeerTest, GuardSavepointKeepsTheTransactionAfterAFailedStatement) {
    TDSPeer peer(scenario({{"encryption", 2}}));
    auto c = connect(peer.config());
    // The connection is taken by value so that the coroutine's frame keeps it alive while it is
    // suspended. The lambda captures nothing, so nothing in the coroutine depends on the lambda
    // object itself.
    auto failing = [](std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<void> {
        co_await held->queryAll(QStringLiteral("INSERT INTO t fail"));
    };
    // Outside a transaction: a plain section, no guard statements.
    EXPECT_THROW(waitVoid(c->performExclusively(failing)), PGError);
    QStringList texts;
    for (const QJsonObject& batch : peer.events(QStringLiteral("batch"))) {
        texts.append(batch[QStringLiteral("text")].toString());
    }
    EXPECT_FALSE(texts.contains(QStringLiteral("SAVE TRANSACTION velto_guard")));

    queryAll(c, QStringLiteral("BEGIN TRAN"));
    try {
        waitVoid(c->performExclusively(failing));
        ADD_FAILURE() << "no error";
    } catch (const PGError& error) {
        // PostgreSQL's code for a unique violation. The statement's own error must reach the
        // caller, not something from the rollback that follows it.
        EXPECT_EQ(error.sqlState, QStringLiteral("23505"));
    }
    texts.clear();
    for (const QJsonObject& batch : peer.events(QStringLiteral("batch"))) {
        texts.append(batch[QStringLiteral("text")].toString());
    }
    ASSERT_GE(texts.size(), 3);
    // The peer returns its full history, so the last three batches are compared. The savepoint has
    // to come before the statement for the rollback to undo that statement alone and leave the
    // user's transaction open.
    EXPECT_EQ(texts.mid(texts.size() - 3),
              (QStringList{QStringLiteral("SAVE TRANSACTION velto_guard"),
                           QStringLiteral("INSERT INTO t fail"),
                           QStringLiteral("ROLLBACK TRANSACTION velto_guard")}));
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::inTransaction);
}

TEST_F(MSSQLPeerTest, LostConnectionCallsTheHandlerOnce) {
    TDSPeer peer(scenario({{"encryption", 2}}));
    auto c = connect(peer.config());
    // A counter and not a flag, because a flag would hide a second call.
    int lost = 0;
    waitVoid(c->setLostConnectionHandler([&lost] { ++lost; }));
    const PGError error = queryError(c, QStringLiteral("SELECT drop"));
    EXPECT_EQ(error.kind, PGError::Kind::connectionLost);
    EXPECT_EQ(error.message, QStringLiteral("The server closed the connection"));
    spinFor(50ms);
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(wait(c->isConnected()));
    const PGError later = queryError(c, QStringLiteral("SELECT 1"));
    EXPECT_EQ(later.kind, PGError::Kind::connectionLost);
    EXPECT_EQ(later.message, QStringLiteral("Not connected"));
    try {
        // execute() is tried as well as queryAll(), since both must refuse on a lost connection
        // and neither may report the loss again. The count is checked once more after a pause to
        // catch a late call.
        waitVoid(c->execute(QStringLiteral("SELECT 1")));
        ADD_FAILURE() << "execute ran";
    } catch (const PGError& e) {
        EXPECT_EQ(e.message, QStringLiteral("Not connected"));
    }
    spinFor(50ms);
    EXPECT_EQ(lost, 1);
}

TEST_F(MSSQLPeerTest, UnreadableAndFatalRepliesCloseTheConnection) {
    struct Row {
        const char* sql;
        QString message;
    } rows[] = {
        {"SELECT loginack",
         QStringLiteral(
             "The server sent a reply Velto couldn’t read, so the connection was closed.")},
        {"SELECT fatal", QStringLiteral("I/O error detected.")},
        // A COLINFO after rows used to narrow the later rows under the header already sent.
        {"SELECT rehidden",
         QStringLiteral(
             "The server sent a reply Velto couldn’t read, so the connection was closed.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sql);
        // Each row ends its connection, so the next one needs a peer and a sign-in of its own.
        TDSPeer peer(scenario({{"encryption", 2}}));
        auto c = connect(peer.config());
        const PGError error = queryError(c, QString::fromUtf8(row.sql));
        EXPECT_EQ(error.kind, PGError::Kind::connectionLost);
        // For the fatal error the server's own text is passed on, while the other two get the
        // client's wording. The kind is connectionLost for each of them, because the session
        // cannot go on.
        EXPECT_EQ(error.message, row.message);
        EXPECT_FALSE(wait(c->isConnected()));
    }
}

TEST_F(MSSQLPeerTest, AnInstanceWithAPortAsksNoBrowser) {
    // Derived from the process id as in BrowserFindsTheInstancePort, but the last part is 9 where
    // that test uses 1 to 7, so the two never share an address. For pid 12345 it is 127.175.61.9.
    const QString address =
        QStringLiteral("127.%1.%2.9").arg(30 + ::getpid() % 200).arg(::getpid() / 200 % 250);
    QJsonObject browser{{"instance", "SQLEXPRESS"}, {"reply", "normal"}};
    TDSPeer peer(scenario({{"encryption", 2}, {"address", address}, {"browser", browser}}));
    MSSQLConfig config = peer.config();
    config.host = address + QStringLiteral("\\SQLEXPRESS");
    // The port from the peer's config is kept this time, and it decides where to connect. The
    // instance name is still sent in LOGIN7, unchanged.
    connect(config);
    EXPECT_TRUE(peer.events(QStringLiteral("browser")).isEmpty());
    const auto logins = peer.events(QStringLiteral("login7"));
    ASSERT_EQ(logins.size(), 1);
    EXPECT_EQ(logins[0][QStringLiteral("server")].toString(), config.host);
}

TEST_F(MSSQLPeerTest, AnEmptyDefaultSchemaIsDbo) {
    TDSPeer peer(scenario({{"encryption", 2}, {"schema", ""}}));
    auto c = connect(peer.config());
    // The server can answer with an empty schema name. The fallback to dbo keeps callers from
    // building names with nothing in front of the dot.
    EXPECT_EQ(wait(c->sessionFacts()).defaultSchema, QStringLiteral("dbo"));
}
