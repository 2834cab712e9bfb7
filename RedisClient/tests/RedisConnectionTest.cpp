// Against the local redis-server of scripts/test-servers.

#include "RedisTestSupport.h"

#include "ClientCore/QueryStream.h"
#include "ClientCore/TextTrimming.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Assertions such as EXISTS giving 0 or RPUSH giving exactly 1200 hold only on a key that starts
// absent, so tests take their keys from here and don't write them as literals.
QString key(const char* prefix) {
    return uniqueName(QString::fromLatin1(prefix));
}

// Puts a whole statement text through queryStream and gathers what it sends. A failure ends up in
// the result's error field beside the tags that came before it, so a test can check both. Note
// that the batch size comes before the parameters here, but after them in queryStream.
Collected run(const std::shared_ptr<RedisConnection>& c, const QString& text, int batchSize = 500,
              const StatementParameters& parameters = std::nullopt) {
    return collect(c->queryStream(text, parameters, batchSize));
}

} // namespace

// Checks that one sign-in fills sessionInfo, serverInfo and clientID, and that they agree with
// each other.
TEST(RedisConnectionTest, SignsInAndLearnsTheServer) {
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    auto info = wait(c->sessionInfo());
    // A fatal check, because the lines below dereference info.
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->serverVersionString.startsWith("Redis 7"));
    // The numeric form of the version: major 7 gives at least 70000, in line with the "Redis 7"
    // text above.
    EXPECT_GE(info->serverVersion, 70000);
    EXPECT_EQ(info->user, QString("default"));
    EXPECT_EQ(info->database, QString("0"));
    EXPECT_EQ(info->port, QString::number(server.port));
    EXPECT_FALSE(info->tlsProtocol);
    RedisServerInfo facts = wait(c->serverInfo());
    EXPECT_EQ(facts.product, RedisServerInfo::Product::redis);
    // A default sign-in ends up on RESP3. HashesGiveTheSameRowsOverRESP2AndRESP3 shows that the
    // legacy handshake gives 2.
    EXPECT_EQ(facts.protocolVersion, 3);
    EXPECT_EQ(facts.databases, 16);
    EXPECT_GT(c->clientID(), 0);
    // Redis has no backend process per client, so the PID field of the shared session type carries
    // the client ID.
    EXPECT_EQ(info->backendPID, c->clientID());
    // Nothing in this test sets a name, so the reply shows that signing in does. The test of RESET
    // relies on the same name.
    EXPECT_EQ(wait(c->command(words({"CLIENT", "GETNAME"}))), RedisValue::bulk("Velto"));
    EXPECT_TRUE(wait(c->isConnected()));
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::idle);
}

// Runs a table of configurations through open. Each one starts as a copy of a working
// configuration and changes only what its row is about, so a failure points at that change.
TEST(RedisConnectionTest, EverySignInPath) {
    VELTO_REQUIRE_REDIS(server);
    struct Row {
        const char* name;
        RedisConfig config;
        std::optional<QString> message; // none: signs in
        // Can be empty for a failing row too: the refused database number carries a message but no
        // code.
        std::optional<QString> sqlState;
    };
    RedisConfig user = server.config();
    user.username = server.user;
    user.password = server.userPassword;
    // Keeps the user of the plain configuration, while wrongUser below starts from the ACL user.
    // Both must end in the same message, which doesn't tell which part was wrong.
    RedisConfig wrong = server.config();
    wrong.password = QStringLiteral("not-the-password");
    RedisConfig wrongUser = user;
    wrongUser.password = QStringLiteral("nope");
    RedisConfig none = server.config();
    // Takes the password away altogether. That is a different case from a wrong one and has its
    // own message and code, 28000 instead of 28P01.
    none.password.reset();
    RedisConfig legacy = user;
    legacy.legacyHandshake = true;
    RedisConfig legacyNone = none;
    legacyNone.legacyHandshake = true;
    RedisConfig unix = server.config();
    // A socket path in the host field selects the Unix socket; there is no separate setting for
    // it.
    unix.host = server.socket;
    unix.tls = WireTLSMode::verifyIdentity; // never used on a Unix socket
    RedisConfig tls = server.config();
    // verifyIdentity compares the certificate with the host name, so the name used here matters as
    // much as the port and the CA file.
    tls.host = QStringLiteral("localhost");
    tls.port = server.tlsPort;
    tls.tls = WireTLSMode::verifyIdentity;
    tls.caFile = server.ca;
    RedisConfig database = server.config();
    database.database = 3;
    RedisConfig noSuchDatabase = server.config();
    // With 16 databases the highest number is 15, so 20 is out of range. The expected message
    // states both the count and the numbering from 0.
    noSuchDatabase.database = 20;
    const Row rows[] = {
        {"default user", server.config(), std::nullopt, std::nullopt},
        {"ACL user", user, std::nullopt, std::nullopt},
        {"wrong password", wrong, QStringLiteral("Wrong user name or password."),
         QStringLiteral("28P01")},
        {"wrong password of a user", wrongUser, QStringLiteral("Wrong user name or password."),
         QStringLiteral("28P01")},
        {"no password", none, QStringLiteral("The server needs a password."),
         QStringLiteral("28000")},
        {"old-style sign-in", legacy, std::nullopt, std::nullopt},
        {"old-style without a password", legacyNone, QStringLiteral("The server needs a password."),
         QStringLiteral("28000")},
        {"Unix socket", unix, std::nullopt, std::nullopt},
        {"TLS", tls, std::nullopt, std::nullopt},
        {"database 3", database, std::nullopt, std::nullopt},
        {"database 20", noSuchDatabase,
         QStringLiteral("There’s no database 20 here: this server has 16, numbered from 0."),
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.message) {
            auto c = openRedis(row.config);
            // An open connection alone could still be unusable; a PONG shows that the server
            // accepts commands after the sign-in.
            EXPECT_EQ(wait(c->command(words({"PING"}))), RedisValue::simple("PONG"));
            continue;
        }
        // The failure must come from open itself, not from the first command sent later.
        PGError e = failureOf(RedisConnection::open(row.config, QStringLiteral("test")));
        EXPECT_EQ(e.kind, PGError::Kind::connectionFailed);
        EXPECT_EQ(e.message, *row.message);
        // Compares two optionals, so a row without a code also demands that the error has none.
        EXPECT_EQ(e.sqlState, row.sqlState);
    }
}

