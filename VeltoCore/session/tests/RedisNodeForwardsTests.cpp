// Per-node forwards of a cluster reached through SSH, over fake tunnels that count what
// they are asked: one shared connection for all nodes, one forward per node, a dead
// shared connection reopened once, and the forwarder answering from other threads.

#include "VeltoCore/session/RedisNodeForwards.h"

#include "ClientCore/PGError.h"
#include "testsupport/RunTask.h"

#include <QCoroFuture>
#include <QCoroTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Local ports are worked out, not bound: the base port plus the number of requests so far, so a
// tunnel on 41000 gives 41001, then 41002. Tests flip the public fields to make it die, refuse or
// report an error.
class FakeTunnel : public RedisNodeForwards::Tunnel {
public:
    explicit FakeTunnel(int port) : m_port(port) {}
    int localPort() const override { return m_port; }
    bool isRunning() override { return running; }
    QCoro::Task<int> forward(QString host, qint64 port) override {
        asked << host + u':' + QString::number(port);
        // Fixed before the wait, so two overlapping requests get different ports. The wait keeps a
        // request pending long enough for a second one to arrive; a refusal comes after it and is
        // still listed in asked.
        const int local = m_port + int(asked.size());
        co_await QCoro::sleepFor(10ms);
        if (refuse) {
            throw SSHTunnelError(QStringLiteral("open failed: connect refused"));
        }
        co_return local;
    }
    std::optional<QString> lastError() const override { return said; }
    void stop() override { running = false; }

    bool running = true;
    bool refuse = false;
    std::optional<QString> said;
    QStringList asked;

private:
    int m_port;
};

struct Opener {
    int opened = 0;
    bool fail = false;
    bool deadOnArrival = false;
    QList<std::shared_ptr<FakeTunnel>> tunnels;
};

// The attempt is counted before it can fail, so opened includes refused ones. The count also picks
// the base port: the first opening gives 41000, the second 42000, so a local port tells which
// connection it came from.
QCoro::Task<std::shared_ptr<RedisNodeForwards::Tunnel>> open(std::shared_ptr<Opener> o) {
    co_await QCoro::sleepFor(20ms);
    ++o->opened;
    if (o->fail) {
        throw SSHTunnelError(QStringLiteral("Permission denied (publickey)."));
    }
    auto t = std::make_shared<FakeTunnel>(40000 + 1000 * o->opened);
    t->running = !o->deadOnArrival;
    o->tunnels << t;
    co_return t;
}

struct Fixture {
    std::shared_ptr<FakeTunnel> seed = std::make_shared<FakeTunnel>(30000);
    std::shared_ptr<Opener> opener = std::make_shared<Opener>();
    std::shared_ptr<RedisNodeForwards> forwards = RedisNodeForwards::create(
        seed, QStringLiteral("cache.example:7000"), [o = opener] { return open(o); });
};

template <typename T>
T run(QCoro::Task<T> task) {
    return runTask(std::move(task), 10s, "forwards");
}

QCoro::Task<std::pair<std::pair<QString, int>, std::pair<QString, int>>>
both(std::shared_ptr<RedisNodeForwards> f, QString a, int pa, QString b, int pb) {
    // Both calls start before either is awaited; a QCoro task runs at once up to its first wait.
    // Awaiting the first before starting the second would make them sequential and prove nothing
    // about sharing.
    auto first = f->forward(a, pa);
    auto second = f->forward(b, pb);
    auto x = co_await std::move(first);
    auto y = co_await std::move(second);
    co_return std::make_pair(x, y);
}

// Gives an empty string when the call succeeds, so a comparison with the expected message fails.
// The "SSH tunnel: " prefix isn't in what the fakes throw; it has to be added on the way to the
// PGError caught here.
QString failureOf(std::shared_ptr<RedisNodeForwards> f, QString host, int port) {
    try {
        run(f->forward(host, port));
    } catch (const PGError& e) {
        EXPECT_EQ(e.kind, PGError::Kind::connectionFailed);
        return e.message;
    }
    return QString();
}

} // namespace

TEST(RedisNodeForwards, TheSeedNodeUsesTheSessionsTunnel) {
    Fixture f;
    // The host differs from the seed key in case alone and must still match it, giving the seed's
    // own port.
    EXPECT_EQ(run(f.forwards->forward(QStringLiteral("Cache.EXAMPLE"), 7000)),
              std::make_pair(QStringLiteral("127.0.0.1"), 30000));
    EXPECT_EQ(f.opener->opened, 0);
    EXPECT_FALSE(f.forwards->hasShared());
}

