// Routing of sample commands, with a command table like the one redis-server 7 gives
// (request and response policies, key rules) and without one.

#include "RedisClient/cluster/ClusterRoute.h"

#include "RedisClient/cluster/RedisHashSlot.h"

#include "ClientCore/PGError.h"

#include "RedisClient/cluster/tests/ClusterFixtures.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using Route = ClusterRoute;
using Request = RedisCommandInfo::RequestPolicy;
using Response = RedisCommandInfo::ResponsePolicy;

namespace {

// Fills in what a table entry always has here and leaves both policies and the output flag at
// their defaults; table() sets those where a command needs them.
RedisCommandInfo info(const char* name, int64_t arity, std::initializer_list<const char*> flags,
                      int64_t first, int64_t last, int64_t step) {
    RedisCommandInfo s;
    s.name = QString::fromLatin1(name);
    s.arity = arity;
    for (const char* f : flags) {
        s.flags.insert(QString::fromLatin1(f));
    }
    s.firstKey = first;
    s.lastKey = last;
    s.step = step;
    return s;
}

QHash<QString, RedisCommandInfo> table() {
    QHash<QString, RedisCommandInfo> t;
    t.insert("get", info("get", 2, {"readonly"}, 1, 1, 1));
    t.insert("set", info("set", -3, {"write"}, 1, 1, 1));
    t.insert("mget", info("mget", -2, {"readonly"}, 1, -1, 1));
    t.insert("rename", info("rename", 3, {"write"}, 1, 2, 1));
    auto dbsize = info("dbsize", 1, {"readonly"}, 0, 0, 0);
    dbsize.requestPolicy = Request::allShards;
    dbsize.responsePolicy = Response::sum;
    t.insert("dbsize", dbsize);
    t.insert("client|list", info("client|list", -2, {"admin"}, 0, 0, 0));
    // Has no policies on purpose: the expected route, every primary with all succeeded, must then
    // come from the command's name.
    t.insert("flushdb", info("flushdb", -1, {"write"}, 0, 0, 0));
    auto keys = info("keys", 2, {"readonly"}, 0, 0, 0);
    keys.requestPolicy = Request::allShards;
    // Shows up as the last field of the EveryNode route, which is true for KEYS here and false in
    // the test without a table.
    keys.nondeterministicOutput = true;
    t.insert("keys", keys);
    // Key positions of 0 together with movablekeys mean that the table can't locate the keys, so
    // routing has to ask through getKeys.
    t.insert("eval", info("eval", -3, {"noscript", "movablekeys"}, 0, 0, 0));
    // An invented write without keys or policies. It shows that such a command may go to any
    // primary, whereas PUBLISH, which this table lacks, stays on the reached node.
    t.insert("publishlike", info("publishlike", -1, {"write"}, 0, 0, 0));
    return t;
}

} // namespace

namespace {

// Stands in for the server side of routing: a command table that can be switched off, and a key
// lookup that counts its calls so that a test can prove it was not used.
struct Router {
    QHash<QString, RedisCommandInfo> infos = table();
    bool withTable = true;
    int getkeysCalls = 0;

    Route route(const char* line) {
        auto lookup = [this](const RedisCommand& c) -> std::optional<RedisCommandInfo> {
            if (!withTable || !infos.contains(c.name)) {
                return std::nullopt;
            }
            return infos.value(c.name);
        };
        // COMMAND GETKEYS as a server answers it for EVAL: numkeys keys after the script.
        auto getKeys = [this](const QList<RedisArgument>& args) {
            ++getkeysCalls;
            // Drops the words COMMAND GETKEYS, which leaves EVAL at 0, the script at 1, numkeys at
            // 2 and the keys from 3 on. For "EVAL return 1 foo" n is 1 and the key is argument 3,
            // foo.
            RedisCommand inner(args.mid(2));
            const int64_t n = inner.argumentText(2).toLongLong();
            if (n == 0) {
                return RedisValue::error(QStringLiteral("ERR The command has no key arguments"));
            }
            QList<RedisValue> keys;
            for (int64_t i = 0; i < n; ++i) {
                keys << RedisValue::bulk(inner.arguments[3 + i].bytes);
            }
            return RedisValue::array(keys);
        };
        return ClusterRouting::route(command(line), lookup, getKeys);
    }
};

// The expected route for a key, with the slot computed rather than written out. Only the text
// inside braces is hashed, so slot("t") also stands for {t}a and {t}b.
Route slot(const char* key) {
    return {Route::Slot{RedisHashSlot::slot(QByteArrayView(key))}};
}

} // namespace

