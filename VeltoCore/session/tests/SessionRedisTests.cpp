// The Redis row: the client's settings from a profile, and a session on the local Redis
// server: both connections open wrapped for the session, the meta connection only reads,
// the catalog publishes, and a key browse comes through the session's connection.

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/RedisSessionRow.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"

#include "RedisClient/RedisBrowse.h"
#include "RedisClient/RedisConnection.h"
#include "RedisClient/RedisSessionConnection.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

using SSLMode = PGConnectionConfig::SSLMode;

// Runs without a server: it calls redisConfig on hand-built profile settings and compares the
// fields. A row holds the input followed by the expected values, so a new case needs a new row and
// no new code.
TEST(RedisSettings, FromTheProfilesSettings) {
    struct Row {
        const char* name;
        PGConnectionConfig in;
        QString host;
        int port;
        // An optional, because "no user" has to come out as nullopt and not as an empty string;
        // comparing whole optionals tells the two apart.
        std::optional<QString> username;
        int64_t database;
        WireTLSMode tls;
    };
    // Builds the input from the five settings that vary between rows; everything else keeps its
    // default. In a call, {} leaves a setting unset, while QString() sets it to an empty string.
    // The rows use both forms.
    auto config = [](std::optional<QString> host, std::optional<int> port,
                     std::optional<QString> user, std::optional<QString> database,
                     std::optional<SSLMode> mode) {
        PGConnectionConfig c;
        c.host = std::move(host);
        c.port = port;
        c.user = std::move(user);
        c.database = std::move(database);
        c.sslMode = mode;
        return c;
    };
    // This is INT64_MAX, the last value that fits the 64-bit index. Adding one to it gives the
    // overflow row below.
    const QString big = QStringLiteral("9223372036854775807");
    // The database text counts only as an optional sign followed by digits that fit 64 bits: "+4"
    // gives 4 and "-2" gives -2, while " 5", "5a", "-" and 9223372036854775808 all fall back to 0.
    // An overflow is therefore not clamped to the largest index. For TLS, an unset mode, allow and
    // prefer give a plain connection; require, verifyCA and verifyFull each have their own wire
    // mode.
    const Row rows[] = {
        {"empty host and no port", config(QString(), std::nullopt, {}, {}, {}), "localhost", 6379,
         std::nullopt, 0, WireTLSMode::disabled},
        {"the user default is no user",
         config(QStringLiteral("cache"), 7000, QStringLiteral("default"), QStringLiteral("3"),
                SSLMode::prefer),
         "cache", 7000, std::nullopt, 3, WireTLSMode::disabled},
        {"an empty user is no user", config(QStringLiteral("h"), 1, QString(), {}, SSLMode::allow),
         "h", 1, std::nullopt, 0, WireTLSMode::disabled},
        {"Default in another case is a user",
         config(QStringLiteral("h"), 1, QStringLiteral("Default"), QStringLiteral("+4"),
                SSLMode::require),
         "h", 1, QStringLiteral("Default"), 4, WireTLSMode::required},
        {"a minus sign gives a negative index",
         config(QStringLiteral("h"), 1, QStringLiteral("app"), QStringLiteral("-2"),
                SSLMode::verifyCA),
         "h", 1, QStringLiteral("app"), -2, WireTLSMode::verifyCA},
        {"a blank in the database text",
         config(QStringLiteral("h"), 1, {}, QStringLiteral(" 5"), SSLMode::verifyFull), "h", 1,
         std::nullopt, 0, WireTLSMode::verifyIdentity},
        {"a letter in the database text",
         config(QStringLiteral("h"), 1, {}, QStringLiteral("5a"), {}), "h", 1, std::nullopt, 0,
         WireTLSMode::disabled},
        {"a lone sign", config(QStringLiteral("h"), 1, {}, QStringLiteral("-"), {}), "h", 1,
         std::nullopt, 0, WireTLSMode::disabled},
        {"the largest index", config(QStringLiteral("h"), 1, {}, big, {}), "h", 1, std::nullopt,
         INT64_MAX, WireTLSMode::disabled},
        {"one past the largest index",
         config(QStringLiteral("h"), 1, {}, QStringLiteral("9223372036854775808"), {}), "h", 1,
         std::nullopt, 0, WireTLSMode::disabled},
        {"the smallest index",
         config(QStringLiteral("h"), 1, {}, QStringLiteral("-9223372036854775808"), {}), "h", 1,
         std::nullopt, INT64_MIN, WireTLSMode::disabled},
    };
    for (const Row& row : rows) {
        // Puts the row's name into the failure message; without it a failed check in the loop
        // would not tell which row it came from.
        SCOPED_TRACE(row.name);
        const RedisConfig out = redisConfig(row.in);
        EXPECT_EQ(out.host, row.host);
        EXPECT_FALSE(out.address);
        EXPECT_EQ(out.port, row.port);
        EXPECT_EQ(out.username, row.username);
        EXPECT_EQ(out.database, row.database);
        EXPECT_EQ(out.tls, row.tls);
        // The client name and the timeout are fixed by redisConfig and don't come from the
        // profile, so the same values are expected for each row.
        EXPECT_EQ(out.clientName, QStringLiteral("Velto"));
        EXPECT_EQ(out.connectTimeout, std::chrono::milliseconds(15000));
        EXPECT_FALSE(out.forwarder);
        EXPECT_FALSE(out.legacyHandshake);
    }
}

