// The MongoDB connection against the scripted OP_MSG peer (mongo_peer.py, written from
// the public wire protocol documents; pymongo accepts it, see MongoPeerTest). MongoDB
// itself cannot run here.

#include "MongoClient/connection/MongoConnection.h"

#include "MongoPeer.h"
#include "testsupport/RunTask.h"
#include "testsupport/StopRace.h"
#include "testsupport/Streams.h"
#include "testsupport/TestEnv.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Adds the two accounts the sign-in tests use, replacing any "users" entry already there. The
// second name holds = and , which SCRAM uses as separators in its messages and so must be escaped.
// The scenario is taken by value, so the caller's object stays as it was.
QJsonObject withUsers(QJsonObject scenario) {
    scenario.insert("users", QJsonObject{{"alice", "secret"}, {"we=ird,name", "p\u00e4ss"}});
    return scenario;
}

// Tests open their connections through this fixture, so a test that stops early at a failed ASSERT
// still gets its connections closed in TearDown.
class MongoPeerTest : public ::testing::Test {
protected:
    // Shares ownership with the test body, so a connection outlives the test's local variable and
    // can still be closed in TearDown.
    std::vector<std::shared_ptr<MongoConnection>> opened;

    // Closes each connection, then waits until the fixture holds the last reference. By now the
    // test's locals are gone, so a higher count means something else still uses the connection.
    // The wait ends after 1000 rounds of 5 ms, about 5 seconds, and doesn't fail the test if a
    // reference remains.
    void TearDown() override {
        for (auto& c : opened) {
            waitVoid(c->close());
            for (int i = 0; i < 1000 && c.use_count() > 1; ++i) {
                spinFor(5ms);
            }
        }
        opened.clear();
    }

    // Waits up to 30 seconds. A connection is recorded after it succeeds, so a failed attempt
    // throws and leaves nothing to close.
    std::shared_ptr<MongoConnection> connect(const MongoConfig& config) {
        auto c = wait(MongoConnection::connect(config, QStringLiteral("test")), 30s, "connect");
        opened.push_back(c);
        return c;
    }

    // For tests that expect the connection to be refused. Catches PGError alone; another exception
    // type leaves the function and fails the test. If the connection succeeds, the failure is
    // recorded without stopping the test, and the default error returned goes on to the caller's
    // own checks.
    PGError connectError(const MongoConfig& config) {
        try {
            connect(config);
        } catch (const PGError& error) {
            return error;
        }
        ADD_FAILURE() << "connected";
        return PGError();
    }

    // Starts from the peer's own settings and adds an account. The defaults match the first
    // account of withUsers, so the peer's scenario needs that helper for the sign-in to succeed.
    // The auth source is what qualifies the user name in the hello, as "admin.alice".
    static MongoConfig signedIn(const MongoPeer& peer, const QString& user = "alice",
                                const QString& password = "secret") {
        MongoConfig config = peer.config();
        config.user = user;
        config.password = password;
        config.authSource = QStringLiteral("admin");
        return config;
    }
};

// Reads the mechanism from the latest saslStart the peer logged. Gives an empty string when no
// sign-in was started, so a comparison with a mechanism name fails instead of reading from an
// empty list.
QString sentMechanism(const MongoPeer& peer) {
    const QList<QJsonObject> starts = peer.commands("saslStart");
    return starts.isEmpty() ? QString() : starts.last()["body"].toObject()["mechanism"].toString();
}

// Needs no peer: the empty host list is itself reported as a failed connection, with a message of
// its own.
TEST_F(MongoPeerTest, EmptySeedListHasNoHostToConnectTo) {
    MongoConfig config = MongoConfig::make({}, std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, "app", WireTLSMode::disabled);
    const PGError error = connectError(config);
    EXPECT_EQ(error.kind, PGError::Kind::connectionFailed);
    EXPECT_EQ(error.message, "No host to connect to");
}