// Covers the lenient TLS mode, and then a connection without TLS to the port that expects it.
TEST(RedisConnectionTest, TLSFactsAndTheTLSPortSpokenPlain) {
    VELTO_REQUIRE_REDIS(server);
    RedisConfig tls = server.config();
    tls.host = QStringLiteral("localhost");
    tls.port = server.tlsPort;
    tls.tls = WireTLSMode::preferred; // behaves as required: encrypted, not verified
    auto c = openRedis(tls);
    auto info = wait(c->sessionInfo());
    // Both the session and its TLS field may be empty, and the next line dereferences both.
    ASSERT_TRUE(info && info->tlsProtocol);
    EXPECT_TRUE(info->tlsProtocol->startsWith("TLS"));
    RedisConfig plain = server.config();
    // Only the port changes. The server hangs up on the unencrypted sign-in, and the message turns
    // that bare disconnect into a hint about TLS.
    plain.port = server.tlsPort;
    PGError e = failureOf(RedisConnection::open(plain, QStringLiteral("test")));
    EXPECT_EQ(e.kind, PGError::Kind::connectionFailed);
    EXPECT_EQ(
        e.message,
        QString("The server closed the connection while Velto was signing in. If it accepts only "
                "TLS, turn on TLS for this connection."));
}

// Separates two TLS failures: a handshake that can't work on this port, where the question about
// TLS helps, and a certificate that fails verification, where it would mislead.
TEST(RedisConnectionTest, FailedTLSHandshakesAskWhetherTLSIsOn) {
    VELTO_REQUIRE_REDIS(server);
    // TLS to the plain port: the handshake fails, and the message asks about TLS.
    RedisConfig plainPort = server.config();
    plainPort.tls = WireTLSMode::required;
    // Bounds the wait at one second, in case the handshake gets no usable answer from a port that
    // doesn't speak TLS.
    plainPort.connectTimeout = std::chrono::milliseconds(1000);
    PGError e = failureOf(RedisConnection::open(plainPort, QStringLiteral("test")));
    EXPECT_EQ(e.kind, PGError::Kind::connectionFailed);
    // Only the start and the end are fixed. The words between them aren't pinned down, and the
    // message is printed if a check fails.
    EXPECT_TRUE(e.message.startsWith("The TLS handshake failed")) << e.message.toStdString();
    EXPECT_TRUE(e.message.endsWith(". Is TLS on for this port?")) << e.message.toStdString();
    // A certificate that doesn't verify keeps the transport's own words.
    RedisConfig wrongCA = server.config();
    wrongCA.host = QStringLiteral("localhost");
    wrongCA.port = server.tlsPort;
    wrongCA.tls = WireTLSMode::verifyIdentity;
    // Names another file in the real CA's folder. Host, port and mode are those of the working TLS
    // row in EverySignInPath, so the CA file is the only cause left for the failure.
    wrongCA.caFile = QFileInfo(server.ca).absolutePath() + QStringLiteral("/server.crt");
    PGError unverified = failureOf(RedisConnection::open(wrongCA, QStringLiteral("test")));
    EXPECT_EQ(unverified.kind, PGError::Kind::connectionFailed);
    EXPECT_TRUE(unverified.message.startsWith("The server’s certificate couldn’t be verified"))
        << unverified.message.toStdString();
}