TEST(RedisSettings, PasswordAndFilesPassUnchanged) {
    PGConnectionConfig in;
    in.password = QStringLiteral("pw");
    in.sslMode = SSLMode::verifyFull;
    in.sslRootCert = QStringLiteral("/ca.pem");
    in.sslCert = QStringLiteral("/c.pem");
    in.sslKey = QStringLiteral("/k.pem");
    in.applicationName = QStringLiteral("ignored");
    const RedisConfig out = redisConfig(in);
    EXPECT_EQ(out.password, QStringLiteral("pw"));
    EXPECT_EQ(out.caFile, QStringLiteral("/ca.pem"));
    EXPECT_EQ(out.certificateFile, QStringLiteral("/c.pem"));
    EXPECT_EQ(out.keyFile, QStringLiteral("/k.pem"));
    // A password that was never set must stay unset and not turn into an empty one.
    EXPECT_FALSE(redisConfig(PGConnectionConfig{}).password);
}

// The two halves that DatabaseSession::create takes. They are kept apart so that a test can change
// the connection settings, such as the password, and leave the profile as it is.
struct RedisServer {
    ConnectionProfile profile;
    PGConnectionConfig config;
};

// Gives nullopt unless all four variables are set, so a half-configured environment counts as no
// server. The password goes into the config through pgConfig and is not stored in a field of the
// profile here.
std::optional<RedisServer> redisServer() {
    const auto host = env("VELTO_TEST_REDIS_HOST");
    const auto port = env("VELTO_TEST_REDIS_PORT");
    const auto user = env("VELTO_TEST_REDIS_USER");
    const auto password = env("VELTO_TEST_REDIS_USER_PASSWORD");
    if (!host || !port || !user || !password) {
        return std::nullopt;
    }
    RedisServer server;
    server.profile.id = QUuid::createUuid();
    server.profile.name = QStringLiteral("Redis session test");
    server.profile.setEngine(DatabaseEngine::redis);
    server.profile.host = *host;
    server.profile.port = port->toInt();
    server.profile.user = *user;
    // The tests below rely on this index: they expect currentDatabase to be 2, the schema to be
    // named "db2", and they browse database 2. Change it only together with them.
    server.profile.database = QStringLiteral("2");
    server.profile.sslMode = PGConnectionConfig::SSLMode::disable;
    server.config = server.profile.pgConfig(password, std::nullopt);
    return server;
}

// A macro and not a function, because FAIL and GTEST_SKIP return from the function they stand in,
// which has to be the test body itself. A missing server fails the run in CI and only skips the
// test elsewhere. It expands to several statements and declares both var and var_maybe, so it
// belongs at the top level of a test body.
#define VELTO_REQUIRE_REDIS(var)                                                                   \
    auto var##_maybe = redisServer();                                                              \
    if (!var##_maybe) {                                                                            \
        if (::velto::test::inCI()) {                                                               \
            FAIL() << "VELTO_TEST_REDIS_* is not set: the test server did not start";              \
        }                                                                                          \
        GTEST_SKIP() << "VELTO_TEST_REDIS_* is not set; run scripts/test-servers start";           \
    }                                                                                              \
    RedisServer var = *var##_maybe;

// Waits for the connect to end but doesn't judge how it ended: a failed connect shows in the
// session's state and not as an exception. Callers therefore assert the connected state before
// they use primary() or meta().
std::shared_ptr<DatabaseSession> connected(const RedisServer& server) {
    auto session = DatabaseSession::create(server.profile, server.config);
    runTask(session->connect(), 60s, "connect");
    return session;
}

