/*
 * Compares stableHash with 32-bit FNV-1a values whose top bit is forced on, over raw UTF-8 bytes.
 */
#include "ClientCore/StableHash.h"

#include <QByteArray>

#include <gtest/gtest.h>

using namespace velto;

TEST(StableHash, PublishedFNV1aValuesWithTheTopBitSet) {
    struct Row {
        const char* name;
        QByteArray utf8;
        uint32_t id;
    };
    // "main.users" hashes to 0x2831d492 and is expected as 0xa831d492. The first three values
    // already have the top bit, so they stay unchanged.
    const Row rows[] = {
        {"empty (the offset basis)", "", 0x811c9dc5u},
        {"one letter", "a", 0xe40c292cu},
        {"published six letters", "foobar", 0xbf9cf968u},
        {"top bit clear before it is set", "main.users", 0x2831d492u | 0x80000000u},
        {"two UTF-8 bytes", "\xc3\xa9", 0x1e9de8c1u | 0x80000000u},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(stableHash(row.utf8), row.id);
    }
}
