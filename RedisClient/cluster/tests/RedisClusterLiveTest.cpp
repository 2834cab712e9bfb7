// A root connection against the local six-node cluster (three primaries, one replica
// each): the layout read at connect, commands run on their slot's owner, splits and
// merges, the cross-slot refusal, batches node by node, a live slot move (ASK while it
// migrates, MOVED after) and a root whose node goes away. The cluster is driven with
// redis-cli, which stands apart from the client under test.

#include "RedisClient/RedisConnection.h"
#include "RedisClient/RedisSessionConnection.h"
#include "RedisClient/cluster/RedisHashSlot.h"
#include "RedisClient/cluster/RedisRedirect.h"
#include "RedisClient/tests/RedisTestSupport.h"

#include "ClientCore/TextTrimming.h"

#include "testsupport/RedisClusterSettle.h"
#include "testsupport/RunTask.h"
#include "testsupport/Streams.h"
#include "testsupport/TestEnv.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>

#include <thread>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Where the test cluster is and how to reach it. `port` is the seed the connections start from,
// `ports` lists the nodes that redis-cli visits one by one, and `dir` holds one directory per port
// with that node's redis.conf. The Restart guards below keep a reference to this object, so it
// must be declared before them in a test.
struct Cluster {
    QString host;
    int port = 0;
    QList<int> ports;
    QString password;
    QString dir;

    // Zero for `at` means the seed port; any other value names one node, which is how a test
    // starts from a replica or from a chosen primary. Just one address goes in, so the other nodes
    // have to come from the layout the connection reads.
    RedisConfig config(int at = 0) const {
        RedisConfig c;
        c.host = host;
        c.port = at ? at : port;
        c.password = password;
        c.clientName = QStringLiteral("Velto");
        c.connectTimeout = 5000ms;
        return c;
    }

    /// redis-cli against one node; its output lines.
    QStringList cli(int node, const QStringList& arguments) const {
        // Each call starts its own process and blocks the thread until it exits or 20 seconds have
        // passed. Only standard output is read and the exit code is not looked at, so a node that
        // can't be reached gives an empty list; callers take value(0), which is then an empty
        // string.
        QProcess p;
        QStringList all{QStringLiteral("-h"),
                        host,
                        QStringLiteral("-p"),
                        QString::number(node),
                        QStringLiteral("--no-auth-warning"),
                        QStringLiteral("-a"),
                        password};
        // redis-cli takes the first word that isn't an option as the command, so the connection
        // options have to stand before the caller's arguments.
        all << arguments;
        p.start(QStringLiteral("redis-cli"), all);
        p.waitForFinished(20000);
        // Redis ends the lines of INFO-like replies with CR LF and the split is on LF alone, so
        // such lines keep a trailing CR. Callers that compare a whole line of that kind trim it
        // first.
        return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }
    QString myID(int node) const { return cli(node, {"CLUSTER", "MYID"}).value(0).trimmed(); }
};

// The cluster counts as present only when all five variables are set; one missing gives nullopt,
// and VELTO_REQUIRE_CLUSTER turns that into a skip or a failure. The node ports are a
// comma-separated list.
std::optional<Cluster> localCluster() {
    const auto seed = env("VELTO_TEST_REDIS_CLUSTER_HOST");
    const auto port = env("VELTO_TEST_REDIS_CLUSTER_PORT");
    const auto ports = env("VELTO_TEST_REDIS_CLUSTER_NODE_PORTS");
    const auto password = env("VELTO_TEST_REDIS_CLUSTER_PASSWORD");
    const auto dir = env("VELTO_TEST_REDIS_CLUSTER_DIR");
    if (!seed || !port || !ports || !password || !dir) {
        return std::nullopt;
    }
    Cluster c;
    c.host = *seed;
    c.port = port->toInt();
    for (const QString& p : ports->split(u',')) {
        c.ports << p.toInt();
    }
    c.password = *password;
    c.dir = *dir;
    return c;
}

// This has to be a macro: FAIL and GTEST_SKIP return from the function they stand in, which must
// be the test body itself. It declares two variables in the caller's scope, so it can't be wrapped
// in a block or stand as the body of an if. On CI a missing cluster is a failure, so that these
// tests can't drop out of the run silently.
#define VELTO_REQUIRE_CLUSTER(var)                                                                 \
    auto var##_maybe = localCluster();                                                             \
    if (!var##_maybe) {                                                                            \
        if (::velto::test::inCI()) {                                                               \
            FAIL() << "VELTO_TEST_REDIS_CLUSTER_* is not set: the test cluster did not start";     \
        }                                                                                          \
        GTEST_SKIP() << "VELTO_TEST_REDIS_CLUSTER_* is not set; run scripts/test-servers start";   \
    }                                                                                              \
    Cluster var = *var##_maybe

// Eight hex digits of a fresh UUID follow the name, so keys left in the cluster by an earlier run
// don't meet the ones of this run.
QString unique(const char* what) {
    return QString::fromLatin1(what) + QUuid::createUuid().toString(QUuid::Id128).left(8);
}

// Keys with hash tags whose slots belong to three different primaries.
QStringList keysOnThreeOwners(const ClusterState& state, const QString& prefix) {
    // Tries {prefix0}k, {prefix1}k and so on, and keeps a key only if its owner hasn't been seen
    // yet: if the first two both belong to node A, the second is dropped. A slot without a known
    // owner is passed over. The bound of 10000 makes the search return fewer than three keys where
    // it can't succeed, which is why callers assert the size.
    QStringList keys;
    QStringList owners;
    for (int n = 0; keys.size() < 3 && n < 10000; ++n) {
        const QString key = QStringLiteral("{%1%2}k").arg(prefix).arg(n);
        const auto owner = state.ownerAddress(RedisHashSlot::slot(key));
        if (owner && !owners.contains(*owner)) {
            owners << *owner;
            keys << key;
        }
    }
    return keys;
}

// Sends text down the path of typed statements, so the result carries notices, tags and the error
// as well as rows. root->command(), used elsewhere here, gives the bare reply value. The last
// argument is the number of rows per batch.
Collected run(const std::shared_ptr<RedisConnection>& c, const QString& text) {
    return collect(c->queryStream(text, {}, 100));
}

// Lays the rows end to end, row by row. For a one-column result that is simply the list of its
// values.
QStringList cells(const Collected& result) {
    QStringList out;
    for (const QStringList& row : result.rows()) {
        out << row;
    }
    return out;
}

} // namespace