// Covers how a text is split into commands, what each command reports, and where an error is said
// to be.
TEST(RedisConnectionTest, StatementTextRunsOneCommandPerLine) {
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    const QString k = key("redis_stmt");
    Collected out = run(c, "SET " + k + " 1\n# a comment\nGET " + k);
    ASSERT_FALSE(out.error) << out.error->message.toStdString();
    // The comment line leaves no tag. SET reports its bare name, while GET adds its count of one
    // row.
    EXPECT_EQ(out.tags(), (QStringList{"SET", "GET 1"}));
    EXPECT_EQ(out.columnNames(), QStringList{"value"});
    EXPECT_EQ(out.rows(), QList<QStringList>{{"1"}});

    Collected failing = run(c, "SET " + k + " 2\nGET");
    ASSERT_TRUE(failing.error);
    EXPECT_EQ(failing.error->kind, PGError::Kind::server);
    // The first word of a Redis error reply takes the place of an SQLSTATE.
    EXPECT_EQ(failing.error->sqlState, QString("ERR"));
    EXPECT_EQ(failing.error->detail, QString("Redis error ERR"));
    // Positions count from 1 over the whole text. "SET ", the key, " 2" and the line break take
    // k.size() + 7 characters, so the GET of the second line starts at k.size() + 8.
    EXPECT_EQ(failing.error->position, int64_t(k.size() + 8));
    // The commands before the failing one have run and keep their tags; nothing is rolled back.
    EXPECT_EQ(failing.tags(), QStringList{"SET"});

    Collected parse = run(c, "SET k \"abc");
    ASSERT_TRUE(parse.error);
    EXPECT_EQ(parse.error->message, QString("This quote isn’t closed"));
    // Points at the opening quote, the seventh character of the text, not at the end where the
    // quote is found missing.
    EXPECT_EQ(parse.error->position, 7);
    // A text without commands gives no events at all, not even an empty completion. The query call
    // below likewise reports no command for blank text.
    EXPECT_TRUE(run(c, "\n# only comments\n").events.isEmpty());
    EXPECT_EQ(wait(c->query("  \n", std::nullopt)).command, std::nullopt);
}

// A parameter replaces one argument as a whole and is never split again. A placeholder without a
// matching parameter stays ordinary text.
TEST(RedisConnectionTest, ParametersBindWholeArguments) {
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    const QString k = key("redis_param");
    // Here $1 is a value with a space in it and $2 is a missing value.
    StatementParameters params = QList<std::optional<QString>>{QStringLiteral("a b"), std::nullopt};
    // Were the value pasted into the text, SET would get "a" and "b" as two arguments. The GET
    // below shows that it arrived as one.
    EXPECT_FALSE(run(c, "SET " + k + " $1", 500, params).error);
    EXPECT_EQ(wait(c->command({RedisArgument::fromText("GET"), RedisArgument::fromText(k)})),
              RedisValue::bulk("a b"));
    // The missing value fails before the first command of the text is sent.
    Collected missing = run(c, "DEL " + k + "\nSET " + k + " $2", 500, params);
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->message, QString("Redis has no NULL: give $2 a value."));
    // The first line takes k.size() + 5 characters with its line break, so this is the start of
    // the second command, not the place of $2 within it.
    EXPECT_EQ(missing.error->position, int64_t(k.size() + 6));
    EXPECT_TRUE(missing.tags().isEmpty());
    // The key is still there, so the DEL on the first line was not sent.
    EXPECT_EQ(wait(c->command({RedisArgument::fromText("EXISTS"), RedisArgument::fromText(k)})),
              RedisValue::integer(1));
    // With two parameters, $3 is past the end and $0 is below the first number. Both are stored as
    // written, which makes "$3" and then, after APPEND, "$3$0".
    EXPECT_FALSE(run(c, "SET " + k + " $3\nAPPEND " + k + " $0", 500, params).error);
    EXPECT_EQ(wait(c->command({RedisArgument::fromText("GET"), RedisArgument::fromText(k)})),
              RedisValue::bulk("$3$0"));
    // An empty parameter list leaves even $1 as plain text and is not an error.
    EXPECT_FALSE(run(c, "SET " + k + " $1", 500, QList<std::optional<QString>>{}).error);
    EXPECT_EQ(wait(c->command({RedisArgument::fromText("GET"), RedisArgument::fromText(k)})),
              RedisValue::bulk("$1"));
}

// The batch size caps each chunk, while the completion counts the whole reply.
TEST(RedisConnectionTest, BigListsStreamInBatches) {
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    const QString k = key("redis_list");
    QList<RedisArgument> push{RedisArgument::fromText("RPUSH"), RedisArgument::fromText(k)};
    for (int i = 0; i < 1200; ++i) {
        push.append(RedisArgument::fromInteger(i));
    }
    // RPUSH answers with the new length of the list, so 1200 also confirms that the key was absent
    // before.
    EXPECT_EQ(wait(c->command(push)), RedisValue::integer(1200));
    Collected out = run(c, "LRANGE " + k + " 0 -1", 500);
    ASSERT_FALSE(out.error);
    QList<int64_t> sizes;
    for (const PGResultRef& chunk : out.chunks()) {
        sizes.append(chunk->rowCount());
    }
    // 1200 rows in batches of 500 make two full chunks and a last one of 200.
    EXPECT_EQ(sizes, (QList<int64_t>{500, 500, 200}));
    EXPECT_EQ(out.tags(), QStringList{"LRANGE 1200"});
    EXPECT_EQ(out.completions()[0].rows, 1200);
    EXPECT_EQ(out.rows()[1199], QStringList{"1199"});
    // Redis answers LRANGE on an absent key with an empty list. The column is still announced, so
    // a result grid has its heading, but no empty chunk follows.
    Collected empty = run(c, "LRANGE " + key("redis_none") + " 0 -1");
    EXPECT_EQ(empty.columnNames(), QStringList{"value"});
    EXPECT_TRUE(empty.chunks().isEmpty());
    EXPECT_EQ(empty.tags(), QStringList{"LRANGE 0"});
}

