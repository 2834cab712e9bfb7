// A root connection against scripted cluster nodes on loopback, for what the local
// cluster won't do on demand: a redirect to an address outside the layout, a node whose
// link breaks in the middle of a batch, and a node reached under the seed host that must
// prove its id before the password goes to it. The replies follow what redis-server 7
// sends (CLUSTER SHARDS as RESP2 field lists); the client is the one under test.

#include "RedisClient/RedisConnection.h"
#include "RedisClient/cluster/RedisHashSlot.h"
#include "RedisClient/tests/RedisTestSupport.h"
#include "RedisClient/tests/ScriptedRedisPeer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <memory>
#include <sys/resource.h>

using namespace velto;
using namespace velto::test;
using Reply = ScriptedRedisPeer::Reply;

namespace {

// The length counts bytes, as RESP requires, so bulk("slots") gives "$5\r\nslots\r\n" and an empty
// text gives "$0\r\n\r\n". Writing the prefix by hand with a wrong number would shift everything
// the client parses after it.
QByteArray bulk(const QByteArray& text) {
    return "$" + QByteArray::number(text.size()) + "\r\n" + text + "\r\n";
}

// Cluster node ids are 40 characters long. The two differ in every character, so a mix-up of nodes
// can't pass an id comparison.
const QByteArray idA(40, 'a');
const QByteArray idB(40, 'b');

struct NodeEntry {
    QByteArray id;
    QByteArray host;
    int port;
};

// One shard of CLUSTER SHARDS with its slot range and its primary.
QByteArray shardReply(int first, int last, const NodeEntry& node) {
    // RESP2 has no map type, so each map goes out as a flat list of names and values: *4 is two
    // pairs (slots, nodes) and *12 is six (id, port, ip, endpoint, role, health). Adding a field
    // means raising its header by two. The array around the shards is left to the caller, which
    // puts *1 or *2 in front to match how many it joins.
    return "*4\r\n" + bulk("slots") + "*2\r\n:" + QByteArray::number(first) +
           "\r\n:" + QByteArray::number(last) + "\r\n" + bulk("nodes") + "*1\r\n*12\r\n" +
           bulk("id") + bulk(node.id) + bulk("port") + ":" + QByteArray::number(node.port) +
           "\r\n" + bulk("ip") + bulk(node.host) + bulk("endpoint") + bulk(node.host) +
           bulk("role") + bulk("master") + bulk("health") + bulk("online");
}

// The set-up of a cluster node: HELLO, CONFIG GET, INFO in cluster mode.
std::optional<Reply> clusterSetUp(const QList<QByteArray>& command) {
    // value(0) gives an empty name for an empty command instead of reading out of bounds.
    const QByteArray name = command.value(0).toUpper();
    if (name == "INFO") {
        // The redis_mode line makes the client treat the server as a cluster. The rest of the
        // set-up comes from the shared handler, whose empty result means "not a set-up command"
        // and lets the caller give its own answer.
        const QByteArray info = "# Server\r\nredis_version:7.2.4\r\nredis_mode:cluster\r\n";
        return Reply{bulk(info)};
    }
    return ScriptedRedisPeer::setUp(command);
}

// The received words are upper-cased but the expected ones aren't, so `name` and `sub` must be
// passed in capitals. Without `sub`, whatever follows the first word matches.
bool isCommand(const QList<QByteArray>& command, const char* name, const char* sub = nullptr) {
    return command.value(0).toUpper() == name &&
           (!sub || command.value(1).toUpper() == QByteArray(sub));
}

// A password is set so that sign-ins carry an AUTH part, which the tests can look for in what a
// node received.
RedisConfig configOf(int port) {
    RedisConfig c;
    c.host = QStringLiteral("127.0.0.1");
    c.port = port;
    c.password = QStringLiteral("pw");
    c.clientName = QStringLiteral("Velto");
    c.connectTimeout = std::chrono::milliseconds(2000);
    return c;
}

// A node that serves every slot itself, on `port`: the layout, its id and the set-up.
std::optional<Reply> oneNodeCluster(const QList<QByteArray>& command, int port) {
    // The port is a parameter because a peer's port isn't known until the peer exists, while its
    // handler has to be written before that.
    if (isCommand(command, "CLUSTER", "SHARDS")) {
        return Reply{"*1\r\n" + shardReply(0, 16383, {idA, "127.0.0.1", port})};
    }
    if (isCommand(command, "CLUSTER", "MYID")) {
        return Reply{bulk(idA)};
    }
    return clusterSetUp(command);
}

int countOf(const ScriptedRedisPeer& peer, int connection, const QByteArray& line) {
    int n = 0;
    for (const QByteArray& sent : peer.commandsOf(connection)) {
        // The whole line must match, arguments and letter case included: "GET b" doesn't count
        // "get b" or "GET bc".
        n += sent == line ? 1 : 0;
    }
    return n;
}

} // namespace

