// A session on the local Redis Cluster: the connections follow the cluster, the session
// keeps its summary through connect, catalog load, refresh and disconnect, and the
// catalog is db0 alone. Through the local sshd the seed node goes through the session's
// tunnel and every other node through the forwards of one shared SSH connection, which
// the session owns and closes when it disconnects.

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/RedisNodeForwards.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"
#include "testsupport/SSHTestHome.h"

#include "RedisClient/RedisBrowse.h"
#include "RedisClient/RedisConnection.h"
#include "RedisClient/RedisSessionConnection.h"
#include "RedisClient/cluster/RedisHashSlot.h"
#include "VeltoCore/ssh/AskPassServer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// The tests connect a session to a cluster named by environment variables and compare what the
// session publishes with the expected three primaries and three replicas. profile() and session()
// build the session, and touchEveryPrimary() then sends commands to each primary, so that
// connections to nodes other than the seed are really used. Signal counters are attached before
// connect(), which makes the number of writes part of what is checked. The SSH fixture below
// reuses all of this and adds a tunnel, password answers and the forwards to the other nodes.
class RedisClusterSession : public ::testing::Test {
protected:
    void SetUp() override {
        const auto need = [](const char* name) { return qEnvironmentVariable(name); };
        host = need("VELTO_TEST_REDIS_CLUSTER_HOST");
        port = need("VELTO_TEST_REDIS_CLUSTER_PORT").toInt();
        password = need("VELTO_TEST_REDIS_CLUSTER_PASSWORD");
        // toInt() gives 0 for a missing or non-numeric port, so one test covers both. In CI a
        // missing server is a failure; elsewhere the test is skipped.
        if (host.isEmpty() || port == 0 || password.isEmpty()) {
            if (inCI()) {
                FAIL() << "VELTO_TEST_REDIS_CLUSTER_* is not set: the cluster did not start";
            }
            GTEST_SKIP() << "VELTO_TEST_REDIS_CLUSTER_* is not set; run scripts/test-servers start";
        }
    }

    ConnectionProfile profile() const {
        ConnectionProfile p;
        p.id = QUuid::createUuid();
        p.name = QStringLiteral("Redis Cluster session test");
        p.setEngine(DatabaseEngine::redis);
        p.host = host;
        p.port = port;
        p.sslMode = PGConnectionConfig::SSLMode::disable;
        return p;
    }

    // The password isn't part of the profile. It goes in through pgConfig(), so each session made
    // here gets it separately.
    std::shared_ptr<DatabaseSession> session(const ConnectionProfile& p) const {
        return DatabaseSession::create(p, p.pgConfig(password, std::nullopt));
    }

    // SET and GET of one key on each primary through the session's primary connection.
    void touchEveryPrimary(DatabaseSession& s) {
        auto redis = std::dynamic_pointer_cast<RedisSessionConnection>(s.primary())->redis();
        // The slot map comes from the live connection, so the keys below are chosen by the layout
        // that the session itself uses. A failed ASSERT here ends only this helper and not the
        // calling test.
        const auto state = await(redis->clusterState(), "state");
        ASSERT_TRUE(state);
        QStringList owners;
        // Redis hashes only the text between the braces, so {sess7}k falls in the slot of sess7.
        // Counting n up moves the key from slot to slot until three different owners are found,
        // and 10000 ends the search if they never are.
        for (int n = 0; owners.size() < 3 && n < 10000; ++n) {
            const QString key = QStringLiteral("{sess%1}k").arg(n);
            const auto owner = state->ownerAddress(RedisHashSlot::slot(key));
            // A slot without an owner is passed over, and so is an owner already seen, which
            // leaves one key for each primary.
            if (!owner || owners.contains(*owner)) {
                continue;
            }
            owners << *owner;
            await(s.primary()->query(QStringLiteral("SET %1 session").arg(key)), "set");
            EXPECT_EQ(firstCell(await(s.primary()->query(QStringLiteral("GET %1").arg(key)))),
                      QStringLiteral("session"));
            await(s.primary()->query(QStringLiteral("DEL %1").arg(key)), "del");
        }
        // Without this check a cluster with fewer reachable owners would pass after touching only
        // some of them.
        EXPECT_EQ(owners.size(), 3);
    }

