// The key browse against a scripted RESP peer, for what the local server won't do on
// demand: a SELECT back to the session's database that fails.

#include "RedisTestSupport.h"
#include "ScriptedRedisPeer.h"

#include "RedisClient/RedisBrowse.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

using Reply = ScriptedRedisPeer::Reply;

} // namespace

TEST(RedisBrowseScriptedTest, FailingTwiceToSwitchBackDropsTheConnectionAsLost) {
    // Going on after the SELECT back failed would run the session's later commands on the
    // browse's database: the connection is given up and opened again on its own.
    std::atomic<int> selectsBack{0};
    ScriptedRedisPeer peer([&](int connection, const QList<QByteArray>& command) -> Reply {
        if (auto r = ScriptedRedisPeer::setUp(command)) {
            return *r;
        }
        const QByteArray name = command.value(0).toUpper();
        if (name == "SELECT" && command.value(1) == "3") {
            return Reply{"+OK\r\n"};
        }
        if (name == "SELECT" && command.value(1) == "1") {
            // The sign-in's SELECT passes; both SELECTs back after the browse fail.
            if (connection == 0 && selectsBack.fetch_add(1) >= 1) {
                return Reply{"-ERR stuck\r\n"};
            }
            return Reply{"+OK\r\n"};
        }
        if (name == "DBSIZE") {
            return Reply{":42\r\n"};
        }
        if (name == "PING") {
            return Reply{"+PONG\r\n"};
        }
        return Reply{"-ERR unexpected\r\n"};
    });
    RedisConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = peer.port();
    config.database = 1;
    config.connectTimeout = 2000ms;
    auto c = openRedis(config);
    std::atomic<int> lost{0};
    waitVoid(c->setLostConnectionHandler([&lost] { ++lost; }));

    RedisBrowse request;
    request.database = 3;
    request.pattern = QStringLiteral("*");
    request.countOnly = true;
    request.limit = 100;
    try {
        runTask(RedisBrowse::count(request, c, nullptr), 10s, "count");
        ADD_FAILURE() << "the count succeeded although the database stayed switched";
    } catch (const PGError& error) {
        EXPECT_EQ(error.message, QStringLiteral("stuck"));
    }
    EXPECT_EQ(selectsBack.load(), 3) << "the sign-in's SELECT and two tries back";
    EXPECT_EQ(lost.load(), 1);
    const QList<QByteArray> first = peer.commandsOf(0);
    ASSERT_GE(first.size(), 4);
    EXPECT_EQ(first.mid(first.size() - 4),
              (QList<QByteArray>{"SELECT 3", "DBSIZE", "SELECT 1", "SELECT 1"}));

    // Nothing later reaches the server on the stuck socket; the session's reconnect opens
    // a new one, signed in on database 1.
    const PGError refused = failureOf(c->command(words({"PING"})));
    EXPECT_EQ(refused.kind, PGError::Kind::connectionLost) << refused.message.toStdString();
    EXPECT_EQ(peer.commandsOf(0), first) << "nothing more ran on the stuck socket";
    auto reopened = openRedis(c->config());
    EXPECT_EQ(wait(reopened->command(words({"PING"}))), RedisValue::simple("PONG"));
    EXPECT_EQ(wait(reopened->currentDatabase()), 1);
    const QList<QByteArray> second = peer.commandsOf(1);
    EXPECT_TRUE(second.contains("SELECT 1"));
    EXPECT_FALSE(second.contains("SELECT 3"));
    EXPECT_EQ(second.value(second.size() - 1), "PING");
}
