// The connection tester on the local Redis Cluster, directly and through the local sshd:
// the report names the cluster's nodes.

#include "VeltoCore/connectiontest/ConnectionTester.h"
#include "VeltoCore/connectiontest/tests/TesterServers.h"

#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

TEST(ConnectionTesterCluster, ReportsTheClustersNodesDirectlyAndThroughSSH) {
    auto server = redisClusterTarget();
    if (!server) {
        if (inCI()) {
            FAIL() << "VELTO_TEST_REDIS_CLUSTER_* is not set: the cluster did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_REDIS_CLUSTER_* is not set; run scripts/test-servers start";
    }
    const RedisClusterSummary expected{
        3, 3, QStringLiteral("%1:%2").arg(server->profile.host).arg(server->profile.port)};

    auto direct = reportOf(runTask(
        ConnectionTester::test(server->profile, server->password, std::nullopt, std::nullopt), 120s,
        "cluster test"));
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->cluster, expected);
    EXPECT_FALSE(direct->sshHost);
    EXPECT_FALSE(direct->info.serverVersionString.isEmpty());
    EXPECT_GT(direct->latency.count(), 0);

    auto ssh = sshTarget();
    if (!ssh) {
        if (inCI()) {
            FAIL() << "VELTO_TEST_SSH_* is not set: the sshd did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_SSH_* is not set";
    }
    server->profile.ssh = ssh->config;
    auto tunnelled = reportOf(
        runTask(ConnectionTester::test(server->profile, server->password, std::nullopt, ssh->ask()),
                120s, "cluster test through sshd"));
    ASSERT_TRUE(tunnelled);
    // The seed was reached through the tunnel; the summary names it by its own address.
    EXPECT_EQ(tunnelled->cluster, expected);
    EXPECT_EQ(tunnelled->sshHost, ssh->config.host);
    EXPECT_GE(*ssh->asked, 1);

    const PGError wrong = std::get<PGError>(runTask(
        ConnectionTester::test(server->profile, QStringLiteral("wrong"), std::nullopt, ssh->ask()),
        120s, "wrong password through sshd"));
    EXPECT_FALSE(wrong.message.startsWith("SSH tunnel: ")) << wrong.message.toStdString();
    EXPECT_FALSE(wrong.message.isEmpty());
}

} // namespace