    QString host;
    int port = 0;
    QString password;
};

TEST_F(RedisClusterSession, KeepsTheClusterSummaryFromConnectToDisconnect) {
    auto s = session(profile());
    // Attached before connect(), so the first write of the summary is counted too.
    SignalCount summaries(s.get(), &DatabaseSession::redisClusterChanged);
    runTask(s->connect(), 90s, "connect");
    ASSERT_EQ(s->state(), DatabaseSession::State::connected())
        << (s->state().error ? s->state().error->message.toStdString() : std::string());

    const QString seed = QStringLiteral("%1:%2").arg(host).arg(port);
    const RedisClusterSummary expected{3, 3, seed};
    EXPECT_EQ(s->redisCluster(), expected);
    EXPECT_EQ(s->redisCluster()->summaryText(), QStringLiteral("3 primaries, 3 replicas"));
    // Set at connect; the catalog load finds the same summary and says nothing.
    EXPECT_EQ(summaries.count, 1);
    ASSERT_TRUE(s->redisSettings());
    EXPECT_EQ(s->redisSettings()->port, port);
    // On a direct connection the other nodes are dialed at their own addresses, so neither a
    // forwarder nor forwards may exist.
    EXPECT_FALSE(s->redisSettings()->forwarder);
    EXPECT_FALSE(s->redisForwards());

    ASSERT_TRUE(s->catalog());
    // A Redis Cluster has database 0 only, so a second schema would be wrong here.
    ASSERT_EQ(s->catalog()->schemas.size(), 1);
    EXPECT_EQ(s->catalog()->schemas[0].name, QStringLiteral("db0"));
    EXPECT_TRUE(s->catalog()->schemas[0].comment->endsWith(QStringLiteral(" · cluster")));

    touchEveryPrimary(*s);
    runTask(s->refreshRedisCluster(), 30s, "refresh");
    EXPECT_EQ(s->redisCluster(), expected);
    // A reopen takes the fresh primary's summary: the same one, so nothing is said.
    runTask(s->reopenConnections(), 60s, "reopen");
    EXPECT_EQ(s->redisCluster(), expected);
    // Still 1 after the catalog load, the refresh and the reopen: the signal stands for a changed
    // summary and not for each time it is read.
    EXPECT_EQ(summaries.count, 1);

    s->disconnect();
    EXPECT_FALSE(s->redisCluster());
    // One signal for the summary set at connect and one for its removal at disconnect.
    EXPECT_EQ(summaries.count, 2);
    // Nothing to refresh without a meta connection.
    runTask(s->refreshRedisCluster(), 30s, "refresh");
    EXPECT_FALSE(s->redisCluster());
}

TEST_F(RedisClusterSession, NamesEveryNodeOfTheTopologyByTheAddressItDials) {
    auto s = session(profile());
    runTask(s->connect(), 90s, "connect");
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());

    const QMap<QString, QString> ids = runTask(s->clusterNodeIDs(), 30s, "node ids");
    // Three primaries and three replicas make six entries. On a mismatch the message lists the
    // addresses that were found.
    EXPECT_EQ(ids.size(), 6) << QStringList(ids.keys()).join(u' ').toStdString();
    const QString seed = QStringLiteral("%1:%2").arg(host).arg(port);
    ASSERT_TRUE(ids.contains(seed));
    // The seed's own answer names the same id the topology holds for its address.
    const auto myID =
        runTask(s->metaQuery(QStringLiteral("CLUSTER MYID"), std::nullopt), 30s, "myid");
    EXPECT_EQ(firstCell(myID), ids.value(seed));
    for (auto it = ids.constBegin(); it != ids.constEnd(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        // Each key has to start with the host from the profile, because the map is looked up by
        // dialed address.
        EXPECT_TRUE(it.key().startsWith(host + u':'));
        // A Redis node id is 40 hexadecimal characters long.
        EXPECT_EQ(it.value().size(), 40);
    }

    s->disconnect();
    // After the disconnect the answer is an empty map and not an error, so callers need no state
    // check of their own.
    EXPECT_TRUE(runTask(s->clusterNodeIDs(), 30s, "node ids").isEmpty());
}

