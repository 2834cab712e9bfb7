// Layouts read from CLUSTER SHARDS and CLUSTER SLOTS replies built after the replies of
// redis-server 7 (RESP2 flat field lists and RESP3 maps), with the variants that
// servers send less often: missing ports, "?" addresses, failed primaries, odd slots.

#include "RedisClient/cluster/RedisClusterTopology.h"

#include "ClientCore/PGError.h"
#include "RedisClient/cluster/ClusterState.h"
#include "RedisClient/cluster/RedisHashSlot.h"
#include "RedisClient/cluster/tests/ClusterFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace velto;
using namespace velto::test;
using Node = RedisClusterTopology::Node;
using Range = RedisClusterTopology::Range;

namespace {

// Lists the shard with the highest slots first, so a parser that kept the reply's order would fail
// the ordering test. One replica is called "slave" where the other two say "replica", and both
// words must give the same role. The result is dereferenced unchecked, so the reply has to stay
// one that parseShards accepts.
RedisClusterTopology threeShards() {
    auto reply =
        arr({shard({num(10923), num(16383)}, {shardsNode("c", "10.0.0.3", 7002, "master"),
                                              shardsNode("f", "10.0.0.6", 7005, "replica")}),
             shard({num(0), num(5460)}, {shardsNode("a", "10.0.0.1", 7000, "master"),
                                         shardsNode("d", "10.0.0.4", 7003, "replica")}),
             shard({num(5461), num(10922)}, {shardsNode("b", "10.0.0.2", 7001, "master"),
                                             shardsNode("e", "10.0.0.5", 7004, "slave")})});
    return *RedisClusterTopology::parseShards(reply);
}

} // namespace

// ownerIndex answers with a position in shards() after sorting, not with the place in the reply:
// slot 5461 belongs to the shard sent last, which sits at index 1.
TEST(RedisClusterTopology, ShardsAreOrderedByFirstSlotAndOwnTheirSlots) {
    const auto t = threeShards();
    ASSERT_EQ(t.shards().size(), 3);
    EXPECT_EQ(t.shards()[0].slotRanges, (QList<Range>{{0, 5460}}));
    EXPECT_EQ(t.shards()[1].slotRanges, (QList<Range>{{5461, 10922}}));
    EXPECT_EQ(t.shards()[2].slotRanges, (QList<Range>{{10923, 16383}}));
    EXPECT_EQ(t.ownerIndex(0), 0);
    EXPECT_EQ(t.ownerIndex(5461), 1);
    EXPECT_EQ(t.ownerIndex(16383), 2);
    // Slots run from 0 to 16383, so 16384 is the first number past the end. Numbers outside on
    // either side give an empty result, not an index.
    EXPECT_EQ(t.ownerIndex(16384), std::nullopt);
    EXPECT_EQ(t.ownerIndex(-1), std::nullopt);
    EXPECT_TRUE(t.coversAllSlots());
    EXPECT_EQ(t.primaries().size(), 3);
    EXPECT_EQ(t.primaries()[0].id, QStringLiteral("a"));
    EXPECT_EQ(t.replicaCount(), 3);
    EXPECT_EQ(t.nodeWithID(QStringLiteral("e"))->port, 7004);
    EXPECT_EQ(t.nodeWithID(QStringLiteral("e"))->role, Node::Role::replica);
    EXPECT_EQ(t.nodeWithID(QStringLiteral("a"))->replicationOffset, 100);
    EXPECT_FALSE(t.nodeWithID(QStringLiteral("z")));
    // Both ends of a range count: 0 to 5460 is 5460 - 0 + 1 = 5461 slots.
    EXPECT_EQ(t.shards()[0].slotCount(), 5461);
}