TEST(RedisClusterLive, ReadsTheLayoutAtConnect) {
    VELTO_REQUIRE_CLUSTER(cluster);
    auto root = openRedis(cluster.config());
    ASSERT_TRUE(root->isCluster());
    const auto state = wait(root->clusterState());
    ASSERT_TRUE(state && state->topology);
    EXPECT_EQ(state->topology->primaries().size(), 3);
    EXPECT_EQ(state->topology->replicaCount(), 3);
    EXPECT_TRUE(state->topology->coversAllSlots());
    // The address is written as host:port exactly as configured. Later tests compare owner
    // addresses with it to tell the reached node from the others, so both must have the same form.
    EXPECT_EQ(state->reachedAddress, QStringLiteral("%1:%2").arg(cluster.host).arg(cluster.port));
    EXPECT_EQ(state->primaryAddresses().size(), 3);
    EXPECT_EQ(state->nodes.size(), 6);

    // The client's slots are the cluster's own.
    for (const char* key : {"123456789", "foo", "bar", "{user1000}.following", "a}b{c}", ""}) {
        // Besides plain keys, the list has cases for the hash tag rule: {user1000}.following
        // hashes user1000 alone, and in a}b{c} the closing brace before the first opening one
        // doesn't count, so the tag is c.
        SCOPED_TRACE(key);
        const RedisValue slot = wait(
            root->command({RedisArgument(QByteArray("CLUSTER")),
                           RedisArgument(QByteArray("KEYSLOT")), RedisArgument(QByteArray(key))}));
        EXPECT_EQ(slot.integerValue(), RedisHashSlot::slot(QByteArrayView(key)));
    }

    // The same cluster read through CLUSTER SLOTS gives the same owners.
    const RedisValue slotsReply = wait(
        root->command({RedisArgument(QByteArray("CLUSTER")), RedisArgument(QByteArray("SLOTS"))}));
    const auto fromSlots = RedisClusterTopology::parseSlots(slotsReply);
    ASSERT_TRUE(fromSlots);
    EXPECT_EQ(fromSlots->shards().size(), 3);
    // CLUSTER SLOTS leaves out a replica that is still syncing (after a restart).
    EXPECT_LE(fromSlots->replicaCount(), 3);
    // The two replies list the nodes differently, so the comparison is of who owns which slot, not
    // of the whole layouts.
    EXPECT_EQ(fromSlots->owners(), state->topology->owners());
    // An empty state fed only with the CLUSTER SLOTS layout must arrive at the same primary
    // addresses as the state the connection built for itself.
    ClusterState viaSlots;
    viaSlots.applyTopology(*fromSlots, false, cluster.host);
    EXPECT_EQ(viaSlots.primaryAddresses(), state->primaryAddresses());

    auto session = std::make_shared<RedisSessionConnection>(root);
    const auto summary = wait(RedisSessionConnection::clusterSummary(session));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->summaryText(), QStringLiteral("3 primaries, 3 replicas"));
    EXPECT_EQ(summary->reached, state->reachedAddress);
    waitVoid(root->close());
}

TEST(RedisClusterLive, CommandsRunOnTheirSlotsOwner) {
    VELTO_REQUIRE_CLUSTER(cluster);
    auto root = openRedis(cluster.config());
    const auto state = wait(root->clusterState());
    // The keys are chosen from the layout this connection has just read, not from fixed slots:
    // another test here moves a slot for good, and a failover changes owners.
    const QStringList keys = keysOnThreeOwners(*state, unique("own"));
    ASSERT_EQ(keys.size(), 3);
    for (const QString& key : keys) {
        // The one argument fills both places, so the value is v- followed by the key's own name. A
        // reply that came back for the wrong key would show in the GETs below.
        const Collected set = run(root, QStringLiteral("SET %1 v-%1").arg(key));
        ASSERT_FALSE(set.error) << set.error->message.toStdString();
        EXPECT_TRUE(set.notices().isEmpty()); // the owner was known: no redirect
    }
    for (const QString& key : keys) {
        EXPECT_EQ(cells(run(root, QStringLiteral("GET %1").arg(key))),
                  QStringList{QStringLiteral("v-") + key});
    }
    // Two other primaries reached through node connections.
    EXPECT_EQ(wait(root->clusterState())->connections.size(), 2);

    // MGET and DEL over three owners: split, run on each, merged in the user's order.
    const Collected mget =
        run(root, QStringLiteral("MGET %1 %2 missing-%3 %3").arg(keys[2], keys[0], keys[1]));
    ASSERT_FALSE(mget.error) << mget.error->message.toStdString();
    // Four keys were asked for. The absent one, missing-{tag}k, has the same hash tag as keys[1],
    // so it falls in the same slot and adds no fourth node; its null still takes a cell of its
    // own.
    EXPECT_EQ(cells(mget).size() >= 4, true);
    EXPECT_TRUE(cells(mget).join(u',').contains(QStringLiteral("v-") + keys[2]));
    // The keys are asked for in the order 2, 0, 1, which differs from the order the owners were
    // found in. Replies put together node by node would come out in another order and fail the
    // comparison.
    const RedisValue merged = wait(
        root->command(words({"MGET"}) + QList<RedisArgument>{RedisArgument::fromText(keys[2]),
                                                             RedisArgument::fromText(keys[0]),
                                                             RedisArgument::fromText(keys[1])}));
    EXPECT_EQ(merged, RedisValue::array({RedisValue::bulk(("v-" + keys[2]).toUtf8()),
                                         RedisValue::bulk(("v-" + keys[0]).toUtf8()),
                                         RedisValue::bulk(("v-" + keys[1]).toUtf8())}));
    const RedisValue deleted = wait(root->command(
        words({"DEL"}) + QList<RedisArgument>{RedisArgument::fromText(keys[0]),
                                              RedisArgument::fromText(keys[1]),
                                              RedisArgument::fromText(keys[2]),
                                              RedisArgument::fromText(keys[2] + "-none")}));
    // Four keys were sent and three existed. The fourth shares the tag of keys[2], so its node
    // counts 1 for two keys, and the sum over the nodes is 1 + 1 + 1 = 3.
    EXPECT_EQ(deleted.integerValue(), 3);

    // Keys of two slots in a command that can't be split: refused before sending.
    const Collected refused = run(root, QStringLiteral("RENAME %1 %2").arg(keys[0], keys[1]));
    ASSERT_TRUE(refused.error);
    // A Redis server uses the same error code for this, so the code alone doesn't show who
    // refused. The detail checked next does: it says the command was never sent.
    EXPECT_EQ(refused.error->sqlState, QStringLiteral("CROSSSLOT"));
    EXPECT_TRUE(
        refused.error->detail->startsWith(QStringLiteral("Refused by Velto before sending: ")));
    waitVoid(root->close());
}

TEST(RedisClusterLive, ABatchForThreeOwnersSendsOneExchangePerNode) {
    VELTO_REQUIRE_CLUSTER(cluster);
    auto root = openRedis(cluster.config());
    const QStringList keys = keysOnThreeOwners(*wait(root->clusterState()), unique("batch"));
    ASSERT_EQ(keys.size(), 3);
    // Each list holds six commands in the order k0 k1 k2 k0 k1 k2. The SETs write key0 in the
    // first round and key1 in the second, so each key ends with the suffix 1 only if the commands
    // for one node keep their order within the batch.
    QList<QList<RedisArgument>> sets;
    QList<QList<RedisArgument>> gets;
    for (int round = 0; round < 2; ++round) {
        for (const QString& key : keys) {
            sets.append({RedisArgument::fromText("SET"), RedisArgument::fromText(key),
                         RedisArgument::fromText(key + QString::number(round))});
            gets.append({RedisArgument::fromText("GET"), RedisArgument::fromText(key)});
        }
    }
    // Waited for before the counters are read and the GETs are sent, so the GETs can't run ahead
    // of the values they check.
    wait(root->commands(sets));
    // Each node's GETs arrive in one write: the node sees them back to back, so its
    // command count for GET grows by exactly its share.
    QHash<int, int> before;
    for (int p : cluster.ports) {
        for (const QString& line : cluster.cli(p, {"INFO", "commandstats"})) {
            if (line.startsWith(QStringLiteral("cmdstat_get:"))) {
                // A line looks like cmdstat_get:calls=12,usec=30 and so on. The part between the
                // first and second equals sign is "12,usec", and its part before the comma is 12.
                // A node that has run no GET has no such line and stays out of the hash, where
                // value(p) then gives 0.
                before[p] = line.section(u'=', 1, 1).section(u',', 0, 0).toInt();
            }
        }
    }
    const QList<RedisValue> replies = wait(root->commands(gets));
    ASSERT_EQ(replies.size(), 6);
    // The replies must come in the order of the batch, not of the nodes: reply 4, for example,
    // belongs to keys[1], since 4 % 3 is 1.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(replies[i], RedisValue::bulk((keys[i % 3] + "1").toUtf8()));
    }
    int grew = 0;
    for (int p : cluster.ports) {
        for (const QString& line : cluster.cli(p, {"INFO", "commandstats"})) {
            if (line.startsWith(QStringLiteral("cmdstat_get:"))) {
                const int now = line.section(u'=', 1, 1).section(u',', 0, 0).toInt();
                // Six GETs over three owners make two each. Nodes whose count stands still, the
                // replicas among them, are passed over, and the final check that three grew keeps
                // the loop from passing with nothing compared. The test needs the cluster to
                // itself: a GET from elsewhere would shift the counts.
                if (now != before.value(p)) {
                    EXPECT_EQ(now - before.value(p), 2) << "node " << p;
                    ++grew;
                }
            }
        }
    }
    EXPECT_EQ(grew, 3);
    waitVoid(root->close());
}

