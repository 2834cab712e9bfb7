// Merging the replies of several nodes by response policy, the notices of a fan-out
// and of a split, the composite SCAN cursor, and a primary's share of a key listing.

#include "RedisClient/cluster/ClusterReplies.h"
#include "RedisClient/protocol/RedisCommand.h"

#include <gtest/gtest.h>

#include <limits>

using namespace velto;
using namespace velto::ClusterReplies;
using Policy = RedisCommandInfo::ResponsePolicy;

namespace {

RedisValue i(int64_t n) {
    return RedisValue::integer(n);
}
RedisValue arr(QList<RedisValue> v) {
    return RedisValue::array(std::move(v));
}
// Pairs each reply with a made-up address whose last number counts from 1. The expected error
// texts further down name nodes by this numbering, so the order of the replies matters.
NodeReplies nodes(QList<RedisValue> replies) {
    NodeReplies pairs;
    for (qsizetype k = 0; k < replies.size(); ++k) {
        pairs.append({QStringLiteral("10.0.0.%1:7000").arg(k + 1), replies[k]});
    }
    return pairs;
}

} // namespace

// One table for the merge rules, where the name of a row is the rule it pins down. The rows for
// empty input fix the neutral results: 0 for minimum, maximum and logical or, 1 for logical and,
// OK for all succeeded, and an empty array without a policy.
TEST(ClusterReplies, MergesByPolicy) {
    struct Row {
        const char* name;
        QList<RedisValue> replies;
        // Absent means that the command has no response policy, and then the replies' shapes
        // decide: arrays are joined, maps are joined with duplicate keys kept, and a mix falls
        // back to the first reply.
        std::optional<Policy> policy;
        RedisValue expected;
    };
    const RedisValue ok = RedisValue::simple(QStringLiteral("OK"));
    // A null is treated in two ways. Beside plain integers it is left out, so 4 and null sum to 4;
    // beside arrays it stands for 0 at each position, so [1, 1] and null give [0, 0] under logical
    // and. A double can't be summed, and the first reply is returned instead. An error outranks
    // the numbers under sum, while one succeeded passes over errors as long as some node gave
    // another reply.
    const Row rows[] = {
        {"sum", {i(10), i(20), i(30)}, Policy::sum, i(60)},
        {"minimum", {i(5), i(2), i(9)}, Policy::minimum, i(2)},
        {"maximum", {i(5), i(2), i(9)}, Policy::maximum, i(9)},
        {"minimum of nothing", {}, Policy::minimum, i(0)},
        {"maximum of nothing", {}, Policy::maximum, i(0)},
        {"and", {i(1), i(1), i(0)}, Policy::logicalAnd, i(0)},
        {"and of nothing", {}, Policy::logicalAnd, i(1)},
        {"or", {i(0), i(0), i(1)}, Policy::logicalOr, i(1)},
        {"or of nothing", {}, Policy::logicalOr, i(0)},
        {"and by element",
         {arr({i(1), i(1), i(0)}), arr({i(1), i(0), i(0)})},
         Policy::logicalAnd,
         arr({i(1), i(0), i(0)})},
        {"a missing element counts 0",
         {arr({i(1), i(1)}), arr({i(1)})},
         Policy::logicalAnd,
         arr({i(1), i(0)})},
        {"bulk text and integer add", {RedisValue::bulk("7"), i(3)}, Policy::sum, i(10)},
        {"booleans count 0 and 1",
         {RedisValue::boolean(true), RedisValue::boolean(true)},
         Policy::sum,
         i(2)},
        {"a double is not summed",
         {RedisValue::fromDouble(1.5), i(3)},
         Policy::sum,
         RedisValue::fromDouble(1.5)},
        {"a null is no number", {i(4), RedisValue::null()}, Policy::sum, i(4)},
        {"a null is 0 at every position",
         {arr({i(1), i(1)}), RedisValue::null()},
         Policy::logicalAnd,
         arr({i(0), i(0)})},
        {"all succeeded gives the first",
         {ok, RedisValue::simple("OK2")},
         Policy::allSucceeded,
         ok},
        {"all succeeded of nothing is OK", {}, Policy::allSucceeded, ok},
        {"one succeeded skips errors",
         {RedisValue::error("ERR no"), RedisValue::bulk("yes")},
         Policy::oneSucceeded,
         RedisValue::bulk("yes")},
        {"one succeeded with errors only names the first node",
         {RedisValue::error("ERR first"), RedisValue::error("ERR second")},
         Policy::oneSucceeded,
         RedisValue::error("ERR first (on 10.0.0.1:7000)")},
        {"an error decides",
         {i(1), RedisValue::error("NOPERM no")},
         Policy::sum,
         RedisValue::error("NOPERM no (on 10.0.0.2:7000)")},
        {"no policy joins arrays",
         {arr({i(1), i(2)}), arr({i(3)})},
         std::nullopt,
         arr({i(1), i(2), i(3)})},
        {"no policy: a mix gives the first", {arr({i(1)}), i(5)}, std::nullopt, arr({i(1)})},
        {"no policy: array and null give the array",
         {arr({i(1)}), RedisValue::null()},
         std::nullopt,
         arr({i(1)})},
        {"no policy: maps keep duplicate keys",
         {RedisValue::map({{RedisValue::bulk("a"), i(1)}}),
          RedisValue::map({{RedisValue::bulk("a"), i(2)}})},
         std::nullopt,
         RedisValue::map({{RedisValue::bulk("a"), i(1)}, {RedisValue::bulk("a"), i(2)}})},
        {"no policy of nothing", {}, std::nullopt, arr({})},
    };
    for (const Row& row : rows) {
        // Puts the row's name into a failure message, since all rows share one EXPECT line.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(mergeNodeReplies(nodes(row.replies), row.policy), row.expected);
    }
}