// HGETALL arrives as a map over RESP3 and as a flat list of alternating fields and values over
// RESP2. Both must be paired up into the same rows.
TEST(RedisConnectionTest, HashesGiveTheSameRowsOverRESP2AndRESP3) {
    VELTO_REQUIRE_REDIS(server);
    auto resp3 = openRedis(server.config());
    RedisConfig legacy = server.config();
    legacy.legacyHandshake = true;
    auto resp2 = openRedis(legacy);
    EXPECT_EQ(wait(resp2->serverInfo()).protocolVersion, 2);
    const QString k = key("redis_hash");
    EXPECT_FALSE(run(resp3, "HSET " + k + " f1 v1 f2 v2 f3 v3").error);
    // A batch size of 2 makes the three rows cross a chunk border. If the limit counted the flat
    // RESP2 elements instead of pairs, it would be reached after one field.
    Collected a = run(resp3, "HGETALL " + k, 2);
    Collected b = run(resp2, "HGETALL " + k, 2);
    EXPECT_EQ(a.columnNames(), (QStringList{"field", "value"}));
    EXPECT_EQ(a.rows(), b.rows());
    EXPECT_EQ(a.rows().size(), 3);
    EXPECT_EQ(a.chunks().size(), 2);
    EXPECT_EQ(a.tags(), QStringList{"HGETALL 3"});
    EXPECT_EQ(b.tags(), QStringList{"HGETALL 3"});
}

// Checks the columns, types and tags that different commands get. The same kind of reply can need
// a different table depending on the command that asked for it.
TEST(RedisConnectionTest, ShapesOfTheServersReplies) {
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    const QString z = key("redis_z");
    EXPECT_FALSE(run(c, "ZADD " + z + " 1 a 2.5 b").error);
    Collected zr = run(c, "ZRANGE " + z + " 0 -1 WITHSCORES");
    EXPECT_EQ(zr.columnNames(), (QStringList{"member", "score"}));
    // Column types use PostgreSQL's OIDs: 701 is double precision, and the 20 expected for the
    // client ID below is bigint.
    EXPECT_EQ(zr.columns()[1].typeOID, 701u);
    EXPECT_EQ(zr.rows(), (QList<QStringList>{{"a", "1"}, {"b", "2.5"}}));

    const QString prefix = key("redis_scan");
    for (int i = 0; i < 30; ++i) {
        wait(c->command({RedisArgument::fromText("SET"),
                         RedisArgument::fromText(prefix + QString::number(i)),
                         RedisArgument::fromText("x")}));
    }
    // COUNT is only a hint for how much one call looks at, so the test can't know how many of the
    // 30 keys come back or whether the scan is finished.
    Collected scan = run(c, "SCAN 0 MATCH " + prefix + "* COUNT 5");
    ASSERT_FALSE(scan.error);
    ASSERT_EQ(scan.tags().size(), 1);
    // The tag is "SCAN " followed by the next cursor. Skipping five characters leaves the cursor
    // alone.
    const QString cursor = scan.tags()[0].mid(5);
    // A cursor of 0 ends the scan and calls for no notice. Otherwise the notice must repeat the
    // command with the new cursor and keep its MATCH and COUNT.
    if (cursor != "0") {
        ASSERT_EQ(scan.notices().size(), 1);
        EXPECT_EQ(scan.notices()[0].message,
                  "There’s more: run SCAN " + cursor + " MATCH " + prefix +
                      "* COUNT 5 next. A cursor of 0 means the scan is done.");
    }

    Collected info = run(c, "INFO server");
    EXPECT_EQ(info.columnNames(), (QStringList{"section", "field", "value"}));
    // INFO is plain text with section headings. The heading becomes the first column of each
    // field's row instead of a row of its own.
    EXPECT_EQ(info.rows()[0][0], QString("Server"));
    Collected clients = run(c, "CLIENT LIST");
    EXPECT_EQ(clients.columnNames().value(0), QString("id"));
    EXPECT_EQ(clients.columns()[0].typeOID, 20u);
    Collected slowlog = run(c, "SLOWLOG GET 1");
    // Only the headings are checked, since the entries depend on what the server has been doing.
    EXPECT_EQ(slowlog.columnNames(),
              (QStringList{"id", "time", "duration", "command", "client", "name"}));
    Collected type = run(c, "TYPE " + z);
    EXPECT_EQ(type.rows(), QList<QStringList>{{"zset"}});
    // A bare status reply becomes the tag itself, unlike DEL below, whose count goes into both the
    // tag and the completion's rows.
    EXPECT_EQ(run(c, "PING").tags(), QStringList{"PONG"});
    Collected del = run(c, "DEL " + z);
    EXPECT_EQ(del.tags(), QStringList{"DEL 1"});
    EXPECT_EQ(del.completions()[0].rows, 1);
}