TEST_F(RedisClusterSession, AStandaloneServerHasNoSummary) {
    const auto standaloneHost = env("VELTO_TEST_REDIS_HOST");
    const auto standalonePort = env("VELTO_TEST_REDIS_PORT");
    const auto standalonePassword = env("VELTO_TEST_REDIS_PASSWORD");
    if (!standaloneHost || !standalonePort || !standalonePassword) {
        if (inCI()) {
            FAIL() << "VELTO_TEST_REDIS_* is not set: the test server did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_REDIS_* is not set";
    }
    // Only host and port are replaced; the rest stays as for the cluster. SetUp() still asks for
    // the cluster's variables, so this test is skipped along with the others when they are
    // missing.
    ConnectionProfile p = profile();
    p.host = *standaloneHost;
    p.port = standalonePort->toInt();
    auto s = DatabaseSession::create(p, p.pgConfig(*standalonePassword, std::nullopt));
    SignalCount summaries(s.get(), &DatabaseSession::redisClusterChanged);
    runTask(s->connect(), 60s, "connect");
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    EXPECT_FALSE(s->redisCluster());
    runTask(s->refreshRedisCluster(), 30s, "refresh");
    EXPECT_FALSE(s->redisCluster());
    // The summary was empty before and stays empty through connect and refresh, so there is no
    // change to signal.
    EXPECT_EQ(summaries.count, 0);
    EXPECT_TRUE(runTask(s->clusterNodeIDs(), 30s, "node ids").isEmpty());
    ASSERT_TRUE(s->catalog());
    // A standalone server can have several databases, so only the first is looked at and the
    // number is left open.
    ASSERT_FALSE(s->catalog()->schemas.isEmpty());
    EXPECT_EQ(s->catalog()->schemas[0].name, QStringLiteral("db0"));
    EXPECT_FALSE(s->catalog()->schemas[0].comment->contains(QStringLiteral("cluster")));
    s->disconnect();
}

// Mended: the export of a key tab needs the background connection, which Redis lacked.
// On a cluster it follows the cluster like the session's other connections: keys of
// every primary come out.
TEST_F(RedisClusterSession, ExportsKeysOfEveryNodeOnTheBackgroundConnection) {
    auto s = session(profile());
    runTask(s->connect(), 60s, "connect");
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    auto redis = std::dynamic_pointer_cast<RedisSessionConnection>(s->primary())->redis();
    const auto state = await(redis->clusterState(), "state");
    ASSERT_TRUE(state);
    // The random part keeps the pattern below from matching keys of another run, which would
    // change the row count.
    const QString prefix =
        QStringLiteral("velto-export-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    QStringList keys;
    QStringList owners;
    // These keys have no braces, so the whole key is hashed. As before, the search ends when each
    // of the three primaries owns one.
    for (int n = 0; owners.size() < 3 && n < 10000; ++n) {
        const QString key = QStringLiteral("%1:%2").arg(prefix).arg(n);
        const auto owner = state->ownerAddress(RedisHashSlot::slot(key));
        if (!owner || owners.contains(*owner)) {
            continue;
        }
        owners << *owner;
        keys << key;
        // The owner was appended just before, so the values count from 1: the first key holds
        // on-1, the third on-3. Each row can then be traced to its key.
        await(s->primary()->query(QStringLiteral("SET %1 on-%2").arg(key).arg(owners.size())),
              "set");
    }
    ASSERT_EQ(keys.size(), 3);
    RedisBrowse browse;
    browse.pattern = prefix + QStringLiteral(":*");
    browse.columns = {QStringLiteral("key"), QStringLiteral("value")};
    browse.descending = false;
    // The largest 32-bit signed value, so that the limit never cuts the export short.
    browse.limit = 2147483647;
    const auto [end, bytes] = exportCSV(s, browse.commandText());
    EXPECT_EQ(end, TransferJob::State::finished(3)) << end.message.toStdString();
    QStringList lines = QString::fromUtf8(bytes).split(u'\n', Qt::SkipEmptyParts);
    // One header line and three rows. This is an ASSERT because takeFirst() needs a line to take.
    ASSERT_EQ(lines.size(), 4) << bytes.toStdString();
    EXPECT_EQ(lines.takeFirst(), QStringLiteral("key,value"));
    QStringList wanted;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        wanted << keys[i] + QStringLiteral(",on-") + QString::number(i + 1);
    }
    // Only the expected lines are sorted, so the export itself must bring the keys of all three
    // nodes out in ascending order. Sorting whole lines gives the same order as sorting keys,
    // because a comma sorts before any digit: "p:1," comes before "p:12,".
    wanted.sort();
    EXPECT_EQ(lines, wanted);
    EXPECT_TRUE(s->background());
    // The export has to open a connection of its own and not borrow the user's primary.
    EXPECT_NE(s->background(), s->primary());
    for (const QString& key : keys) {
        await(s->primary()->query(QStringLiteral("DEL %1").arg(key)), "del");
    }
    s->disconnect();
}

// ---- Through the local sshd ----

class RedisClusterSessionThroughSSH : public RedisClusterSession {
protected:
    void SetUp() override {
        RedisClusterSession::SetUp();
        // A skip or a failure in the base SetUp() returns only from that method, so it has to be
        // checked here before going on.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        sshHost = qEnvironmentVariable("VELTO_TEST_SSH_HOST");
        sshPort = qEnvironmentVariable("VELTO_TEST_SSH_PORT");
        const QString hostKey = qEnvironmentVariable("VELTO_TEST_SSH_HOST_KEY");
        sshUser = qEnvironmentVariable("VELTO_TEST_SSH_PASSWORD_USER");
        sshPassword = qEnvironmentVariable("VELTO_TEST_SSH_PASSWORD");
        if (sshHost.isEmpty() || sshPort.isEmpty() || hostKey.isEmpty() || sshUser.isEmpty()) {
            if (inCI()) {
                FAIL() << "VELTO_TEST_SSH_* is not set: the sshd did not start";
            }
            GTEST_SKIP() << "VELTO_TEST_SSH_* is not set";
        }
        // Built only once the variables are known to be set. It is an optional because it can't be
        // constructed without them.
        home.emplace(sshHost, sshPort, hostKey);
        ASSERT_TRUE(home->isValid());
        // The path comes from the build. ssh gets its password through this helper, so it must be
        // set before a session starts a tunnel.
        AskPassServer::setHelperPath(QStringLiteral(VELTO_ASKPASS_HELPER));
    }
    // The sessions are locals of the test bodies and have been released by now, so the home is
    // taken away after its users.
    void TearDown() override { home.reset(); }

    // Every password question of ssh (the tunnel's and the shared connection's) is
    // answered as the sheet would, after it is published.
    void answerPasswords(DatabaseSession* s, std::shared_ptr<int> asked) {
        const QString answer = sshPassword;
        QObject::connect(s, &DatabaseSession::sshQuestionChanged, s, [s, asked, answer] {
            // The signal also comes when a question is cleared, and then there is nothing to count
            // or answer.
            if (!s->sshQuestion()) {
                return;
            }
            ++*asked;
            // Queued, so the answer arrives after the code that published the question has
            // returned. With s as the context object, Qt drops the call if the session is
            // destroyed first.
            QMetaObject::invokeMethod(
                s, [s, answer] { s->answerPrompt(answer, false); }, Qt::QueuedConnection);
        });
    }

    QString sshHost, sshPort, sshUser, sshPassword;
    std::optional<SSHTestHome> home;
};

TEST_F(RedisClusterSessionThroughSSH, OtherNodesGoThroughTheSessionsForwards) {
    ConnectionProfile p = profile();
    p.ssh = SSHTunnelConfig{sshHost, sshPort.toInt(), sshUser, std::nullopt, false};
    auto s = session(p);
    auto asked = std::make_shared<int>(0);
    answerPasswords(s.get(), asked);
    SignalCount forwardsWrites(s.get(), &DatabaseSession::redisForwardsChanged);
    runTask(s->connect(), 120s, "connect through sshd");
    ASSERT_EQ(s->state(), DatabaseSession::State::connected())
        << (s->state().error ? s->state().error->message.toStdString() : std::string());

    ASSERT_TRUE(s->tunnel());
    ASSERT_TRUE(s->redisSettings());
    // address is what gets dialed, here the local end of the tunnel, while host keeps the name
    // from the profile. That is why the summary below can still name the seed by its own address.
    EXPECT_EQ(s->redisSettings()->address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(s->redisSettings()->port, s->tunnel()->localPort());
    EXPECT_EQ(s->redisSettings()->host, host);
    ASSERT_TRUE(s->redisSettings()->forwarder);
    const std::shared_ptr<RedisNodeForwards> forwards = s->redisForwards();
    ASSERT_TRUE(forwards);
    EXPECT_EQ(forwardsWrites.count, 1);

    // The seed was reached through the tunnel; the summary names it by its own address.
    EXPECT_EQ(s->redisCluster(),
              (RedisClusterSummary{3, 3, QStringLiteral("%1:%2").arg(host).arg(port)}));
    ASSERT_TRUE(s->catalog());
    ASSERT_EQ(s->catalog()->schemas.size(), 1);
    EXPECT_TRUE(s->catalog()->schemas[0].comment->endsWith(QStringLiteral(" · cluster")));

    touchEveryPrimary(*s);
    // One shared SSH connection; one forward for each primary besides the seed, shared
    // by the primary and meta connections. Replicas were never needed.
    EXPECT_TRUE(forwards->hasShared());
    EXPECT_EQ(forwards->forwardCount(), 2);

    // The background connection (an export's) takes the same tunnel and forwards.
    RedisBrowse browse;
    // No key can match the random prefix, so the export opens the background connection and ends
    // with the header line alone.
    browse.pattern =
        QStringLiteral("velto-nothing-%1:*").arg(QUuid::createUuid().toString(QUuid::Id128));
    browse.columns = {QStringLiteral("key")};
    browse.limit = 100;
    const auto [end, bytes] = exportCSV(s, browse.commandText());
    EXPECT_EQ(end, TransferJob::State::finished(0)) << end.message.toStdString();
    EXPECT_EQ(bytes, QByteArray("key\n"));
    auto background = std::dynamic_pointer_cast<RedisSessionConnection>(s->background());
    ASSERT_TRUE(background);
    EXPECT_EQ(background->redis()->config().address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(background->redis()->config().port, s->tunnel()->localPort());
    // Still 2: the background connection uses the existing forwards and adds none.
    EXPECT_EQ(forwards->forwardCount(), 2);

    // A reopen while the tunnel still runs keeps the forwards.
    runTask(s->reopenConnections(), 120s, "reopen");
    // The same object and not an equal one, since connections that reach other nodes depend on it.
    EXPECT_EQ(s->redisForwards(), forwards);
    EXPECT_TRUE(forwards->hasShared());

    // A new tunnel brings new forwards; the old ones are closed in the background.
    s->tunnel()->stop();
    // With the tunnel stopped, the reopen has to start another one, and the forwards are replaced
    // along with it.
    runTask(s->reopenConnections(), 120s, "reopen through a new tunnel");
    const std::shared_ptr<RedisNodeForwards> renewed = s->redisForwards();
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed, forwards);
    // The close runs in the background, so it is waited for. The test's own pointer keeps the old
    // object readable after the session has let it go.
    EXPECT_TRUE(spinUntil([&] { return !forwards->hasShared(); }, 30s));
    EXPECT_EQ(forwards->forwardCount(), 0);
    touchEveryPrimary(*s);
    // Checked after the keys were sent, because a forward is certain to exist only once its node
    // has been dialed. Again it is three primaries less the seed.
    EXPECT_EQ(renewed->forwardCount(), 2);
    EXPECT_EQ(s->redisCluster(),
              (RedisClusterSummary{3, 3, QStringLiteral("%1:%2").arg(host).arg(port)}));

    s->disconnect();
    EXPECT_FALSE(s->redisForwards());
    EXPECT_FALSE(s->redisCluster());
    // Closed after the connections: the shared connection goes, and its forwards.
    EXPECT_TRUE(spinUntil([&] { return !renewed->hasShared(); }, 30s));
    EXPECT_EQ(renewed->forwardCount(), 0);
}

// The first session answers by hand and records the text of each prompt. The second is given that
// prompt with the password before it connects, and must then ask nothing.
TEST_F(RedisClusterSessionThroughSSH, ASecretHandedOverAnswersTheSharedSSHConnectionToo) {
    // After a Test in the editor had the SSH password, Save & Connect of a cluster asked for
    // it again: the shared SSH connection's start found the hand-over already gone.
    ConnectionProfile p = profile();
    p.ssh = SSHTunnelConfig{sshHost, sshPort.toInt(), sshUser, std::nullopt, false};
    QStringList prompts;
    {
        auto first = session(p);
        // first is captured by reference, so the session's own connection doesn't hold a strong
        // pointer to it and it can be freed at the end of the block.
        QObject::connect(first.get(), &DatabaseSession::sshQuestionChanged, first.get(), [&] {
            if (first->sshQuestion()) {
                prompts << first->sshQuestion()->prompt;
                QMetaObject::invokeMethod(
                    first.get(), [&] { first->answerPrompt(sshPassword, false); },
                    Qt::QueuedConnection);
            }
        });
        runTask(first->connect(), 120s, "connect through sshd");
        ASSERT_EQ(first->state(), DatabaseSession::State::connected());
        // Reaching the other primaries makes the session use its shared SSH connection as well as
        // the tunnel.
        touchEveryPrimary(*first);
        first->disconnect();
    }
    // prompts.first() below needs an entry, so a first session that was never asked has to end the
    // test here.
    ASSERT_FALSE(prompts.isEmpty());

    auto s = session(p);
    // Handed over before connect(), as the tunnel asks during it. The one pair of prompt and
    // password has to serve both SSH connections.
    s->handOverSSHSecrets(SSHHandOver{*p.ssh, {{prompts.first(), sshPassword}}});
    auto asked = std::make_shared<int>(0);
    // A question that the hand-over failed to cover is still answered and counted, so the test
    // fails on the count below and doesn't hang in connect().
    answerPasswords(s.get(), asked);
    runTask(s->connect(), 120s, "connect through sshd with the hand-over");
    ASSERT_EQ(s->state(), DatabaseSession::State::connected())
        << (s->state().error ? s->state().error->message.toStdString() : std::string());
    ASSERT_TRUE(s->redisForwards());
    EXPECT_TRUE(s->redisForwards()->hasShared()) << "the connect reached the other nodes";
    EXPECT_EQ(*asked, 0) << "the hand-over answered both SSH connections";
    // The secrets are dropped once the connect is over, so the session doesn't keep the password
    // for later.
    EXPECT_FALSE(s->holdsSSHHandOver());
    s->disconnect();
}

} // namespace
