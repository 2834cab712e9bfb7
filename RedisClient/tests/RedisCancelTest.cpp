// Stopping runs on the local redis-server: blocked commands, scripts, subscriptions,
// MONITOR and plain long commands.

#include "RedisTestSupport.h"

#include "ClientCore/QueryStream.h"
#include "testsupport/StopRace.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// The timer is armed before the stream is read, so the delay runs from this call and cancel()
// lands while the coroutine waits for events. Stream and connection come in by value because the
// coroutine frame has to own them past the caller's full expression.
QCoro::Task<Collected> cancelAfter(std::shared_ptr<RedisConnection> c, QueryStream stream,
                                   std::chrono::milliseconds delay) {
    // The lambda holds its own shared_ptr, so the connection stays alive until the timer fires,
    // even if the stream ended sooner.
    QTimer::singleShot(delay, [c] { c->cancel(); });
    co_return co_await collectStream(std::move(stream));
}

Collected runCancelled(const std::shared_ptr<RedisConnection>& c, const QString& text,
                       std::chrono::milliseconds delay) {
    // queryStream() starts before the timer does, so the delay covers the command's way to the
    // server too. A text of several lines is one run, and a single cancel is aimed at the whole of
    // it.
    return runTask(cancelAfter(c, c->queryStream(text, std::nullopt, 500), delay), 20s,
                   "cancelled run");
}

// Reads until `enough` holds for what arrived, then runs `then`, then reads to the end.
QCoro::Task<Collected> readUntilThen(QueryStream stream,
                                     std::function<bool(const Collected&)> enough,
                                     std::function<void()> then) {
    // What arrived before an error is kept beside it, so a test can check both the events and how
    // the run ended.
    Collected out;
    bool done = false;
    try {
        while (auto event = co_await stream.next()) {
            // The kind of event is read before the move in the next line, which leaves `event`
            // without its content.
            const bool rows = event->asRows() != nullptr;
            out.events.push_back(std::move(*event));
            // The event is already in `out`, so `enough` sees the newest rows. Events without rows
            // don't trigger the check, and `done` lets `then` run once at most, though later rows
            // still satisfy `enough`.
            if (!done && rows && enough(out)) {
                done = true;
                then();
            }
        }
    } catch (const PGError& e) {
        // Only PGError becomes part of the result. Another exception passes through to whoever
        // awaits the task.
        out.error = e;
    }
    co_return out;
}

// Reads until `rows` rows arrived, then runs `then`, then reads to the end.
QCoro::Task<Collected> readRowsThen(QueryStream stream, int rows, std::function<void()> then) {
    // The predicate holds `rows` by value because it's called long after this function returned.
    // It compares with >= since one event can bring several rows and step over the exact number.
    return readUntilThen(
        std::move(stream), [rows](const Collected& out) { return out.rows().size() >= rows; },
        std::move(then));
}

// Other tests use the same server at the same time, so a fixed key or channel name could collide
// with theirs.
QString key(const char* prefix) {
    return uniqueName(QString::fromLatin1(prefix));
}

} // namespace

TEST(RedisCancelTest, CancelReleasesABlockedCommand) {
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    QElapsedTimer clock;
    clock.start();
    // A BLPOP timeout of 0 waits without end and nobody pushes to this new key, so only the cancel
    // can end the command.
    Collected out = runCancelled(c, "BLPOP " + key("redis_blpop") + " 0\nPING", 300ms);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->kind, PGError::Kind::cancelled);
    EXPECT_EQ(out.error->message, QString("Cancelled"));
    EXPECT_LT(clock.elapsed(), 5000);
    // No tag at all means that PING didn't run either: the cancel ends the whole run, not just the
    // command that was blocked.
    EXPECT_TRUE(out.tags().isEmpty());
    // The same socket goes on.
    EXPECT_EQ(wait(c->command(words({"PING"}))), RedisValue::simple("PONG"));
}