TEST(RedisClusterLive, ASlotMovingGivesAskThenMoved) {
    VELTO_REQUIRE_CLUSTER(cluster);
    auto root = openRedis(cluster.config());
    // This is a copy of the layout from before the move. It stays as it is while the connection's
    // own layout changes, so the checks below can compare old and new owner.
    const auto state = *wait(root->clusterState());
    const QString key = QStringLiteral("{%1}moving").arg(unique("mv"));
    const int64_t slot = RedisHashSlot::slot(key);
    const auto from = parseHostPort(*state.ownerAddress(slot));
    QString toAddress;
    // The slot goes to the first primary in the list that doesn't own it already; which one that
    // is makes no difference to the test.
    for (const QString& a : state.primaryAddresses()) {
        if (a != *state.ownerAddress(slot)) {
            toAddress = a;
            break;
        }
    }
    const auto to = parseHostPort(toAddress);
    const QString fromID = cluster.myID(int(from.second));
    const QString toID = cluster.myID(int(to.second));
    // A Redis node id is 40 characters long. An empty or failed redis-cli answer stops the test
    // here, before any node has been told to move the slot.
    ASSERT_EQ(fromID.size(), 40);
    ASSERT_FALSE(run(root, QStringLiteral("SET %1 here").arg(key)).error);

    // Migrating: a key not yet moved is still served by the old owner; a missing key
    // is asked of the new one.
    cluster.cli(int(to.second), {"CLUSTER", "SETSLOT", QString::number(slot), "IMPORTING", fromID});
    cluster.cli(int(from.second), {"CLUSTER", "SETSLOT", QString::number(slot), "MIGRATING", toID});
    // Cuts the tag out of {tag}moving and builds {tag}other from it. With a closing brace at index
    // 11, mid(1, 10) is the ten characters between the braces. The same tag means the same slot,
    // and this key is never written.
    const QString missing = QStringLiteral("{%1}other").arg(key.mid(1, key.indexOf(u'}') - 1));
    ASSERT_EQ(RedisHashSlot::slot(missing), slot);
    // The old owner doesn't have the key and the slot is migrating, so it answers ASK. The client
    // repeats the GET on the target and adds one notice; the null it finds there is a normal
    // result, not an error.
    const Collected asked = run(root, QStringLiteral("GET %1").arg(missing));
    ASSERT_FALSE(asked.error) << asked.error->message.toStdString();
    ASSERT_EQ(asked.notices().size(), 1);
    EXPECT_EQ(asked.notices()[0].message,
              QStringLiteral("Slot %1 is moving to %2, where this key already is; it ran there.")
                  .arg(slot)
                  .arg(toAddress));
    // ASK holds for one command only. The slot still belongs to the old owner until the move is
    // finished, so the layout must not change here.
    EXPECT_EQ(wait(root->clusterState())->ownerAddress(slot), state.ownerAddress(slot));

    // Moved: the key goes over and the slot is given to the new owner everywhere.
    cluster.cli(int(from.second), {"MIGRATE", cluster.host, QString::number(to.second), "", "0",
                                   "5000", "AUTH", cluster.password, "KEYS", key});
    // The key has to be gone from the source before this step: Redis refuses to give a slot to
    // another node while it still holds keys in it. Telling the nodes directly means the test
    // needn't wait until the new owner has spread through the cluster.
    for (int p : cluster.ports) {
        cluster.cli(p, {"CLUSTER", "SETSLOT", QString::number(slot), "NODE", toID});
    }
    // The connection still has the old owner in its layout, so this GET goes there first, is
    // answered with MOVED and is run again on the target. The value "here" shows that the key
    // itself went over.
    const Collected moved = run(root, QStringLiteral("GET %1").arg(key));
    ASSERT_FALSE(moved.error) << moved.error->message.toStdString();
    EXPECT_EQ(cells(moved), QStringList{QStringLiteral("here")});
    ASSERT_EQ(moved.notices().size(), 1);
    EXPECT_EQ(moved.notices()[0].message,
              QStringLiteral("Slot %1 moved to %2, where this ran.").arg(slot).arg(toAddress));
    // MOVED, unlike ASK, must change the layout, which is what lets the next GET run without a
    // notice.
    EXPECT_EQ(wait(root->clusterState())->ownerAddress(slot), toAddress);
    // The next command for the slot goes straight to the new owner.
    EXPECT_TRUE(run(root, QStringLiteral("GET %1").arg(key)).notices().isEmpty());
    // The key is removed but the slot stays with its new owner. Later tests read the owners afresh
    // when they connect, so they don't depend on the slot going back.
    run(root, QStringLiteral("DEL %1").arg(key));
    waitVoid(root->close());
}

TEST(RedisClusterLive, ARootWhoseNodeWentAwayReconnectsToAnother) {
    VELTO_REQUIRE_CLUSTER(cluster);
    // The root reaches a replica, which is stopped and started again afterwards.
    int replicaPort = 0;
    // The first line of a replica's ROLE reply is "slave". The roles are asked for at run time
    // because a failover can swap them. A replica is chosen because stopping it leaves each slot
    // with its primary, so the cluster goes on serving.
    for (int p : cluster.ports) {
        if (cluster.cli(p, {"ROLE"}).value(0) == QStringLiteral("slave")) {
            replicaPort = p;
            break;
        }
    }
    ASSERT_NE(replicaPort, 0);
    auto root = openRedis(cluster.config(replicaPort));
    EXPECT_EQ(wait(root->clusterState())->reachedAddress,
              QStringLiteral("%1:%2").arg(cluster.host).arg(replicaPort));
    cluster.cli(replicaPort, {"SHUTDOWN", "NOSAVE"});
    // Starts the node again when the test body is left, also when an ASSERT returns early, so the
    // following tests find six nodes. It is declared after the cluster it refers to and is
    // therefore destroyed before it.
    struct Restart {
        const Cluster& cluster;
        int port;
        ~Restart() {
            // QProcess::execute waits for the program it started to exit, so this returns once
            // redis-server has put itself in the background, which redis.conf has to ask for.
            QProcess::execute(QStringLiteral("redis-server"),
                              {QStringLiteral("%1/%2/redis.conf").arg(cluster.dir).arg(port)});
            test::waitForSettledRedisCluster();
        }
    } restart{cluster, replicaPort};

    // The run that meets the loss reports it; the connection has moved on meanwhile.
    const Collected lost = run(root, QStringLiteral("PING"));
    // The first PING must fail visibly rather than be repeated in silence: once a connection
    // breaks, the client can't know whether a command already sent was run. The second PING shows
    // that the same root object has found another node.
    ASSERT_TRUE(lost.error);
    const Collected after = run(root, QStringLiteral("PING"));
    ASSERT_FALSE(after.error) << after.error->message.toStdString();
    const auto state = wait(root->clusterState());
    ASSERT_TRUE(state->reachedAddress);
    EXPECT_NE(*state->reachedAddress, QStringLiteral("%1:%2").arg(cluster.host).arg(replicaPort));
    waitVoid(root->close());
}