// Follows the transaction status through an aborted WATCH, a block that succeeds, and one that is
// spoilt while commands are being queued.
TEST(RedisConnectionTest, TransactionsAreTrackedAndWatchedChangesReported) {
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    auto other = openRedis(server.config());
    QList<TransactionState> states;
    waitVoid(c->setTransactionHandler([&states](TransactionState s) { states.append(s); }));
    const QString k = key("redis_tx");
    // WATCH has to come before MULTI, since Redis refuses it inside a block. SET and INCR are only
    // queued here, so they report QUEUED and not their results.
    Collected begin = run(c, "WATCH " + k + "\nMULTI\nSET " + k + " 1\nINCR " + k);
    ASSERT_FALSE(begin.error);
    EXPECT_EQ(begin.tags(), (QStringList{"WATCH", "MULTI", "QUEUED", "QUEUED"}));
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::inTransaction);
    // The write must come from a second connection, and between WATCH and EXEC, for the EXEC to be
    // called off.
    wait(other->command({RedisArgument::fromText("SET"), RedisArgument::fromText(k),
                         RedisArgument::fromText("9")}));
    Collected exec = run(c, "EXEC");
    // A changed key is an expected outcome: EXEC gives its usual columns, no rows and a notice,
    // but no error.
    ASSERT_FALSE(exec.error);
    EXPECT_EQ(exec.columnNames(), (QStringList{"command", "reply"}));
    EXPECT_EQ(exec.tags(), QStringList{"EXEC 0"});
    ASSERT_EQ(exec.notices().size(), 1);
    EXPECT_EQ(exec.notices()[0].message,
              QString("The transaction didn’t run: a key it watched changed."));
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::idle);

    Collected ran = run(c, "MULTI\nSET " + k + " 1\nINCR " + k + "\nEXEC");
    ASSERT_FALSE(ran.error);
    // Each queued command is shown beside its own reply. INCR gives 2 because it runs after the
    // SET to 1 in the same block.
    EXPECT_EQ(ran.rows(), (QList<QStringList>{{"SET " + k + " 1", "OK"}, {"INCR " + k, "2"}}));
    ASSERT_GE(states.size(), 2);
    EXPECT_EQ(states.last().status, PGTransactionStatus::idle);
    // The second block opened and closed inside one run: the tracked state never left idle.
    EXPECT_EQ(states.last().ends, 1);

    // A command refused when it was queued spoils the block; the server refuses EXEC.
    Collected spoilt = run(c, "MULTI\nGET");
    ASSERT_TRUE(spoilt.error);
    // GET without a key is refused at queueing time. The block stays open but can no longer
    // succeed, which is what failed stands for here.
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::failed);
    Collected aborted = run(c, "EXEC");
    ASSERT_TRUE(aborted.error);
    EXPECT_EQ(aborted.error->sqlState, QString("EXECABORT"));
    // The refused EXEC still closes the block, so no DISCARD is needed.
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::idle);
}

