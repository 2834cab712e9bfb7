/*
 * Exercises a session adapter over Redis, from the text forms it reads to the commands it refuses.
 * The cases on plain values run without a server; the others start with VELTO_REQUIRE_REDIS, open
 * connections with openRedis and wrap them in RedisSessionConnection. Statements go through
 * queryStream, queryAll or nodeStatementStream, and collect gathers the events, rows, tags and
 * error of a stream, while wait hands back a task's result or throws. Lock state belongs to the
 * wrapped connection, so a test sets it there or through the adapter before it sends the statement
 * under test.
 */
#include "RedisClient/RedisSessionConnection.h"

#include "RedisTestSupport.h"

#include "ClientCore/QueryStream.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

TEST(RedisNodeStatementTest, TextRoundTrip) {
    // The members are, in order, the node, the command, the replicas flag and the ending flag. No
    // node means the statement is for every node.
    RedisNodeStatement list{std::nullopt, QStringLiteral("CLIENT LIST"), true, false};
    const QString text = list.text();
    EXPECT_TRUE(text.startsWith("#velto-nodes {"));
    // A missing node is left out of the JSON altogether, so fromText has to read the absent key
    // back as nullopt for the next comparison to hold.
    EXPECT_FALSE(text.contains("\"node\""));
    EXPECT_EQ(RedisNodeStatement::fromText(text), list);
    RedisNodeStatement kill{QStringLiteral("10.0.0.1:7000"), QStringLiteral("CLIENT KILL ID 5"),
                            true, true};
    EXPECT_EQ(RedisNodeStatement::fromText(kill.text()), kill);
    struct Row {
        const char* name;
        const char* text;
    };
    // Each of the first four rows breaks one condition, and the answer must be nothing at all, not
    // a half-filled statement. A missing `ending` isn't read as false, the number 1 isn't read as
    // true, and the marker is matched with its case. The last row is a plain command, which must
    // stay one.
    const Row rows[] = {
        {"invalid JSON", "#velto-nodes {"},
        {"no ending", "#velto-nodes {\"command\":\"INFO\",\"replicas\":true}"},
        {"wrong type", "#velto-nodes {\"command\":\"INFO\",\"replicas\":1,\"ending\":false}"},
        {"marker in another case",
         "#VELTO-NODES {\"command\":\"INFO\",\"replicas\":true,\"ending\":false}"},
        {"ordinary text", "INFO"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(RedisNodeStatement::fromText(QString::fromUtf8(row.text)));
    }
}

TEST(RedisClusterSummaryTest, SummaryText) {
    struct Row {
        int64_t primaries;
        std::optional<int64_t> replicas;
        const char* text;
    };
    // A replica count of 0 and an absent one differ: {1, 0} leaves the replicas out of the text,
    // while nullopt says that the layout couldn't be read. One is singular on both sides, and 0
    // takes the plural.
    const Row rows[] = {
        {1, 0, "1 primary"},
        {3, 3, "3 primaries, 3 replicas"},
        {1, 1, "1 primary, 1 replica"},
        {6, 12, "6 primaries, 12 replicas"},
        {2, std::nullopt, "2 primaries; this user can’t read its layout"},
        {0, std::nullopt, "0 primaries; this user can’t read its layout"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
        // commas inside the braces.
        EXPECT_EQ((RedisClusterSummary{row.primaries, row.replicas, std::nullopt}.summaryText()),
                  QString::fromUtf8(row.text));
    }
}

TEST(RedisSessionConnectionTest, TransactionWordsAreAnsweredLocally) {
    VELTO_REQUIRE_REDIS(server);
    auto redis = openRedis(server.config());
    auto session = std::make_shared<RedisSessionConnection>(redis);
    struct Row {
        const char* text;
        const char* tag;
    };
    // The tag is the first word in upper case, whatever surrounds it: "  commit \n" gives COMMIT,
    // and ROLLBACK TO SAVEPOINT gives ROLLBACK, just as a plain rollback would.
    const Row rows[] = {
        {"begin", "BEGIN"},
        {"  commit \n", "COMMIT"},
        {"BEGIN TRANSACTION", "BEGIN"},
        {"START TRANSACTION", "START"},
        {"SAVEPOINT velto_commit", "SAVEPOINT"},
        {"ROLLBACK TO SAVEPOINT velto_commit", "ROLLBACK"},
        {"release savepoint velto_commit", "RELEASE"},
        {"end", "END"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Collected out =
            collect(session->queryStream(QString::fromUtf8(row.text), std::nullopt, 500));
        ASSERT_FALSE(out.error);
        // A single event means that no column or row event precedes the completion. The check is
        // an ASSERT because the next line indexes the list.
        ASSERT_EQ(out.events.size(), 1);
        EXPECT_EQ(out.completions()[0],
                  (PGCommandResult{QString::fromUtf8(row.tag), std::nullopt}));
        // The same text through the collecting path must give the same answer: one result, without
        // columns, whose command holds the tag.
        auto all = wait(session->queryAll(QString::fromUtf8(row.text), std::nullopt));
        ASSERT_EQ(all.size(), 1);
        EXPECT_TRUE(all[0].columns.isEmpty());
        EXPECT_EQ(all[0].command->tag, QString::fromUtf8(row.tag));
    }
    // COMMIT, ROLLBACK and END have all been sent by now, twice each, yet none counts as the end
    // of a transaction, since no transaction was open on the server.
    EXPECT_EQ(wait(session->transactionState()).ends, 0);
    // MULTI, EXEC and DISCARD are the server's.
    Collected multi = collect(session->queryStream("MULTI\nDISCARD", std::nullopt, 500));
    EXPECT_EQ(multi.tags(), (QStringList{"MULTI", "DISCARD"}));
    EXPECT_FALSE(collect(session->queryStream("   ", std::nullopt, 500)).error);
}

TEST(RedisSessionConnectionTest, WordsFollowedByCommandsAreRefusedNotSkipped) {
    // BEGIN answered alone used to drop the rest of the text without a word.
    VELTO_REQUIRE_REDIS(server);
    auto redis = openRedis(server.config());
    auto session = std::make_shared<RedisSessionConnection>(redis);
    const QString k = uniqueName("redis_begin");
    // The newline makes this two commands. The refusal has to cover the whole text, because
    // answering BEGIN and running or dropping the SET would both mislead.
    Collected out = collect(session->queryStream("BEGIN\nSET " + k + " 1", std::nullopt, 500));
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->kind, PGError::Kind::unsupported);
    EXPECT_TRUE(out.error->message.startsWith("BEGIN is answered by Velto alone"));
    // Asked on the connection itself, not through the adapter: 0 shows that the SET never reached
    // the server. The unique key name keeps leftovers of other runs out of the answer.
    EXPECT_EQ(wait(redis->command({RedisArgument::fromText("EXISTS"), RedisArgument::fromText(k)})),
              RedisValue::integer(0));
}

TEST(RedisSessionConnectionTest, ControlTextsFromAQueryTabAreRefused) {
    // Typed as statement text, a node statement with `ending` would pass the read-only lock.
    VELTO_REQUIRE_REDIS(server);
    auto redis = openRedis(server.config());
    waitVoid(redis->setReadOnly(true));
    auto session = std::make_shared<RedisSessionConnection>(redis);
    // The statement aims at the connection's own client ID. If either path let it through, the
    // server would close this very connection, and the isConnected check at the end would fail.
    RedisNodeStatement kill{std::nullopt, "CLIENT KILL ID " + QString::number(redis->clientID()),
                            false, true};
    for (const QString& text : {kill.text(), QStringLiteral("#velto-browse {\"pattern\":\"*\"}")}) {
        SCOPED_TRACE(text.toStdString());
        Collected out = collect(session->queryStream(text, std::nullopt, 500));
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->kind, PGError::Kind::unsupported);
        // The same refusal takes two forms: a stream delivers it as its error, queryAll throws it.
        EXPECT_THROW(wait(session->queryAll(text, std::nullopt)), PGError);
    }
    EXPECT_TRUE(wait(session->isConnected()));
}

TEST(RedisSessionConnectionTest, ASessionsMetaConnectionIsReadOnlyAndBrowsesKeys) {
    VELTO_REQUIRE_REDIS(server);
    // The roles of a session: a primary connection and a read-only meta connection.
    auto primary = std::make_shared<RedisSessionConnection>(
        openRedis(server.config(), QStringLiteral("primary")));
    auto meta = std::make_shared<RedisSessionConnection>(
        openRedis(server.config(), QStringLiteral("meta")));
    // The lock is kept per connection, so the primary one stays writable although both talk to the
    // same server.
    waitVoid(meta->setReadOnly(true));
    EXPECT_TRUE(wait(meta->isReadOnly()));
    EXPECT_FALSE(wait(primary->isReadOnly()));
    const QString prefix = uniqueName("redis_browse");
    EXPECT_FALSE(
        collect(primary->queryStream("MSET " + prefix + "a 1 " + prefix + "b 2", std::nullopt, 500))
            .error);
    Collected refused = collect(meta->queryStream("SET " + prefix + "c 3", std::nullopt, 500));
    ASSERT_TRUE(refused.error);
    // 25006 is the SQLSTATE PostgreSQL uses for a write in a read-only transaction; a refused
    // Redis write carries the same code.
    EXPECT_EQ(refused.error->sqlState, QString("25006"));
    // A browse of keys through the adapter's connection: SCAN steps to cursor 0.
    QStringList keys;
    QString cursor = QStringLiteral("0");
    // The cursor 0 both starts and ends a scan, so the test has to come after the step: a plain
    // while loop would stop before its first call. A step may also bring no keys and still not be
    // the last one.
    do {
        auto step = wait(meta->redis()->scan(cursor, prefix + "*", 100, std::nullopt));
        for (const RedisArgument& k : step.keys) {
            keys.append(QString::fromUtf8(k.bytes));
        }
        cursor = step.cursor;
    } while (cursor != "0");
    // SCAN promises no order, so the keys are sorted before they are compared.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{prefix + "a", prefix + "b"}));
    Collected scan =
        collect(meta->queryStream("SCAN 0 MATCH " + prefix + "* COUNT 1000", std::nullopt, 500));
    EXPECT_EQ(scan.rows().size(), 2);
    // With a single server there is no cluster layout to sum up, and the answer is empty instead
    // of a summary with zeros.
    EXPECT_FALSE(wait(RedisSessionConnection::clusterSummary(meta)));
    auto info = wait(meta->sessionInfo());
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->serverVersionString.startsWith("Redis "));
}