TEST(RedisClusterLive, AShardWithoutNodesGivesTheClusterDownWaits) {
    VELTO_REQUIRE_CLUSTER(cluster);
    // Earlier tests stop nodes and move slots. This one takes a shard away, so it starts from a
    // cluster whose nodes agree again.
    test::waitForSettledRedisCluster();
    auto root = openRedis(cluster.config());
    const auto state = *wait(root->clusterState());
    // A shard other than the seed's, with a replica: its primary and its replicas are stopped
    // together. Earlier tests' failovers may have moved a replica to another shard.
    const QString seedAddress = QStringLiteral("%1:%2").arg(cluster.host).arg(cluster.port);
    QList<int> stopped;
    // Takes the first shard that has a primary and at least one replica and isn't the seed's. The
    // seed must stay up, as both the connection and the redis-cli polling below talk to it.
    for (const auto& shard : state.topology->shards()) {
        if (!shard.primary() || shard.replicas().isEmpty()) {
            continue;
        }
        const QString primary = ClusterState::nodeAddress(*shard.primary(), false, cluster.host);
        if (primary == seedAddress) {
            continue;
        }
        stopped << int(parseHostPort(primary).second);
        for (const auto& replica : shard.replicas()) {
            stopped << int(*replica.port);
        }
        break;
    }
    // One primary and at least one replica. With a replica left running, it could take over the
    // slots and the cluster would recover instead of going down.
    ASSERT_GE(stopped.size(), 2) << "no shard but the seed's has a replica";
    // Starts all the stopped nodes before waiting once. Waiting after each would be too early, as
    // the cluster can't settle while part of the shard is still down.
    struct Restart {
        const Cluster& cluster;
        QList<int> ports;
        ~Restart() {
            for (int port : ports) {
                QProcess::execute(QStringLiteral("redis-server"),
                                  {QStringLiteral("%1/%2/redis.conf").arg(cluster.dir).arg(port)});
            }
            test::waitForSettledRedisCluster();
        }
    } restart{cluster, stopped};
    for (int port : stopped) {
        cluster.cli(port, {"SHUTDOWN", "NOSAVE"});
    }
    bool down = false;
    // The nodes take a while to agree that the shard is lost. The seed is asked because its own
    // view decides how it will answer the GET. With 150 rounds of 100 ms, plus the time of each
    // redis-cli call, the wait is at least 15 seconds before the test gives up.
    for (int i = 0; i < 150 && !down; ++i) {
        down = cluster.cli(cluster.port, {"CLUSTER", "INFO"}).value(0).trimmed() ==
               QStringLiteral("cluster_state:fail");
        QThread::msleep(100);
    }
    ASSERT_TRUE(down) << "the cluster never noticed the lost shard";

    // A key the seed serves: the seed answers CLUSTERDOWN, waited out six times.
    QString key;
    // The layout read before the shutdown still tells which slots the seed owns. The loop has no
    // bound: it needs the seed to be a primary with slots. With such a key no lost node is
    // involved, and the refusal comes from the state of the cluster as a whole.
    for (int n = 0; key.isEmpty(); ++n) {
        const QString candidate = QStringLiteral("{down%1}k").arg(n);
        if (state.ownerAddress(RedisHashSlot::slot(candidate)) == seedAddress) {
            key = candidate;
        }
    }
    // Started before the stream is read, so it covers all the retries. Six waits adding up to 3
    // seconds are 500 ms each on average, and a client that gave up at once would fail the lower
    // bound below.
    QElapsedTimer clock;
    clock.start();
    const Collected result = collect(root->queryStream(QStringLiteral("GET %1").arg(key), {}, 100));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->sqlState, QStringLiteral("CLUSTERDOWN"));
    EXPECT_TRUE(result.error->message.contains(QStringLiteral(
        "Velto tried again for 3 seconds: some slots have no node serving them yet.")))
        << result.error->message.toStdString();
    EXPECT_GE(clock.elapsed(), 3000);
    waitVoid(root->close());
}

namespace {

// Adds up DBSIZE over the primaries alone, because the replicas hold the same keys and would count
// them again. It goes through redis-cli so that the client's own sum has something independent to
// be checked against. Output that isn't a number adds 0.
int64_t dbsizeByCli(const Cluster& cluster, const ClusterState& state) {
    int64_t total = 0;
    for (const QString& a : state.primaryAddresses()) {
        total += cluster.cli(int(parseHostPort(a).second), {"DBSIZE"}).value(0).toLongLong();
    }
    return total;
}

} // namespace

TEST(RedisClusterLive, FannedOutCommandsAreMergedAndSaySo) {
    VELTO_REQUIRE_CLUSTER(cluster);
    auto root = openRedis(cluster.config());
    const auto state = *wait(root->clusterState());
    const QString prefix = unique("fan");
    const QStringList keys = keysOnThreeOwners(state, prefix);
    ASSERT_EQ(keys.size(), 3);
    for (const QString& key : keys) {
        ASSERT_FALSE(run(root, QStringLiteral("SET %1 1").arg(key)).error);
    }
    const QString reached = *state.reachedAddress;

    const Collected dbsize = run(root, QStringLiteral("DBSIZE"));
    ASSERT_FALSE(dbsize.error) << dbsize.error->message.toStdString();
    ASSERT_EQ(dbsize.notices().size(), 1);
    EXPECT_EQ(dbsize.notices()[0].message, QStringLiteral("Added up from all 3 primaries."));
    // The two counts are taken one after the other, so nothing else may write to the cluster in
    // between.
    EXPECT_EQ(cells(dbsize), QStringList{QString::number(dbsizeByCli(cluster, state))});
    EXPECT_EQ(wait(root->keyCount()), dbsizeByCli(cluster, state));

    const Collected info = run(root, QStringLiteral("CLUSTER INFO"));
    ASSERT_FALSE(info.error) << info.error->message.toStdString();
    ASSERT_FALSE(info.notices().isEmpty());
    EXPECT_EQ(info.notices()[0].message, QStringLiteral("From ") + reached +
                                             QStringLiteral(", the node this connection reached."));
    // A node's own id and a slot number computed from a key need no word on where they came from,
    // so neither gets the notice that CLUSTER INFO has.
    EXPECT_TRUE(run(root, QStringLiteral("CLUSTER MYID")).notices().isEmpty());
    EXPECT_TRUE(run(root, QStringLiteral("CLUSTER KEYSLOT x")).notices().isEmpty());

    // A split over the three owners says where it ran.
    const Collected exists =
        run(root, QStringLiteral("EXISTS %1 %2 %3").arg(keys[0], keys[1], keys[2]));
    ASSERT_FALSE(exists.error) << exists.error->message.toStdString();
    // Each owner answers 1 for its own key, and the merged reply is one number, 3, not three rows.
    EXPECT_EQ(cells(exists), QStringList{QStringLiteral("3")});
    ASSERT_EQ(exists.notices().size(), 1);
    EXPECT_EQ(exists.notices()[0].message,
              QStringLiteral("Its keys are in 3 slots on 3 nodes: Velto ran it on each and put the "
                             "replies together."));

    // A keyless write goes to one primary and says which.
    const Collected load = run(root, QStringLiteral("EVAL \"return 1\" 0"));
    ASSERT_FALSE(load.error) << load.error->message.toStdString();
    ASSERT_FALSE(load.notices().isEmpty());
    // Only the beginning and the end of the notice are checked, which leaves open which primary
    // the client picks.
    EXPECT_TRUE(load.notices()[0].message.startsWith(QStringLiteral("Ran on ")));
    EXPECT_TRUE(load.notices()[0].message.endsWith(
        QStringLiteral(": without keys, it runs on one primary.")));

    const Collected random = run(root, QStringLiteral("RANDOMKEY"));
    ASSERT_FALSE(random.error) << random.error->message.toStdString();
    ASSERT_EQ(cells(random).size(), 1);
    // The keys set above lie on three different primaries, so none of them is empty and a null
    // can't be a proper answer here.
    EXPECT_NE(cells(random)[0], QStringLiteral("<null>"));
    EXPECT_TRUE(random.notices().isEmpty());

    // Every node's CLIENT LIST, the node first in every row.
    const NodeReplies everyNode = wait(root->commandOnEveryNode(words({"CLIENT", "LIST"}), true));
    ASSERT_EQ(everyNode.size(), 6);
    EXPECT_EQ(everyNode.mid(0, 3).size(), 3);
    // The primaries come before the replicas, in the order of primaryAddresses(), so a caller can
    // match a reply to its node by position. With false as the second argument the replicas are
    // left out, which gives the three replies checked further down.
    for (qsizetype n = 0; n < 3; ++n) {
        EXPECT_EQ(everyNode[n].first, state.primaryAddresses()[n]);
    }
    for (const auto& [address, reply] : everyNode) {
        SCOPED_TRACE(address.toStdString());
        EXPECT_FALSE(reply.isError());
    }
    EXPECT_EQ(wait(root->commandOnEveryNode(words({"PING"}), false)).size(), 3);
    // Every node of the layout by the address this connection reaches it at.
    for (const auto& shard : state.topology->shards()) {
        for (const auto& node : shard.nodes) {
            EXPECT_TRUE(state.nodes.contains(root->addressOfNode(node)))
                << root->addressOfNode(node).toStdString();
        }
    }
    waitVoid(root->close());
}

