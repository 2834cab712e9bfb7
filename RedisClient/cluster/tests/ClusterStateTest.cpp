// The cluster state's slot owners, addresses and stray connections.

#include "RedisClient/cluster/ClusterState.h"
#include "RedisClient/cluster/tests/ClusterFixtures.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using Node = RedisClusterTopology::Node;

TEST(ClusterState, FreshStateAndSlotEdges) {
    ClusterState state;
    EXPECT_EQ(state.ownerAddress(0), std::nullopt);
    EXPECT_TRUE(state.primaries().isEmpty());
    state.reachedAddress = QStringLiteral("127.0.0.1:7000");
    // With no slot owner known, the reached node stands in as the sole primary, listed at slot 0,
    // so callers have somewhere to send commands.
    EXPECT_EQ(state.primaries(), (QList<std::pair<int64_t, QString>>{{0, "127.0.0.1:7000"}}));

    // Slots run from 0 to 16383. A refused assignment must also leave isStale alone, which is
    // checked before the first valid one sets it.
    EXPECT_FALSE(state.assignSlot(-1, QStringLiteral("a:1")));
    EXPECT_FALSE(state.assignSlot(16384, QStringLiteral("a:1")));
    EXPECT_FALSE(state.isStale);
    EXPECT_EQ(state.ownerAddress(16384), std::nullopt);

    EXPECT_TRUE(state.assignSlot(5, QStringLiteral("a:1")));
    EXPECT_TRUE(state.assignSlot(6, QStringLiteral("a:1")));
    // Two slots with the same owner share one entry in addresses.
    EXPECT_EQ(state.addresses, QStringList{QStringLiteral("a:1")});
    EXPECT_EQ(state.ownerAddress(6), QStringLiteral("a:1"));
    EXPECT_TRUE(state.isStale);
}

TEST(ClusterState, AppliedLayout) {
    // Has neither endpoint nor ip, so its host must come from the seed passed to applyTopology.
    // Its two ports tell the plain and TLS runs apart.
    Node noEndpoint = *Node::parseShardsNode(fields({{"id", bulk("a")},
                                                     {"port", num(7000)},
                                                     {"tls-port", num(17000)},
                                                     {"role", bulk("master")}}));
    Node v6 = *Node::parseShardsNode(fields({{"id", bulk("b")},
                                             {"endpoint", bulk("::1")},
                                             {"port", num(7001)},
                                             {"role", bulk("master")}}));
    // Copied before both ports are cleared; it owns no slots and is expected under port 0 in
    // nodes.
    Node noPort = noEndpoint;
    noPort.id = QStringLiteral("c");
    noPort.port.reset();
    noPort.tlsPort.reset();
    Node failed = *Node::parseShardsNode(shardsNode("d", "10.0.0.4", 7003, "master", "failed"));
    Node replica = *Node::parseShardsNode(shardsNode("r", "10.0.0.5", 7004, "replica"));
    RedisClusterTopology layout({RedisClusterTopology::Shard({{0, 99}}, {noEndpoint}),
                                 RedisClusterTopology::Shard({{100, 199}}, {v6}),
                                 RedisClusterTopology::Shard({{200, 299}}, {failed}),
                                 RedisClusterTopology::Shard({{300, 399}}, {replica}),
                                 RedisClusterTopology::Shard({}, {noPort})});
    ClusterState state;
    // An owner from before the layout, to show that applyTopology replaces the slot map rather
    // than adding to it: slot 5000 is in no shard and must end up without an owner.
    state.assignSlot(5000, QStringLiteral("old:1"));
    state.applyTopology(layout, false, QStringLiteral("seed"));
    EXPECT_FALSE(state.isStale);
    EXPECT_EQ(state.ownerAddress(0), QStringLiteral("seed:7000"));
    EXPECT_EQ(state.ownerAddress(100), QStringLiteral("[::1]:7001"));
    EXPECT_EQ(state.ownerAddress(200), QStringLiteral("10.0.0.4:7003")); // failed still owns
    EXPECT_EQ(state.ownerAddress(300), std::nullopt);                    // replicas only
    EXPECT_EQ(state.ownerAddress(5000), std::nullopt);
    // The node list is wider than the slot owners: it also holds the node without a port and the
    // replica.
    EXPECT_TRUE(state.nodes.contains(QStringLiteral("seed:0")));
    EXPECT_TRUE(state.nodes.contains(QStringLiteral("10.0.0.5:7004")));

    // The second argument selects the TLS port, so slot 0 moves from 7000 to 17000. The IPv6 node
    // gave no TLS port and keeps 7001.
    state.applyTopology(layout, true, QStringLiteral("seed"));
    EXPECT_EQ(state.ownerAddress(0), QStringLiteral("seed:17000"));
    EXPECT_EQ(state.ownerAddress(100), QStringLiteral("[::1]:7001"));
}

TEST(ClusterState, PrimariesListEachAddressOnceAtItsLowestSlot) {
    Node a = *Node::parseShardsNode(shardsNode("a", "h", 1, "master"));
    Node a2 = *Node::parseShardsNode(shardsNode("a2", "h", 1, "master"));
    ClusterState state;
    state.applyTopology(RedisClusterTopology({RedisClusterTopology::Shard({{50, 60}}, {a}),
                                              RedisClusterTopology::Shard({{10, 20}}, {a2})}),
                        false, QStringLiteral("seed"));
    // A layout adds one entry per primary even when two share an address, so primaries() has to
    // merge them. It keeps the lower start, 10 rather than 50, although that shard comes second.
    EXPECT_EQ(state.addresses.size(), 2);
    EXPECT_EQ(state.primaries(), (QList<std::pair<int64_t, QString>>{{10, "h:1"}}));
}

TEST(ClusterState, StrayConnections) {
    ClusterState state;
    // Before a layout is known no connection counts as stray; otherwise the first one would be
    // dropped at once.
    EXPECT_FALSE(state.isStrayConnection(QStringLiteral("x:1")));
    Node a = *Node::parseShardsNode(shardsNode("a", "h", 1, "master"));
    state.applyTopology(RedisClusterTopology({RedisClusterTopology::Shard({{0, 16383}}, {a})}),
                        false, QStringLiteral("seed"));
    EXPECT_TRUE(state.isStrayConnection(QStringLiteral("x:1")));
    EXPECT_FALSE(state.isStrayConnection(QStringLiteral("h:1")));
    // A pin on x:1 shields that address, though the layout still doesn't list it.
    state.pin = ClusterState::Pin{QStringLiteral("x:1"), 0, {}, nullptr};
    EXPECT_FALSE(state.isStrayConnection(QStringLiteral("x:1")));
}