TEST(RedisCancelTest, AConsumerThatStopsReleasesTheBlockedCommand) {
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    // The server gives each new connection another ID. Seeing this one again at the end proves
    // that the stop kept the socket and didn't reconnect.
    const int64_t id = c->clientID();
    QueryStream stream = c->queryStream("BLPOP " + key("redis_blpop") + " 0", std::nullopt, 500);
    // Gives BLPOP time to reach the server and block, so that the stop meets a waiting command and
    // not one still to be sent.
    pause(300ms);
    // Here the reader gives up the stream and cancel() isn't called, so stopping the stream alone
    // has to release the server.
    stream.stop();
    // The next statement waits its turn behind the released BLPOP.
    auto after = wait(c->query("CLIENT ID", std::nullopt), 10s);
    // The integer reply is part of the tag, so the ID can be compared without reading rows.
    EXPECT_EQ(after.command->tag, QString("CLIENT ID ") + QString::number(id));
}

TEST(RedisCancelTest, CancelKillsARunningScript) {
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    // The loop has no end of its own, and it writes nothing, which matters because Redis refuses
    // to kill a script that has already written. The raw string passes the double quotes on, so
    // the command line parser takes the script as one argument.
    Collected out = runCancelled(c, R"(EVAL "local i = 0 while true do i = i + 1 end" 0)", 500ms);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->kind, PGError::Kind::cancelled);
    // A script still looping would keep the server from answering, so PONG shows that it's really
    // gone.
    EXPECT_EQ(wait(c->command(words({"PING"}))), RedisValue::simple("PONG"));
}

TEST(RedisCancelTest, CancelOfAFunctionUsesFunctionKill) {
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    // The function loops for good, and its no-writes flag declares that it changes no data, so
    // FUNCTION KILL may end it.
    const QString library =
        QStringLiteral("#!lua name=veltospin\nredis.register_function{function_name='veltospin', "
                       "callback=function() while true do end end, flags={'no-writes'}}");
    // REPLACE overwrites a library left by a run that ended before the delete below; without it
    // FUNCTION LOAD would fail on the existing name. The source goes in as a ready argument, so
    // its line break and quotes never meet the command line parser.
    wait(c->command({RedisArgument::fromText("FUNCTION"), RedisArgument::fromText("LOAD"),
                     RedisArgument::fromText("REPLACE"), RedisArgument::fromText(library)}));
    Collected out = runCancelled(c, "FCALL veltospin 0", 500ms);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->kind, PGError::Kind::cancelled);
    // Libraries belong to the server, not to the connection, so this one would outlast the test.
    wait(c->command(words({"FUNCTION", "DELETE", "veltospin"})));
}

TEST(RedisCancelTest, ALongPlainCommandIsDroppedAfterTheGracePeriod) {
    // Stop used to do nothing for a plain command: the tab waited for as long as the
    // server took. A write held by CLIENT PAUSE stands for such a command (KEYS * on a
    // big database), while the server still serves the reconnect.
    VELTO_REQUIRE_REDIS(server);
    RedisConfig config = server.config();
    // A database other than 0 is needed here: a reconnect that forgot to select it would land on 0
    // and fail the check at the end.
    config.database = 4;
    auto c = openRedis(config);
    // The pause is set and lifted from a second connection, since the first one is stuck in its
    // SET.
    auto admin = openRedis(server.config());
    // The pause of 20000 ms is longer than the 10000 ms allowed below, so the SET can't pass by
    // finishing on its own. WRITE mode holds back writes only, which leaves sign-in and CLIENT
    // commands working.
    wait(admin->command(words({"CLIENT", "PAUSE", "20000", "WRITE"})));
    const int64_t before = c->clientID();
    QElapsedTimer clock;
    clock.start();
    Collected out = runCancelled(c, "SET " + key("redis_paused") + " 1", 200ms);
    const qint64 elapsed = clock.elapsed();
    // Lifted before the first ASSERT, because a failed ASSERT leaves the test at once and every
    // writer on this server would stay held until the pause ran out.
    wait(admin->command(words({"CLIENT", "UNPAUSE"})));
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->kind, PGError::Kind::cancelled);
    // The lower bound shows that the socket wasn't dropped at once: the command got its grace
    // period to finish. The measured time also includes the 200 ms before the cancel.
    EXPECT_GE(elapsed, RedisConnection::dropGrace.count());
    EXPECT_LT(elapsed, 10000);
    // A new socket, signed in again, on the same database.
    EXPECT_NE(c->clientID(), before);
    EXPECT_EQ(wait(c->currentDatabase()), 4);
    EXPECT_EQ(wait(c->command(words({"PING"}))), RedisValue::simple("PONG"));
}