TEST(RedisClusterLive, AScanWalkVisitsEveryPrimaryOnce) {
    VELTO_REQUIRE_CLUSTER(cluster);
    auto root = openRedis(cluster.config());
    const auto state = *wait(root->clusterState());
    const QString prefix = unique("walk");
    // These keys have no hash tag, so the whole name is hashed and the thirty spread over many
    // slots instead of gathering in one.
    for (int n = 0; n < 30; ++n) {
        ASSERT_FALSE(run(root, QStringLiteral("SET %1:%2 1").arg(prefix).arg(n)).error);
    }
    // `seen` holds each key once while `count` adds up whatever the steps return. If both are
    // equal, no key came twice; if the count also equals DBSIZE, none was left out.
    QSet<QByteArray> seen;
    int64_t count = 0;
    QString cursor = QStringLiteral("0");
    QStringList cursors;
    int steps = 0;
    do {
        const RedisConnection::ScanStep step =
            wait(root->scan(cursor, std::nullopt, 1000, std::nullopt));
        for (const RedisArgument& k : step.keys) {
            seen.insert(k.bytes);
        }
        count += step.keys.size();
        cursor = step.cursor;
        cursors << cursor;
        // Stops a walk whose cursor never comes back to 0, instead of letting the test run
        // forever.
        ASSERT_LT(++steps, 100000);
    } while (cursor != u"0");
    EXPECT_EQ(count, dbsizeByCli(cluster, state));
    EXPECT_EQ(qsizetype(seen.size()), count);
    // The cluster's cursor carries the number of a primary and that node's own cursor, separated
    // by a colon. If the second primary's number is N, "N:0" means the walk goes on at the
    // beginning of that node, so finding it shows that the walk crossed from the first primary to
    // the second.
    EXPECT_TRUE(
        cursors.contains(QString::number(state.primaries()[1].first) + QStringLiteral(":0")));

    // A bare 12 could be a cursor of any node, so it is refused. A bare 0 is accepted below,
    // because it means the beginning of the whole walk.
    const Collected bad = run(root, QStringLiteral("SCAN 12"));
    ASSERT_TRUE(bad.error);
    EXPECT_TRUE(bad.error->message.startsWith(QStringLiteral("In a cluster, SCAN’s cursor")));
    const Collected first = run(root, QStringLiteral("SCAN 0 MATCH %1:* COUNT 1000").arg(prefix));
    EXPECT_FALSE(first.error);

    // The key listing: every primary at once, the caller's limit across all of them.
    const auto all = wait(root->scanKeys(prefix + QStringLiteral(":*"), std::nullopt, 1000, false));
    EXPECT_EQ(all.keys.size(), 30);
    EXPECT_FALSE(all.more);
    // Five is the limit for the whole listing; applied to each primary it could return up to
    // fifteen. Twenty-five matching keys remain, so `more` must be set in both modes.
    for (bool sampling : {false, true}) {
        SCOPED_TRACE(sampling);
        const auto some =
            wait(root->scanKeys(prefix + QStringLiteral(":*"), std::nullopt, 5, sampling));
        EXPECT_EQ(some.keys.size(), 5);
        EXPECT_TRUE(some.more);
    }
    // A limit of zero returns no keys but still reports that there is more, so a caller can't take
    // it for an empty keyspace.
    const auto none = wait(root->scanKeys(prefix + QStringLiteral(":*"), std::nullopt, 0, false));
    EXPECT_TRUE(none.keys.isEmpty());
    EXPECT_TRUE(none.more);
    waitVoid(root->close());
}

namespace {

// Reads until `enough` holds for what came so far, then runs `then`, then reads on.
QCoro::Task<Collected> readUntil(QueryStream stream, std::function<bool(const Collected&)> enough,
                                 std::function<void()> then) {
    // The stream and both functions are taken by value because a coroutine outlives the expression
    // that called it, and its frame has to own them while it is suspended.
    Collected out;
    bool done = false;
    try {
        while (auto event = co_await stream.next()) {
            out.events.push_back(std::move(*event));
            // `enough` sees everything collected so far, and `done` makes `then` run at most once.
            // Reading goes on afterwards: the callers use `then` to set off a cancel, and the
            // closing events that follow it belong to the result too.
            if (!done && enough(out)) {
                done = true;
                then();
            }
        }
    } catch (const PGError& e) {
        out.error = e;
    }
    co_return out;
}

} // namespace

TEST(RedisClusterLive, MonitorWatchesEveryPrimaryInOneResult) {
    VELTO_REQUIRE_CLUSTER(cluster);
    auto root = openRedis(cluster.config());
    // MONITOR takes up the root until it is cancelled, so the commands to be watched come from a
    // second connection.
    auto writer = openRedis(cluster.config());
    const auto state = *wait(root->clusterState());
    const QStringList keys = keysOnThreeOwners(state, unique("mon"));
    ASSERT_EQ(keys.size(), 3);
    QueryStream stream = root->queryStream(QStringLiteral("MONITOR"), std::nullopt, 500);
    // Half a second gives MONITOR time to start on each primary; a SET sent earlier would not be
    // seen. The timer fires only once runTask runs the event loop, and until that returns the
    // captured locals stay alive.
    QTimer::singleShot(500, [&] {
        for (const QString& key : keys) {
            writer->command({RedisArgument::fromText(QStringLiteral("SET")),
                             RedisArgument::fromText(key), RedisArgument::fromText("1")});
        }
    });
    // Counts keys, not rows, because other clients' commands and further rows with the same key
    // may show up as well. Index 4 is the command column of the five checked below.
    auto sawAll = [&](const Collected& out) {
        QSet<QString> seen;
        for (const QStringList& row : out.rows()) {
            for (const QString& key : keys) {
                if (row.value(4).contains(key)) {
                    seen.insert(key);
                }
            }
        }
        return seen.size() == 3;
    };
    const Collected out =
        runTask(readUntil(std::move(stream), sawAll, [root] { root->cancel(); }), 20s, "monitor");
    ASSERT_FALSE(out.error) << out.error->message.toStdString();
    // Three nodes feed this result, yet the column heading must come once and first, as for a
    // single stream.
    EXPECT_EQ(out.kinds().count(QStringLiteral("columns")), 1);
    EXPECT_EQ(out.kinds().first(), QStringLiteral("columns"));
    EXPECT_EQ(out.columnNames(), (QStringList{"time", "node", "db", "client", "command"}));
    QSet<QString> nodesOfKeys;
    for (const QStringList& row : out.rows()) {
        EXPECT_TRUE(state.primaryAddresses().contains(row[1])) << row[1].toStdString();
        for (const QString& key : keys) {
            if (row[4].contains(key)) {
                nodesOfKeys.insert(row[1]);
            }
        }
    }
    // Each key was written on a different owner, so three distinct nodes here show that all the
    // primaries were watched, not just the reached one.
    EXPECT_EQ(nodesOfKeys.size(), 3);
    ASSERT_EQ(out.tags().size(), 1);
    // The tag is compared with the rows that really arrived, not with 3, since MONITOR also
    // reports commands the test didn't send.
    EXPECT_EQ(out.tags()[0], QStringLiteral("MONITOR ") + QString::number(out.rows().size()));
    EXPECT_EQ(out.kinds().last(), QStringLiteral("completed"));
    // The root and its node connections serve commands again.
    EXPECT_EQ(cells(run(root, QStringLiteral("GET %1").arg(keys[1]))), QStringList{"1"});
    waitVoid(writer->close());
    waitVoid(root->close());
}

