// The Redis monitor against the local servers: a client blocked in BLPOP on the
// standalone server, unblocked through the session; and the six-node cluster with one
// replica stopped by the test, whose clients are missing and whose address is kept apart.

#include "VeltoCore/monitor/RedisMonitor.h"

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"
#include "testsupport/RedisClusterSettle.h"

#include <QProcess>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Both arguments are taken by value, so the coroutine owns them while it is suspended. References
// could outlive the caller's objects.
QCoro::Task<PGStatementResult> metaRun(std::shared_ptr<DatabaseSession> session, QString sql) {
    co_return co_await session->metaQuery(sql, std::nullopt);
}

// The lambda only passes its captures on to metaRun and isn't a coroutine itself, so a task it has
// started doesn't depend on the lambda staying alive.
MonitorRunner runnerOver(std::shared_ptr<DatabaseSession> session) {
    return [session](QString sql) { return metaRun(session, std::move(sql)); };
}

// The password isn't part of the profile: the tests pass it separately to pgConfig.
ConnectionProfile redisProfile(const QString& host, int port) {
    ConnectionProfile p;
    p.id = QUuid::createUuid();
    p.name = QStringLiteral("Redis monitor test");
    p.setEngine(DatabaseEngine::redis);
    p.host = host;
    p.port = port;
    p.sslMode = PGConnectionConfig::SSLMode::disable;
    return p;
}

// Blocks for up to ten seconds and returns standard output without the final newline. If redis-cli
// can't start or gets no connection, the text is empty or has no expected answer, so callers
// compare it with the reply they need.
QString cli(const QString& host, int port, const QString& password, const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("redis-cli"), QStringList{"-h", host, "-p", QString::number(port),
                                                     "--no-auth-warning", "-a", password} +
                                             args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

TEST(RedisMonitorLive, ABlockedClientIsActiveAndCanBeUnblocked) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_REDIS_HOST");
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_REDIS_PORT");
    VELTO_REQUIRE_ENV(password, "VELTO_TEST_REDIS_PASSWORD");
    const ConnectionProfile profile = redisProfile(host, port.toInt());
    auto session = DatabaseSession::create(profile, profile.pgConfig(password, std::nullopt));
    runTask(session->connect(), 60s, "connect");
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    const QString key = uniqueName("monitor_list");
    // In a database of its own: other tests block clients in BLPOP on this server too, and
    // unblocking one of theirs would leave this one waiting.
    QProcess blocked;
    // Database 13 appears as db13 in the search below. The 30 seconds outlast the 10 of the search
    // and the 5 of the final wait together, so the command's own timeout isn't mistaken for the
    // unblocking.
    blocked.start(QStringLiteral("redis-cli"),
                  {"-h", host, "-p", port, "-n", "13", "--no-auth-warning", "-a", password, "BLPOP",
                   key, "30"});
    ASSERT_TRUE(blocked.waitForStarted());
    ServerMonitor::Access access;
    QList<BackendActivity> rows;
    std::optional<BackendActivity> client;
    // The command needs a moment to connect and block, so the client list is read until it shows
    // up.
    ASSERT_TRUE(spinUntil(
        [&] {
            rows = runTask(RedisMonitor(false, true).sessions(access, runnerOver(session))).rows;
            const auto it = std::find_if(rows.begin(), rows.end(), [](const BackendActivity& b) {
                return b.waitEvent == u"blocked in blpop" && b.database == u"db13";
            });
            if (it != rows.end()) {
                // Copied, so that the client's details don't depend on rows, which each reading
                // replaces.
                client = *it;
            }
            return client.has_value();
        },
        10s));
    EXPECT_EQ(client->state, "active");
    EXPECT_TRUE(client->queryDuration);
    EXPECT_EQ(rows[0].state, "active") << "active clients come first";
    EXPECT_TRUE(client->node.isEmpty());
    runTask(session->metaQuery(RedisMonitor::killStatement(client->pid, true, client->node),
                               std::nullopt));
    // The kill's reply may come after redis-cli has ended and the event loop has seen it, and
    // waitForFinished is false for a process already finished.
    EXPECT_TRUE(blocked.state() == QProcess::NotRunning || blocked.waitForFinished(5000))
        << "the client was not unblocked";
    session->disconnect();
}