TEST(RedisCancelTest, StopAsACommandEndsNeverCancelsTheNextOne) {
    // The cancel read which run was current later, on a pool thread, and hit the next one.
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    // Nothing pushes to this key, so each BLPOP runs into its timeout of 0.02 s. Those 20 ms are
    // the window in which a late cancel meant for the PING before it would hit.
    const QString missing = key("race");
    const StopRaceOutcome outcome =
        runTask(stopOnFirstCompletion(c, QStringLiteral("PING"),
                                      QStringLiteral("BLPOP %1 0.02").arg(missing), 100),
                120s, "stop race");
    // Without this check, a race that broke off early would pass with an empty list of failures.
    EXPECT_EQ(outcome.rounds, 100);
    EXPECT_TRUE(outcome.secondFailures.isEmpty())
        << outcome.secondFailures.join(u'\n').toStdString();
}

TEST(RedisCancelTest, CancelOfAQuickCommandLetsItFinish) {
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    const int64_t before = c->clientID();
    waitVoid(c->cancel()); // nothing runs: nothing happens
    // The cancel comes at 50 ms, with about 250 ms of sleep left. DEBUG SLEEP holds up the whole
    // server, so there is nothing to release from outside and the client has to wait for the
    // reply.
    Collected out = runCancelled(c, "DEBUG SLEEP 0.3\nPING", 50ms);
    // The sleep ran to its end; the next command of the run was refused.
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->kind, PGError::Kind::cancelled);
    EXPECT_EQ(out.tags(), QStringList{"DEBUG"});
    // The same ID means that the reply came within the grace period and the socket wasn't
    // replaced.
    EXPECT_EQ(c->clientID(), before);
}

TEST(RedisCancelTest, SubscriptionsShowMessagesAndEndWithReset) {
    VELTO_REQUIRE_REDIS(server);
    RedisConfig config = server.config();
    // RESET puts a connection back on database 0, so only another number can show that the
    // selection was restored.
    config.database = 5;
    auto c = openRedis(config);
    auto publisher = openRedis(server.config());
    const QString channel = key("news");
    QueryStream stream = c->queryStream("SUBSCRIBE " + channel, std::nullopt, 500);
    bool published = false;
    // The first row is the server's confirmation of the subscription. Publishing has to wait for
    // it, because Redis doesn't keep a message for clients that subscribe later.
    Collected out = runTask(readRowsThen(std::move(stream), 1,
                                         [&] {
                                             publisher
                                                 ->command({RedisArgument::fromText("PUBLISH"),
                                                            RedisArgument::fromText(channel),
                                                            RedisArgument::fromText("hello")})
                                                 .then([&published, c](RedisValue) {
                                                     published = true;
                                                     // The cancel waits for the reply to PUBLISH. Sent
                                                     // together with it, the cancel could end the
                                                     // subscription before the message got there.
                                                     c->cancel();
                                                 });
                                         }),
                            20s, "subscription");
    // Stopping is the normal way for a subscription to end, so unlike a blocked BLPOP it gives no
    // error.
    ASSERT_FALSE(out.error) << out.error->message.toStdString();
    EXPECT_TRUE(published);
    EXPECT_EQ(out.columnNames(), (QStringList{"kind", "channel", "message"}));
    EXPECT_EQ(out.rows(), (QList<QStringList>{{"subscribe", channel, "<null>"},
                                              {"message", channel, "hello"}}));
    // The number in the tag counts rows: one confirmation and one message make 2.
    EXPECT_EQ(out.tags(), QStringList{"SUBSCRIBE 2"});
    EXPECT_EQ(out.completions()[0].rows, 2);
    // Signed in again after RESET, on the database selected before.
    EXPECT_EQ(wait(c->command(words({"CLIENT", "GETNAME"}))), RedisValue::bulk("Velto"));
    EXPECT_EQ(wait(c->currentDatabase()), 5);
    // CLIENT INFO gives the server's own view of this socket, a second witness beside
    // currentDatabase().
    auto info = wait(c->query("CLIENT INFO", std::nullopt));
    bool onFive = false;
    // The column is found by name, as its place in the reply depends on the server version. If
    // there is none, `onFive` stays false and the test fails.
    for (int col = 0; col < info.columns.size(); ++col) {
        if (info.columns[col].name == "db") {
            onFive = info.chunks[0]->value(0, col) == QString("5");
        }
    }
    EXPECT_TRUE(onFive);
}