TEST(RedisClusterLive, ShardedSubscriptionsListenOnTheSlotsOwner) {
    VELTO_REQUIRE_CLUSTER(cluster);
    auto root = openRedis(cluster.config());
    auto publisher = openRedis(cluster.config());
    const auto state = *wait(root->clusterState());
    // A channel whose slot another node than the reached one owns.
    QString channel;
    const QString prefix = unique("ch");
    for (int n = 0; channel.isEmpty(); ++n) {
        const QString candidate = QStringLiteral("{%1%2}news").arg(prefix).arg(n);
        if (state.ownerAddress(RedisHashSlot::slot(candidate)) != state.reachedAddress) {
            channel = candidate;
        }
    }
    // The sibling repeats the same hash tag, {tag}news and {tag}news:more, so both channels are in
    // one slot and may stand in one SSUBSCRIBE.
    const QString sibling = channel + QStringLiteral(":more");
    QueryStream stream = root->queryStream(QStringLiteral("SSUBSCRIBE %1 %2").arg(channel, sibling),
                                           std::nullopt, 500);
    bool published = false;
    // Each channel's confirmation is a row of its own, so two rows mean both subscriptions stand.
    // Redis doesn't keep messages for later subscribers, so publishing before that could lose this
    // one.
    auto subscribed = [](const Collected& out) { return out.rows().size() >= 2; };
    const Collected out =
        runTask(readUntil(std::move(stream), subscribed,
                          [&] {
                              publisher
                                  ->command({RedisArgument::fromText(QStringLiteral("SPUBLISH")),
                                             RedisArgument::fromText(channel),
                                             RedisArgument::fromText(QStringLiteral("hello"))})
                                  .then([&published, root](RedisValue reply) {
                                      // SPUBLISH answers with the number of clients that got the
                                      // message; 1 is the root's subscription on the owner.
                                      published = reply.integerValue() == 1;
                                      // The reply reaches the publisher on one connection and the
                                      // message reaches the root on another, so neither is sure to
                                      // come first. The 200 ms let the message arrive before the
                                      // cancel ends the stream.
                                      QTimer::singleShot(200, [root] { root->cancel(); });
                                  });
                          }),
                20s, "ssubscribe");
    ASSERT_FALSE(out.error) << out.error->message.toStdString();
    EXPECT_TRUE(published);
    EXPECT_EQ(out.kinds().count(QStringLiteral("columns")), 1);
    EXPECT_EQ(out.columnNames(), (QStringList{"kind", "channel", "message"}));
    // Two confirmations and one message, in that order, so the message is row 2. The tag counts
    // the same three rows.
    ASSERT_EQ(out.rows().size(), 3);
    EXPECT_EQ(out.rows()[2], (QStringList{"smessage", channel, "hello"}));
    EXPECT_EQ(out.tags(), QStringList{"SSUBSCRIBE 3"});

    // Channels of two slots are refused before anything is sent.
    const Collected cross = run(root, QStringLiteral("SSUBSCRIBE a b"));
    ASSERT_TRUE(cross.error);
    EXPECT_EQ(cross.error->sqlState, QStringLiteral("CROSSSLOT"));
    // Not even a column heading has come, so the refusal happened before any result was begun.
    EXPECT_TRUE(cross.columnNames().isEmpty());
    waitVoid(publisher->close());
    waitVoid(root->close());
}

TEST(RedisClusterLive, NodeStatementsRunOnEveryNodeOrTheNamedOne) {
    VELTO_REQUIRE_CLUSTER(cluster);
    auto root = openRedis(cluster.config());
    const auto state = *wait(root->clusterState());
    auto session = std::make_shared<RedisSessionConnection>(root);

    // The request holds the node, the text and two flags. Without a node, the first flag decides
    // how far the text goes: true reaches all six nodes, false the three primaries. The second
    // flag, used for CLIENT KILL below, lets the statement pass the read-only lock.
    const Collected everyNode =
        collect(session->nodeStatementStream({std::nullopt, "CLIENT LIST", true, false}, 500));
    ASSERT_FALSE(everyNode.error) << everyNode.error->message.toStdString();
    EXPECT_EQ(everyNode.columnNames().value(0), QStringLiteral("node"));
    QSet<QString> nodes;
    for (const QStringList& row : everyNode.rows()) {
        nodes.insert(row[0]);
    }
    EXPECT_EQ(nodes.size(), 6);
    const Collected primaries =
        collect(session->nodeStatementStream({std::nullopt, "PING", false, false}, 500));
    ASSERT_FALSE(primaries.error) << primaries.error->message.toStdString();
    EXPECT_EQ(primaries.rows().size(), 3);

    // A client of a node other than the reached one is ended on that node, past the lock.
    QString other;
    for (const QString& a : state.primaryAddresses()) {
        if (a != state.reachedAddress) {
            other = a;
            break;
        }
    }
    // Connected straight to the other node, because client ids are numbered by each node for
    // itself: the same number on the reached node would mean some other client.
    auto victim = openRedis(cluster.config(int(parseHostPort(other).second)));
    // Locked before the kill, so its success shows that the flag gets past the lock. The SET that
    // follows has the flag off and must be refused on the same connection.
    waitVoid(root->setReadOnly(true));
    const Collected kill = collect(session->nodeStatementStream(
        {other, "CLIENT KILL ID " + QString::number(victim->clientID()), false, true}, 500));
    ASSERT_FALSE(kill.error) << kill.error->message.toStdString();
    EXPECT_EQ(kill.tags(), QStringList{"CLIENT KILL 1"});
    EXPECT_TRUE(collect(victim->queryStream("PING", std::nullopt, 500)).error);
    const Collected write =
        collect(session->nodeStatementStream({other, "SET x 1", false, false}, 500));
    ASSERT_TRUE(write.error);
    EXPECT_TRUE(write.error->message.startsWith(QStringLiteral("This connection is read-only")));
    waitVoid(root->setReadOnly(false));

    const Collected unknown =
        collect(session->nodeStatementStream({"10.9.9.9:7000", "INFO", false, false}, 500));
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(unknown.error->message,
              QStringLiteral("10.9.9.9:7000 isn’t a node of this cluster."));
    // Several lines aimed at one node all run there.
    const Collected lines =
        collect(session->nodeStatementStream({other, "PING\nCLUSTER MYID", false, false}, 500));
    ASSERT_FALSE(lines.error) << lines.error->message.toStdString();
    EXPECT_EQ(lines.tags().size(), 2);
    // PING's reply shows only as a tag, so the first cell is already the answer to CLUSTER MYID.
    // It proves that the second line also ran on the named node.
    EXPECT_EQ(cells(lines).value(0), cluster.myID(int(parseHostPort(other).second)));
    waitVoid(root->close());
}