TEST(RedisClusterScripted, ARedirectOutsideTheLayoutIsRefused) {
    // Once a MOVED to any address was followed with the password: a node that could
    // forge a redirect could collect the sign-in of every client.
    std::atomic<int> port{0};
    ScriptedRedisPeer seed([&port](int, const QList<QByteArray>& command) -> Reply {
        if (isCommand(command, "GET")) {
            return Reply{"-MOVED 3300 10.66.0.9:7000\r\n"};
        }
        if (auto r = oneNodeCluster(command, port.load())) {
            return *r;
        }
        return Reply{"-ERR unexpected\r\n"};
    });
    // Must be stored before openRedis: the handler reads it when the client asks for the layout,
    // and 0 would announce a node on port 0.
    port = seed.port();
    auto root = openRedis(configOf(seed.port()));
    ASSERT_TRUE(root->isCluster());
    const Collected result = collect(root->queryStream(QStringLiteral("GET b"), {}, 100));
    ASSERT_TRUE(result.error);
    // The state is the first word of the server's error, kept although the message is replaced by
    // the client's own text.
    EXPECT_EQ(result.error->sqlState, QStringLiteral("MOVED"));
    EXPECT_TRUE(result.error->message.contains(
        QStringLiteral("The cluster redirected this to 10.66.0.9:7000, which its layout doesn’t "
                       "list; Velto sends no sign-in there.")))
        << result.error->message.toStdString();
    EXPECT_TRUE(result.notices().isEmpty());
    // The layout was read once more before the refusal, and nothing else was opened.
    EXPECT_EQ(countOf(seed, 0, "CLUSTER SHARDS"), 2);
    EXPECT_EQ(seed.connections(), 1);
    waitVoid(root->close());
}

TEST(RedisClusterScripted, ANodeFailingMidBatchLeavesTheOtherNodesOutcomes) {
    // Once the whole batch failed when one node's link broke, although the other node
    // had already stored its keys: the caller read "nothing saved" for writes that stood.
    std::atomic<int> portA{0};
    std::atomic<int> portB{0};
    // Built anew for each request, so it picks up both ports once they are stored. A layout made
    // here once would hold two zeros.
    auto layout = [&] {
        return Reply{"*2\r\n" + shardReply(0, 8191, {idA, "127.0.0.1", portA.load()}) +
                     shardReply(8192, 16383, {idB, "127.0.0.1", portB.load()})};
    };
    ScriptedRedisPeer a([&](int, const QList<QByteArray>& command) -> Reply {
        if (isCommand(command, "CLUSTER", "SHARDS")) {
            return layout();
        }
        if (isCommand(command, "CLUSTER", "MYID")) {
            return Reply{bulk(idA)};
        }
        if (isCommand(command, "SET")) {
            return Reply{"+OK\r\n"};
        }
        if (auto r = clusterSetUp(command)) {
            return *r;
        }
        return Reply{"-ERR unexpected\r\n"};
    });
    ScriptedRedisPeer b([&](int, const QList<QByteArray>& command) -> Reply {
        if (isCommand(command, "SET")) {
            return Reply{"", true}; // the link breaks during the node's run
        }
        if (auto r = clusterSetUp(command)) {
            return *r;
        }
        return Reply{"-ERR unexpected\r\n"};
    });
    portA = a.port();
    portB = b.port();
    // The test depends on the two keys living on different nodes: "b" hashes to slot 3300, on A,
    // and "a" to slot 15495, on B. On a single node there would be no mixed outcome to check.
    ASSERT_LT(RedisHashSlot::slot(QByteArrayView("b")), 8192);
    ASSERT_GE(RedisHashSlot::slot(QByteArrayView("a")), 8192);

    auto root = openRedis(configOf(a.port()));
    // The batch returns a list instead of throwing, although one node fails. Each command's
    // outcome stands at the command's own place, whichever node it went to.
    const QList<RedisValue> replies =
        wait(root->commands({words({"SET", "b", "1"}), words({"SET", "a", "1"})}));
    // Stops the test here if a reply is missing, because the next lines index into the list.
    ASSERT_EQ(replies.size(), 2);
    EXPECT_EQ(replies[0], RedisValue::simple("OK"));
    ASSERT_TRUE(replies[1].isError());
    // Only the beginning is compared: what follows the colon is the reason for the break, whose
    // wording isn't fixed here.
    EXPECT_TRUE(replies[1].textPayload().startsWith(
        QStringLiteral("ERR The connection to the cluster’s node at 127.0.0.1:%1 broke: ")
            .arg(b.port())))
        << replies[1].textPayload().toStdString();
    waitVoid(root->close());
}