TEST(RedisCancelTest, CommandsAfterAListeningCommandAreReportedNotRun) {
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    const QString k = key("redis_after");
    Collected out = runCancelled(c, "PSUBSCRIBE " + key("n") + "*\nSET " + k + " 1", 300ms);
    ASSERT_FALSE(out.error);
    ASSERT_EQ(out.notices().size(), 1);
    EXPECT_EQ(out.notices()[0].severity, QString("WARNING"));
    EXPECT_EQ(
        out.notices()[0].message,
        QString("PSUBSCRIBE listens until it’s stopped, so the command after it wasn’t run."));
    EXPECT_EQ(out.columnNames(), (QStringList{"kind", "pattern", "channel", "message"}));
    // Nobody publishes to this new pattern, so the confirmation is the only row.
    EXPECT_EQ(out.tags(), QStringList{"PSUBSCRIBE 1"});
    // The missing tag alone would only show that no completion was reported. The key's absence
    // proves that the SET never took effect.
    EXPECT_EQ(wait(c->command({RedisArgument::fromText("EXISTS"), RedisArgument::fromText(k)})),
              RedisValue::integer(0));
}

TEST(RedisCancelTest, MonitorShowsOtherClientsCommands) {
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    auto other = openRedis(server.config());
    const QString k = key("redis_mon");
    QueryStream stream = c->queryStream("MONITOR", std::nullopt, 500);
    // MONITOR shows only what runs after it has started, so the SET below must not overtake it.
    pause(200ms);
    wait(other->command({RedisArgument::fromText("SET"), RedisArgument::fromText(k),
                         RedisArgument::fromText("v w")}));
    // Tests running beside this one use the same server, so their commands show up too.
    const QString ours = "SET " + k + " \"v w\"";
    // Used twice: to decide when to stop, and again on the finished result. -1 means that the row
    // isn't there.
    auto ownRow = [&](const Collected& seen) -> qsizetype {
        const auto rows = seen.rows();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows[i][3] == ours) {
                return i;
            }
        }
        return -1;
    };
    Collected out =
        runTask(readUntilThen(
                    std::move(stream), [&](const Collected& seen) { return ownRow(seen) >= 0; },
                    [c] { c->cancel(); }),
                20s, "monitor");
    ASSERT_FALSE(out.error);
    EXPECT_EQ(out.columnNames(), (QStringList{"time", "db", "client", "command"}));
    const qsizetype row = ownRow(out);
    ASSERT_GE(row, 0);
    EXPECT_EQ(out.rows()[row][1], QString("0"));
    EXPECT_TRUE(out.rows()[row][2].startsWith("127.0.0.1:"));
    EXPECT_TRUE(out.rows()[row][0].endsWith("+00"));
    ASSERT_EQ(out.tags().size(), 1);
    // Only the start of the tag is fixed, because the row count after it depends on what else the
    // server was doing.
    EXPECT_TRUE(out.tags()[0].startsWith("MONITOR "));
    EXPECT_EQ(wait(c->command(words({"PING"}))), RedisValue::simple("PONG"));
}