namespace {

// A hash tag whose slot a node other than the reached one owns.
QString tagAwayFromReached(const ClusterState& state, const QString& prefix) {
    // The tag is returned with its braces, so callers append a suffix and stay in the slot: {tag},
    // {tag}a and {tag}b hash alike. The loop has no bound and relies on some other primary owning
    // slots.
    for (int n = 0;; ++n) {
        const QString tag = QStringLiteral("{%1%2}").arg(prefix).arg(n);
        const auto owner = state.ownerAddress(RedisHashSlot::slot(tag));
        if (owner && owner != state.reachedAddress) {
            return tag;
        }
    }
}

// Gives an empty string when there was no error, so a test that expects a message fails on the
// comparison instead of reading an absent error.
QString errorOf(const Collected& c) {
    return c.error ? c.error->message : QString();
}

} // namespace

TEST(RedisClusterLive, TransactionsRunOnTheirSlotsOwner) {
    VELTO_REQUIRE_CLUSTER(cluster);
    auto root = openRedis(cluster.config());
    const auto state = *wait(root->clusterState());
    const QString tag = tagAwayFromReached(state, unique("tx"));
    const int owner = int(parseHostPort(*state.ownerAddress(RedisHashSlot::slot(tag))).second);

    const Collected watched = run(root, QStringLiteral("WATCH %1a\nMULTI\nSET %1a 1\nINCR %1b\n"
                                                       "EXEC")
                                            .arg(tag));
    ASSERT_FALSE(watched.error) << errorOf(watched).toStdString();
    // redis-cli is started without cluster mode and doesn't follow redirects. On a node that
    // doesn't own the slot it would print the MOVED error instead of 1, so this also checks where
    // the transaction ran.
    EXPECT_EQ(cluster.cli(owner, {"GET", tag + "a"}).value(0), QStringLiteral("1"));
    EXPECT_EQ(cluster.cli(owner, {"GET", tag + "b"}).value(0), QStringLiteral("1"));
    // EXEC's tag counts the replies of the queued commands, here SET and INCR. WATCH and MULTI
    // don't count.
    EXPECT_EQ(watched.tags().last(), QStringLiteral("EXEC 2"));

    // Keyless commands are held back, then sent with MULTI to the owner of the first key.
    const Collected heldBack = run(root, QStringLiteral("MULTI\nPING\nSET %1c 2\nEXEC").arg(tag));
    ASSERT_FALSE(heldBack.error) << errorOf(heldBack).toStdString();
    EXPECT_EQ(cluster.cli(owner, {"GET", tag + "c"}).value(0), QStringLiteral("2"));
    // Only keyless commands: one primary runs them all.
    const Collected keyless = run(root, QStringLiteral("MULTI\nPING\nECHO x\nEXEC"));
    ASSERT_FALSE(keyless.error) << errorOf(keyless).toStdString();
    EXPECT_TRUE(cells(keyless).contains(QStringLiteral("x")));
    // MULTI then EXEC with nothing queued.
    EXPECT_FALSE(run(root, QStringLiteral("MULTI\nEXEC")).error);

    EXPECT_EQ(errorOf(run(root, QStringLiteral("EXEC"))), QStringLiteral("EXEC without MULTI"));
    EXPECT_EQ(errorOf(run(root, QStringLiteral("DISCARD"))),
              QStringLiteral("DISCARD without MULTI"));
    waitVoid(root->close());
}

