// The connection tester on the local Redis Cluster, directly and through the local sshd:
// the report names the cluster's nodes.

#include "VeltoCore/connectiontest/ConnectionTester.h"
#include "VeltoCore/connectiontest/tests/TesterServers.h"

#include "testsupport/RunTask.h"
#include "testsupport/SSHTestHome.h"
#include "testsupport/TestEnv.h"

#include "VeltoCore/ssh/AskPassServer.h"

#include <QPromise>

#include <gtest/gtest.h>

#include <thread>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Three runs share one target: direct, through sshd, and through sshd with a wrong password. The
// profile is changed in place, so the SSH settings added for the second run also serve the third.
TEST(ConnectionTesterCluster, ReportsTheClustersNodesDirectlyAndThroughSSH) {
    auto server = redisClusterTarget();
    if (!server) {
        // In CI an absent server has to fail, because a skip there would look like a pass.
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
    // Fatal, because the lines below dereference the optional.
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

    // std::get throws if the answer holds a Report, so a wrong password that was accepted also
    // fails the test.
    const PGError wrong = std::get<PGError>(runTask(
        ConnectionTester::test(server->profile, QStringLiteral("wrong"), std::nullopt, ssh->ask()),
        120s, "wrong password through sshd"));
    // The prefix marks a failure of the tunnel itself. Its absence shows that the refusal came
    // from behind a working tunnel.
    EXPECT_FALSE(wrong.message.startsWith("SSH tunnel: ")) << wrong.message.toStdString();
    EXPECT_FALSE(wrong.message.isEmpty());
}

// The handler answers three seconds late, which makes both a repeated question and badly placed
// timing visible.
TEST(ConnectionTesterCluster, AKeysPassphraseIsAskedOnceAndItsTypingIsNoLatency) {
    // A cluster's Test through the bastion asked for the passphrase twice (the shared
    // tunnel asked again), and its "Latency" counted the time spent typing it.
    auto server = redisClusterTarget();
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_SSH_HOST");
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_SSH_PORT");
    VELTO_REQUIRE_ENV(hostKey, "VELTO_TEST_SSH_HOST_KEY");
    VELTO_REQUIRE_ENV(user, "VELTO_TEST_SSH_KEY_USER");
    VELTO_REQUIRE_ENV(keyFile, "VELTO_TEST_SSH_KEY_FILE");
    VELTO_REQUIRE_ENV(passphrase, "VELTO_TEST_SSH_KEY_PASSPHRASE");
    ASSERT_TRUE(server) << "VELTO_TEST_REDIS_CLUSTER_* is not set";
    SSHTestHome home(host, port, hostKey);
    ASSERT_TRUE(home.isValid());
    // sshTarget() sets this path for the other tests. This one builds its own configuration around
    // a key file, so it must set the path itself.
    AskPassServer::setHelperPath(QStringLiteral(VELTO_ASKPASS_HELPER));
    server->profile.ssh = SSHTunnelConfig{host, port.toInt(), user, keyFile, false};

    // The user takes this long to type the passphrase.
    static constexpr auto typing = 3s;
    auto asked = std::make_shared<std::atomic<int>>(0);
    const AskPassServer::QuestionHandler ask = [asked, passphrase](const SSHQuestion& question) {
        ++*asked;
        // The thread's copy of the pointer keeps the promise alive after the handler returns. A
        // promise destroyed unfinished would cancel the future.
        auto promise = std::make_shared<QPromise<AskPassServer::Answer>>();
        promise->start();
        const AskPassServer::Answer answer = question.kind == SSHQuestion::Kind::secret
                                                 ? AskPassServer::Answer(passphrase)
                                                 : AskPassServer::Answer(QString());
        // The handler returns at once with a pending future, so the event loop keeps running
        // during the wait. The detached thread owns copies of all it captures.
        std::thread([promise, answer] {
            std::this_thread::sleep_for(typing);
            promise->addResult(answer);
            promise->finish();
        }).detach();
        return promise->future();
    };
    auto report = reportOf(
        runTask(ConnectionTester::test(server->profile, server->password, std::nullopt, ask), 120s,
                "cluster test through sshd with a passphrase key"));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->cluster->primaries, 3);
    // The handler counts questions of every kind, so 1 also means that nothing besides the
    // passphrase was asked.
    EXPECT_EQ(*asked, 1) << "one Test asks each question once";
    // Timing that began before the tunnel's start would give at least 3 s, or 3,000,000,000 ns,
    // and fail here.
    EXPECT_LT(report->latency, std::chrono::duration_cast<std::chrono::nanoseconds>(typing))
        << "the typing counted as latency";
}

} // namespace