// A sum past 64 bits used to wrap around to a small or negative number; it is an error.
TEST(ClusterReplies, ASumThatOverflowsIsAnError) {
    constexpr int64_t big = std::numeric_limits<int64_t>::max();
    // The largest value itself must still pass; the next line goes one past it, and the third goes
    // one below the smallest.
    EXPECT_EQ(combineIntegers({big, 0}, Policy::sum), big);
    EXPECT_EQ(combineIntegers({big, 1}, Policy::sum), std::nullopt);
    EXPECT_EQ(combineIntegers({std::numeric_limits<int64_t>::min(), -1}, Policy::sum),
              std::nullopt);
    EXPECT_EQ(mergeNodeReplies(nodes({i(big), i(1)}), Policy::sum), overflowReply());
    // In an element-wise sum one overflowing position turns the whole reply into the error, not
    // just that element.
    EXPECT_EQ(combineNumericReplies({arr({i(big)}), arr({i(big)})}, Policy::sum), overflowReply());
    EXPECT_TRUE(overflowReply().textPayload().startsWith(QStringLiteral("ERR ")));
}

// A FLUSHALL that failed on one node used to show only that node's error, hiding the
// nodes it had already flushed.
TEST(ClusterReplies, AFailedFannedOutWriteNamesTheNodesThatRanIt) {
    const RedisValue ok = RedisValue::simple(QStringLiteral("OK"));
    // The third argument asks for the list of nodes that did run the command. The rows of
    // MergesByPolicy leave it out and get the failing node's address alone.
    EXPECT_EQ(mergeNodeReplies(nodes({ok, RedisValue::error("ERR gone"), ok}), Policy::allSucceeded,
                               true),
              RedisValue::error(QStringLiteral(
                  "ERR gone (on 10.0.0.2:7000); it ran on 10.0.0.1:7000, 10.0.0.3:7000 only.")));
    // When all nodes failed, the first error is kept and the text says outright that nothing ran,
    // so a user need not wonder about partial changes.
    EXPECT_EQ(mergeNodeReplies(nodes({RedisValue::error("ERR a"), RedisValue::error("ERR b")}),
                               Policy::allSucceeded, true),
              RedisValue::error(QStringLiteral("ERR a (on 10.0.0.1:7000); no node ran it.")));
    // Subcommands are written as the container's name, a bar and the subcommand, all in lower
    // case.
    for (const char* name : {"flushall", "flushdb", "script|flush", "function|delete",
                             "function|flush", "function|load"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(isFannedOutWrite(QString::fromLatin1(name)));
    }
    // DBSIZE also goes to several nodes, but it changes nothing, so a failure needs no list of
    // nodes that ran it.
    EXPECT_FALSE(isFannedOutWrite(QStringLiteral("dbsize")));
}

// The policy picks the wording, and the replicas flag picks the noun: "primaries" when false,
// "nodes" when true. A single reply was not merged with anything, so it gets no notice.
TEST(ClusterReplies, FanOutNotices) {
    struct Row {
        const char* name;
        std::optional<Policy> policy;
        qsizetype count;
        bool replicas;
        std::optional<QString> message;
    };
    const Row rows[] = {
        {"sum", Policy::sum, 3, false, QStringLiteral("Added up from all 3 primaries.")},
        {"all succeeded", Policy::allSucceeded, 2, false,
         QStringLiteral("Ran on all 2 primaries.")},
        {"one succeeded", Policy::oneSucceeded, 3, false,
         QStringLiteral("Sent to all 3 primaries.")},
        {"minimum", Policy::minimum, 3, false,
         QStringLiteral("The lowest of all 3 primaries’ replies.")},
        {"maximum", Policy::maximum, 6, true,
         QStringLiteral("The highest of all 6 nodes’ replies.")},
        {"and", Policy::logicalAnd, 3, false, QStringLiteral("From all 3 primaries.")},
        {"none", std::nullopt, 6, true, QStringLiteral("From all 6 nodes.")},
        {"one reply", Policy::allSucceeded, 1, false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto n = fanOutNotice(row.policy, row.count, row.replicas);
        // Must be an ASSERT: it ends the test on a mismatch, before row.message is dereferenced
        // below while empty.
        ASSERT_EQ(n.has_value(), row.message.has_value());
        if (n) {
            EXPECT_EQ(n->message, *row.message);
            EXPECT_EQ(n->severity, QStringLiteral("NOTICE"));
        }
    }
    // The arguments are the slot count and then the node count. The nodes are mentioned when there
    // are several; with all slots on one node that part of the sentence is dropped.
    EXPECT_EQ(splitNotice(3, 2).message,
              QStringLiteral(
                  "Its keys are in 3 slots on 2 nodes: Velto ran it on each and put the replies "
                  "together."));
    EXPECT_EQ(splitNotice(3, 1).message,
              QStringLiteral(
                  "Its keys are in 3 slots: Velto ran it on each and put the replies together."));
}

// A cluster-wide SCAN cursor holds a slot and the cursor of the node that serves it, joined by a
// colon. The first half checks parsing, the second how the cursor moves from one primary to the
// next.
TEST(ClusterReplies, CompositeCursors) {
    struct Row {
        const char* text;
        std::optional<CompositeCursor> expected;
    };
    // The slot becomes a number, so "+5461" reads as 5461, but the node's cursor is kept as typed,
    // so "+384" keeps its sign. Edges: 16383 is the last slot, and the node cursor must fit 64
    // unsigned bits, so the value ending in 615 passes and the one ending in 616 doesn't. A bare
    // "0" is the sole form without a colon; "00" and "12" are refused.
    const Row rows[] = {
        {"0", CompositeCursor{0, "0"}},
        {"5461:384", CompositeCursor{5461, "384"}},
        {"+5461:+384", CompositeCursor{5461, "+384"}},
        {"16383:18446744073709551615", CompositeCursor{16383, "18446744073709551615"}},
        {"16383:18446744073709551616", std::nullopt},
        {"16384:0", std::nullopt},
        {"-1:0", std::nullopt},
        {"12", std::nullopt},
        {"5461:", std::nullopt},
        {":5", std::nullopt},
        {"5461:abc", std::nullopt},
        {"00", std::nullopt},
        {"1:2:3", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parseCompositeCursor(QString::fromLatin1(row.text), 0), row.expected);
    }
    EXPECT_EQ(badCursorError().sqlState, QStringLiteral("ERR"));
    EXPECT_EQ(badCursorError().kind, PGError::Kind::server);

    // Each primary is listed with the first slot of its range, in ascending order; the steps below
    // walk this list.
    const QList<std::pair<int64_t, QString>> primaries{
        {0, QStringLiteral("a:1")}, {5461, QStringLiteral("b:1")}, {10923, QStringLiteral("c:1")}};
    struct Step {
        const char* name;
        int64_t slot;
        const char* node;
        std::optional<QString> owner;
        const char* expected;
    };
    // A node cursor of "0" means that this node is finished, so the scan moves to the next listed
    // slot above the current one: from 7000 that is 10923, whether or not the owner is known. Any
    // other node cursor stays with the current slot, so 7000 with "55" remains 7000:55 and isn't
    // pulled back to 5461. After the last primary the result is a plain "0", which ends the scan.
    const Step steps[] = {
        {"more on the node", 0, "17", QStringLiteral("a:1"), "0:17"},
        {"next primary", 0, "0", QStringLiteral("a:1"), "5461:0"},
        {"inside a primary's range", 7000, "0", QStringLiteral("b:1"), "10923:0"},
        {"inside a range, more", 7000, "55", QStringLiteral("b:1"), "7000:55"},
        {"last primary", 10923, "0", QStringLiteral("c:1"), "0"},
        {"owner unknown", 7000, "0", std::nullopt, "10923:0"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(nextCompositeCursor(s.slot, QString::fromLatin1(s.node), primaries, s.owner),
                  QString::fromLatin1(s.expected));
    }
}

// A primary's share of the limit is limit × keys / total, rounded up and at least 1. With 30000 of
// 100000 keys and a limit of 20000 that is 6000; 1 key of 3 with a limit of 2 gives 0.67 and so 1.
TEST(ClusterReplies, ScanShares) {
    struct Row {
        const char* name;
        int64_t keys, limit, total, expected;
    };
    // Two rows skip the proportion: when the total fits within the limit, or is 0, the primary
    // gets the whole limit (20000 and 500 here).
    const Row rows[] = {
        {"half of the total", 50000, 20000, 100000, 10000},
        {"less than a third", 30000, 20000, 100000, 6000},
        {"a fifth", 20000, 20000, 100000, 4000},
        {"an empty primary still gets one", 0, 20000, 100000, 1},
        {"total within the limit", 300, 20000, 500, 20000},
        {"no sampling", 0, 500, 0, 500},
        {"rounded up", 1, 2, 3, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(scanShare(row.keys, row.limit, row.total), row.expected);
    }
}

TEST(ClusterReplies, NodeDependentCommands) {
    struct Row {
        const char* line;
        bool expected;
    };
    // The subcommand counts, not just the first word: CONFIG GET depends on the node and CONFIG
    // HELP does not, and CLUSTER is divided in the same way.
    const Row rows[] = {
        {"CLUSTER INFO", true},
        {"CLIENT LIST", true},
        {"INFO", true},
        {"CONFIG GET x", true},
        {"CLUSTER MYID", false},
        {"CLUSTER KEYSLOT k", false},
        {"CLUSTER MYSHARDID", false},
        {"CONFIG HELP", false},
        {"GET k", false},
        {"PING", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        QList<RedisArgument> args;
        for (const QString& w : QString::fromLatin1(row.line).split(u' ')) {
            args.append(RedisArgument::fromText(w));
        }
        EXPECT_EQ(RedisCommand(args).dependsOnNode(), row.expected);
    }
}