TEST(RedisMonitorLive, AStoppedClusterNodeIsNamedAndItsClientsAreMissing) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_REDIS_CLUSTER_HOST");
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_REDIS_CLUSTER_PORT");
    VELTO_REQUIRE_ENV(password, "VELTO_TEST_REDIS_CLUSTER_PASSWORD");
    VELTO_REQUIRE_ENV(ports, "VELTO_TEST_REDIS_CLUSTER_NODE_PORTS");
    VELTO_REQUIRE_ENV(dir, "VELTO_TEST_REDIS_CLUSTER_DIR");
    const ConnectionProfile profile = redisProfile(host, port.toInt());
    auto session = DatabaseSession::create(profile, profile.pgConfig(password, std::nullopt));
    runTask(session->connect(), 60s, "connect");
    // The session must have recognised the cluster, or the reading below would not cover all
    // nodes.
    ASSERT_TRUE(session->redisCluster());

    const RedisMonitor cluster(true, true);
    ServerMonitor::Access access;
    const ServerMonitor::Sessions everyNode =
        runTask(cluster.sessions(access, runnerOver(session)));
    const QList<BackendActivity>& all = everyNode.rows;
    // The starting point: all nodes answer before one is stopped, so a later gap comes from the
    // test's own shutdown.
    EXPECT_TRUE(everyNode.unanswered.isEmpty());
    QSet<QString> nodes;
    for (const BackendActivity& b : all) {
        nodes.insert(b.node);
    }
    EXPECT_EQ(nodes.size(), 6) << "every node lists at least the session's own links";

    // A replica other than the seed, stopped and started again afterwards.
    int replica = 0;
    for (const QString& p : ports.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // The seed is skipped because the session was opened through it. ROLE begins with "slave"
        // on a replica, and stopping one of those leaves every master serving its slots.
        if (p != port && cli(host, p.toInt(), password, {"ROLE"}).startsWith(u"slave")) {
            replica = p.toInt();
            break;
        }
    }
    // Fails before anything is stopped when no replica was found.
    ASSERT_NE(replica, 0);
    // Brings the node back when the test ends, also when an assertion returns early. It must
    // therefore exist before the shutdown is sent.
    struct Restart {
        QString dir, host, password;
        int port;
        ~Restart() {
            // Waits for the command to end, so the node's configuration has to put the server in
            // the background. The file is found by port, as dir/7003/redis.conf for port 7003.
            QProcess::execute(QStringLiteral("redis-server"),
                              {QStringLiteral("%1/%2/redis.conf").arg(dir).arg(port)});
            // Up to 50 tries with pauses of 100 ms, about 5 seconds plus the time of the calls.
            // The node has to answer before the cluster can settle.
            for (int i = 0; i < 50 && cli(host, port, password, {"PING"}) != u"PONG"; ++i) {
                QThread::msleep(100);
            }
            test::waitForSettledRedisCluster();
        }
    } restart{dir, host, password, replica};
    // NOSAVE skips writing a snapshot. The output is ignored, as the server closes the connection
    // instead of replying.
    cli(host, replica, password, {"SHUTDOWN", "NOSAVE"});
    // Built in the form in which nodes are reported, so the host given to the test must be the one
    // that the cluster uses for its nodes.
    const QString address = QStringLiteral("%1:%2").arg(host).arg(replica);

    const ServerMonitor::Sessions read = runTask(cluster.sessions(access, runnerOver(session)));
    const QList<BackendActivity>& rows = read.rows;
    EXPECT_EQ(read.unanswered.keys(), QStringList{address});
    // One silent node must not empty the whole reading, and without rows the loop below would
    // check nothing.
    EXPECT_FALSE(rows.isEmpty());
    for (const BackendActivity& b : rows) {
        EXPECT_NE(b.node, address);
    }
    session->disconnect();
}