TEST(RedisClusterScripted, ANodeUnderTheSeedHostProvesItsIdBeforeThePassword) {
    // The layout announces node B at 127.0.0.2, where nothing listens; the seed host
    // 127.0.0.1 answers on B's port. The server there is asked for its id first.
    struct Row {
        const char* name;
        // What B says to CLUSTER MYID. The layout lists idB for that port, so only idB proves the
        // node.
        QByteArray answeredID;
        bool opens;
    };
    const Row rows[] = {
        {"the right node", idB, true},
        {"another node", QByteArray(40, 'c'), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Fresh peers for each row, so that connection numbers start at 0 again and commands from
        // the row before aren't counted.
        std::atomic<int> portA{0};
        std::atomic<int> portB{0};
        ScriptedRedisPeer a([&](int, const QList<QByteArray>& command) -> Reply {
            if (isCommand(command, "CLUSTER", "SHARDS")) {
                // B's address differs from the one its peer listens on, but the port is right.
                // That leaves the seed host with B's port as the way to reach it.
                return Reply{"*2\r\n" + shardReply(0, 8191, {idA, "127.0.0.1", portA.load()}) +
                             shardReply(8192, 16383, {idB, "127.0.0.2", portB.load()})};
            }
            if (isCommand(command, "CLUSTER", "MYID")) {
                return Reply{bulk(idA)};
            }
            if (auto r = clusterSetUp(command)) {
                return *r;
            }
            return Reply{"-ERR unexpected\r\n"};
        });
        const QByteArray answered = row.answeredID;
        ScriptedRedisPeer b([answered](int, const QList<QByteArray>& command) -> Reply {
            if (isCommand(command, "CLUSTER", "MYID")) {
                return Reply{bulk(answered)};
            }
            if (isCommand(command, "GET")) {
                return Reply{bulk("from-b")};
            }
            if (auto r = clusterSetUp(command)) {
                return *r;
            }
            return Reply{"-ERR unexpected\r\n"};
        });
        portA = a.port();
        portB = b.port();
        auto root = openRedis(configOf(a.port()));
        // "a" is in slot 15495, in B's range, so this read is what makes the client connect to B.
        const Collected result = collect(root->queryStream(QStringLiteral("GET a"), {}, 100));
        if (row.opens) {
            ASSERT_FALSE(result.error) << result.error->message.toStdString();
            // A has no GET branch, so this text can only have come from B.
            EXPECT_EQ(result.rows(), (QList<QStringList>{{QStringLiteral("from-b")}}));
            EXPECT_TRUE(wait(root->clusterState())->reachesThroughSeedHost);
        } else {
            // The first failure (nothing at 127.0.0.2) is the reason given.
            ASSERT_TRUE(result.error);
            // The message holds %1 twice, and one arg() call fills both, as both addresses share
            // B's port.
            EXPECT_TRUE(result.error->message.startsWith(
                QStringLiteral("Couldn’t reach the cluster’s node at 127.0.0.2:%1, the address "
                               "the cluster gives for it (nor at 127.0.0.1:%1): ")
                    .arg(b.port())))
                << result.error->message.toStdString();
        }
        // The first connection to B asked for the id before any sign-in.
        const QList<QByteArray> first = b.commandsOf(0);
        // Two commands must have arrived before the first two can be looked at. A client that gave
        // up after HELLO would stop the test here instead of causing a read past the end.
        ASSERT_GE(first.size(), 2);
        // Only the start is compared, as HELLO may carry more words. AUTH would be one of them,
        // hence the separate check below.
        EXPECT_TRUE(first[0].startsWith("HELLO 3")) << first[0].toStdString();
        EXPECT_FALSE(first[0].contains("AUTH"));
        EXPECT_EQ(first[1], QByteArray("CLUSTER MYID"));
        // In the other row the id matches, so AUTH may rightly follow on a later command or
        // connection.
        if (!row.opens) {
            // Every try met the wrong id first: the password never went to it.
            for (int i = 0; i < b.connections(); ++i) {
                for (const QByteArray& sent : b.commandsOf(i)) {
                    EXPECT_FALSE(sent.contains("AUTH")) << sent.toStdString();
                }
            }
        }
        waitVoid(root->close());
    }
}

TEST(RedisClusterScripted, RedirectAndRetryLimits) {
    struct Row {
        const char* name;
        QByteArray reply; ///< every GET's answer
        int attempts;     ///< GETs the node receives
        int layoutReads;  ///< CLUSTER SHARDS, the one at connect included
        QString start;    ///< how the final error's message starts
    };
    // The first send counts as an attempt. MOVED: 1 + 5 re-sends = 6 GETs, and as the target is
    // already in the layout, the read at connect stays the only one. TRYAGAIN: 1 + 6 retries = 7
    // GETs. CLUSTERDOWN: also 7 GETs, but with a layout read after each of the 6 waits, so 1 + 6 =
    // 7 reads.
    const Row rows[] = {
        {"six MOVED in a row: five re-sends", "-MOVED 3300 127.0.0.1:%PORT%\r\n", 6, 1,
         QStringLiteral("This key is on another node of the cluster, which kept redirecting it "
                        "(slot 3300, last to 127.0.0.1:")},
        {"TRYAGAIN: six waits without a layout read", "-TRYAGAIN Multiple keys request\r\n", 7, 1,
         QStringLiteral("Multiple keys request. The keys’ slot is moving between nodes; Velto "
                        "tried again for 3 seconds.")},
        {"CLUSTERDOWN: a forced layout read after each wait",
         "-CLUSTERDOWN The cluster is down\r\n", 7, 7,
         QStringLiteral("The cluster is down. Velto tried again for 3 seconds: some slots have no "
                        "node serving them yet.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::atomic<int> port{0};
        const QByteArray answer = row.reply;
        ScriptedRedisPeer seed([&port, answer](int, const QList<QByteArray>& command) -> Reply {
            if (isCommand(command, "CLUSTER", "SHARDS")) {
                return Reply{"*1\r\n" + shardReply(0, 16383, {idA, "127.0.0.1", port.load()})};
            }
            if (isCommand(command, "CLUSTER", "MYID")) {
                return Reply{bulk(idA)};
            }
            if (isCommand(command, "GET")) {
                // replace() edits in place and the captured answer is const, so each GET works on
                // its own copy. Answers without the placeholder go out unchanged.
                QByteArray bytes = answer;
                return Reply{bytes.replace("%PORT%", QByteArray::number(port.load()))};
            }
            if (auto r = clusterSetUp(command)) {
                return *r;
            }
            return Reply{"-ERR unexpected\r\n"};
        });
        port = seed.port();
        auto root = openRedis(configOf(seed.port()));
        QElapsedTimer clock;
        // Started after the connection is open, so the time for sign-in doesn't help to reach the
        // lower bound below.
        clock.start();
        const Collected result = collect(root->queryStream(QStringLiteral("GET b"), {}, 100));
        ASSERT_TRUE(result.error);
        EXPECT_TRUE(result.error->message.startsWith(row.start))
            << result.error->message.toStdString();
        EXPECT_EQ(countOf(seed, 0, "GET b"), row.attempts);
        EXPECT_EQ(countOf(seed, 0, "CLUSTER SHARDS"), row.layoutReads);
        // Seven attempts mark the two rows that wait between tries. The six waits double from 50
        // ms: 50 + 100 + 200 + 400 + 800 + 1600 = 3150, the "3 seconds" of the messages.
        if (row.attempts == 7) {
            EXPECT_GE(clock.elapsed(), 3150); // 50 + 100 + … + 1600 ms
        }
        waitVoid(root->close());
    }
}

TEST(RedisClusterScripted, AStopEndsARetryWaitAtOnce) {
    std::atomic<int> port{0};
    ScriptedRedisPeer seed([&port](int, const QList<QByteArray>& command) -> Reply {
        if (isCommand(command, "CLUSTER", "SHARDS")) {
            return Reply{"*1\r\n" + shardReply(0, 16383, {idA, "127.0.0.1", port.load()})};
        }
        if (isCommand(command, "CLUSTER", "MYID")) {
            return Reply{bulk(idA)};
        }
        if (isCommand(command, "GET")) {
            return Reply{"-TRYAGAIN Multiple keys request\r\n"};
        }
        if (auto r = clusterSetUp(command)) {
            return *r;
        }
        return Reply{"-ERR unexpected\r\n"};
    });
    port = seed.port();
    auto root = openRedis(configOf(seed.port()));
    QueryStream stream = root->queryStream(QStringLiteral("GET b"), {}, 100);
    // With doubling waits the sends fall at about 0, 50, 150, 350 and 750 ms, and the next is due
    // at 1550. A stop at 1000 therefore lands in the middle of a wait, with no command under way.
    // Changing the first wait or the doubling means choosing this pause again.
    pause(std::chrono::milliseconds(1000)); // inside the 800 ms wait
    QElapsedTimer clock;
    clock.start();
    waitVoid(root->cancel());
    const Collected result = collect(std::move(stream));
    ASSERT_TRUE(result.error);
    // The stop decides the kind of error, not the TRYAGAIN that the client was waiting on.
    EXPECT_EQ(result.error->kind, PGError::Kind::cancelled);
    // Left alone, the retries would go on until about 3150 ms, more than two seconds past the
    // stop.
    EXPECT_LT(clock.elapsed(), 600);
    // Seven is the full run of sends, so a smaller count shows that the retries were cut short.
    EXPECT_LT(countOf(seed, 0, "GET b"), 7);
    waitVoid(root->close());
}

TEST(RedisClusterScripted, WithoutLayoutCommandsProbeKeysFindTheOwners) {
    // A server that refuses CLUSTER SHARDS and CLUSTER SLOTS: one EXISTS per block of 64
    // slots; redirects name the owner, plain replies the node reached.
    std::atomic<int> port{0};
    ScriptedRedisPeer seed([&port](int, const QList<QByteArray>& command) -> Reply {
        // Both layout commands are refused, which leaves probing as the way to learn the owners.
        if (isCommand(command, "CLUSTER", "SHARDS") || isCommand(command, "CLUSTER", "SLOTS")) {
            return Reply{"-NOPERM this user has no permissions to run the 'cluster' command\r\n"};
        }
        if (isCommand(command, "CLUSTER", "MYID")) {
            return Reply{"-NOPERM no permissions\r\n"};
        }
        if (isCommand(command, "EXISTS")) {
            // The slot is worked out from the key that arrives, so the handler needs no knowledge
            // of which probe keys the client picks.
            const int64_t slot = RedisHashSlot::slot(QByteArrayView(command.value(1)));
            if (slot >= 8192) {
                return Reply{"-MOVED " + QByteArray::number(slot) + " :7001\r\n"};
            }
            // The key doesn't exist, but a plain reply instead of a redirect shows that this node
            // serves the slot.
            return Reply{":0\r\n"};
        }
        if (auto r = clusterSetUp(command)) {
            return *r;
        }
        return Reply{"-ERR unexpected\r\n"};
    });
    port = seed.port();
    auto root = openRedis(configOf(seed.port()));
    const auto state = wait(root->clusterState());
    ASSERT_TRUE(state);
    // Probing yields owners of single slots, not shards with ranges and ids, so there is no
    // topology, and the state still isn't stale.
    EXPECT_FALSE(state->topology);
    EXPECT_FALSE(state->isStale);
    const QString reached = QStringLiteral("127.0.0.1:%1").arg(seed.port());
    EXPECT_EQ(state->reachedAddress, reached);
    int owned = 0;
    for (int64_t s = 0; s < 16384; ++s) {
        // Slots that weren't probed have no owner here. The client doesn't extend a probe's answer
        // to the rest of its block.
        if (auto owner = state->ownerAddress(s)) {
            ++owned;
            EXPECT_EQ(*owner, s >= 8192 ? QStringLiteral("127.0.0.1:7001") : reached);
        }
    }
    // 16384 slots / 64 per block = 256 probes, half of them below slot 8192 and half from there
    // on.
    EXPECT_EQ(owned, 256); // one slot per block
    EXPECT_EQ(state->primaryAddresses(), (QStringList{reached, QStringLiteral("127.0.0.1:7001")}));
    // CLUSTER SLOTS is tried once after CLUSTER SHARDS is refused, and isn't asked again for the
    // state read above.
    EXPECT_EQ(countOf(seed, 0, "CLUSTER SLOTS"), 1);
    waitVoid(root->close());
}

TEST(RedisClusterScripted, AServerWithoutClusterShardsIsReadThroughClusterSlots) {
    std::atomic<int> port{0};
    ScriptedRedisPeer seed([&port](int, const QList<QByteArray>& command) -> Reply {
        if (isCommand(command, "CLUSTER", "SHARDS")) {
            // This error, unlike a refused permission, is what a server gives that doesn't know
            // the subcommand. It must lead to CLUSTER SLOTS, not to a failed connection.
            return Reply{"-ERR unknown subcommand 'shards'. Try CLUSTER HELP.\r\n"};
        }
        if (isCommand(command, "CLUSTER", "SLOTS")) {
            // In CLUSTER SLOTS a node is a list of host, port and id without field names. Each
            // range is its first slot, its last slot and then its nodes, so *3 means a primary
            // with no replicas.
            const QByteArray self = "*3\r\n" + bulk("127.0.0.1") + ":" +
                                    QByteArray::number(port.load()) + "\r\n" + bulk(idA);
            // The test starts no peer for port 7001: the address is only read from the layout, and
            // no key is sent there.
            const QByteArray other = "*3\r\n" + bulk("127.0.0.1") + ":7001\r\n" + bulk(idB);
            return Reply{"*2\r\n*3\r\n:0\r\n:8191\r\n" + self + "*3\r\n:8192\r\n:16383\r\n" +
                         other};
        }
        if (isCommand(command, "CLUSTER", "MYID")) {
            return Reply{bulk(idA)};
        }
        if (auto r = clusterSetUp(command)) {
            return *r;
        }
        return Reply{"-ERR unexpected\r\n"};
    });
    port = seed.port();
    auto root = openRedis(configOf(seed.port()));
    const auto state = wait(root->clusterState());
    // The topology is checked together with the state, because the next line goes through both.
    ASSERT_TRUE(state && state->topology);
    EXPECT_EQ(state->topology->shards().size(), 2);
    EXPECT_EQ(state->ownerAddress(0), QStringLiteral("127.0.0.1:%1").arg(seed.port()));
    EXPECT_EQ(state->ownerAddress(16383), QStringLiteral("127.0.0.1:7001"));
    EXPECT_EQ(state->reachedAddress, QStringLiteral("127.0.0.1:%1").arg(seed.port()));
    waitVoid(root->close());
}

namespace {

// Two scripted primaries, A (slots 0-8191, the seed) and B (8192-16383), each answering
// what `answer` says and the layout and set-up itself.
struct TwoNodes {
    using Answer = std::function<std::optional<Reply>(char node, const QList<QByteArray>&)>;
    // Both ports are read when a request arrives, not when the handlers are made, since neither
    // peer exists at that point.
    std::atomic<int> portA{0};
    std::atomic<int> portB{0};
    // Declared before the peers, so it is ready when they start and is destroyed after them. The
    // handlers call it through `this`, so moving it below `a` and `b` would let a peer outlive it.
    Answer answer;
    std::unique_ptr<ScriptedRedisPeer> a;
    std::unique_ptr<ScriptedRedisPeer> b;

    explicit TwoNodes(Answer how) : answer(std::move(how)) {
        a = std::make_unique<ScriptedRedisPeer>(handler('a'));
        b = std::make_unique<ScriptedRedisPeer>(handler('b'));
        // The ports are set before the constructor returns, so a client opened afterwards gets the
        // full layout from either node.
        portA = a->port();
        portB = b->port();
    }
    ScriptedRedisPeer::Handler handler(char node) {
        // The order matters. Layout and id come first, so a test's answer can't replace them. The
        // answer comes before the set-up, so a test can override that. An empty answer passes the
        // command on.
        return [this, node](int, const QList<QByteArray>& command) -> Reply {
            if (isCommand(command, "CLUSTER", "SHARDS")) {
                return Reply{"*2\r\n" + shardReply(0, 8191, {idA, "127.0.0.1", portA.load()}) +
                             shardReply(8192, 16383, {idB, "127.0.0.1", portB.load()})};
            }
            if (isCommand(command, "CLUSTER", "MYID")) {
                return Reply{bulk(node == 'a' ? idA : idB)};
            }
            if (auto r = answer(node, command)) {
                return *r;
            }
            if (auto r = clusterSetUp(command)) {
                return *r;
            }
            return Reply{"-ERR unexpected\r\n"};
        };
    }
    QString address(char node) const {
        return QStringLiteral("127.0.0.1:%1").arg(node == 'a' ? portA.load() : portB.load());
    }
};

} // namespace

// A FLUSHALL that failed on one node used to report that node's error alone, as if
// nothing had been flushed.
TEST(RedisClusterScripted, AFannedOutWriteThatFailsSomewhereNamesWhereItRan) {
    TwoNodes nodes([](char node, const QList<QByteArray>& command) -> std::optional<Reply> {
        if (isCommand(command, "FLUSHALL")) {
            // Only B fails, so the error has to name a node where the command ran and one where it
            // didn't.
            return Reply{node == 'a' ? "+OK\r\n" : "-ERR the disk is full\r\n"};
        }
        return std::nullopt;
    });
    auto root = openRedis(configOf(nodes.portA));
    const Collected flush = collect(root->queryStream(QStringLiteral("FLUSHALL"), {}, 100));
    ASSERT_TRUE(flush.error);
    // The leading "ERR" of the server's reply isn't part of the message. %1 is B, which failed,
    // and %2 is A, which ran the command.
    EXPECT_EQ(flush.error->message, QStringLiteral("the disk is full (on %1); it ran on %2 only.")
                                        .arg(nodes.address('b'), nodes.address('a')));
    waitVoid(root->close());
}

// Two DBSIZE replies whose sum passes 64 bits used to wrap to a negative count.
TEST(RedisClusterScripted, ASumPast64BitsIsAnErrorNotAWrappedCount) {
    TwoNodes nodes([](char, const QList<QByteArray>& command) -> std::optional<Reply> {
        if (isCommand(command, "DBSIZE")) {
            // The largest signed 64-bit number: each reply fits by itself, but two of them make
            // 18446744073709551614, which would wrap to -2.
            return Reply{":9223372036854775807\r\n"};
        }
        return std::nullopt;
    });
    auto root = openRedis(configOf(nodes.portA));
    const Collected size = collect(root->queryStream(QStringLiteral("DBSIZE"), {}, 100));
    ASSERT_TRUE(size.error);
    EXPECT_TRUE(size.error->message.startsWith(
        QStringLiteral("The nodes’ replies add up to more than a 64-bit integer holds")))
        << size.error->message.toStdString();
    try {
        // keyCount hands back a number instead of a stream, so the overflow has to surface as an
        // exception. If the call returns, the next line records the failure.
        wait(root->keyCount());
        ADD_FAILURE() << "an overflowing count was answered";
    } catch (const PGError& e) {
        EXPECT_EQ(e.sqlState, QStringLiteral("ERR"));
    }
    waitVoid(root->close());
}

namespace {

// Reads a stream to its end and asks for a stop once `rows` rows have arrived. The stream and the
// connection are taken by value, so the coroutine owns them while it is suspended; references
// could dangle by then.
QCoro::Task<Collected> readRowsThenCancel(QueryStream stream, int rows,
                                          std::shared_ptr<RedisConnection> root) {
    Collected out;
    bool cancelled = false;
    try {
        while (auto event = co_await stream.next()) {
            out.events.push_back(std::move(*event));
            // rows() covers everything received so far and stays at or above the limit, so without
            // the flag each later event would ask for another stop.
            if (!cancelled && out.rows().size() >= rows) {
                cancelled = true;
                // Not awaited: the loop has to go on reading, so that the events that close the
                // stream are collected too.
                root->cancel();
            }
        }
    } catch (const PGError& e) {
        // Stored instead of passed on, so the events read before the failure still reach the test.
        out.error = e;
    }
    co_return out;
}

} // namespace

TEST(RedisClusterScripted, ShardedSubscriptionsFollowTheirSlotToItsOwner) {
    // B owns the channel's slot by the layout, but the slot has moved to A.
    const QByteArray channel = "a";
    // A copy of A's port outside `nodes`, because the handler is written as an argument to the
    // constructor of `nodes`. It is filled below, before the subscription is sent.
    std::atomic<int> portOfA{0};
    TwoNodes nodes([&](char node, const QList<QByteArray>& command) -> std::optional<Reply> {
        if (isCommand(command, "SSUBSCRIBE")) {
            // The layout keeps naming B as the owner of this slot, so only this redirect can tell
            // the client about A.
            if (node == 'b') {
                return Reply{"-MOVED 15495 127.0.0.1:" + QByteArray::number(portOfA.load()) +
                             "\r\n"};
            }
            // The confirmation and the first message go out in one piece, so the client must keep
            // reading after the confirmation. These are the two rows after which the stop is asked
            // for.
            return Reply{"*3\r\n" + bulk("ssubscribe") + bulk(channel) + ":1\r\n*3\r\n" +
                         bulk("smessage") + bulk(channel) + bulk("hello")};
        }
        if (isCommand(command, "RESET")) {
            return Reply{"+RESET\r\n"};
        }
        return std::nullopt;
    });
    portOfA = nodes.portA.load();
    // The redirect above has this slot written out, so channel and number must be changed
    // together. It is above 8191, which makes B the first node asked.
    ASSERT_EQ(RedisHashSlot::slot(QByteArrayView(channel)), 15495);
    auto root = openRedis(configOf(nodes.portA));
    const Collected out = runTask(
        readRowsThenCancel(root->queryStream(QStringLiteral("SSUBSCRIBE a"), {}, 100), 2, root),
        std::chrono::seconds(20), "ssubscribe");
    ASSERT_FALSE(out.error) << out.error->message.toStdString();
    // Two nodes were asked, but the caller sees one header: the attempt that was redirected leaves
    // no trace in the events.
    EXPECT_EQ(out.kinds().count(QStringLiteral("columns")), 1);
    // The confirmation is a row as well, with no payload, and the tag below counts it: 1
    // confirmation + 1 message = 2.
    EXPECT_EQ(out.rows(),
              (QList<QStringList>{{"ssubscribe", "a", "<null>"}, {"smessage", "a", "hello"}}));
    EXPECT_EQ(out.tags(), QStringList{"SSUBSCRIBE 2"});
    // B was asked once; the owner is A from now on.
    EXPECT_EQ(countOf(*nodes.b, 1, "SSUBSCRIBE a") + countOf(*nodes.b, 0, "SSUBSCRIBE a"), 1);
    EXPECT_EQ(wait(root->clusterState())->ownerAddress(15495), nodes.address('a'));
    waitVoid(root->close());
}

TEST(RedisClusterScripted, ASignInAsAnotherUserIsRefusedBeforeAnythingIsSent) {
    // AUTH and HELLO … AUTH once reached the node: the root connection switched user while
    // the node connections kept the profile's.
    std::atomic<int> port{0};
    ScriptedRedisPeer seed([&port](int, const QList<QByteArray>& command) -> Reply {
        // Commands that the node script doesn't know get +OK, not an error, so the refusals below
        // have to come from the client.
        return oneNodeCluster(command, port.load()).value_or(Reply{"+OK\r\n"});
    });
    port = seed.port();
    auto root = openRedis(configOf(seed.port()));
    ASSERT_TRUE(root->isCluster());
    const QString refusal = QStringLiteral("In a cluster, Velto signs in to every node as this "
                                           "connection’s user: edit the connection to sign in as "
                                           "another.");
    // Taken after sign-in, so it covers the connection's own HELLO and the rest of the set-up.
    const qsizetype before = seed.received().size();
    // AUTH with one and with two arguments, in small letters, and inside HELLO both directly after
    // the version and behind SETNAME. A check of the first word alone, or of capitals alone, would
    // let some of these through.
    for (const char* text : {"AUTH x y", "AUTH default wrong", "AUTH onlypassword", "auth x y",
                             "HELLO 3 AUTH x y", "HELLO 3 SETNAME n auth x y"}) {
        SCOPED_TRACE(text);
        const Collected result = collect(root->queryStream(QString::fromUtf8(text), {}, 100));
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->kind, PGError::Kind::unsupported);
        EXPECT_EQ(result.error->message, refusal);
        // The same words once more through command(), which takes ready arguments instead of a
        // text to split. Both ways in must refuse with the same message.
        QList<RedisArgument> arguments;
        for (const QByteArray& word : QByteArray(text).split(' ')) {
            arguments.append(RedisArgument(word));
        }
        const PGError direct = failureOf(root->command(arguments));
        EXPECT_EQ(direct.message, refusal);
    }
    // Six texts, each tried in two ways, and the node has received nothing new.
    EXPECT_EQ(seed.received().size(), before);
    // HELLO without AUTH still goes to the server.
    const Collected hello = collect(root->queryStream(QStringLiteral("HELLO 3"), {}, 100));
    EXPECT_FALSE(hello.error) << hello.error->message.toStdString();
    EXPECT_GT(seed.received().size(), before);
    waitVoid(root->close());
}

namespace {
// The process's peak resident memory so far, in bytes.
int64_t peakResident() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes, hence the factor. The value is a high-water mark that
    // doesn't fall when memory is freed, so the difference of two readings shows how far the peak
    // rose in between.
    return int64_t(usage.ru_maxrss) * 1024;
}
} // namespace

TEST(RedisClusterScripted, AHugeLayoutIsRefusedWithinItsBudgetAndSaysSo) {
    // A 24 MB CLUSTER SHARDS reply peaked at 945 MB before it was refused, as "the server
    // closed the connection while Velto was signing in".
    QByteArray numbers;
    const int ranges = 1600000; // 3.2 million numbers, about 24 MB
    // 16 bytes is the longest pair: ":16383\r\n" is 8 bytes, twice. The buffer therefore doesn't
    // grow while it is filled.
    numbers.reserve(qsizetype(ranges) * 16);
    for (int i = 0; i < ranges; ++i) {
        // The remainder keeps every number a valid slot, and each range is a single slot (first
        // equals last). It is the size of the reply that gets it refused, not a number out of
        // range.
        numbers +=
            ":" + QByteArray::number(i % 16384) + "\r\n:" + QByteArray::number(i % 16384) + "\r\n";
    }
    // The slots header counts numbers, not ranges: 2 * 1600000 = 3200000. It must match what
    // follows, or the reply would be malformed instead of merely large.
    const QByteArray layout = "*1\r\n*4\r\n" + bulk("slots") + "*" +
                              QByteArray::number(2 * ranges) + "\r\n" + numbers + bulk("nodes") +
                              "*0\r\n";
    // Guards the premise: with fewer ranges the reply might fit the client's limit, and the test
    // would no longer reach the refusal.
    ASSERT_GT(layout.size(), 20 << 20);
    // Captured by reference, which holds because `layout` is declared before the peer and so
    // outlives it.
    ScriptedRedisPeer seed([&layout](int, const QList<QByteArray>& command) -> Reply {
        if (isCommand(command, "CLUSTER", "SHARDS")) {
            return Reply{layout};
        }
        if (auto r = clusterSetUp(command)) {
            return *r;
        }
        return Reply{"-ERR unexpected\r\n"};
    });
    // Read after the layout is built, so the test's own 24 MB aren't charged to the client.
    const int64_t before = peakResident();
    // open() itself has to fail, as the layout is read while connecting. There is no connection to
    // close afterwards.
    const PGError error = failureOf(RedisConnection::open(configOf(seed.port()), "test"), 60s);
    EXPECT_EQ(error.message, "The server sent a reply larger than Velto reads at once, so Velto "
                             "closed the connection.");
    // 400 MiB for a reply of about 24 MB. The peer runs in this process too, so the memory it uses
    // to send the reply counts toward the same figure.
    EXPECT_LT(peakResident() - before, int64_t(400) << 20);
}