TEST(RedisNodeForwards, ConcurrentCallsShareOneOpeningAndOneForwardPerNode) {
    Fixture f;
    auto same = run(both(f.forwards, "10.0.0.2", 7001, "10.0.0.2", 7001));
    EXPECT_EQ(same.first, same.second);
    EXPECT_EQ(f.opener->opened, 1);
    ASSERT_EQ(f.opener->tunnels.size(), 1);
    EXPECT_EQ(f.opener->tunnels[0]->asked, QStringList{QStringLiteral("10.0.0.2:7001")});

    // The shared tunnel has already served one node, so these are its second and third requests:
    // 41002 and 41003.
    auto two = run(both(f.forwards, "10.0.0.3", 7002, "Node-4", 7003));
    EXPECT_NE(two.first.second, two.second.second);
    EXPECT_EQ(f.opener->opened, 1);
    // The host goes to ssh as the caller spelled it.
    EXPECT_TRUE(f.opener->tunnels[0]->asked.contains(QStringLiteral("Node-4:7003")));
    EXPECT_EQ(f.forwards->forwardCount(), 3);
}

TEST(RedisNodeForwards, ADeadSharedConnectionIsReplacedWithFreshForwards) {
    Fixture f;
    run(f.forwards->forward("10.0.0.2", 7001));
    f.opener->tunnels[0]->running = false;
    const auto again = run(f.forwards->forward("10.0.0.2", 7001));
    EXPECT_EQ(f.opener->opened, 2);
    // The second connection has base 42000 and this is its first request. The old 41001 must not
    // come back, as it led through the dead one.
    EXPECT_EQ(again.second, 42001);
    EXPECT_EQ(f.opener->tunnels[1]->asked, QStringList{QStringLiteral("10.0.0.2:7001")});
}

TEST(RedisNodeForwards, FailuresAreForgottenSoTheNextCallTriesAgain) {
    Fixture f;
    f.opener->fail = true;
    EXPECT_EQ(failureOf(f.forwards, "10.0.0.2", 7001),
              QStringLiteral("SSH tunnel: Permission denied (publickey)."));
    EXPECT_FALSE(f.forwards->hasShared());
    EXPECT_EQ(f.forwards->forwardCount(), 0);
    f.opener->fail = false;
    EXPECT_EQ(run(f.forwards->forward("10.0.0.2", 7001)).first, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(f.opener->opened, 2);

    f.opener->tunnels.last()->refuse = true;
    EXPECT_EQ(failureOf(f.forwards, "10.0.0.9", 7009),
              QStringLiteral("SSH tunnel: open failed: connect refused"));
    EXPECT_EQ(f.forwards->forwardCount(), 1);
}

TEST(RedisNodeForwards, ASharedConnectionThatKeepsClosingFails) {
    Fixture f;
    f.opener->deadOnArrival = true;
    EXPECT_EQ(failureOf(f.forwards, "10.0.0.2", 7001),
              QStringLiteral("SSH tunnel: The shared SSH connection keeps closing."));
    // The first opening and one more try; a limit is needed, since each new connection is dead
    // when it arrives.
    EXPECT_EQ(f.opener->opened, 2);
}

TEST(RedisNodeForwards, ExplainAndCloseAll) {
    Fixture f;
    f.seed->said = QStringLiteral("open failed: administratively prohibited");
    // The seed has an error, but this node has no forward yet and mustn't be given the seed's
    // words.
    EXPECT_EQ(run(f.forwards->explain("10.0.0.2", 7001)), std::nullopt);
    EXPECT_EQ(run(f.forwards->explain("CACHE.example", 7000)), f.seed->said);
    run(f.forwards->forward("10.0.0.2", 7001));
    f.opener->tunnels[0]->said = QStringLiteral("open failed: no route");
    EXPECT_EQ(run(f.forwards->explain("10.0.0.2", 7001)), QStringLiteral("open failed: no route"));

    runTask(f.forwards->closeAll(), 5s, "close");
    EXPECT_FALSE(f.opener->tunnels[0]->running);
    EXPECT_TRUE(f.seed->running); // the owner's
    EXPECT_EQ(f.forwards->forwardCount(), 0);
    runTask(f.forwards->closeAll(), 5s, "close again");
    EXPECT_FALSE(f.forwards->hasShared());
}

TEST(RedisNodeForwards, TheForwarderAnswersConnectionThreads) {
    Fixture f;
    RedisForwarder forwarder = f.forwards->forwarder();
    std::pair<QString, int> seen;
    // The caller blocks in result() while the fakes' timers need the main event loop, so joining
    // at once would hang. The 300 ms below leave room for the 20 ms opening and the 10 ms forward.
    std::thread caller(
        [&] { seen = forwarder.forward(QStringLiteral("10.0.0.2"), 7001).result(); });
    // The main thread keeps turning while the caller waits.
    runTask([]() -> QCoro::Task<void> { co_await QCoro::sleepFor(300ms); }(), 5s, "turning");
    caller.join();
    EXPECT_EQ(seen.first, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(f.opener->opened, 1);
    EXPECT_NE(f.forwards->forwarder().id, forwarder.id);
}