TEST(RedisCancelTest, UnsubscribeOutsideASubscriptionReadsOneReplyPerChannel) {
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    // Redis answers UNSUBSCRIBE with one reply per channel, here two for a single command. If only
    // one were read, the second would be taken for the reply to PING.
    Collected out = collect(c->queryStream("UNSUBSCRIBE a b\nPING", std::nullopt, 500));
    ASSERT_FALSE(out.error);
    EXPECT_EQ(out.tags(), (QStringList{"UNSUBSCRIBE", "PONG"}));
}

TEST(RedisCancelTest, InvalidationPushesBecomeNotices) {
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    auto other = openRedis(server.config());
    const QString k = key("redis_track");
    // With tracking on, the server remembers which keys this client read. The GET is what
    // registers the key, so without it the SET below would send no push.
    EXPECT_FALSE(collect(c->queryStream("CLIENT TRACKING ON\nGET " + k, std::nullopt, 500)).error);
    wait(other->command({RedisArgument::fromText("SET"), RedisArgument::fromText(k),
                         RedisArgument::fromText("1")}));
    // Lets the push reach this socket before PING is sent, so that it's waiting when the next run
    // starts to read.
    pause(100ms);
    Collected out = collect(c->queryStream("PING", std::nullopt, 500));
    ASSERT_FALSE(out.error);
    ASSERT_EQ(out.notices().size(), 1);
    EXPECT_EQ(out.notices()[0].message, "The server sent [\"invalidate\",[\"" + k + "\"]]");
    EXPECT_EQ(out.tags(), QStringList{"PONG"});
    // Through the exclusive runs the push is skipped and the reply still found.
    wait(other->command({RedisArgument::fromText("SET"), RedisArgument::fromText(k),
                         RedisArgument::fromText("2")}));
    EXPECT_EQ(wait(c->command({RedisArgument::fromText("GET"), RedisArgument::fromText(k)})),
              RedisValue::bulk("2"));
}

TEST(RedisCancelTest, ADeniedCommandTableLeavesTheBuiltInLists) {
    VELTO_REQUIRE_REDIS(server);
    auto admin = openRedis(server.config());
    const QString user = key("nocmd");
    // The user may do everything except COMMAND, so a failure to load the command table can come
    // only from that denial.
    wait(admin->command({RedisArgument::fromText("ACL"), RedisArgument::fromText("SETUSER"),
                         RedisArgument::fromText(user), RedisArgument::fromText("on"),
                         RedisArgument::fromText(">pw"), RedisArgument::fromText("~*"),
                         RedisArgument::fromText("&*"), RedisArgument::fromText("+@all"),
                         RedisArgument::fromText("-command")}));
    RedisConfig config = server.config();
    config.username = user;
    config.password = QStringLiteral("pw");
    auto c = openRedis(config);
    waitVoid(c->setReadOnly(true));
    EXPECT_FALSE(collect(c->queryStream("GET x", std::nullopt, 500)).error);
    EXPECT_TRUE(c->commandTable()->isUnavailable());
    // With no table from the server, the client still has to know SET as a write and refuse it in
    // read-only mode.
    Collected set = collect(c->queryStream("SET x 1", std::nullopt, 500));
    ASSERT_TRUE(set.error);
    EXPECT_EQ(set.error->sqlState, QString("25006"));
    // BF.ADD belongs to a module, not to the Redis core. It's refused with the same code as SET,
    // although the server couldn't describe it.
    Collected module = collect(c->queryStream("BF.ADD x 1", std::nullopt, 500));
    ASSERT_TRUE(module.error);
    EXPECT_EQ(module.error->sqlState, QString("25006"));
    // Reads go on working, so a missing table doesn't turn read-only mode into a block on
    // everything.
    EXPECT_FALSE(collect(c->queryStream("HGETALL x", std::nullopt, 500)).error);
    // ACL users belong to the server and would outlast the connection.
    wait(admin->command({RedisArgument::fromText("ACL"), RedisArgument::fromText("DELUSER"),
                         RedisArgument::fromText(user)}));
}