// The choice of mechanism has two inputs: what the settings name and what the server advertises. A
// configured name counts if it is a known one; otherwise SHA-256 is used, unless the server's list
// offers SHA-1 alone.
TEST_F(MongoPeerTest, SignsInWithEitherMechanism) {
    struct Row {
        const char* name;
        std::optional<QString> configured;
        std::optional<QJsonArray> advertised;
        QString user;
        QString password;
        QString expectedMechanism;
    } rows[] = {
        {"SHA-256 by default", std::nullopt, std::nullopt, "alice", "secret", "SCRAM-SHA-256"},
        {"SHA-1 when configured", "SCRAM-SHA-1", std::nullopt, "alice", "secret", "SCRAM-SHA-1"},
        {"SHA-1 when the server lists only it", std::nullopt, QJsonArray{"SCRAM-SHA-1"}, "alice",
         "secret", "SCRAM-SHA-1"},
        {"a misspelt mechanism counts as none", "SCRAM-SHA-257", std::nullopt, "alice", "secret",
         "SCRAM-SHA-256"},
        {"a user name with = and , escaped", std::nullopt, std::nullopt, "we=ird,name", "p\u00e4ss",
         "SCRAM-SHA-256"},
        {"SHA-1 with the escaped name", "SCRAM-SHA-1", std::nullopt, "we=ird,name", "p\u00e4ss",
         "SCRAM-SHA-1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QJsonObject scenario = withUsers({});
        // When the row has no list, the key is left out of the scenario altogether. An empty list
        // would be a different case: a server that advertises no mechanism.
        if (row.advertised) {
            scenario.insert("mechanisms", *row.advertised);
        }
        // A new peer for each row starts with an empty command log, so a saslStart from an earlier
        // row can't satisfy this one.
        MongoPeer peer(scenario);
        MongoConfig config = signedIn(peer, row.user, row.password);
        config.authMechanism = row.configured;
        auto c = connect(config);
        EXPECT_EQ(sentMechanism(peer), row.expectedMechanism);
        // A ping after the sign-in shows that the connection can run statements, not just that the
        // exchange ended without an error.
        const PGStatementResult result = wait(c->query("db.runCommand({ ping: 1 })"));
        ASSERT_TRUE(result.command);
        EXPECT_EQ(result.command->tag, "PING 1");
    }
}

// Covers both directions of SCRAM: the server refusing the client's password, and the client
// refusing a server whose final message doesn't prove that it knows the password. Both end as
// connectionFailed, told apart by their message.
TEST_F(MongoPeerTest, SignInFailuresSayWhatWentWrong) {
    struct Row {
        const char* name;
        QJsonObject scenario;
        QString password;
        QString message;
        // The default lets a row leave the mechanism out, and the connection then chooses one
        // itself. The iteration row uses 4095, one below the lowest count accepted.
        std::optional<QString> mechanism = std::nullopt;
    } rows[] = {
        {"wrong password", {}, "wrong", "Sign-in failed: Authentication failed."},
        {"wrong password, SHA-1",
         {},
         "wrong",
         "Sign-in failed: Authentication failed.",
         "SCRAM-SHA-1"},
        {"a SHA-1 server that can't prove the password",
         {{"badServerSignature", true}},
         "secret",
         "The server didn’t prove it knows the password",
         "SCRAM-SHA-1"},
        {"a server that can't prove the password",
         {{"badServerSignature", true}},
         "secret",
         "The server didn’t prove it knows the password"},
        {"extra attributes after the signature",
         {{"serverFinalExtra", ",x=1"}},
         "secret",
         "The server didn’t prove it knows the password"},
        {"an iteration count below 4096",
         {{"iterations", 4095}},
         "secret",
         "The server’s sign-in reply couldn’t be read"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MongoPeer peer(withUsers(row.scenario));
        MongoConfig config = signedIn(peer, "alice", row.password);
        config.authMechanism = row.mechanism;
        const PGError error = connectError(config);
        if (row.mechanism) {
            EXPECT_EQ(sentMechanism(peer), *row.mechanism);
        }
        EXPECT_EQ(error.kind, PGError::Kind::connectionFailed);
        EXPECT_EQ(error.message, row.message);
        // On a successful connect buildInfo follows the sign-in, so its absence shows that the
        // connection went no further after the failure.
        EXPECT_TRUE(peer.commands("buildInfo").isEmpty());
    }
}

// In the usual sign-in one saslContinue carries the client's proof and the server's answer to it
// ends the exchange. Here the server still isn't done after that answer, so a second saslContinue
// has to follow before the conversation is complete.
TEST_F(MongoPeerTest, EmptyExchangeFollowsWhenTheServerDoesNotSkipIt) {
    MongoPeer peer(withUsers({{"noEmptyExchangeSkip", true}}));
    connect(signedIn(peer));
    EXPECT_EQ(peer.commands("saslContinue").size(), 2);
}

// Follows one successful connect from the first message to the session details built from its
// replies.
TEST_F(MongoPeerTest, HelloCarriesClientMetadataAndTheMechanismQuestion) {
    MongoPeer peer(withUsers({}));
    auto c = connect(signedIn(peer));
    const QList<QJsonObject> hellos = peer.commands("hello");
    ASSERT_EQ(hellos.size(), 1);
    // The hello is the first message on the connection, so request numbers start at 1.
    EXPECT_EQ(hellos[0]["requestID"].toInt(), 1);
    EXPECT_EQ(hellos[0]["db"].toString(), "admin");
    const QJsonObject body = hellos[0]["body"].toObject();
    EXPECT_EQ(body["client"].toObject()["application"].toObject()["name"].toString(), "Velto");
    EXPECT_EQ(body["client"].toObject()["driver"].toObject()["name"].toString(), "Velto");
    // Asks which mechanisms this account can use. The name is qualified by the auth source, not by
    // the database "app" the session works in.
    EXPECT_EQ(body["saslSupportedMechs"].toString(), "admin.alice");
    // The whole order of a signed-in connect: the mechanism question must come before the
    // saslStart that depends on its answer, and buildInfo comes last.
    EXPECT_EQ(peer.commandNames(),
              (QStringList{"hello", "saslStart", "saslContinue", "buildInfo"}));

    const std::optional<PGSessionInfo> info = wait(c->sessionInfo());
    ASSERT_TRUE(info);
    // The version text is packed into one number with two digits each for the minor and patch
    // parts: 7.0.12 gives 7 * 10000 + 0 * 100 + 12 = 70012.
    EXPECT_EQ(info->serverVersion, 70012);
    EXPECT_EQ(info->serverVersionString, "7.0.12");
    EXPECT_EQ(info->user, "alice");
    EXPECT_EQ(info->database, "app");
    EXPECT_EQ(info->host, "127.0.0.1");
    EXPECT_EQ(info->port, QString::number(peer.port()));
    EXPECT_EQ(info->timeZone, "UTC");
    EXPECT_FALSE(info->tlsProtocol);
    // MongoDB has no process per session to report, so the connection's ID, narrowed to 32 bits,
    // fills the field.
    EXPECT_EQ(info->backendPID, int32_t(c->connectionID()));
    EXPECT_GT(c->connectionID(), 0);
    EXPECT_FALSE(c->isReplicated());
}

// An older server that rejects hello gets the same question under the older command name. The
// order of keys matters, because MongoDB takes the first key of a command document as the
// command's name; isMaster therefore has to stand first.
TEST_F(MongoPeerTest, ServerWithoutHelloGetsTheSameDocumentAsIsMaster) {
    MongoPeer peer(withUsers({{"members", QJsonArray{QJsonObject{{"rejectHello", true}}}}}));
    connect(signedIn(peer));
    const QList<QJsonObject> legacy = peer.commands("isMaster");
    ASSERT_EQ(legacy.size(), 1);
    EXPECT_EQ(legacy[0]["keys"].toArray(),
              (QJsonArray{"isMaster", "client", "saslSupportedMechs", "$db"}));
}

// A buildInfo reply without a version doesn't fail the connect. The version text stays empty, and
// its numeric form is 0 rather than a missing session.
TEST_F(MongoPeerTest, BuildInfoWithoutVersionGivesVersionZero) {
    MongoPeer peer({{"members", QJsonArray{QJsonObject{{"noVersion", true}}}}});
    auto c = connect(peer.config());
    EXPECT_EQ(c->version(), "");
    EXPECT_EQ(wait(c->sessionInfo())->serverVersion, 0);
}

// Builds a member whose hello says it is a secondary of the set "rs0". With an empty primary the
// field is left out, as for a set that has no known primary, instead of being sent as an empty
// string.
QJsonObject secondary(const QString& primary) {
    QJsonObject hello{{"setName", "rs0"}, {"isWritablePrimary", false}, {"secondary", true}};
    if (!primary.isEmpty()) {
        hello.insert("primary", primary);
    }
    return QJsonObject{{"hello", hello}};
}

// The counterpart of secondary(): the same set name, but writable, so a connection that reaches it
// can stay.
QJsonObject primaryMember() {
    return QJsonObject{{"hello", QJsonObject{{"setName", "rs0"}, {"isWritablePrimary", true}}}};
}

// Member 1 is the primary and isn't among the seeds, so it can be reached only through the name in
// member 0's hello. Member 2 is a seed that must not be contacted once that hop succeeds.
TEST_F(MongoPeerTest, SecondaryHandsOverToItsPrimaryBeforeTheOtherSeeds) {
    MongoPeer peer(
        {{"members", QJsonArray{secondary("127.0.0.1:{port1}"), primaryMember(), QJsonObject{}}}});
    MongoConfig config = peer.config();
    config.hosts = {peer.host(0), peer.host(2)};
    auto c = connect(config);
    EXPECT_EQ(c->reached(), peer.host(1));
    EXPECT_TRUE(c->isReplicated());
    QList<int> members;
    for (const QJsonObject& hello : peer.commands("hello")) {
        members.append(hello["member"].toInt());
    }
    // The hello log gives the path taken: the seed first, then its primary. A 2 here would mean
    // that the next seed was tried as well.
    EXPECT_EQ(members, (QList<int>{0, 1}));
}

// Two settings keep a connection on a secondary. With directConnection the user asked for that
// member. With a tunnel, traffic has to go to the tunnel's address, so a hop to the primary's own
// address would leave the tunnel.
TEST_F(MongoPeerTest, SecondaryIsKeptWhenAskedOrTunnelled) {
    struct Row {
        const char* name;
        bool direct;
        bool tunnel;
    } rows[] = {{"directConnection", true, false}, {"through a tunnel address", false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MongoPeer peer({{"members", QJsonArray{secondary("127.0.0.1:1")}}});
        MongoConfig config = peer.config();
        config.directConnection = row.direct;
        if (row.tunnel) {
            config.hosts = {MongoHost{"db0.example.net", 27017}};
            config.tunnelAddress = peer.host();
        }
        auto c = connect(config);
        EXPECT_TRUE(c->isReplicated());
        // The configured host is reported, even when the socket went to the tunnel address.
        // Otherwise the user would see the tunnel's local end as the server.
        EXPECT_EQ(c->reached(), config.hosts[0]);
        EXPECT_EQ(wait(c->sessionInfo())->host, config.hosts[0].host);
    }
}

// Without directConnection, a secondary is not accepted as the final server. Either there is no
// primary to hop to, or the one it names isn't in the seed's domain and so has to be listed by the
// user.
TEST_F(MongoPeerTest, SecondaryHopsAreRefusedOrReported) {
    struct Row {
        const char* name;
        QString primary;
        QString message;
    } rows[] = {
        {"no primary known", "",
         " is a replica set member, and no primary is known. To use it anyway, add "
         "directConnection=true."},
        // A hostile member must not send the sign-in to a host of its choosing.
        {"a primary outside the seed's domain", "mongo.attacker.example:27017",
         " names mongo.attacker.example:27017 as its primary, which is outside its domain. To "
         "connect to it, add it to the hosts."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MongoPeer peer({{"members", QJsonArray{secondary(row.primary)}}});
        const PGError error = connectError(peer.config());
        EXPECT_EQ(error.kind, PGError::Kind::connectionFailed);
        EXPECT_EQ(error.message, peer.host().description() + row.message);
        // A lone hello shows that the refusal came before any sign-in command was sent.
        EXPECT_EQ(peer.commandNames(), QStringList{"hello"});
    }
}

// Needs real servers of another kind, whose ports come from the environment. The hello is sent to
// them as it would be to MongoDB, and the error must point to the port as the likely mistake.
TEST_F(MongoPeerTest, AnotherKindOfServerOnThePortIsNamedAsSuch) {
    // The real PostgreSQL and MariaDB test servers answer the hello; it read only "The server
    // closed the connection".
    for (const char* variable : {"VELTO_TEST_PG_PORT", "VELTO_TEST_MARIADB_PORT"}) {
        SCOPED_TRACE(variable);
        const std::optional<QString> port = env(variable);
        if (!port) {
            // In CI a missing server counts as a failure, so that the test can't silently drop out
            // there; elsewhere it is skipped. Both macros return from the test, so a missing first
            // port also leaves the second server untried.
            if (inCI()) {
                FAIL() << variable << " is not set: the test server did not start";
            }
            GTEST_SKIP() << variable << " is not set; run scripts/test-servers start";
        }
        MongoConfig config =
            MongoConfig::make({MongoHost{"127.0.0.1", port->toInt()}}, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, "app", WireTLSMode::disabled);
        // Half the default of 10 seconds, so a server that stays silent doesn't hold up the test
        // as long.
        config.connectTimeout = 5000ms;
        const PGError error = connectError(config);
        EXPECT_EQ(error.kind, PGError::Kind::connectionFailed) << error.message.toStdString();
        EXPECT_EQ(error.message, "This doesn’t look like a MongoDB server. Check the port.");
    }
}

// The host is stored without brackets. The printed form needs them, or the colon before the port
// would look like part of the address.
TEST_F(MongoPeerTest, ReplicaSetMessageWritesIPv6InBrackets) {
    EXPECT_EQ((MongoHost{"::1", 27017}).description(), "[::1]:27017");
}

// A failed sign-in on one seed doesn't end the search: the next seed is tried. Host 0 is listed
// twice to show that a repeated seed is skipped, so four entries lead to three hellos.
TEST_F(MongoPeerTest, EachSeedIsTriedOnceAndTheLastFailureCounts) {
    MongoPeer peer(
        withUsers({{"members", QJsonArray{QJsonObject{}, QJsonObject{}, QJsonObject{}}}}));
    MongoConfig config = signedIn(peer, "alice", "wrong");
    config.hosts = {peer.host(0), peer.host(0), peer.host(1), peer.host(2)};
    const PGError error = connectError(config);
    EXPECT_EQ(error.message, "Sign-in failed: Authentication failed.");
    QList<int> members;
    for (const QJsonObject& hello : peer.commands("hello")) {
        members.append(hello["member"].toInt());
    }
    EXPECT_EQ(members, (QList<int>{0, 1, 2}));
}

// Unlike drivers that fall back to plain text, "preferred" behaves like "required" here. The peer
// doesn't complete a handshake, and both modes must end in an error instead of an unencrypted
// connection.
TEST_F(MongoPeerTest, PreferredTLSDemandsTLS) {
    for (WireTLSMode mode : {WireTLSMode::preferred, WireTLSMode::required}) {
        MongoPeer peer({});
        MongoConfig config = peer.config();
        config.tls = mode;
        const PGError error = connectError(config);
        EXPECT_EQ(error.kind, PGError::Kind::connectionFailed);
        // Only the start of the message is compared, so the reason given after it may vary.
        EXPECT_TRUE(error.message.startsWith("The TLS handshake failed"))
            << error.message.toStdString();
    }
}

// ---- Statements ----

TEST_F(MongoPeerTest, FindStreamsInBatchesWithColumnsFromThePrefetch) {
    // With 2500 documents the result takes several batches, and the documents past 1500 carry an
    // extra field. That is late enough for the columns to be settled already, so the extra field
    // must not add a column or a second columns event.
    MongoPeer peer({{"collections", QJsonObject{{"app.items", 2500}}}, {"extraFieldAfter", 1500}});
    auto c = connect(peer.config());
    const Collected run = collect(c->queryStream("db.items.find()", std::nullopt, 500));
    ASSERT_FALSE(run.error) << run.error->message.toStdString();
    EXPECT_EQ(run.kinds().count("columns"), 1);
    EXPECT_EQ(run.kinds().first(), "columns");
    // The 500 passed to queryStream is an upper limit for each batch, not an exact size.
    for (int64_t size : run.batchSizes()) {
        EXPECT_LE(size, 500);
    }
    EXPECT_EQ(run.rows().size(), 2500);
    EXPECT_EQ(run.columnNames(), (QStringList{"_id", "n", "name"}));
    // Values take PostgreSQL's type numbers; 23 is its four-byte integer.
    EXPECT_EQ(run.columns()[0].typeOID, 23u);
    EXPECT_EQ(run.columns()[0].tableOID, MongoRows::collectionOID("app", "items"));
    ASSERT_EQ(run.completions().size(), 1);
    EXPECT_EQ(run.completions()[0].tag, "FIND 2500");
    EXPECT_EQ(run.completions()[0].rows, 2500);
    // The generated _id values start at 1, so the last row, at index 2499, holds 2500. This also
    // shows that the order was kept across the batches.
    EXPECT_EQ(run.rows()[2499][0], "2500");
    // The cursor was read to its end, which closes it on the server, so there is nothing to kill.
    EXPECT_TRUE(peer.commands("killCursors").isEmpty());
}

// Reads a stream and asks for a cancel when the first rows arrive, then keeps reading until the
// stream ends or throws. Events received before the stop are kept next to the error. The stream
// and the connection are taken by value, so the coroutine owns both while it is suspended.
QCoro::Task<Collected> cancelAfterFirstRows(QueryStream stream,
                                            std::shared_ptr<MongoConnection> connection) {
    Collected out;
    std::optional<QFuture<void>> stop;
    try {
        while (auto event = co_await stream.next()) {
            // The check on stop makes this a single cancel, although more rows may arrive before
            // it takes effect.
            if (event->asRows() && !stop) {
                stop = connection->cancel();
            }
            out.events.push_back(std::move(*event));
        }
    } catch (const PGError& error) {
        out.error = error;
    }
    // Waits for the cancel to finish before returning, so it can't run on into the caller's next
    // statement. This stands after the try block because C++ doesn't allow co_await inside a catch
    // handler.
    if (stop) {
        QFuture<void> stopping = *stop;
        co_await stopping;
    }
    co_return out;
}

TEST_F(MongoPeerTest, StopOfALargeFindClosesItsCursorAndEndsCancelled) {
    // Stop cancelled nothing of a find between its batches: it fetched to the end.
    MongoPeer peer({{"collections", QJsonObject{{"app.items", 200000}}}});
    // At 500 rows a batch the find needs at least 400 batches, so a stop at the first one comes
    // long before the natural end.
    auto c = connect(peer.config());
    const Collected run =
        runTask(cancelAfterFirstRows(c->queryStream("db.items.find()", std::nullopt, 500), c), 60s,
                "stopped find");
    ASSERT_TRUE(run.error);
    EXPECT_EQ(*run.error, PGError(PGError::Kind::cancelled, QStringLiteral("Cancelled")));
    EXPECT_TRUE(run.completions().isEmpty());
    EXPECT_LT(run.rows().size(), 200000);
    // Ending the stream on the client alone would leave the cursor open on the server; one
    // killCursors closes it. The find that follows shows that the same connection can still be
    // used.
    EXPECT_EQ(peer.commands("killCursors").size(), 1);
    EXPECT_EQ(wait(c->query("db.items.find().limit(1)")).rowCount, 1);
}

// A stop that arrives just as its statement completes must have no effect on the statement that
// follows. The timing differs from run to run, so the race is repeated 100 times, and the 120
// second limit covers all rounds together.
TEST_F(MongoPeerTest, StopAsAStatementEndsNeverCancelsTheNextOne) {
    // The cancel read which run was current later, on a pool thread, and hit the next one.
    MongoPeer peer({{"collections", QJsonObject{{"app.items", 1000}}}});
    auto c = connect(peer.config());
    const StopRaceOutcome outcome =
        runTask(stopOnFirstCompletion(c, QStringLiteral("db.runCommand({ ping: 1 })"),
                                      QStringLiteral("db.items.find()"), 100),
                120s, "stop race");
    EXPECT_EQ(outcome.rounds, 100);
    EXPECT_TRUE(outcome.secondFailures.isEmpty())
        << outcome.secondFailures.join(u'\n').toStdString();
}

// The collection starts with _id values 1 to 3. Inserting 10 and 11 therefore succeeds, and
// inserting 1 collides. A write yields a completion with its count and no columns or rows.
TEST_F(MongoPeerTest, WriteErrorsBecomeServerErrorsWithTheirCode) {
    MongoPeer peer({{"collections", QJsonObject{{"app.items", 3}}}});
    auto c = connect(peer.config());
    const Collected ok =
        collect(c->queryStream("db.items.insertMany([{_id: 10}, {_id: 11}])", std::nullopt, 0));
    ASSERT_FALSE(ok.error);
    EXPECT_EQ(ok.kinds(), QStringList{"completed"});
    EXPECT_EQ(ok.completions()[0].tag, "INSERT 2");
    EXPECT_EQ(ok.completions()[0].rows, 2);

    const Collected duplicate =
        collect(c->queryStream("db.items.insertOne({_id: 1})", std::nullopt, 0));
    ASSERT_TRUE(duplicate.error);
    EXPECT_EQ(duplicate.error->kind, PGError::Kind::server);
    EXPECT_TRUE(duplicate.error->message.startsWith("E11000 duplicate key error"));
    // The MongoDB code is carried as text in the field that holds a PostgreSQL state code. The
    // detail repeats it in words, without a name in brackets because this error brings none.
    EXPECT_EQ(duplicate.error->sqlState, "11000");
    EXPECT_EQ(duplicate.error->detail, "MongoDB error 11000");
    // A refused write is the statement's failure, not the connection's.
    EXPECT_TRUE(wait(c->isConnected()));
}

// The check is made per statement, when its turn comes: the find before the insert still runs and
// delivers its rows, and the insert is stopped on the client.
TEST_F(MongoPeerTest, ReadOnlyRefusesWritesBeforeSendingThem) {
    MongoPeer peer({{"collections", QJsonObject{{"app.items", 3}}}});
    auto c = connect(peer.config());
    waitVoid(c->setReadOnly(true));
    EXPECT_TRUE(wait(c->isReadOnly()));
    const Collected run =
        collect(c->queryStream("db.items.find(); db.items.insertOne({a: 1})", std::nullopt, 0));
    EXPECT_EQ(run.tags(), QStringList{"FIND 3"});
    ASSERT_TRUE(run.error);
    EXPECT_EQ(run.error->kind, PGError::Kind::server);
    EXPECT_EQ(run.error->message, "This connection is read-only, so it can’t change data. "
                                  "Unlock it in the toolbar first.");
    EXPECT_TRUE(peer.commands("insert").isEmpty());
    // Switching the database changes no data, so it stays allowed while the connection is
    // read-only.
    EXPECT_EQ(collect(c->queryStream("use other", std::nullopt, 0)).tags(), QStringList{"USE"});
}

// A reply with "ok" 0 becomes an error whose kind depends on the code. Code 50, the time limit,
// counts as a cancel and drops the server's text. Other failures keep it, or use a general message
// when there is none. The detail grows with what is known: no code, a code, or a code with its
// name.
TEST_F(MongoPeerTest, FailedRepliesBecomeErrors) {
    struct Row {
        const char* name;
        QJsonObject reply;
        PGError::Kind kind;
        QString message;
        std::optional<QString> detail;
    } rows[] = {
        {"time limit",
         {{"ok", 0}, {"errmsg", "x"}, {"code", 50}, {"codeName", "MaxTimeMSExpired"}},
         PGError::Kind::cancelled,
         "Cancelled",
         std::nullopt},
        {"bare failure", {{"ok", 0}}, PGError::Kind::server, "The command failed", "MongoDB error"},
        {"named failure",
         {{"ok", 0}, {"errmsg", "bad"}, {"code", 2}, {"codeName", "BadValue"}},
         PGError::Kind::server,
         "bad",
         "MongoDB error 2 (BadValue)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MongoPeer peer({{"replies", QJsonObject{{"find", row.reply}}}});
        auto c = connect(peer.config());
        const Collected run = collect(c->queryStream("db.items.find()", std::nullopt, 0));
        ASSERT_TRUE(run.error);
        EXPECT_EQ(run.error->kind, row.kind);
        EXPECT_EQ(run.error->message, row.message);
        EXPECT_EQ(run.error->detail, row.detail);
        // The reply itself was read in full, so the connection stays in step with the server and
        // remains open.
        EXPECT_TRUE(wait(c->isConnected()));
    }
}

TEST_F(MongoPeerTest, UseSwitchesTheDatabaseWithoutSendingAnything) {
    MongoPeer peer({{"collections", QJsonObject{{"reports.t", 2}}}});
    auto c = connect(peer.config());
    // Counted after connecting, since the connect sends commands of its own.
    const int before = peer.commands().size();
    const Collected use = collect(c->queryStream("use reports", std::nullopt, 0));
    EXPECT_EQ(use.kinds(), QStringList{"completed"});
    EXPECT_EQ(use.completions()[0].tag, "USE");
    // The row count is absent rather than 0, because "use" isn't a statement that handles rows.
    EXPECT_FALSE(use.completions()[0].rows);
    EXPECT_EQ(peer.commands().size(), before);
    EXPECT_EQ(wait(c->database()), "reports");
    EXPECT_EQ(wait(c->sessionInfo())->database, "reports");
    const Collected find = collect(c->queryStream("db.t.find()", std::nullopt, 0));
    EXPECT_EQ(find.tags(), QStringList{"FIND 2"});
    // The switch reaches the server with the next command, which names the new database in its own
    // body.
    EXPECT_EQ(peer.commands("find").last()["db"].toString(), "reports");
}

// Statements from code that expects an SQL session get the tag they would get there, though
// nothing is sent. The rows show that letter case, surrounding spaces, a closing semicolon and
// further words don't matter: "Set x = 1" is answered with SET.
TEST_F(MongoPeerTest, TransactionWordsAreAnsweredLocally) {
    MongoPeer peer({});
    auto c = connect(peer.config());
    const int before = peer.commands().size();
    struct Row {
        const char* text;
        const char* tag;
    } rows[] = {{"begin;", "BEGIN"},
                {"  commit  ", "COMMIT"},
                {"Set x = 1", "SET"},
                {"ROLLBACK", "ROLLBACK"},
                {"savepoint a", "SAVEPOINT"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const Collected run = collect(c->queryStream(row.text, std::nullopt, 0));
        EXPECT_EQ(run.kinds(), QStringList{"completed"});
        EXPECT_EQ(run.tags(), QStringList{row.tag});
        EXPECT_FALSE(run.completions()[0].rows);
    }
    EXPECT_EQ(peer.commands().size(), before);
    // No transaction is ever open: callers that need atomic commits can tell.
    EXPECT_EQ(wait(c->transactionState()).status, PGTransactionStatus::idle);
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::idle);
}

// Even results that aren't documents from a collection arrive as rows. A count is one row with one
// column, so counting an empty collection gives the row "0" and the tag COUNT 1, not an empty
// result. A boolean takes PostgreSQL's text form, so false reads "f".
TEST_F(MongoPeerTest, ShapesOfSmallResults) {
    MongoPeer peer({{"collections", QJsonObject{{"app.items", 300}, {"app.empty", 0}}}});
    auto c = connect(peer.config());
    struct Row {
        const char* text;
        QStringList tags;
        QStringList columns;
        QList<QStringList> rows;
    } rows[] = {
        {"db.empty.countDocuments()", {"COUNT 1"}, {"count"}, {{"0"}}},
        {"db.items.countDocuments()", {"COUNT 1"}, {"count"}, {{"300"}}},
        {"db.items.aggregate([]).limit(3)",
         {"AGGREGATE 3"},
         {"_id", "n", "name"},
         {{"1", "0", "app.items 1"}, {"2", "1", "app.items 2"}, {"3", "2", "app.items 3"}}},
        {"show dbs", {"DATABASES 1"}, {"name", "sizeOnDisk", "empty"}, {{"app", "8192", "f"}}},
        {"db.runCommand({ ping: 1 })", {"PING 1"}, {}, {{}}},
        {"db.version()", {"BUILDINFO 1"}, {"version"}, {{"7.0.12"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const Collected run = collect(c->queryStream(row.text, std::nullopt, 0));
        ASSERT_FALSE(run.error) << run.error->message.toStdString();
        EXPECT_EQ(run.tags(), row.tags);
        EXPECT_EQ(run.columnNames(), row.columns);
        // A ping has one row but no columns, so its tag and the empty column list are compared and
        // the row contents are not.
        if (!row.columns.isEmpty()) {
            EXPECT_EQ(run.rows(), row.rows);
        }
    }
    // The aggregate stopped early with its cursor open: it was killed.
    EXPECT_EQ(peer.commands("killCursors").size(), 1);
}

// MongoDB accepts this command on the admin database alone and wants both names with their
// database. The current database "app" is therefore put before the old and the new name. The
// peer's reply is scripted, so what counts is the command that was sent.
TEST_F(MongoPeerTest, RenameGoesToAdminWithFullNames) {
    MongoPeer peer({{"replies", QJsonObject{{"renameCollection", QJsonObject{{"ok", 1}}}}}});
    auto c = connect(peer.config());
    const Collected run = collect(c->queryStream("db.c.renameCollection(\"d\")", std::nullopt, 0));
    ASSERT_FALSE(run.error) << run.error->message.toStdString();
    const QList<QJsonObject> renames = peer.commands("renameCollection");
    ASSERT_EQ(renames.size(), 1);
    EXPECT_EQ(renames[0]["db"].toString(), "admin");
    EXPECT_EQ(renames[0]["body"].toObject()["renameCollection"].toString(), "app.c");
    EXPECT_EQ(renames[0]["body"].toObject()["to"].toString(), "app.d");
}

TEST_F(MongoPeerTest, ParseErrorsCountCharactersFromOne) {
    MongoPeer peer({});
    auto c = connect(peer.config());
    // The first line takes characters 1 to 11 and the line break is 12, so the error at the emoji
    // is at 13.
    const QString text = QStringLiteral("db.a.find()\n\U0001F600 x");
    const Collected run = collect(c->queryStream(text, std::nullopt, 0));
    ASSERT_TRUE(run.error);
    EXPECT_EQ(run.error->kind, PGError::Kind::server);
    ASSERT_TRUE(run.error->position);
    // The emoji is one character (two UTF-16 units).
    EXPECT_EQ(*run.error->position, 13);
    // The whole text is parsed before anything runs, so a mistake in the second statement also
    // keeps the valid find before it from being sent. The read-only check differs: it lets earlier
    // statements run.
    EXPECT_TRUE(peer.commands("find").isEmpty());
}

// Results come back in the order of the statements, each with its own count and tag; the limit of
// the second find leaves the first one's four rows untouched.
TEST_F(MongoPeerTest, QueryAllGathersOneResultPerStatement) {
    MongoPeer peer({{"collections", QJsonObject{{"app.items", 4}}}});
    auto c = connect(peer.config());
    const QList<PGStatementResult> results =
        wait(c->queryAll("db.items.find(); db.items.find().limit(2)"));
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].rowCount, 4);
    EXPECT_EQ(results[1].rowCount, 2);
    EXPECT_EQ(results[1].command->tag, "FIND 2");
}

// The running connection is waiting for its reply and can't carry another command, so the cancel
// opens a second one, looks up the operation there and kills it. The second row checks that this
// extra connection also goes through the tunnel and accepts a member that isn't primary.
TEST_F(MongoPeerTest, CancelKillsTheOperationFromASecondConnection) {
    struct Row {
        const char* name;
        bool tunnel;
    } rows[] = {{"direct", false}, {"through a tunnel to a replica set member", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The find on "slow" hangs until it is killed. The extra operation belongs to another
        // connection, so it must be left alone.
        QJsonObject scenario =
            withUsers({{"slow", QJsonArray{"slow"}},
                       {"ops", QJsonArray{QJsonObject{{"opid", 999}, {"connectionId", 424242}}}}});
        if (row.tunnel) {
            scenario.insert("members", QJsonArray{secondary("")});
        }
        MongoPeer peer(scenario);
        MongoConfig config = signedIn(peer);
        if (row.tunnel) {
            config.hosts = {MongoHost{"member-1.db.example.net", 27017}};
            config.tunnelAddress = peer.host();
        }
        auto c = connect(config);
        // With no statement running there is nothing to look up, so no second connection's
        // currentOp may appear.
        waitVoid(c->cancel());
        EXPECT_TRUE(peer.commands("currentOp").isEmpty()) << "cancel while idle sends nothing";

        QueryStream stream = c->queryStream("db.slow.find()", std::nullopt, 0);
        // Waits up to 4 seconds for the peer to log the find. A cancel sent earlier could meet an
        // idle connection and do nothing, as just shown. The stream hasn't been read yet, so the
        // statement starts without a reader.
        for (int i = 0; i < 400 && peer.commands("find").isEmpty(); ++i) {
            spinFor(10ms);
        }
        spinFor(50ms);
        waitVoid(c->cancel(), 20s, "cancel");
        const Collected run = collect(std::move(stream));
        ASSERT_TRUE(run.error);
        EXPECT_EQ(run.error->kind, PGError::Kind::cancelled);
        EXPECT_EQ(run.error->message, "Cancelled");

        const QList<QJsonObject> currentOps = peer.commands("currentOp");
        ASSERT_EQ(currentOps.size(), 1);
        // The peer numbers its connections, which shows which of them carried each command.
        const int runConnection = peer.commands("find")[0]["connection"].toInt();
        EXPECT_NE(currentOps[0]["connection"].toInt(), runConnection);
        EXPECT_TRUE(currentOps[0]["body"].toObject()["$ownOps"].toBool());
        // The listing includes the other connection's operation, so a single killOp means that the
        // match was made by connection ID.
        const QList<QJsonObject> kills = peer.commands("killOp");
        ASSERT_EQ(kills.size(), 1) << "only the running connection's operation";
        EXPECT_EQ(kills[0]["connection"].toInt(), currentOps[0]["connection"].toInt());
        // The cancel connection signed in as the same user.
        EXPECT_EQ(peer.commands("saslStart").size(), 2);
        EXPECT_TRUE(wait(c->isConnected()));
    }
}

// A reply above the size limit isn't read, so the next reply could no longer be found in the
// stream. The connection is therefore given up as lost instead of reporting a failed statement.
TEST_F(MongoPeerTest, OversizedReplyEndsTheConnectionAsLost) {
    MongoPeer peer({{"oversize", QJsonArray{"find"}}});
    auto c = connect(peer.config());
    // Atomic because the handler may run on a thread other than the test's.
    std::atomic<int> lost{0};
    waitVoid(c->setLostConnectionHandler([&lost] { ++lost; }));
    const Collected run = collect(c->queryStream("db.items.find()", std::nullopt, 0));
    ASSERT_TRUE(run.error);
    EXPECT_EQ(run.error->kind, PGError::Kind::connectionLost);
    EXPECT_EQ(run.error->message, "The server’s reply is larger than 48 MB");
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(wait(c->isConnected()));
    const Collected after = collect(c->queryStream("db.items.find()", std::nullopt, 0));
    ASSERT_TRUE(after.error);
    EXPECT_EQ(after.error->message, "Not connected");
    // The second statement fails on the client with "Not connected" and doesn't report the loss
    // again: the handler runs once per lost connection.
    EXPECT_EQ(lost, 1);
}

// A section keeps other users of the connection out, so a query or a second section inside it must
// be recognised as belonging to the holder. If it queued like an outsider, it would wait for the
// outer section, which is itself waiting for it.
TEST_F(MongoPeerTest, ExclusiveSectionsNestWithoutDeadlock) {
    MongoPeer peer({{"collections", QJsonObject{{"app.items", 2}}}});
    auto c = connect(peer.config());
    // Neither lambda captures anything, and the connection is a by-value parameter. Each coroutine
    // therefore keeps its own reference and doesn't depend on the lambda object after it suspends.
    auto body = [](std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<int> {
        auto first = held->query("db.items.find()");
        const PGStatementResult one = co_await first;
        auto inner = [](std::shared_ptr<DatabaseConnection> again) -> QCoro::Task<int> {
            auto second = again->query("db.items.find()");
            const PGStatementResult two = co_await second;
            co_return int(two.rowCount);
        };
        auto nested = held->withExclusiveSection(inner);
        const int two = co_await nested;
        co_return int(one.rowCount) + two;
    };
    // Two rows from the outer query and two from the nested one make 4. A deadlock would show up
    // as a timeout after 20 seconds.
    EXPECT_EQ(wait(c->withExclusiveSection(body), 20s, "section"), 4);
}

} // namespace
