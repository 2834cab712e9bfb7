// A cluster reached through the local OpenSSH server: the root connection goes through
// the session's tunnel, and every other node through one forward of the shared SSH
// connection. The nodes' ids are checked with redis-cli, apart from the client.

#include "VeltoCore/session/RedisNodeForwards.h"

#include "RedisClient/RedisConnection.h"
#include "RedisClient/cluster/RedisHashSlot.h"
#include "VeltoCore/ssh/AskPassServer.h"
#include "testsupport/RunTask.h"
#include "testsupport/SSHTestHome.h"
#include "testsupport/Streams.h"
#include "testsupport/TestEnv.h"

#include <QCoroFuture>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Asks the node at its own port, with no SSH in between, so the answer can be set against the one
// that comes through a forward. The trim removes the newline after the id. If redis-cli doesn't
// start, the result is an empty string, which matches no node id.
QString cliID(int port, const QString& password) {
    QProcess p;
    p.start(QStringLiteral("redis-cli"),
            {"-p", QString::number(port), "--no-auth-warning", "-a", password, "CLUSTER", "MYID"});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

TEST(RedisClusterForwards, EveryNodeIsReachedThroughTheSharedSSHConnection) {
    VELTO_REQUIRE_ENV(sshHost, "VELTO_TEST_SSH_HOST");
    VELTO_REQUIRE_ENV(sshPort, "VELTO_TEST_SSH_PORT");
    VELTO_REQUIRE_ENV(hostKey, "VELTO_TEST_SSH_HOST_KEY");
    VELTO_REQUIRE_ENV(sshUser, "VELTO_TEST_SSH_PASSWORD_USER");
    VELTO_REQUIRE_ENV(sshPassword, "VELTO_TEST_SSH_PASSWORD");
    VELTO_REQUIRE_ENV(seedPortText, "VELTO_TEST_REDIS_CLUSTER_PORT");
    VELTO_REQUIRE_ENV(nodePorts, "VELTO_TEST_REDIS_CLUSTER_NODE_PORTS");
    VELTO_REQUIRE_ENV(password, "VELTO_TEST_REDIS_CLUSTER_PASSWORD");
    const int seedPort = seedPortText.toInt();

    SSHTestHome home(sshHost, sshPort, hostKey);
    ASSERT_TRUE(home.isValid());
    AskPassServer::setHelperPath(QStringLiteral(VELTO_ASKPASS_HELPER));
    const SSHTunnelConfig ssh{sshHost, sshPort.toInt(), sshUser, std::nullopt, false};
    // Every question gets the same password at once, in a future that is already finished. The
    // handler holds its own copy, since both tunnel openings use it.
    const AskPassServer::QuestionHandler answer = [sshPassword](const SSHQuestion&) {
        return QtFuture::makeReadyFuture(std::optional<QString>(sshPassword));
    };

    std::shared_ptr<SSHTunnel> seed =
        runTask(SSHTunnel::start(ssh, "127.0.0.1", seedPort, std::nullopt, 20s, answer, false), 40s,
                "seed tunnel");
    // Declared before the forwards, whose opener keeps a reference to it, so it is destroyed after
    // them.
    int sharedOpenings = 0;
    auto forwards = RedisNodeForwards::create(
        RedisNodeForwards::tunnelOf(seed), RedisNodeForwards::nodeKey("127.0.0.1", seedPort),
        [ssh, answer, seedPort,
         &sharedOpenings]() -> QCoro::Task<std::shared_ptr<RedisNodeForwards::Tunnel>> {
            ++sharedOpenings;
            // The inner lambda is the coroutine and takes its values as parameters, which live in
            // its frame. Captures would live in the lambda object, which is gone once this return
            // statement ends, while the coroutine still waits for ssh. The outer lambda is a plain
            // function, so the count rises as soon as it is called.
            return [](SSHTunnelConfig c, AskPassServer::QuestionHandler a,
                      int port) -> QCoro::Task<std::shared_ptr<RedisNodeForwards::Tunnel>> {
                auto t =
                    co_await SSHTunnel::start(c, "127.0.0.1", port, std::nullopt, 20s, a, true);
                co_return RedisNodeForwards::tunnelOf(t);
            }(ssh, answer, seedPort);
        });

    RedisConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.address = QStringLiteral("127.0.0.1");
    // The client dials the tunnel's local end, yet the cluster knows the seed by its own port;
    // reachedAddress below must give the latter.
    config.port = seed->localPort();
    config.password = password;
    config.clientName = QStringLiteral("Velto");
    config.connectTimeout = 10000ms;
    config.forwarder = forwards->forwarder();
    auto root = wait(RedisConnection::open(config, QStringLiteral("ssh-cluster")), 60s);
    ASSERT_TRUE(root->isCluster());
    const auto state = wait(root->clusterState());
    EXPECT_EQ(state->reachedAddress, QStringLiteral("127.0.0.1:%1").arg(seedPort));

    // A key on every primary, through the statement path.
    QStringList owners;
    // Redis hashes only the text between the braces, so the slot changes with n. The bound of
    // 10000 ends the search on a cluster with fewer than three primaries, and the count after the
    // loop then fails.
    for (int n = 0; owners.size() < 3 && n < 10000; ++n) {
        const QString key = QStringLiteral("{fw%1}k").arg(n);
        const auto owner = state->ownerAddress(RedisHashSlot::slot(key));
        if (owner && !owners.contains(*owner)) {
            owners << *owner;
            const Collected set =
                collect(root->queryStream(QStringLiteral("SET %1 via-ssh").arg(key), {}, 100));
            ASSERT_FALSE(set.error) << set.error->message.toStdString();
            const Collected get =
                collect(root->queryStream(QStringLiteral("GET %1").arg(key), {}, 100));
            EXPECT_EQ(get.rows(), (QList<QStringList>{{QStringLiteral("via-ssh")}}));
        }
    }
    EXPECT_EQ(owners.size(), 3);
    EXPECT_EQ(sharedOpenings, 1);
    EXPECT_EQ(forwards->forwardCount(), 2); // the two primaries besides the seed

    // Every node, replicas included, answers with its own id at its forward.
    for (const QString& text : nodePorts.split(u',')) {
        const int port = text.toInt();
        SCOPED_TRACE(port);
        const auto local =
            runTask(forwards->forward(QStringLiteral("127.0.0.1"), port), 40s, "forward");
        RedisConfig direct = config;
        // Without the forwarder the connection goes straight to the local port given here, so
        // CLUSTER MYID is answered by whatever node lies behind this forward.
        direct.forwarder.reset();
        direct.port = local.second;
        auto node = wait(RedisConnection::open(direct, QStringLiteral("ssh-node")), 60s);
        const RedisValue id = wait(node->command(
            {RedisArgument(QByteArray("CLUSTER")), RedisArgument(QByteArray("MYID"))}));
        EXPECT_EQ(id.text(), cliID(port, password));
        waitVoid(node->close());
    }
    EXPECT_EQ(sharedOpenings, 1);
    // The root connection runs through the forwards and the seed tunnel, so it closes before
    // either.
    waitVoid(root->close());
    runTask(forwards->closeAll(), 20s, "close forwards");
    seed->stop();
}