TEST(RedisCancelTest, AConsumerThatStopsASubscriptionLeavesItWithReset) {
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    QueryStream stream = c->queryStream("SUBSCRIBE " + key("news"), std::nullopt, 500);
    pause(200ms);
    // The stream is stopped by its reader, without cancel(), so this path has to send RESET by
    // itself.
    stream.stop();
    // The next statement waits behind the subscription; it runs once RESET ended it.
    Collected out = collect(c->queryStream("CLIENT GETNAME", std::nullopt, 500), 10s);
    ASSERT_FALSE(out.error);
    // RESET clears the connection's name, so reading it back shows that the sign-in steps ran
    // again before this statement.
    EXPECT_EQ(out.rows(), QList<QStringList>{{"Velto"}});
}

TEST(RedisCancelTest, ClosingEndsASubscriptionFirst) {
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    QueryStream stream = c->queryStream("PSUBSCRIBE " + key("n") + "*", std::nullopt, 500);
    pause(200ms);
    // The stream hasn't been read yet. close() must finish all the same, and the events have to be
    // there for the read that follows.
    waitVoid(c->close(), 10s);
    Collected out = runTask(collectStream(std::move(stream)), 10s, "stream");
    EXPECT_FALSE(out.error);
    // The confirmation row still counts, so the run closes with its usual tag instead of being cut
    // off.
    EXPECT_EQ(out.tags(), QStringList{"PSUBSCRIBE 1"});
    EXPECT_FALSE(wait(c->isConnected()));
}

TEST(RedisCancelTest, ClosingDuringAPlainCommandDropsItWithoutReopening) {
    VELTO_REQUIRE_REDIS(server);
    // Other suites use the server at the same time: only this connection's own name counts.
    RedisConfig config = server.config();
    // The process ID keeps this name apart from that of another test process running the same
    // test.
    config.clientName = QStringLiteral("velto-closing-%1").arg(QCoreApplication::applicationPid());
    auto c = openRedis(config);
    auto admin = openRedis(server.config());
    // Counts the sockets the server lists under this test's name. CLIENT LIST is not a write, so
    // it gets through while the pause is on.
    auto named = [&] {
        const PGStatementResult list = wait(admin->query("CLIENT LIST", std::nullopt));
        int count = 0;
        for (int col = 0; col < list.columns.size(); ++col) {
            if (list.columns[col].name != "name") {
                continue;
            }
            // A result can come in several chunks, and each has to be searched, or a busy server's
            // list would be counted in part.
            for (const auto& chunk : list.chunks) {
                for (int64_t row = 0; row < chunk->rowCount(); ++row) {
                    count += chunk->value(row, col) == config.clientName ? 1 : 0;
                }
            }
        }
        return count;
    };
    // Keeps the SET running when close() comes. The pause of 20 s outlasts the 10 s limits below,
    // so the stream can't end because the SET went through.
    wait(admin->command(words({"CLIENT", "PAUSE", "20000", "WRITE"})));
    QueryStream stream = c->queryStream("SET " + key("redis_closing") + " 1", std::nullopt, 500);
    pause(100ms);
    // A count of 1 here gives the later 0 its meaning: it shows that the name was set and can be
    // found.
    const int before = named();
    waitVoid(c->close(), 10s);
    Collected out = runTask(collectStream(std::move(stream)), 10s, "stream");
    // Taken after both the close and the end of the stream, so a socket opened to replace the
    // dropped one would be counted.
    const int after = named();
    // Comes before the ASSERT, so a failure doesn't leave the server's writes held for other
    // tests.
    wait(admin->command(words({"CLIENT", "UNPAUSE"})));
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->kind, PGError::Kind::cancelled);
    EXPECT_FALSE(wait(c->isConnected()));
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 0) << "the dropped socket was not replaced";
}