TEST(RedisClusterLive, TransactionsTheClusterWouldRefuseAreRefusedBeforeSending) {
    VELTO_REQUIRE_CLUSTER(cluster);
    auto root = openRedis(cluster.config());
    const QString prefix = unique("refuse");
    // One case of the table: `refused` is run inside an open MULTI, and its error must have the
    // given code and begin with the given words. The rest of the message isn't compared.
    struct Row {
        const char* name;
        QString refused;
        std::optional<QString> sqlState;
        QString startsWith;
    };
    const Row rows[] = {
        {"keys in two slots", QStringLiteral("MGET {%1a}x {%1b}y").arg(prefix),
         QStringLiteral("CROSSSLOT"), QStringLiteral("These keys are in different hash slots")},
        {"a key outside the pinned slot", QStringLiteral("SET {%1a}x 1\nSET {%1b}y 2").arg(prefix),
         QStringLiteral("CROSSSLOT"), QStringLiteral("{%1b}y is in slot").arg(prefix)},
        {"a command for several nodes", QStringLiteral("KEYS *"), QStringLiteral("ERR"),
         QStringLiteral("In a cluster, KEYS runs on several nodes, and a transaction runs on "
                        "one")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // MULTI, the refused text and EXEC go out in three separate runs, so the open transaction
        // has to be remembered by the connection and not by a single statement text. In the second
        // case the first SET fixes the slot and the second SET breaks with it.
        ASSERT_FALSE(run(root, QStringLiteral("MULTI")).error);
        const Collected refused = run(root, row.refused);
        ASSERT_TRUE(refused.error);
        EXPECT_EQ(refused.error->sqlState, row.sqlState);
        EXPECT_TRUE(refused.error->message.startsWith(row.startsWith))
            << refused.error->message.toStdString();
        // One refused command spoils the whole transaction, as it does on a Redis server: EXEC
        // must not run the rest of the queue.
        const Collected exec = run(root, QStringLiteral("EXEC"));
        ASSERT_TRUE(exec.error);
        EXPECT_EQ(exec.error->sqlState, QStringLiteral("EXECABORT"));
        // The transaction has ended: a new one can start.
        EXPECT_EQ(errorOf(run(root, QStringLiteral("EXEC"))), QStringLiteral("EXEC without MULTI"));
    }
    // A PING inside MULTI is never refused for running on several nodes.
    EXPECT_FALSE(run(root, QStringLiteral("MULTI\nPING\nDISCARD")).error);
    waitVoid(root->close());
}

// EXEC's read-only refusal used to leave the transaction open behind the error.
TEST(RedisClusterLive, AReadOnlyRefusalOfExecEndsTheTransaction) {
    VELTO_REQUIRE_CLUSTER(cluster);
    auto root = openRedis(cluster.config());
    const auto state = *wait(root->clusterState());
    const QString tag = tagAwayFromReached(state, unique("ro"));
    ASSERT_FALSE(run(root, QStringLiteral("MULTI\nSET %1a 1").arg(tag)).error);
    // Locked only after the SET has been queued. Had the lock been on earlier, the SET itself
    // would have been the command to meet it, not EXEC.
    waitVoid(root->setReadOnly(true));
    const Collected exec = run(root, QStringLiteral("EXEC"));
    ASSERT_TRUE(exec.error);
    EXPECT_EQ(exec.error->message,
              QStringLiteral("This connection is read-only: the transaction changes data, so it "
                             "was discarded. Unlock it in the toolbar first."));
    EXPECT_EQ(errorOf(run(root, QStringLiteral("EXEC"))), QStringLiteral("EXEC without MULTI"));
    waitVoid(root->setReadOnly(false));
    const int owner = int(parseHostPort(*state.ownerAddress(RedisHashSlot::slot(tag))).second);
    // Asked of the owner directly: the queued SET left no key behind, so the transaction was
    // really dropped and not merely reported as failed.
    EXPECT_EQ(cluster.cli(owner, {"EXISTS", tag + "a"}).value(0), QStringLiteral("0"));
    waitVoid(root->close());
}

// The pinned node's connection is cut (CLIENT KILL on that node, which the whole cluster
// survives, stands in for the node going away).
TEST(RedisClusterLive, ALostPinnedNodeEndsTheTransactionWithIt) {
    VELTO_REQUIRE_CLUSTER(cluster);
    auto root = openRedis(cluster.config());
    const auto state = *wait(root->clusterState());
    const QString tag = tagAwayFromReached(state, unique("lost"));
    const QString address = *state.ownerAddress(RedisHashSlot::slot(tag));
    const int owner = int(parseHostPort(address).second);
    ASSERT_FALSE(run(root, QStringLiteral("MULTI\nSET %1a 1").arg(tag)).error);
    // Closes the normal client connections of that node except redis-cli's own, which SKIPME
    // spares. Links to replicas are of another type and stay. The call returns after redis-cli has
    // exited, so the root's connection is already cut when the next command is sent.
    cluster.cli(owner, {"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"});
    const Collected next = run(root, QStringLiteral("SET %1b 2").arg(tag));
    ASSERT_TRUE(next.error);
    EXPECT_EQ(next.error->sqlState, QStringLiteral("EXECABORT"));
    EXPECT_EQ(next.error->message,
              QStringLiteral("The connection to the cluster’s node at ") + address +
                  QStringLiteral(" broke, and the transaction (and what it WATCHed) with it: "
                                 "nothing queued will run. Run DISCARD, then the transaction "
                                 "again."));
    // The broken transaction stays open after the first error, so the lines still to come can't
    // run as single commands outside it. EXEC reports the abort and ends it.
    const Collected exec = run(root, QStringLiteral("EXEC"));
    ASSERT_TRUE(exec.error);
    EXPECT_EQ(exec.error->sqlState, QStringLiteral("EXECABORT"));
    EXPECT_EQ(cluster.cli(owner, {"EXISTS", tag + "a"}).value(0), QStringLiteral("0"));

    // The same for a WATCH alone.
    ASSERT_FALSE(run(root, QStringLiteral("WATCH %1a").arg(tag)).error);
    cluster.cli(owner, {"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"});
    const Collected unwatch = run(root, QStringLiteral("UNWATCH"));
    ASSERT_TRUE(unwatch.error);
    EXPECT_EQ(unwatch.error->message,
              QStringLiteral("The connection to the cluster’s node at ") + address +
                  QStringLiteral(" broke, and the WATCH on its keys with it: WATCH them again."));
    // With a WATCH alone no queued command was lost, so the error has no EXECABORT code.
    EXPECT_FALSE(unwatch.error->sqlState);
    // Afterwards the node is reached again through a new connection.
    EXPECT_FALSE(run(root, QStringLiteral("SET %1a 3").arg(tag)).error);
    waitVoid(root->close());
}

TEST(RedisClusterLive, AScriptsThreeMillionNumbersArriveAsRowsOrACutCell) {
    // A command run on its slot's owner or on a primary was read whole and shaped without
    // the cut: three million numbers waited in memory, and a list inside made a 24 MB cell.
    VELTO_REQUIRE_CLUSTER(cluster);
    auto root = openRedis(cluster.config());
    const auto state = wait(root->clusterState());
    ASSERT_TRUE(state && state->reachedAddress);
    // A key another primary owns, so the script runs on a node connection.
    QString elsewhere;
    QString elsewhereOwner;
    // The name has no braces, so all of it is hashed. The key needn't exist: the script never
    // reads it, and it is passed only to decide which node runs the script.
    for (int n = 0; elsewhere.isEmpty() && n < 10000; ++n) {
        const QString key = QStringLiteral("big%1").arg(n);
        const auto owner = state->ownerAddress(RedisHashSlot::slot(key));
        if (owner && *owner != *state->reachedAddress) {
            elsewhere = key;
            elsewhereOwner = *owner;
        }
    }
    ASSERT_FALSE(elsewhere.isEmpty());
    // The most reply bytes the node still holds for one of its (normal) clients: a reply
    // read as its rows are taken waits there while the reader is held.
    auto heldByServer = [&cluster](const QString& address) {
        // Takes the largest omem, the output buffer memory CLIENT LIST reports for each client.
        // The word boundary keeps the pattern from matching the end of a longer field name.
        // Replicas are left out by TYPE normal, as their buffers have nothing to do with this
        // reader.
        int64_t most = 0;
        const int port = int(parseHostPort(address).second);
        static const QRegularExpression omem(QStringLiteral(R"(\bomem=(\d+))"));
        for (const QString& line : cluster.cli(port, {"CLIENT", "LIST", "TYPE", "normal"})) {
            const auto match = omem.match(line);
            if (match.hasMatch()) {
                most = std::max<int64_t>(most, match.captured(1).toLongLong());
            }
        }
        return most;
    };
    // `keys` is the end of the EVAL line, the key count followed by the keys, and `node` is where
    // that script is expected to run and where the waiting bytes are looked up.
    struct Route {
        const char* name;
        QString keys;
        QString node;
    };
    const Route routes[] = {
        {"without keys, on the node it reached", QStringLiteral("0"), *state->reachedAddress},
        {"on the owner of its key", QStringLiteral("1 ") + elsewhere, elsewhereOwner},
    };
    struct Row {
        const char* name;
        const char* returned;
        int64_t rows;
        QStringList last;
    };
    // The same three million numbers in two shapes: as the reply itself each number becomes a row,
    // and as a list inside a list they are a single row with one huge cell. An empty `last` marks
    // the second shape in the checks below.
    const Row rows[] = {
        {"the list", "t", 3'000'000, {"3000000"}},
        {"the list inside a list", "{t}", 1, {}},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const QString text =
                QStringLiteral(R"(EVAL "local t={} for i=1,3000000 do t[i]=i end return %1" %2)")
                    .arg(QLatin1String(row.returned), route.keys);
            int64_t held = 0;
            auto atFirstRows = [&] {
                // Held after a few batches, the reader leaves the rest with the server.
                std::this_thread::sleep_for(300ms);
                // Measured while the reader is still blocked here, since afterwards it would go on
                // emptying the server's buffer. The 300 ms give the server time to fill it.
                held = heldByServer(route.node);
            };
            Tally out = runTask(
                tallyStream(root->queryStream(text, std::nullopt, 1000), nullptr, atFirstRows),
                120s, "stream");
            ASSERT_FALSE(out.error) << out.error->message.toStdString();
            EXPECT_EQ(out.columns, QStringList{"value"});
            EXPECT_EQ(out.rows, row.rows);
            // Full batches of 1000 for the list and a batch of one for the nested case: the rows
            // are handed on in pieces, never as one block of three million.
            EXPECT_EQ(out.largestBatch, std::min<int64_t>(row.rows, 1000));
            EXPECT_LE(out.longestCell, cellTextBytes + 3); // the cut's "…" is three bytes
            if (!row.last.isEmpty()) {
                EXPECT_EQ(out.lastRow, row.last);
                // An integer reply of seven digits takes ten bytes with its colon and line end,
                // and 1 to 3000000 together come to about 28.9 million bytes. More than 1 MiB
                // still waiting at the server shows that the client hadn't read the whole reply
                // into its own memory.
                EXPECT_GT(held, 1 << 20); // of some 28 MB
            } else {
                EXPECT_TRUE(out.firstRow.value(0).startsWith("[1,2,3,"));
                EXPECT_TRUE(out.firstRow.value(0).endsWith(QStringLiteral("…")));
            }
        }
    }
    // The connections are still in step: the next command gets its own reply.
    EXPECT_EQ(cells(run(root, QStringLiteral("EVAL \"return 'next'\" 1 ") + elsewhere)),
              QStringList{"next"});
    // The keyed script above tested the node connection; without keys this one goes to the reached
    // node, so both connections used by the routes are checked for leftover bytes.
    EXPECT_EQ(cells(run(root, "EVAL \"return 'next'\" 0")), QStringList{"next"});
    waitVoid(root->close());
}
