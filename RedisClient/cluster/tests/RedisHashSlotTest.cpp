// Key hash slots against the check values of CRC-16/XMODEM and the slots that a real
// cluster's CLUSTER KEYSLOT gives for the same keys (checked against redis-server 7).

#include "RedisClient/cluster/RedisHashSlot.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace velto;

TEST(RedisHashSlot, CheckValueAndTable) {
    // 0x31C3 is 12739, below 16384, so the slot expected for the same text in the next test is the
    // CRC itself. This CRC starts from 0, which is why empty input gives 0.
    EXPECT_EQ(RedisHashSlot::crc16(QByteArrayView("123456789")), 0x31C3);
    EXPECT_EQ(RedisHashSlot::crc16(QByteArrayView()), 0);
    EXPECT_EQ(RedisHashSlot::count, 16384);
}

TEST(RedisHashSlot, SlotsOfKeys) {
    struct Row {
        const char* name;
        QByteArray key;
        int64_t slot;
    };
    // A key with a tag takes the slot of the tag alone, so both {user1000} keys and plain user1000
    // give 3443.
    const Row rows[] = {
        {"check string", "123456789", 12739},
        {"foo", "foo", 12182},
        {"bar", "bar", 5061},
        {"empty key", "", 0},
        {"tag following", "{user1000}.following", 3443},
        {"tag followers", "{user1000}.followers", 3443},
        {"the tag's own key", "user1000", 3443},
        {"not UTF-8", QByteArray("\xFF\xFE", 2), 3374},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RedisHashSlot::slot(QByteArrayView(row.key)), row.slot);
    }
    EXPECT_EQ(RedisHashSlot::slot(QStringLiteral("foo")), 12182);
}

TEST(RedisHashSlot, HashTags) {
    struct Row {
        const char* name;
        QByteArray key;
        QByteArray tag;
    };
    // The tag runs from the first { to the first } after it. When that tag is empty the whole key
    // counts, and a later {bar} is not looked at.
    const Row rows[] = {
        {"no braces", "plain", "plain"},
        {"empty first tag hashes whole", "foo{}{bar}", "foo{}{bar}"},
        {"inner brace is part of the tag", "foo{{bar}}zap", "{bar"},
        {"no closing brace", "{bar", "{bar"},
        {"brace last", "abc{", "abc{"},
        {"closing before opening ignored", "a}b{c}", "c"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RedisHashSlot::hashTag(QByteArrayView(row.key)).toByteArray(), row.tag);
    }
    EXPECT_EQ(RedisHashSlot::slot(QByteArrayView("foo{{bar}}zap")),
              RedisHashSlot::slot(QByteArrayView("{bar")));
}

TEST(RedisHashSlot, ConcurrentFirstUsesAgree) {
    // -1 is no slot, so a missing write would show. The threads write to separate elements of a
    // vector that keeps its size, so they need no lock.
    std::vector<int64_t> results(8, -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back(
            [&results, i] { results[i] = RedisHashSlot::slot(QByteArrayView("foo")); });
    }
    // Joining has to come before the results are read, and destroying a std::thread that is still
    // joinable ends the process.
    for (auto& t : threads) {
        t.join();
    }
    for (int64_t r : results) {
        EXPECT_EQ(r, 12182);
    }
}