// Reaches through the session's wrapper to the typed Redis connection. The result is null both for
// a null connection and for one that isn't a RedisSessionConnection, since the cast gives null in
// either case.
std::shared_ptr<RedisConnection> redisOf(const std::shared_ptr<DatabaseConnection>& connection) {
    auto wrapped = std::dynamic_pointer_cast<RedisSessionConnection>(connection);
    return wrapped ? wrapped->redis() : nullptr;
}

// Turns a refused statement into a value that a test can inspect; nullopt means the statement went
// through. Only PGError is caught, so an exception of another type still fails the test.
std::optional<PGError> failureOf(const std::shared_ptr<DatabaseConnection>& connection,
                                 const QString& text) {
    try {
        await(connection->query(text), "query");
    } catch (const PGError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(RedisSession, ConnectsBothRolesAndPublishesTheCatalog) {
    VELTO_REQUIRE_REDIS(server);
    auto s = connected(server);
    ASSERT_EQ(s->state(), DatabaseSession::State::connected())
        << s->state().error->message.toStdString();
    EXPECT_FALSE(s->effectiveConfig());

    auto primary = redisOf(s->primary());
    auto meta = redisOf(s->meta());
    ASSERT_TRUE(primary);
    ASSERT_TRUE(meta);
    EXPECT_NE(primary, meta);
    // Different objects alone could still share one socket. Different client IDs, which Redis
    // assigns per connection, show that there are two connections on the server.
    EXPECT_NE(primary->clientID(), meta->clientID());
    EXPECT_EQ(primary->config().clientName, QStringLiteral("Velto"));
    EXPECT_EQ(await(primary->currentDatabase(), "database"), 2);

    ASSERT_TRUE(s->catalog());
    EXPECT_EQ(s->catalog()->engine, DatabaseEngine::redis);
    // Ties the test to a server of major version 7; a test server of another major version needs
    // new expectations here and in the version check below.
    EXPECT_TRUE(s->catalog()->serverName.startsWith(QStringLiteral("Redis 7")))
        << s->catalog()->serverName.toStdString();
    EXPECT_GT(s->catalog()->serverVersion, 70000);
    EXPECT_EQ(s->catalog()->searchPath, QStringList{QStringLiteral("db2")});
    // The key space, read on the read-only meta connection: its own database first.
    ASSERT_FALSE(s->catalog()->schemas.isEmpty());
    EXPECT_EQ(s->catalog()->schemas.first().name, QStringLiteral("db2"));
    EXPECT_TRUE(s->catalog()->schemaNamed(QStringLiteral("db2")));
    EXPECT_FALSE(s->redisCluster());
    EXPECT_FALSE(s->redisForwards());
    ASSERT_TRUE(s->redisSettings());
    EXPECT_EQ(s->redisSettings()->database, 2);
    EXPECT_FALSE(s->catalogReflectsTransaction());
    EXPECT_FALSE(s->isLoadingCatalog());
    EXPECT_FALSE(s->catalogError());
    s->disconnect();
}

TEST(RedisSession, TheMetaConnectionOnlyReadsAndBrowsesKeys) {
    VELTO_REQUIRE_REDIS(server);
    auto s = connected(server);
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    // A unique prefix keeps the keys of parallel or aborted runs out of the browse, which compares
    // the full list of keys it finds.
    const QString prefix = uniqueName(QStringLiteral("session_browse")) + QStringLiteral(":");

    EXPECT_TRUE(await(s->meta()->isReadOnly(), "meta read-only"));
    EXPECT_FALSE(await(s->primary()->isReadOnly(), "primary read-only"));
    // The same kind of write is accepted on the primary just below, so the refusal comes from the
    // meta connection's role and not from the statement.
    const auto refused = failureOf(s->meta(), QStringLiteral("SET %1x 1").arg(prefix));
    ASSERT_TRUE(refused);
    // 25006 is PostgreSQL's SQLSTATE for a write in a read-only transaction, used here for a Redis
    // connection too, so callers can recognise the refusal by one code for both engines.
    EXPECT_EQ(refused->sqlState, QStringLiteral("25006"));

    for (int i = 0; i < 3; ++i) {
        // The second placeholder fills both the key's end and the value: for i = 1 the statement
        // sets the key prefix + "1" to v1.
        await(s->primary()->query(QStringLiteral("SET %1%2 v%2").arg(prefix).arg(i)), "set");
    }
    // The session's framing words are answered by the adapter; nothing reaches Redis.
    EXPECT_EQ(await(s->meta()->query(QStringLiteral("BEGIN")), "begin").command->tag,
              QStringLiteral("BEGIN"));

    // The typed browse on the meta connection's wrapped connection, step by step.
    auto meta = redisOf(s->meta());
    ASSERT_TRUE(meta);
    QStringList seen;
    QString cursor = QStringLiteral("0");
    // The cursor "0" both starts a SCAN and marks its end, so the test must come after the first
    // step; a plain while loop would never run. A step may also bring no keys and still have a
    // cursor to follow, so an empty step must not end the loop.
    do {
        auto step =
            await(meta->scan(cursor, prefix + QStringLiteral("*"), 100, std::nullopt), "scan");
        for (const RedisArgument& key : step.keys) {
            seen << QString::fromUtf8(key.bytes);
        }
        cursor = step.cursor;
    } while (cursor != QStringLiteral("0"));
    // SCAN promises no order, so the keys are sorted before they are compared with the list.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (QStringList{prefix + "0", prefix + "1", prefix + "2"}));

    // The same keys as a statement through the session connection: read-only passes it.
    auto result = await(s->meta()->query(QStringLiteral("MGET %10 %12").arg(prefix)), "mget");
    EXPECT_TRUE(result.command);
    EXPECT_EQ(result.rowCount, 2);

    await(s->primary()->query(QStringLiteral("DEL %10 %11 %12").arg(prefix)), "del");
    s->disconnect();
}

TEST(RedisSession, AStopTheScriptCantTakeIsToldAndTheScriptRunsToItsEnd) {
    // The refusal of an unkillable script was swallowed: Stop seemed to do nothing.
    VELTO_REQUIRE_REDIS(server);
    auto s = connected(server);
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    const QString key = uniqueName(QStringLiteral("session_unkillable"));
    // Writes first, then keeps the server busy for a second and a half.
    QueryStream stream = s->queryStream(
        QStringLiteral("EVAL \"redis.call('SET', KEYS[1], 'v') local s = redis.call('TIME') "
                       "local n repeat n = redis.call('TIME') until (n[1] - s[1]) * 1000000 + "
                       "(n[2] - s[2]) > 1500000 return 1\" 1 %1")
            .arg(key),
        std::nullopt, 500);
    // 400 ms falls after the script's SET and well before its end at 1500 ms. A stop sent too late
    // would find nothing to refuse. The timer fires from the event loop while drain waits for the
    // stream, so it must be set before that call.
    QTimer::singleShot(400, s.get(), [s] { s->cancel(); });
    const QList<QueryEvent> events = drain(std::move(stream));
    ASSERT_FALSE(events.isEmpty());
    // The stream must end as completed and not as failed or cancelled: the refused stop may not
    // cut off the result of a script that still runs.
    ASSERT_TRUE(events.last().asCompleted());
    EXPECT_EQ(events.last().asCompleted()->command.tag, QStringLiteral("EVAL 1"));
    // The refusal is not assumed to be there when the stream ends, so the test waits for it, and
    // asserts it before reading the message.
    ASSERT_TRUE(spinUntil([&] { return s->stopRefusal().has_value(); }, 10s));
    EXPECT_EQ(s->stopRefusal()->message,
              QString::fromUtf8("The script has already changed data, so it can’t be stopped: "
                                "it runs to its end."));
    // The next statement clears it.
    drain(s->queryStream(QStringLiteral("DEL %1").arg(key), std::nullopt, 500));
    EXPECT_FALSE(s->stopRefusal());
    s->disconnect();
}

// Mended: Redis had no background connection, so exporting a key tab ended in "Not
// connected" and wrote no file. The export now runs on a third connection of the session.
TEST(RedisSession, ExportsKeysOnTheBackgroundConnection) {
    VELTO_REQUIRE_REDIS(server);
    auto s = connected(server);
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    // The Id128 form is 32 hex digits without braces or dashes, so the prefix needs no quoting in
    // a statement and holds no character that has a special meaning in a key pattern.
    const QString prefix =
        QStringLiteral("velto-export-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    for (const char* name : {"a", "b"}) {
        // Both values are filled in by one call; for "b" this writes v-b into the key that ends in
        // ":b".
        await(s->primary()->query(QStringLiteral("SET %1:%2 v-%2").arg(prefix, name)), "set");
    }
    RedisBrowse browse;
    browse.database = 2;
    browse.pattern = prefix + QStringLiteral(":*");
    browse.columns = {QStringLiteral("key"), QStringLiteral("type"), QStringLiteral("value")};
    browse.descending = false;
    // The largest 32-bit signed integer, so in practice the limit doesn't cut the export short.
    browse.limit = 2147483647;
    const auto [state, bytes] = exportCSV(s, browse.commandText());
    // The count is of keys; the CSV's header line is not part of it. The bytes are then compared
    // whole, which also pins the column order, the row order and the newline after the last row.
    EXPECT_EQ(state, TransferJob::State::finished(2)) << state.message.toStdString();
    EXPECT_EQ(
        bytes,
        QStringLiteral("key,type,value\n%1:a,string,v-a\n%1:b,string,v-b\n").arg(prefix).toUtf8());
    auto background = redisOf(s->background());
    ASSERT_TRUE(background);
    // Compared with both other roles, since an export that borrowed the primary or the meta
    // connection would write the same file and pass the checks above.
    EXPECT_NE(background->clientID(), redisOf(s->primary())->clientID());
    EXPECT_NE(background->clientID(), redisOf(s->meta())->clientID());
    EXPECT_EQ(background->config().clientName, QStringLiteral("Velto"));
    await(s->primary()->query(QStringLiteral("DEL %1:a %1:b").arg(prefix)), "del");
    s->disconnect();
}

TEST(RedisSession, AnExportOrAReadDuringAQueryTabsMultiRunsBesideIt) {
    // Side work followed the session's transaction onto the primary: inside a query tab's
    // MULTI an export's key browse and a routed read were queued into the user's
    // transaction.
    VELTO_REQUIRE_REDIS(server);
    auto s = connected(server);
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    const QString prefix =
        QStringLiteral("velto-multi-export-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    // Written before MULTI: inside it the SET would only be queued, and the other connections
    // would find no key to export.
    await(s->primary()->query(QStringLiteral("SET %1:a v-a").arg(prefix)), "set");
    drain(s->queryStream(QStringLiteral("MULTI"), std::nullopt, 500));
    // The session's view of the transaction is refreshed and asserted first. Without an open MULTI
    // the rest would pass even if the side work ran on the primary.
    runTask(s->refreshTransactionState(), 20s, "refresh");
    ASSERT_TRUE(s->isInTransaction());
    RedisBrowse browse;
    browse.database = 2;
    browse.pattern = prefix + QStringLiteral(":*");
    browse.columns = {QStringLiteral("key"), QStringLiteral("value")};
    browse.descending = false;
    browse.limit = 2147483647;
    const auto [state, bytes] = exportCSV(s, browse.commandText());
    // On a connection inside MULTI, Redis answers a command with QUEUED instead of data. Getting
    // the real row back shows that the export ran on another connection; the read below proves the
    // same for readQuery.
    EXPECT_EQ(state, TransferJob::State::finished(1)) << state.message.toStdString();
    EXPECT_EQ(bytes, QStringLiteral("key,value\n%1:a,v-a\n").arg(prefix).toUtf8());
    const PGStatementResult read =
        runTask(s->readQuery(QStringLiteral("GET %1:a").arg(prefix), std::nullopt), 20s, "read");
    EXPECT_EQ(read.rowCount, 1);
    const QList<QueryEvent> exec = drain(s->queryStream(QStringLiteral("EXEC"), std::nullopt, 500));
    ASSERT_FALSE(exec.isEmpty());
    ASSERT_TRUE(exec.last().asCompleted());
    // EXEC returns one reply for each queued command. Had the browse or the GET landed in the
    // user's transaction, the count would not be 0.
    EXPECT_EQ(exec.last().asCompleted()->command.tag, QStringLiteral("EXEC 0")) << "nothing queued";
    // The cleanup waits for EXEC, because before it the DEL would be queued along with the user's
    // commands.
    await(s->primary()->query(QStringLiteral("DEL %1:a").arg(prefix)), "del");
    s->disconnect();
}

// Mended: importing a CSV file into a key tab ended in the Redis shell's parse error; the
// import says what it can't do before it reads the file.
TEST(RedisSession, ACSVImportIntoKeysIsRefusedInOurWords) {
    VELTO_REQUIRE_REDIS(server);
    auto s = connected(server);
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("keys.csv"));
    // A readable file with a header and one row, so that a failure can't be blamed on the input.
    // It is closed before the import starts, so its content is on disk by then.
    QFile csv(file);
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
    csv.write("key,value\nk,v\n");
    csv.close();
    CatalogRelation keys;
    keys.schemaName = QStringLiteral("db0");
    keys.name = QStringLiteral("keys");
    TransferJob importing;
    const CSVImportPlan plan{{QStringLiteral("key"), QStringLiteral("value")}, u',', true};
    importing.startImport(file, plan, keys, CSVFieldFilter(u',', {0, 1}, 2), s, {});
    // The import runs on after startImport returns, so its state means something only once the job
    // has stopped.
    ASSERT_TRUE(spinUntil([&] { return !importing.isRunning(); }));
    EXPECT_EQ(importing.state(),
              TransferJob::State::failed(QString::fromUtf8(
                  "A CSV file can’t be imported into Redis keys: Velto writes imported rows as "
                  "SQL statements.")));
    s->disconnect();
}

TEST(RedisSession, AReconnectAfterADropPutsTheUsersDatabaseBack) {
    // After a dropped connection the session was back on the profile's database without a
    // word, though the user had run SELECT 5: the next SET wrote into the wrong database.
    VELTO_REQUIRE_REDIS(server);
    auto s = connected(server);
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    await(s->primary()->query(QStringLiteral("SELECT 5")), "select");
    const QString key = uniqueName(QStringLiteral("session_db5"));
    await(s->primary()->query(QStringLiteral("SET %1 v").arg(key)), "set");
    // Holding this pointer keeps the old connection object alive. The wait below compares
    // addresses, and a freed object's address could be handed to the new connection, which would
    // then look unchanged.
    auto primary = redisOf(s->primary());
    ASSERT_TRUE(primary);
    ASSERT_EQ(await(primary->currentDatabase(), "database"), 5);
    // Taken now because the connection gets a new ID when it is replaced; the kill needs the old
    // one, and the check after the reconnect compares with it.
    const int64_t id = primary->clientID();
    ASSERT_GT(id, 0);

    // Killed from another client, as an administrator or a server restart would.
    auto other = connected(server);
    ASSERT_EQ(other->state(), DatabaseSession::State::connected());
    await(other->primary()->query(QStringLiteral("CLIENT KILL ID %1").arg(id)), "kill");
    other->disconnect();
    // The next statement meets the closed socket, and the session reconnects.
    failureOf(s->primary(), QStringLiteral("PING"));
    ASSERT_TRUE(spinUntil(
        [&] {
            // All three are needed: one reconnect was counted, none is still under way, and the
            // primary already wraps another connection. Checking the count alone could let the
            // test read the old primary.
            return s->reconnectCount() == 1 && !s->isReconnecting() &&
                   redisOf(s->primary()) != primary;
        },
        30s))
        << "the session reconnected";
    auto fresh = redisOf(s->primary());
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->clientID(), id);
    // The profile says 2, so a 5 here can only come from the session carrying the user's SELECT
    // over to the new connection.
    EXPECT_EQ(await(fresh->currentDatabase(), "database"), 5);
    // The server's own answer: the key written in database 5 is there.
    EXPECT_EQ(firstCell(await(s->primary()->query(QStringLiteral("EXISTS %1").arg(key)), "exists")),
              QStringLiteral("1"));
    await(s->primary()->query(QStringLiteral("DEL %1").arg(key)), "del");
    EXPECT_EQ(s->reconnectNotice(), QStringLiteral("Reconnected."));
    s->disconnect();
}

TEST(RedisSession, AWrongPasswordFailsTheConnect) {
    VELTO_REQUIRE_REDIS(server);
    // Only a copy of the config gets the wrong password; the profile and the user name stay valid,
    // which leaves the password as the one reason for the failure.
    PGConnectionConfig config = server.config;
    config.password = QStringLiteral("not-the-password");
    auto s = DatabaseSession::create(server.profile, config);
    runTask(s->connect(), 60s, "connect");
    // Only the kind is compared, as the failed state also carries an error; that error is checked
    // on its own below, by a word and not by its full text.
    ASSERT_EQ(s->state().kind, DatabaseSession::State::Kind::failed);
    ASSERT_TRUE(s->state().error);
    EXPECT_TRUE(s->state().error->message.contains(QStringLiteral("password")))
        << s->state().error->message.toStdString();
    // After a failed connect the session must expose neither connection, so a caller that tests
    // these pointers can't pick up one that never logged in.
    EXPECT_FALSE(s->primary());
    EXPECT_FALSE(s->meta());
}

} // namespace