TEST(RedisSessionConnectionTest, OnlyClientKillIDAndUnblockEndAClient) {
    struct Row {
        const char* line;
        bool accepted;
    };
    // The words match in any case, but their number and place are fixed. KILL takes ID and one
    // number, so ADDR, a trailing SKIPME or "x17" fail; UNBLOCK takes a number and then, at most,
    // TIMEOUT or ERROR.
    const Row rows[] = {
        {"CLIENT KILL ID 17", true},
        {"client kill id 17", true},
        {"CLIENT KILL ADDR 10.0.0.7:51234", false},
        {"CLIENT KILL ID 17 SKIPME yes", false},
        {"CLIENT KILL ID x17", false},
        {"CLIENT KILL ID", false},
        {"CLIENT UNBLOCK 17", true},
        {"CLIENT UNBLOCK 17 ERROR", true},
        {"CLIENT UNBLOCK 17 timeout", true},
        {"CLIENT UNBLOCK 17 NOW", false},
        {"CLIENT UNBLOCK", false},
        {"CLIENT UNBLOCK x", false},
        {"FLUSHALL", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        QList<RedisArgument> args;
        for (const QString& w : QString::fromLatin1(row.line).split(u' ')) {
            args.append(RedisArgument::fromText(w));
        }
        EXPECT_EQ(RedisConnection::endsAClient(args), row.accepted);
    }
}

TEST(RedisSessionConnectionTest, NodeStatementsAreTypedCalls) {
    VELTO_REQUIRE_REDIS(server);
    // A second client that exists to be killed at the end of the test.
    auto victim = openRedis(server.config());
    auto redis = openRedis(server.config());
    waitVoid(redis->setReadOnly(true));
    auto session = std::make_shared<RedisSessionConnection>(redis);
    Collected info =
        collect(session->nodeStatementStream({std::nullopt, "INFO clients", true, false}, 500));
    ASSERT_FALSE(info.error);
    // A statement for every node: on one server, its rows name that server.
    EXPECT_EQ(info.columnNames(), (QStringList{"node", "section", "field", "value"}));
    ASSERT_FALSE(info.rows().isEmpty());
    EXPECT_EQ(info.rows()[0][0], redis->reachedAddress());
    // A second line used to be dropped without a word.
    Collected twoLines =
        collect(session->nodeStatementStream({std::nullopt, "INFO\nPING", false, false}, 500));
    ASSERT_TRUE(twoLines.error);
    EXPECT_EQ(twoLines.error->message,
              QString("A statement for every node runs one command, and this one has 2 lines: run "
                      "them one by one."));
    // No event at all: the text is refused as a whole, before its first line, a valid INFO, could
    // bring any rows.
    EXPECT_TRUE(twoLines.events.isEmpty());
    Collected listening =
        collect(session->nodeStatementStream({std::nullopt, "MONITOR", false, false}, 500));
    ASSERT_TRUE(listening.error);
    EXPECT_EQ(listening.error->message,
              QString("MONITOR streams what happens until it’s stopped: run it in a query tab."));
    // A named node must be one the connection knows. The kill below names reachedAddress() and is
    // accepted.
    Collected elsewhere =
        collect(session->nodeStatementStream({"10.9.9.9:7000", "INFO", false, false}, 500));
    ASSERT_TRUE(elsewhere.error);
    EXPECT_EQ(elsewhere.error->message, QString("10.9.9.9:7000 isn’t a node of this cluster."));
    // The `ending` flag opens the read-only lock, so the command under it is checked first.
    // Without that check, this FLUSHALL would empty the server over a locked connection.
    Collected notEnding =
        collect(session->nodeStatementStream({std::nullopt, "FLUSHALL", false, true}, 500));
    ASSERT_TRUE(notEnding.error);
    EXPECT_EQ(
        notEnding.error->message,
        QString("Only CLIENT KILL ID and CLIENT UNBLOCK end a client past the read-only lock."));
    // Ending a client passes the read-only lock.
    Collected kill = collect(session->nodeStatementStream(
        {redis->reachedAddress(), "CLIENT KILL ID " + QString::number(victim->clientID()), true,
         true},
        500));
    // The streamed message is evaluated just when the assertion fails, which is when the error is
    // set, so the dereference holds.
    ASSERT_FALSE(kill.error) << kill.error->message.toStdString();
    // The number in the tag is the server's reply, the count of clients it killed.
    EXPECT_EQ(kill.tags(), QStringList{"CLIENT KILL 1"});
    // The tag alone is the killer's view; a failing PING shows that the other connection has
    // really ended.
    EXPECT_TRUE(collect(victim->queryStream("PING", std::nullopt, 500)).error);
}

namespace {
// A section's body: the transaction word is answered by the adapter, PING by the server.
QCoro::Task<void> frameInSection(std::shared_ptr<DatabaseConnection> held, QString* tag,
                                 QString* pong) {
    *tag = (co_await held->query("BEGIN")).command->tag;
    *pong = (co_await held->query("PING")).command->tag;
}
} // namespace

TEST(RedisSessionConnectionTest, SectionsReadTheirStatementsTheSameWay) {
    VELTO_REQUIRE_REDIS(server);
    auto session = std::make_shared<RedisSessionConnection>(openRedis(server.config()));
    QString tag;
    QString pong;
    // The lambda isn't a coroutine itself: it passes pointers to frameInSection, whose frame keeps
    // its own copies of the parameters. waitVoid blocks until the section is over, so `tag` and
    // `pong` outlive their use.
    waitVoid(session->withExclusiveSection([&tag, &pong](std::shared_ptr<DatabaseConnection> held) {
        return frameInSection(std::move(held), &tag, &pong);
    }));
    EXPECT_EQ(tag, QString("BEGIN"));
    EXPECT_EQ(pong, QString("PONG"));
}