// Covers three moments at which the guard can act: on a single command, on a write inside an open
// block, and at EXEC for writes queued before the lock.
TEST(RedisConnectionTest, ReadOnlyGuard) {
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    const QString k = key("redis_ro");
    waitVoid(c->setReadOnly(true));
    EXPECT_TRUE(wait(c->isReadOnly()));
    struct Row {
        const char* name;
        QString text;
        // Empty if the command may pass. Otherwise the name quoted in the refusal, which includes
        // the subcommand where that decides the matter, as in CONFIG SET.
        std::optional<QString> refusedVerb;
    };
    // The pairs show that the first word isn't enough: SORT writes only with STORE, and CONFIG and
    // CLIENT depend on their subcommand. A command the guard doesn't know, such as BF.ADD, counts
    // as a write.
    const Row rows[] = {
        {"GET", "GET " + k, std::nullopt},
        {"SET", "SET " + k + " 1", "SET"},
        {"DEL", "DEL " + k, "DEL"},
        {"EVAL", "EVAL \"return 1\" 0", "EVAL"},
        {"EVAL_RO", "EVAL_RO \"return 1\" 0", std::nullopt},
        {"SORT with STORE", "SORT " + k + " STORE " + k + "x", "SORT"},
        {"SORT without STORE", "SORT " + k, std::nullopt},
        {"GEORADIUS with STOREDIST", "GEORADIUS " + k + " 0 0 1 km STOREDIST " + k + "x",
         "GEORADIUS"},
        {"CONFIG SET", "CONFIG SET maxmemory-policy noeviction", "CONFIG SET"},
        {"CONFIG GET", "CONFIG GET maxmemory", std::nullopt},
        {"CLIENT KILL", "CLIENT KILL ID 999999999", "CLIENT KILL"},
        {"CLIENT LIST", "CLIENT LIST", std::nullopt},
        {"SLOWLOG GET", "SLOWLOG GET", std::nullopt},
        {"unknown module command", "BF.ADD " + k + " x", "BF.ADD"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Collected out = run(c, row.text);
        if (!row.refusedVerb) {
            // An allowed command may still fail for reasons of its own, so the only thing ruled
            // out is 25006, the code for a refused write.
            EXPECT_TRUE(!out.error || out.error->sqlState != QString("25006"));
            continue;
        }
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->message, "This connection is read-only: " + *row.refusedVerb +
                                          " changes data. Unlock it in the toolbar first.");
        EXPECT_EQ(out.error->sqlState, QString("25006"));
        EXPECT_EQ(out.error->position, 1);
    }
    EXPECT_EQ(
        wait(c->command({RedisArgument::fromText("EXISTS"), RedisArgument::fromText(k + "x")})),
        RedisValue::integer(0));

    // A write inside MULTI spoils the block: EXEC discards it.
    Collected multi = run(c, "MULTI\nSET " + k + " 1");
    ASSERT_TRUE(multi.error);
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::failed);
    // Unlocking is refused while a block is open, even a failed one. EXEC has to close it first,
    // after which the same call succeeds below.
    PGError unlock = failureOf(c->setReadOnly(false));
    EXPECT_EQ(unlock.message, QString("Run EXEC or DISCARD for the open transaction first."));
    Collected exec = run(c, "EXEC");
    ASSERT_TRUE(exec.error);
    EXPECT_EQ(exec.error->message, QString("Transaction discarded because of previous errors."));
    EXPECT_EQ(exec.error->sqlState, QString("EXECABORT"));
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::idle);
    waitVoid(c->setReadOnly(false));

    // Locked while a block is open: EXEC finds the queued write and discards it.
    EXPECT_FALSE(run(c, "MULTI\nGET " + k + "\nINCR " + k).error);
    // Locking, unlike unlocking, is accepted in the middle of a block. That is why EXEC has to
    // look back at what was queued.
    waitVoid(c->setReadOnly(true));
    Collected late = run(c, "EXEC");
    ASSERT_TRUE(late.error);
    EXPECT_EQ(late.error->message,
              QString("This connection is read-only: the transaction changes data, so it was "
                      "discarded. Unlock it in the toolbar first."));
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::idle);
    // The earlier SET was refused and the queued INCR discarded, so the key was never created.
    EXPECT_EQ(wait(c->command({RedisArgument::fromText("EXISTS"), RedisArgument::fromText(k)})),
              RedisValue::integer(0));
}

// Covers commands that would break the connection's request and reply pattern, and an empty
// command name.
TEST(RedisConnectionTest, RefusalsBeforeSending) {
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    struct Row {
        const char* name;
        const char* text;
        PGError::Kind kind;
        const char* message;
    };
    // CLIENT REPLY is refused without a mode as well as with OFF, while the explicit ON after the
    // loop passes.
    const Row rows[] = {
        {"QUIT", "QUIT", PGError::Kind::unsupported,
         "Velto keeps this connection open: close the tab or disconnect instead."},
        {"CLIENT REPLY OFF", "CLIENT REPLY OFF", PGError::Kind::unsupported,
         "With its replies off, the server wouldn’t answer Velto: leave CLIENT REPLY on."},
        {"CLIENT REPLY without a mode", "CLIENT REPLY", PGError::Kind::unsupported,
         "With its replies off, the server wouldn’t answer Velto: leave CLIENT REPLY on."},
        {"empty command", "\"\"", PGError::Kind::server, "There’s no command to run."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Collected out = run(c, QString::fromUtf8(row.text));
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->kind, row.kind);
        EXPECT_EQ(out.error->message, QString::fromUtf8(row.message));
    }
    EXPECT_FALSE(run(c, "CLIENT REPLY ON").error);
    // The same command gets a different message depending on the way in: a single command call
    // can't carry an endless stream, and a transaction can't contain one.
    PGError sub = failureOf(c->command(words({"SUBSCRIBE", "x"})));
    EXPECT_EQ(sub.message,
              QString("SUBSCRIBE streams what happens until it’s stopped: run it in a query tab."));
    Collected inMulti = run(c, "MULTI\nSUBSCRIBE x");
    ASSERT_TRUE(inMulti.error);
    EXPECT_EQ(inMulti.error->message,
              QString("SUBSCRIBE can’t be part of a transaction: run EXEC or DISCARD first."));
    // DISCARD succeeds only if MULTI took effect, so refusing SUBSCRIBE left the block open and
    // usable.
    EXPECT_FALSE(run(c, "DISCARD").error);
}

