// Splitting multi-key commands over slots and merging their parts' replies.

#include "RedisClient/cluster/RedisSplit.h"

#include "RedisClient/cluster/RedisHashSlot.h"

#include "RedisClient/cluster/tests/ClusterFixtures.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using Merge = RedisSplit::Merge;

namespace {

// Takes the text between the braces in place of a whole key: the tests expect {x}a and {x}c to
// share the slot of plain x.
int64_t slotOf(const char* key) {
    return RedisHashSlot::slot(QByteArrayView(key));
}

} // namespace

// Positions count keys from 0 and leave out the command name, so {x}a and {x}c are 0 and 2
// although they stand next to each other in their part.
TEST(RedisSplit, MgetPartsKeepFirstMetOrderAndPositions) {
    auto split = RedisSplit::fromCommand(command("MGET {x}a {y}b {x}c"));
    ASSERT_TRUE(split);
    EXPECT_EQ(split->merge, Merge::values);
    EXPECT_FALSE(split->writes);
    ASSERT_EQ(split->parts.size(), 2);
    EXPECT_EQ(split->parts[0].slot, slotOf("x"));
    EXPECT_EQ(split->parts[0].command, command("MGET {x}a {x}c"));
    EXPECT_EQ(split->parts[0].positions, (QList<int64_t>{0, 2}));
    EXPECT_EQ(split->parts[1].command, command("MGET {y}b"));
    EXPECT_EQ(split->parts[1].positions, (QList<int64_t>{1}));

    // Replies are passed in the order of the parts. Positions 0 and 2 take A and C from the first,
    // position 1 takes B from the second, which restores the order the keys were asked in.
    const RedisValue merged = RedisSplit::combineReplies(
        {RedisValue::array({RedisValue::bulk("A"), RedisValue::bulk("C")}),
         RedisValue::array({RedisValue::bulk("B")})},
        split->merge, split->parts, split->writes);
    EXPECT_EQ(merged, RedisValue::array(
                          {RedisValue::bulk("A"), RedisValue::bulk("B"), RedisValue::bulk("C")}));
    // A part whose reply is no aggregate leaves null in its keys' places.
    EXPECT_EQ(RedisSplit::combineReplies(
                  {RedisValue::simple("odd"), RedisValue::array({RedisValue::bulk("B")})},
                  split->merge, split->parts, false),
              RedisValue::array({RedisValue(), RedisValue::bulk("B"), RedisValue()}));
}

TEST(RedisSplit, WhichCommandsSplit) {
    // The parts count is compared for rows that split; the 0 in the other rows is a filler.
    struct Row {
        const char* line;
        bool splits;
        qsizetype parts;
    };
    // An MSET with a key lacking its value and a command without keys don't split. Keys of one
    // slot still give a split, with a single part, so a caller can't take a split to mean several
    // slots.
    const Row rows[] = {
        {"MSET {x}a 1 {y}b 2", true, 2},
        {"MSET {x}a 1 {y}b", false, 0},
        {"MGET", false, 0},
        {"DEL", false, 0},
        {"Del {x}A {y}B", true, 2},
        {"MGET {user:1}:name {user:1}:email", true, 1},
        {"GET a", false, 0},
        {"TOUCH {x}a {y}b", true, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        auto split = RedisSplit::fromCommand(command(row.line));
        EXPECT_EQ(bool(split), row.splits);
        if (split) {
            EXPECT_EQ(split->parts.size(), row.parts);
        }
    }
    // The name is matched whatever its case, but a part carries it as it was typed.
    auto del = RedisSplit::fromCommand(command("Del {x}A {y}B"));
    EXPECT_EQ(del->parts[0].command.arguments[0].bytes, QByteArray("Del"));
    auto mset = RedisSplit::fromCommand(command("MSET {x}a 1 {y}b 2"));
    // An MSET part takes a key together with its value, so {y}b brings its 2 along.
    EXPECT_EQ(mset->parts[1].command, command("MSET {y}b 2"));
    EXPECT_TRUE(mset->writes);
}

TEST(RedisSplit, MergesWithErrors) {
    // Default-made parts are enough here: the expected results depend on the replies, the merge
    // and the writes flag, not on slots or positions.
    const QList<RedisSplit::Part> three(3);
    const QList<RedisSplit::Part> two(2);
    struct Row {
        const char* name;
        QList<RedisValue> replies;
        Merge merge;
        bool writes;
        QList<RedisSplit::Part> parts;
        RedisValue result;
    };
    // In the first row two parts answered 1 and 0, hence 2 other slots and 1 key in the text added
    // to the error. That text is expected when a write ran in part: a read, or a write whose parts
    // all failed, gives the first error as it came.
    const Row rows[] = {
        {"del with one failed part",
         {RedisValue::integer(1), RedisValue::integer(0), RedisValue::error("ERR x")},
         Merge::sum,
         true,
         three,
         RedisValue::error("ERR x (Its parts for 2 other slots ran: 1 key was deleted.)")},
        {"unlink one of two failed",
         {RedisValue::integer(0), RedisValue::error("ERR y")},
         Merge::sum,
         true,
         two,
         RedisValue::error("ERR y (Its parts for 1 other slot ran: 0 keys were deleted.)")},
        {"mset one failed",
         {RedisValue::error("ERR z"), RedisValue::simple("OK")},
         Merge::allOK,
         true,
         two,
         RedisValue::error("ERR z (Its parts for 1 other slot ran: their keys were set.)")},
        {"exists reports the error unchanged",
         {RedisValue::integer(1), RedisValue::error("ERR e")},
         Merge::sum,
         false,
         two,
         RedisValue::error("ERR e")},
        {"every part failed",
         {RedisValue::error("ERR 1"), RedisValue::error("ERR 2")},
         Merge::sum,
         true,
         two,
         RedisValue::error("ERR 1")},
        {"exists sums",
         {RedisValue::integer(1), RedisValue::integer(1)},
         Merge::sum,
         false,
         two,
         RedisValue::integer(2)},
        {"mset takes the first OK",
         {RedisValue::simple("OK"), RedisValue::simple("OK")},
         Merge::allOK,
         true,
         two,
         RedisValue::simple("OK")},
        {"mset without replies", {}, Merge::allOK, true, {}, RedisValue::simple("OK")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RedisValue merged =
            RedisSplit::combineReplies(row.replies, row.merge, row.parts, row.writes);
        // On a mismatch the merged text is printed, or an empty string for a value without text.
        EXPECT_EQ(merged, row.result) << merged.text().value_or(QString()).toStdString();
    }
}