TEST(RedisClusterTopology, SlotLists) {
    struct Row {
        const char* name;
        RedisValue slotRanges;
        QList<Range> ranges;
    };
    // Numbers are taken two at a time as first and last slot, after non-numbers are removed. For
    // "x", 1, 2 that order matters: filtering first leaves the pair 1-2, while pairing first would
    // join "x" with 1 and leave 2 over. In the first row 400 has no partner and is dropped; in the
    // second, 5-3 ends before it starts, so the shard is left with no ranges.
    const Row rows[] = {
        {"unpaired last number ignored",
         arr({num(0), num(100), num(200), num(300), num(400)}),
         {{0, 100}, {200, 300}}},
        {"pair out of order dropped", arr({num(5), num(3)}), {}},
        {"bulk strings read as numbers", arr({bulk("0"), bulk("100")}), {{0, 100}}},
        {"non-numbers dropped before pairing", arr({bulk("x"), num(1), num(2)}), {{1, 2}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The shard has no "nodes" field, which must not keep it out of the layout: shards()[0] is
        // read below.
        auto t = RedisClusterTopology::parseShards(arr({flat({{"slots", row.slotRanges}})}));
        ASSERT_TRUE(t);
        EXPECT_EQ(t->shards()[0].slotRanges, row.ranges);
    }
}

// The shards sort to 0-7, 7-15999 and 16000-16400, with the two that have no ranges at the end.
// The number 42 is no field list, yet it takes a place as an empty shard, which is why five are
// expected.
TEST(RedisClusterTopology, OwnersAtTheEdges) {
    // A range reaching past 16383 stays but owns nothing; overlaps go to the later shard.
    auto t = RedisClusterTopology::parseShards(
        arr({shard({num(16000), num(16400)}, {}), shard({num(0), num(7)}, {}),
             shard({num(7), num(15999)}, {}), num(42), flat({})}));
    ASSERT_TRUE(t);
    ASSERT_EQ(t->shards().size(), 5);
    EXPECT_EQ(t->shards()[2].slotRanges, (QList<Range>{{16000, 16400}}));
    // Slot 16000 is a real slot inside the listed range, but the range is refused as a whole
    // because its end passes 16383. It is not cut down to 16000-16383.
    EXPECT_EQ(t->ownerIndex(16000), std::nullopt);
    // Slot 7 is in both 0-7 and 7-15999. The shard at index 1 comes later and takes it, while 6
    // stays with index 0.
    EXPECT_EQ(t->ownerIndex(7), 1);
    EXPECT_EQ(t->ownerIndex(6), 0);
    EXPECT_FALSE(t->coversAllSlots());
    EXPECT_TRUE(t->shards()[3].slotRanges.isEmpty());
    // Serving goes by having ranges, not by owning slots: the 16000-16400 shard is counted
    // although ownerIndex gives it nothing.
    EXPECT_EQ(t->servingShards().size(), 3);

    // An empty array is a valid layout with no shards. An error reply or a plain number is no
    // layout and gives an empty optional, so a caller can tell the two cases apart.
    auto empty = RedisClusterTopology::parseShards(arr({}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->shards().isEmpty());
    EXPECT_EQ(empty->ownerIndex(0), std::nullopt);
    EXPECT_FALSE(RedisClusterTopology::parseShards(RedisValue::error("ERR unknown subcommand")));
    EXPECT_FALSE(RedisClusterTopology::parseShards(num(3)));
}

TEST(RedisClusterTopology, ShardsNodes) {
    struct Row {
        const char* name;
        RedisValue entry;
        std::optional<Node> node;
    };
    // Builds the expected node. Health defaults to "online", which is also what the parser must
    // fill in for the rows whose entry sends no health.
    auto node = [](QString id, std::optional<QString> endpoint, std::optional<QString> ip,
                   std::optional<int64_t> port, std::optional<int64_t> tls, Node::Role role,
                   QString health = QStringLiteral("online")) {
        Node n;
        n.id = id;
        n.endpoint = endpoint;
        n.ip = ip;
        n.port = port;
        n.tlsPort = tls;
        n.role = role;
        n.health = health;
        return n;
    };
    // An entry needs at least one of the two ports to be a node, and field names match in any
    // case. Without an id, one is made from host and port: an address of "?" or "" is left unset
    // and written as "?", giving "?:7000", and "::1" goes in brackets so that its colons cannot be
    // taken for the one before the port.
    const Row rows[] = {
        {"ROLE MASTER in capitals",
         fields({{"ID", bulk("x")}, {"PORT", num(1)}, {"ROLE", bulk("MASTER")}}),
         node("x", {}, {}, 1, {}, Node::Role::primary)},
        {"no role is a replica", fields({{"id", bulk("x")}, {"port", num(1)}}),
         node("x", {}, {}, 1, {}, Node::Role::replica)},
        {"TLS port only",
         fields({{"id", bulk("t")}, {"tls-port", num(7100)}, {"role", bulk("primary")}}),
         node("t", {}, {}, {}, 7100, Node::Role::primary)},
        {"neither port", fields({{"id", bulk("n")}}), std::nullopt},
        {"? and empty addresses, no id",
         fields({{"ip", bulk("?")}, {"endpoint", bulk("")}, {"port", num(7000)}}),
         node("?:7000", {}, {}, 7000, {}, Node::Role::replica)},
        {"IPv6 endpoint id", fields({{"endpoint", bulk("::1")}, {"port", num(7000)}}),
         node("[::1]:7000", QStringLiteral("::1"), {}, 7000, {}, Node::Role::replica)},
        {"FAILED kept as sent",
         fields({{"id", bulk("f")}, {"port", num(1)}, {"health", bulk("FAILED")}}),
         node("f", {}, {}, 1, {}, Node::Role::replica, QStringLiteral("FAILED"))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Node::parseShardsNode(row.entry), row.node);
    }
    // With one port known, preferredPort returns it whichever way it is asked, so a node with a
    // TLS port alone yields 7100 for false too. The argument decides when both ports are present.
    Node tls = *Node::parseShardsNode(fields({{"tls-port", num(7100)}}));
    EXPECT_EQ(tls.preferredPort(true), 7100);
    EXPECT_EQ(tls.preferredPort(false), 7100);
    Node both = *Node::parseShardsNode(fields({{"port", num(7000)}, {"tls-port", num(17000)}}));
    EXPECT_EQ(both.preferredPort(true), 17000);
    EXPECT_EQ(both.preferredPort(false), 7000);
}

TEST(RedisClusterTopology, PrimaryOfAShard) {
    RedisClusterTopology::Shard s(
        {{0, 1}}, {*Node::parseShardsNode(shardsNode("p1", "h", 1, "master", "failed")),
                   *Node::parseShardsNode(shardsNode("p2", "h", 2, "master", "online")),
                   *Node::parseShardsNode(shardsNode("r", "h", 3, "replica"))});
    // p1 is listed first but has failed, so the search goes on to p2.
    EXPECT_EQ(s.primary()->id, QStringLiteral("p2"));
    // p1 is passed over as primary but does not become a replica, because its role is unchanged;
    // that leaves r.
    EXPECT_EQ(s.replicas().size(), 1);
    // With no healthy primary in the shard the failed one is still returned, so getting a primary
    // does not mean that it can be reached.
    RedisClusterTopology::Shard failed({{0, 1}}, {s.nodes[0]});
    EXPECT_EQ(failed.primary()->id, QStringLiteral("p1"));
    // Redis 7.0 calls a dead primary "fail": after a failover the dead one, listed first,
    // was taken for the shard's primary and every read went to a closed port.
    RedisClusterTopology::Shard failedOver(
        {{0, 1}}, {*Node::parseShardsNode(shardsNode("dead", "h", 1, "master", "fail")),
                   *Node::parseShardsNode(shardsNode("promoted", "h", 2, "master", "online"))});
    EXPECT_EQ(failedOver.primary()->id, QStringLiteral("promoted"));
    // A replica is not promoted to fill the gap: primary() is empty and primaries() leaves the
    // shard out, so that list can be shorter than shards().
    RedisClusterTopology::Shard replicas({{0, 1}}, {s.nodes[2]});
    EXPECT_FALSE(replicas.primary());
    EXPECT_TRUE(RedisClusterTopology({replicas}).primaries().isEmpty());
}

// Entries with the same first node, here a, become one shard. Nodes keep the order in which they
// first appear, so c, from the entry sent first, comes before b, and a is not added twice. The
// last two entries are dropped: 9-3 ends before it starts, and 7000-7001 names no node to group
// by.
TEST(RedisClusterTopology, ClusterSlotsGathersEntriesOfOnePrimary) {
    auto reply = arr({arr({num(5461), num(6000), arr({bulk("10.0.0.1"), num(7000), bulk("a")}),
                           arr({bulk("10.0.0.3"), num(7002), bulk("c")})}),
                      arr({num(0), num(5460), arr({bulk("10.0.0.1"), num(7000), bulk("a")}),
                           arr({bulk("10.0.0.2"), num(7001), bulk("b")})}),
                      arr({num(9), num(3), arr({bulk("10.0.0.9"), num(7009), bulk("skip")})}),
                      arr({num(7000), num(7001)})});
    auto t = RedisClusterTopology::parseSlots(reply);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->shards().size(), 1);
    const auto& s = t->shards()[0];
    // Ranges are sorted but not joined: 0-5460 and 5461-6000 touch and still remain two.
    EXPECT_EQ(s.slotRanges, (QList<Range>{{0, 5460}, {5461, 6000}}));
    ASSERT_EQ(s.nodes.size(), 3);
    EXPECT_EQ(s.nodes[0].id, QStringLiteral("a"));
    EXPECT_EQ(s.nodes[0].role, Node::Role::primary);
    EXPECT_EQ(s.nodes[1].id, QStringLiteral("c"));
    EXPECT_EQ(s.nodes[2].id, QStringLiteral("b"));
    EXPECT_EQ(s.nodes[2].role, Node::Role::replica);
    // A node here has one address and one port. The address also fills ip when it looks like one,
    // and the port is given as tlsPort too.
    EXPECT_EQ(s.nodes[0].ip, QStringLiteral("10.0.0.1"));
    EXPECT_EQ(s.nodes[0].tlsPort, 7000);
    EXPECT_FALSE(RedisClusterTopology::parseSlots(RedisValue::error("ERR")));
}

TEST(RedisClusterTopology, ClusterSlotsNodes) {
    // The first argument is the node's place in its entry. An empty address does not reject the
    // node; it leaves endpoint and ip unset, with "?" standing for the host in the id.
    auto empty = Node::parseSlotsNode(0, arr({bulk(""), num(7000)}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->id, QStringLiteral("?:7000"));
    EXPECT_FALSE(empty->endpoint);
    EXPECT_FALSE(empty->ip);
    // An empty id counts as absent and is replaced by host and port. "cache-1" is a name, so ip
    // stays unset.
    auto named = Node::parseSlotsNode(1, arr({bulk("cache-1"), num(7000), bulk("")}));
    EXPECT_EQ(named->endpoint, QStringLiteral("cache-1"));
    EXPECT_FALSE(named->ip);
    EXPECT_EQ(named->id, QStringLiteral("cache-1:7000"));
    EXPECT_EQ(named->role, Node::Role::replica);
    // The fourth element holds extra fields; its ip fills the gap that the name "cache-1" leaves.
    auto meta = Node::parseSlotsNode(
        0, arr({bulk("cache-1"), num(7000), bulk("id1"),
                fields({{"ip", bulk("10.0.0.9")}, {"hostname", bulk("c1")}})}));
    EXPECT_EQ(meta->ip, QStringLiteral("10.0.0.9"));
    EXPECT_EQ(meta->hostname, QStringLiteral("c1"));
    // The port is required: the first node lacks it and the second has text that is no number.
    EXPECT_FALSE(Node::parseSlotsNode(0, arr({bulk("h")})));
    EXPECT_FALSE(Node::parseSlotsNode(0, arr({bulk("h"), bulk("x")})));

    // An unreadable first node: the next is a replica and keys the shard.
    auto t = RedisClusterTopology::parseSlots(
        arr({arr({num(0), num(10), arr({bulk("h")}), arr({bulk("h2"), num(2), bulk("r2")})})}));
    ASSERT_TRUE(t);
    // The node without a port is dropped, but r2 keeps its place 1 in the entry. Counting places
    // after the drop would make it 0, and so a primary.
    EXPECT_EQ(t->shards()[0].nodes[0].role, Node::Role::replica);
    EXPECT_FALSE(t->shards()[0].primary());
}

TEST(RedisClusterTopology, AddressTexts) {
    EXPECT_EQ(endpointText(QStringLiteral("10.0.0.1"), 7000), QStringLiteral("10.0.0.1:7000"));
    EXPECT_EQ(endpointText(QStringLiteral("::1"), 6379), QStringLiteral("[::1]:6379"));
    EXPECT_TRUE(looksLikeIPAddress(QStringLiteral("10.1.2.3")));
    EXPECT_TRUE(looksLikeIPAddress(QStringLiteral("fe80::1")));
    // The check goes by the look of the text, so true does not promise a complete address.
    EXPECT_TRUE(looksLikeIPAddress(QStringLiteral("1.2")));
    EXPECT_FALSE(looksLikeIPAddress(QString()));
    EXPECT_FALSE(looksLikeIPAddress(QStringLiteral("redis-7")));
}

TEST(RedisClusterTopology, MoreRangesThanSlotsAreRefused) {
    // 2,000,000 overlapping ranges were each filled slot by slot: "Connected" waited 38 s.
    using Parse = std::optional<RedisClusterTopology> (*)(const RedisValue&);
    const RedisValue node = arr({bulk("10.0.0.1"), num(7000), bulk("a")});
    // One single-slot range per slot, and `extra` more over slot 0.
    auto shardsReply = [](qsizetype extra) {
        QList<RedisValue> numbers;
        // The remainder wraps: with extra = 1 the last i is 16384, and 16384 % 16384 = 0, so slot
        // 0 is listed twice. That range is valid in itself, which leaves the count as the one
        // reason to refuse the reply.
        for (qsizetype i = 0; i < RedisHashSlot::count + extra; ++i) {
            numbers << num(i % RedisHashSlot::count) << num(i % RedisHashSlot::count);
        }
        return arr({flat({{"slots", RedisValue::array(numbers)},
                          {"nodes", arr({shardsNode("a", "10.0.0.1", 7000, "master")})}})});
    };
    // The entries share one node, so they gather in a single shard and shards()[0] can hold all
    // 16384 ranges.
    auto slotsReply = [&](qsizetype extra) {
        QList<RedisValue> entries;
        for (qsizetype i = 0; i < RedisHashSlot::count + extra; ++i) {
            entries << arr({num(i % RedisHashSlot::count), num(i % RedisHashSlot::count), node});
        }
        return RedisValue::array(entries);
    };
    // The reply that delayed the connection: every range covers every slot.
    auto everywhere = [](const RedisValue& entry) {
        // For CLUSTER SHARDS each copy is a shard with a single range, so the limit has to count
        // ranges over the whole reply; a limit per shard would let this through.
        return RedisValue::array(QList<RedisValue>(2'000'000, entry));
    };
    struct Row {
        const char* name;
        Parse parse;
        RedisValue atLimit;
        RedisValue onePast;
        RedisValue hostile;
    };
    const Row rows[] = {
        {"CLUSTER SHARDS", &RedisClusterTopology::parseShards, shardsReply(0), shardsReply(1),
         everywhere(shard({num(0), num(16383)}, {shardsNode("a", "10.0.0.1", 7000, "master")}))},
        {"CLUSTER SLOTS", &RedisClusterTopology::parseSlots, slotsReply(0), slotsReply(1),
         everywhere(arr({num(0), num(16383), node}))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto t = row.parse(row.atLimit);
        ASSERT_TRUE(t);
        EXPECT_TRUE(t->coversAllSlots());
        EXPECT_EQ(t->shards()[0].slotRanges.size(), RedisHashSlot::count);
        for (const RedisValue* reply : {&row.onePast, &row.hostile}) {
            // Too many ranges are reported by throwing, unlike an unreadable reply, which gives an
            // empty optional. ADD_FAILURE catches a normal return and lets the loop go on to the
            // next reply.
            try {
                row.parse(*reply);
                ADD_FAILURE() << "not refused";
            } catch (const PGError& e) {
                EXPECT_EQ(e.kind, PGError::Kind::connectionFailed);
                EXPECT_EQ(e.message, QStringLiteral("The server’s cluster layout lists more slot "
                                                    "ranges than a cluster has slots (16384)."));
            }
        }
    }
}

TEST(RedisClusterTopology, OverlappingRangesGoToTheLaterShardAsBefore) {
    // Filling by range must give every slot the owner that filling slot by slot gave it,
    // in the layout and in the cluster state (which keeps a range's part inside the slots).
    const QList<QList<Range>> rangesOfShards{
        {{0, 16383}}, {{100, 200}, {150, 16383}}, {{180, 190}}, {{16000, 16400}}, {{-5, 3}, {5, 5}},
        {{300, 200}}, {{0, 0}, {16383, 16383}}};
    QList<RedisClusterTopology::Shard> shards;
    for (qsizetype i = 0; i < rangesOfShards.size(); ++i) {
        Node primary = *Node::parseShardsNode(shardsNode("p", "h", 7000 + i, "master"));
        // The fixture gave the id "p" to every one of these nodes; the index replaces it, so the
        // seven shards have distinct primaries.
        primary.id = QString::number(i);
        shards.append(RedisClusterTopology::Shard(rangesOfShards[i], {primary}));
    }
    const RedisClusterTopology t(shards);
    ClusterState state;
    state.applyTopology(t, false, QStringLiteral("seed"));
    std::vector<int16_t> layoutOwners(size_t(RedisHashSlot::count), -1);
    std::vector<int16_t> stateOwners = layoutOwners;
    // Goes through t.shards() and not rangesOfShards, because owner numbers are positions in the
    // topology. Later shards overwrite earlier ones, and -1 remains where nothing was written.
    for (qsizetype i = 0; i < t.shards().size(); ++i) {
        for (const Range& range : t.shards()[i].slotRanges) {
            // The bounds keep the index inside the vectors: -5 to 3 is walked as 0 to 3, and 16000
            // to 16400 as 16000 to 16383. The backward range 300 to 200 runs zero times and owns
            // nothing.
            for (int64_t s = std::max<int64_t>(range.first, 0);
                 s <= std::min<int64_t>(range.last, RedisHashSlot::count - 1); ++s) {
                stateOwners[size_t(s)] = int16_t(i);
                // Here the two tables part: the layout ignores a range with either end outside the
                // slots, while the state has already taken its inner part. Slot 16100 can
                // therefore have different owners in the two.
                if (range.first >= 0 && range.last < RedisHashSlot::count) {
                    layoutOwners[size_t(s)] = int16_t(i);
                }
            }
        }
    }
    EXPECT_EQ(t.owners(), layoutOwners);
    EXPECT_EQ(state.owners, stateOwners);
    // The shard with 0-16383 covers every slot by itself, so the ignored ranges leave no gap.
    EXPECT_TRUE(t.coversAllSlots());
}