// RESET makes the server drop the session's login, name, database and protocol. The connection
// must sign in again before the next line of the same text runs.
TEST(RedisConnectionTest, ResetIsFollowedByAFreshSignIn) {
    VELTO_REQUIRE_REDIS(server);
    RedisConfig config = server.config();
    // Any number but 0 would do: it makes the return to database 0 visible.
    config.database = 2;
    auto c = openRedis(config);
    Collected out = run(c, "RESET\nCLIENT GETNAME\nCLIENT INFO");
    ASSERT_FALSE(out.error) << out.error->message.toStdString();
    EXPECT_EQ(out.tags().value(0), QString("RESET"));
    // RESET cleared the name, so finding it again shows that the new sign-in came before CLIENT
    // GETNAME.
    EXPECT_EQ(out.rows().value(0), QStringList{"Velto"});
    // The new sign-in stays on the database RESET leaves, 0, and doesn't go back to the configured
    // 2. The cached session info must follow.
    EXPECT_EQ(wait(c->currentDatabase()), 0);
    EXPECT_EQ(wait(c->sessionInfo())->database, QString("0"));
    // RESET also falls back to RESP2, so 3 shows that the protocol was negotiated again.
    EXPECT_EQ(wait(c->serverInfo()).protocolVersion, 3);
}

TEST(RedisConnectionTest, AKilledConnectionCallsTheLostHandlerOnce) {
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    auto killer = openRedis(server.config());
    // Atomic, so that the count stays correct even if the handler runs on another thread.
    std::atomic<int> lost{0};
    waitVoid(c->setLostConnectionHandler([&lost] { ++lost; }));
    // The kill comes from a second connection and names the victim by the client ID learnt at
    // sign-in.
    wait(killer->command({RedisArgument::fromText("CLIENT"), RedisArgument::fromText("KILL"),
                          RedisArgument::fromText("ID"),
                          RedisArgument::fromInteger(c->clientID())}));
    // The first command after the kill reports the loss. The error has no position, since nothing
    // in the text caused it.
    Collected first = run(c, "PING");
    ASSERT_TRUE(first.error);
    EXPECT_EQ(first.error->kind, PGError::Kind::connectionLost);
    EXPECT_FALSE(first.error->position);
    Collected second = run(c, "PING");
    ASSERT_TRUE(second.error);
    // From here on commands fail with this message, without reporting the loss a second time.
    EXPECT_EQ(second.error->message, QString("Not connected"));
    EXPECT_FALSE(wait(c->isConnected()));
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::unknown);
    // Leaves time for a mistaken second call of the handler to show up before the count is read.
    pause(50ms);
    EXPECT_EQ(lost.load(), 1);
}

TEST(RedisConnectionTest, IgnoringCancelRunsToItsEndAfterAStop) {
    // The stream "ignoring cancel" used to be the plain stream: a stop skipped the rest.
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    const QString plain = key("redis_plainstop");
    const QString ignoring = key("redis_ignorestop");
    // Both rounds run the same text and the same stop; only the stream differs, and each writes
    // its own key.
    for (const auto& [k, ignore] : {std::pair{plain, false}, std::pair{ignoring, true}}) {
        // The sleep lasts 400 ms and the stop comes after about 100 ms, so it falls within the
        // first command while the SET is still to come.
        const QString text = "DEBUG SLEEP 0.4\nSET " + k + " 1";
        QueryStream stream = ignore ? c->queryStreamIgnoringCancel(text, std::nullopt, 500)
                                    : c->queryStream(text, std::nullopt, 500);
        pause(100ms);
        stream.stop();
        // The next request waits its turn behind whatever still runs.
        wait(c->command(words({"PING"})));
    }
    // The stopped plain stream never reached its SET; the other one did, although nobody was
    // reading it any more.
    EXPECT_EQ(wait(c->command({RedisArgument::fromText("EXISTS"), RedisArgument::fromText(plain)})),
              RedisValue::integer(0));
    EXPECT_EQ(
        wait(c->command({RedisArgument::fromText("EXISTS"), RedisArgument::fromText(ignoring)})),
        RedisValue::integer(1));
}