TEST(ClusterRoute, SampleCommands) {
    struct Row {
        const char* line;
        Route route;
    };
    // Reached is the fallback for lines that can't be placed: a slot of 16384 or "many", a missing
    // slot, or GET with three words where its arity is 2. The server there then gives the error
    // itself. EVAL with 0 keys gets an error from getKeys and goes to any primary.
    const Row rows[] = {
        {"SCAN 0 MATCH user:*", {Route::Scan{}}},
        {"RANDOMKEY", {Route::RandomKey{}}},
        {"CLUSTER COUNTKEYSINSLOT 16383", {Route::Slot{16383}}},
        {"CLUSTER COUNTKEYSINSLOT 16384", {Route::Reached{}}},
        {"CLUSTER COUNTKEYSINSLOT many", {Route::Reached{}}},
        {"CLUSTER GETKEYSINSLOT", {Route::Reached{}}},
        {"CLUSTER GETKEYSINSLOT +7 10", {Route::Slot{7}}},
        {"GET a b", {Route::Reached{}}},
        {"GET foo", slot("foo")},
        {"SET foo 1", slot("foo")},
        {"MGET {t}a {t}b", slot("t")},
        {"RENAME {t}a {t}b", slot("t")},
        {"DBSIZE", {Route::EveryNode{false, Response::sum, false}}},
        {"KEYS *", {Route::EveryNode{false, std::nullopt, true}}},
        {"FLUSHDB", {Route::EveryNode{false, Response::allSucceeded, false}}},
        {"EVAL return 0", {Route::AnyPrimary{}}},
        {"EVAL return 1 foo", slot("foo")},
        {"CLIENT LIST", {Route::Reached{}}},
        {"PUBLISHLIKE x", {Route::AnyPrimary{}}},
        {"PUBLISH ch hi", {Route::Reached{}}},
    };
    Router router;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(router.route(row.line), row.route);
    }
}

// Names alone must carry the routing here. DBSIZE still fans out with a sum and MSET still finds
// its keys, but OBJECT ENCODING stays on the reached node although it names a key.
TEST(ClusterRoute, WithoutACommandTable) {
    struct Row {
        const char* line;
        Route route;
    };
    const Row rows[] = {
        {"SET foo 1", slot("foo")},
        {"OBJECT ENCODING foo", {Route::Reached{}}},
        {"DBSIZE", {Route::EveryNode{false, Response::sum, false}}},
        {"KEYS *", {Route::EveryNode{false, std::nullopt, false}}},
        {"EVAL s 1 foo", slot("foo")},
        {"EVAL s -1 foo", {Route::AnyPrimary{}}},
        {"MSET {t}a 1 {t}b 2", slot("t")},
        {"PING", {Route::Reached{}}},
    };
    Router router;
    router.withTable = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(router.route(row.line), row.route);
    }
    // EVAL's keys were thus read from its own numkeys argument, with no question to the server.
    EXPECT_EQ(router.getkeysCalls, 0);
}

TEST(ClusterRoute, SplitsAndCrossSlotRefusal) {
    Router router;
    Route split = router.route("MGET {x}a {y}b");
    // Ends the test on another kind of route, since std::get on the next line would throw.
    ASSERT_TRUE(std::holds_alternative<Route::Split>(split.value));
    EXPECT_EQ(std::get<Route::Split>(split.value).split.parts.size(), 2);
    try {
        // RENAME can't be cut into parts, so keys in two slots make route throw. FAIL reports the
        // case where it returns normally.
        router.route("RENAME {x}a {y}b");
        FAIL() << "no refusal";
    } catch (const PGError& error) {
        EXPECT_EQ(error.sqlState, QStringLiteral("CROSSSLOT"));
        EXPECT_TRUE(error.detail->startsWith(QStringLiteral("Refused by Velto before sending: ")));
    }
}

TEST(ClusterRoute, AnyPrimaryAndRedirectTargets) {
    ClusterState state;
    EXPECT_FALSE(ClusterRouting::anyPrimaryAddress(state));
    state.assignSlot(10, QStringLiteral("b:2"));
    state.assignSlot(20, QStringLiteral("a:1"));
    state.reachedAddress = QStringLiteral("a:1");
    // The reached node is preferred because it owns a slot. Once the reached address is c:3, which
    // owns none, the choice falls to the primary with the lowest slot, b:2 at slot 10.
    EXPECT_EQ(ClusterRouting::anyPrimaryAddress(state), QStringLiteral("a:1"));
    state.reachedAddress = QStringLiteral("c:3");
    EXPECT_EQ(ClusterRouting::anyPrimaryAddress(state), QStringLiteral("b:2"));

    // From here on the sources for a missing host are removed one by one: the redirect's own host,
    // the address in the third argument, the state's reached address (still c:3 from above), and
    // last the seed. The port is the redirect's 7 throughout, and IPv6 brackets survive the swap.
    EXPECT_EQ(ClusterRouting::redirectTarget(QStringLiteral("h"), 7, std::nullopt, &state, "seed"),
              QStringLiteral("h:7"));
    EXPECT_EQ(
        ClusterRouting::redirectTarget(std::nullopt, 7, QStringLiteral("[::1]:9"), &state, "seed"),
        QStringLiteral("[::1]:7"));
    EXPECT_EQ(ClusterRouting::redirectTarget(std::nullopt, 7, std::nullopt, &state, "seed"),
              QStringLiteral("c:7"));
    EXPECT_EQ(ClusterRouting::redirectTarget(std::nullopt, 7, std::nullopt, nullptr, "seed"),
              QStringLiteral("seed:7"));
}