// Reads the server's own description of four commands and checks the key positions worked out from
// it for real argument lists.
TEST(RedisConnectionTest, KeyPositionsFromTheServersCommandTable) {
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    RedisValue reply = wait(c->command(words({"COMMAND", "INFO", "get", "mset", "xread", "eval"})));
    QHash<QString, RedisCommandInfo> infos;
    // A reply that isn't a list becomes an empty one here, so the size check below reports the
    // failure.
    for (const RedisValue& entry : reply.elements().value_or(QList<RedisValue>())) {
        for (const RedisCommandInfo& info : RedisCommandInfo::parse(entry)) {
            infos.insert(info.name, info);
        }
    }
    // Fatal, because the [] of a QHash quietly inserts a default entry for a missing name, and the
    // checks below would then test that.
    ASSERT_EQ(infos.size(), 4);
    EXPECT_TRUE(infos["get"].flags.contains("readonly"));
    EXPECT_TRUE(infos["mset"].flags.contains("write"));
    struct Row {
        const char* name;
        QList<RedisArgument> arguments;
        std::optional<QList<int64_t>> expected;
    };
    // Position 0 is the command itself. MSET has a key in every second place, so 1 and 3. XREAD
    // splits what follows STREAMS in half: a and b are keys, the two zeros are IDs. EVAL reads the
    // key count 2 at position 2, so 3 and 4 are keys and x is not.
    const Row rows[] = {
        {"get", words({"GET", "k"}), QList<int64_t>{1}},
        {"mset", words({"MSET", "a", "1", "b", "2"}), QList<int64_t>{1, 3}},
        {"xread", words({"XREAD", "COUNT", "2", "STREAMS", "a", "b", "0", "0"}),
         QList<int64_t>{4, 5}},
        {"eval", words({"EVAL", "return 1", "2", "a", "b", "x"}), QList<int64_t>{3, 4}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(infos[row.name].keyPositions(row.arguments), row.expected);
    }
}

TEST(RedisConnectionTest, AKilledServerCallsTheLostHandlerOnce) {
    VELTO_REQUIRE_REDIS(server);
    // A private server of our own, so that killing it disturbs no other test.
    QTcpServer probe;
    // Port 0 lets the system choose a free port. The probe is closed again below so that
    // redis-server can bind to the same number.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int port = probe.serverPort();
    probe.close();
    // Declared before the process, so it is destroyed after it and the server's working folder
    // outlasts the server.
    QTemporaryDir dir;
    QProcess redis;
    redis.start(QStringLiteral("redis-server"),
                {"--port", QString::number(port), "--bind", "127.0.0.1", "--save", "",
                 "--appendonly", "no", "--dir", dir.path()});
    ASSERT_TRUE(redis.waitForStarted(5000));
    RedisConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = port;
    config.connectTimeout = std::chrono::milliseconds(2000);
    std::shared_ptr<RedisConnection> c;
    // A started process isn't yet a listening one. Up to 50 attempts with 100 ms between them give
    // the server about five seconds, plus the time the attempts take.
    for (int attempt = 0; attempt < 50 && !c; ++attempt) {
        try {
            c = openRedis(config);
        } catch (const PGError&) {
            pause(100ms);
        }
    }
    ASSERT_TRUE(c);
    std::atomic<int> lost{0};
    waitVoid(c->setLostConnectionHandler([&lost] { ++lost; }));
    // Shows that the connection worked before the kill, so the loss below is due to the kill
    // alone.
    EXPECT_FALSE(run(c, "PING").error);
    redis.kill();
    // Waits until the process is gone, so that the next PING can't still be answered.
    redis.waitForFinished(5000);
    // The same sequence as after CLIENT KILL: one connectionLost, then "Not connected", with a
    // single call of the handler.
    Collected first = run(c, "PING");
    ASSERT_TRUE(first.error);
    EXPECT_EQ(first.error->kind, PGError::Kind::connectionLost);
    Collected second = run(c, "PING");
    ASSERT_TRUE(second.error);
    EXPECT_EQ(second.error->message, QString("Not connected"));
    pause(20ms);
    EXPECT_EQ(lost.load(), 1);
}

TEST(RedisConnectionTest, AScriptsThreeMillionNumbersArriveAsRowsOrACutCell) {
    // A list inside a script's reply became one cell of its whole text: three million
    // numbers made a cell of some 24 MB. The list itself streams as rows in batches.
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    struct Row {
        const char* name;
        const char* returned;
        int64_t rows;
        // The expected last row. Left empty for the nested list, whose single row is checked by
        // its text instead.
        QStringList last;
    };
    const Row rows[] = {
        {"the list", "t", 3'000'000, {"3000000"}},
        {"the list inside a list", "{t}", 1, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // %1 becomes either t or {t}. The outer list decides the rows: t has three million items,
        // while {t} has one item that happens to be a long list.
        const QString text =
            QStringLiteral(R"(EVAL "local t={} for i=1,3000000 do t[i]=i end return %1" 0)")
                .arg(QLatin1String(row.returned));
        // Only totals, the longest cell and the first and last rows are compared here. Building
        // and sending three million numbers takes a while, hence the limit of 120 seconds.
        Tally out =
            runTask(tallyStream(c->queryStream(text, std::nullopt, 1000), nullptr), 120s, "stream");
        ASSERT_FALSE(out.error) << out.error->message.toStdString();
        EXPECT_EQ(out.columns, QStringList{"value"});
        EXPECT_EQ(out.rows, row.rows);
        // The full list fills batches of 1000; the nested one has a single row, so its largest
        // batch is 1.
        EXPECT_EQ(out.largestBatch, std::min<int64_t>(row.rows, 1000));
        EXPECT_LE(out.longestCell, cellTextBytes + 3); // the cut's "…" is three bytes
        if (!row.last.isEmpty()) {
            EXPECT_EQ(out.lastRow, row.last);
        } else {
            // The nested list is written out as text in brackets and cut: its beginning is intact,
            // and the ellipsis marks that the rest was left out.
            EXPECT_TRUE(out.firstRow.value(0).startsWith("[1,2,3,"));
            EXPECT_TRUE(out.firstRow.value(0).endsWith(QStringLiteral("…")));
        }
    }
}
